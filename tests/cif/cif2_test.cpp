// CIF 2 as other software writes it: the files of DDLm dictionaries and
// of other CIF 2 writers read as they are meant (colons in words, a
// byte-order mark, frame names with braces, repeated names reported), and
// what Vesk writes under the CIF 2 rules opens with the magic line and
// reads back, in Vesk and in PyCifRW, with the same values.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "read_support.h"
#include "write_support.h"

namespace {

using vesk_read_test::Reader;

constexpr int kCif2 = VESK_PARSE_BRACES | VESK_PARSE_BRACKETS | VESK_PARSE_TRIPLE_QUOTES |
                      VESK_PARSE_DELIMS | VESK_PARSE_UTF8;

std::string warning(int line, int col, const std::string &m) {
  return "warning input line " + std::to_string(line) + " (" + std::to_string(col) + ") -- " + m;
}
std::string error(int line, int col, const std::string &m) {
  return "error input line " + std::to_string(line) + " (" + std::to_string(col) + ") -- " + m;
}

struct ReadCase {
  const char *what;
  std::string text;
  int flags;
  std::string tree;
  std::vector<std::string> log;
  int result;
};

void check(const ReadCase &c) {
  SCOPED_TRACE(c.what);
  Reader reader;
  EXPECT_EQ(reader.read(c.text, c.flags), c.result);
  EXPECT_EQ(reader.tree(), c.tree);
  EXPECT_EQ(reader.log(), c.log);
}

TEST(Cif2Read, AColonIsPartOfAWordOutsideATable) {
  const ReadCase cases[] = {
      {"a range, an open range and a leading colon", "data_x _r.a 0.0:1.0 _r.b 0.0: _r.c :x", kCif2,
       "data_x{r{a[w\"0.0:1.0\"] b[w\"0.0:\"] c[w\":x\"]}}", {}, 0},
      {"a colon in a data name", "data_x _a.b:c 1", kCif2, "data_x{a{b:c[w\"1\"]}}", {}, 0},
      {"a loop of ranges", "data_x loop_ _r.v 1:2 3: :4", kCif2,
       "data_x{r{v[w\"1:2\" w\"3:\" w\":4\"]}}", {}, 0},
      {"in a table a colon still ends the key", "data_x _t.v {\"k\":1 'm':[a b:c]}", kCif2,
       "data_x{t{v[{\"\\\"k\\\":1 'm':[a b:c]\"]}}", {}, 0},
      {"CIF 1.1 as before", "data_x _r.a 0.0:1.0", 0, "data_x{r{a[w\"0.0:1.0\"]}}", {}, 0},
      {"a comma still ends a word", "data_x _r.a 1,2", kCif2, "data_x{r{a[w\"1\"]}}",
       {warning(1, 14, "invalid separator"), error(1, 15, "value without tag")}, VESK_ERR_FORMAT},
  };
  for (const ReadCase &c : cases)
    check(c);
}

TEST(Cif2Read, AByteOrderMarkBeforeTheMagicLineIsPassedOver) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string body = "data_x _a.b 1\n";
  for (const std::string &text : {bom + "#\\#CIF_2.0\n" + body, bom + body, bom + "\n" + body}) {
    for (const int flags : {0, kCif2, kCif2 | VESK_PARSE_WIDE, VESK_PARSE_UTF8}) {
      for (const int how : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "flags " << flags << " way " << how << " text " << text.size());
        Reader reader;
        const int result = how == 0 ? reader.read(text, flags) : reader.read_stream(text, flags, how == 2);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(reader.tree(), "data_x{a{b[w\"1\"]}}");
        EXPECT_EQ(reader.log(), std::vector<std::string>{});
      }
    }
  }
  // With whitespace kept, the mark is not part of the layout either.
  {
    Reader reader;
    EXPECT_EQ(reader.read(bom + "#\\#CIF_2.0\n" + body, kCif2 | VESK_PARSE_WS), 0);
    EXPECT_EQ(reader.log(), std::vector<std::string>{});
  }
  const ReadCase cases[] = {
      {"a mark alone", bom, kCif2, "", {"warning -- no data blocks found"}, 0},
      {"a mark elsewhere is no mark", "data_x _a.b 1\n" + bom + "_a.c 2", 0, "data_x{a{b[w\"1\"]}}",
       {warning(2, 1, "invalid character"), warning(2, 2, "invalid character"), warning(2, 3, "invalid character"),
        error(2, 1, "value without tag"), error(2, 9, "value without tag")},
       VESK_ERR_FORMAT},
  };
  for (const ReadCase &c : cases)
    check(c);
}

