// Text values in their forms: quoting, line breaks before values, text
// fields, the CIF 2 delimiters and the folding protocol.
#include <random>

#include "write_support.h"

namespace {

using namespace vesk_write_test;

// These lengths lie around the limit of 80 columns. With its quotes, 77 characters take 79 columns
// and stay quoted, while 78 would fill all 80 and are folded. As a bare word, 80 characters still
// fit on a line and 81 are folded.
const std::string A78(78, 'a');
const std::string A70(70, 'a');
const std::string A77(77, 'a');
const std::string X80(80, 'x');
const std::string X81(81, 'x');

// One value, the state of the output before it, and the exact bytes that must come out. The table
// fills the members by position, so their order matters.
struct Case {
  const char *name;
  // Passes a null pointer in place of a typed string; type and text are then ignored.
  bool null_value;
  // The type byte that typed() combines with the text. As the case names show, 0xC0 is a word,
  // 0xC1 and 0xC2 single and double quotes, 0xC3 a text field, 0xC9 to 0xCB brackets, braces and
  // parentheses, 0xCC and 0xCD triple quotes, and 0xFF a null.
  unsigned char type;
  std::string text;
  // Column at which the output stands before the write. A value that no longer fits after it, or
  // that must start a line, is preceded by a line feed.
  unsigned column;
  unsigned limit;
  // Flags for the delimiters the output may use. Where the needed flag is absent, a bracketed or
  // triple-quoted value is written as a folded text field instead.
  int headers;
  // Holds only what the write itself adds, including a leading blank or line feed, and not the
  // columns assumed to be filled before.
  std::string expected;
  bool folds;  // the warning "output line ... folded" is expected
};

// The table is built on the first call, when the constant strings above already exist, and later
// calls return the same one.
const std::vector<Case> &cases() {
  // Breaks are decided on the full width with the separating blank. A word of 10 at column 67 ends
  // at 78 and stays; at column 70 it would end at 81 and moves to a new line. Bracketed values
  // reserve five places: "1 2" at column 72 needs 72 + 3 + 5 = 80 and stays, at 73 it breaks. A
  // folded line counts its backslash, so 81 letters are cut after 79.
  static const std::vector<Case> all = {
      {"cell without value", true, 0, "", 0, 80, 0, " ?", false},
      {"short word", false, 0xC0, "abcdefghij", 0, 80, 0, " abcdefghij", false},
      {"word ending at the limit stays", false, 0xC0, "abcdefghij", 67, 80, 0, " abcdefghij",
       false},
      {"word passing the limit breaks", false, 0xC0, "abcdefghij", 70, 80, 0, "\n abcdefghij",
       false},
      {"empty word is quoted", false, 0xC0, "", 0, 80, 0, " ''", false},
      {"empty null is quoted", false, 0xFF, "", 4, 80, 0, " ''", false},
      {"null marker", false, 0xFF, ".", 0, 80, 0, " .", false},
      {"word read as a save frame heading is quoted", false, 0xC0, "save_x", 0, 80, 0,
       " \"save_x\"", false},
      {"word read as a keyword in any case", false, 0xC0, "Loop_", 0, 80, 0, " \"Loop_\"", false},
      {"word read as an item name", false, 0xC0, "_x", 0, 80, 0, " \"_x\"", false},
      {"word read as a comment", false, 0xC0, "#x", 0, 80, 0, " \"#x\"", false},
      {"word with save_ inside stays bare", false, 0xC0, "xsave_", 0, 80, 0, " xsave_", false},
      {"word with a blank is double-quoted", false, 0xC0, "a b", 0, 80, 0, " \"a b\"", false},
      {"word opening with a quote", false, 0xC0, "'x", 0, 80, 0, " \"'x\"", false},
      {"word of the full width, no blank", false, 0xC0, X80, 0, 80, 0, X80, false},
      {"word of the full width starts a line", false, 0xC0, X80, 5, 80, 0, "\n" + X80, false},
      {"word over the width is folded", false, 0xC0, X81, 0, 80, 0,
       ";\\\n" + X81.substr(0, 79) + "\\\nxx\\\n;\n", true},
      {"word of the width opening with ; is folded", false, 0xC0, ";" + std::string(79, 'y'), 0,
       80, 0, ";\\\n;" + std::string(78, 'y') + "\\\ny\\\n;\n", true},
      {"single-quoted", false, 0xC1, "a b", 0, 80, 0, " 'a b'", false},
      {"single quote inside takes double quotes", false, 0xC1, "it's", 0, 80, 0, " \"it's\"",
       false},
      {"double quote inside takes single quotes", false, 0xC2, "say \"hi\"", 0, 80, 0,
       " 'say \"hi\"'", false},
      {"both quotes take a text field", false, 0xC1, "it's \"x\"", 0, 80, 0, ";it's \"x\"\n;\n", false},
      {"both quotes take a text field on a new line", false, 0xC1, "it's \"x\"", 3, 80, 0,
       "\n;it's \"x\"\n;\n", false},
      {"both quotes and too long for the line fold", false, 0xC1, "it's \"x\"" + A70, 0, 80, 0,
       ";\\\nit's \"x\"" + A70 + "\\\n;\n", true},
      {"78 characters fold on 80 columns", false, 0xC1, A78, 0, 80, 0, ";\\\n" + A78 + "\\\n;\n",
       true},
      {"78 characters stay quoted on a wide file", false, 0xC1, A78, 0, 2048, 0, " '" + A78 + "'",
       false},
      {"2046 characters fold on a wide file", false, 0xC1, std::string(2046, 'w'), 0, 2048, 0,
       ";\\\n" + std::string(2046, 'w') + "\\\n;\n", true},
      {"a folded line on a wide file holds 2047 characters", false, 0xC1, std::string(2050, 'w'),
       0, 2048, 0, ";\\\n" + std::string(2047, 'w') + "\\\nwww\\\n;\n", true},
      {"77 characters leave no room for the blank", false, 0xC1, A77, 0, 80, 0, "'" + A77 + "'",
       false},
      {"77 characters start a line of their own", false, 0xC1, A77, 5, 80, 0,
       "\n'" + A77 + "'", false},
      {"quoted value passing the limit breaks", false, 0xC1, "abcdefghi", 70, 80, 0,
       "\n 'abcdefghi'", false},
      {"quoted value with a line feed becomes a text field", false, 0xC1, "a\nb", 0, 80, 0,
       ";a\nb\n;\n", false},
      {"text field", false, 0xC3, "line1\nline2", 0, 80, 0, ";line1\nline2\n;\n", false},
      {"text field starts a line", false, 0xC3, "line1\nline2", 4, 80, 0,
       "\n;line1\nline2\n;\n", false},
      {"empty text field", false, 0xC3, "", 0, 80, 0, ";\n;\n", false},
      {"text field keeps its last line end", false, 0xC3, "a\n", 0, 80, 0, ";a\n\n;\n", false},
      {"line of 79 fits after the ;", false, 0xC3, std::string(79, 'z'), 0, 80, 0,
       ";" + std::string(79, 'z') + "\n;\n", false},
      {"line beginning with ; and a blank folds", false, 0xC3, "x\n; y", 0, 80, 0,
       ";\\\nx\n;\\\n y\n;\n", true},
      {"line beginning with ; alone folds", false, 0xC3, "x\n;", 0, 80, 0, ";\\\nx\n;\\\n;\n",
       true},
      {"folded text ending in a line end keeps its empty last line", false, 0xC3,
       std::string(100, 'a') + "\n", 0, 80, 0,
       ";\\\n" + std::string(79, 'a') + "\\\n" + std::string(21, 'a') + "\n\n;\n", true},
      {"empty text as a folded field", false, 0xCB, "", 0, 80, 0, ";\\\n\n;\n", true},
      {"line ending in a blank folds to keep it", false, 0xC3, "a \nb", 0, 80, 0,
       ";\\\na \\\n\nb\n;\n", true},
      {"line beginning with ;x stays", false, 0xC3, "x\n;x", 0, 80, 0, ";x\n;x\n;\n", false},
      {"folded text is written as it is when it fits", false, 0xC3, "\\\nab\\\ncd", 0, 80, 0,
       ";\\\nab\\\ncd\n;\n", false},
      {"folded text too long is folded afresh", false, 0xC3, "\\\n" + std::string(100, 'a'), 0,
       80, 0, ";\\\n" + std::string(79, 'a') + "\\\n" + std::string(21, 'a') + "\n;\n", true},
      {"folded text ending in a marker keeps it", false, 0xC3,
       "\\\n" + std::string(100, 'a') + "\\", 0, 80, 0,
       ";\\\n" + std::string(79, 'a') + "\\\n" + std::string(21, 'a') + "\\\n;\n", true},
      {"parentheses", false, 0xCB, "a b", 0, 80, VESK_PARSE_PARENS, "(a b)", false},
      {"parentheses as braces", false, 0xCB, "a b", 0, 80, VESK_PARSE_BRACES, "{a b}", false},
      {"parentheses as a text field", false, 0xCB, "a b", 0, 80, 0, ";\\\na b\n;\n", true},
      {"brackets", false, 0xC9, "1 2 3", 0, 80, VESK_PARSE_BRACKETS, "[1 2 3]", false},
      {"brackets as braces", false, 0xC9, "1 2", 0, 80, VESK_PARSE_BRACES, "{1 2}", false},
      {"braces", false, 0xCA, "'a':1", 2, 80, VESK_PARSE_BRACES, " {'a':1}", false},
      {"brackets over lines", false, 0xC9, "1\n2", 0, 80, VESK_PARSE_BRACKETS, "[1\n2]", false},
      {"brackets passing the limit break", false, 0xC9, "1 2", 76, 80, VESK_PARSE_BRACKETS,
       "\n[1 2]", false},
      {"brackets keep five places for delimiters", false, 0xC9, "1 2", 72, 80,
       VESK_PARSE_BRACKETS, " [1 2]", false},
      {"brackets keep five places, one more breaks", false, 0xC9, "1 2", 73, 80,
       VESK_PARSE_BRACKETS, "\n[1 2]", false},
      {"braces end at the limit", false, 0xCA, "a", 76, 80, VESK_PARSE_BRACES, " {a}", false},
      {"braces passing the limit break", false, 0xCA, "ab", 76, 80, VESK_PARSE_BRACES, "\n{ab}",
       false},
      {"triple quotes end at the limit", false, 0xCC, "a", 72, 80, VESK_PARSE_TRIPLE_QUOTES,
       " \"\"\"a\"\"\"", false},
      {"triple quotes passing the limit break", false, 0xCC, "ab", 72, 80,
       VESK_PARSE_TRIPLE_QUOTES, "\n\"\"\"ab\"\"\"", false},
      {"folded brackets start a line", false, 0xC9, std::string(100, 'b'), 5, 80,
       VESK_PARSE_BRACKETS,
       "\n[\\\n" + std::string(78, 'b') + "\\\n" + std::string(22, 'b') + "]", true},
      {"triple double quotes", false, 0xCC, "abc", 0, 80, VESK_PARSE_TRIPLE_QUOTES,
       "\"\"\"abc\"\"\"", false},
      {"triple single quotes", false, 0xCD, "it's", 0, 80, VESK_PARSE_TRIPLE_QUOTES,
       "'''it's'''", false},
      {"triple quotes without the flag", false, 0xCC, "abc", 0, 80, 0, ";\\\nabc\n;\n", true},
      {"CIF 2 rules: a line beginning with ; goes in triple quotes", false, 0xC3, "x\n;y", 0, 80,
       VESK_PARSE_DELIMS | VESK_PARSE_TRIPLE_QUOTES, "'''x\n;y'''", false},
      {"CIF 2 rules: a long line breaks before a ;", false, 0xC1, std::string(79, 'a') + ";b", 0,
       80, VESK_PARSE_DELIMS, ";\\\n" + std::string(78, 'a') + "\\\na;b\\\n;\n", true},
      {"CIF 2 rules: a final backslash would escape the quote", false, 0xC1, "abc\\", 0, 80,
       VESK_PARSE_DELIMS, ";abc\\\n;\n", false},
      {"CIF 2 rules: empty text is quoted too", false, 0xC0, "", 0, 80, VESK_PARSE_DELIMS, " ''",
       false},
      {"CIF 2 rules: three quotes anywhere", false, 0xCC, "a\"\"\"b", 0, 80,
       VESK_PARSE_TRIPLE_QUOTES | VESK_PARSE_DELIMS, ";\\\na\"\"\"b\n;\n", true},
      {"triple quotes holding their terminator", false, 0xCD, "a''' b", 0, 80,
       VESK_PARSE_TRIPLE_QUOTES, ";\\\na''' b\n;\n", true},
  };
  return all;
}

TEST(WriteAscii, FormsByteExact) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    MemoryOut out(c.limit, c.headers);
    // Has to come before the write, since the starting column decides whether a line feed goes
    // first.
    out.at_column(c.column);
    const std::string value = typed(c.type, c.text);
    // The fold warning goes to stderr. Capturing must start before the write and be ended after
    // it, or the message would miss the check below.
    testing::internal::CaptureStderr();
    const int err = vesk_write_ascii(c.null_value ? nullptr : value.c_str(), out.file());
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, 0);
    EXPECT_EQ(out.text(), c.expected);
    // Compares in both directions: a missing warning fails the case, and so does one that was not
    // expected.
    EXPECT_EQ(messages.find("folded") != std::string::npos, c.folds) << messages;
  }
}

