// Files read with whitespace retention and written with it come back with
// every comment in its place and their layout as it was: the values read
// back are those of the original, and a second round gives the same bytes.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "read_support.h"

namespace {

using vesk_read_test::picture;
using vesk_read_test::Reader;

constexpr int kCif2 = VESK_PARSE_BRACKETS | VESK_PARSE_BRACES | VESK_PARSE_TRIPLE_QUOTES;

// The handle's tree written to memory with the given flags, wide or not.
std::string written(vesk_handle handle, int flags, bool wide = false) {
  FILE *stream = std::tmpfile();
  const int err = wide ? vesk_write_widefile(handle, stream, 0, VESK_OUTPUT_CIF, flags, 0)
                       : vesk_write_file(handle, stream, 0, VESK_OUTPUT_CIF, flags, 0);
  EXPECT_EQ(err, 0);
  std::string text;
  std::rewind(stream);
  for (int c; (c = std::fgetc(stream)) != EOF;)
    text += static_cast<char>(c);
  std::fclose(stream);
  return text;
}

const vesk_node *root_of(vesk_handle handle) {
  const vesk_node *node = handle->node;
  while (node->parent != nullptr)
    node = node->parent;
  return node;
}

// The comments of a text: every "#" outside quotes and text fields up to
// its line end, trailing blanks dropped, with their counts.
std::map<std::string, int> comments_of(const std::string &text) {
  std::map<std::string, int> found;
  bool in_field = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] == ';') {
      in_field = !in_field;
      continue;
    }
    if (in_field)
      continue;
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (quote != 0) {
        if (c == quote && (i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\t'))
          quote = 0;
      } else if ((c == '\'' || c == '"') && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
        quote = c;
      } else if (c == '#') {
        std::string comment = line.substr(i);
        comment.erase(comment.find_last_not_of(" \t") + 1);
        ++found[comment];
        break;
      }
    }
  }
  return found;
}

struct Case {
  const char *name;
  std::string text;
  int flags;             // read flags beside VESK_PARSE_WS; also given to the writer
  std::string expected;  // the text written, when it differs from the input
};

// A loop long enough to be read in runs of many values, laid out in every
// way a run meets: aligned and tab-separated values, rows broken across
// lines, comment lines and trailing comments, and a gap of many blank lines.
std::string long_loop() {
  std::string text = "data_long\n# rows of a long loop\nloop_\n_r.id\n_r.name\n_r.x\n_r.y\n";
  char line[128];
  for (int i = 1; i <= 400; ++i) {
    if (i % 50 == 0)
      text += "\n# rows from " + std::to_string(i) + "\n";
    if (i == 123)
      text += std::string(300, '\n');
    const char *layouts[] = {"%d  %s  %8.3f %7.2f\n", "%d\t%s\t%.3f\t%.2f\n",
                             "  %d %s\n      %8.3f  %7.2f   # broken row\n",
                             "%-5d%-6s%9.3f%8.2f\n"};
    const int n = std::snprintf(line, sizeof line, layouts[i % 4], i, i % 3 == 0 ? "CA" : "N",
                                i * 1.25, i * -0.5);
    text.append(line, static_cast<size_t>(n));
  }
  return text + "# end\n";
}

