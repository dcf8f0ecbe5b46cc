// The `vesk` tool end to end: the built binary is run on files that Vesk
// itself writes into a scratch folder, good ones and damaged ones.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "vesk.h"

extern char **environ;

#ifndef VESK_CLI_PATH
#error "VESK_CLI_PATH must name the built vesk binary"
#endif

namespace {

// What one run of the tool left behind. The tests rely on status 0 for success, 1 for files that
// failed and 2 for a wrong command line; -1 means there was no normal exit.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Makes one shell word of any text. A single quote cannot be escaped inside single quotes, so the
// quoting is closed, an escaped quote added and the quoting opened again: it's becomes 'it'\''s'.
std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// Reads in binary mode so that bytes compare exactly. A file that cannot be opened gives an empty
// string, so a test that searches for the absence of something should first check that the
// contents are there.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces whatever the file held. The bytes are written by length, so zero bytes inside the
// string reach the file too.
void spit(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool exists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Dot files are listed as well, which is how the tests notice a temporary file left in an output
// folder. The names are sorted because readdir promises no order. A folder that cannot be opened
// gives an empty list, the same as an empty folder.
std::vector<std::string> list_folder(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = ::opendir(dir.c_str())) {
    while (dirent *e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..")
        names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1.
size_t count_lines(const std::string &text) {
  size_t n = 0;
  for (char c : text)
    n += c == '\n';
  return n;
}

// A detector-like image: a ramp with noise, a few spikes, negative values
// and the extremes of 32 bits, so that every byte-offset escape is used.
std::vector<int32_t> test_image(size_t fast, size_t slow, unsigned seed) {
  std::vector<int32_t> v(fast * slow);
  // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same image on every run and
  // platform, and a test can compute the expected values again instead of storing them. The + 1
  // makes seed 0 start from state 1.
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < v.size(); ++i) {
    state = state * 1103515245u + 12345u;
    // The ramp restarts on each row of fast elements, and the noise adds 0 to 49, so most
    // neighbours differ by less than 128 and fit the one-byte step of the byte-offset scheme.
    v[i] = static_cast<int32_t>(i % fast) + static_cast<int32_t>((state >> 16) % 50);
  }
  // These fixed places need an image of at least 8 elements. The step from about 50 to 40000 is
  // too large for 16 bits, and the step from INT32_MAX to INT32_MIN is -4294967295, too large for
  // 32 bits.
  v[3] = 40000;
  v[7] = -40000;
  v[v.size() / 2] = INT32_MAX;
  v[v.size() / 2 + 1] = INT32_MIN;
  v.back() = -1;
  return v;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters with the name it chose, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/vesk-cli-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + quote(dir_)).c_str()); }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  // Runs the tool with args; `limits` are shell commands run first in the
  // same shell (ulimit, trap), which the tool inherits.
  // `input` names the file given as standard input (default /dev/null).
  Outcome vesk(const std::vector<std::string> &args, const std::string &limits = "",
               const std::string &input = "/dev/null") const {
    std::string cmd = quote(VESK_CLI_PATH);
    for (const auto &a : args)
      cmd += " " + quote(a);
    const std::string out = path(".stdout"), err = path(".stderr");
    cmd += " >" + quote(out) + " 2>" + quote(err) + " <" + quote(input);
    if (!limits.empty())
      cmd = "sh -c " + quote(limits + "; exec " + cmd);
    Outcome r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
  }

  // Writes a CBF (or imgCIF) file holding `images` arrays of fast x slow
  // 32-bit counts, plus a small text category, with Vesk itself.
  void write_image_file(const std::string &name, size_t fast, size_t slow, int images = 1,
                        unsigned compression = VESK_COMPRESS_BYTE_OFFSET, int kind = VESK_OUTPUT_CBF,
                        int flags = VESK_DIGEST_CHECK, int encoding = 0) {
    // ASSERT_ macros return from the function they stand in, which is why this helper is void. A
    // failure here ends the helper and marks the test failed, but the calling test runs on.
    vesk_handle h = nullptr;
    ASSERT_EQ(vesk_make_handle(&h), 0);
    ASSERT_EQ(vesk_new_datablock(h, "image_1"), 0);
    ASSERT_EQ(vesk_new_category(h, "diffrn"), 0);
    ASSERT_EQ(vesk_new_column(h, "id"), 0);
    ASSERT_EQ(vesk_new_row(h), 0);
    ASSERT_EQ(vesk_set_value(h, "TEST"), 0);
    ASSERT_EQ(vesk_new_category(h, "array_data"), 0);
    ASSERT_EQ(vesk_new_column(h, "array_id"), 0);
    ASSERT_EQ(vesk_new_column(h, "binary_id"), 0);
    ASSERT_EQ(vesk_new_column(h, "data"), 0);
    for (int i = 0; i < images; ++i) {
      // One new row per image. The three column searches that follow move between its cells, and
      // the code counts on the current row staying the same, as h->row below must still name the
      // new row.
      ASSERT_EQ(vesk_new_row(h), 0);
      ASSERT_EQ(vesk_find_column(h, "array_id"), 0);
      ASSERT_EQ(vesk_set_value(h, "IMAGE"), 0);
      ASSERT_EQ(vesk_find_column(h, "binary_id"), 0);
      ASSERT_EQ(vesk_set_integervalue(h, i + 1), 0);
      ASSERT_EQ(vesk_find_column(h, "data"), 0);
      // Image i is made with seed i and stored under id i + 1. The extraction test uses this to
      // compute the expected values of array n with seed n - 1.
      auto image = test_image(fast, slow, static_cast<unsigned>(i));
      // The dimensions are passed with the fast one first, then the slow one; the zeros after them
      // are the third dimension and the padding. The 1 after the element size means signed, the 0
      // after the count means not real.
      ASSERT_EQ(vesk_set_binary(h->node, static_cast<unsigned>(h->row), compression, i + 1, image.data(),
                                sizeof(int32_t), 1, image.size(), 0, "little_endian", image.size(), fast,
                                slow, 0, 0),
                0);
    }
    FILE *f = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // EXPECT rather than ASSERT, so that a failed write still closes the stream and frees the
    // handle.
    EXPECT_EQ(vesk_write_file(h, f, 0, kind, flags, encoding), 0);
    std::fclose(f);
    EXPECT_EQ(vesk_free_handle(h), 0);
  }

  // Writes a CBF holding one array of any element kind, given as bytes.
  void write_array_file(const std::string &name, std::vector<unsigned char> bytes, size_t elsize, int elsign,
                        int real, unsigned compression, size_t fast, size_t mid) {
    vesk_handle h = nullptr;
    ASSERT_EQ(vesk_make_handle(&h), 0);
    ASSERT_EQ(vesk_new_datablock(h, "arrays"), 0);
    ASSERT_EQ(vesk_new_category(h, "array_data"), 0);
    ASSERT_EQ(vesk_new_column(h, "data"), 0);
    ASSERT_EQ(vesk_new_row(h), 0);
    // The byte count has to be a multiple of elsize, since the division drops any remainder. For
    // int16 with 42 bytes this gives 21 elements.
    const size_t nelem = bytes.size() / elsize;
    // The id is 7 on purpose distinct from the section's place in the file, which is 1, so the two
    // cannot be mixed up when output names are checked.
    ASSERT_EQ(vesk_set_binary(h->node, 0, compression, 7, bytes.data(), elsize, elsign, nelem, real,
                              "little_endian", nelem, fast, mid, 0, 0),
              0);
    FILE *f = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(vesk_write_file(h, f, 0, VESK_OUTPUT_CBF, 0, 0), 0);
    std::fclose(f);
    EXPECT_EQ(vesk_free_handle(h), 0);
  }

  // The arrays of a file, read back with Vesk, in file order.
  std::vector<std::vector<int32_t>> read_arrays(const std::string &name) const {
    std::vector<std::vector<int32_t>> arrays;
    vesk_handle h = nullptr;
    EXPECT_EQ(vesk_make_handle(&h), 0);
    FILE *f = std::fopen(path(name).c_str(), "rb");
    EXPECT_NE(f, nullptr);
    // ASSERT_ macros cannot be used in a function that returns a value, so the null stream is
    // caught by an explicit return before it is read.
    if (!f)
      return arrays;
    EXPECT_EQ(vesk_read_file(h, f, VESK_DIGEST_CHECK), 0);
    // A file without an array_data.data column gives an empty list and no failure here. Two such
    // lists compare equal, so a caller should also know how many arrays to expect.
    if (vesk_find_category(h, "array_data") == 0 && vesk_find_column(h, "data") == 0) {
      unsigned rows = 0;
      EXPECT_EQ(vesk_count_rows(h, &rows), 0);
      for (unsigned r = 0; r < rows; ++r) {
        EXPECT_EQ(vesk_select_row(h, r), 0);
        size_t nelem = 0, elsize = 0;
        unsigned compression = 0;
        // The header values are fetched first because the element count sizes the buffer for the
        // decoding call below. Null is passed for the values not wanted.
        EXPECT_EQ(vesk_binary_parameters(h->node, r, &compression, nullptr, nullptr, &elsize, nullptr,
                                         nullptr, &nelem, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr),
                  0);
        std::vector<int32_t> v(nelem);
        int id = 0, real = 0;
        const char *order = nullptr;
        size_t got = 0, over = 0, d1 = 0, d2 = 0, d3 = 0, pad = 0;
        // Values are asked for as signed 32-bit integers, the kind write_image_file stores. Arrays
        // of other kinds are compared as extracted bytes instead.
        EXPECT_EQ(vesk_get_binary(h->node, r, &id, v.data(), sizeof(int32_t), 1, v.size(), &got, &real,
                                  &order, &over, &d1, &d2, &d3, &pad),
                  0);
        EXPECT_EQ(got, nelem);
        arrays.push_back(std::move(v));
      }
    }
    EXPECT_EQ(vesk_free_handle(h), 0);
    return arrays;
  }

