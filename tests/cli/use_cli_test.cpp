// The `vesk` tool as a newcomer uses it: pipes between commands, CIF 2
// files, small-molecule item names.  Every case runs the built binary
// through the shell, on files the tool itself makes from raw pixels.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#ifndef VESK_CLI_PATH
#error "VESK_CLI_PATH must name the built vesk binary"
#endif

namespace {

struct ToolRun {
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

class UseCli : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vesk-use-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + quote(dir_)).c_str()); }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  void write(const std::string &name, const std::string &bytes) const {
    std::ofstream(path(name), std::ios::binary | std::ios::trunc) << bytes;
  }

  // Runs a bash command line in the scratch folder, where "vesk" is the
  // built tool; a pipeline fails when any of its commands does.
  ToolRun shell(const std::string &command) const {
    const std::string out = path(".out"), err = path(".err");
    const std::string script = "set -o pipefail; cd " + quote(dir_) + " && vesk() { " +
                               quote(VESK_CLI_PATH) + " \"$@\"; }; " + command;
    const std::string line = "bash -c " + quote(script) + " >" + quote(out) + " 2>" + quote(err) + " </dev/null";
    ToolRun r;
    const int raw = std::system(line.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
  }

  // A width x height image of 32-bit counts as raw little-endian pixels.
  void write_raw(const std::string &name, int width, int height) const {
    std::string bytes;
    for (int i = 0; i < width * height; ++i) {
      const int32_t v = (i * 37) % 1000 - (i % 97 == 0 ? 1000 : 0);
      for (int b = 0; b < 4; ++b)
        bytes += static_cast<char>((static_cast<uint32_t>(v) >> (8 * b)) & 0xFF);
    }
    write(name, bytes);
  }

  // A NumPy file (format 1.0) of little-endian float64 values of the given shape.
  void write_npy(const std::string &name, const std::string &shape, const std::vector<double> &values) const {
    std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': " + shape + ", }";
    header.append(63 - (10 + header.size()) % 64, ' ');
    header += '\n';
    std::string bytes = std::string("\x93NUMPY\x01\x00", 8);
    bytes += static_cast<char>(header.size() & 0xFF);
    bytes += static_cast<char>(header.size() >> 8);
    bytes += header;
    for (double v : values)
      bytes.append(reinterpret_cast<const char *>(&v), sizeof v);
    write(name, bytes);
  }

  std::string dir_;
};

