// Cell values: classification, type tokens, text, integer and real access,
// and the require forms.
#include <gtest/gtest.h>

#include <clocale>
#include <climits>
#include <string>

#include "internal/vesk_core_internal.h"
#include "vesk_alloc.h"
#include "vesk_context.h"
#include "vesk_handle.h"
#include "vesk_string.h"
#include "vesk_tree.h"

namespace {

// A handle whose cursor is on column "c" of a category with three rows.
class ValueTest : public ::testing::Test {
 protected:
  // The cells of the three new rows start with no value, which the require tests rely on when they
  // expect a default to be written. A failed ASSERT here makes gtest skip the test body, but
  // TearDown still runs.
  void SetUp() override {
    ASSERT_EQ(vesk_make_handle(&h), 0);
    ASSERT_EQ(vesk_new_datablock(h, "b"), 0);
    ASSERT_EQ(vesk_new_category(h, "t"), 0);
    ASSERT_EQ(vesk_new_column(h, "c"), 0);
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(vesk_new_row(h), 0);
    ASSERT_EQ(vesk_select_row(h, 0), 0);
  }
  void TearDown() override {
    // The cell is cleared first, then its string freed, then the handle, so the tree does not hold
    // a pointer to freed memory. This goes through h->node, so a test that calls make_binary must
    // end with the cursor on the same column.
    if (binary_ != nullptr) {  // released by hand: the binary layer owns that
      EXPECT_EQ(vesk_set_columnrow(h->node, binary_row_, nullptr, 0), 0);
      vesk_free_string(nullptr, binary_);
    }
    EXPECT_EQ(vesk_free_handle(h), 0);
  }
  // Puts a binary cell (only its type byte matters here) in the current row.
  void make_binary() {
    // The text "1.5" would read as a number, so when the numeric calls refuse this cell the cause
    // is the type byte and not the text.
    binary_ = vesk_copy_string(nullptr, "1.5", static_cast<char>(0xC6));
    binary_row_ = static_cast<unsigned>(h->row);
    ASSERT_EQ(vesk_set_columnrow(h->node, binary_row_, binary_, 0), 0);
  }
  // Asking for the type also changes an untyped cell: its first byte goes from 0x80 to the class
  // found. A test that wants to see the untyped byte must call cell_byte() before this.
  std::string type_of_value() {
    const char *type = nullptr;
    EXPECT_EQ(vesk_get_typeofvalue(h, &type), 0);
    return type ? type : "<none>";
  }
  // A stored cell is one type byte followed by the text. The cast matters where char is signed,
  // since 0x80 and above would otherwise compare as negative. An empty cell gives 0.
  unsigned char cell_byte() {
    const char *cell = nullptr;
    EXPECT_EQ(vesk_get_columnrow(&cell, h->node, static_cast<unsigned>(h->row)), 0);
    return cell ? static_cast<unsigned char>(cell[0]) : 0;
  }
  std::string text() {
    const char *v = nullptr;
    EXPECT_EQ(vesk_get_value(h, &v), 0);
    return v ? v : "<none>";
  }