  // The lines of stderr that are not warnings about the input.
  static size_t count_error_lines(const std::string &err) {
    size_t n = 0;
    std::istringstream lines(err);
    for (std::string l; std::getline(lines, l);)
      n += l.find(": warning: ") == std::string::npos && l.find(" more warning") == std::string::npos &&
           l.find(" files converted") == std::string::npos;
    return n;
  }

  // A failed run: status 1, one line on stderr naming the file and an
  // error flag (warnings about the input may come before it).
  static void expect_one_line_failure(const Outcome &r, const std::string &file) {
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(count_error_lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("VESK_ERR_"), std::string::npos) << r.err;
  }

  // Absolute, without a trailing slash, and empty until SetUp has made the folder.
  std::string dir_;
};

TEST_F(Cli, HelpForEveryCommand) {
  for (const char *command : {"info", "convert", "extract", "get", "dump"}) {
    SCOPED_TRACE(command);
    const Outcome r = vesk({command, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(std::string("usage: vesk ") + command, 0), 0u) << r.out;
    EXPECT_TRUE(r.err.empty());
    const Outcome asked = vesk({"help", command});
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.out, r.out);
  }
  const Outcome top = vesk({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_NE(top.out.find("convert IN OUT"), std::string::npos);
}

TEST_F(Cli, WrongCommandLinesAreUsageErrors) {
  write_image_file("a.cbf", 8, 8);
  struct Case {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{}, "usage: vesk"},
      {{"frobnicate"}, "unknown command"},
      {{"help", "frobnicate"}, "unknown command"},
      {{"info"}, "no input file"},
      {{"info", "--bogus", path("a.cbf")}, "unknown option --bogus"},
      {{"info", "-q", path("a.cbf")}, "unknown option -q"},
      {{"convert", "--digest=yes", path("a.cbf"), path("b.cbf")}, "unknown option --digest=yes"},
      {{"convert", path("a.cbf")}, "needs an input and an output"},
      {{"convert", "--cbf", "--cif", path("a.cbf"), path("b.cbf")}, "exclude each other"},
      {{"convert", "--encoding", "base99", path("a.cbf"), path("b.cif")}, "unknown encoding"},
      {{"convert", "--encoding", "qp", path("a.cbf"), path("b.cbf")}, "--encoding is for imgCIF"},
      {{"convert", "--compression", "zip", path("a.cbf"), path("b.cbf")}, "unknown compression"},
      {{"convert", "--compression", "packed,bogus", path("a.cbf"), path("b.cbf")}, "unknown compression"},
      {{"convert", path("a.cbf"), path("b.out")}, "--cbf or --cif"},
      {{"convert", path("a.cbf"), path("a.cbf"), path("nofolder")}, "existing folder"},
      {{"convert", "--jobs", "0", path("a.cbf"), path("b.cbf")}, "--jobs"},
      {{"convert", path("a.cbf"), "-c"}, "needs a value"},
      {{"extract", "-o", path("missing"), path("a.cbf")}, "existing folder"},
  };
  for (const Case &c : cases) {
    std::string trace;
    for (const auto &a : c.args)
      trace += a + " ";
    SCOPED_TRACE(trace);
    const Outcome r = vesk(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_LE(count_lines(r.err), c.args.empty() ? 30u : 1u) << r.err;
  }
  // Nothing was written by any of them.
  EXPECT_EQ(list_folder(dir_), std::vector<std::string>{"a.cbf"});
}

TEST_F(Cli, InfoDescribesBlocksCategoriesAndSections) {
  write_image_file("a.cbf", 64, 48, 2);
  const Outcome r = vesk({"info", path("a.cbf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1 data block"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("data_image_1: 2 categories, 0 save frames"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("category diffrn: 1 row, 1 column"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("category array_data: 2 rows, 3 columns"), std::string::npos) << r.out;
  // Rows are counted from 1 in this listing, so row 2 is the second image with id 2, and 64 x 48
  // gives the 3072 elements. The JSON form counts row_index from 0.
  EXPECT_NE(r.out.find("binary array_data.data row 2: int32, 64x48, 3072 elements, byte-offset, binary,"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("id 2, digest not verified"), std::string::npos) << r.out;

  // The file holds digests in both runs; they are compared with the data when --check-digests is
  // given. The second check below makes sure neither of the two sections was passed over.
  const Outcome checked = vesk({"info", "--check-digests", path("a.cbf")});
  ASSERT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.out.find("id 1, digest verified"), std::string::npos) << checked.out;
  EXPECT_EQ(checked.out.find("not verified"), std::string::npos) << checked.out;
}

TEST_F(Cli, InfoJsonForScripts) {
  write_image_file("a.cif", 16, 4, 1, VESK_COMPRESS_NONE, VESK_OUTPUT_CIF, 0, VESK_ENC_QP);
  const Outcome r = vesk({"info", "--json", path("a.cif"), path("missing.cbf")});
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(count_lines(r.out), 1u) << r.out;
  for (const char *piece :
       {"{\"files\":[{\"file\":", "\"error\":null", "{\"name\":\"image_1\",\"items\":[",
        "{\"category\":{\"name\":\"array_data\",\"rows\":1,\"columns\":3,\"binaries\":[",
        "\"column\":\"data\",\"row\":1,\"id\":1,\"element_type\":\"int32\",\"element_size\":4,"
        "\"signed\":true,\"real\":false,\"byte_order\":\"little_endian\",\"elements\":64,"
        "\"dimensions\":[16,4],\"padding\":0,\"compression\":\"none\",\"encoding\":\"qp\",\"size\":256",
        "\"digest_state\":\"unverified\"", "\"error\":\"VESK_ERR_FILEOPEN\""}) {
    EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
  }
  // The missing file is also named on stderr, in one line.
  expect_one_line_failure(r, "missing.cbf");
  // Letters group: -jv is --json --verbose, not -j with a value.
  const Outcome grouped = vesk({"info", "-jv", path("a.cif")});
  EXPECT_EQ(grouped.status, 0) << grouped.err;
  EXPECT_EQ(grouped.out.rfind("{\"files\":[", 0), 0u) << grouped.out;
}

// A frame made from the imgCIF template: info shows the experiment's
// metadata that the file holds, in text and in JSON.
TEST_F(Cli, InfoShowsTheExperiment) {
  vesk_handle h = nullptr;
  ASSERT_EQ(vesk_make_handle(&h), 0);
  FILE *t = std::fopen(VESK_SOURCE_DIR "/tests/imgcif/template.cif", "rb");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(vesk_read_template(h, t), 0);
  ASSERT_EQ(vesk_set_wavelength(h, 0.9795), 0);
  ASSERT_EQ(vesk_set_pixel_size(h, 0, 1, 0.172), 0);
  ASSERT_EQ(vesk_set_pixel_size(h, 0, 2, 0.175), 0);
  ASSERT_EQ(vesk_set_gain(h, 0, 1.5, 0.1), 0);
  ASSERT_EQ(vesk_set_overload(h, 0, 1048500), 0);
  ASSERT_EQ(vesk_set_integration_time(h, 0, 0.1), 0);
  ASSERT_EQ(vesk_set_datestamp(h, 0, 2026, 12, 24, 10, 11, 12.345, -90, 0.001), 0);
  std::vector<int> image(30 * 20, 7);
  ASSERT_EQ(vesk_set_image(h, 0, 0, VESK_COMPRESS_BYTE_OFFSET, image.data(), 4, 1, 30, 20), 0);
  FILE *f = std::fopen(path("frame.cbf").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(vesk_write_file(h, f, 0, VESK_OUTPUT_CBF, 0, 0), 0);
  std::fclose(f);
  EXPECT_EQ(vesk_free_handle(h), 0);

  const Outcome r = vesk({"info", path("frame.cbf")});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *line :
       {"    experiment EXPERIMENT_1, crystal CRYSTAL_1, wavelength 0.9795 A\n",
        "      element 0 ELEMENT_1: array IMAGE_1, 20x30, pixels 0.172 x 0.175 mm, gain 1.5 (esd "
        "0.1), overload 1048500\n",
        "      frame: integration time 0.1 s, date 2026-12-24T10:11:12.345-01:30\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;

  const Outcome j = vesk({"info", "--json", path("frame.cbf")});
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_NE(j.out.find("\"experiment\":{\"diffrn_id\":\"EXPERIMENT_1\",\"crystal_id\":\"CRYSTAL_1\","
                       "\"wavelength\":0.9795,\"elements\":[{\"id\":\"ELEMENT_1\",\"array_id\":"
                       "\"IMAGE_1\",\"dimensions\":[20,30,1],\"pixel_size_mm\":[0.172,0.175],"
                       "\"gain\":1.5,\"gain_esd\":0.1,\"overload\":1048500,\"detector\":null}],"
                       "\"integration_time\":0.1,\"date\":\"2026-12-24T10:11:12.345-01:30\","
                       "\"timestamp\":1798107072.345,\"timezone_minutes\":-90,"
                       "\"goniometer\":null,\"cell\":null}"),
            std::string::npos)
      << j.out;
  // A template's unfilled items ("?") are not shown as zeros.
  const Outcome blank = vesk({"info", VESK_SOURCE_DIR "/tests/imgcif/template.cif"});
  ASSERT_EQ(blank.status, 0) << blank.err;
  EXPECT_NE(blank.out.find("    experiment EXPERIMENT_1, crystal CRYSTAL_1\n"
                           "      element 0 ELEMENT_1: array IMAGE_1\n    category"),
            std::string::npos)
      << blank.out;
  // A block that describes no experiment says so.
  write_array_file("plain.cbf", std::vector<unsigned char>(4, 1), 1, 0, 0, VESK_COMPRESS_NONE, 4, 1);
  const Outcome plain = vesk({"info", "--json", path("plain.cbf")});
  EXPECT_NE(plain.out.find("\"experiment\":null"), std::string::npos) << plain.out;
}

// Every conversion round trip keeps the values, whatever the encoding and
// compression on the way.
TEST_F(Cli, ConversionsKeepTheValues) {
  write_image_file("in.cbf", 64, 48, 2);
  const auto original = read_arrays("in.cbf");
  ASSERT_EQ(original.size(), 2u);
  struct Case {
    std::vector<std::string> options;
    const char *mid;
    const char *info;  // expected in `vesk info` of the imgCIF middle file
  } cases[] = {
      {{}, "mid.cif", "byte-offset, base64"},
      {{"--encoding", "qp"}, "mid.cif", "byte-offset, qp"},
      {{"--encoding=base16", "--digest"}, "mid.imgcif", "byte-offset, base16"},
      {{"--encoding", "base8"}, "mid.cif", "byte-offset, base8"},
      {{"--encoding", "base10"}, "mid.cif", "byte-offset, base10"},
      {{"--encoding", "base32k", "--wide"}, "mid.cif", "byte-offset, base32k"},
      {{"-e", "base64", "--compression", "none"}, "mid.cif", "none, base64"},
      {{"--cif", "--compression", "byte-offset"}, "mid.txt", "byte-offset, base64"},
      {{"--compression", "packed"}, "mid.cif", "packed, base64"},
      {{"--compression", "packed-v2", "--encoding", "base16"}, "mid.cif", "packed-v2, base16"},
      {{"--compression", "packed-v2,flat"}, "mid.cif", "packed-v2,flat, base64"},
      {{"--compression", "packed,uncorrelated", "--digest"}, "mid.cif", "packed,uncorrelated, base64"},
      {{"--compression", "canonical", "--digest"}, "mid.cif", "canonical, base64"},
  };
  for (const Case &c : cases) {
    std::string trace;
    for (const auto &a : c.options)
      trace += a + " ";
    SCOPED_TRACE(trace);
    std::vector<std::string> to_cif = {"convert"};
    to_cif.insert(to_cif.end(), c.options.begin(), c.options.end());
    to_cif.push_back(path("in.cbf"));
    to_cif.push_back(path(c.mid));
    const Outcome a = vesk(to_cif);
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_TRUE(a.err.empty()) << a.err;
    EXPECT_NE(slurp(path(c.mid)).find("# CIF file written by Vesk"), std::string::npos);
    const Outcome info = vesk({"info", "--check-digests", path(c.mid)});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find(c.info), std::string::npos) << info.out;

    const Outcome b = vesk({"convert", path(c.mid), path("out.cbf")});
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_NE(slurp(path("out.cbf")).find("# CBF file written by Vesk"), std::string::npos);
    EXPECT_EQ(read_arrays(c.mid), original);
    EXPECT_EQ(read_arrays("out.cbf"), original);
    std::remove(path(c.mid).c_str());
    std::remove(path("out.cbf").c_str());
  }
  EXPECT_EQ(list_folder(dir_), std::vector<std::string>{"in.cbf"});
}

TEST_F(Cli, DigestOptionGivesEverySectionADigest) {
  // Plain headers carry no digest.
  write_image_file("plain.cbf", 8, 8, 1, VESK_COMPRESS_BYTE_OFFSET, VESK_OUTPUT_CBF, VESK_HDR_PLAIN);
  // The section marker is looked for first: without it, the missing Content-MD5 would prove
  // nothing, as an empty or unreadable file lacks it too.
  EXPECT_NE(slurp(path("plain.cbf")).find("START OF BINARY SECTION"), std::string::npos);
  EXPECT_EQ(slurp(path("plain.cbf")).find("Content-MD5"), std::string::npos);
  ASSERT_EQ(vesk({"convert", "--digest", path("plain.cbf"), path("d.cbf")}).status, 0);
  EXPECT_NE(slurp(path("d.cbf")).find("Content-MD5"), std::string::npos);
  const Outcome info = vesk({"info", "--check-digests", path("d.cbf")});
  EXPECT_NE(info.out.find("digest verified"), std::string::npos) << info.out;
}

// Damaged inputs: each gives one clear line, status 1, and leaves no
// output file (nor a temporary one) behind.
TEST_F(Cli, DamagedInputsFailCleanly) {
  write_image_file("good.cbf", 64, 48);
  write_image_file("good.cif", 64, 48, 1, VESK_COMPRESS_BYTE_OFFSET, VESK_OUTPUT_CIF);
  const std::string cbf = slurp(path("good.cbf"));
  const std::string cif = slurp(path("good.cif"));
  // These four bytes come directly before the binary data of a CBF section, so offsets below
  // data_at cut the header and offsets above it hit the data.
  const size_t data_at = cbf.find("\x0c\x1a\x04\xd5");
  ASSERT_NE(data_at, std::string::npos);
  // The first blank line after Content-MD5 ends the section's header. The two newlines take
  // offsets 0 and 1, so b64_at + 10 is the ninth character of the encoded data.
  const size_t b64_at = cif.find("\n\n", cif.find("Content-MD5"));
  ASSERT_NE(b64_at, std::string::npos);

  struct Case {
    const char *name;
    std::string bytes;
  };
  std::string flipped = cbf;
  // XOR with a nonzero value is certain to change the byte, whatever it was. At 100 bytes past the
  // marker it lies well inside the data, which takes at least 3072 bytes.
  flipped[data_at + 100] = static_cast<char>(flipped[data_at + 100] ^ 0x55);
  std::string flipped_cif = cif;
  // One base64 letter is swapped for another, so the text still decodes and has the same length;
  // the digest is what gives the damage away.
  flipped_cif[b64_at + 10] = flipped_cif[b64_at + 10] == 'A' ? 'B' : 'A';
  std::string lying = cbf;
  const size_t size_at = lying.find("X-Binary-Size:");
  ASSERT_NE(size_at, std::string::npos);
  lying.replace(size_at, 14, "X-Binary-Size: 99999999");  // the old number follows: larger still
  // The garbage string is built with an explicit length of 16, because its zero bytes would
  // otherwise end it early.
  const Case cases[] = {
      {"truncated.cbf", cbf.substr(0, data_at + 500)},
      {"truncated_header.cbf", cbf.substr(0, data_at - 40)},
      {"flipped.cbf", flipped},
      {"flipped.cif", flipped_cif},
      {"lying_size.cbf", lying},
      {"garbage.cbf", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "data_ _x.y 'unterminated\n"},
  };
  ASSERT_EQ(::mkdir(path("out").c_str(), 0755), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    spit(path(c.name), c.bytes);
    // Each damaged file goes through a change of kind, a change of compression and an extraction,
    // so both copying and decoding a section have to notice the damage. The shared output folder
    // must still be empty after all three.
    const Outcome conv = vesk({"convert", "--cif", path(c.name), path("out/result.cif")});
    expect_one_line_failure(conv, c.name);
    const Outcome recompress = vesk({"convert", "-c", "none", path(c.name), path("out/result.cbf")});
    expect_one_line_failure(recompress, c.name);
    const Outcome extract = vesk({"extract", "-o", path("out"), path(c.name)});
    expect_one_line_failure(extract, c.name);
    EXPECT_EQ(list_folder(path("out")), std::vector<std::string>{}) << "left behind";
  }
  // A digest mismatch is named as such by info --check-digests.
  const Outcome info = vesk({"info", "--check-digests", path("flipped.cbf")});
  expect_one_line_failure(info, "flipped.cbf");
  EXPECT_NE(info.out.find("DIGEST MISMATCH"), std::string::npos) << info.out;

  // The second name is the existing folder made above: giving a folder as input must be reported
  // like a missing file.
  for (const char *missing : {"nothere.cbf", "out"}) {
    SCOPED_TRACE(missing);
    const Outcome r = vesk({"convert", path(missing), path("x.cbf")});
    expect_one_line_failure(r, missing);
    EXPECT_NE(r.err.find("VESK_ERR_FILEOPEN"), std::string::npos);
    EXPECT_FALSE(exists(path("x.cbf")));
  }
}

// A header that claims far more elements than its bytes can hold is refused
// before any memory is set aside for them; copying it unchanged is fine.
TEST_F(Cli, LyingElementCountIsRefusedWhenDecoding) {
  write_image_file("good.cbf", 64, 48);
  std::string bytes = slurp(path("good.cbf"));
  // 3072 is 64 x 48, so the text matches the header as written; if the image size changes here,
  // this claim must change with it.
  const std::string claim = "X-Binary-Number-of-Elements: 3072";
  const size_t at = bytes.find(claim);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, claim.size(), "X-Binary-Number-of-Elements: 4000000000000");
  spit(path("lying.cbf"), bytes);

  // info reports what the header says without decoding, so the false count is shown and the run
  // succeeds.
  const Outcome info = vesk({"info", path("lying.cbf")});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("4000000000000 elements"), std::string::npos) << info.out;
  ASSERT_EQ(::mkdir(path("out").c_str(), 0755), 0);
  // Both commands need the values themselves. Naming a compression makes convert decode the
  // section even though it is byte-offset already; the plain convert at the end copies it and
  // succeeds.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"extract", "-o", path("out"), path("lying.cbf")},
        std::vector<std::string>{"convert", "-c", "byte-offset", path("lying.cbf"), path("out/x.cbf")}}) {
    SCOPED_TRACE(args[0]);
    const Outcome r = vesk(args);
    expect_one_line_failure(r, "lying.cbf");
    EXPECT_NE(r.err.find("claims 4000000000000 elements"), std::string::npos) << r.err;
  }
  EXPECT_EQ(list_folder(path("out")), std::vector<std::string>{});
  EXPECT_EQ(vesk({"convert", path("lying.cbf"), path("out/copy.cbf")}).status, 0);
}

// A section whose data end before the elements it states (each pixel here
// takes three bytes of byte-offset, and the count is raised to the bytes)
// fails in every command that decodes it: the decoded buffer is never
// given out with elements the data did not hold.
TEST_F(Cli, SectionThatEndsEarlyFailsInEveryCommandThatDecodes) {
  std::string pixels;
  for (int i = 0; i < 400; ++i) {
    const int32_t v = (i % 2) * 1000;
    pixels.append(reinterpret_cast<const char *>(&v), 4);
  }
  spit(path("pixels.raw"), pixels);
  ASSERT_EQ(vesk({"create", "--from-raw", "20x20:int32", path("pixels.raw"), path("good.cbf")}).status, 0);
  std::string bytes = slurp(path("good.cbf"));
  const size_t size_at = bytes.find("X-Binary-Size: ");
  ASSERT_NE(size_at, std::string::npos);
  const std::string size = bytes.substr(size_at + 15, bytes.find_first_of("\r\n", size_at) - size_at - 15);
  ASSERT_GT(std::stoul(size), 1000u);
  for (auto [from, to] : {std::pair<std::string, std::string>{"Number-of-Elements: 400", "Number-of-Elements: " + size},
                          {"Fastest-Dimension: 20", "Fastest-Dimension: " + size},
                          {"Second-Dimension: 20", "Second-Dimension: 1"}}) {
    const size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    bytes.replace(at, from.size(), to);
  }
  spit(path("short.cbf"), bytes);
  ASSERT_EQ(::mkdir(path("out").c_str(), 0755), 0);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"info", "--stats", path("short.cbf")},
        std::vector<std::string>{"preview", path("short.cbf"), path("out/p.png")},
        std::vector<std::string>{"extract", "-o", path("out"), path("short.cbf")},
        std::vector<std::string>{"extract", "--npy", "-o", path("out"), path("short.cbf")},
        std::vector<std::string>{"convert", "-c", "packed", path("short.cbf"), path("out/x.cbf")}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const Outcome r = vesk(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("VESK_ERR_"), std::string::npos) << r.err;
  }
  EXPECT_EQ(list_folder(path("out")), std::vector<std::string>{});
}

TEST_F(Cli, FailedConversionKeepsAnExistingOutput) {
  write_image_file("good.cbf", 8, 8);
  // A loop_ followed directly by a value has no column to put it in, so reading fails after the
  // data block has already begun.
  spit(path("bad.cbf"), "data_x loop_ 1\n");
  spit(path("old.cbf"), "previous contents");
  expect_one_line_failure(vesk({"convert", path("bad.cbf"), path("old.cbf")}), "bad.cbf");
  EXPECT_EQ(slurp(path("old.cbf")), "previous contents");
  // In place is fine: the input is read whole before the output replaces it.
  ASSERT_EQ(vesk({"convert", path("good.cbf"), path("good.cbf")}).status, 0);
  EXPECT_EQ(read_arrays("good.cbf").size(), 1u);
}

// A disk that fills up: the file size limit makes every write past 8 KiB
// fail (with SIGXFSZ ignored, as a full disk fails with ENOSPC).
TEST_F(Cli, OutputThatCannotBeWrittenLeavesNothing) {
  write_image_file("big.cbf", 64, 48, 4);
  // The input must be large enough for the output to run into the limit. Byte-offset spends at
  // least one byte per element, so 4 images of 3072 elements take 12288 bytes or more.
  ASSERT_GT(slurp(path("big.cbf")).size(), 12000u);
  ASSERT_EQ(::mkdir(path("out").c_str(), 0755), 0);
  for (const char *encoding : {"base64", "qp"}) {
    SCOPED_TRACE(encoding);
    const Outcome r = vesk({"convert", "-e", encoding, path("big.cbf"), path("out/big.cif")},
                           "ulimit -f 8; trap '' XFSZ");
    expect_one_line_failure(r, "big.cbf");
    EXPECT_EQ(list_folder(path("out")), std::vector<std::string>{});
  }
  // A single raw array is already 3072 x 4 = 12288 bytes, so extraction hits the limit on the
  // first one.
  const Outcome x = vesk({"extract", "-o", path("out"), path("big.cbf")}, "ulimit -f 8; trap '' XFSZ");
  expect_one_line_failure(x, "big.cbf");
  EXPECT_EQ(list_folder(path("out")), std::vector<std::string>{});
}

TEST_F(Cli, ManyFilesIntoAFolderInParallel) {
  ASSERT_EQ(::mkdir(path("in").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path("out").c_str(), 0755), 0);
  std::vector<std::string> args = {"convert", "--cif", "-j", "4"};
  for (int i = 0; i < 8; ++i) {
    const std::string name = "in/f" + std::to_string(i) + ".cbf";
    write_image_file(name, 32, 16 + static_cast<size_t>(i), 1 + i % 2);
    args.push_back(path(name));
  }
  spit(path("in/broken.cbf"), slurp(path("in/f0.cbf")).substr(0, 900));
  args.push_back(path("in/broken.cbf"));
  args.push_back(path("out"));
  const Outcome r = vesk(args);
  expect_one_line_failure(r, "broken.cbf");
  // The batch ends with a summary.
  EXPECT_NE(r.err.find("vesk convert: 8 of 9 files converted, 1 failed (4 at once)\n"), std::string::npos) << r.err;
  // Without -j, as many at once as the cores the process may use, not
  // every core of the machine.
  args.erase(args.begin() + 2, args.begin() + 4);
  const Outcome one_core = vesk(args, "taskset -p -c 0 $$ >/dev/null");
  EXPECT_NE(one_core.err.find("8 of 9 files converted, 1 failed (1 at once)"), std::string::npos) << one_core.err;
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i)
    expected.push_back("f" + std::to_string(i) + ".cif");
  EXPECT_EQ(list_folder(path("out")), expected);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read_arrays("out/f" + std::to_string(i) + ".cif"), read_arrays("in/f" + std::to_string(i) + ".cbf"));
  }
  // Two inputs that would land on the same output are refused up front.
  spit(path("f1.cbf"), slurp(path("in/f1.cbf")));
  const Outcome clash = vesk({"convert", path("in/f1.cbf"), path("f1.cbf"), path("out")});
  EXPECT_EQ(clash.status, 2);
  EXPECT_NE(clash.err.find("would both be written"), std::string::npos) << clash.err;
}