// Files of the kinds people keep by hand: comments before, between and
// after data blocks, save frames, loops, items and values; blank lines;
// aligned columns.
const std::vector<Case> &cases() {
  static const std::vector<Case> all = {
      {"a structure file with aligned items and loops",
       "# Written by hand\n"
       "#  second header line\n"
       "\n"
       "data_1abc\n"
       "#\n"
       "_entry.id   1ABC\n"
       "#\n"
       "_cell.length_a    61.200   # from the refinement\n"
       "_cell.length_b    61.200\n"
       "_cell.angle_gamma 120.00\n"
       "#\n"
       "loop_\n"
       "_atom_site.id\n"
       "_atom_site.type_symbol   # element\n"
       "_atom_site.Cartn_x\n"
       "1  N  12.345\n"
       "2  C  13.001  # alpha carbon\n"
       "# the side chain\n"
       "3  O   9.870\n"
       "#\n",
       0, ""},
      {"comments between data blocks, a text field and the end of input",
       "data_a\n"
       "_x.note\n"
       ";\n"
       "a note with # inside it\n"
       "and a ; in the middle\n"
       ";\n"
       "# between the blocks\n"
       "\n"
       "data_b   # heading comment\n"
       "_x.y \"it's\" _x.z \"say # no\"\n"
       "_x.w 'a # b'\n"
       "# last line",
       0,
       "data_a\n"
       "_x.note\n"
       ";\n"
       "a note with # inside it\n"
       "and a ; in the middle\n"
       ";\n"
       "# between the blocks\n"
       "\n"
       "data_b   # heading comment\n"
       "_x.y \"it's\" _x.z \"say # no\"\n"
       "_x.w 'a # b'\n"
       "# last line\n"},
      {"a dictionary with save frames",
       "##############\n"
       "data_dict\n"
       "    _dictionary.title   demo\n"
       "\n"
       "    save_first\n"
       "    # inside the frame\n"
       "    _item.name     '_a.b'\n"
       "    loop_ _item_enum.value   x  y   # choices\n"
       "       z\n"
       "    # before the end of the frame\n"
       "    save_\n"
       "\n"
       "save_second\n"
       "_item.name '_a.c'\n"
       "save_\n"
       "# after the frames\n",
       0, ""},
      {"a single-row loop and a loop of one column",
       "data_x\n"
       "loop_ _one.a 1\n"
       "loop_\n"
       "  _many.v\n"
       "  1\n"
       "  2   # two\n",
       0, ""},
      {"CIF 2 lists and tables keep what is inside them",
       "#\\#CIF_2.0\n"
       "data_c\n"
       "_x.list  [1 2  # inner\n"
       "   3]\n"
       "_x.table {'k':v   'l':[a b]}  # after\n",
       kCif2, ""},
      {"CIF 2 lists and tables whose first item is a list or table",
       "#\\#CIF_2.0\ndata_c\n_x.a  [{}]\n_x.b [[1 2] 3]\n_x.c {'k':[a]}  # end\n", kCif2, ""},
      {"a comment just inside the opening bracket of a list",
       "#\\#CIF_2.0\ndata_c\n_x.l [# inside\n 1 2]\n_x.m  {# keys\n'k':v}\n", kCif2, ""},
      {"CIF 2 lists nested at their first item, two and three deep",
       "#\\#CIF_2.0\n"
       "data_c\n"
       "_x.nested  [[1 2] [3]]\n"
       "_x.deeper [[[a]] b]   # after\n"
       "_x.table {'k':[[v]]}\n",
       kCif2, ""},
      {"a file without comments and one blank before its heading",
       " data_x\n_a.b 1\n", 0, ""},
      {"a long loop read in runs", long_loop(), 0, ""},
      {"blanks at the end of the input, after the last value", "data_c\n_c.m 4  ", 0,
       "data_c\n_c.m 4\n"},
      {"a category of the file's own named like the records is data",
       "data_x\n_ws_notes.text   'kept as data'  # note\n_ws_list.a 1\n", 0, ""},
      {"words that begin with a semicolon after their layout",
       "data_x\n_a.b\t;x\n_a.c   ;y\nloop_ _l.v\n ;z\n", 0, ""},
      {"a vertical tab or form feed as the blank before a comment or a value",
       "data_x\nloop_ _l.x _l.y\n a b\v# row\n c\fd\n", 0, ""},
      {"a category read in two loops, each after its own comment",
       "data_x\n# first loop\nloop_\n_a.b\n1\n2\n\n# second loop\nloop_\n_a.c\n3\n4\n5\n", 0,
       ""},
      {"a file of comments only", "# nothing but comments\n#\n\n   # indented, after a blank line\n",
       0, ""},
      {"a value too wide for the rest of its line starts the next, without the blanks before it",
       "data_w\n_a.long_item_name    'a quoted value that does not fit on the line where it stood, at all'\n"
       "_a.next 1\n",
       0,
       "data_w\n_a.long_item_name\n'a quoted value that does not fit on the line where it stood, at all'\n"
       "_a.next 1\n"},
  };
  return all;
}

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class WsRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(WsRoundTrip, CommentsAndLayoutComeBack) {
  const Case &c = GetParam();
  const int flags = c.flags | VESK_PARSE_WS;
  Reader keeping;
  ASSERT_EQ(keeping.read(c.text, flags), 0) << c.text;
  const std::string once = written(keeping.handle(), flags);
  EXPECT_EQ(once, c.expected.empty() ? c.text : c.expected);
  EXPECT_EQ(comments_of(once), comments_of(c.text));

  // The values are those of the original, as a read without the flag
  // gives them, and the output holds no "ws_" category.
  Reader original, again;
  ASSERT_EQ(original.read(c.text, c.flags), 0);
  ASSERT_EQ(again.read(once, c.flags), 0);
  EXPECT_EQ(picture(root_of(again.handle())), picture(root_of(original.handle())));

  // Read and written once more: the same bytes.
  Reader second;
  ASSERT_EQ(second.read(once, flags), 0);
  EXPECT_EQ(written(second.handle(), flags), once);
}

