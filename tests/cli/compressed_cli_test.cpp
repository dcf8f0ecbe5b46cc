// Compressed files through the `vesk` tool: every command reads a gzip,
// bzip2 or xz file as the file it holds, --compress-output writes them,
// and cut, damaged or expanding inputs fail with one line naming the cause.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vesk.h"

#ifndef VESK_CLI_PATH
#error "VESK_CLI_PATH must name the built vesk binary"
#endif

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool have_program(const char *name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

struct Format {
  int kind;
  const char *program;  // the system's compressor, used when installed
  const char *extension;
  const char *name;     // as the causes name it
};
const Format kFormats[] = {{VESK_FILE_GZIP, "gzip", ".gz", "gzip"},
                           {VESK_FILE_BZIP2, "bzip2", ".bz2", "bzip2"},
                           {VESK_FILE_XZ, "xz", ".xz", "xz"}};

// The bytes compressed by the library, for systems without the program.
std::string library_compress(int kind, const std::string &data) {
  FILE *destination = std::tmpfile();
  FILE *out = nullptr;
  EXPECT_EQ(vesk_open_compressing(destination, kind, 0, &out), 0);
  EXPECT_EQ(std::fwrite(data.data(), 1, data.size(), out), data.size());
  EXPECT_EQ(std::fclose(out), 0);
  std::rewind(destination);
  std::string bytes;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, destination)) > 0)
    bytes.append(chunk, n);
  std::fclose(destination);
  return bytes;
}

// The bytes a compressed file holds, decompressed by the library; empty
// (with a test failure) when it is not whole.
std::string library_decompress(const std::string &path, int *kind) {
  FILE *stream = std::fopen(path.c_str(), "rb");
  EXPECT_NE(stream, nullptr) << path;
  if (!stream)
    return {};
  EXPECT_EQ(vesk_open_decompressed(&stream, 0, kind, nullptr), 0) << path;
  std::string bytes;
  char chunk[65536];
  size_t n;
  while (stream && (n = std::fread(chunk, 1, sizeof chunk, stream)) > 0)
    bytes.append(chunk, n);
  if (stream)
    std::fclose(stream);
  return bytes;
}