// The warning names the place where the folded value starts: after the
// line feed that a text field, or a value too long for the line, starts
// with; before the one a short quoted value gets as a folded field.
TEST(WriteAscii, FoldWarningNamesOneBasedLineAndColumn) {
  // Here the value already carries its type byte, and the warning is given without the prefix and
  // line end that the comparison adds.
  struct WarnCase {
    const char *name;
    std::string value;
    std::string warning;
  };
  const std::vector<WarnCase> all = {
      {"both quotes, too long for the line", typed(0xC1, "it's \"x\"" + A70), "output line 6(1) folded"},
      {"quoted, too long for the line", typed(0xC1, A78), "output line 6(1) folded"},
      {"text field", typed(0xC3, std::string(90, 't')), "output line 6(1) folded"},
      {"parentheses as a text field, short", typed(0xCB, "a b"), "output line 5(7) folded"},
  };
  for (const WarnCase &c : all) {
    SCOPED_TRACE(c.name);
    MemoryOut out;
    vesk_set_filecoordinates(out.file(), 4, 6);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vesk_write_ascii(c.value.c_str(), out.file()), 0);
    // Compares the whole captured text, so a second message would fail the test as well.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), " Vesk: warning -- " + c.warning + "\n");
  }
}

TEST(WriteAscii, LongLineBreaksAtItsLastBlankWithinTheRoom) {
  std::string text;
  for (int i = 0; i < 10; ++i)
    text += std::string(9, static_cast<char>('a' + i)) + " ";
  text.back() = 'z';  // 100 characters, blanks every tenth
  MemoryOut out;
  testing::internal::CaptureStderr();
  EXPECT_EQ(vesk_write_ascii(typed(0xC3, text).c_str(), out.file()), 0);
  testing::internal::GetCapturedStderr();
  // The blanks stand at index 9, 19 and so on up to 79. The line has room for 79 characters and
  // the backslash, so it is cut in front of the blank at index 79, and that blank opens the second
  // line, which holds the other 21 characters.
  EXPECT_EQ(out.text(), ";\\\n" + text.substr(0, 79) + "\\\n" + text.substr(79) + "\n;\n");
}

