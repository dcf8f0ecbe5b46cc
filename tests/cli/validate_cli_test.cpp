// vesk validate end to end: findings with their positions, the summary,
// the exit status and the JSON form.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#ifndef VESK_CLI_PATH
#error "VESK_CLI_PATH must name the built vesk binary"
#endif

namespace {

// The status stays -1 when the pipe can't be opened and becomes -1 again when the tool ends by a
// signal, so neither case can pass for one of the exit codes 0, 1 or 2 that the tests expect.
struct ToolRun {
  int status = -1;
  std::string out;
};

ToolRun vesk(const std::string &arguments) {
  ToolRun r;
  // The command goes through the shell, which is why path() quotes its result. Standard error is
  // dropped, so every expected text must appear on standard output.
  const std::string command = std::string(VESK_CLI_PATH) + " " + arguments + " 2>/dev/null";
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr)
    return r;
  char buffer[4096];
  size_t n;
  // The output is drained to its end before pclose, which closes the pipe and waits for the child
  // to give its wait status.
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
    r.out.append(buffer, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class ValidateCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vesk-validate-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The dictionary defines a float length and a mandatory entry id but no volume. That makes
    // bad.cif earn three warnings: "abc" is no float, the volume is unknown and the entry id is
    // absent.
    write("dict.dic",
          "data_d\n"
          "save__cell.length_a\n_item.name '_cell.length_a'\n_item.category_id cell\n"
          "_item.mandatory_code no\n_item_type.code float\nsave_\n"
          "save__cell.entry_id\n_item.name '_cell.entry_id'\n_item.category_id cell\n"
          "_item.mandatory_code yes\n_item_type.code code\nsave_\n");
    write("good.cif", "data_x\n_cell.entry_id x\n_cell.length_a 5.0\n");
    write("bad.cif", "data_x\n_cell.length_a abc\n_cell.volume 3\n");
    // The tag has no value after it, so this file yields an error even without a dictionary.
    write("broken.cif", "data_x\n_cell.length_a\n");
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  void write(const char *name, const std::string &text) {
    std::ofstream(dir_ + "/" + name) << text;
  }
  // The single quotes are for the shell only; expected messages are built from dir_ without them.
  std::string path(const char *name) const { return "'" + dir_ + "/" + name + "'"; }
  std::string dir_;
};

TEST_F(ValidateCli, FindingsSummaryAndStatus) {
  ToolRun good = vesk("validate -d " + path("dict.dic") + " " + path("good.cif"));
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out, "1 file, 0 errors, 0 warnings\n");

  // Warnings alone leave the status at 0.
  ToolRun bad = vesk("validate -d " + path("dict.dic") + " " + path("bad.cif"));
  EXPECT_EQ(bad.status, 0);
  const std::string f = dir_ + "/bad.cif";
  // The tag _cell.length_a takes 14 columns and a space follows, so its value starts at column 16.
  // The message itself begins with a space, hence the two spaces after "warning:". A finding about
  // an absent tag has no place in the file and prints no line or column.
  EXPECT_EQ(bad.out, f + ":2:16: warning:  _cell.length_a type conflicts with dictionary type float\n" +
                         f + ":3:6: warning: item name _cell.volume not found in the dictionary\n" +
                         f + ": warning: required tag _cell.entry_id in x not given\n" +
                         "1 file, 0 errors, 3 warnings\n");

  ToolRun broken = vesk("validate " + path("broken.cif") + " " + path("good.cif"));
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.out.find(": error: "), std::string::npos);
  EXPECT_NE(broken.out.find("2 files, "), std::string::npos);

  ToolRun missing = vesk("validate " + path("no-such.cif"));
  EXPECT_EQ(missing.status, 1);
  // A call without any file gives 2, apart from the 1 given for a file that can't be read or has
  // errors.
  EXPECT_EQ(vesk("validate").status, 2);
}

TEST_F(ValidateCli, JsonHoldsTheSameFindings) {
  ToolRun r = vesk("validate --json -d " + path("dict.dic") + " " + path("bad.cif"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\"files\": [{\"file\": \"" + dir_ + "/bad.cif\", \"read\": \"ok\", \"errors\": 0, "
            "\"warnings\": 3, \"findings\": ["
            "{\"line\": 2, \"column\": 16, \"severity\": \"warning\", \"message\": \" "
            "_cell.length_a type conflicts with dictionary type float\"}, "
            "{\"line\": 3, \"column\": 6, \"severity\": \"warning\", \"message\": \"item name "
            "_cell.volume not found in the dictionary\"}, "
            "{\"line\": 0, \"column\": 0, \"severity\": \"warning\", \"message\": \"required tag "
            "_cell.entry_id in x not given\"}]}], \"errors\": 0, \"warnings\": 3}\n");
}

}  // namespace