class CompressedCli : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vesk-compressed-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + quote(dir_)).c_str()); }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  // Runs the tool; `environment` is put before it ("VAR=value"), `input`
  // is its standard input.
  Outcome vesk(const std::vector<std::string> &args, const std::string &environment = "",
               const std::string &input = "/dev/null") const {
    std::string cmd = environment.empty() ? "" : "env " + environment + " ";
    cmd += quote(VESK_CLI_PATH);
    for (const auto &a : args)
      cmd += " " + quote(a);
    const std::string out = path(".stdout"), err = path(".stderr");
    cmd += " >" + quote(out) + " 2>" + quote(err) + " <" + quote(input);
    Outcome r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
  }

  // A CBF of two 48 x 40 images with noise and extremes, and a text item.
  void write_cbf(const std::string &name) {
    vesk_handle h = nullptr;
    ASSERT_EQ(vesk_make_handle(&h), 0);
    ASSERT_EQ(vesk_new_datablock(h, "image_1"), 0);
    ASSERT_EQ(vesk_new_category(h, "diffrn_radiation_wavelength"), 0);
    ASSERT_EQ(vesk_new_column(h, "wavelength"), 0);
    ASSERT_EQ(vesk_new_row(h), 0);
    ASSERT_EQ(vesk_set_value(h, "0.9795"), 0);
    ASSERT_EQ(vesk_new_category(h, "array_data"), 0);
    ASSERT_EQ(vesk_new_column(h, "binary_id"), 0);
    ASSERT_EQ(vesk_new_column(h, "data"), 0);
    const size_t fast = 48, slow = 40;
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(vesk_new_row(h), 0);
      ASSERT_EQ(vesk_find_column(h, "binary_id"), 0);
      ASSERT_EQ(vesk_set_integervalue(h, i + 1), 0);
      ASSERT_EQ(vesk_find_column(h, "data"), 0);
      std::vector<int32_t> image(fast * slow);
      uint32_t state = 12345u + static_cast<uint32_t>(i);
      for (size_t k = 0; k < image.size(); ++k) {
        state = state * 1103515245u + 12345u;
        image[k] = static_cast<int32_t>(k % fast) + static_cast<int32_t>((state >> 16) % 50);
      }
      image[5] = INT32_MAX;
      image[6] = INT32_MIN;
      image[7] = -1;
      ASSERT_EQ(vesk_set_binary(h->node, static_cast<unsigned>(h->row), VESK_COMPRESS_BYTE_OFFSET, i + 1,
                                image.data(), sizeof(int32_t), 1, image.size(), 0, "little_endian",
                                image.size(), fast, slow, 0, 0),
                0);
    }
    FILE *f = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(vesk_write_file(h, f, 0, VESK_OUTPUT_CBF, VESK_DIGEST_CHECK, 0), 0);
    std::fclose(f);
    EXPECT_EQ(vesk_free_handle(h), 0);
  }

  // `name` compressed into `to`: with the system's program when there is
  // one (an independent compressor), else with the library.
  void compress(const Format &f, const std::string &name, const std::string &to) {
    if (have_program(f.program)) {
      ASSERT_EQ(std::system((std::string(f.program) + " -c " + quote(path(name)) + " > " + quote(path(to))).c_str()),
                0);
    } else {
      spit(path(to), library_compress(f.kind, slurp(path(name))));
    }
  }

  // Replaces the file name in a command's output, so that the outputs of
  // a plain and a compressed copy can be compared.
  static std::string without(std::string text, const std::string &name) {
    for (size_t at; (at = text.find(name)) != std::string::npos;)
      text.replace(at, name.size(), "FILE");
    return text;
  }

  // A failed run: status 1 and one line naming the file and the cause.
  static void expect_failure(const Outcome &r, const std::string &file, const std::string &cause) {
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(cause), std::string::npos) << r.err;
  }

  std::string dir_;
};

// Each command gives for a compressed copy exactly what it gives for the
// plain file, whether the name says it is compressed or not.
TEST_F(CompressedCli, EveryCommandReadsACompressedFileAsThePlainOne) {
  write_cbf("plain.cbf");
  ASSERT_EQ(vesk({"convert", "--cif", path("plain.cbf"), path("plain.cif")}).status, 0);
  for (const char *plain : {"plain.cbf", "plain.cif"}) {
    const std::string kind = std::string(plain).substr(5);  // ".cbf"
    const auto run = [&](const std::string &name) {
      std::vector<Outcome> r;
      r.push_back(vesk({"info", "--check-digests", path(name)}));
      r.push_back(vesk({"info", "--json", path(name)}));
      r.push_back(vesk({"info", "--stats", path(name)}));
      r.push_back(vesk({"preview", path(name), path("preview.png")}));
      r.back().out += slurp(path("preview.png"));
      r.push_back(vesk({"get", path(name), "_diffrn_radiation_wavelength.wavelength"}));
      r.push_back(vesk({"get", path(name)}));
      r.push_back(vesk({"dump", path(name)}));
      r.push_back(vesk({"validate", path(name)}));
      r.push_back(vesk({"convert", "--cbf", path(name), path("converted.cbf")}));
      r.back().out = slurp(path("converted.cbf"));
      r.push_back(vesk({"convert", "--cif", "--encoding", "base16", path(name), path("converted.cif")}));
      r.back().out = slurp(path("converted.cif"));
      const std::string folder = path("x-" + name);
      std::system(("rm -rf " + quote(folder)).c_str());
      EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0);
      r.push_back(vesk({"extract", "-o", folder, path(name)}));
      r.back().out += slurp(folder + "/" + name.substr(0, name.find('.')) + "_1.raw");
      return r;
    };
    const std::vector<Outcome> expected = run(plain);
    for (const Outcome &e : expected)
      ASSERT_EQ(e.status, 0) << e.err;
    ASSERT_FALSE(expected[4].out.empty());
    ASSERT_GT(expected.back().out.size(), 48u * 40u * 4u - 1);
    for (const Format &f : kFormats) {
      for (const std::string &name : {"packed" + kind + f.extension, "disguised" + kind}) {
        SCOPED_TRACE(name);
        compress(f, plain, name);
        const std::vector<Outcome> got = run(name);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(got[i].status, 0) << i << ": " << got[i].err;
          EXPECT_EQ(without(got[i].out, path(name)), without(expected[i].out, path(plain))) << i;
          EXPECT_EQ(got[i].err, expected[i].err) << i;
        }
      }
    }
  }
}