TEST(Cif2Read, BlockAndFrameNamesRunToTheNextBlank) {
  const ReadCase cases[] = {
      {"braces and quotes in names", "data_d{1} save_with{2} _a.b 1 save_ save_q'x\" _a.b 2 save_", kCif2,
       "data_d{1}{save_with{2}{a{b[w\"1\"]}} save_q'x\"{a{b[w\"2\"]}}}", {}, 0},
      {"a comma in a frame name", "data_x save_a,b _a.b 1 save_", kCif2, "data_x{save_a,b{a{b[w\"1\"]}}}", {}, 0},
      {"the same without the CIF 2 rules", "data_d{1} save_with{2} _a.b 1 save_", 0,
       "data_d{1}{save_with{2}{a{b[w\"1\"]}}}", {}, 0},
      {"a brace after an item name still ends it", "data_x _a.b{1}", kCif2, "data_x{a{b[{\"1\"]}}",
       {warning(1, 12, "invalid separator")}, 0},
  };
  for (const ReadCase &c : cases)
    check(c);
}

TEST(Cif2Read, ADataNameGivenTwiceIsAnError) {
  const std::string dup = "item name repeated in data block";
  const ReadCase cases[] = {
      {"an item twice: the first value stays", "data_x _a.b 1 _a.b 2", 0, "data_x{a{b[w\"1\"]}}",
       {error(1, 15, dup)}, VESK_ERR_FORMAT},
      {"an item without a period twice: one category", "data_x _x 1 _x 2", 0, "data_x{_x{_x[w\"1\"]}}",
       {error(1, 13, dup)}, VESK_ERR_FORMAT},
      {"names compare without case", "data_x _A.b 1 _a.B 2 _Q 3 _q 4", 0, "data_x{A{b[w\"1\"]} _Q{_Q[w\"3\"]}}",
       {error(1, 15, dup), error(1, 27, dup)}, VESK_ERR_FORMAT},
      {"in a save frame", "data_x save_s _a.b 1 _a.b 2 save_", 0, "data_x{save_s{a{b[w\"1\"]}}}",
       {error(1, 22, "item name repeated in save frame")}, VESK_ERR_FORMAT},
      {"blocks and frames have names of their own",
       "data_x _a.b 1 save_s _a.b 2 save_ save_t _a.b 3 save_ data_y _a.b 4", 0,
       "data_x{a{b[w\"1\"]} save_s{a{b[w\"2\"]}} save_t{a{b[w\"3\"]}}} data_y{a{b[w\"4\"]}}", {}, 0},
      {"after a frame the block's names hold again", "data_x _a.b 1 save_s _a.c 2 save_ _a.b 3", 0,
       "data_x{a{b[w\"1\"]} save_s{a{c[w\"2\"]}}}", {error(1, 35, dup)}, VESK_ERR_FORMAT},
      {"a loop's item given again as an item", "data_x loop_ _p _q 1 2 _q 3", 0,
       "data_x{_p{_p[w\"1\"] _q[w\"2\"]}}", {error(1, 24, dup)}, VESK_ERR_FORMAT},
      {"an item given again in a loop: the loop's values apart", "data_x _a.b 1 loop_ _a.b _a.c 2 3 4 5", 0,
       "data_x{a{b[w\"1\"] b[w\"2\" w\"4\"] c[w\"3\" w\"5\"]}}", {error(1, 21, dup), warning(1, 37, "incomplete row in category a")}, VESK_ERR_FORMAT},
      {"given again in a loop that names it twice", "data_x _a.b 1 loop_ _a.b _a.b 2 3", 0,
       "data_x{a{b[w\"1\"] b[w\"2\" w\"3\"]}}",
       {error(1, 21, dup), error(1, 28, "item name repeated in loop"), warning(1, 33, "incomplete row in category a")},
       VESK_ERR_FORMAT},
      {"the same without periods: one category", "data_x _x 1 loop_ _x 2 3", 0,
       "data_x{_x{_x[w\"1\"] _x[w\"2\" w\"3\"]}}", {error(1, 19, dup), warning(1, 24, "incomplete row in category _x")}, VESK_ERR_FORMAT},
      {"a name that had no value takes the later one", "data_x _a.b _a.c 1 _a.b 2", 0,
       "data_x{a{b[w\"2\"] c[w\"1\"]}}",
       {error(1, 13, "data name with no value"), warning(1, 20, "incomplete row in category a"), error(1, 20, dup)},
       VESK_ERR_FORMAT},
      {"distinct names of one category", "data_x _a.b 1 _a.c 2 _ab 3", 0,
       "data_x{a{b[w\"1\"] c[w\"2\"]} _ab{_ab[w\"3\"]}}", {}, 0},
  };
  for (const ReadCase &c : cases)
    check(c);
}