TEST_F(Cli, ExtractWritesRawArraysAndSidecars) {
  write_image_file("img.cbf", 64, 48, 2);
  ASSERT_EQ(::mkdir(path("x").c_str(), 0755), 0);
  const Outcome r = vesk({"extract", "-o", path("x"), path("img.cbf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2 arrays extracted"), std::string::npos) << r.out;
  // Outputs are named after the input's stem and numbered from 1, one pair of raw data and
  // description for each array.
  EXPECT_EQ(list_folder(path("x")), (std::vector<std::string>{"img_1.raw", "img_1.txt", "img_2.raw", "img_2.txt"}));
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    const auto expected = test_image(64, 48, static_cast<unsigned>(n - 1));
    const std::string raw = slurp(path("x/img_" + std::to_string(n) + ".raw"));
    // This must stop the test on a mismatch, as the loop below reads 4 bytes for each expected
    // element without checking the length again.
    ASSERT_EQ(raw.size(), expected.size() * 4);
    for (size_t i = 0; i < expected.size(); ++i) {
      const auto *p = reinterpret_cast<const unsigned char *>(raw.data() + 4 * i);
      // The value is put together byte by byte, so the check holds on a host of either byte order.
      // The top byte is widened to unsigned first, because shifting an int of 128 or more by 24
      // bits would overflow.
      const uint32_t le = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
      ASSERT_EQ(static_cast<int32_t>(le), expected[i]) << i;
    }
    const std::string side = slurp(path("x/img_" + std::to_string(n) + ".txt"));
    // The shape lists the slow dimension first, 48 64, the reverse of the 64x48 printed by info.
    for (const std::string &piece : {"data: img_" + std::to_string(n) + ".raw\n", std::string("element_type: int32\n"),
                                    std::string("elements: 3072\n"), std::string("shape: 48 64\n"),
                                    std::string("byte_order: little_endian\n"),
                                    "id: " + std::to_string(n) + "\n"})
      EXPECT_NE(side.find(piece), std::string::npos) << piece << side;
  }
}

