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

TEST(WriteWs, RecordsAreWrittenAsCommentsAroundTheirNodes) {
  Handle h;
  ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
  h.category("ws_", {"ws_", "emlogue"}, {{"1: ", "x"}});
  h.category("c", {"a", "ws__prologue"}, {{"1", "# note"}});
  ASSERT_EQ(vesk_find_category(h, "ws_"), 0);
  ASSERT_EQ(vesk_find_column(h, "ws_"), 0);
  vesk_node *column = h.get()->node;
  // With the flag on, the one row of ws_ supplies the block's records: column ws_ gives "#1: " and
  // column emlogue gives "#x". There is no epilogue column, so that call succeeds and adds
  // nothing.
  MemoryOut out(80, VESK_PARSE_WS);
  EXPECT_EQ(vesk_write_ws_prologue(column->parent->parent, out.file(), 0), 0);
  EXPECT_EQ(vesk_write_ws_emlogue(column->parent->parent, out.file(), 0), 0);
  EXPECT_EQ(vesk_write_ws_epilogue(column->parent->parent, out.file(), 0), 0);
  EXPECT_EQ(out.text(), "#1: \n#x\n");
  // The same call on this column returned 0 without the flag; with it, a column inside ws_ is an
  // error.
  EXPECT_EQ(vesk_write_ws_prologue(column, out.file(), 0), VESK_ERR_ARGUMENT);

  // The whole tree: no header lines; the records go before and inside the
  // data block and before the category that keeps one.
  FILE *stream = std::tmpfile();
  ASSERT_EQ(vesk_write_file(h, stream, 0, VESK_OUTPUT_CIF, VESK_PARSE_WS, 0), 0);
  std::string text;
  std::rewind(stream);
  for (int c; (c = std::fgetc(stream)) != EOF;)
    text += static_cast<char>(c);
  std::fclose(stream);
  // "# note" already begins with #, so it gets no second one. The records also stay ordinary
  // items, quoted where a blank or a leading # would change how they read.
  EXPECT_EQ(text, "#1: \n\ndata_d\n#x\n\n_ws_.ws_ '1: '\n_ws_.emlogue x\n# note\n\n_c.a 1\n"
                  "_c.ws__prologue '# note'\n");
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