  vesk_handle h = nullptr;
  const char *binary_ = nullptr;
  // Row that holds binary_, kept apart from h->row so that TearDown clears the right cell even
  // after a test has moved the cursor.
  unsigned binary_row_ = 0;
};

// A blank or a leading quote is what makes quotes matter: "it's" stays a word, while "it's so"
// holds a blank and an apostrophe and so needs double quotes. With both kinds of quote, "a\" 'b"
// is left with the text form, yet "a'b\"c" has no blank and is still a word. "data_" and "save_"
// count as prefixes in either letter case, whereas "global_" and "stop_" count just as whole
// values, so "global_x" is a word.
TEST_F(ValueTest, UntypedTextIsClassifiedByWhatItHolds) {
  struct Case {
    const char *text, *type;
  };
  const Case cases[] = {
      {"abc", "word"},      {"", "word"},          {"a b", "sglq"},      {"a\tb", "sglq"},
      {"it's", "word"},     {"'quoted", "dblq"},   {"\"x", "sglq"},      {"line\nbreak", "text"},
      {"'a\"b", "text"},   {"?", "sglq"},         {".", "sglq"},        {"??", "word"},
      {"data", "word"},     {"loop", "word"},      {"data_x", "sglq"},   {"DATA_", "sglq"},
      {"loop_", "sglq"},    {"Loop_a", "sglq"},    {"_x", "sglq"},       {"#x", "sglq"},
      {"a#b", "word"},      {"1.5(3)", "word"},    {"save", "word"},     {"stop", "word"},
      // Keywords the reader would act on, and the reserved words, are quoted.
      {"save_x", "sglq"},   {"Save_", "sglq"},     {"global_", "sglq"},  {"STOP_", "sglq"},
      {"global_x", "word"}, {"stop_it", "word"},
      {"x\r", "sglq"},      {"a_b", "word"},       {"it's so", "dblq"},  {"a'b\"c", "word"},
      {"\"a b\"", "sglq"},   {"a\" 'b", "text"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(vesk_set_value(h, c.text), 0);
    EXPECT_EQ(cell_byte(), 0x80);  // set values start untyped
    EXPECT_EQ(type_of_value(), c.type);
    EXPECT_GE(cell_byte(), 0xC0);  // and the class found is kept
    // Classifying rewrites the type byte alone; the text behind it must come back unchanged.
    EXPECT_EQ(text(), c.text);
  }
}

// A refused token leaves the cell to be classified by its content, which is what type_after shows
// for those rows. For example "a' b" cannot be "sglq", because a quote followed by a blank would
// close the string, so it ends as "dblq"; "a'b" has no such blank and is accepted. A tab may stand
// inside quotes but a newline may not. Tokens are matched with their letter case, and "bnry"
// cannot be given to a text value.
TEST_F(ValueTest, TypeTokensAreAcceptedOnlyWhereTheTextAllows) {
  struct Case {
    const char *text, *token;
    bool accepted;
    const char *type_after;
  };
  const Case cases[] = {
      {"?", "null", true, "null"},     {".", "null", true, "null"},
      {"?", "word", true, "word"},     {"abc", "null", false, "word"},
      {"abc", "word", true, "word"},   {"a b", "word", false, "sglq"},
      {"a' b", "sglq", false, "dblq"}, {"a' b", "dblq", true, "dblq"},
      {"a'b", "sglq", true, "sglq"},   {"a\" b", "dblq", false, "sglq"},
      {"a\tb", "sglq", true, "sglq"},  {"a\nb", "sglq", false, "text"},
      {"a\nb", "dblq", false, "text"}, {"x", "text", true, "text"},
      {"x", "tsqs", true, "tsqs"},     {"x", "tdqs", true, "tdqs"},
      {"(1 2)", "prns", true, "prns"}, {"{a:1}", "brcs", true, "brcs"},
      {"[1 2]", "bkts", true, "bkts"}, {"x", "WORD", false, "word"},
      {"x", "bnry", false, "word"},    {"x", "", false, "word"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " as " + c.token);
    ASSERT_EQ(vesk_set_value(h, c.text), 0);
    EXPECT_EQ(vesk_set_typeofvalue(h, c.token), c.accepted ? 0 : VESK_ERR_ARGUMENT);
    EXPECT_EQ(type_of_value(), c.type_after);
    EXPECT_EQ(text(), c.text);
  }
  ASSERT_EQ(vesk_set_value(h, "x"), 0);
  EXPECT_EQ(vesk_set_typeofvalue(h, nullptr), VESK_ERR_ARGUMENT);
  // Setting a null value empties the cell, so there is no type byte left to change and the type
  // reads back as null.
  ASSERT_EQ(vesk_set_value(h, nullptr), 0);
  EXPECT_EQ(vesk_set_typeofvalue(h, "word"), VESK_ERR_ARGUMENT);  // no value
  EXPECT_EQ(type_of_value(), "<none>");
}

// The first three texts hold their terminator twice, as in "\n; " and "\n;\t", yet one warning is
// expected. A terminator needs white space after it to count, so three quotes at the very end of
// the text give no warning.
TEST_F(ValueTest, DelimitedFormsWarnOnceWhenTheTextHoldsTheirTerminator) {
  struct Case {
    const char *text, *token, *warning;
  };
  const Case cases[] = {
      {"a\n; b\n;\tc", "text", "text field contains terminator, will be folded on output"},
      {"a''' b''' c", "tsqs",
       "triple singled-quoted field contains terminator, will be folded on output"},
      {"a\"\"\"\nb", "tdqs",
       "triple double-quoted field contains terminator, will be folded on output"},
      {"a\n;b", "text", nullptr},  // not followed by white space
      {"a''b", "tsqs", nullptr},
      {"a\"\"\"", "tdqs", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(vesk_set_value(h, c.text), 0);
    // The capture covers just the one call, and the whole output is compared, so a second warning
    // or other stray output would fail the test.
    testing::internal::CaptureStderr();
    EXPECT_EQ(vesk_set_typeofvalue(h, c.token), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.warning ? std::string(" Vesk: warning -- ") + c.warning + "\n" : "");
    // The warning does not refuse the type: the call returned 0 and the cell keeps the requested
    // form.
    EXPECT_EQ(type_of_value(), c.token);
  }
}

TEST_F(ValueTest, TextValuesAreCopiedAndReplaced) {
  std::string mine = "caller's";
  ASSERT_EQ(vesk_set_value(h, mine.c_str()), 0);
  // Changing the caller's buffer after the call shows that the cell holds its own copy.
  mine[0] = 'X';
  EXPECT_EQ(text(), "caller's");
  ASSERT_EQ(vesk_set_value(h, "second"), 0);
  EXPECT_EQ(text(), "second");
  const char *v = nullptr;
  ASSERT_EQ(vesk_get_value(h, &v), 0);
  ASSERT_EQ(vesk_set_value(h, v), 0);  // its own text: copied before release
  EXPECT_EQ(text(), "second");
  ASSERT_EQ(vesk_set_value(h, nullptr), 0);
  EXPECT_EQ(text(), "<none>");

  ASSERT_EQ(vesk_set_value(h, "kept"), 0);
  // A countdown of 0 makes the next library allocation fail, and -1 turns the failures off again.
  // The old value has to survive, so the new copy must be made before the old one is released.
  vesk::detail::set_alloc_countdown(0);
  EXPECT_EQ(vesk_set_value(h, "lost"), VESK_ERR_ALLOC);
  vesk::detail::set_alloc_countdown(-1);
  EXPECT_EQ(text(), "kept");

  // Row beyond the column, cursor off a column, no handle.
  h->row = 3;
  // Rows run from 0 to 2, so 3 is one past the end. The row is written straight into the handle to
  // reach a position outside the column.
  EXPECT_EQ(vesk_set_value(h, "x"), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_get_value(h, &v), VESK_ERR_NOTFOUND);
  h->row = -1;
  EXPECT_EQ(vesk_get_value(h, &v), VESK_ERR_NOTFOUND);
  h->row = 0;
  // Finding the category moves the cursor from the column to its parent. The row is valid again by
  // now, so the answer is an argument error and not "not found".
  ASSERT_EQ(vesk_find_category(h, "t"), 0);
  EXPECT_EQ(vesk_get_value(h, &v), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_set_value(h, "x"), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_get_typeofvalue(h, &v), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_get_value(nullptr, &v), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_set_value(nullptr, "x"), VESK_ERR_ARGUMENT);
  unsigned rows = 0;
  ASSERT_EQ(vesk_count_rows(h, &rows), 0);
  EXPECT_EQ(rows, 3u);  // a refused set never extends the column
}

TEST_F(ValueTest, BinaryCellsAreRefusedWhereTextIsNeeded) {
  make_binary();
  const char *v = "untouched";
  int i = 7;
  double d = 7;
  EXPECT_EQ(vesk_get_value(h, &v), VESK_ERR_BINARY);
  EXPECT_STREQ(v, "untouched");
  EXPECT_EQ(vesk_get_integervalue(h, &i), VESK_ERR_BINARY);
  EXPECT_EQ(vesk_get_doublevalue(h, &d), VESK_ERR_BINARY);
  EXPECT_EQ(vesk_set_typeofvalue(h, "word"), VESK_ERR_BINARY);
  // Asking for the type is allowed on a binary cell, unlike reading or changing it.
  EXPECT_EQ(type_of_value(), "bnry");
  // The require forms never put a default over a binary section.
  EXPECT_EQ(vesk_require_value(h, &v, "default"), VESK_ERR_BINARY);
  EXPECT_EQ(vesk_require_integervalue(h, &i, 1), VESK_ERR_BINARY);
  EXPECT_EQ(vesk_require_doublevalue(h, &d, 1.0), VESK_ERR_BINARY);
  EXPECT_EQ(vesk_require_column_value(h, "c", &v, "default"), VESK_ERR_BINARY);
  EXPECT_EQ(vesk_is_binary(h->node, binary_row_), 1);
  // Neither the plain read nor the require form may touch the caller's variable when it refuses.
  EXPECT_EQ(i, 7);
}

// Reading stops at the first character that cannot continue a decimal number, without an error:
// "12abc" gives 12, "0x1A" gives 0 because it stops at the x, and "007" is 7. Numbers too large
// for an int are clamped to INT_MAX or INT_MIN.
TEST_F(ValueTest, IntegersReadFromTheStartOfTheText) {
  struct Case {
    const char *text;
    int number;
  };
  const Case cases[] = {{"12", 12},        {"12abc", 12},          {"?", 0},
                        {".", 0},          {"  -7", -7},           {"+3", 3},
                        {"0x1A", 0},       {"007", 7},             {"", 0},
                        {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(vesk_set_value(h, c.text), 0);
    // The odd starting value shows that a result of 0 was really stored and not left over.
    int n = 1234;
    EXPECT_EQ(vesk_get_integervalue(h, &n), 0);
    EXPECT_EQ(n, c.number);
  }
  ASSERT_EQ(vesk_set_value(h, nullptr), 0);
  int n = 1234;
  EXPECT_EQ(vesk_get_integervalue(h, &n), VESK_ERR_NOTFOUND);
  EXPECT_EQ(n, 1234);
  // INT_MIN is spelled as a subtraction because 2147483648 does not fit an int, so the plain
  // negative literal would have a wider type.
  ASSERT_EQ(vesk_set_integervalue(h, -2147483647 - 1), 0);
  EXPECT_EQ(text(), "-2147483648");
}

// White space after the number ends it cleanly, so "1.5 trailing words" succeeds. Other characters
// give VESK_ERR_FORMAT, but the leading part is still stored: "1.2.3" reports the error and yields
// 1.2. Callers therefore cannot tell from the number alone whether the text was good.
TEST_F(ValueTest, RealsReadWithTheirStatus) {
  struct Case {
    const char *text;
    int err;
    double number;
  };
  // Must outlive the table below, which keeps a pointer into this string.
  const std::string long_number = "1" + std::string(99, '0') + " ";  // 1e99 and a blank
  const Case cases[] = {
      {"1.5", 0, 1.5},
      {"?", 0, 0},
      {".", 0, 0},
      {"1.5 ", 0, 1.5},
      {"1.5 trailing words", 0, 1.5},
      {"-2.5e3", 0, -2500},
      {"1.5x", VESK_ERR_FORMAT, 1.5},
      {"1.5(3)", VESK_ERR_FORMAT, 1.5},
      {"abc", VESK_ERR_FORMAT, 0},
      {"1.2.3", VESK_ERR_FORMAT, 1.2},
      {long_number.c_str(), 0, 1e99},  // not cut short by a work buffer
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(vesk_set_value(h, c.text), 0);
    double d = 1234;
    EXPECT_EQ(vesk_get_doublevalue(h, &d), c.err);
    EXPECT_DOUBLE_EQ(d, c.number);
    // With no place for the result the call returns 0 even for "abc"; an empty cell is still
    // reported, as the checks after the loop show.
    EXPECT_EQ(vesk_get_doublevalue(h, nullptr), 0);
  }
  ASSERT_EQ(vesk_set_value(h, nullptr), 0);
  double d = 1234;
  EXPECT_EQ(vesk_get_doublevalue(h, &d), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_get_doublevalue(h, nullptr), VESK_ERR_NOTFOUND);
  EXPECT_EQ(d, 1234);
}

// Padding is cut from both ends: "%10.3f" turns 2.5 into five blanks and "2.500", and just "2.500"
// is stored. Literal text and "%%" around the conversion are kept.
TEST_F(ValueTest, RealsAreWrittenWithTheCallersFormatTrimmed) {
  struct Case {
    const char *format;
    double number;
    const char *text;
  };
  const Case cases[] = {
      {"%-.15g", 0.1, "0.1"},     {"%.15g", 0.9792, "0.9792"}, {"%10.3f", 2.5, "2.500"},
      {"%-10.3f", 2.5, "2.500"},  {"%.15g", 1e300, "1e+300"},  {"%e", -1.0, "-1.000000e+00"},
      {"x=%g%%", 2.0, "x=2%"},    {"%lf", 0.5, "0.500000"},    {"%+.2f", 3.14159, "+3.14"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    ASSERT_EQ(vesk_set_doublevalue(h, c.format, c.number), 0);
    EXPECT_EQ(text(), c.text);
    EXPECT_EQ(cell_byte(), 0x80);
  }
  // Formats that are not exactly one real conversion, and output that does
  // not fit 63 characters, are refused and leave the cell alone.
  ASSERT_EQ(vesk_set_value(h, "kept"), 0);
  // Passing one double to "%s", "%d", "%*g", "%Lg" or "%n" would be undefined behaviour in printf,
  // so such formats have to be turned down before they are used. The last two fail on length:
  // "%.80f" makes 82 characters of 1.0.
  for (const char *format : {"%s", "%d", "%g %g", "plain", "%*g", "%Lg", "%n", "%.80f", "%70g"}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(vesk_set_doublevalue(h, format, 1.0), VESK_ERR_ARGUMENT);
    EXPECT_EQ(text(), "kept");
  }
  EXPECT_EQ(vesk_set_doublevalue(h, nullptr, 1.0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_set_doublevalue(nullptr, "%g", 1.0), VESK_ERR_ARGUMENT);
  // The limit applies before trimming: "%70g" was refused above although it would trim to "1",
  // while these 60 characters pass and trim to "1.000".
  ASSERT_EQ(vesk_set_doublevalue(h, "%60.3f", 1.0), 0);  // 60 characters fit
  EXPECT_EQ(text(), "1.000");
}

// Under a comma locale plain printf would write "0,1", and strtod would stop at the point of "0.1"
// and return 0. Both directions are checked, with and without a trailing blank.
TEST_F(ValueTest, RealsUseADecimalPointWhateverTheLocale) {
  const char *locale = nullptr;
  // Locale names differ between systems, so several spellings are tried; setlocale returns null
  // and changes nothing for one that is not installed.
  for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      locale = name;
      break;
    }
  }
  if (locale == nullptr)
    GTEST_SKIP() << "no comma-decimal locale is installed";
  ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
  ASSERT_EQ(vesk_set_doublevalue(h, "%-.15g", 0.1), 0);
  const std::string stored = text();
  double d = 0;
  const int read = vesk_get_doublevalue(h, &d);
  ASSERT_EQ(vesk_set_value(h, "1.5 "), 0);
  double spaced = 0;
  const int read_spaced = vesk_get_doublevalue(h, &spaced);
  // The locale belongs to the whole process, so "C" is restored before the saved results are
  // compared.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(stored, "0.1");
  EXPECT_EQ(read, 0);
  EXPECT_DOUBLE_EQ(d, 0.1);
  EXPECT_EQ(read_spaced, 0);
  EXPECT_DOUBLE_EQ(spaced, 1.5);
}

TEST_F(ValueTest, RequireFormsFillMissingValuesWithTheDefault) {
  const char *v = nullptr;
  ASSERT_EQ(vesk_require_value(h, &v, "dflt"), 0);
  EXPECT_STREQ(v, "dflt");
  ASSERT_EQ(vesk_require_value(h, &v, "other"), 0);
  EXPECT_STREQ(v, "dflt");

  ASSERT_EQ(vesk_select_row(h, 1), 0);
  int i = 0;
  ASSERT_EQ(vesk_require_integervalue(h, &i, 42), 0);
  EXPECT_EQ(i, 42);
  EXPECT_EQ(text(), "42");
  ASSERT_EQ(vesk_require_integervalue(h, &i, 7), 0);
  EXPECT_EQ(i, 42);

  ASSERT_EQ(vesk_select_row(h, 2), 0);
  // "letters" is a value but not a number. The real require form treats it like a missing one and
  // overwrites it with the default, where a plain read would report VESK_ERR_FORMAT.
  ASSERT_EQ(vesk_set_value(h, "letters"), 0);
  double d = 0;
  ASSERT_EQ(vesk_require_doublevalue(h, &d, 0.25), 0);
  EXPECT_DOUBLE_EQ(d, 0.25);
  EXPECT_EQ(text(), "0.25");
  ASSERT_EQ(vesk_require_doublevalue(h, &d, 9.0), 0);
  EXPECT_DOUBLE_EQ(d, 0.25);

  // An existing column with an empty cell: success, and the value is null.
  ASSERT_EQ(vesk_new_column(h, "empty"), 0);
  v = "not null";
  ASSERT_EQ(vesk_require_column_value(h, "empty", &v, "dflt"), 0);
  EXPECT_EQ(v, nullptr);
  ASSERT_EQ(vesk_select_row(h, 1), 0);
  ASSERT_EQ(vesk_require_column_integervalue(h, "c", &i, 5), 0);
  EXPECT_EQ(i, 42);
  // Unlike the text form above, the integer form does fill an empty cell of an existing column.
  ASSERT_EQ(vesk_require_column_integervalue(h, "empty", &i, 5), 0);
  EXPECT_EQ(i, 5);
  // No column "fresh" exists yet, so it is created and the default goes into the current row. The
  // cursor stays on row 1 and ends on the new column, which is why text() then reads "0.5".
  ASSERT_EQ(vesk_require_column_doublevalue(h, "fresh", &d, 0.5), 0);
  EXPECT_DOUBLE_EQ(d, 0.5);
  EXPECT_EQ(h->row, 1);
  EXPECT_EQ(text(), "0.5");
  // Column names match without regard to case, so "C" finds "c" and its 42.
  ASSERT_EQ(vesk_require_column_value(h, "C", &v, "dflt"), 0);
  EXPECT_STREQ(v, "42");
}

// Column "short" is cut to one row while "c" has three, so adding a column fails. The cursor is
// then still on "c", and a default written regardless would land on "mine"; the check on text()
// guards against that.
TEST_F(ValueTest, NoDefaultIsWrittenWhenTheColumnCannotBeHad) {
  ASSERT_EQ(vesk_set_value(h, "mine"), 0);
  ASSERT_EQ(vesk_new_column(h, "short"), 0);
  ASSERT_EQ(vesk_set_children(h->node, 1), 0);  // the table no longer agrees
  ASSERT_EQ(vesk_find_column(h, "c"), 0);
  const char *v = nullptr;
  int i = 0;
  double d = 0;
  EXPECT_EQ(vesk_require_column_value(h, "new", &v, "dflt"), VESK_ERR_FORMAT);
  EXPECT_EQ(vesk_require_column_integervalue(h, "new", &i, 1), VESK_ERR_FORMAT);
  EXPECT_EQ(vesk_require_column_doublevalue(h, "new", &d, 1.0), VESK_ERR_FORMAT);
  EXPECT_EQ(text(), "mine");
  // The column gets its three children back before TearDown frees the tree.
  ASSERT_EQ(vesk_find_column(h, "short"), 0);
  ASSERT_EQ(vesk_set_children(h->node, 3), 0);
}

// These helpers take a bare cell, type byte first, so the test builds cells as char arrays that
// can be changed in place. A hex escape swallows all hex digits after it, so the text following
// the type byte must not begin with 0-9 or a-f.
TEST(ValueHelpers, WorkOnStoredValues) {
  EXPECT_EQ(vesk_value_type(nullptr), 0);
  char low[] = "\x41text";
  EXPECT_EQ(vesk_value_type(low), VESK_ERR_ARGUMENT);
  char untyped[] = "\x80two words";
  ASSERT_EQ(vesk_value_type(untyped), 0);
  EXPECT_EQ(static_cast<unsigned char>(untyped[0]), 0xC1);
  // By its content "two words" would get 0xC1, as just above, so an unchanged 0xC3 proves that the
  // text was not examined again.
  char typed[] = "\xC3two words";
  ASSERT_EQ(vesk_value_type(typed), 0);
  EXPECT_EQ(static_cast<unsigned char>(typed[0]), 0xC3);  // already typed: kept

  const char *token = "stale";
  EXPECT_EQ(vesk_get_value_type(nullptr, &token), 0);
  EXPECT_EQ(token, nullptr);
  // This form reports the class without storing it, so it works on a constant cell and leaves the
  // byte at 0x80.
  const char constant[] = "\x80it's here";
  ASSERT_EQ(vesk_get_value_type(constant, &token), 0);
  EXPECT_STREQ(token, "dblq");
  EXPECT_EQ(static_cast<unsigned char>(constant[0]), 0x80);
  // These type bytes have no token to report; the stale pointer must be reset to null along with
  // the error.
  for (const char *bad : {"\xC4x", "\xC7x", "\x10x"}) {
    token = "stale";
    EXPECT_EQ(vesk_get_value_type(bad, &token), VESK_ERR_ARGUMENT);
    EXPECT_EQ(token, nullptr);
  }
  EXPECT_EQ(vesk_get_value_type(constant, nullptr), VESK_ERR_ARGUMENT);

  char marker[] = "\x80?";
  ASSERT_EQ(vesk_set_value_type(marker, "null"), 0);
  EXPECT_EQ(static_cast<unsigned char>(marker[0]), 0xFF);
  // 0xC5 counts as binary just like the 0xC6 used by the fixture.
  char binary[] = "\xC5x";
  EXPECT_EQ(vesk_set_value_type(binary, "text"), VESK_ERR_BINARY);
  EXPECT_EQ(vesk_set_value_type(nullptr, "text"), VESK_ERR_ARGUMENT);
}

// The same strings are expected whatever machine runs the test. The answers are not freed here,
// and one pointer is reused for the three calls.
TEST(LocalMachine, FixedAnswers) {
  char *answer = nullptr;
  EXPECT_EQ(vesk_get_local_integer_byte_order(&answer), 0);
  EXPECT_STREQ(answer, "little_endian");
  EXPECT_EQ(vesk_get_local_real_byte_order(&answer), 0);
  EXPECT_STREQ(answer, "little_endian");
  EXPECT_EQ(vesk_get_local_real_format(&answer), 0);
  EXPECT_STREQ(answer, "ieee 754-1985");
}

}  // namespace