// A section that cannot be decoded halfway through a file: none of that
// file's arrays are put in place, so no set is left half written; inputs
// that would write the same names are refused before anything is written.
TEST_F(Cli, ExtractIsAllOrNothingPerFile) {
  write_image_file("img.cbf", 16, 8, 3);
  std::string bytes = slurp(path("img.cbf"));
  const std::string claim = "X-Binary-Number-of-Elements: 128";
  // Searching from one past the first match finds the claim of the second section. The first
  // section stays good, so the failure comes when there is already an array that could have been
  // written.
  const size_t second = bytes.find(claim, bytes.find(claim) + 1);
  ASSERT_NE(second, std::string::npos);
  bytes.replace(second, claim.size(), "X-Binary-Number-of-Elements: 99999999");
  spit(path("bad2.cbf"), bytes);
  ASSERT_EQ(::mkdir(path("x").c_str(), 0755), 0);
  // The bad file is given first, to show that the run goes on after it. Its stem is bad2, so any
  // array wrongly kept would appear in the listing as bad2_1.
  const Outcome r = vesk({"extract", "-o", path("x"), path("bad2.cbf"), path("img.cbf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("bad2.cbf: VESK_ERR_FORMAT (cannot decode section 2"), std::string::npos) << r.err;
  EXPECT_EQ(count_lines(r.err), 1u) << r.err;
  // The good file after it is extracted all the same.
  EXPECT_EQ(list_folder(path("x")), (std::vector<std::string>{"img_1.raw", "img_1.txt", "img_2.raw", "img_2.txt",
                                                              "img_3.raw", "img_3.txt"}));

  ASSERT_EQ(::mkdir(path("other").c_str(), 0755), 0);
  // A different folder and ending do not help here: output names use the stem, so both inputs
  // would produce img_1.raw.
  spit(path("other/img.cif"), slurp(path("img.cbf")));
  const Outcome clash = vesk({"extract", "-o", path("x"), path("img.cbf"), path("other/img.cif")});
  EXPECT_EQ(clash.status, 2);
  EXPECT_NE(clash.err.find("would both be written"), std::string::npos) << clash.err;
}

// info --json is one valid JSON document whatever the names hold: UTF-8
// names of CIF 2 files go through unchanged, stray bytes and control
// characters are escaped, and failed files are entries too.
TEST_F(Cli, InfoJsonParsesAsJson) {
  if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 is needed to parse the JSON";
  // The literals are split because a hex escape takes in every hex digit that follows: without the
  // break, \xa9 followed by e would be read as one longer number.
  spit(path("caf\xc3\xa9.cif"), "#\\#CIF_2.0\ndata_donn\xc3\xa9" "es\n_\xce\xbb.\xe2\x82\xac 1\n");
  spit(path("bytes.cif"), "data_a\xff\x80" "b\n_q\"\\.x 2\n");
  write_image_file("img.cif", 8, 4, 2, VESK_COMPRESS_BYTE_OFFSET, VESK_OUTPUT_CIF, VESK_DIGEST_CHECK, VESK_ENC_BASE64);
  const std::string img = slurp(path("img.cif"));
  // Searching from the end finds the header of the second section, so the first section is whole
  // and the cut comes late in the file.
  spit(path("broken.cbf"), img.substr(0, img.rfind("X-Binary-Size-Second-Dimension") + 50));  // in the data
  const Outcome r = vesk({"info", "--json", "--check-digests", path("caf\xc3\xa9.cif"), path("bytes.cif"),
                          path("img.cif"), path("broken.cbf"), path("missing.cbf")});
  EXPECT_EQ(r.status, 1);
  spit(path("out.json"), r.out);
  // Python prints the names it parsed, one per line, for comparison.
  const std::string script =
      "import json,sys\n"
      "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
      "for f in d['files']:\n"
      "  print(f['file'].rsplit('/',1)[1], f['error'])\n"
      "  for b in f['datablocks']:\n"
      "    print(' ', b['name'], [i['category']['name'] for i in b['items']],\n"
      "          [x['digest_state'] for i in b['items'] for x in i['category']['binaries']])\n";
  spit(path("check.py"), script);
  const std::string listing = path("listing.txt");
  // Python's error output goes to the listing too, so if the JSON does not parse, the traceback is
  // printed with the failure.
  ASSERT_EQ(std::system(("python3 " + quote(path("check.py")) + " " + quote(path("out.json")) + " >" +
                         quote(listing) + " 2>&1")
                            .c_str()),
            0)
      << slurp(listing) << r.out;
  // Valid UTF-8 comes back as it was, while the stray bytes FF and 80 come back as the characters
  // U+00FF and U+0080. Files that failed list no data blocks, and an error may join two flags with
  // a bar.
  EXPECT_EQ(slurp(listing),
            "caf\xc3\xa9.cif None\n"
            "  donn\xc3\xa9" "es ['\xce\xbb'] []\n"
            "bytes.cif None\n"
            "  a\xc3\xbf\xc2\x80" "b ['q\"\\\\'] []\n"
            "img.cif None\n"
            "  image_1 ['diffrn', 'array_data'] ['verified', 'verified']\n"
            "broken.cbf VESK_ERR_FORMAT|VESK_ERR_FILEREAD\n"
            "missing.cbf VESK_ERR_FILEOPEN\n")
      << r.out;
}

// Every element kind is described by info and extracted byte for byte.
TEST_F(Cli, ElementKindsSurviveExtraction) {
  struct Case {
    const char *type;
    size_t elsize;
    int elsign;
    int real;
    unsigned compression;
  } cases[] = {
      {"int8", 1, 1, 0, VESK_COMPRESS_NONE},         {"uint8", 1, 0, 0, VESK_COMPRESS_BYTE_OFFSET},
      {"int16", 2, 1, 0, VESK_COMPRESS_BYTE_OFFSET}, {"uint16", 2, 0, 0, VESK_COMPRESS_NONE},
      {"uint32", 4, 0, 0, VESK_COMPRESS_BYTE_OFFSET}, {"int64", 8, 1, 0, VESK_COMPRESS_BYTE_OFFSET},
      {"float32", 4, 1, 1, VESK_COMPRESS_NONE},      {"float64", 8, 1, 1, VESK_COMPRESS_NONE},
      {"uint8", 1, 0, 0, VESK_COMPRESS_PACKED},      {"int16", 2, 1, 0, VESK_COMPRESS_PACKED_V2},
      {"int64", 8, 1, 0, VESK_COMPRESS_PACKED},      {"float32", 4, 1, 1, VESK_COMPRESS_PACKED_V2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    // 7 x 3 elements: odd sizes catch a shape written the wrong way round.
    std::vector<unsigned char> bytes(21 * c.elsize);
    uint32_t state = 99;
    for (size_t i = 0; i < bytes.size(); ++i) {
      state = state * 1103515245u + 12345u;
      bytes[i] = static_cast<unsigned char>(state >> 24);
    }
    if (c.real) {
      // Keep the reals finite and ordinary: clear the top exponent bit.
      for (size_t i = c.elsize - 1; i < bytes.size(); i += c.elsize)
        bytes[i] &= 0x3F;
    }
    const std::string name = std::string(c.type) + ".cbf";
    write_array_file(name, bytes, c.elsize, c.elsign, c.real, c.compression, 7, 3);

    const Outcome info = vesk({"info", name.empty() ? "" : path(name)});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find(std::string(": ") + c.type + ", 7x3, 21 elements"), std::string::npos) << info.out;

    const Outcome r = vesk({"extract", "-o", dir_, path(name)});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string stem = path(c.type);
    EXPECT_EQ(slurp(stem + "_1.raw"), std::string(bytes.begin(), bytes.end()));
    const std::string side = slurp(stem + "_1.txt");
    EXPECT_NE(side.find(std::string("element_type: ") + c.type + "\n"), std::string::npos) << side;
    EXPECT_NE(side.find("shape: 3 7\n"), std::string::npos) << side;
    EXPECT_NE(side.find("element_size: " + std::to_string(c.elsize) + "\n"), std::string::npos) << side;
  }
}

TEST_F(Cli, InfoShowsSaveFramesAndUnnamedBlocks) {
  // The frame sits inside data_one and ends at save_. Its loop has two columns and six values,
  // which makes the 3 rows expected for q.
  spit(path("frames.cif"),
       "_pre.item 1\n"
       "data_one\n"
       "_cell.a 5.0\n"
       "save_frame1\n"
       "_item.name x\n"
       "loop_ _q.a _q.b 1 2 3 4 5 6\n"
       "save_\n"
       "data_two\n"
       "_empty.x ?\n"
       "_odd\"na\\me.x 1\n");
  const Outcome r = vesk({"info", path("frames.cif")});
  ASSERT_EQ(r.status, 0) << r.err;
  const char *expected =
      ": 3 data blocks\n"
      "  data_(none: content before any data_): 1 category, 0 save frames\n"
      "    category pre: 1 row, 1 column\n"
      "  data_one: 1 category, 1 save frame\n"
      "    category cell: 1 row, 1 column\n"
      "    save_frame1: 2 categories\n"
      "      category item: 1 row, 1 column\n"
      "      category q: 3 rows, 2 columns\n"
      "  data_two: 2 categories, 0 save frames\n"
      "    category empty: 1 row, 1 column\n"
      "    category odd\"na\\me: 1 row, 1 column\n";
  // The listing is compared as one piece, so order, indentation and singular or plural words all
  // count. The categories of the frame are not included in the count given for data_one.
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  const Outcome j = vesk({"info", "--json", path("frames.cif")});
  EXPECT_NE(j.out.find("{\"name\":null,\"items\":[{\"category\":{\"name\":\"pre\""), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("{\"saveframe\":{\"name\":\"frame1\",\"categories\":[{\"name\":\"item\""), std::string::npos)
      << j.out;
  // In JSON the quote and the backslash of this name are each escaped with a backslash, while the
  // plain listing prints them as they are.
  EXPECT_NE(j.out.find("{\"name\":\"odd\\\"na\\\\me\",\"rows\":1"), std::string::npos) << j.out;
  // -v shows what the reader said about the content before data_.
  const Outcome v = vesk({"info", "-v", path("frames.cif")});
  EXPECT_NE(v.err.find("no data block"), std::string::npos) << v.err;
}

// The bundled example is what the README shows: it must stay readable, and
// the CBF -> imgCIF -> CBF round trip gives back the very same bytes.
TEST_F(Cli, BundledExampleRoundTripsByteForByte) {
  const std::string example = std::string(VESK_SOURCE_DIR) + "/examples/data/example.cbf";
  const Outcome info = vesk({"info", "--check-digests", example});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("binary array_data.data: int32, 64x64, 4096 elements, byte-offset, binary"),
            std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("digest verified"), std::string::npos) << info.out;
  ASSERT_EQ(vesk({"convert", "--cif", example, path("example.cif")}).status, 0);
  ASSERT_EQ(vesk({"convert", "--cbf", path("example.cif"), path("example.cbf")}).status, 0);
  // Equality to the byte covers headers and comments as well as values, so a change in what the
  // CBF writer emits makes this fail until the example is written anew.
  EXPECT_EQ(slurp(path("example.cbf")), slurp(example));
}

// Damage at random places (bytes changed, cut short, runs removed) in a
// CBF and an imgCIF file: every run ends with success or one clear line,
// never a crash, and a failed conversion leaves nothing behind.
TEST_F(Cli, RandomDamageNeverCrashes) {
  write_image_file("good.cbf", 32, 24, 2);
  write_image_file("good.cif", 32, 24, 1, VESK_COMPRESS_BYTE_OFFSET, VESK_OUTPUT_CIF, VESK_DIGEST_CHECK, VESK_ENC_QP);
  const std::string sources[] = {slurp(path("good.cbf")), slurp(path("good.cif"))};
  ASSERT_EQ(::mkdir(path("out").c_str(), 0755), 0);
  // The fixed start makes the damage the same on every run, so the number n in a failure message
  // is enough to repeat that case.
  uint32_t state = 12345;
  // Gives a number from 0 to n - 1, so n must not be 0. The shift drops the low bits, which vary
  // least.
  auto next = [&](uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % n;
  };
  for (int n = 0; n < 40; ++n) {
    SCOPED_TRACE(n);
    std::string b = sources[n % 2];
    // Even n takes the CBF and odd n the imgCIF file, so changed bytes are tried on both, cutting
    // short (n % 4 is 2) on the CBF and removing a run (3) on the imgCIF file.
    switch (n % 4) {
      case 0:
      case 1:
        for (int k = 0; k < 4; ++k)
          b[next(static_cast<uint32_t>(b.size()))] = static_cast<char>(next(256));
        break;
      case 2: b.resize(next(static_cast<uint32_t>(b.size()))); break;
      // Removes 1 to 300 bytes; erase stops at the end of the string if fewer are left.
      default: b.erase(next(static_cast<uint32_t>(b.size())), 1 + next(300)); break;
    }
    // The imgCIF variants are stored under the .cbf name too, so the commands cannot go by the
    // ending of the input.
    spit(path("m.cbf"), b);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"info", "--check-digests", path("m.cbf")},
          std::vector<std::string>{"convert", "-c", "none", path("m.cbf"), path("out/m.cif")},
          std::vector<std::string>{"extract", "-o", path("out"), path("m.cbf")}}) {
      SCOPED_TRACE(args[0]);
      const Outcome r = vesk(args);
      // Damage may hit a place that does not matter, so success is allowed. A crash gives some
      // other status and stops the test with that status in the message.
      ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
      if (r.status == 1)
        expect_one_line_failure(r, "m.cbf");
    }
    // Files found here may be results of runs that succeeded, so just their names are checked for
    // the mark of a temporary file. They are then removed so that the next round starts with an
    // empty folder.
    for (const std::string &name : list_folder(path("out"))) {
      EXPECT_EQ(name.find(".vesk-"), std::string::npos) << name;
      std::remove(path("out/" + name).c_str());
    }
  }
}

}  // namespace