INSTANTIATE_TEST_SUITE_P(Files, WsRoundTrip, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                           return "case" + std::to_string(info.index);
                         });

TEST(WsRoundTrip, WithoutTheFlagNothingIsKept) {
  const std::string text = "# note\ndata_x\n_a.b 1 # after\nloop_ _c.d 2 3\n";
  Reader plain;
  ASSERT_EQ(plain.read(text), 0);
  EXPECT_EQ(picture(root_of(plain.handle())), "data_x{a{b[w\"1\"]} c{d[w\"2\" w\"3\"]}}");
  EXPECT_EQ(plain.handle()->commentfile, nullptr);
  // A tree read with the flag and written without it is written as it
  // always is, its "ws_" records as the categories they are.
  Reader keeping;
  ASSERT_EQ(keeping.read(text, VESK_PARSE_WS), 0);
  EXPECT_EQ(written(plain.handle(), 0).find("note"), std::string::npos);
  EXPECT_NE(written(keeping.handle(), 0).find("_ws_.ws_"), std::string::npos);
}

TEST(WsRoundTrip, ACommentAgainstATokenIsWrittenApartFromIt) {
  // The quotes of '' end at the "#" under the CIF 2 rules (the reader
  // warns of the missing blank); written after the bare name of the empty
  // column, the comment would join that name.
  const int flags = kCif2 | VESK_PARSE_DELIMS | VESK_PARSE_WS;
  const std::string text = "loop_ _l.l _l.''#\nl";
  Reader keeping;
  ASSERT_EQ(keeping.read(text, flags), 0);
  const std::string once = written(keeping.handle(), flags);
  Reader again;
  ASSERT_EQ(again.read(once, flags & ~VESK_PARSE_WS), 0) << once;
  EXPECT_EQ(picture(root_of(again.handle())), "data_{l{l[s\"\"] [w\"l\"]}}");
  EXPECT_NE(once.find("_l. #\n"), std::string::npos) << once;
}

TEST(WsRoundTrip, EditsAfterTheReadAreWrittenInTheUsualLayout) {
  Reader keeping;
  ASSERT_EQ(keeping.read("data_x   # keep me\n_a.b 1\n_a.c 2\n", VESK_PARSE_WS), 0);
  vesk_handle h = keeping.handle();
  // A changed value keeps the layout before it; a new item and a new
  // category are written as the writer writes them.
  ASSERT_EQ(vesk_find_category(h, "a"), 0);
  ASSERT_EQ(vesk_find_column(h, "c"), 0);
  ASSERT_EQ(vesk_set_value(h, "two words"), 0);
  ASSERT_EQ(vesk_new_column(h, "d"), 0);
  ASSERT_EQ(vesk_set_value(h, "3"), 0);
  ASSERT_EQ(vesk_find_datablock(h, "x"), 0);
  ASSERT_EQ(vesk_new_category(h, "n"), 0);
  ASSERT_EQ(vesk_new_column(h, "m"), 0);
  ASSERT_EQ(vesk_new_row(h), 0);
  ASSERT_EQ(vesk_set_value(h, "4"), 0);
  const std::string text = written(h, VESK_PARSE_WS);
  EXPECT_EQ(text, "data_x   # keep me\n_a.b 1\n_a.c 'two words'\n_a.d 3\n\n_n.m 4\n");
  Reader again;
  ASSERT_EQ(again.read(text), 0);
  EXPECT_EQ(picture(root_of(again.handle())),
            "data_x{a{b[w\"1\"] c[s\"two words\"] d[w\"3\"]} n{m[w\"4\"]}}");
}

}  // namespace

