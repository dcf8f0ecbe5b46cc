// Values checked against their items' type codes, content types,
// enumerations and ranges; the content types and patterns on their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictionary_support.h"

namespace {

using vesk_dictionary_test::convert_text;
using vesk_dictionary_test::Reader;

// One item of each type code, in a DDL2 dictionary.
std::string types_dictionary() {
  const char *items[][2] = {
      {"int", "int"},       {"numb", "numb"},         {"float", "float"},
      {"line", "line"},     {"code", "code"},         {"symop", "symop"},
      {"date", "yyyy-mm-dd"}, {"uchar3", "uchar3"},   {"index", "Index"},
      {"real", "Real"},     {"tag", "Tag"},           {"range", "float-range"},
      {"irange", "int-range"}, {"positive", "positive_int"}, {"text", "text"},
  };
  std::string text = "data_types\n";
  for (const auto &item : items)
    text += std::string("save__t.") + item[0] + "\n_item.name '_t." + item[0] +
            "'\n_item.category_id t\n_item.mandatory_code no\n_item_type.code " + item[1] +
            "\nsave_\n";
  text +=
      "save__t.setting\n_item.name '_t.setting'\n_item.category_id t\n_item.mandatory_code no\n"
      "_item_type.code ucode\nloop_ _item_enumeration.value triclinic monoclinic\nsave_\n"
      "save__t.positive_float\n_item.name '_t.positive_float'\n_item.category_id t\n"
      "_item.mandatory_code no\n_item_type.code float\n"
      "loop_ _item_range.maximum _item_range.minimum . 0.0 0.0 0.0\nsave_\n"
      "save__t.open\n_item.name '_t.open'\n_item.category_id t\n_item.mandatory_code no\n"
      "_item_type.code float\nloop_ _item_range.maximum _item_range.minimum . 0.0\nsave_\n";
  return text;
}

struct ValueCase {
  const char *item;
  const char *value;  // as written in the file
  bool accepted;
};

class ValueChecks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { data_ = convert_text(types_dictionary(), &dictionary_); }
  static void TearDownTestSuite() { vesk_free_handle(data_); }
  static vesk_handle data_, dictionary_;

  // The warnings of reading one item with its value.
  static std::string warnings(const char *item, const char *value) {
    Reader r;
    EXPECT_EQ(vesk_set_dictionary(r.handle, dictionary_), 0);
    r.read_text(std::string("data_x\n_t.") + item + " " + value + "\n");
    return r.log;
  }
};

vesk_handle ValueChecks::data_ = nullptr;
vesk_handle ValueChecks::dictionary_ = nullptr;

TEST_F(ValueChecks, TypeCodesAcceptTheirValuesAndRefuseOthers) {
  const ValueCase cases[] = {
      {"int", "12", true},        {"int", "12(3)", true},       {"int", "+7", true},
      {"int", "abc", false},      {"int", "'a b'", false},      {"int", "1.5", false},
      {"numb", "5.2(3)", true},   {"numb", "1.5e-3", true},     {"numb", "-.5", true},
      {"float", "1.0E+05", true}, {"float", "1.", true},        {"float", "x1", false},
      {"line", "'a b'", true},    {"line", "word", true},       {"code", "'a b'", true},
      {"code", "word", true},     {"text", "\n;a\nb\n;", true}, {"line", "\n;a\nb\n;", false},
      {"symop", "1_555", true},   {"symop", "12", true},        {"symop", "0_555", false},
      {"symop", "193", false},    {"symop", "1_1000", false},   {"date", "2006-12-31", true},
      {"date", "2006-13-01", false}, {"date", "2006-12-31T23:59:60+05", true},
      {"uchar3", "abc", true},    {"uchar3", "+abc", true},     {"uchar3", "ab", false},
      // Content types: an index may be a single digit, tags have periods,
      // reals carry signs and exponents.
      {"index", "5", true},       {"index", "10", true},        {"index", "0", false},
      {"real", "+1.5e3(2)", true}, {"real", "abc", false},      {"tag", "_cell.length_a", true},
      {"tag", "'_a b'", false},  // a word is any tag; a blank is not
      // DDL2 ranges of numbers, and a type code the dictionary defines but
      // the validator does not know, which checks nothing.
      {"range", "1.5-2.0", true}, {"range", "3.0", true},       {"range", "a-b", false},
      {"irange", "1-10", true},   {"irange", "1.5-2", false},   {"positive", "-3", true},
      {"positive", "'any thing'", true},
      // Null values are accepted whatever the type.
      {"int", "?", true},         {"int", ".", true},
  };
  for (const ValueCase &c : cases) {
    const std::string log = warnings(c.item, c.value);
    EXPECT_EQ(log.find("type conflicts with dictionary type") == std::string::npos, c.accepted)
        << c.item << " " << c.value << "\n"
        << log;
  }
}

TEST_F(ValueChecks, EnumerationsAndRanges) {
  const ValueCase cases[] = {
      // ucode enumerations are compared without regard to case.
      {"setting", "triclinic", true}, {"setting", "Monoclinic", true}, {"setting", "cubic", false},
      // Exclusive range (0, inf) with the single value 0 beside it: [0, inf).
      {"positive_float", "0", true},   {"positive_float", "0.0", true},
      {"positive_float", "5.2(3)", true}, {"positive_float", "-1", false},
      // A range with a minimum only is open: 0 itself is out.
      {"open", "0", false},            {"open", "0.001", true},
  };
  for (const ValueCase &c : cases) {
    const std::string log = warnings(c.item, c.value);
    EXPECT_EQ(log.find("value out of dictionary range") == std::string::npos, c.accepted)
        << c.item << " " << c.value << "\n"
        << log;
  }
}