TEST(WriteAscii, TextLineEndingInBackslashSurvivesFolding) {
  // The 100 letters are what forces the folding. Only then does the backslash before the line end
  // matter, because a reader would take it for a fold marker and join the lines.
  const std::string text = "x\\\n" + std::string(100, 'y');
  MemoryOut out;
  testing::internal::CaptureStderr();
  EXPECT_EQ(vesk_write_ascii(typed(0xC3, text).c_str(), out.file()), 0);
  testing::internal::GetCapturedStderr();
  // The writer adds a marker of its own after the text's backslash and then an empty line. On
  // reading, the second backslash and its line end go away, the empty line supplies the real line
  // end, and "x\" comes back whole.
  EXPECT_EQ(out.text().substr(0, 8), ";\\\nx\\\\\n\n");
  std::string back;
  ASSERT_TRUE(read_back(out.text(), &back));
  EXPECT_EQ(back, text);
}

// Several of the refused codes lie right beside the accepted ones, such as 0xC4 after 0xC3 and
// 0xCE after 0xCD. The output must stay empty, so the type has to be checked before anything is
// written.
TEST(WriteAscii, RefusesTypesThatAreNotText) {
  for (const unsigned char type : {0x80, 0xBF, 0xC4, 0xC5, 0xC6, 0xC7, 0xCE, 0x41}) {
    SCOPED_TRACE(type);
    MemoryOut out;
    EXPECT_EQ(vesk_write_ascii(typed(type, "abc").c_str(), out.file()), VESK_ERR_ARGUMENT);
    EXPECT_EQ(out.text(), "");
  }
  // The value is a valid word, so the null file alone is the reason for the refusal.
  EXPECT_EQ(vesk_write_ascii("\xC0x", nullptr), VESK_ERR_ARGUMENT);
}