TEST(Cif2Read, ACif11ValueOpeningWithABracketIsWarnedAbout) {
  const std::string reserved = "unquoted value begins with a reserved character";
  const ReadCase cases[] = {
      {"opening and closing brackets", "data_x _a.b [x] _a.c ]y _a.d x[ _a.e '[q'", 0,
       "data_x{a{b[w\"[x]\"] c[w\"]y\"] d[w\"x[\"] e[s\"[q\"]}}", {warning(1, 13, reserved), warning(1, 22, reserved)},
       0},
      {"in a loop", "data_x loop_ _a.b 1 [2", 0, "data_x{a{b[w\"1\" w\"[2\"]}}", {warning(1, 21, reserved)}, 0},
      {"a list under the CIF 2 rules", "data_x _a.b [x]", kCif2, "data_x{a{b[[\"x\"]}}", {}, 0},
  };
  for (const ReadCase &c : cases)
    check(c);
}

// ---- writing ----

std::string written(vesk_handle handle, int flags, bool wide, std::string *warnings = nullptr) {
  FILE *stream = std::tmpfile();
  testing::internal::CaptureStderr();
  const int err = wide ? vesk_write_widefile(handle, stream, 0, VESK_OUTPUT_CIF, flags, 0)
                       : vesk_write_file(handle, stream, 0, VESK_OUTPUT_CIF, flags, 0);
  const std::string stderr_text = testing::internal::GetCapturedStderr();
  if (warnings != nullptr)
    *warnings = stderr_text;
  EXPECT_EQ(err, 0);
  std::rewind(stream);
  std::string out;
  for (int c; (c = std::fgetc(stream)) != EOF;)
    out += static_cast<char>(c);
  std::fclose(stream);
  return out;
}

TEST(Cif2Write, CifTwoOutputOpensWithTheMagicLine) {
  Reader reader;
  ASSERT_EQ(reader.read("data_x _a.b 1", 0), 0);
  const std::string header = "###CBF: VERSION 1.6\n# CIF file written by Vesk v0.9.0\n";
  for (const bool wide : {false, true}) {
    EXPECT_EQ(written(reader.handle(), kCif2, wide).rfind("#\\#CIF_2.0\n" + header, 0), 0u);
    EXPECT_EQ(written(reader.handle(), VESK_PARSE_DELIMS, wide).rfind("#\\#CIF_2.0\n" + header, 0), 0u);
    // Without the CIF 2 rules the file is CIF 1.1, as before.
    EXPECT_EQ(written(reader.handle(), 0, wide).rfind(header, 0), 0u);
    EXPECT_EQ(written(reader.handle(), kCif2 & ~VESK_PARSE_DELIMS, wide).rfind(header, 0), 0u);
  }
}