namespace {

struct BracketCase {
  const char *text;  // the value text, without its outer delimiters
  unsigned char type;
  size_t depth, index;
  const char *item;  // null: no such item
  int more;
};

TEST(FindBracketstring, ItemsOfNestedListsAndTables) {
  const std::vector<BracketCase> cases = {
      {"1 2 3", 0xC9, 1, 0, "1", 1},
      {"1 2 3", 0xC9, 1, 2, "3", 0},
      {"1 2 3", 0xC9, 1, 3, nullptr, 0},
      {"1 2 3", 0xC9, 0, 0, "1 2 3", 0},
      {"a, [b c] 'd e'", 0xC9, 1, 1, "[b c]", 1},
      {"a, [b c] 'd e'", 0xC9, 1, 2, "'d e'", 0},
      {"a [b c] [d [e]]", 0xC9, 2, 0, "b", 1},
      {"a [b c] [d [e]]", 0xC9, 2, 2, "d", 1},
      {"a [b c] [d [e]]", 0xC9, 2, 3, "[e]", 0},
      {"a [b c] [d [e]]", 0xC9, 3, 0, "e", 0},
      {"'k':v \"l\":[1 2]", 0xCA, 1, 3, "[1 2]", 0},
      {"'k':v \"l\":[1 2]", 0xCA, 2, 1, "2", 0},
      // A table's key and value are items of their own, in reading order;
      // a ":" inside a word belongs to the word.
      {"'k':v \"l\":[1 2]", 0xCA, 1, 0, "'k'", 1},
      {"'k':v \"l\":[1 2]", 0xCA, 1, 1, "v", 1},
      {"'k':v \"l\":[1 2]", 0xCA, 1, 2, "\"l\"", 1},
      {"'at':12:30 'to':'b'", 0xCA, 1, 1, "12:30", 1},
      {"'at':12:30 'to':'b'", 0xCA, 1, 3, "'b'", 0},
      {"'at':12:30 'to':'b'", 0xCA, 1, 4, nullptr, 0},
      {"a:b {'k':x:y}", 0xC9, 1, 0, "a:b", 1},
      {"a:b {'k':x:y}", 0xC9, 2, 0, "'k'", 1},
      {"a:b {'k':x:y}", 0xC9, 2, 1, "x:y", 0},
      {"x # a comment [y]\n z", 0xCB, 1, 1, "z", 0},
      {"'''a ] b''' c", 0xC9, 1, 0, "'''a ] b'''", 1},
      {"word", 0xC0, 1, 0, "word", 0},
      {"word", 0xC0, 2, 0, nullptr, 0},
  };
  for (const BracketCase &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " depth " + std::to_string(c.depth) + " index " +
                 std::to_string(c.index));
    const char type = static_cast<char>(c.type);
    char *item = nullptr, *item_end = nullptr;
    int more = -1;
    ASSERT_EQ(vesk_find_bracketstring(c.text, c.text + std::strlen(c.text), &type, &item, &item_end,
                                      &more, c.depth, c.index),
              0);
    if (c.item == nullptr) {
      EXPECT_EQ(item, nullptr);
    } else {
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(std::string(item, item_end), c.item);
    }
    EXPECT_EQ(more, c.more);
  }
}

TEST(FindBracketstring, RefusesBadArgumentsAndDeepNesting) {
  const char *text = "1 2";
  const char list = static_cast<char>(0xC9), binary = static_cast<char>(0xC4);
  char *item = reinterpret_cast<char *>(1), *item_end = reinterpret_cast<char *>(1);
  int more = 0;
  EXPECT_EQ(vesk_find_bracketstring(text + 2, text, &list, &item, &item_end, &more, 1, 0),
            VESK_ERR_ARGUMENT);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(item_end, nullptr);
  EXPECT_EQ(vesk_find_bracketstring(text, text + 3, &binary, &item, &item_end, &more, 1, 0),
            VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_find_bracketstring(nullptr, text, &list, &item, &item_end, &more, 1, 0),
            VESK_ERR_ARGUMENT);
  // 100,000 lists inside one another: refused, not followed.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(vesk_find_bracketstring(deep.data(), deep.data() + deep.size(), &list, &item,
                                    &item_end, &more, 2, 0),
            VESK_ERR_FORMAT);
}

}  // namespace