// A lone carriage return counts as a line end, and a carriage return with a line feed as one line
// end, not two. The value was single-quoted, but with several lines it has to become a text field.
TEST(WriteAscii, CarriageReturnsNeverReachTheOutput) {
  MemoryOut out;
  EXPECT_EQ(vesk_write_ascii(typed(0xC1, "a\rb\r\nc").c_str(), out.file()), 0);
  EXPECT_EQ(out.text(), ";a\nb\nc\n;\n");
}

// Any text, whatever its content and length, stays within the line width
// and reads back whole.
TEST(WriteAscii, EveryTextFitsAndReadsBackWhole) {
  // The seed is fixed and the standard defines the sequence of this generator, so a failing trial
  // comes up again on the next run.
  std::mt19937 rng(12345);
  // Characters that influence the choice of form: blanks, both quotes, the semicolon, the
  // backslash, line ends, and the openings of names and comments.
  const std::string alphabet = "ab ;\\'\"\n\t_#";
  // The narrow limit of 16 makes folding frequent, while at 2048 only the long trials can need it
  // for their length.
  for (const unsigned limit : {16u, 80u, 2048u}) {
    for (int trial = 0; trial < 1500; ++trial) {
      // Trials 0, 10, 20 and so on may reach 4999 characters, the others 299. A length of 0 is
      // possible, so empty text is covered too.
      const size_t length = rng() % (trial % 10 == 0 ? 5000 : 300);
      std::string text;
      for (size_t i = 0; i < length; ++i)
        text += (rng() % 4 == 0) ? alphabet[rng() % alphabet.size()] : 'a' + (rng() % 26);
      // With position 0, rfind looks only at the start of the text, so this tests for a prefix.
      if (text.rfind("\\\n", 0) == 0)
        text[0] = 'q';  // a text folded before means its unfolded form
      // The four types take turns, so each gets 375 of the 1500 trials at a limit.
      const unsigned char type = std::vector<unsigned char>{0xC0, 0xC1, 0xC2, 0xC3}[trial % 4];
      SCOPED_TRACE(testing::Message() << "limit " << limit << " type " << int(type) << " text <"
                                      << text << ">");
      MemoryOut out(limit);
      testing::internal::CaptureStderr();
      ASSERT_EQ(vesk_write_ascii(typed(type, text).c_str(), out.file()), 0);
      testing::internal::GetCapturedStderr();
      const std::string written = out.text();
      for (const unsigned w : line_widths(written))
        ASSERT_LE(w, limit) << written;
      std::string back;
      ASSERT_TRUE(read_back(written, &back)) << written;
      ASSERT_EQ(back, text) << written;
      // No line inside a text field could close it early.
      if (written[0] == ';') {
        // The search visits the line ends followed by a semicolon. It stops at the closing one,
        // where only "\n;\n" is left and i + 3 equals the size, so written[i + 2] stays within the
        // string.
        for (size_t i = written.find("\n;"); i + 3 < written.size();
             i = written.find("\n;", i + 1)) {
          // A semicolon at the start of a line ends the field only if a blank, a tab or a line end
          // follows it. One followed by other text, as in ";x", may stay as it is.
          ASSERT_FALSE(written[i + 2] == ' ' || written[i + 2] == '\t' || written[i + 2] == '\n')
              << written;
        }
      }
    }
  }
}