// Every CIF 2 construct, written under the CIF 2 rules at either width
// and read again: the same tree, with no fold markers and no warning.
TEST(Cif2Write, EveryConstructComesBackAsItWentIn) {
  const std::string text =
      "\xEF\xBB\xBF#\\#CIF_2.0\n"
      "data_d{1}\n"
      "_v.range 0.0:1.0\n"
      "_v.open 5:\n"
      "_v.list [1 'two' \"three\" '''four''' [5 [6]] {'k':7}]\n"
      "_v.empty_list []\n"
      "_v.table {'a':1 \"b\":[x y] 'c':{'d':'e f'}}\n"
      "_v.empty_table {}\n"
      "_v.lines [1 # a comment between items\n"
      "  2\n"
      "  {'k':\n"
      "   v}]\n"
      "_v.tq1 \"\"\" x \"\"\"\n"
      "_v.tq2 '''a \n"
      "b '''\n"
      "_v.tq3 \"\"\"line one\n"
      "line two\"\"\"\n"
      "_v.quotes \"it's\"\n"
      "_v.both \"\"\"it's \"x\" \"\"\"\n"
      "_v.text\n"
      ";\n"
      "a text field\n"
      ";\n"
      "save_with{2}\n"
      "_f.colon a:b\n"
      "save_\n"
      "loop_\n"
      "_l.a _l.b\n"
      "[1 2] {'x':1}\n"
      "'''m\n"
      "n''' 3:4\n";
  Reader original;
  ASSERT_EQ(original.read(text, kCif2), 0) << testing::PrintToString(original.log());
  EXPECT_EQ(original.log(), std::vector<std::string>{});
  const std::string tree = original.tree();
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "80 columns");
    std::string warnings;
    const std::string out = written(original.handle(), kCif2, wide, &warnings);
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(out.find("\\\n"), std::string::npos) << out;
    Reader again;
    EXPECT_EQ(again.read(out, kCif2), 0) << out;
    EXPECT_EQ(again.log(), std::vector<std::string>{}) << out;
    EXPECT_EQ(again.tree(), tree) << out;
  }
}

// A short value holding both quote kinds needs a text field, not the
// folding protocol; a triple-quoted value is folded only where a line
// must be cut.
TEST(Cif2Write, FoldingOnlyWhereALineMustBeCut) {
  Reader reader;
  // Read under the CIF 1.1 quoting rules (a quote followed by a letter is
  // text), with triple quotes.
  ASSERT_EQ(reader.read("data_x _a.both 'it's \"x\"'\n_a.blank \"\"\" x \"\"\"\n_a.blanks '''a \nb '''\n",
                        VESK_PARSE_TRIPLE_QUOTES),
            0);
  for (const int flags : {VESK_PARSE_TRIPLE_QUOTES, kCif2}) {
    for (const bool wide : {false, true}) {
      SCOPED_TRACE(testing::Message() << "flags " << flags << (wide ? " wide" : " 80 columns"));
      std::string warnings;
      const std::string out = written(reader.handle(), flags, wide, &warnings);
      EXPECT_EQ(warnings, "");
      EXPECT_EQ(out.find("\\\n"), std::string::npos) << out;
      EXPECT_NE(out.find("_a.both\n;it's \"x\"\n;\n"), std::string::npos) << out;
      EXPECT_NE(out.find("_a.blank \"\"\" x \"\"\"\n"), std::string::npos) << out;
      EXPECT_NE(out.find("_a.blanks '''a \nb '''\n"), std::string::npos) << out;
    }
  }
}

// The items of a list or table's text, as a reader takes them: quoted
// strings whole, brackets, braces and the colon after a key on their own,
// other words between blanks; comments dropped.
std::vector<std::string> construct_items(const std::string &text) {
  std::vector<std::string> items;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n')
        ++i;
    } else if (c == '[' || c == ']' || c == '{' || c == '}' || c == ':') {
      items.emplace_back(1, c);
      ++i;
    } else if (c == '\'' || c == '"') {
      const std::string close = text.compare(i, 3, std::string(3, c)) == 0 ? std::string(3, c) : std::string(1, c);
      const size_t end = text.find(close, i + close.size());
      const size_t stop = end == std::string::npos ? text.size() : end + close.size();
      items.push_back(text.substr(i, stop - i));
      i = stop;
    } else {
      const size_t end = text.find_first_of(" \t\r\n[]{}", i);
      const size_t stop = end == std::string::npos ? text.size() : end;
      items.push_back(text.substr(i, stop - i));
      i = stop;
    }
  }
  return items;
}