// A CBF's raw sections go into a pipe or a FIFO as into a file: the writer
// once asked the output for its position and failed on anything that
// cannot be sought, after half the file had gone out.
TEST_F(UseCli, CbfOutputIntoPipes) {
  write_raw("frame.raw", 64, 48);
  ASSERT_EQ(shell("vesk create --from-raw 64x48:int32 frame.raw frame.cbf").status, 0);
  ASSERT_EQ(shell("vesk convert --cif frame.cbf frame.cif").status, 0);
  const std::string expected = slurp(path("frame.cbf"));

  struct Case {
    const char *command;
    const char *result;
  } cases[] = {
      {"vesk convert --cbf frame.cif - | cat > piped.cbf", "piped.cbf"},
      {"vesk convert --cbf frame.cif /dev/stdout | cat > stdout.cbf", "stdout.cbf"},
      {"cat frame.cbf | vesk convert --cif - - | vesk convert --cbf - - | cat > chain.cbf", "chain.cbf"},
      {"mkfifo fifo.cbf && { cat fifo.cbf > from_fifo.cbf & vesk convert --cbf frame.cif fifo.cbf; wait; }",
       "from_fifo.cbf"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    const ToolRun r = shell(c.command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(slurp(path(c.result)) == expected) << slurp(path(c.result)).size() << " bytes";
  }

  const ToolRun created = shell("vesk create --from-raw 64x48:int32 frame.raw - | cat > created.cbf");
  EXPECT_EQ(created.status, 0) << created.err;
  const ToolRun back = shell("vesk extract -o . created.cbf && cmp created_1.raw frame.raw");
  EXPECT_EQ(back.status, 0) << back.err << back.out;
}

// A file that begins with "#\#CIF_2.0" is read by the CIF 2 rules: its
// lists and tables are values, its triple-quoted strings lose only their
// quotes.  Read as CIF 1.1 the list was an error and """x y""" gave
// ""x y"" with status 0.
TEST_F(UseCli, Cif2FilesAreReadAsCif2) {
  const std::string cif2 =
      "#\\#CIF_2.0\n"
      "data_t\n"
      "_a.list [1 2 [3 4]]\n"
      "_a.table {'k':v 'm':2}\n"
      "_a.quoted \"\"\"x y\"\"\"\n"
      "_a.word w\n";
  write("c2.cif", cif2);
  write("bom.cif", "\xEF\xBB\xBF" + cif2);

  for (const char *name : {"c2.cif", "bom.cif"}) {
    SCOPED_TRACE(name);
    const ToolRun got = shell(std::string("vesk get ") + name);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "_a.list [1 2 [3 4]]\n_a.table {'k':v 'm':2}\n_a.quoted x y\n_a.word w\n");
    const ToolRun info = shell(std::string("vesk info --strict ") + name);
    EXPECT_EQ(info.status, 0) << info.err;
    const ToolRun valid = shell(std::string("vesk validate ") + name);
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
    EXPECT_NE(valid.out.find("0 errors, 0 warnings"), std::string::npos) << valid.out;
  }

  // A conversion stays CIF 2, and reads back to the same values.
  const ToolRun converted = shell("vesk convert --cif c2.cif out.cif && vesk get out.cif");
  EXPECT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(slurp(path("out.cif")).rfind("#\\#CIF_2.0\n", 0), 0u) << slurp(path("out.cif"));
  EXPECT_NE(converted.out.find("_a.list [1 2 [3 4]]\n_a.table {'k':v 'm':2}\n_a.quoted x y\n"),
            std::string::npos)
      << converted.out;

  // So does an image made with a CIF 2 header.
  write_raw("frame.raw", 8, 4);
  const ToolRun created = shell(
      "vesk create --header c2.cif --from-raw 8x4:int32 frame.raw image.cbf && vesk get image.cbf _a.list "
      "_a.quoted && vesk extract -o . image.cbf && cmp image_1.raw frame.raw");
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_NE(created.out.find("_a.list [1 2 [3 4]]\n_a.quoted x y\n"), std::string::npos) << created.out;

  // Without the magic line the file is CIF 1.1, where the same quotes are
  // part of the value; and a magic line with more after it is a comment.
  write("c1.cif", "data_t\n_a.quoted \"\"\"x y\"\"\"\n");
  write("not2.cif", "#\\#CIF_2.0x\ndata_t\n_a.quoted \"\"\"x y\"\"\"\n");
  for (const char *name : {"c1.cif", "not2.cif"}) {
    SCOPED_TRACE(name);
    const ToolRun r = shell(std::string("vesk get ") + name + " _a.quoted");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\"\"x y\"\"\n");
  }
}

