// Writing retained whitespace and comments back: nothing without the
// whitespace flag, comment lines with it.
#include "write_support.h"

namespace {

using namespace vesk_write_test;

// The MemoryOut here gets no flags, so the calls on block, category and column return 0 and leave
// the text empty, although a ws_ category with records is present.
TEST(WriteWs, NothingWithoutTheWhitespaceFlag) {
  Handle h;
  ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
  h.category("ws_", {"ws_", "emlogue"}, {{"1: ", "2: "}});
  ASSERT_EQ(vesk_find_column(h, "ws_"), 0);
  vesk_node *column = h.get()->node;
  vesk_node *block = column->parent->parent;
  MemoryOut out;
  for (const vesk_node *node : std::vector<const vesk_node *>{block, column->parent, column}) {
    EXPECT_EQ(vesk_write_ws_prologue(node, out.file(), 0), 0);
    EXPECT_EQ(vesk_write_ws_emlogue(node, out.file(), 0), 0);
    EXPECT_EQ(vesk_write_ws_epilogue(node, out.file(), 0), 0);
  }
  EXPECT_EQ(out.text(), "");
  // Null arguments are refused even with the flag off, so this check does not wait for the flag.
  EXPECT_EQ(vesk_write_ws_prologue(nullptr, out.file(), 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_write_ws_prologue(block, nullptr, 0), VESK_ERR_ARGUMENT);
}

TEST(WriteWs, RecordsAreWrittenAsTheLayoutTheyStandFor) {
  Handle h;
  ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
  // The stored form: a parenthesised list of the layout runs, each a quoted
  // string, or a text field whose lines begin with a column mark.
  const std::string before = typed(0xCB, "\n;1:# first\n1:\n;");
  const std::string after = typed(0xCB, "\"9:  \",\n;12: # last\n;");
  ASSERT_EQ(vesk_new_category(h, "ws_"), 0);
  ASSERT_EQ(vesk_new_column(h, "ws_"), 0);
  ASSERT_EQ(vesk_set_columnrow(h.get()->node, 0, vesk_copy_string(nullptr, before.c_str() + 1, '\xCB'), 1), 0);
  ASSERT_EQ(vesk_new_column(h, "epilogue"), 0);
  ASSERT_EQ(vesk_set_columnrow(h.get()->node, 0, vesk_copy_string(nullptr, after.c_str() + 1, '\xCB'), 1), 0);
  vesk_node *block = h.get()->node->parent->parent;
  MemoryOut out(80, VESK_PARSE_WS);
  EXPECT_EQ(vesk_write_ws_prologue(block, out.file(), 0), 0);
  EXPECT_EQ(vesk_write_ws_emlogue(block, out.file(), 0), 0);
  EXPECT_EQ(vesk_write_ws_epilogue(block, out.file(), 0), 0);
  EXPECT_EQ(out.text(), "# first\n\n   # last\n");
  EXPECT_EQ(vesk_write_ws_prologue(h.get()->node, out.file(), 0), VESK_ERR_ARGUMENT);

  // The whole tree: no header lines, the records in place of the blank
  // lines, and the "ws_" category never written as one.  A category made
  // by calls, without records, is written as usual.
  ASSERT_EQ(vesk_find_datablock(h, "d"), 0);
  h.category("c", {"a"}, {{"1"}});
  MemoryOut whole(80, VESK_PARSE_WS);
  FILE *stream = std::tmpfile();
  ASSERT_EQ(vesk_write_file(h, stream, 0, VESK_OUTPUT_CIF, VESK_PARSE_WS, 0), 0);
  std::string text;
  std::rewind(stream);
  for (int c; (c = std::fgetc(stream)) != EOF;)
    text += static_cast<char>(c);
  std::fclose(stream);
  EXPECT_EQ(text, "# first\n\ndata_d\n\n_c.a 1   # last\n");

  // A record a caller stored in another form is written as comment lines.
  Handle other;
  ASSERT_EQ(vesk_new_datablock(other, "e"), 0);
  other.category("ws_", {"ws_"}, {{"note"}});
  MemoryOut lines(80, VESK_PARSE_WS);
  ASSERT_EQ(vesk_find_datablock(other, "e"), 0);
  EXPECT_EQ(vesk_write_ws_prologue(other.get()->node, lines.file(), 0), 0);
  EXPECT_EQ(lines.text(), "#note\n");
}

TEST(WriteWs, CommentLines) {
  struct Case {
    const char *name;
    unsigned char type;
    std::string text;
    unsigned limit;
    std::string expected;
  };
  const std::vector<Case> all = {
      {"a word", 0xC0, "abc", 80, "#abc\n"},
      {"lines of a text", 0xC3, "a\nb", 80, "#a\n#b\n"},
      {"a comment stays one", 0xC3, "#c\n", 80, "#c\n"},
      {"a bracketed list", 0xC9, "1 2", 80, "#[1 2]\n"},
      {"a parenthesised list", 0xCB, "x", 80, "#(x)\n"},
      {"broken at a blank before the limit", 0xC1, "aaaa bbbb cccc dddd", 16,
       "#aaaa bbbb cccc\n#dddd\n"},
  };
  // With limit 16, "#aaaa bbbb cccc" takes 15 characters and adding " dddd" would make 20, so the
  // line breaks at that blank, which is dropped.
  for (const Case &c : all) {
    SCOPED_TRACE(c.name);
    MemoryOut out(c.limit, VESK_PARSE_WS);
    EXPECT_EQ(vesk_write_ws_ascii(typed(c.type, c.text).c_str(), out.file()), 0);
    EXPECT_EQ(out.text(), c.expected);
  }
  // Without the flag the 0x80 text is accepted and not written, while 0xC4 and null are still
  // errors.
  MemoryOut out;
  EXPECT_EQ(vesk_write_ws_ascii(typed(0x80, "untyped").c_str(), out.file()), 0);
  EXPECT_EQ(vesk_write_ws_ascii(typed(0xC4, "binary").c_str(), out.file()), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_write_ws_ascii(nullptr, out.file()), VESK_ERR_ARGUMENT);
  EXPECT_EQ(out.text(), "");
}

}  // namespace