// Inconsistencies that still read are reported by info as warnings, on
// stderr and in --json, and --strict makes any of them a failure.
TEST_F(Cli, InfoReportsSilentProblems) {
  write_image_file("small.cbf", 4, 3, 1, VESK_COMPRESS_NONE, VESK_OUTPUT_CBF, 0);
  const std::string cbf = slurp(path("small.cbf"));
  auto replaced = [&](const std::string &from, const std::string &to) {
    std::string b = cbf;
    const size_t at = b.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
      b.replace(at, from.size(), to);
    return b;
  };
  struct Case {
    const char *name;
    std::string bytes;
    const char *warning;
  };
  const Case cases[] = {
      {"broken_loop.cif", "data_a\nloop_\n_x.a\n_x.b\n1 2 3\n", "incomplete row in category x"},
      {"no_data_line.cif", "_x.a 1\n", "no data block"},
      {"empty.cif", "", "no data blocks"},
      {"claims.cbf", replaced("X-Binary-Number-of-Elements: 12", "X-Binary-Number-of-Elements: 999999999999"),
       "claims 999999999999 elements"},
      {"five_by_three.cbf", replaced("X-Binary-Size-Fastest-Dimension: 4", "X-Binary-Size-Fastest-Dimension: 5"),
       "do not match the 12 elements"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    spit(path(c.name), c.bytes);
    const Outcome plain = vesk({"info", path(c.name)});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.err.find(std::string(c.name) + ": warning: "), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find(c.warning), std::string::npos) << plain.err;
    const Outcome json = vesk({"info", "--json", path(c.name)});
    EXPECT_EQ(json.status, 0) << json.err;
    const size_t list = json.out.find("\"warnings\":[\"");
    ASSERT_NE(list, std::string::npos) << json.out;
    EXPECT_NE(json.out.find(c.warning, list), std::string::npos) << json.out;
    const Outcome strict = vesk({"info", "--strict", path(c.name)});
    EXPECT_EQ(strict.status, 1) << strict.err;
  }
  // A clean file has none, and --strict passes it.
  const Outcome clean = vesk({"info", "--strict", "--json", path("small.cbf")});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.err, "");
  EXPECT_NE(clean.out.find("\"warnings\":[]"), std::string::npos) << clean.out;
}

