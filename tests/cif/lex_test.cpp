// The lexer on its own: (text, flags) -> (tokens with their texts and
// types, messages with their severity and position).
#include <string>
#include <vector>

#include "detail/cif_lex.h"
#include "internal/vesk_core_internal.h"
#include "internal/vesk_wiring.h"
#include "read_support.h"

namespace {

using vesk_read_test::Lexing;
using vesk_read_test::Token;

// Runs the lexer over short inputs and compares the tokens and messages that come out with tables
// of expected ones. In the table tests each case goes through `check`, which reads the whole input
// through a `Lexing` and then looks at its log. The flags decide which rules apply, so many inputs
// appear twice, once with CIF 1 and once with CIF 2 rules. Later tests look at the state a token
// leaves in the file and the handle, and use it to hold the word fast path and the general path to
// the same behaviour. The last ones call single lexer functions directly, including on failing
// allocations and a binary section.
constexpr int kDelims = VESK_PARSE_DELIMS;
constexpr int kTriple = VESK_PARSE_TRIPLE_QUOTES;
// Parentheses are not part of this set; the case that needs them asks for VESK_PARSE_PARENS
// itself.
constexpr int kCif2 = VESK_PARSE_DELIMS | VESK_PARSE_TRIPLE_QUOTES | VESK_PARSE_BRACKETS |
                      VESK_PARSE_BRACES;

// The names expected in these helpers come without their prefix: `data_x` is `data("x")`, and a
// bare `data_` has the empty name.
Token data(const char *name) { return {DATA, name}; }
Token save(const char *name) { return {SAVE, name}; }
Token saveend() { return {SAVEEND, ""}; }
Token loop() { return {LOOP, ""}; }
Token item(const char *name) { return {ITEM, name}; }
Token category(const char *name) { return {CATEGORY, name}; }
Token column(const char *name) { return {COLUMN, name}; }
Token comment(const char *text) { return {COMMENT, text}; }
// A value: its type letter (see read_support.h) and its text.
Token value(int code, char type, const std::string &text) {
  // The type letter stands in front of the escaped text in quotes, so `word("x")` expects `w"x"`.
  // Two values with equal text but different delimiters therefore compare as different.
  return {code, std::string(1, type) + "\"" + vesk_read_test::escaped(text.c_str()) + "\""};
}
Token word(const std::string &text) { return value(WORD, 'w', text); }
// Null markers carry the same token code as words; only the type letter tells them apart. An
// unquoted `.` is null while `.5` is a word.
Token null(const std::string &text) { return value(WORD, 'n', text); }
// The type is the letter of the delimiter: s and d for single and double quotes, S and D for their
// triple forms, t for a text field, and the opening bracket itself for bracketed constructs.
Token string(char type, const std::string &text) { return value(STRING, type, text); }

std::string warning(int line, int col, const std::string &m) {
  return "warning input line " + std::to_string(line) + " (" + std::to_string(col) + ") -- " + m;
}
std::string error(int line, int col, const std::string &m) {
  return "error input line " + std::to_string(line) + " (" + std::to_string(col) + ") -- " + m;
}

// One row of a table. The token list has no entry for the end of the input, and the log must match
// in full and in order, so an empty log means that no message may appear.
struct LexCase {
  const char *what;
  std::string text;
  int flags;
  std::vector<Token> tokens;
  std::vector<std::string> log;
};

// The tokens have to be read before the log is looked at, because the messages arise while
// reading. The trace puts the description of the case into each failure report.
void check(const LexCase &c) {
  SCOPED_TRACE(c.what);
  Lexing lexing(c.text, c.flags);
  EXPECT_EQ(lexing.all(), c.tokens);
  EXPECT_EQ(lexing.log(), c.log);
}

// Covers how a word is sorted into headings, names, null markers and plain words, and the length
// limits of names. A name that is too long is reported but still returned whole.
TEST(Lex, NamesAndKeywords) {
  // With `data_` in front, 76 characters reach column 81, so the line limit is crossed as well.
  // Its warning comes first, since that character is read before the complete name can be
  // measured. With 75 characters the line is exactly 80 columns and nothing is reported.
  const std::string name76(76, 'n');
  // The underscore, 74 characters and `.x` make 77 columns, so only the name limit is reported
  // here and not the line limit.
  const std::string category74(74, 'c');
  const LexCase cases[] = {
      {"keywords in any case", "DATA_x Data_x data_x data_ database", 0,
       {data("x"), data("x"), data("x"), data(""), word("database")}, {}},
      {"save frames", "save_ save_frame1 SAVE_", 0, {saveend(), save("frame1"), saveend()}, {}},
      {"item names", "_cell.length_a _a.b.c _cell_length_a", 0,
       {category("cell"), column("length_a"), category("a"), column("b.c"), item("_cell_length_a")}, {}},
      {"an underscore alone or before a period is a word", "_ _.b _a.", 0,
       {word("_"), word("_.b"), category("a"), column("")}, {}},
      {"null markers", "? . ?x .5 1.5", 0, {null("?"), null("."), word("?x"), word(".5"), word("1.5")}, {}},
      {"keyword prefixes are words", "data loop save dat_a", 0,
       {word("data"), word("loop"), word("save"), word("dat_a")}, {}},
      {"loop_ must be followed by a blank", "loop_x", 0, {loop(), word("x")},
       {error(1, 1, "\"loop_\" must be followed by white space")}},
      {"a 75-character data block name is fine", "data_" + std::string(75, 'n'), 0,
       {data(std::string(75, 'n').c_str())}, {}},
      {"a 76-character data block name is too long", "data_" + name76, 0, {data(name76.c_str())},
       {warning(1, 81, "over line size limit"), error(1, 1, "data block name exceeds 75 characters")}},
      {"a 76-character save frame name is too long", "save_" + name76, 0, {save(name76.c_str())},
       {warning(1, 81, "over line size limit"), error(1, 1, "save frame name exceeds 75 characters")}},
      {"a 73-character category name is fine", "_" + std::string(73, 'c') + ".x", 0,
       {category(std::string(73, 'c').c_str()), column("x")}, {}},
      {"a 74-character category name is too long", "_" + category74 + ".x", 0,
       {category(category74.c_str()), column("x")}, {error(1, 1, "category name exceeds 73 characters")}},
      {"function headings only when asked for", "DEFINE_f x", 0, {word("DEFINE_f"), word("x")}, {}},
      {"function heading", "define_f x", VESK_PARSE_DEFINES, {{FUNCTION, "f"}, word("x")}, {}},
      {"function heading at the end of the input", "DEFINE_f", VESK_PARSE_DEFINES, {{FUNCTION, "f"}},
       {error(1, 1, "function has no definition")}},
      {"comments are returned without whitespace retention", "# hello\nx #not a comment", 0,
       {comment(" hello"), word("x"), comment("not a comment")}, {}},
      {"a hash inside a word is part of it", "a#b", 0, {word("a#b")}, {}},
  };
  for (const LexCase &c : cases)
    check(c);
}

// Under CIF 1 a quote closes a string only before a blank or the end of the input; under CIF 2 the
// first unescaped quote does. In `'it's' x` the CIF 2 string therefore ends at column 4, the `s`
// at column 5 is reported and dropped, and the quote at column 6 opens a new string that runs to
// the end of the input. An escaping backslash stays in the text.
TEST(Lex, QuotedStrings) {
  const LexCase cases[] = {
      {"CIF 1: a quote followed by a non-blank is text", "'it's' x", 0, {string('s', "it's"), word("x")}, {}},
      {"CIF 2: the string ends at the quote", "'it's' x", kDelims, {string('s', "it"), string('s', " x")},
       {warning(1, 5, "invalid separator"), warning(1, 6, "premature end of single-quoted string")}},
      {"double quotes", "\"a 'b' c\" d", 0, {string('d', "a 'b' c"), word("d")}, {}},
      {"CIF 1: two quotes and a blank make the empty string", "'' x", 0, {string('s', ""), word("x")}, {}},
      {"CIF 1: two quotes and a non-blank start the text", "''x' y", 0, {string('s', "'x"), word("y")}, {}},
      {"CIF 2: two quotes make the empty string", "'' x", kDelims, {string('s', ""), word("x")}, {}},
      {"triple quotes", "'''abc''' \"\"\"a\nb\"\"\" x", kTriple,
       {string('S', "abc"), string('D', "a\nb"), word("x")}, {}},
      {"triple quotes under the CIF 2 rules", "'''abc''' '' x", kDelims | kTriple,
       {string('S', "abc"), string('s', ""), word("x")}, {}},
      {"the empty triple-quoted string", "'''''' x", kTriple, {string('S', ""), word("x")}, {}},
      {"without triple quotes three quotes are a quote in quotes", "''' x", 0, {string('s', "'"), word("x")}, {}},
      {"CIF 1: a quote inside a triple-quoted string", "'''a'b''' x", kTriple, {string('S', "a'b"), word("x")}, {}},
      {"CIF 2: a backslash escapes the quote", "'a\\'b' c", kDelims, {string('s', "a\\'b"), word("c")}, {}},
      {"CIF 2: an escaped backslash does not", "'a\\\\' b", kDelims, {string('s', "a\\\\"), word("b")}, {}},
      {"CIF 2: a non-blank after the closing quote", "'a'b c", kDelims, {string('s', "a"), word("c")},
       {warning(1, 4, "invalid separator")}},
      {"a line end ends a single-quoted string", "'abc\nx", 0, {string('s', "abc"), word("x")},
       {warning(1, 1, "premature end of single-quoted string")}},
      {"a line end ends a double-quoted string", "x \"abc\n", 0, {word("x"), string('d', "abc")},
       {warning(1, 3, "premature end of double-quoted string")}},
      {"the end of the input ends a triple-quoted string", "'''ab\ncd", kTriple, {string('S', "ab\ncd")},
       {warning(1, 1, "premature end of triple-quoted string")}},
      {"CIF 1: a quote before the end of the input closes", "'ab'", 0, {string('s', "ab")}, {}},
  };
  for (const LexCase &c : cases)
    check(c);
}

// A text field opens and closes with a semicolon in the first column. The line end before the
// closing semicolon is not part of the text, nor are blanks at the end of a line. The message for
// a missing terminator is written out in full because it has no column, which `error` would add.
TEST(Lex, TextFields) {
  const LexCase cases[] = {
      {"two lines", ";line1\nline2\n;\n", 0, {string('t', "line1\nline2")}, {}},
      {"the empty text field", ";\n;\n", 0, {string('t', "")}, {}},
      {"text on the opening line", ";abc\n; x", 0, {string('t', "abc"), word("x")}, {}},
      {"CIF 1: a semicolon line going on does not end the field", ";a\n;x\n;\n", 0, {string('t', "a\n;x")}, {}},
      {"CIF 2: a semicolon line ends the field whatever follows", ";a\n;x y\n", kDelims,
       {string('t', "a"), word("y")}, {warning(2, 2, "invalid separator")}},
      {"a semicolon inside a line starts nothing", "a;b ;c", 0, {word("a;b"), word(";c")}, {}},
      {"blanks that end a line are dropped", ";a  \nb\t\n;\n", 0, {string('t', "a\nb")}, {}},
      {"the end of the input before the terminator", ";abc\ndef\n", 0, {string('t', "abc\ndef")},
       {"error input line 3 -- text field terminated by EOF"}},
      {"control characters", ";a\x01\n;\n", 0, {string('t', "a\x01")},
       {warning(1, 3, "invalid character in text field")}},
  };
  for (const LexCase &c : cases)
    check(c);
}

// The outer delimiters are left out of the text while nested ones stay, so `[1 2 [3 4]]` gives `1
// 2 [3 4]`. Blanks after the opening bracket are kept and those before the closing one are
// dropped. Closers inside quotes, text fields and comments do not count. A backslash and line end
// directly after the opening bracket switch on continuation: both such pairs then vanish from the
// text, while without that marker they are kept.
TEST(Lex, BracketedConstructs) {
  const LexCase cases[] = {
      {"a nested list", "[1 2 [3 4]] x", VESK_PARSE_BRACKETS, {string('[', "1 2 [3 4]"), word("x")}, {}},
      {"without the flag a bracket is part of a word, reserved at its start", "[1 2]", 0,
       {word("[1"), word("2]")}, {warning(1, 1, "unquoted value begins with a reserved character")}},
      {"a table and a parenthesised list", "{'a':1 'b':[2 3]} (a b)",
       VESK_PARSE_BRACES | VESK_PARSE_PARENS, {string('{', "'a':1 'b':[2 3]"), string('(', "a b")}, {}},
      {"a table with keys and values in double quotes", "{\"a\":\"x y\"} z", VESK_PARSE_BRACES,
       {string('{', "\"a\":\"x y\""), word("z")}, {}},
      {"closers inside strings", "['a]' \"b]\"] x", VESK_PARSE_BRACKETS, {string('[', "'a]' \"b]\""), word("x")}, {}},
      {"a closer inside a triple-quoted string", "[''' a ]'''] b", VESK_PARSE_BRACKETS | kTriple,
       {string('[', "''' a ]'''"), word("b")}, {}},
      {"a text field inside a list", "[\n;x]\n;\n] y", VESK_PARSE_BRACKETS, {string('[', "\n;x]\n;"), word("y")}, {}},
      {"a comment inside a list", "[1 # ]\n2] y", VESK_PARSE_BRACKETS, {string('[', "1 # ]\n2"), word("y")}, {}},
      {"separators and trailing blanks", "[ 1,2 ,3 \n ]", VESK_PARSE_BRACKETS, {string('[', " 1,2 ,3")}, {}},
      {"line continuation", "[\\\n1 \\\n2 ]", VESK_PARSE_BRACKETS, {string('[', "1 2")}, {}},
      {"a backslash line end without the opening marker", "[1 \\\n2]", VESK_PARSE_BRACKETS,
       {string('[', "1 \\\n2")}, {}},
      {"unterminated", "[1 [2", VESK_PARSE_BRACKETS, {string('[', "1 [2")},
       {warning(1, 1, "file ended before end of bracketed construct")}},
      {"a line end inside a quoted item", "['a\n] x", VESK_PARSE_BRACKETS, {string('[', "'a"), word("x")},
       {warning(1, 1, "ended before end of single-quoted string")}},
      {"the end of the input inside a triple-quoted item", " ['''a", VESK_PARSE_BRACKETS | kTriple,
       {string('[', "'''a")},
       {warning(1, 2, "ended before end of triple double-quoted string"),
        warning(1, 2, "file ended before end of bracketed construct")}},
  };
  for (const LexCase &c : cases)
    check(c);
}

// What happens to the character after an unseparated token depends on the character. A comma is
// reported and consumed, whereas a quote, a brace or a hash is reported and then begins the next
// token. The column in the message is that of this character: 4 for the comma in `abc,def`.
TEST(Lex, Cif2Delimiters) {
  const LexCase cases[] = {
      {"a comma is consumed; a colon is part of a word", "abc,def ghi:jkl 0.0:", kDelims,
       {word("abc"), word("def"), word("ghi:jkl"), word("0.0:")}, {warning(1, 4, "invalid separator")}},
      {"a quote starts the next token", "abc'def'", kDelims, {word("abc"), string('s', "def")},
       {warning(1, 4, "invalid separator")}},
      {"a brace starts the next token", "_a.b{1}", kCif2, {category("a"), column("b"), string('{', "1")},
       {warning(1, 5, "invalid separator")}},
      {"after loop_", "loop_,x", kDelims, {loop(), word("x")}, {warning(1, 6, "invalid separator")}},
      {"without the rules they are parts of words", "abc,def a:b c'd", 0,
       {word("abc,def"), word("a:b"), word("c'd")}, {}},
      {"a comment directly after a string", "'a'#c\nx", kDelims, {string('s', "a"), comment("c"), word("x")},
       {warning(1, 4, "invalid separator")}},
  };
  for (const LexCase &c : cases)
    check(c);
}

TEST(Lex, CharacterChecks) {
  // The literals with `\x01` before a `b` are split in two because a hex escape takes in every hex
  // digit that follows; unsplit, `\x01b` would be the single character 0x1B.
  const LexCase cases[] = {
      {"control character in a word", "a\x01" "b", 0, {word("a\x01" "b")}, {warning(1, 2, "invalid character")}},
      {"vertical tab between tokens is reported twice", "a \vb", 0, {word("a"), word("b")},
       {warning(1, 3, "invalid space character"), warning(1, 3, "invalid space character")}},
      {"vertical tab ending a word", "a\vb", 0, {word("a"), word("b")}, {warning(1, 2, "invalid space character")}},
      {"non-ASCII bytes in a word", "caf\xc3\xa9", 0, {word("caf\xc3\xa9")},
       {warning(1, 4, "invalid character"), warning(1, 5, "invalid character")}},
      {"non-ASCII bytes accepted under the UTF-8 flag", "caf\xc3\xa9 '\xc3\xa9'", VESK_PARSE_UTF8,
       {word("caf\xc3\xa9"), string('s', "\xc3\xa9")}, {}},
      {"an 80-column line is fine", std::string(80, 'x'), 0, {word(std::string(80, 'x'))}, {}},
      {"an 81-column line is reported once", std::string(85, 'x') + "\n" + std::string(81, 'y'), 0,
       {word(std::string(85, 'x')), word(std::string(81, 'y'))},
       {warning(1, 81, "over line size limit"), warning(2, 81, "over line size limit")}},
      {"carriage returns end lines", "a\r\nb\rc", 0, {word("a"), word("b"), word("c")}, {}},
  };
  for (const LexCase &c : cases)
    check(c);
}

// The 2048 letters just fit, so the blank after them, in column 2049, is the first character over
// the limit. The ten letters that follow add no further message, as a line is reported once.
TEST(Lex, WideLinesHaveAWiderLimit) {
  Lexing lexing(std::string(2048, 'x') + " " + std::string(10, 'y'), 0);
  // The limit belongs to the file and has to be changed before the first character is read.
  lexing.file()->columnlimit = 2048;
  EXPECT_EQ(lexing.all().size(), 2u);
  EXPECT_EQ(lexing.log(), std::vector<std::string>{warning(1, 2049, "over line size limit")});
}

TEST(Lex, WhitespaceGoesToTheCommentFile) {
  // `data_a` fills columns 1 to 6, so the layout after it starts at column 7 and takes in the
  // comment and the line end. On the second line the blank after `_x` is in column 3, and the
  // input ends at column 5, which gives the last record, for the end of the input.
  Lexing lexing("data_a # c\n_x 1", VESK_PARSE_WS);
  // With whitespace retained the comment is not returned as a COMMENT token; its text is found in
  // the comment file instead.
  EXPECT_EQ(lexing.all(), (std::vector<Token>{data("a"), item("_x"), word("1")}));
  ASSERT_NE(lexing.handle()->commentfile, nullptr);
  // A record per token: the column where the layout run starts, then the
  // blanks and comments read before the token, from the blank or line end
  // that ended the token before it.
  EXPECT_STREQ(lexing.handle()->commentfile->buffer, "1:,7: # c\n,3: ,5:");
  EXPECT_EQ(lexing.log(), std::vector<std::string>{});
}

TEST(Lex, LeadingBlankIsTheFirstRecord) {
  Lexing lexing(" data_x", VESK_PARSE_WS);
  EXPECT_EQ(lexing.next(), data("x"));
  EXPECT_STREQ(lexing.handle()->commentfile->buffer, "1: ");
}

TEST(Lex, ColumnMarksOfTheCommentFile) {
  vesk_file *file = nullptr;
  ASSERT_EQ(vesk_make_file(&file, nullptr), 0);
  // The accepted columns run from 1 to 999999998. Each call appends its mark to the buffer.
  for (const size_t column : {size_t{1}, size_t{9}, size_t{10}, size_t{80}, size_t{2049},
                              size_t{999999998}})
    EXPECT_EQ(vesk_set_ws_column(file, column), 0) << column;
  EXPECT_STREQ(file->buffer, "1:9:10:80:2049:999999998:");
  // Values just outside the range, and the largest `size_t`, are refused. The comparison after the
  // loop shows that a refused call writes nothing.
  for (const size_t column : {size_t{0}, size_t{999999999}, ~size_t{0}})
    EXPECT_EQ(vesk_set_ws_column(file, column), VESK_ERR_ARGUMENT) << column;
  EXPECT_STREQ(file->buffer, "1:9:10:80:2049:999999998:");
  EXPECT_EQ(vesk_set_ws_column(nullptr, 1), VESK_ERR_ARGUMENT);
  vesk_free_file(&file);
}

TEST(Lex, StartPositionOfEachToken) {
  Lexing lexing("data_x\n  _a.b 'v w'\n", 0);
  // Pairs of line and column. The start line in the handle counts from 0, unlike the line in
  // messages, while columns count from 1. The column name of `_a.b` starts at its period, in
  // column 5.
  const int expected[][2] = {{0, 1}, {1, 3}, {1, 5}, {1, 8}};
  for (const auto &pos : expected) {
    lexing.next();
    EXPECT_EQ(lexing.handle()->startline, pos[0]);
    EXPECT_EQ(lexing.handle()->startcolumn, pos[1]);
  }
}

// Each token with where it started and where it left the file.
struct Placed {
  Token token;
  int start_line, start_column;
  unsigned line, column;
  // Compared as well as the position, so that two paths which stop at the same place must also
  // agree on the character the file remembers as last read.
  int last_read;
  bool operator==(const Placed &o) const {
    return token == o.token && start_line == o.start_line && start_column == o.start_column &&
           line == o.line && column == o.column && last_read == o.last_read;
  }
};

// Found by GoogleTest through the namespace of `Placed`; without it a mismatch would not be shown
// in readable form.
void PrintTo(const Placed &p, std::ostream *os) {
  PrintTo(p.token, os);
  *os << " from " << p.start_line << ":" << p.start_column << " to " << p.line << ":" << p.column
      << " after " << p.last_read;
}

std::vector<Placed> placed_tokens(Lexing &lexing) {
  std::vector<Placed> out;
  // The bound keeps a lexer that never reaches the end from hanging the test.
  for (int i = 0; i < 1000; ++i) {
    const Token t = lexing.next();
    const vesk_file *f = lexing.file();
    out.push_back({t, lexing.handle()->startline, lexing.handle()->startcolumn, f->line, f->column,
                   f->last_read});
    // Code 0 is the end of the input. It is recorded before the loop stops, so the state at the
    // end is compared too.
    if (t.code == 0 || t.code == ERROR)
      break;
  }
  return out;
}

// The same, with the words read in runs of up to `room` at a time as the
// grammar reads the rows of a loop, then one token the general way: where
// a run ends, the file and the handle are where the one-at-a-time path
// leaves them after the same token.  Entries are (token index, placement).
std::vector<std::pair<size_t, Placed>> placed_runs(Lexing &lexing, size_t room) {
  std::vector<std::pair<size_t, Placed>> out;
  vesk_handle h = lexing.handle();
  const vesk_file *f = lexing.file();
  size_t index = 0;
  // Reads the handle and the file at the moment of the call, so it must run before anything else
  // is lexed.
  auto place = [&](const Token &t) {
    out.push_back({index, {t, h->startline, h->startcolumn, f->line, f->column, f->last_read}});
  };
  for (int i = 0; i < 1000; ++i) {
    // Has room for the largest run asked for, so `room` must not exceed 3.
    const char *words[3];
    // May take no word at all when something else comes next. The general call below then moves
    // the input on, so the loop still makes progress.
    const size_t n = vesk::detail::lex_words(h, nullptr, words, room);
    for (size_t k = 0; k < n; ++k) {
      // The picture of the word is made before its string is freed, in the form that `Lexing`
      // gives to the tokens it returns.
      const Token t{WORD, vesk_read_test::picture_value(words[k])};
      vesk_free_string(nullptr, words[k]);
      // By the time a run returns, the file already stands after its last word, so only that one
      // can be placed. The words before it still advance the index: a first run of three words and
      // the token after it are placed as 2 and 3.
      if (k + 1 == n)
        place(t);
      ++index;
    }
    const Token t = lexing.next();
    place(t);
    ++index;
    if (t.code == 0 || t.code == ERROR)
      break;
  }
  return out;
}

// Words are taken by a fast path unless whitespace is retained, which
// always goes the general way: both must give the same tokens, positions
// and messages, at line ends, tabs, the line limit and the end of the input.
TEST(Lex, WordFastPathAgreesWithTheGeneralPath) {
  // The letters and the blank fill 80 columns, which puts `b` in column 81.
  const std::string at_limit = std::string(79, 'a') + " b";
  // Here the blank itself is in column 81 of the first line. The second line brings a tab, in
  // column 79, close to the limit.
  const std::string past_limit = std::string(80, 'a') + " b\n" + std::string(78, 'c') + "\tz";
  const struct {
    const char *what;
    std::string text;
    int flags;
  } cases[] = {
      {"blanks, tabs and line ends", "a bb\tccc\n  dddd \t\n\neeeee\n", 0},
      {"carriage returns", "a\r\nb\rc\r\n\r\n d", 0},
      {"a word at the end of the input", "x yz", 0},
      {"null markers and words like them", "? . ?? .. ?x .5", 0},
      {"keywords and words that begin like them", "data_x datax loop_ loopy save_ s Dx Lx", 0},
      {"a word after a category name", "_a.b x _c.d\ny", 0},
      {"a word after a quoted string", "'a' b \"c\"d e", 0},
      {"a semicolon not at a line start", "x ;y\n ;z", 0},
      {"CIF 2 delimiters end words", "a,b c:d {x} e'f'", kCif2},
      {"CIF 1 keeps them", "a,b c:d e'f'", 0},
      {"bytes above 0x7E", "caf\xc3\xa9 x \xff", 0},
      {"bytes above 0x7E under UTF-8", "caf\xc3\xa9 x", VESK_PARSE_UTF8},
      {"control characters and odd blanks", "a\x01z b\vc\fd e", 0},
      {"a word ending at the line limit", at_limit, 0},
      {"words past the line limit", past_limit, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Lexing fast(c.text, c.flags);
    // Retaining whitespace forces the general path. It also takes comments out of the token
    // stream, so a text with a comment would give different tokens on the two sides and does not
    // belong in this table.
    Lexing general(c.text, c.flags | VESK_PARSE_WS);
    const std::vector<Placed> one_by_one = placed_tokens(fast);
    EXPECT_EQ(one_by_one, placed_tokens(general));
    EXPECT_EQ(fast.log(), general.log());
    // Runs of one stop after each word; runs of three let words follow each other inside a single
    // call.
    for (size_t room : {1, 3}) {
      Lexing runs(c.text, c.flags);
      for (const auto &[index, placed] : placed_runs(runs, room)) {
        // Guards the lookup below: a run that yields more tokens than the one-by-one reading fails
        // here instead of reading past the end of the vector.
        ASSERT_LT(index, one_by_one.size());
        EXPECT_EQ(placed, one_by_one[index]) << "token " << index << ", runs of " << room;
      }
      EXPECT_EQ(runs.log(), general.log());
    }
  }
}

TEST(Lex, UngetPushesTheCurrentCharacterBack) {
  Lexing lexing("ab", 0);
  vesk_file *file = lexing.file();
  ASSERT_EQ(vesk_read_character(file), 'a');
  // The first entry is the character to push back. The call shifts the others down by one and
  // fills the last place with a blank.
  int window[5] = {'a', 'x', 'y', 'z', 'w'};
  YYSTYPE val;
  EXPECT_EQ(vesk_lex_unget(file, &val, window), 0);
  // Both the column and the last character read return to their values from before the read, so
  // reading again yields the same `a`.
  EXPECT_EQ(file->column, 0u);
  EXPECT_EQ(file->last_read, 0);
  const int stepped[5] = {'x', 'y', 'z', 'w', ' '};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(window[i], stepped[i]);
  EXPECT_EQ(vesk_read_character(file), 'a');
  EXPECT_EQ(vesk_read_character(file), 'b');
}

TEST(Lex, UngetAtTheStartOfTheBufferMovesTheContentUp) {
  Lexing lexing("bc", 0);
  vesk_file *file = lexing.file();
  int window[5] = {'a', ' ', ' ', ' ', ' '};
  YYSTYPE val;
  // Nothing has been read yet, so there is no free place in front of the content. The precondition
  // is asserted because otherwise the test would not reach the case it is for.
  ASSERT_EQ(file->characters, file->characters_base);
  EXPECT_EQ(vesk_lex_unget(file, &val, window), 0);
  std::string read;
  for (int c; (c = vesk_read_character(file)) >= 0;)
    read += static_cast<char>(c);
  EXPECT_EQ(read, "abc");
}

TEST(Lex, ReturnTextCopiesWithItsType) {
  YYSTYPE val;
  EXPECT_EQ(vesk_return_text(WORD, &val, "abc", static_cast<char>(0xC0)), WORD);
  // The type is stored as a byte in front of the text. The cast is needed because plain `char` may
  // be signed, and 0xC0 would then compare as a negative number.
  EXPECT_EQ(static_cast<unsigned char>(val.text[0]), 0xC0);
  EXPECT_STREQ(val.text + 1, "abc");
  vesk_free_string(nullptr, val.text);
  // With type 0 no byte is put in front, and the text starts at once. In both cases the caller
  // frees the string.
  EXPECT_EQ(vesk_return_text(DATA, &val, "x", 0), DATA);
  EXPECT_STREQ(val.text, "x");
  vesk_free_string(nullptr, val.text);
}

TEST(Lex, WithoutAFileIsAnError) {
  vesk_handle handle = nullptr;
  ASSERT_EQ(vesk_make_handle(&handle), 0);
  YYSTYPE val;
  // A new handle has no file attached. The failure comes back as an ERROR token whose value is the
  // error code, not a text.
  EXPECT_EQ(vesk_lex(handle, &val), ERROR);
  EXPECT_EQ(val.errorcode, VESK_ERR_ARGUMENT);
  vesk_free_handle(handle);
}

TEST(Lex, AllocationFailureIsAnErrorToken) {
  const std::string text = "_abc 'a long value that needs its buffer to grow several times over'";
  int failures = 0;
  // Different starting values put the failure at different allocations. With some the input may be
  // read to its end, which then has to give both tokens, the item name and the string.
  for (long n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    Lexing lexing(text, 0);
    // Set after the `Lexing` is built, so that its own set-up is not hit, and switched off again
    // before the checks.
    vesk::detail::set_alloc_countdown(n);
    std::vector<Token> tokens = lexing.all();
    vesk::detail::set_alloc_countdown(-1);
    ASSERT_FALSE(tokens.empty());
    if (tokens.back().code == ERROR) {
      EXPECT_EQ(tokens.back().text, std::to_string(VESK_ERR_ALLOC));
      ++failures;
    } else {
      EXPECT_EQ(tokens.size(), 2u);
    }
  }
  // Without this the test would also pass if the countdown had no effect and no allocation ever
  // failed.
  EXPECT_GT(failures, 0);
}

// Called on its own, before any read entry point ran, the lexer still hands
// a binary section to the library's reader of binary sections.
TEST(LexerAlone, HandsABinarySectionToTheReaderOfBinarySections) {
  // The section sits inside a text field. The four BASE64 characters decode to three bytes, in
  // agreement with the stated size.
  const std::string text =
      ";\n--CIF-BINARY-FORMAT-SECTION--\nContent-Type: application/octet-stream\n"
      "Content-Transfer-Encoding: BASE64\nX-Binary-Size: 3\n\nAAAA\n"
      "--CIF-BINARY-FORMAT-SECTION----\n;\n";
  Lexing lexing(text, 0);
  YYSTYPE val;
  // Cleared first, so that the check after the call shows that the lexer has set it.
  val.text = nullptr;
  ASSERT_EQ(vesk_lex(lexing.handle(), &val), BINARY);
  ASSERT_NE(val.text, nullptr);
  EXPECT_EQ(static_cast<unsigned char>(val.text[0]), VESK_BINTEXT_MIME);
  // The hook needs the text to find the binary, so the binary is released before the string itself
  // is freed.
  EXPECT_EQ(vesk::detail::hook_release_binary(nullptr, val.text), 0);
  vesk_free_string(nullptr, val.text);
}

}  // namespace