// Items without a period, as small-molecule files name them, are found by
// their names and printed under them; a name asked for twice is found.
TEST_F(UseCli, GetFindsEveryItemByItsName) {
  write("core.cif",
        "data_c\n_cell_length_a 10.5\n_cell.volume 1000\nloop_\n_atom_site_label\n_atom_site_fract_x\n"
        "C1 0.1\nC2 0.2\n");
  const struct {
    const char *arguments;
    const char *expected;
  } cases[] = {
      {"_cell_length_a", "10.5\n"},
      {"_CELL_LENGTH_A", "10.5\n"},
      {"_atom_site_fract_x", "0.1\n0.2\n"},
      {"_cell_length_a _cell.volume", "_cell_length_a 10.5\n_cell.volume 1000\n"},
      {"_cell.volume _cell.volume", "_cell.volume 1000\n"},
      {"", "_cell_length_a 10.5\n_cell.volume 1000\n_atom_site_label C1\n_atom_site_label C2\n"
           "_atom_site_fract_x 0.1\n_atom_site_fract_x 0.2\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun r = shell(std::string("vesk get core.cif ") + c.arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.expected);
  }
}

// A raw array's sidecar gives the shape its .npy file has: an image that
// vesk create makes, whose section states a third dimension of 1, is
// (HEIGHT, WIDTH) in both, where the sidecar once said 1 HEIGHT WIDTH.
// Dimensions that do not fit the elements are said to, not passed over.
TEST_F(UseCli, ExtractShapesAgree) {
  write_raw("frame.raw", 8, 4);
  ASSERT_EQ(shell("vesk create --from-raw 8x4:int32 frame.raw image.cbf").status, 0);
  const ToolRun raw = shell("vesk extract -o . image.cbf && cmp image_1.raw frame.raw");
  ASSERT_EQ(raw.status, 0) << raw.err;
  const std::string side = slurp(path("image_1.txt"));
  EXPECT_NE(side.find("\nshape: 4 8\n"), std::string::npos) << side;
  EXPECT_NE(side.find("\ndimensions: 8 4 1\n"), std::string::npos) << side;
  ASSERT_EQ(shell("vesk extract --npy -o . image.cbf").status, 0);
  EXPECT_NE(slurp(path("image_1.npy")).find("'shape': (4, 8), }"), std::string::npos);

  // The same file claiming one element fewer than its dimensions hold.
  std::string bytes = slurp(path("image.cbf"));
  const std::string count = "X-Binary-Number-of-Elements: 32";
  ASSERT_NE(bytes.find(count), std::string::npos);
  bytes.replace(bytes.find(count), count.size(), "X-Binary-Number-of-Elements: 31");
  write("short.cbf", bytes);
  for (const char *options : {"", "--npy"}) {
    SCOPED_TRACE(options);
    const ToolRun r = shell(std::string("vesk extract ") + options + " -o . short.cbf");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("vesk extract: short.cbf: warning: section 1 (data_image array_data.data row 1): "
                         "dimensions 8 x 4 x 1 (fastest first) do not match the 31 elements stated; "
                         "written flat\n"),
              std::string::npos)
        << r.err;
  }
  EXPECT_NE(slurp(path("short_1.txt")).find("\nshape: 31\n"), std::string::npos);
}

// A file that defines nothing is refused as a dictionary: taken for one, a
// data file given by mistake made every item of the input "not found in
// the dictionary", a list of warnings with status 0.
TEST_F(UseCli, ValidateRefusesADictionaryThatDefinesNothing) {
  write("data.cif", "data_x\n_cell.length_a 5.0\n");
  write("empty.dic", "");
  write("ddl2.dic",
        "data_d\nsave__cell.length_a\n_item.name '_cell.length_a'\n_item.category_id cell\n"
        "_item.mandatory_code no\n_item_type.code float\nsave_\n");
  write("ddl1.dic", "data_cell_length_a\n_name '_cell_length_a'\n_type numb\n");
  for (const char *bad : {"data.cif", "empty.dic"}) {
    SCOPED_TRACE(bad);
    const ToolRun r = shell(std::string("vesk validate -d ") + bad + " data.cif");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, std::string("vesk validate: ") + bad +
                         ": VESK_ERR_FORMAT (not a dictionary: it defines no items (no _name, _item.name or "
                         "_definition.id))\n");
    EXPECT_EQ(r.out, "");
  }
  // Real dictionaries pass, also twice over.
  const ToolRun good = shell("vesk validate -d ddl2.dic -d ddl2.dic -d ddl1.dic data.cif");
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out, "1 file, 0 errors, 0 warnings\n");
}