// Among thousands of warnings the error line names the one error, counts
// the warnings, and the log shown by -v is whole; --wide reads the lines
// the warnings were about without a word.
TEST_F(Cli, ErrorLineNamesTheErrorAmongManyWarnings) {
  // Lines over the 2048 columns of even a wide file: a warning each.
  std::string text = "data_d\n";
  for (int i = 0; i < 3000; ++i)
    text += "_long.item_" + std::to_string(i) + " '" + std::string(2100, 'x') + "'\n";
  text += "save_" + std::string(80, 'n') + "\n_x.y 1\nsave_\n";
  spit(path("wide.dic"), text);
  const Outcome r = vesk({"info", path("wide.dic")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_error_lines(r.err), 1u) << r.err.substr(0, 2000);
  const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
  EXPECT_NE(last.find("line 3002"), std::string::npos) << last;
  EXPECT_EQ(last.find("over line size limit"), std::string::npos) << last;
  EXPECT_NE(last.find(" warnings, use -v"), std::string::npos) << last;

  const Outcome verbose = vesk({"info", "-v", path("wide.dic")});
  size_t logged = 0;
  for (size_t at = verbose.err.find("over line size limit"); at != std::string::npos;
       at = verbose.err.find("over line size limit", at + 1))
    ++logged;
  EXPECT_GE(logged, 3000u);  // the library's own stream may show them too
  EXPECT_NE(verbose.err.find("line 3002"), std::string::npos);

  // Lines over 80 columns make a file of the wide class, which is read as
  // one with --wide or without it: such lines are not warned of.
  std::string wide_text = "data_d\n";
  for (int i = 0; i < 30; ++i)
    wide_text += "_long.item_" + std::to_string(i) + " '" + std::string(90, 'x') + "'\n";
  spit(path("wide_class.cif"), wide_text);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"info", "--strict", path("wide_class.cif")},
        std::vector<std::string>{"info", "--strict", "--wide", path("wide_class.cif")}}) {
    const Outcome wide = vesk(args);
    EXPECT_EQ(wide.status, 0) << wide.err.substr(0, 500);
    EXPECT_EQ(wide.err.find("over line size limit"), std::string::npos) << wide.err.substr(0, 500);
  }

  // The dictionary this was first seen with, when it is at hand.
  const std::string pdbx = "/work/shared/data/dictionaries/mmcif_pdbx.dic";
  if (exists(pdbx)) {
    const Outcome d = vesk({"info", pdbx});
    EXPECT_NE(d.err.find("save frame name exceeds 75 characters"), std::string::npos) << d.err.substr(0, 500);
  }
}