struct FoldCase {
  const char *name;
  std::string text;
  // Includes the backslash at the end of a cut line: at width 6, "abcdefghijkl" is cut after
  // "abcde".
  int width;
  // unfold removes the fold markers already in the text and joins those lines; fold cuts long
  // lines and adds markers. With both set, "abc\", "defgh" at width 6 is joined first and then
  // comes out as "abcde\", "fgh".
  int unfold, fold;
  // The delimiter the lines will stand in, which changes where they are cut. For a quote two more
  // places are kept free, so width 8 leaves 5 characters and the backslash; for ] a cut may come
  // after a comma.
  char termc;
  std::vector<std::string> lines;  // each call's line; the last gives 1
};

TEST(FoldTextLine, CutsLinesByTheProtocol) {
  const std::vector<FoldCase> all = {
      {"plain lines", "ab\ncd", 80, 0, 0, ';', {"ab", "cd"}},
      {"empty text", "", 80, 0, 1, ';', {""}},
      {"empty line inside", "a\n\nb", 80, 0, 0, ';', {"a", "", "b"}},
      {"trailing line end", "a\n", 80, 0, 0, ';', {"a", ""}},
      {"break at the last blank", "aaaa bbbb cccc", 8, 0, 1, ';', {"aaaa\\", " bbbb\\", " cccc"}},
      {"no blank: cut at the width", "abcdefghijkl", 6, 0, 1, ';', {"abcde\\", "fghij\\", "kl"}},
      {"closing line is split", "; x", 80, 0, 1, ';', {";\\", " x"}},
      {"lone ; is split", ";", 80, 0, 1, ';', {";\\", ""}},
      {"markers are removed", "ab\\\ncd\\", 80, 1, 0, ';', {"abcd"}},
      {"unfolded and folded afresh", "abc\\\ndefgh", 6, 1, 1, ';', {"abcde\\", "fgh"}},
      {"quote keeps two places", "abcdefghij", 8, 0, 1, '\'', {"abcde\\", "fghij"}},
      {"break after a comma", "a,bb,ccccc", 6, 0, 1, ']', {"a,bb,\\", "ccccc"}},
      {"backslash ending a line keeps a marker", "a\\\nb", 80, 0, 1, ';', {"a\\\\", "", "b"}},
      {"blank ending a line keeps a marker", "a \nb", 80, 0, 1, ';', {"a \\", "", "b"}},
      {"carriage returns end lines", "a\rb\r\nc", 80, 0, 0, ';', {"a", "b", "c"}},
  };
  for (const FoldCase &c : all) {
    SCOPED_TRACE(c.name);
    const char *p = c.text.c_str();
    std::vector<std::string> got;
    char fline[2100];
    // The cap turns a call that makes no progress into a failed comparison instead of an endless
    // loop.
    for (int calls = 0; calls < 100; ++calls) {
      // The position between calls is kept in p, which the function moves forward past the text it
      // has used.
      const int done = vesk_foldtextline(&p, fline, c.width, c.unfold, c.fold, c.termc);
      // Stored before the result is checked, because the call that returns 1 also delivers a line.
      // That line can be empty: "a\n" gives "a" and then "".
      got.emplace_back(fline);
      if (done)
        break;
    }
    EXPECT_EQ(got, c.lines);
    // The whole text must be used up by the time the function reports the end.
    EXPECT_EQ(*p, '\0');
  }
}

TEST(FoldTextLine, AlwaysAdvancesEvenWhenNothingFits) {
  const char *text = "\t\t\t\tabc";
  const char *p = text;
  char fline[8];
  int calls = 0;
  // At width 1 nothing fits beside a marker and the places kept for the quote, yet a call must
  // still move p forward, or a caller looping like this would not end. The text has 7 characters,
  // so the bound of 20 leaves ample room for one call per character.
  while (vesk_foldtextline(&p, fline, 1, 0, 1, '"') == 0)
    ASSERT_LT(++calls, 20);
  EXPECT_EQ(*p, '\0');
}

}  // namespace
