// The dREL hook: only an evaluator the caller set is run, with its
// arguments as given and in a private directory that is removed after.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dictionary_support.h"

namespace {

namespace fs = std::filesystem;
using vesk_dictionary_test::convert_text;
using vesk_dictionary_test::Reader;

// The two range rows read as maximum then minimum: 10 0 admits values strictly between 0 and 10,
// and 0 0 adds the single value 0. So a given 7 is in range, while the 42 the tests generate is
// not.
const char *kDictionary =
    "data_m\n"
    "save__t.v\n"
    "_item.name '_t.v'\n"
    "_item.category_id t\n"
    "_item.mandatory_code no\n"
    "_item_type.code int\n"
    "loop_ _item_range.maximum _item_range.minimum 10 0 0 0\n"
    "_method.expression 'v = 42'\n"
    "save_\n";

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed
// comparison, not as an error here.
std::string slurp(const fs::path &path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class Drel : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vesk-drel-test-XXXXXX";
    // mkdtemp fills in the X's in place, so the pattern has to be a writable array and is copied
    // to scratch_ only afterwards. The script bodies below embed that path.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    // Each script logs its arguments and working directory; the evaluation
    // writes the generated value where it runs.
    write_script("prep.sh", "echo \"prep|$#|$1|$(pwd)\" >> '" + scratch_.string() + "/log'\n");
    // The answer is a fixed 42, whatever the expression says; the expression is only logged, to
    // show that it was in the working directory when the script ran.
    write_script("eval.sh",
                 "echo \"eval|$#|$1|$2|$(pwd)|$(cat method_expression)\" >> '" +
                     scratch_.string() + "/log'\necho 42 > method_output\n");
    data_ = convert_text(kDictionary, &dictionary_);
  }
  void TearDown() override {
    vesk_free_handle(data_);
    fs::remove_all(scratch_);
  }
  void write_script(const char *name, const std::string &body) {
    std::ofstream out(scratch_ / name);
    out << "#!/bin/sh\n" << body;
  }
  // The scripts are passed as arguments to /bin/sh, so they need no execute permission.
  int set_evaluator(Reader &r, int keep = 0) {
    return vesk_set_drel_evaluator(r.handle, "/bin/sh", (scratch_ / "prep.sh").c_str(),
                                   (scratch_ / "eval.sh").c_str(), keep, 10);
  }
  std::string read(Reader &r, const std::string &block, const char *value) {
    EXPECT_EQ(vesk_set_dictionary(r.handle, dictionary_), 0);
    r.read_text("data_" + block + "\n_t.v " + value + "\n");
    return r.log;
  }
  fs::path scratch_;
  vesk_handle data_ = nullptr, dictionary_ = nullptr;
};

TEST_F(Drel, NothingRunsWithoutAnEvaluator) {
  Reader r;
  EXPECT_EQ(read(r, "x", "7"), "");
  // Both scripts append to this log, so its absence shows that neither ran.
  EXPECT_FALSE(fs::exists(scratch_ / "log"));
}

TEST_F(Drel, AGivenValueIsComparedWithTheGeneratedOne) {
  Reader r;
  ASSERT_EQ(set_evaluator(r), 0);
  const fs::path here = fs::current_path();
  // A data block name that a shell would take for a command.
  EXPECT_EQ(read(r, "x$(touch_pwned)", "7"),
            "Vesk: warning input line 2 (6) -- _t.v value provided conflicts with generated "
            "value. Vesk generated value 42: \n");
  const std::string log = slurp(scratch_ / "log");
  std::istringstream lines(log);
  std::string prep, eval;
  std::getline(lines, prep);
  std::getline(lines, eval);
  // The directory is taken from the first script's own line; the comparison with the second line
  // then proves that both ran in the same place.
  const std::string dir = prep.substr(prep.rfind('|') + 1);
  EXPECT_EQ(prep, "prep|1|_t.v|" + dir);
  // The block name arrives as plain text, with its $(...) unexpanded.
  EXPECT_EQ(eval, "eval|2|_t.v|x$(touch_pwned)|" + dir + "|v = 42");
  EXPECT_NE(fs::path(dir).parent_path(), here);
  EXPECT_FALSE(fs::exists(dir));  // removed after the call
  for (const char *name : {"method_expression", "method_output", "vesk_data_debug", "touch_pwned"})
    EXPECT_FALSE(fs::exists(here / name)) << name;
}