// Outputs that are not plain files: "-" is the standard output (and the
// standard input as an input), a symbolic link stays one and its target is
// replaced, a FIFO and a device are written directly, and a replaced file
// keeps its mode.
TEST_F(Cli, OutputsThatAreNotPlainFiles) {
  write_image_file("in.cbf", 24, 16, 2);
  const auto expected = read_arrays("in.cbf");

  const Outcome to_stdout = vesk({"convert", "--cif", path("in.cbf"), "-"});
  ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_FALSE(exists("-"));
  EXPECT_FALSE(exists(path("-")));
  spit(path("from_stdout.cif"), to_stdout.out);
  EXPECT_EQ(read_arrays("from_stdout.cif"), expected);

  const Outcome from_stdin = vesk({"convert", "--cbf", "-", path("from_stdin.cbf")}, "", path("from_stdout.cif"));
  ASSERT_EQ(from_stdin.status, 0) << from_stdin.err;
  EXPECT_EQ(read_arrays("from_stdin.cbf"), expected);
  // A file with long lines is read a second time as a wide one: from the
  // standard input too, which is kept for it, so that its values are not
  // lost (they once were, with status 0).
  const std::string long_value(100, 'x');
  spit(path("wide.cif"), "data_w\n_a.long " + long_value + "\n_a.b 1\n");
  const Outcome wide = vesk({"convert", "--cif", "-", "-"}, "", path("wide.cif"));
  ASSERT_EQ(wide.status, 0) << wide.err;
  EXPECT_NE(wide.out.find("_a.long " + long_value + "\n"), std::string::npos) << wide.out;
  EXPECT_NE(wide.out.find("_a.b 1"), std::string::npos) << wide.out;
  const std::string wide_pipe = "cat " + quote(path("wide.cif")) + " | " + quote(VESK_CLI_PATH) +
                                " convert --cif - " + quote(path("wide_out.cif")) + " 2>&1";
  EXPECT_EQ(std::system(wide_pipe.c_str()), 0);
  EXPECT_NE(slurp(path("wide_out.cif")).find("_a.long " + long_value + "\n"), std::string::npos)
      << slurp(path("wide_out.cif"));
  // A pipe as the standard input is held whole before it is read.
  const std::string pipe_cmd = "cat " + quote(path("in.cbf")) + " | " + quote(VESK_CLI_PATH) + " info - >" +
                               quote(path("pipe.txt")) + " 2>&1";
  EXPECT_EQ(std::system(pipe_cmd.c_str()), 0) << slurp(path("pipe.txt"));
  EXPECT_NE(slurp(path("pipe.txt")).find("binary array_data.data row 2: int32, 24x16"), std::string::npos) << slurp(path("pipe.txt"));

  // A link to an existing file, and a link to a file not yet made.
  spit(path("target.cif"), "old");
  ASSERT_EQ(::symlink("target.cif", path("link.cif").c_str()), 0);
  ASSERT_EQ(::symlink("new_target.cif", path("dangling.cif").c_str()), 0);
  for (const char *link : {"link.cif", "dangling.cif"}) {
    SCOPED_TRACE(link);
    const Outcome r = vesk({"convert", path("in.cbf"), path(link)});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::lstat(path(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_arrays(link), expected);
  }
  EXPECT_EQ(read_arrays("target.cif"), expected);
  EXPECT_EQ(read_arrays("new_target.cif"), expected);

  // A replaced file keeps its mode.
  spit(path("private.cbf"), "old");
  ASSERT_EQ(::chmod(path("private.cbf").c_str(), 0600), 0);
  ASSERT_EQ(vesk({"convert", path("in.cbf"), path("private.cbf")}).status, 0);
  struct stat st;
  ASSERT_EQ(::stat(path("private.cbf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_arrays("private.cbf"), expected);

  // A character device is written to, not replaced.
  const Outcome to_null = vesk({"convert", "--cif", path("in.cbf"), "/dev/null"});
  EXPECT_EQ(to_null.status, 0) << to_null.err;
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // A FIFO: a reader here takes what the tool writes into it.
  const std::string fifo = path("fifo.cif");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
      return;
    bool seen_writer = false;
    for (int idle = 0; idle < 2000;) {  // at most about 20 s without data
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 10);
      char chunk[65536];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) {
        received.append(chunk, static_cast<size_t>(n));
        seen_writer = true;
        idle = 0;
      } else if (n == 0 && seen_writer) {
        break;  // the writer closed it
      } else {
        ++idle;
      }
    }
    ::close(fd);
  });
  const Outcome to_fifo = vesk({"convert", "--cif", path("in.cbf"), fifo});
  reader.join();
  EXPECT_EQ(to_fifo.status, 0) << to_fifo.err;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  spit(path("from_fifo.cif"), received);
  EXPECT_EQ(read_arrays("from_fifo.cif"), expected);
  for (const std::string &name : list_folder(dir_))
    EXPECT_EQ(name.find(".vesk-"), std::string::npos) << name;
}

// Whether the process has the interrupt signals blocked, as the tool does
// once its watcher is in place: from then on a signal is taken by the
// watcher, never by its default action.
bool interrupts_blocked(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) != 0)
      continue;
    const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
    const unsigned long long wanted =
        (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1));
    return (mask & wanted) == wanted;
  }
  return false;
}