// Lists and tables that do not fit a line, or whose last line was a
// comment, are written across lines with line breaks between items: they
// read back as lists and tables with the same items, at either width.
TEST(Cif2Write, ListsAndTablesAcrossLinesKeepTheirType) {
  std::string long_list = "[";
  for (int i = 0; i < 40; ++i)
    long_list += " item" + std::to_string(i) + " 'quoted item " + std::to_string(i) + "'";
  long_list += "]";
  std::string very_long_table = "{";
  for (int i = 0; i < 150; ++i)
    very_long_table += "'key" + std::to_string(i) + "':[" + std::to_string(i) + " \"" + std::string(10, 'v') + "\"] ";
  very_long_table += "}";
  const std::string text = "data_x\n"
                           "_v.comment_last [1 2 # the last line is a comment\n"
                           "]\n"
                           "_v.table_comment {'a':1 # a comment\n"
                           "  'b':2 # another\n"
                           "}\n"
                           "_v.long " + long_list + "\n"
                           "_v.very_long " + very_long_table + "\n"
                           "_v.nested {'k':" + long_list + " 'm':{'n':'''x\ny''' 'o':" + long_list + "}}\n"
                           "_v.text_item [x\n;a text field\nin a list\n;\n" + long_list + "]\n"
                           "loop_\n_l.a\n" + long_list + "\n[3 # c\n]\n";
  Reader original;
  ASSERT_EQ(original.read(text, kCif2 | VESK_PARSE_WIDE), 0) << testing::PrintToString(original.log());
  const vesk_node *root = original.root();
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "80 columns");
    std::string warnings;
    const std::string out = written(original.handle(), kCif2, wide, &warnings);
    EXPECT_EQ(warnings, "");
    Reader again;
    ASSERT_EQ(again.read(out, kCif2 | (wide ? VESK_PARSE_WIDE : 0)), 0) << out;
    EXPECT_EQ(again.log(), std::vector<std::string>{}) << out;
    for (const unsigned width : vesk_write_test::line_widths(out))
      EXPECT_LE(width, wide ? 2048u : 80u);
    // Block, then categories, then columns, then cells.
    const vesk_node *a = root->child[0], *b = again.root()->child[0];
    ASSERT_EQ(a->children, b->children);
    for (unsigned k = 0; k < a->children; ++k) {
      const vesk_node *ca = a->child[k], *cb = b->child[k];
      ASSERT_EQ(ca->children, cb->children);
      for (unsigned j = 0; j < ca->children; ++j) {
        const vesk_node *x = ca->child[j], *y = cb->child[j];
        SCOPED_TRACE(x->name);
        ASSERT_EQ(x->children, y->children);
        for (unsigned r = 0; r < x->children; ++r) {
          const char *vx = reinterpret_cast<const char *>(x->child[r]);
          const char *vy = reinterpret_cast<const char *>(y->child[r]);
          EXPECT_EQ(vx[0], vy[0]) << "the type changed";
          EXPECT_EQ(construct_items(vx + 1), construct_items(vy + 1));
        }
      }
    }
  }
}

// ---- the dictionaries of the shared test data ----

std::string shared_file(const std::string &relative) {
  for (const std::string &base : {std::string(VESK_SOURCE_DIR) + "/../shared/data",
                                 std::string(VESK_SOURCE_DIR) + "/../../shared/data",
                                 std::string("/work/shared/data")}) {
    const std::string path = base + "/" + relative;
    if (::access(path.c_str(), R_OK) == 0)
      return path;
  }
  return "";
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tree below node as its values mean: folded values unfolded, and
// single and double quotes alike (a quote inside a value picks the other);
// with `any_text`, text fields too (a quoted value too long for the line
// is folded in one).
std::string meaning(const vesk_node *node, bool any_text = false) {
  std::string out = node->name != nullptr ? node->name : "~";
  if (node->type == VESK_COLUMN) {
    out += "[";
    for (unsigned int i = 0; i < node->children; ++i) {
      const char *v = reinterpret_cast<const char *>(node->child[i]);
      if (v == nullptr) {
        out += " -";
        continue;
      }
      const unsigned char t = static_cast<unsigned char>(v[0]);
      const bool quoted = t == 0xC1 || t == 0xC2 || (any_text && t == 0xC3);
      const char type = quoted ? 'q' : vesk_read_test::type_letter(t);
      out += std::string(" ") + type + vesk_write_test::unfold(v + 1);
    }
    return out + "]";
  }
  out += "{";
  for (unsigned int i = 0; i < node->children; ++i)
    out += meaning(node->child[i], any_text) + " ";
  return out + "}";
}

constexpr const char *kPython = "/usr/bin/python3";

// PyCifRW's reading of a file, one line per value, sorted.  Values as
// Vesk keeps them: a loop of one row is the same data as single items,
// and the blanks that end a line of a text field are not kept.
constexpr const char *kDumpScript = R"PY(
import re, sys, CifFile
from CifFile.StarFile import StarList, StarDict
def norm(v):
    if isinstance(v, StarList):
        return ['L', [norm(x) for x in v]]
    if isinstance(v, (dict, StarDict)):
        return ['T', sorted((k, norm(x)) for k, x in v.items())]
    if isinstance(v, list):
        return norm(v[0]) if len(v) == 1 else ['R', [norm(x) for x in v]]
    return re.sub(r'[ \t]+(?=\n|$)', '', v)
cf = CifFile.ReadCif(sys.argv[1], grammar=sys.argv[2])
out = []
for k in cf.child_table:
    b = cf[k]
    parent = cf.child_table[k].parent or ''
    for tag in b.keys():
        out.append(repr((parent, k.lower(), tag.lower(), norm(b[tag]))))
out.sort()
print('\n'.join(out))
)PY";