TEST_F(Drel, ANullValueIsReplacedByTheGeneratedOneAndChecked) {
  Reader r;
  ASSERT_EQ(set_evaluator(r), 0);
  EXPECT_EQ(read(r, "x", "?"),
            "Vesk: warning input line 2 (6) -- _t.v value missing - Vesk generated value: 42\n"
            "Vesk: warning input line 2 (6) -- _t.v generated value is out of dictionary range\n");
}

TEST_F(Drel, TheDirectoryIsKeptWhenAsked) {
  Reader r;
  ASSERT_EQ(set_evaluator(r, 1), 0);
  // This switch takes no handle, so it outlasts the reader and must be turned back on for the
  // tests that compare logs.
  vesk_set_warning_messages_enabled(0);
  read(r, "x", "42");
  vesk_set_warning_messages_enabled(1);
  const std::string log = slurp(scratch_ / "log");
  const std::string first = log.substr(0, log.find('\n'));
  const fs::path dir = first.substr(first.rfind('|') + 1);
  ASSERT_TRUE(fs::exists(dir / "method_expression.old"));
  EXPECT_EQ(slurp(dir / "method_expression.old"), "v = 42");
  EXPECT_TRUE(fs::exists(dir / "vesk_dictionary_debug"));
  EXPECT_TRUE(fs::exists(dir / "vesk_data_debug"));
  // The kept directory is the test's to remove, since TearDown deletes only scratch_.
  fs::remove_all(dir);
}

TEST_F(Drel, TheSettingTakesOnlyAbsolutePaths) {
  Reader r;
  EXPECT_EQ(vesk_set_drel_evaluator(r.handle, "python3", "/a", "/b", 0, 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_set_drel_evaluator(r.handle, "/bin/sh", "a.sh", "/b", 0, 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_set_drel_evaluator(nullptr, "/bin/sh", "/a", "/b", 0, 0), VESK_ERR_ARGUMENT);
  ASSERT_EQ(set_evaluator(r), 0);
  EXPECT_EQ(vesk_set_drel_evaluator(r.handle, nullptr, nullptr, nullptr, 0, 0), 0);  // unset
  // A given 7 would conflict with a generated 42, so an empty log shows that the evaluator is
  // gone.
  EXPECT_EQ(read(r, "x", "7"), "");
}

TEST(FunctionsDictionary, LocationsAreRecordedOnce) {
  vesk_handle dict = nullptr;
  ASSERT_EQ(vesk_make_handle(&dict), 0);
  ASSERT_EQ(vesk_construct_functions_dictionary(dict, "block", "f"), 0);
  // The repeated pair adds no row: f, f and g leave two rows, the first holding block.f.
  ASSERT_EQ(vesk_construct_functions_dictionary(dict, "block", "f"), 0);
  ASSERT_EQ(vesk_construct_functions_dictionary(dict, "block", "g"), 0);
  ASSERT_EQ(vesk_find_tag(dict, "_function_definitions.function_location"), 0);
  unsigned rows = 0;
  ASSERT_EQ(vesk_count_rows(dict, &rows), 0);
  EXPECT_EQ(rows, 2u);
  const char *value = nullptr;
  ASSERT_EQ(vesk_get_value(dict, &value), 0);
  EXPECT_STREQ(value, "block.f");
  EXPECT_EQ(vesk_construct_functions_dictionary(dict, nullptr, "f"), VESK_ERR_ARGUMENT);
  vesk_free_handle(dict);
}

}  // namespace