TEST_F(CompressedCli, ConcatenatedGzipMembersAndTheStandardInputAreReadWhole) {
  write_cbf("plain.cbf");
  const std::string bytes = slurp(path("plain.cbf"));
  spit(path("a"), bytes.substr(0, bytes.size() / 3));
  spit(path("b"), bytes.substr(bytes.size() / 3));
  compress(kFormats[0], "a", "a.gz");
  compress(kFormats[0], "b", "b.gz");
  spit(path("joined.cbf.gz"), slurp(path("a.gz")) + slurp(path("b.gz")));
  const Outcome plain = vesk({"info", "--check-digests", path("plain.cbf")});
  const Outcome joined = vesk({"info", "--check-digests", path("joined.cbf.gz")});
  ASSERT_EQ(joined.status, 0) << joined.err;
  EXPECT_EQ(without(joined.out, path("joined.cbf.gz")), without(plain.out, path("plain.cbf")));
  Outcome r = vesk({"convert", "--cbf", "-", path("from-stdin.cbf")}, "", path("joined.cbf.gz"));
  ASSERT_EQ(r.status, 0) << r.err;
  r = vesk({"convert", "--cbf", path("plain.cbf"), path("direct.cbf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(path("from-stdin.cbf")), slurp(path("direct.cbf")));
}

// --compress-output (or an output named .gz, .bz2, .xz) writes the same
// bytes as the plain conversion, compressed; the system's decompressor
// agrees.
TEST_F(CompressedCli, CompressedOutputHoldsThePlainOutput) {
  write_cbf("in.cbf");
  ASSERT_EQ(vesk({"convert", "--cif", path("in.cbf"), path("plain.cif")}).status, 0);
  const std::string plain = slurp(path("plain.cif"));
  struct Case {
    std::vector<std::string> options;
    const char *out;
    int kind;
  } cases[] = {
      {{"--compress-output", "gz"}, "a.cif", VESK_FILE_GZIP},
      {{}, "b.cif.gz", VESK_FILE_GZIP},
      {{"--compress-output=bz2"}, "c.cif.bz2", VESK_FILE_BZIP2},
      {{"--compress-output", "xz"}, "d.cif", VESK_FILE_XZ},
      {{"--compress-output", "none"}, "e.cif.gz", VESK_FILE_PLAIN},
      {{"--compress-output", "gz:1"}, "f.cif", VESK_FILE_GZIP},
      {{"--compress-output", "xz:9"}, "g.cif", VESK_FILE_XZ},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> args = {"convert", "--cif"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(path("in.cbf"));
    args.push_back(path(c.out));
    const Outcome r = vesk(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string written = slurp(path(c.out));
    EXPECT_EQ(vesk_file_compression(written.data(), written.size()), c.kind);
    // Read back by the tool itself, and by the system's decompressor.
    const Outcome back = vesk({"convert", "--cif", "--compress-output", "none", path(c.out), path("back.cif")});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(slurp(path("back.cif")) == plain);
    for (const Format &f : kFormats) {
      if (f.kind == c.kind && have_program(f.program)) {
        const std::string cmd = std::string(f.program) + " -dc < " + quote(path(c.out)) + " > " + quote(path("sys.cif"));
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_TRUE(slurp(path("sys.cif")) == plain);
      }
    }
  }

  // A replaced file keeps its mode; "-" is the standard output.
  spit(path("kept.cif.gz"), "old");
  ASSERT_EQ(::chmod(path("kept.cif.gz").c_str(), 0600), 0);
  ASSERT_EQ(vesk({"convert", "--cif", path("in.cbf"), path("kept.cif.gz")}).status, 0);
  struct stat st;
  ASSERT_EQ(::stat(path("kept.cif.gz").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const Outcome out = vesk({"convert", "--cif", "--compress-output", "gz", path("in.cbf"), "-"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, slurp(path("kept.cif.gz")));

  // Into a folder: each output named for its compression.
  ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
  compress(kFormats[2], "in.cbf", "second.cbf.xz");
  const Outcome batch = vesk({"convert", "--compress-output", "gz", path("in.cbf"), path("second.cbf.xz"),
                              path("folder")});
  ASSERT_EQ(batch.status, 0) << batch.err;
  const std::string first = slurp(path("folder/in.cbf.gz")), second = slurp(path("folder/second.cbf.gz"));
  EXPECT_EQ(vesk_file_compression(first.data(), first.size()), VESK_FILE_GZIP);
  EXPECT_EQ(first, second);

  // Level 1 gives other bytes than the usual level 6, of the same file.
  EXPECT_NE(slurp(path("f.cif")), slurp(path("a.cif")));
  for (const char *wrong : {"zip", "gz:0", "gz:10", "gz:", "none:3", "xz:x"})
    EXPECT_EQ(vesk({"convert", "--compress-output", wrong, path("in.cbf"), path("z.cbf")}).status, 2) << wrong;
}

// A file with a line over 80 columns is of the wide class and written wide
// (a loop's rows on one line); its class is found before the one read of
// it, compressed or not.  The raw data of a CBF are not lines of text: a
// CBF whose text lines are short stays narrow, however long its data run
// without a line end.
TEST_F(CompressedCli, ConvertFindsTheWidthOfAFileAndReadsItOnce) {
  std::string loop = "loop_\n";
  for (int c = 0; c < 20; ++c)
    loop += "_t.c" + std::to_string(c) + "\n";
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 20; ++c)
      loop += "v" + std::to_string(r) + "_" + std::to_string(c) + "\n";
  const std::string long_value(100, 'x');
  spit(path("wide.cif"), "data_w\n_a.long " + long_value + "\n" + loop);
  compress(kFormats[0], "wide.cif", "wide.cif.gz");
  // The first row on one line, as only a wide file has room for.
  const std::string wide_row = "v0_12 v0_13 v0_14 v0_15";
  ASSERT_EQ(vesk({"convert", "--cif", path("wide.cif"), path("plain_out.cif")}).status, 0);
  const std::string plain_out = slurp(path("plain_out.cif"));
  EXPECT_NE(plain_out.find("_a.long " + long_value + "\n"), std::string::npos) << plain_out;
  EXPECT_NE(plain_out.find(wide_row), std::string::npos) << plain_out;
  const Outcome gz = vesk({"convert", "--cif", path("wide.cif.gz"), path("gz_out.cif")});
  ASSERT_EQ(gz.status, 0) << gz.err;
  EXPECT_EQ(gz.err, "");
  EXPECT_TRUE(slurp(path("gz_out.cif")) == plain_out);

  // Opened once: counted by the system's tracer, where it may run.
  const std::string trace = "strace -f -e trace=open,openat -o " + quote(path("trace.txt")) + " " +
                            quote(VESK_CLI_PATH) + " convert --cif " + quote(path("wide.cif.gz")) + " " +
                            quote(path("traced.cif")) + " >/dev/null 2>&1";
  if (have_program("strace") && std::system(trace.c_str()) == 0) {
    const std::string opens = slurp(path("trace.txt"));
    const std::string name = "wide.cif.gz\"";
    size_t count = 0;
    for (size_t at = opens.find(name); at != std::string::npos; at = opens.find(name, at + 1))
      ++count;
    EXPECT_EQ(count, 1u) << opens;
  }

  // A CBF with the same loop and 4000 bytes of pixels without a line end.
  vesk_handle h = nullptr;
  ASSERT_EQ(vesk_make_handle(&h), 0);
  ASSERT_EQ(vesk_new_datablock(h, "image_1"), 0);
  ASSERT_EQ(vesk_new_category(h, "t"), 0);
  for (int c = 0; c < 20; ++c)
    ASSERT_EQ(vesk_new_column(h, ("c" + std::to_string(c)).c_str()), 0);
  for (int r = 0; r < 2; ++r) {
    ASSERT_EQ(vesk_new_row(h), 0);
    for (int c = 0; c < 20; ++c) {
      ASSERT_EQ(vesk_find_column(h, ("c" + std::to_string(c)).c_str()), 0);
      ASSERT_EQ(vesk_set_value(h, ("v" + std::to_string(r) + "_" + std::to_string(c)).c_str()), 0);
    }
  }
  ASSERT_EQ(vesk_new_category(h, "array_data"), 0);
  ASSERT_EQ(vesk_new_column(h, "data"), 0);
  ASSERT_EQ(vesk_new_row(h), 0);
  std::vector<int32_t> pixels(1000, 0x41424344);
  ASSERT_EQ(vesk_set_binary(h->node, static_cast<unsigned>(h->row), VESK_COMPRESS_NONE, 1, pixels.data(),
                            sizeof(int32_t), 1, pixels.size(), 0, "little_endian", pixels.size(), 1000, 1, 0, 0),
            0);
  FILE *f = std::fopen(path("narrow.cbf").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(vesk_write_file(h, f, 0, VESK_OUTPUT_CBF, 0, 0), 0);
  std::fclose(f);
  EXPECT_EQ(vesk_free_handle(h), 0);
  compress(kFormats[0], "narrow.cbf", "narrow.cbf.gz");
  for (const char *name : {"narrow.cbf", "narrow.cbf.gz"}) {
    SCOPED_TRACE(name);
    const Outcome r = vesk({"convert", "--cbf", path(name), path("narrow_out.cbf")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = slurp(path("narrow_out.cbf"));
    EXPECT_NE(out.find("v0_0 v0_1"), std::string::npos);
    EXPECT_EQ(out.find(wide_row), std::string::npos) << out.substr(0, 400);
    std::string data;
    for (size_t i = 0; i < pixels.size(); ++i)
      data += "DCBA";
    EXPECT_NE(out.find(data), std::string::npos);  // the pixels, kept raw
  }
}

// vesk extract --compress-output: each raw or .npy array file, or the
// standard output, holds compressed exactly what the plain run writes;
// sidecars stay plain text and name the compressed file.  Without the
// option the outputs are plain, from a compressed input too.
TEST_F(CompressedCli, ExtractWritesCompressedArrays) {
  write_cbf("in.cbf");
  compress(kFormats[0], "in.cbf", "in.cbf.gz");
  for (const char *folder : {"plain", "plain_npy", "default", "packed"})
    ASSERT_EQ(::mkdir(path(folder).c_str(), 0755), 0);
  ASSERT_EQ(vesk({"extract", "-o", path("plain"), path("in.cbf")}).status, 0);
  ASSERT_EQ(vesk({"extract", "--npy", "-o", path("plain_npy"), path("in.cbf")}).status, 0);
  ASSERT_EQ(vesk({"extract", "-o", path("default"), path("in.cbf.gz")}).status, 0);
  for (const char *name : {"in_1.raw", "in_2.raw"})
    EXPECT_TRUE(slurp(path(std::string("default/") + name)) == slurp(path(std::string("plain/") + name))) << name;
  EXPECT_NE(slurp(path("default/in_1.txt")).find("data: in_1.raw\n"), std::string::npos);

  struct Case {
    const char *option;
    bool npy;
    int kind;
    const char *extension;
  } cases[] = {{"gz", false, VESK_FILE_GZIP, ".gz"},
               {"bz2:1", false, VESK_FILE_BZIP2, ".bz2"},
               {"xz", true, VESK_FILE_XZ, ".xz"},
               {"gz:9", true, VESK_FILE_GZIP, ".gz"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.option);
    const std::string out = path("packed/") + c.option[0] + c.option[1] + (c.npy ? "_npy" : "");
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    std::vector<std::string> args = {"extract", "--compress-output", c.option, "-o", out, path("in.cbf")};
    if (c.npy)
      args.insert(args.begin() + 1, "--npy");
    const Outcome r = vesk(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2 arrays extracted"), std::string::npos) << r.out;
    const char *kind = c.npy ? ".npy" : ".raw";
    for (int n = 1; n <= 2; ++n) {
      const std::string name = "in_" + std::to_string(n) + kind;
      int found = -1;
      const std::string held = library_decompress(out + "/" + name + c.extension, &found);
      EXPECT_EQ(found, c.kind);
      EXPECT_TRUE(held == slurp(path((c.npy ? "plain_npy/" : "plain/") + name))) << name;
      const std::string sidecar = out + "/in_" + std::to_string(n) + ".txt";
      if (!c.npy) {
        EXPECT_NE(slurp(sidecar).find("data: " + name + c.extension + "\n"), std::string::npos) << slurp(sidecar);
        EXPECT_EQ(slurp(sidecar).find("data: " + name + "\n"), std::string::npos);
      } else {
        EXPECT_FALSE(::access(sidecar.c_str(), F_OK) == 0);
      }
    }
  }

  // To the standard output: one gzip member per input, read as one.
  const Outcome piped = vesk({"extract", "--npy", "--compress-output", "gz", "-o", "-", path("in.cbf"),
                              path("in.cbf.gz")});
  ASSERT_EQ(piped.status, 0) << piped.err;
  spit(path("piped.gz"), piped.out);
  int found = -1;
  const std::string one = slurp(path("plain_npy/in_1.npy")) + slurp(path("plain_npy/in_2.npy"));
  EXPECT_TRUE(library_decompress(path("piped.gz"), &found) == one + one);
  EXPECT_EQ(found, VESK_FILE_GZIP);
  if (have_program("gzip")) {
    ASSERT_EQ(std::system(("gzip -dc < " + quote(path("piped.gz")) + " > " + quote(path("sys.npy"))).c_str()), 0);
    EXPECT_TRUE(slurp(path("sys.npy")) == one + one);
  }
  for (const char *wrong : {"zip", "gz:0", "gz:10", "none:3"})
    EXPECT_EQ(vesk({"extract", "--compress-output", wrong, "-o", path("packed"), path("in.cbf")}).status, 2) << wrong;
}

TEST_F(CompressedCli, CutDamagedAndExpandingInputsFailWithTheirCause) {
  write_cbf("plain.cbf");
  const std::string plain = slurp(path("plain.cbf"));
  for (const Format &f : kFormats) {
    SCOPED_TRACE(f.name);
    const std::string packed_name = std::string("packed.cbf") + f.extension;
    compress(f, "plain.cbf", packed_name);
    const std::string packed = slurp(path(packed_name));
    spit(path("cut.cbf"), packed.substr(0, packed.size() / 2));
    std::string damaged = packed;
    damaged[packed.size() / 2] = static_cast<char>(damaged[packed.size() / 2] ^ 0x55);
    spit(path("damaged.cbf"), damaged);
    spit(path("followed.cbf"), packed + "trailing text");
    for (const std::string command : {"info", "convert", "get", "dump", "extract", "validate"}) {
      SCOPED_TRACE(command);
      const auto args = [&](const std::string &name) -> std::vector<std::string> {
        if (command == "convert")
          return {command, path(name), path("out.cbf")};
        if (command == "extract")
          return {command, "-o", dir_, path(name)};
        return {command, path(name)};
      };
      expect_failure(vesk(args("cut.cbf")), path("cut.cbf"), std::string("truncated ") + f.name + " stream");
      expect_failure(vesk(args("damaged.cbf")), path("damaged.cbf"), std::string("corrupt ") + f.name + " stream");
      expect_failure(vesk(args("followed.cbf")), path("followed.cbf"),
                     std::string("unexpected data after the ") + f.name + " stream");
    }
    // A file past the limit is refused; the limit set higher reads it.
    const std::string limit = "VESK_MAX_DECOMPRESSED=" + std::to_string(plain.size() - 1);
    expect_failure(vesk({"info", path(packed_name)}, limit), path(packed_name),
                   std::string(f.name) + " stream expands past the size limit of " +
                       std::to_string(plain.size() - 1) + " bytes; VESK_MAX_DECOMPRESSED raises it");
    EXPECT_EQ(vesk({"info", path(packed_name)}, "VESK_MAX_DECOMPRESSED=" + std::to_string(plain.size())).status, 0);
  }
  EXPECT_FALSE(std::ifstream(path("out.cbf")).good());

  // A bomb: 64 MiB of zeros in a few kilobytes, against a 1 MiB limit.
  for (const Format &f : kFormats) {
    spit(path("bomb"), library_compress(f.kind, std::string(64 << 20, '\0')));
    ASSERT_LT(slurp(path("bomb")).size(), size_t{1} << 20);
    expect_failure(vesk({"info", path("bomb")}, "VESK_MAX_DECOMPRESSED=1M"), path("bomb"),
                   std::string(f.name) + " stream expands past the size limit of 1 MiB");
  }
  expect_failure(vesk({"info", path("plain.cbf")}, "VESK_MAX_DECOMPRESSED=lots"), path("plain.cbf"),
                 "VESK_MAX_DECOMPRESSED is not a size");
}

// vesk create takes compressed pixels and writes a compressed CBF that
// holds what the plain one does.
TEST_F(CompressedCli, CreateReadsCompressedPixelsAndWritesCompressedFiles) {
  std::string raw;
  for (int32_t i = 0; i < 50 * 60; ++i) {
    const int32_t v = (i * 37) % 2000 - 3;
    raw.append(reinterpret_cast<const char *>(&v), 4);
  }
  spit(path("pixels.raw"), raw);
  ASSERT_EQ(::mkdir(path("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path("b").c_str(), 0755), 0);
  Outcome r = vesk({"create", "--from-raw", "50x60:int32", path("pixels.raw"), path("a/frame.cbf")});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const Format &f : kFormats) {
    SCOPED_TRACE(f.name);
    compress(f, "pixels.raw", "pixels.packed");
    r = vesk({"create", "--from-raw", "50x60:int32", path("pixels.packed"), path("b/frame.cbf") + f.extension});
    ASSERT_EQ(r.status, 0) << r.err;
    const Outcome back = vesk({"convert", "--cbf", "--compress-output", "none", path("b/frame.cbf") + f.extension,
                               path("b/frame.cbf")});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(slurp(path("b/frame.cbf")) == slurp(path("a/frame.cbf")));
    const std::string packed = slurp(path("pixels.packed"));
    spit(path("cut.raw"), packed.substr(0, packed.size() / 2));
    expect_failure(vesk({"create", "--from-raw", "50x60:int32", path("cut.raw"), path("c.cbf")}), path("cut.raw"),
                   std::string("truncated ") + f.name + " stream");
  }
  r = vesk({"create", "--compress-output", "xz", "--from-raw", "50x60:int32", path("pixels.raw"), path("x.cbf")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string x = slurp(path("x.cbf"));
  EXPECT_EQ(vesk_file_compression(x.data(), x.size()), VESK_FILE_XZ);
}

// A compressed output that cannot be written is an error, also when the
// disk fills only as the compressor's last bytes go out.
TEST_F(CompressedCli, ACompressedOutputThatCannotBeWrittenIsAnError) {
  if (!std::ifstream("/dev/full").good())
    GTEST_SKIP() << "no /dev/full";
  write_cbf("in.cbf");
  for (const Format &f : kFormats) {
    const Outcome r = vesk({"convert", "--compress-output", f.extension + 1, "--cbf", path("in.cbf"), "/dev/full"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << r.err;
  }
}

}  // namespace