// A file name of this process's own: other test runs may share the
// temporary folder.
std::string scratch_path(const std::string &name) {
  return testing::TempDir() + "vesk_cif2_" + std::to_string(::getpid()) + "_" + name;
}

bool have_pycifrw() {
  return std::system((std::string(kPython) + " -c 'import CifFile' >/dev/null 2>&1").c_str()) == 0;
}

// PyCifRW's listing of the file, or "" when it failed.
std::string pycifrw_listing(const std::string &path, const char *grammar) {
  const std::string script = scratch_path("dump.py");
  const std::string listing = scratch_path("listing.txt");
  std::ofstream(script) << kDumpScript;
  const std::string command = std::string(kPython) + " " + script + " '" + path + "' " + grammar + " >" + listing;
  if (std::system(command.c_str()) != 0)
    return "";
  return slurp(listing);
}

TEST(Cif2Dictionaries, ReadWithNoErrorAndWrittenBackReadTheSame) {
  struct Dictionary {
    const char *file;
    int flags;  // how it is read and written back
    const char *grammar;
  };
  const Dictionary dictionaries[] = {
      {"dictionaries/cif_core_ddlm.dic", kCif2, "2.0"},
      {"dictionaries/ddlm_ddl.dic", kCif2, "2.0"},
      {"dictionaries/cif_core_ddl1.dic", 0, "1.1"},
  };
  const bool pycifrw = have_pycifrw();
  for (const Dictionary &d : dictionaries) {
    SCOPED_TRACE(d.file);
    const std::string path = shared_file(d.file);
    if (path.empty())
      GTEST_SKIP() << "the shared test data are not there";
    Reader original;
    // CIF 2 lines may be 2048 characters long.
    ASSERT_EQ(original.read(slurp(path), d.flags | (d.flags != 0 ? VESK_PARSE_WIDE : 0)), 0);
    EXPECT_EQ(original.handle()->errors, 0);
    const std::string tree = meaning(original.root()), text = meaning(original.root(), true);
    const std::string expected = pycifrw ? pycifrw_listing(path, d.grammar) : "";
    if (pycifrw) {
      EXPECT_NE(expected, "");
    }
    for (const bool wide : {false, true}) {
      SCOPED_TRACE(wide ? "wide" : "80 columns");
      const std::string out = written(original.handle(), d.flags, wide);
      Reader again;
      EXPECT_EQ(again.read(out, d.flags | VESK_PARSE_WIDE), 0);
      EXPECT_EQ(again.handle()->errors, 0);
      if (wide) {
        EXPECT_TRUE(meaning(again.root()) == tree) << "the copy reads differently in Vesk";
      } else {
        EXPECT_TRUE(meaning(again.root(), true) == text) << "the copy reads differently in Vesk";
      }
      // At 80 columns a CIF 2 value with a longer line is folded, which
      // readers without the folding protocol see as text: the wide copy
      // is the one other CIF 2 readers take as it is.
      if (!pycifrw || (d.flags != 0 && !wide))
        continue;
      const std::string copy = scratch_path("copy.cif");
      std::ofstream(copy, std::ios::binary) << out;
      EXPECT_TRUE(pycifrw_listing(copy, d.grammar) == expected) << "the copy reads differently in PyCifRW";
    }
  }
  for (const char *name : {"dump.py", "listing.txt", "copy.cif"})
    std::remove(scratch_path(name).c_str());
}

}  // namespace