// Text that cannot reach the standard output (a full disk) is a failure
// for every command, its help and the version included, which once
// ended with status 0.
TEST_F(UseCli, FullStandardOutputIsAFailure) {
  if (::access("/dev/full", W_OK) != 0)
    GTEST_SKIP() << "no /dev/full";
  for (const char *command : {"vesk --help", "vesk --version", "vesk help convert", "vesk info --help",
                              "vesk get --help", "vesk preview --help"}) {
    SCOPED_TRACE(command);
    const ToolRun r = shell(std::string(command) + " > /dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vesk: cannot write to standard output\n");
  }
  EXPECT_EQ(shell("vesk --help > /dev/null").status, 0);

  // Arrays that do not reach it are one failure, said once.
  write_raw("frame.raw", 8, 4);
  ASSERT_EQ(shell("vesk create --from-raw 8x4:int32 frame.raw image.cbf").status, 0);
  const ToolRun npy = shell("vesk extract --npy -o - image.cbf > /dev/full");
  EXPECT_EQ(npy.status, 1);
  EXPECT_EQ(npy.err, "vesk extract: image.cbf: VESK_ERR_FILEWRITE (cannot write to standard output)\n");
}

// The statistics of reals with infinities: an infinite element makes the
// mean infinite and the spread undefined, where the sums once gave a mean
// of NaN and a standard deviation of 0.
TEST_F(UseCli, StatsOfInfiniteReals) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    std::vector<double> values;
    const char *text;
    const char *json;
  } cases[] = {
      {{1, nan, -inf, inf, 2, 5}, "stats: min -inf, max inf, mean inf, stddev nan, 2 masked",
       "\"min\":null,\"max\":null,\"mean\":null,\"stddev\":null,\"elements\":6,\"masked\":2"},
      {{1, -inf, 3, 3, 1, 1}, "stats: min -inf, max 3, mean 1.8, stddev 0.979795897, 1 masked",
       "\"min\":null,\"max\":3,\"mean\":1.8,"},
      {{1e300, -1, 1e300, 3, 3, 3}, "stats: min -1, max 1e+300, mean 4e+299, stddev nan, 1 masked",
       "\"mean\":4e+299,\"stddev\":null,"},
  };
  int n = 0;
  for (const auto &c : cases) {
    const std::string name = "reals" + std::to_string(++n);
    SCOPED_TRACE(name);
    write_npy(name + ".npy", "(2, 3)", c.values);
    ASSERT_EQ(shell("vesk create --from-npy " + name + ".npy " + name + ".cbf").status, 0);
    const ToolRun text = shell("vesk info --stats " + name + ".cbf");
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(c.text), std::string::npos) << text.out;
    const ToolRun json = shell("vesk info --json --stats " + name + ".cbf");
    EXPECT_NE(json.out.find(c.json), std::string::npos) << json.out;
  }
}

// An input that is a pipe given by name, a FIFO or bash's <(...), reads as
// the standard input does, where it was refused as "not a regular file";
// read twice (a file with long lines is), it gives its whole text again.
TEST_F(UseCli, PipesGivenByName) {
  write_raw("frame.raw", 8, 4);
  ASSERT_EQ(shell("vesk create --from-raw 8x4:int32 frame.raw image.cbf").status, 0);
  ASSERT_EQ(shell("gzip -c image.cbf > image.cbf.gz").status, 0);
  const ToolRun info = shell("vesk info --stats <(cat image.cbf.gz)");
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("int32, 8x4x1, 32 elements"), std::string::npos) << info.out;
  const ToolRun extract = shell("vesk extract --npy -o - <(cat image.cbf) > image.npy");
  EXPECT_EQ(extract.status, 0) << extract.err;
  const std::string npy = slurp(path("image.npy"));
  EXPECT_EQ(npy.rfind("\x93NUMPY", 0), 0u);
  EXPECT_EQ(npy.substr(npy.size() - 128), slurp(path("frame.raw")));

  const std::string long_value(100, 'x');
  write("wide.cif", "data_w\n_a.long " + long_value + "\n_a.b 1\n");
  const ToolRun wide = shell("mkfifo wide.fifo && { cat wide.cif > wide.fifo & vesk convert --cif wide.fifo -; wait; }");
  EXPECT_EQ(wide.status, 0) << wide.err;
  EXPECT_NE(wide.out.find("_a.long " + long_value + "\n"), std::string::npos) << wide.out;
  EXPECT_NE(wide.out.find("_a.b 1\n"), std::string::npos) << wide.out;
  const ToolRun got = shell("vesk get <(cat wide.cif) _a.b");
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "1\n");
}

}  // namespace