// An interrupted parallel conversion leaves no temporary file, every output
// it completed is whole, and it ends with 128 + the signal's number and one
// line saying how many outputs were completed.  The signal comes at points
// of a batch of large frames that the test sees happen: as soon as the
// tool's watcher is in place, and after a given number of outputs appeared
// (while the other workers are writing theirs).
TEST_F(Cli, InterruptedBatchLeavesOnlyWholeOutputs) {
  constexpr int kFrames = 40;
  ASSERT_EQ(::mkdir(path("in").c_str(), 0755), 0);
  std::vector<std::string> args = {VESK_CLI_PATH, "convert", "--cif", "-c", "packed", "-j", "4"};
  for (int i = 0; i < kFrames; ++i) {
    const std::string name = "in/frame_" + std::to_string(i) + ".cbf";
    write_image_file(name, 1024, 1024);
    args.push_back(path(name));
  }
  const auto expected = read_arrays("in/frame_0.cbf");
  auto completed = [&](const std::string &out) {
    size_t n = 0;
    for (const std::string &name : list_folder(path(out)))
      n += name.find(".vesk-") == std::string::npos ? 1 : 0;
    return n;
  };

  // Runs the batch into a fresh folder and sends `sig` (none when 0) once
  // the watcher is in place and `after` outputs are complete; a tool that
  // ends first is not signalled.  Returns the wait status; *err gets stderr.
  auto run = [&](const std::string &out, int sig, size_t after, std::string *err) {
    EXPECT_EQ(::mkdir(path(out).c_str(), 0755), 0);
    std::vector<std::string> a = args;
    a.push_back(path(out));
    std::vector<char *> argv;
    for (auto &s : a)
      argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string err_path = path(out + ".err");
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, VESK_CLI_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0)
      return -1;
    int status = 0;
    bool ended = false;
    if (sig) {
      // Polled: the tool says nothing when it gets there.
      while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid)) {
        if (interrupts_blocked(pid) && completed(out) >= after)
          break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (!ended)
        ::kill(pid, sig);
    }
    if (!ended)
      ::waitpid(pid, &status, 0);
    *err = slurp(err_path);
    std::remove(err_path.c_str());
    return status;
  };

  std::string err;
  const int whole = run("whole", 0, 0, &err);
  ASSERT_TRUE(WIFEXITED(whole) && WEXITSTATUS(whole) == 0) << err;
  EXPECT_EQ(list_folder(path("whole")).size(), static_cast<size_t>(kFrames));

  const size_t points[] = {0, 0, 1, 2, 4, 7, 12, 20};
  for (int round = 0; round < 8; ++round) {
    const int sig = round % 2 ? SIGTERM : SIGINT;
    const size_t after = points[round];
    const std::string out = "out" + std::to_string(round);
    SCOPED_TRACE(out + " after " + std::to_string(after) + " outputs");
    const int status = run(out, sig, after, &err);
    const auto names = list_folder(path(out));
    for (const std::string &name : names)
      EXPECT_EQ(name.find(".vesk-"), std::string::npos) << name;
    // The signal came after the watcher was in place: the tool ends by
    // itself, never by the signal.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal: " << err;
    EXPECT_GE(names.size(), after);
    if (WEXITSTATUS(status) == 0) {
      EXPECT_EQ(names.size(), static_cast<size_t>(kFrames));  // it finished first
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig) << err;
    EXPECT_EQ(err.find("cannot rename"), std::string::npos) << err;
    const std::string summary = std::string("vesk convert: interrupted by ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") +
                                ", " + std::to_string(names.size()) + (names.size() == 1 ? " output" : " outputs") +
                                " completed\n";
    EXPECT_NE(err.find(summary), std::string::npos) << err;
    EXPECT_EQ(count_lines(err), 1u) << err;
    for (const std::string &name : names) {
      SCOPED_TRACE(name);
      EXPECT_EQ(read_arrays(out + "/" + name), expected);
    }
    std::system(("rm -rf " + quote(path(out))).c_str());
  }
}

// A file with lines over 80 columns is written with its long lines as they
// are (wide in, wide out), unless a width is asked for; a folded value is
// reported without -v.
TEST_F(Cli, LongLinesKeepTheirWidth) {
  std::string text = "data_wide\n";
  for (int i = 0; i < 20; ++i)
    text += "_item.long_" + std::to_string(i) + " '" + std::string(100 + static_cast<size_t>(i), 'a' + i % 26) + "'\n";
  text += "_item.field\n;\n" + std::string(150, 'z') + " end\n;\n";
  spit(path("wide.cif"), text);
  auto longest_line = [](const std::string &t) {
    size_t longest = 0, start = 0;
    for (size_t i = 0; i <= t.size(); ++i)
      if (i == t.size() || t[i] == '\n') {
        longest = std::max(longest, i - start);
        start = i + 1;
      }
    return longest;
  };

  const Outcome same = vesk({"convert", "--cif", path("wide.cif"), path("same.cif")});
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.err, "");
  const std::string out = slurp(path("same.cif"));
  EXPECT_EQ(out.find("\n;\\\n"), std::string::npos) << "folded:\n" << out;
  EXPECT_GE(longest_line(out), 150u);

  const Outcome narrow = vesk({"convert", "--cif", "--narrow", path("wide.cif"), path("narrow.cif")});
  ASSERT_EQ(narrow.status, 0) << narrow.err;
  EXPECT_NE(narrow.err.find("narrow.cif: warning: 21 values were folded"), std::string::npos) << narrow.err;
  EXPECT_LE(longest_line(slurp(path("narrow.cif"))), 80u);

  // An independent reader that does not unfold reads the kept file as the
  // input, value for value.
  const std::string script =
      "import gemmi,sys\n"
      "a,b=(gemmi.cif.read(p).sole_block() for p in sys.argv[1:3])\n"
      "ok=all(a.find_value('_item.long_%d'%i)==b.find_value('_item.long_%d'%i) for i in range(20))\n"
      "ok=ok and gemmi.cif.as_string(a.find_value('_item.field'))==gemmi.cif.as_string(b.find_value('_item.field'))\n"
      "sys.exit(0 if ok else 3)\n";
  spit(path("check.py"), script);
  if (std::system("/usr/bin/python3 -c 'import gemmi' 2>/dev/null") == 0) {
    EXPECT_EQ(std::system(("/usr/bin/python3 " + quote(path("check.py")) + " " + quote(path("wide.cif")) + " " +
                           quote(path("same.cif")))
                              .c_str()),
              0);
  }
}

// vesk get prints items' values: alone for one item, after their names for
// several; a binary section as a one-line summary; a missing item is an
// error naming the file and the item.
TEST_F(Cli, GetPrintsTheValuesOfItems) {
  write_image_file("frames.cbf", 8, 4, 2);
  const Outcome one = vesk({"get", path("frames.cbf"), "_array_data.binary_id"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "1\n2\n");
  const Outcome several = vesk({"get", path("frames.cbf"), "_diffrn.id", "_ARRAY_DATA.DATA"});
  EXPECT_EQ(several.status, 0) << several.err;
  EXPECT_NE(several.out.find("_diffrn.id TEST\n"), std::string::npos) << several.out;
  EXPECT_NE(several.out.find("_array_data.data (binary section, "), std::string::npos) << several.out;
  EXPECT_EQ(count_lines(several.out), 3u) << several.out;

  const Outcome missing = vesk({"get", path("frames.cbf"), "_diffrn.id", "_cell.length_a"});
  expect_one_line_failure(missing, "frames.cbf");
  EXPECT_NE(missing.err.find("no item _cell.length_a"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.out, "_diffrn.id TEST\n");  // what was found is still printed
  EXPECT_EQ(vesk({"get", path("frames.cbf"), "cell.length_a"}).status, 2);
  expect_one_line_failure(vesk({"get", path("absent.cbf"), "_diffrn.id"}), "absent.cbf");

  // A multi-line text value is printed as it is.
  spit(path("text.cif"), "data_t\n_note.text\n;\nfirst line\nsecond line\n;\n_note.id 7\n");
  const Outcome text = vesk({"get", path("text.cif"), "_note.text"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("first line\nsecond line"), std::string::npos) << text.out;

  const std::string real = "/work/shared/data/cif/1cbs.cif";
  if (exists(real)) {
    const Outcome cell = vesk({"get", real, "_cell.length_a", "_cell.length_b"});
    EXPECT_EQ(cell.status, 0) << cell.err;
    EXPECT_EQ(cell.out, "_cell.length_a 45.650\n_cell.length_b 47.560\n");
  }
}

// vesk dump shows the text of a file as it is, each binary section as one
// summary line, for CBF and imgCIF; raw data holding a boundary line do not
// end their section early.
TEST_F(Cli, DumpShowsTheTextWithSectionsAsOneLine) {
  write_image_file("frames.cbf", 16, 8, 2);
  write_image_file("frames.cif", 16, 8, 2, VESK_COMPRESS_BYTE_OFFSET, VESK_OUTPUT_CIF, VESK_DIGEST_CHECK,
                   VESK_ENC_BASE64);
  for (const char *name : {"frames.cbf", "frames.cif"}) {
    SCOPED_TRACE(name);
    const Outcome r = vesk({"dump", path(name)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("data_image_1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("_diffrn.id"), std::string::npos) << r.out;
    const std::string line = "[binary section id 1: signed 32-bit integer, 16x8, 128 elements, x-CBF_BYTE_OFFSET";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[binary section id 2:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("CIF-BINARY-FORMAT-SECTION"), std::string::npos) << r.out;
    EXPECT_LT(r.out.size(), 2000u);
    for (char c : r.out)
      EXPECT_TRUE(c == '\n' || c == '\r' || (c >= ' ' && c < 127)) << static_cast<int>(c);
  }
  // Raw data that hold the closing boundary's text.
  std::vector<unsigned char> bytes;
  const std::string boundary = "\n--CIF-BINARY-FORMAT-SECTION----\n";
  for (int k = 0; k < 4; ++k)
    bytes.insert(bytes.end(), boundary.begin(), boundary.end());
  bytes.resize(bytes.size() + (4 - bytes.size() % 4) % 4, 'x');
  write_array_file("tricky.cbf", bytes, 1, 0, 0, VESK_COMPRESS_NONE, bytes.size(), 0);
  const Outcome tricky = vesk({"dump", path("tricky.cbf")});
  ASSERT_EQ(tricky.status, 0) << tricky.err;
  EXPECT_EQ(tricky.out.find("CIF-BINARY-FORMAT-SECTION"), std::string::npos) << tricky.out;
  EXPECT_NE(tricky.out.find("[binary section id 7:"), std::string::npos) << tricky.out;

  const std::string cut = slurp(path("frames.cbf"));
  spit(path("cut.cbf"), cut.substr(0, cut.find("\x0c\x1a\x04\xd5") + 30));
  expect_one_line_failure(vesk({"dump", path("cut.cbf")}), "cut.cbf");
}