TEST_F(ValueChecks, MessagesCarryTheItemAndThePosition) {
  EXPECT_EQ(warnings("int", "abc"),
            "Vesk: warning input line 2 (8) --  _t.int type conflicts with dictionary type int\n");
  EXPECT_EQ(warnings("open", "-2"),
            "Vesk: warning input line 2 (9) -- _t.open value out of dictionary range\n");
  EXPECT_EQ(warnings("nothing", "1"),
            "Vesk: warning input line 2 (3) -- item name _t.nothing not found in the dictionary\n");
}

// The values of a loop are read in runs; each must still be checked where
// it stands, in reading order, and before the messages of the tokens after
// it.  Reading with the layout kept takes the values one at a time, and so
// gives the findings to compare with.
TEST_F(ValueChecks, LoopValuesAreCheckedWhereTheyStandInReadingOrder) {
  std::string text = "data_x\nloop_ _t.int _t.open _t.setting\n";
  for (int row = 0; row < 700; ++row) {
    if (row % 97 == 5)
      text += "abc -1 cubic\n";  // three findings in one row
    else if (row % 113 == 7)
      text += "'1 2' 0.5 [x]\n";  // a quoted value, and one the lexer warns of
    else if (row % 51 == 0)
      text += "  7\t-2 Monoclinic\n";  // a tab and blanks before values
    else
      text += std::to_string(row) + " " + std::to_string(row + 1) + ".5 triclinic\n";
  }
  Reader in_runs, one_by_one;
  ASSERT_EQ(vesk_set_dictionary(in_runs.handle, dictionary_), 0);
  ASSERT_EQ(vesk_set_dictionary(one_by_one.handle, dictionary_), 0);
  ASSERT_EQ(in_runs.read_text(text), 0) << in_runs.log;
  ASSERT_EQ(one_by_one.read_text(text, VESK_PARSE_WS), 0) << one_by_one.log;
  EXPECT_EQ(in_runs.log, one_by_one.log);
  EXPECT_EQ(in_runs.lines_with("type conflicts").size(), 15u);
  // The first rows with findings, each at its value.
  EXPECT_EQ(in_runs.log.substr(0, in_runs.log.find("Vesk: warning input line 54 ")),
            "Vesk: warning input line 3 (9) -- _t.open value out of dictionary range\n"
            "Vesk: warning input line 8 (1) --  _t.int type conflicts with dictionary type int\n"
            "Vesk: warning input line 8 (5) -- _t.open value out of dictionary range\n"
            "Vesk: warning input line 8 (8) -- _t.setting value out of dictionary range\n"
            "Vesk: warning input line 10 (1) --  _t.int type conflicts with dictionary type int\n"
            "Vesk: warning input line 10 (11) -- unquoted value begins with a reserved character\n"
            "Vesk: warning input line 10 (11) -- _t.setting value out of dictionary range\n");
  ASSERT_EQ(vesk_find_tag(in_runs.handle, "_t.setting"), 0);
  EXPECT_EQ(in_runs.handle->node->children, 700u);
}

TEST(ContentTypes, PatternsOfTheTypes) {
  struct Case {
    const char *type, *value;
    int result;
  } cases[] = {
      {"Achar", "a", 0},       {"Achar", "ab", 1},       {"ANchar", "7", 0},
      {"Element", "Fe", 0},    {"Element", "Fe2", 1},    {"Index", "5", 0},
      {"Index", "0", 1},       {"Count", "0", 0},        {"Integer", "-3", 0},
      {"Integer", "3.0", 1},   {"Digit", "12", 1},       {"Hexadecimal", "0x1F", 0},
      {"Octal", "0o17", 0},    {"Octal", "0o8", 1},      {"Binary", "0b101", 0},
      {"Symop", "2_555", 0},   {"Symop", "2", 1},        {"YesorNo", "yes", 0},
      {"YesorNo", "n", 0},     {"YesorNo", "maybe", 1},  {"Date", "2013-04-17", 0},
      {"Version", "3.0.06", 0}, {"Range", "0:10", 0},    {"Real", "1.5e3", 0},
      {"REAL", "-2", 0},       {"Real", "1.2.3", 1},     {"Imag", "2.5i", 0},
      {"Imag", "j", 0},        {"Text", "anything at all", 0}, {"Code", "x", 0},
      {"Filename", "data.cif", 0}, {"Ctag", "_atom_site", 0}, {"Tag", "_a.b", 0},
      {"Unknown", "x", 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(vesk_check_type_contents(c.type, c.value), c.result) << c.type << " " << c.value;
}

TEST(ContentTypes, MatchFindsThePatternAnywhere) {
  char digits[] = "[0-9]+";
  char broken[] = "([";
  char anchored[] = "^a$";
  EXPECT_EQ(vesk_match("ab12", digits), 0);
  EXPECT_EQ(vesk_match("abc", digits), 1);
  EXPECT_EQ(vesk_match("abc", broken), 1);  // does not compile
  EXPECT_EQ(vesk_match("a", anchored), 0);
  EXPECT_EQ(vesk_match("ba", anchored), 1);
  EXPECT_EQ(vesk_match(nullptr, digits), 1);
}

}  // namespace
