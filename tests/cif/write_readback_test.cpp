// Trees the reader makes from unusual but accepted input are written so
// that they read back as they were: loops whose last row is short, loops
// of items without a period, bracketed values that are not whole
// constructs.  Texts that have no form a reader would take back are
// refused rather than written wrong.
#include <functional>
#include <string>
#include <vector>

#include "read_support.h"
#include "write_support.h"

namespace {

using vesk_read_test::Reader;
using vesk_write_test::MemoryOut;
using vesk_write_test::StreamOut;
using vesk_write_test::typed;
using vesk_write_test::unfold;

const std::string kCifHeader = "###CBF: VERSION 1.6\n# CIF file written by Vesk v0.9.0\n";

std::string write_tree(vesk_handle h, int flags = 0) {
  FILE *stream = std::tmpfile();
  EXPECT_NE(stream, nullptr);
  EXPECT_EQ(vesk_write_file(h, stream, 0, VESK_OUTPUT_CIF, flags, 0), 0);
  std::string out;
  std::rewind(stream);
  for (int c; (c = std::fgetc(stream)) != EOF;)
    out += static_cast<char>(c);
  std::fclose(stream);
  return out;
}

TEST(WriteReadBack, TreesOfOddLoopsComeBackWhole) {
  struct Case {
    const char *name;
    std::string text;
    std::string written;  // after the header lines and the data_ line
  };
  const Case cases[] = {
      {"last row short by two values", "data_d loop_ _a.b _a.c _a.d 1 2 3 4 5",
       "\nloop_\n_a.b\n_a.c\n_a.d\n 1 2 3\n 4 5\n"},
      // As runs, the columns without rows would be lost.
      {"fewer values than columns", "data_d loop_ _a.b _a.c _a.d 1", "\nloop_\n_a.b\n_a.c\n_a.d\n 1\n"},
      // A loop of one short row, then another item of its category: the
      // loop again keeps the column without a value.
      {"one short row, then more items", "data_d loop_ _a.b _a.c 1 _a.d 2",
       "\nloop_\n_a.b\n_a.c\n 1\n\n_a.d 2\n"},
      // As single items, each item would read back as a category of its own.
      {"one row of items without a period", "data_d loop_ _p _q 1 2", "\nloop_\n_p\n_q\n 1 2\n"},
      {"short row of items without a period", "data_d loop_ _p _q _r 1 2 3 4",
       "\nloop_\n_p\n_q\n_r\n 1 2 3\n 4\n"},
      // An item without a period after an item of a category belongs to
      // that category; as a single item it would make a category of its own.
      {"one row of an item and one without a period", "data_d loop_ _a.x _a _b 1 2 3",
       "\nloop_\n_a.x\n_a\n_b\n 1 2 3\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reader first;
    ASSERT_EQ(first.read(c.text), 0);
    const std::string out = write_tree(first.handle());
    EXPECT_EQ(out, kCifHeader + "\ndata_d\n" + c.written);
    Reader second;
    ASSERT_EQ(second.read(out), 0);
    EXPECT_EQ(second.tree(), first.tree());
  }
}

TEST(WriteReadBack, LoneUnderscoreColumnIsNotWrittenAsAWord) {
  vesk_write_test::Handle h;
  ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
  h.category("c", {"_"}, {{"1"}});
  vesk_set_warning_messages_enabled(0);
  const std::string out = write_tree(h);
  vesk_set_warning_messages_enabled(1);
  EXPECT_EQ(out, kCifHeader + "\ndata_d\n\n_(null) 1\n");
}

// A tree that gives one item name twice under headings a reader joins
// (two categories or data blocks of one name made by calls, names that
// differ in case alone, a column written under its own name beside the
// item without a period of that name, or the tree of a read that reported
// a repeat) has no text that reads back as it: the writer refuses it where
// the name would be written the second time.  Names a reader keeps apart
// are written.
TEST(WriteReadBack, ItemNamesWrittenTwiceUnderOneHeadingAreRefused) {
  // A category of one column and one row.
  const auto item = [](vesk_handle h, const char *category, const char *column, const char *value,
                       bool force = true) {
    ASSERT_EQ(force ? vesk_force_new_category(h, category) : vesk_new_category(h, category), 0);
    ASSERT_EQ(vesk_new_column(h, column), 0);
    ASSERT_EQ(vesk_new_row(h), 0);
    ASSERT_EQ(vesk_set_value(h, value), 0);
  };
  struct Case {
    const char *name;
    std::function<void(vesk_handle)> build;
    std::string message;  // empty when the tree is written
  };
  const std::string twice = " Vesk: error -- output line 8(1) item name ";
  const Case cases[] = {
      {"two categories of one name",
       [&](vesk_handle h) {
         item(h, "a", "b", "1");
         item(h, "a", "b", "2");
       },
       twice + "\"_a.b\" written twice in one data block, which would not read back\n"},
      {"names that differ in case",
       [&](vesk_handle h) {
         item(h, "a", "b", "1");
         item(h, "A", "B", "2");
       },
       twice + "\"_A.B\" written twice in one data block, which would not read back\n"},
      {"a column under its own name beside an item without a period",
       [&](vesk_handle h) {
         item(h, "c", "_p", "1");
         item(h, "_p", "_p", "2");
       },
       twice + "\"_p\" written twice in one data block, which would not read back\n"},
      {"two data blocks of one name",
       [&](vesk_handle h) {
         item(h, "a", "b", "1");
         ASSERT_EQ(vesk_force_new_datablock(h, "D"), 0);
         item(h, "a", "b", "2");
       },
       " Vesk: error -- output line 10(1) item name \"_a.b\" written twice in one data block, "
       "which would not read back\n"},
      {"two save frames of one name",
       [&](vesk_handle h) {
         ASSERT_EQ(vesk_new_saveframe(h, "s"), 0);
         item(h, "a", "b", "1");
         ASSERT_EQ(vesk_force_new_saveframe(h, "s"), 0);
         item(h, "a", "b", "2");
       },
       " Vesk: error -- output line 14(1) item name \"_a.b\" written twice in one save frame, "
       "which would not read back\n"},
      {"one item in two data blocks",
       [&](vesk_handle h) {
         item(h, "a", "b", "1");
         ASSERT_EQ(vesk_new_datablock(h, "e"), 0);
         item(h, "a", "b", "2");
       },
       ""},
      {"one item in a data block and in its save frames",
       [&](vesk_handle h) {
         item(h, "a", "b", "1");
         ASSERT_EQ(vesk_new_saveframe(h, "s"), 0);
         item(h, "a", "b", "2");
         ASSERT_EQ(vesk_new_saveframe(h, "t"), 0);
         item(h, "a", "b", "3");
       },
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    vesk_write_test::Handle h;
    ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
    c.build(h);
    if (testing::Test::HasFatalFailure())
      return;
    StreamOut out;
    testing::internal::CaptureStderr();
    const int err = vesk_write_file(h, out.stream(), 0, VESK_OUTPUT_CIF, 0, 0);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(messages, c.message);
    if (!c.message.empty()) {
      EXPECT_EQ(err, VESK_ERR_FORMAT);
      continue;
    }
    EXPECT_EQ(err, 0);
    Reader back;
    ASSERT_EQ(back.read(out.text()), 0) << out.text();
    vesk_node *root = nullptr;
    ASSERT_EQ(vesk_find_parent(&root, h.get()->node, VESK_ROOT), 0);
    EXPECT_EQ(back.tree(), vesk_read_test::picture(root));
  }
}

// A read that reports an item given again in a data block opened again
// keeps both values apart; written, the pair would read back as one item.
TEST(WriteReadBack, TreeOfARepeatedItemIsNotWritten) {
  Reader first;
  ASSERT_EQ(first.read("data_x loop_ _a 1 2 data_x loop_ _a 3 4"), VESK_ERR_FORMAT);
  StreamOut out;
  vesk_set_error_messages_enabled(0);
  EXPECT_EQ(vesk_write_file(first.handle(), out.stream(), 0, VESK_OUTPUT_CIF, 0, 0), VESK_ERR_FORMAT);
  vesk_set_error_messages_enabled(1);
}

// A bracketed value keeps its delimiters only when they read back as one
// construct holding its text; otherwise it goes in a folded text field.
// (fuzz/corpus/roundtrip/bracket_folded_inside_string holds a long list
// whose folded form does not read back.)
TEST(WriteReadBack, BracketedValuesThatWouldNotReadBackBecomeTextFields) {
  const int flags = VESK_PARSE_BRACES | VESK_PARSE_PARENS | VESK_PARSE_BRACKETS |
                    VESK_PARSE_TRIPLE_QUOTES | VESK_PARSE_DELIMS;
  const std::string long_item = "'" + std::string(30, 'x') + " " + std::string(60, 'y') + "' z";
  struct Case {
    const char *name;
    unsigned char type;
    std::string text;
    bool kept;
  };
  const Case cases[] = {
      {"whole list", 0xC9, "1 2 [3 4] \"five\"", true},
      {"whole table", 0xCA, "\"a\":1 \"b\":(2 3)", true},
      {"list cut short by the end of its file", 0xC9, "1 2 [3 4", false},
      {"inner list closed by the outer delimiter", 0xCB, "(d", false},
      {"closing delimiter inside", 0xC9, "1] [2", false},
      // Folded at the blank inside the quoted item, and joined again.
      {"long list folded inside a quoted item", 0xC9, long_item, true},
  };
  vesk_set_warning_messages_enabled(0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemoryOut out(80, flags);
    ASSERT_EQ(vesk_write_ascii(typed(c.type, c.text).c_str(), out.file()), 0);
    Reader reader;
    ASSERT_EQ(reader.read("data_d _c.v\n" + out.text() + "\n", flags), 0) << out.text();
    ASSERT_EQ(vesk_find_category(reader.handle(), "c"), 0);
    ASSERT_EQ(vesk_find_column(reader.handle(), "v"), 0);
    const char *value = static_cast<const char *>(static_cast<const void *>(reader.handle()->node->child[0]));
    ASSERT_NE(value, nullptr);
    const auto type = static_cast<unsigned char>(value[0]);
    if (c.kept) {
      EXPECT_EQ(type, c.type) << out.text();
      EXPECT_EQ(std::string(value + 1), c.text);
    } else {
      EXPECT_EQ(type, 0xC3) << out.text();
      EXPECT_EQ(unfold(value + 1), c.text) << out.text();
    }
  }
  vesk_set_warning_messages_enabled(1);
}

// What was written reads back without a message as one value of the type
// given, holding the text (both unfolded).
void expect_reads_back(const std::string &written, int headers, unsigned char type,
                       const std::string &text) {
  Reader reader;
  ASSERT_EQ(reader.read("data_d _c.v\n" + written + "\n", headers), 0) << written;
  EXPECT_EQ(reader.handle()->errors, 0) << written;
  EXPECT_EQ(reader.handle()->warnings, 0) << written;
  ASSERT_EQ(vesk_find_category(reader.handle(), "c"), 0);
  ASSERT_EQ(vesk_find_column(reader.handle(), "v"), 0);
  ASSERT_EQ(reader.handle()->node->children, 1u) << written;
  const char *value = static_cast<const char *>(static_cast<const void *>(reader.handle()->node->child[0]));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(static_cast<unsigned char>(value[0]), type) << written;
  EXPECT_EQ(unfold(value + 1), unfold(text)) << written;
}

struct ReadBackCase {
  const char *name;
  unsigned char type;
  std::string text;
  int headers;
  unsigned char written_as;
};

void expect_cases_read_back(const std::vector<ReadBackCase> &cases) {
  vesk_set_warning_messages_enabled(0);
  for (const ReadBackCase &c : cases) {
    SCOPED_TRACE(c.name);
    MemoryOut out(80, c.headers);
    ASSERT_EQ(vesk_write_ascii(typed(c.type, c.text).c_str(), out.file()), 0);
    expect_reads_back(out.text(), c.headers, c.written_as, c.text);
  }
  vesk_set_warning_messages_enabled(1);
}

const int kForms = VESK_PARSE_BRACES | VESK_PARSE_PARENS | VESK_PARSE_BRACKETS |
                   VESK_PARSE_TRIPLE_QUOTES;
const int kStrict = kForms | VESK_PARSE_DELIMS;

// A value folded before is written refolded: the text between its quotes
// is the one its markers join, and that text, not the stored one, must not
// hold the closing quotes.  (fuzz/corpus/roundtrip/refolded_triple_quotes_close
// holds a triple-quoted value whose joined text closes it.)
TEST(WriteReadBack, RefoldedTripleQuotedValuesKeepTheirClosingQuotesOut) {
  expect_cases_read_back({
      // Joined, the lines give three quotes before a line end.
      {"quotes before a line end once joined", 0xCC, "\\\n\"\"\"\\\n\n", kForms, 0xC3},
      // Joined, the lines give three quotes, which close anywhere here.
      {"quotes joined across a marker", 0xCC, "\\\n\"\"\\\n\"x", kStrict, 0xC3},
      {"single quotes joined across a marker", 0xCD, "\\\nx''\\\n'y", kStrict, 0xC3},
      // Its line beginning with ";" needs triple quotes; joined, the text
      // holds three single quotes, so it takes the double ones.
      {"text field routed to the quotes it does not hold", 0xC3, "\\\n;y''\\\n'z", kStrict, 0xCC},
      {"quotes the joined text does not hold", 0xCC, "\\\n\"\"\\\nx\"", kForms, 0xCC},
  });
}

// No line of a folded text field begins with the ";" that would close it:
// a tab before a run of ";" takes up to 8 places, and a text folded before
// is written joined, so a ";" followed by a marker and a blank begins a
// line followed by that blank.  (fuzz/corpus/roundtrip/tab_before_semicolons
// and refolded_semicolon_before_tab hold the inputs that showed them.)
TEST(WriteReadBack, FoldedLinesDoNotBeginWithAClosingSemicolon) {
  expect_cases_read_back({
      {"tabs before a run of ;", 0xC2, std::string(9, '\t') + std::string(8, ';'), kStrict, 0xC3},
      {"a tab late in the line before a run of ;",
       0xC1, "abcdefgh" + std::string(6, '\t') + std::string(8, ';') + "\t" + std::string(8, ';'), kStrict, 0xC3},
      {"; then a marker then a tab", 0xC3, "\\\n;\\\n" + std::string(10, '\t') + "w", 0, 0xC3},
  });
}

TEST(WriteReadBack, TextsWithoutAReadableFormAreRefused) {
  const int strict = VESK_PARSE_DELIMS;
  struct Case {
    const char *name;
    unsigned char type;
    std::string text;
    int headers;
    int result;
  };
  const Case cases[] = {
      // 0x04 and 0x1A open a binary section inside a text field.
      {"text field holding 0x04", 0xC3, "a\x04\nb", 0, VESK_ERR_FORMAT},
      {"both quotes and 0x1A", 0xC1, "it's \"x\" \x1a", 0, VESK_ERR_FORMAT},
      {"a word holding 0x04 needs no text field", 0xC0, "a\x04", 0, 0},
      {"line beginning with the MIME boundary", 0xC3, "x\n--CIF-BINARY-FORMAT-SECTION--", 0,
       VESK_ERR_FORMAT},
      {"folded text holding the MIME boundary", 0xCB, "x\n;\n--cif-binary-format-section--", 0,
       VESK_ERR_FORMAT},
      // Under the CIF 2 rules any ";" that begins a line closes a text field.
      {"line beginning with ; without triple quotes", 0xC3, "x\n;y", strict, VESK_ERR_FORMAT},
      {"folded text beginning with ; without triple quotes", 0xC3, ";" + std::string(100, 'y'),
       strict, VESK_ERR_FORMAT},
      {"its first line is the opening one", 0xC3, ";y\nz", strict, 0},
      {"holding both triple quotes", 0xC3, "x\n;y ''' \"\"\"", strict | VESK_PARSE_TRIPLE_QUOTES,
       VESK_ERR_FORMAT},
      {"run of ; longer than a folded line holds", 0xC1, "a" + std::string(80, ';') + "' \"", strict,
       VESK_ERR_FORMAT},
      {"run of ; that a folded line holds", 0xC1, std::string(70, 'a') + std::string(60, ';') + "' \"",
       strict, 0},
      // The tab before the run takes up to 8 places of its line.
      {"run of ; after a tab longer than a folded line holds", 0xC1,
       "a\t" + std::string(70, ';') + "' \"", strict, VESK_ERR_FORMAT},
      {"run of ; after a tab that a folded line holds", 0xC1, "a\t" + std::string(69, ';') + "' \"",
       strict, 0},
      {"in triple quotes when they can hold it", 0xC3, "x\n;y", strict | VESK_PARSE_TRIPLE_QUOTES, 0},
      {"the CIF 1 rules fold it", 0xC3, "x\n;y", 0, 0},
  };
  vesk_set_warning_messages_enabled(0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemoryOut out(80, c.headers);
    EXPECT_EQ(vesk_write_ascii(typed(c.type, c.text).c_str(), out.file()), c.result) << out.text();
    if (c.result != 0) {
      EXPECT_EQ(out.text(), "");
      continue;
    }
    // What is written reads back as the text.
    Reader reader;
    ASSERT_EQ(reader.read("data_d _c.v\n" + out.text() + "\n", c.headers), 0) << out.text();
    ASSERT_EQ(vesk_find_category(reader.handle(), "c"), 0);
    ASSERT_EQ(vesk_find_column(reader.handle(), "v"), 0);
    const char *value = static_cast<const char *>(static_cast<const void *>(reader.handle()->node->child[0]));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(unfold(value + 1), c.text) << out.text();
  }
  vesk_set_warning_messages_enabled(1);
}

}  // namespace

namespace {

// Lists and tables nested to any depth the reader takes, and long lists of
// short items, are written across lines with breaks only where blanks may
// stand: each comes back with its type and its items, no line is wider
// than the limit, and nothing is folded.
TEST(WriteReadBack, NestedValuesAreWrittenAcrossLinesAndKeepTheirType) {
  const int flags = VESK_PARSE_BRACES | VESK_PARSE_PARENS | VESK_PARSE_BRACKETS |
                    VESK_PARSE_TRIPLE_QUOTES | VESK_PARSE_DELIMS;
  const auto nested = [](int depth, const char *open, const char *close) {
    std::string v;
    for (int i = 0; i < depth; ++i)
      v += open;
    v += "1";
    for (int i = 0; i < depth; ++i)
      v += close;
    return v;
  };
  std::string many;
  for (int i = 0; i < 200; ++i)
    many += (i ? " " : "") + std::string("'item ") + std::to_string(i) + "'";
  struct Case {
    std::string value;
    unsigned char type;
  };
  const Case cases[] = {
      {nested(30, "{'k':", "}"), 0xCA},  {nested(100, "{'k':", "}"), 0xCA},
      {nested(5000, "{'k':", "}"), 0xCA}, {nested(100, "[", "]"), 0xC9},
      {nested(5000, "[", "]"), 0xC9},     {"[" + many + "]", 0xC9},
      {nested(40, "{'a':[1 {'b':", "}]}"), 0xCA},
      {"{'key':[" + many + "] 'other':{'x':1 'y':[; ;;]}}", 0xCA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value.substr(0, 60));
    Reader first;
    ASSERT_EQ(first.read("data_d _a.b " + c.value + "\n", flags), 0);
    vesk_set_warning_messages_enabled(0);
    const std::string out = write_tree(first.handle(), flags);
    vesk_set_warning_messages_enabled(1);
    size_t line_start = 0;
    for (size_t i = 0; i <= out.size(); ++i)
      if (i == out.size() || out[i] == '\n') {
        ASSERT_LE(i - line_start, 80u) << out.substr(line_start, i - line_start);
        ASSERT_NE(out.substr(line_start, 1), ";") << "a line would open a text field";
        line_start = i + 1;
      }
    EXPECT_EQ(out.find("\\\n"), std::string::npos) << "folded";
    Reader second;
    ASSERT_EQ(second.read(out, flags), 0);
    EXPECT_TRUE(second.messages().empty());
    vesk_node *column = nullptr;
    vesk_node *category = nullptr;
    ASSERT_EQ(vesk_find_child(&category, second.root()->child[0], "a"), 0);
    ASSERT_EQ(vesk_find_child(&column, category, "b"), 0);
    const char *back = reinterpret_cast<const char *>(column->child[0]);
    EXPECT_EQ(static_cast<unsigned char>(back[0]), c.type);
    // The items are those read: only blanks between them changed.
    std::string squeezed_in, squeezed_out;
    for (char ch : c.value.substr(1, c.value.size() - 2))
      if (ch != ' ') squeezed_in += ch;
    for (const char *p = back + 1; *p != '\0'; ++p)
      if (*p != ' ' && *p != '\n') squeezed_out += *p;
    EXPECT_EQ(squeezed_out, squeezed_in);
  }
}

}  // namespace
