// The grammar and the read entry points: (text, flags) -> (tree, messages
// with severity and position, result).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "read_support.h"

namespace {

using vesk_read_test::Reader;

std::string warning(int line, int col, const std::string &m) {
  return "warning input line " + std::to_string(line) + " (" + std::to_string(col) + ") -- " + m;
}
// Differs from warning() in more than the word: a case whose log holds an error() entry expects
// VESK_ERR_FORMAT as its result, while a case with warnings alone expects 0. Keep the two in step
// when adding a case.
std::string error(int line, int col, const std::string &m) {
  return "error input line " + std::to_string(line) + " (" + std::to_string(col) + ") -- " + m;
}

// One input with all that reading it must yield. The cases fill it by position in braces, so a new
// field has to go at the end, or each table has to change.
struct ReadCase {
  const char *what;
  std::string text;
  // VESK_PARSE_ flags handed to the reader; 0 reads with none of them set.
  int flags;
  // Written as data_name{category{column[values]}}. The mark before a value tells its form: w a
  // bare word, s and d single and double quotes, t a text field, n a null, S triple single quotes.
  // A column with no values is b[], and data_~ is the nameless block made for content before any
  // heading, as against data_ for a heading with an empty name.
  std::string tree;
  // Messages in the order they are reported. An empty list is a check too: the read must then log
  // nothing.
  std::vector<std::string> log;
  int result;
};

// Uses a fresh Reader for each case, so neither a tree nor an error count carries over from the
// case before. The read has to come first, since tree() and log() show its outcome. The EXPECT
// forms let all three comparisons run, and the trace puts the case's description into a failure.
void check(const ReadCase &c) {
  SCOPED_TRACE(c.what);
  Reader reader;
  EXPECT_EQ(reader.read(c.text, c.flags), c.result);
  EXPECT_EQ(reader.tree(), c.tree);
  EXPECT_EQ(reader.log(), c.log);
}

TEST(Read, FileStructure) {
  // A block found empty is reported where it ends: at the next heading, or at the last token if
  // the input stops there. In "data_a data_b _x.y 1 data_c" block a ends at column 8, where data_b
  // starts, and c at column 22, its own heading. When the next heading is also a duplicate, the
  // message about the empty block comes first.
  const ReadCase cases[] = {
      {"an empty file", "", 0, "", {"warning -- no data blocks found"}, 0},
      {"nothing but comments", "# one\n  # two\n", 0, "", {"warning -- no data blocks found"}, 0},
      {"content before any heading", "_a.b 1", 0, "data_~{a{b[w\"1\"]}}", {warning(1, 1, "no data block")}, 0},
      {"a loop before any heading", "loop_ _a.b 1 2", 0, "data_~{a{b[w\"1\" w\"2\"]}}",
       {warning(1, 1, "no data block")}, 0},
      {"a save frame before any heading", "save_s _a.b 1 save_", 0, "data_~{save_s{a{b[w\"1\"]}}}",
       {warning(1, 1, "no data block")}, 0},
      {"a second heading of the same name continues the block", "data_x _a.b 1 data_x _a.c 2", 0,
       "data_x{a{b[w\"1\"] c[w\"2\"]}}", {warning(1, 15, "duplicate data block name")}, 0},
      {"a heading met again after others continues its block, whatever the case", "data_x _a.b 1 data_y data_X _a.c 2",
       0, "data_x{a{b[w\"1\"] c[w\"2\"]}} data_y{}",
       {warning(1, 22, "data block y ends with no content"), warning(1, 22, "duplicate data block name")}, 0},
      {"an empty data block name", "data_ _a.b 1", 0, "data_{a{b[w\"1\"]}}", {warning(1, 1, "empty data block name")},
       0},
      {"every data block that ends empty is reported", "data_a data_b _x.y 1 data_c", 0,
       "data_a{} data_b{x{y[w\"1\"]}} data_c{}",
       {warning(1, 8, "data block a ends with no content"), warning(1, 22, "data block c ends with no content")}, 0},
  };
  for (const ReadCase &c : cases)
    check(c);
}

TEST(Read, ItemsAndValues) {
  // The same stray value gets different messages by what precedes it: "syntax error" after a
  // heading, "value without tag" after an assignment, once for each value. A name left without a
  // value is reported at the name that follows it, and its column stays in the tree without
  // values. In the last case the position is 10, the period of the "_a.b" that starts at column 8,
  // not the start of the name.
  const ReadCase cases[] = {
      {"values of every text form",
       "data_x _a.b 'q' _a.c \"d\" _a.d\n;t\n;\n_a.e ? _a.f . _a.g w", 0,
       "data_x{a{b[s\"q\"] c[d\"d\"] d[t\"t\"] e[n\"?\"] f[n\".\"] g[w\"w\"]}}", {}, 0},
      {"an item name without a period", "data_x _cell_length_a 5.0 loop_ _p _q 1 2", 0,
       "data_x{_cell_length_a{_cell_length_a[w\"5.0\"]} _p{_p[w\"1\"] _q[w\"2\"]}}", {}, 0},
      {"an item given twice is an error; the first value stays", "data_x _a.b 1 _a.b 2", 0,
       "data_x{a{b[w\"1\"]}}", {error(1, 15, "item name repeated in data block")}, VESK_ERR_FORMAT},
      {"a name without value before another name", "data_x _a.b _a.c 1", 0, "data_x{a{b[] c[w\"1\"]}}",
       {error(1, 13, "data name with no value"), warning(1, 18, "incomplete row in category a")}, VESK_ERR_FORMAT},
      {"names without periods without value", "data_x _ab _cd 1", 0, "data_x{_ab{_ab[]} _cd{_cd[w\"1\"]}}",
       {error(1, 12, "data name with no value")}, VESK_ERR_FORMAT},
      {"a value after an assignment", "data_x _a.b 1 2", 0, "data_x{a{b[w\"1\"]}}",
       {error(1, 15, "value without tag")}, VESK_ERR_FORMAT},
      {"values after an assignment", "data_x _a.b 1 2 3", 0, "data_x{a{b[w\"1\"]}}",
       {error(1, 15, "value without tag"), error(1, 17, "value without tag")}, VESK_ERR_FORMAT},
      {"a value directly after a heading", "data_x 1", 0, "data_x{}",
       {error(1, 8, "syntax error"), warning(1, 8, "data block x ends with no content")}, VESK_ERR_FORMAT},
      {"a frame end directly after a heading", "data_x save_", 0, "data_x{}",
       {error(1, 8, "syntax error"), warning(1, 8, "data block x ends with no content")}, VESK_ERR_FORMAT},
      {"a frame end after an assignment", "data_x _a.b 1 save_", 0, "data_x{a{b[w\"1\"]}}",
       {error(1, 15, "syntax error")}, VESK_ERR_FORMAT},
      {"a value as the first token", "1", 0, "data_~{}",
       {warning(1, 1, "no data block"), error(1, 1, "syntax error"),
        warning(1, 1, "data block (null) ends with no content")},
       VESK_ERR_FORMAT},
      {"a name at the end of the input", "data_x _a.b", 0, "data_x{a{b[]}}",
       {error(1, 10, "syntax error"), warning(1, 10, "no rows in category a")}, VESK_ERR_FORMAT},
  };
  for (const ReadCase &c : cases)
    check(c);
}

TEST(Read, Loops) {
  // Values go to the loop's names in turn, and a category whose columns end up uneven gets a
  // warning at the last value. With the names x, y, x and the values 1 to 6, x takes 1, 3, 4 and 6
  // while y takes 2 and 5, so the row is incomplete. A repeat within one loop is placed at the
  // period of the second name (column 26 for a name starting at 24), but a repeat of an earlier
  // item of the block at the start of the name.
  const ReadCase cases[] = {
      {"values are dealt to the columns in turn", "data_x loop_ _a.b _a.c 1 2 3", 0,
       "data_x{a{b[w\"1\" w\"3\"] c[w\"2\"]}}", {warning(1, 28, "incomplete row in category a")}, 0},
      {"a loop over two categories", "data_x loop_ _a.b _c.d 1 2", 0, "data_x{a{b[w\"1\"]} c{d[w\"2\"]}}", {}, 0},
      {"items after a loop", "data_x loop_ _a.b _a.c 1 2 _d.e 3", 0,
       "data_x{a{b[w\"1\"] c[w\"2\"]} d{e[w\"3\"]}}", {}, 0},
      {"a loop adding a column to an item's category", "data_x _a.b 1 loop_ _a.c 2 3", 0,
       "data_x{a{b[w\"1\"] c[w\"2\" w\"3\"]}}", {warning(1, 28, "incomplete row in category a")}, 0},
      {"two loops in turn", "data_x loop_ _a.b 1 2 loop_ _c.d 3", 0, "data_x{a{b[w\"1\" w\"2\"]} c{d[w\"3\"]}}", {},
       0},
      {"a redundant loop_", "data_x loop_ loop_ _a.b 1", 0, "data_x{a{b[w\"1\"]}}",
       {error(1, 14, "redundant \"loop_\"")}, VESK_ERR_FORMAT},
      {"a value right after loop_", "data_x loop_ 1", 0, "data_x{}",
       {error(1, 14, "loop value without tag"), warning(1, 14, "data block x ends with no content")},
       VESK_ERR_FORMAT},
      {"a loop without values at the end", "data_x loop_ _a.b", 0, "data_x{a{b[]}}",
       {error(1, 16, "syntax error"), warning(1, 16, "no rows in category a")}, VESK_ERR_FORMAT},
      // The values of both positions are kept, dealt to the one column in turn.
      {"an item repeated in one loop", "data_x loop_ _a.x _a.y _a.x 1 2 3 4 5 6", 0,
       "data_x{a{x[w\"1\" w\"3\" w\"4\" w\"6\"] y[w\"2\" w\"5\"]}}",
       {error(1, 26, "item name repeated in loop"), warning(1, 39, "incomplete row in category a")},
       VESK_ERR_FORMAT},
      // An item without a period belongs to the category the loop named
      // last; named again after another category, it is the same item.
      {"an item without a period repeated after another category", "data_x loop_ _a.x _p _b.y _p 1 2 3 4", 0,
       "data_x{a{x[w\"1\"] _p[w\"2\" w\"4\"]} b{y[w\"3\"]}}",
       {warning(1, 27, "item category name a inconsistent with category b"),
        error(1, 27, "item name repeated in loop"), warning(1, 36, "incomplete row in category a")},
       VESK_ERR_FORMAT},
      {"an item repeated in a loop in a frame", "data_x save_s loop_ _a.x _a.x 1 2 save_", 0,
       "data_x{save_s{a{x[w\"1\" w\"2\"]}}}",
       {error(1, 28, "item name repeated in loop")}, VESK_ERR_FORMAT},
      // A name given again in one data block is the block's fault, not the
      // loop's; the second loop's values stay apart from the first's.
      {"the same item in two loops", "data_x loop_ _a.x 1 loop_ _a.x 2", 0,
       "data_x{a{x[w\"1\"] x[w\"2\"]}}", {error(1, 27, "item name repeated in data block")}, VESK_ERR_FORMAT},
  };
  for (const ReadCase &c : cases)
    check(c);
}

// Among many categories of a block or columns of a category, a name met
// again, in any case, still reopens its category or is reported as given
// again, as among a few.
TEST(Read, NamesMetAgainAmongMany) {
  // The names run from 0 to 39. Numbers 7 and 8 are the ones met again below, so the value must
  // stay above 8.
  constexpr int kMany = 40;
  // This text has one column x in each of many categories, and the next one has many columns in
  // the single category c. Each expected tree grows in the same loop as its text, so the two
  // cannot drift apart.
  std::string categories = "data_x\n", categories_tree;
  std::string columns = "data_x\n", columns_tree;
  for (int i = 0; i < kMany; ++i) {
    const std::string n = std::to_string(i);
    categories += "_c" + n + ".x " + n + "\n";
    columns += "_c.x" + n + " " + n + "\n";
    // The first case gives categories 7 and 8 a further column y, one through an item and one
    // through a loop. Their entries in the expected tree hold it already, under the lower-case
    // names met first.
    if (i != 7 && i != 8)
      categories_tree += " c" + n + "{x[w\"" + n + "\"]}";
    else
      categories_tree += " c" + n + "{x[w\"" + n + "\"] y[w\"9\"]}";
    // Entries begin with a blank as separator, which is why the cases take substr(1) to drop the
    // first one.
    columns_tree += " x" + n + "[w\"" + n + "\"]";
  }
  const int after = kMany + 2;  // the line after the many names
  // A repeated column is treated differently by where it stands. Given again as an item, its value
  // 9 is dropped and the tree stays as it was; given again in a loop, the value is kept in a
  // second column under the new spelling, X8, beside x8. Both are errors.
  const ReadCase cases[] = {
      {"a category met again as an item and as a loop", categories + "_C7.y 9\nloop_ _C8.y 9\n", 0,
       "data_x{" + categories_tree.substr(1) + "}", {}, 0},
      {"a column given again as an item", columns + "_C.X7 9\n", 0, "data_x{c{" + columns_tree.substr(1) + "}}",
       {error(after, 1, "item name repeated in data block")}, VESK_ERR_FORMAT},
      {"a column given again in a loop keeps a column of its own", columns + "loop_ _c.X8 9\n", 0,
       "data_x{c{" + columns_tree.substr(1) + " X8[w\"9\"]}}",
       {error(after, 7, "item name repeated in data block")}, VESK_ERR_FORMAT},
      {"a new column in a loop after many", columns + "loop_ _C.y 9\n", 0,
       "data_x{c{" + columns_tree.substr(1) + " y[w\"9\"]}}", {}, 0},
  };
  for (const ReadCase &c : cases)
    check(c);
}

TEST(Read, SaveFrames) {
  // A frame left open is only a warning when a heading or another frame follows, with a different
  // wording for each, but a syntax error at the end of the input. For an empty frame the order is
  // fixed: no categories, no content, then not terminated. In a reopened block or frame a repeated
  // plain item keeps its first value, while a repeated loop gets a second column of the same name.
  const ReadCase cases[] = {
      {"a frame and items after it", "data_x save_s _a.b 1 save_ _c.d 2", 0,
       "data_x{save_s{a{b[w\"1\"]}} c{d[w\"2\"]}}", {}, 0},
      {"a loop in a frame", "data_x save_s loop_ _a.b _a.c 1 2 3 4 save_", 0,
       "data_x{save_s{a{b[w\"1\" w\"3\"] c[w\"2\" w\"4\"]}}}", {}, 0},
      {"a frame not terminated before a heading", "data_x save_s _a.b 1 data_y", 0,
       "data_x{save_s{a{b[w\"1\"]}}} data_y{}",
       {warning(1, 22, "prior save frame not terminated"), warning(1, 22, "data block y ends with no content")}, 0},
      {"a frame not terminated before the next frame", "data_x save_s save_t _a.b 1 save_", 0,
       "data_x{save_s{} save_t{a{b[w\"1\"]}}}",
       {warning(1, 15, "no categories in save frame"), warning(1, 15, "save frame s ends with no content"),
        warning(1, 15, "save frame not terminated")},
       0},
      // A heading that repeats a name opens that block or frame again; a
      // name given there once more is a repeat as within one block.
      {"a block opened again", "data_x _a.b 1 _p 3 data_x _a.b 2 _P 4", 0,
       "data_x{a{b[w\"1\"]} _p{_p[w\"3\"]}}",
       {warning(1, 20, "duplicate data block name"), error(1, 27, "item name repeated in data block"),
        error(1, 34, "item name repeated in data block")},
       VESK_ERR_FORMAT},
      // A loop given again there: its values stay apart, in a column of
      // their own, whether its item has a period or not, and whatever other
      // categories the loop names beside it.
      {"a loop of an item without a period given again", "data_x loop_ _a 1 2 data_x loop_ _a 3 4", 0,
       "data_x{_a{_a[w\"1\" w\"2\"] _a[w\"3\" w\"4\"]}}",
       {warning(1, 21, "duplicate data block name"), error(1, 34, "item name repeated in data block")},
       VESK_ERR_FORMAT},
      {"a loop of two categories given again", "data_x loop_ _a.x _b.y 1 2 data_x loop_ _a.x _b.y 3 4", 0,
       "data_x{a{x[w\"1\"] x[w\"3\"]} b{y[w\"2\"] y[w\"4\"]}}",
       {warning(1, 28, "duplicate data block name"), error(1, 41, "item name repeated in data block"),
        error(1, 46, "item name repeated in data block")},
       VESK_ERR_FORMAT},
      {"a frame opened again", "data_x save_s _a.b 1 save_ save_s _a.b 2 save_", 0,
       "data_x{save_s{a{b[w\"1\"]}}}", {error(1, 35, "item name repeated in save frame")},
       VESK_ERR_FORMAT},
      {"a frame opened again after others, whatever the case", "data_x save_s _a.b 1 save_ save_t save_ save_S _a.c 2 save_",
       0, "data_x{save_s{a{b[w\"1\"] c[w\"2\"]}} save_t{}}",
       {warning(1, 35, "no categories in save frame"), warning(1, 35, "save frame t ends with no content")}, 0},
      {"frames of one name in two blocks", "data_x save_s _a.b 1 save_ data_y save_s _a.b 2 save_", 0,
       "data_x{save_s{a{b[w\"1\"]}}} data_y{save_s{a{b[w\"2\"]}}}", {}, 0},
      {"a frame open at the end of the input", "data_x save_s _a.b 1", 0, "data_x{save_s{a{b[w\"1\"]}}}",
       {error(1, 20, "syntax error")}, VESK_ERR_FORMAT},
      {"messages inside a frame", "data_x save_s _a.b _c.d 1 2 loop_ loop_ _e.f 3 save_", 0,
       "data_x{save_s{a{b[]} c{d[w\"1\"]} e{f[w\"3\"]}}}",
       {error(1, 20, "data name with no value"), error(1, 27, "value without tag"),
        error(1, 35, "redundant \"loop_\"")},
       VESK_ERR_FORMAT},
  };
  for (const ReadCase &c : cases)
    check(c);
}

TEST(Read, FunctionHeadings) {
  // With VESK_PARSE_DEFINES, DEFINE_f becomes a category fn_f whose column f holds the definition.
  // Without a definition nothing is stored, so besides the two errors the block is reported as
  // empty.
  const ReadCase cases[] = {
      {"a function and its definition", "data_x DEFINE_f 'x+1'", VESK_PARSE_DEFINES, "data_x{fn_f{f[s\"x+1\"]}}", {}, 0},
      {"a function without definition", "data_x DEFINE_f", VESK_PARSE_DEFINES, "data_x{}",
       {error(1, 8, "function has no definition"), error(1, 8, "syntax error"),
        warning(1, 8, "data block x ends with no content")},
       VESK_ERR_FORMAT},
  };
  for (const ReadCase &c : cases)
    check(c);
}

TEST(Read, Cif2Values) {
  // Lists and tables are kept as one value holding the raw text between the outer delimiters: [1
  // [2 3]] is stored as "1 [2 3]", inner brackets included. The two quotes of '' give an empty
  // single-quoted value, not the start of a triple quote.
  const ReadCase cases[] = {
      {"lists, tables and triple quotes",
       "data_x _a.b [1 [2 3]] _a.c {'k':'v'} _a.d '''it's''' _a.e ''",
       VESK_PARSE_DELIMS | VESK_PARSE_TRIPLE_QUOTES | VESK_PARSE_BRACKETS | VESK_PARSE_BRACES, 
       "data_x{a{b[[\"1 [2 3]\"] c[{\"'k':'v'\"] d[S\"it's\"] e[s\"\"]}}", {}, 0},
  };
  for (const ReadCase &c : cases)
    check(c);
}

TEST(Read, CursorIsLeftOnTheLastNodeMade) {
  Reader reader;
  ASSERT_EQ(reader.read("data_x _a.b 1 data_y loop_ _c.d 1"), 0);
  const char *name = nullptr;
  // The cursor rests on the data block y, not on the category or column of the loop read last, and
  // vesk_datablock_name() below finds its name through that cursor.
  EXPECT_EQ(reader.handle()->node->type, VESK_DATABLOCK);
  EXPECT_EQ(vesk_datablock_name(reader.handle(), &name), 0);
  EXPECT_STREQ(name, "y");
}

// Both reads go through one Reader, unlike in check(), so a tree that was added to would show
// data_x before data_y.
TEST(Read, ReadingReplacesTheTree) {
  Reader reader;
  ASSERT_EQ(reader.read("data_x _a.b 1"), 0);
  ASSERT_EQ(reader.read("data_y _c.d 2"), 0);
  EXPECT_EQ(reader.tree(), "data_y{c{d[w\"2\"]}}");
}

// The error count lives in the handle and a read does not clear it, so a sound text still returns
// VESK_ERR_FORMAT after a bad one. Code that reuses a handle has to reset the count itself, as is
// done here before the third read.
TEST(Read, EarlierErrorsMakeLaterReadsFail) {
  vesk_handle handle = nullptr;
  ASSERT_EQ(vesk_make_handle(&handle), 0);
  vesk_set_vesk_logfile(handle, nullptr);
  const char bad[] = "data_x 1";
  const char good[] = "data_x _a.b 1";
  EXPECT_EQ(vesk_read_buffered_file(handle, nullptr, 0, bad, std::strlen(bad)), VESK_ERR_FORMAT);
  EXPECT_EQ(vesk_read_buffered_file(handle, nullptr, 0, good, std::strlen(good)), VESK_ERR_FORMAT);
  // The same text as in the call before now gives 0, which shows that only the count held over
  // made that call fail.
  handle->errors = 0;
  EXPECT_EQ(vesk_read_buffered_file(handle, nullptr, 0, good, std::strlen(good)), 0);
  vesk_free_handle(handle);
}

TEST(Read, StreamsAndWideLines) {
  // The prefix has 12 characters and the value 100, so the line is 112 columns wide. Column 81,
  // named in the warning, is the first one past the limit of 80.
  const std::string line = "data_x _a.b " + std::string(100, 'v') + "\n";
  {
    Reader reader;
    EXPECT_EQ(reader.read_stream(line), 0);
    EXPECT_EQ(reader.log(), std::vector<std::string>{warning(1, 81, "over line size limit")});
  }
  {
    Reader reader;
    // Passing true as the third argument lifts the warning, as VESK_PARSE_WIDE does in the next
    // block. The tree is compared as well, to show that the value arrives uncut.
    EXPECT_EQ(reader.read_stream(line, 0, true), 0);
    EXPECT_EQ(reader.log(), std::vector<std::string>{});
    EXPECT_EQ(reader.tree(), "data_x{a{b[w\"" + std::string(100, 'v') + "\"]}}");
  }
  {
    Reader reader;
    EXPECT_EQ(reader.read_stream(line, VESK_PARSE_WIDE), 0);
    EXPECT_EQ(reader.log(), std::vector<std::string>{});
  }
}

TEST(Read, BufferThenStream) {
  Reader reader;
  FILE *stream = std::tmpfile();
  std::fputs("_a.c 2", stream);
  // Needed after the write: the position is at the end of the file, and C requires a repositioning
  // call between output and input on one stream.
  std::rewind(stream);
  // Has no line end of its own. Joined directly to the stream's text it would read "1_a.c 2", so
  // that c would not be seen as a name. The test does not close the stream, because the library
  // does.
  const char buffer[] = "data_x _a.b 1";
  // The stream's text starts on a line of its own.
  EXPECT_EQ(vesk_read_buffered_file(reader.handle(), stream, 0, buffer, std::strlen(buffer)), 0);
  EXPECT_EQ(reader.tree(), "data_x{a{b[w\"1\"] c[w\"2\"]}}");
}

// Covers a null handle, a null stream with no buffer to read instead, a null buffer with a length,
// a buffer of length 0 without a stream, and two digest flags that exclude each other. All give
// VESK_ERR_ARGUMENT, distinct from the VESK_ERR_FORMAT of a failed parse.
TEST(Read, ArgumentsAreChecked) {
  vesk_handle handle = nullptr;
  ASSERT_EQ(vesk_make_handle(&handle), 0);
  EXPECT_EQ(vesk_read_file(nullptr, nullptr, 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_read_file(handle, nullptr, 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_read_buffered_file(handle, nullptr, 0, nullptr, 5), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_read_buffered_file(handle, nullptr, 0, "x", 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_read_buffered_file(handle, nullptr, VESK_DIGEST_NONE | VESK_DIGEST_NOW, "x", 1),
            VESK_ERR_ARGUMENT);
  vesk_free_handle(handle);
}

// A stream that records whether it was closed.
struct Tracked {
  std::string text;
  // Bytes handed out so far. It stays at or below text.size(), so the subtraction in the read hook
  // cannot wrap around.
  size_t at = 0;
  bool closed = false;
  // When set, the read hook reports an error at once and delivers no text.
  bool failing = false;
};

// Builds a stdio stream over t with the GNU function fopencookie. The stream keeps a pointer to t,
// not a copy, so t must outlive the stream; the tests declare it in the same block and look at
// t.closed after the call. The write and seek hooks stay null.
FILE *tracked_stream(Tracked &t) {
  cookie_io_functions_t io{};
  io.read = [](void *cookie, char *buf, size_t size) -> ssize_t {
    auto *t = static_cast<Tracked *>(cookie);
    if (t->failing)
      return -1;
    // Once the text is used up this is 0, which stdio takes as the end of the file. A text of 6
    // bytes read into a larger buffer gives 6 on the first call and 0 on the second.
    const size_t n = std::min(size, t->text.size() - t->at);
    std::memcpy(buf, t->text.data() + t->at, n);
    t->at += n;
    return static_cast<ssize_t>(n);
  };
  // Runs when the stream is closed, and is the only place that sets the flag the tests look at.
  io.close = [](void *cookie) -> int {
    static_cast<Tracked *>(cookie)->closed = true;
    return 0;
  };
  return fopencookie(&t, "r", io);
}

// Passing a stream hands over its ownership, whatever the outcome: after success, after a failed
// parse, and also when the arguments are refused before anything is parsed. A caller must
// therefore not close the stream after any of these calls.
TEST(Read, TheLibraryClosesTheStream) {
  vesk_handle handle = nullptr;
  ASSERT_EQ(vesk_make_handle(&handle), 0);
  vesk_set_vesk_logfile(handle, nullptr);
  {
    Tracked t{"data_x _a.b 1"};
    EXPECT_EQ(vesk_read_file(handle, tracked_stream(t), 0), 0);
    EXPECT_TRUE(t.closed);
  }
  {
    Tracked t{"data_x 1"};
    EXPECT_EQ(vesk_read_widefile(handle, tracked_stream(t), 0), VESK_ERR_FORMAT);
    EXPECT_TRUE(t.closed);
  }
  // Clears the error left by the failed parse above. The next two reads fail on their arguments
  // anyway, but the last one expects 0 and would otherwise return VESK_ERR_FORMAT.
  handle->errors = 0;
  {
    Tracked t{"data_x"};
    EXPECT_EQ(vesk_read_file(nullptr, tracked_stream(t), 0), VESK_ERR_ARGUMENT);
    EXPECT_TRUE(t.closed);
  }
  {
    Tracked t{"data_x"};
    EXPECT_EQ(vesk_read_file(handle, tracked_stream(t), VESK_DIGEST_NONE | VESK_DIGEST_CHECK), VESK_ERR_ARGUMENT);
    EXPECT_TRUE(t.closed);
  }
  {
    Tracked t{"_a.c 2"};
    // The length 6 leaves out the terminating null. The heading comes from the buffer and the item
    // from the stream, and the stream is closed here too.
    EXPECT_EQ(vesk_read_buffered_file(handle, tracked_stream(t), 0, "data_x", 6), 0);
    EXPECT_TRUE(t.closed);
  }
  vesk_free_handle(handle);
}

TEST(Read, AStreamErrorEndsTheParse) {
  Reader reader;
  // The last member sets failing, so the first read already returns -1 and no text reaches the
  // parser.
  Tracked t{"", 0, false, true};
  // The two codes are combined as bits, so a caller can tell a broken stream from a plain syntax
  // error.
  EXPECT_EQ(vesk_read_file(reader.handle(), tracked_stream(t), 0), VESK_ERR_FORMAT | VESK_ERR_FILEREAD);
  EXPECT_TRUE(t.closed);
  // The failed read comes to the parser as an error token, which no
  // production takes; the block for content before any heading was made
  // by the default reduction before the error was seen.
  EXPECT_EQ(reader.messages(),
            (std::vector<std::string>{"no data block", "syntax error", "data block (null) ends with no content"}));
}

TEST(Read, ValidatorChecksOutsideAReadReportEmptyBlocks) {
  vesk_handle handle = nullptr;
  ASSERT_EQ(vesk_make_handle(&handle), 0);
  ASSERT_EQ(vesk_new_datablock(handle, "x"), 0);
  // The new block holds nothing yet, so validating it outside any read fails just as an empty
  // block is reported within one.
  EXPECT_EQ(vesk_validate(handle, handle->node, VESK_DATABLOCK, nullptr), VESK_ERR_FORMAT);
  ASSERT_EQ(vesk_new_saveframe(handle, "s"), 0);
  EXPECT_EQ(vesk_validate(handle, handle->node, VESK_SAVEFRAME, nullptr), VESK_ERR_FORMAT);
  // The same block passes now because it contains a frame. The frame is itself empty and fails its
  // own check, but it counts as content of the block.
  EXPECT_EQ(vesk_validate(handle, handle->node, VESK_DATABLOCK, nullptr), 0);
  EXPECT_EQ(vesk_validate(nullptr, handle->node, VESK_DATABLOCK, nullptr), VESK_ERR_ARGUMENT);
  vesk_free_handle(handle);
}

TEST(Read, ColumnNameLengths) {
  // The leading underscore counts towards the length: 1 + 75 makes 76, one over the limit of 75.
  const std::string long_item = "_" + std::string(75, 'i');
  // The underscore and the period both count: 1 + 40 + 1 + 34 makes 76. Taking one letter off with
  // substr(1) gives exactly 75, which passes without a warning. The warning for the longer name is
  // placed at column 42, the period. Names over the limit are still stored whole.
  const std::string category(40, 'c'), column(34, 'k');
  const ReadCase cases[] = {
      {"an item name of 76 characters", "data_x\n" + long_item + " 1", 0,
       "data_x{" + long_item + "{" + long_item + "[w\"1\"]}}",
       {warning(2, 1, "item name longer than 75 characters")}, 0},
      {"category and column making a 76-character item name", "data_x\n_" + category + "." + column + " 1", 0,
       "data_x{" + category + "{" + column + "[w\"1\"]}}",
       {warning(2, 42, "category name + column name longer than 75 characters")}, 0},
      {"category and column making a 75-character item name", "data_x\n_" + category + "." + column.substr(1) + " 1",
       0, "data_x{" + category + "{" + column.substr(1) + "[w\"1\"]}}", {}, 0},
  };
  for (const ReadCase &c : cases)
    check(c);
}

}  // namespace

namespace {

TEST(Read, WhitespaceRetentionCollectsTheLayout) {
  const std::string text = "# header\ndata_x  _a.b 1 # note\nloop_ _c.d 2 3\n";
  // Two handles read the same text, one without and one with the flag, so the data can be
  // compared.
  Reader plain, keeping;
  ASSERT_EQ(plain.read(text), 0);
  ASSERT_EQ(keeping.read(text, VESK_PARSE_WS), 0);
  // The data are those read without the flag; the layout is stored beside
  // them, in the "ws_" categories, and the comment file is left empty.
  const std::string kept = keeping.tree();
  // The numbers in the stored layout are columns: "7:  " is the two blanks that start at column 7,
  // after data_x, and "15: # note" is the comment that starts with its blank at column 15. The
  // note stands on the line of _a.b but is stored with category c, which comes after it.
  EXPECT_EQ(kept,
            "data_x{ws_{ws_[(\"\\n;1:# header\\n;\"] epilogue[(\"\\n;1:\\n;\"]} a{b[w\"1\"]} "
            "ws__a{b[(\"\\\"7:  \\\",\\\"12:\\\"\" (\"\\\"13: \\\"\"]} c{d[w\"2\" w\"3\"]} "
            "ws__c{ws_[(\"\\n;15: # note\\n;\"] d[(\"\\\"6: \\\",\\\"10:\\\"\" "
            "(\"\\\"11: \\\"\" (\"\\\"13: \\\"\"]}}");
  EXPECT_EQ(plain.tree(), "data_x{a{b[w\"1\"]} c{d[w\"2\" w\"3\"]}}");
  // An ASSERT, because the next line goes through this pointer.
  ASSERT_NE(keeping.handle()->commentfile, nullptr);
  EXPECT_EQ(keeping.handle()->commentfile->buffer_used, 0u);
  // A new read starts a new collection.
  ASSERT_EQ(keeping.read("data_y _e.f 4", VESK_PARSE_WS), 0);
  // The word "note" occurs only in the first text, so finding it here would mean that layout from
  // the earlier read was carried over. The tree is printed on failure.
  EXPECT_EQ(keeping.tree().find("note"), std::string::npos) << keeping.tree();
}

}  // namespace
