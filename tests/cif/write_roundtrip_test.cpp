// Trees written by the writer and read back by the reader: every value,
// whatever its text, comes back with the same meaning, and every line of
// the file stays within the width.
#include <random>

#include "write_support.h"

namespace {

using namespace vesk_write_test;

// The value a reader's cell means: a text field that opens with a
// backslash and a line feed is folded.
std::string meaning(const char *value) {
  // Byte 0x01 occurs neither in the random alphabets nor in the fixed values below, so a cell that
  // lost its value cannot compare equal to an expected text.
  return value == nullptr ? std::string("\x01null") : unfold(value);
}

// The length runs from 0 to max_length - 1, so empty texts occur and max_length must not be 0.
// About one character in three comes from the syntax characters, and the rest are lowercase
// letters.
std::string random_text(std::mt19937 &rng, size_t max_length) {
  static const std::string specials = " \t\n;\\'\"_#.?$[]{}()";
  const size_t length = rng() % max_length;
  std::string text;
  for (size_t i = 0; i < length; ++i)
    text += (rng() % 3 == 0) ? specials[rng() % specials.size()] : 'a' + (rng() % 26);
  // A text of backslash, line feed and "ab" would come back from unfold as "ab" and fail the
  // comparison although the writer had kept it. Changing only the first character keeps the length
  // and the line feed.
  if (text.rfind("\\\n", 0) == 0)
    text[0] = 'q';  // such a text already carries the folding protocol
  return text;
}

TEST(WriteRoundTrip, EveryValueReadsBackWithItsMeaning) {
  const int cif2 = VESK_PARSE_BRACES | VESK_PARSE_PARENS | VESK_PARSE_BRACKETS |
                   VESK_PARSE_TRIPLE_QUOTES | VESK_PARSE_DELIMS;
  // Pass 0 writes 80 columns under the CIF 1 rules, pass 1 the wide form with the same flags, and
  // pass 2 80 columns with the CIF 2 flags. The seeds 99, 100 and 101 give each pass its own
  // table, the same on each run.
  for (const int pass : {0, 1, 2}) {
    const bool wide = pass == 1;
    const int flags = pass == 2 ? cif2 : 0;
    SCOPED_TRACE(testing::Message() << (wide ? "wide" : "80 columns") << " flags " << flags);
    std::mt19937 rng(99 + pass);
    Handle h;
    ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
    std::vector<std::vector<std::string>> table;
    std::vector<std::vector<bool>> missing;
    const std::vector<const char *> columns = {"a", "b", "c", "d"};
    ASSERT_EQ(vesk_new_category(h, "t"), 0);
    for (const char *c : columns)
      ASSERT_EQ(vesk_new_column(h, c), 0);
    for (int row = 0; row < 300; ++row) {
      ASSERT_EQ(vesk_new_row(h), 0);
      table.emplace_back();
      missing.emplace_back();
      for (unsigned col = 0; col < columns.size(); ++col) {
        ASSERT_EQ(vesk_select_column(h, col), 0);
        // Rows 0, 25, 50 and so on draw up to 2999 characters, more than even the 2048 columns of
        // a wide line; the others draw up to 119, which can still exceed 80.
        const std::string text = random_text(rng, row % 25 == 0 ? 3000 : 120);
        // The text is drawn and stored even for a cell left without value, so the two tables keep
        // the same shape and share their row and column indexes.
        const bool none = rng() % 20 == 0;
        table.back().push_back(text);
        missing.back().push_back(none);
        if (!none) {
          ASSERT_EQ(vesk_set_value(h, text.c_str()), 0);
        }
      }
    }
    FILE *stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    testing::internal::CaptureStderr();
    ASSERT_EQ(
        (wide ? vesk_write_widefile : vesk_write_file)(h, stream, 0, VESK_OUTPUT_CIF, flags, 0), 0);
    testing::internal::GetCapturedStderr();

    // The stream is still open because isbuffer was 0. Going back to its start is also what C asks
    // for between writing and reading the same stream.
    std::string file_text;
    std::rewind(stream);
    for (int ch; (ch = std::fgetc(stream)) != EOF;)
      file_text += static_cast<char>(ch);
    for (const unsigned w : line_widths(file_text))
      ASSERT_LE(w, wide ? 2048u : 80u);

    std::rewind(stream);
    Handle back;
    vesk_set_vesk_logfile(back, nullptr);
    ASSERT_EQ((wide ? vesk_read_widefile : vesk_read_file)(back, stream, flags), 0) << file_text;
    ASSERT_EQ(vesk_find_datablock(back, "d"), 0);
    ASSERT_EQ(vesk_find_category(back, "t"), 0);
    unsigned rows = 0;
    ASSERT_EQ(vesk_count_rows(back, &rows), 0);
    ASSERT_EQ(rows, table.size());
    for (unsigned col = 0; col < columns.size(); ++col) {
      ASSERT_EQ(vesk_find_column(back, columns[col]), 0);
      for (unsigned row = 0; row < rows; ++row) {
        ASSERT_EQ(vesk_select_row(back, row), 0);
        const char *value = nullptr;
        ASSERT_EQ(vesk_get_value(back, &value), 0);
        SCOPED_TRACE(testing::Message() << "row " << row << " column " << col << " text <"
                                        << table[row][col] << ">");
        if (missing[row][col]) {
          // The writer puts ? for a cell without value, and the reader hands that back as text
          // rather than as null.
          EXPECT_STREQ(value, "?");
        } else {
          EXPECT_EQ(meaning(value), table[row][col]);
        }
      }
    }
  }
}

// Values of every type, written with and without the CIF 2 flags and as
// CIF or CBF, read back with the same flags: the text means the same.
TEST(WriteRoundTrip, Cif2FormsAndLineEnds) {
  struct Value {
    const char *type;
    std::string text;
  };
  // Some texts cannot stand in the form their type names: "a''' b" holds its own closing
  // delimiter, and a bracketed form needs the CIF 2 flags. The type must still be accepted, and
  // the writer has to find another form with the same text.
  const std::vector<Value> values = {
      {"bkts", "1 2 3"},
      {"brcs", "'a':1 'b':2"},
      {"prns", "x y"},
      {"tdqs", "two\nlines"},
      {"tsqs", "it's"},
      {"tsqs", "a''' b"},
      {"text", "x\n; y"},
      {"text", "x\n;y"},
      {"sglq", "ends\\"},
      {"word", ""},
      {"text", std::string(200, 'z')},
      {"sglq", std::string(100, 'q')},
      {"dblq", "it's"},
      {"word", "?"},
      {"null", "."},
  };
  // VESK_PARSE_DELIMS is left out, unlike in the test above, so that the loop can try the CIF 2
  // forms with and without that rule.
  const int cif2 = VESK_PARSE_BRACES | VESK_PARSE_PARENS | VESK_PARSE_BRACKETS |
                   VESK_PARSE_TRIPLE_QUOTES;
  for (const int flags : {0, cif2, cif2 | VESK_PARSE_DELIMS}) {
    for (const int ciforcbf : {VESK_OUTPUT_CIF, VESK_OUTPUT_CBF}) {
      SCOPED_TRACE(testing::Message() << "flags " << flags << " output " << ciforcbf);
      Handle h;
      ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
      ASSERT_EQ(vesk_new_category(h, "t"), 0);
      ASSERT_EQ(vesk_new_column(h, "v"), 0);
      for (const Value &v : values) {
        ASSERT_EQ(vesk_new_row(h), 0);
        ASSERT_EQ(vesk_set_value(h, v.text.c_str()), 0);
        testing::internal::CaptureStderr();
        const int err = vesk_set_typeofvalue(h, v.type);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(err, 0) << v.type;
      }
      FILE *stream = std::tmpfile();
      testing::internal::CaptureStderr();
      // A CBF ends its lines with carriage return and line feed, yet "two\nlines" must come back
      // with the line feed alone.
      ASSERT_EQ(vesk_write_file(h, stream, 0, ciforcbf, flags, 0), 0);
      testing::internal::GetCapturedStderr();
      std::rewind(stream);
      Handle back;
      vesk_set_vesk_logfile(back, nullptr);
      ASSERT_EQ(vesk_read_file(back, stream, flags), 0);
      ASSERT_EQ(vesk_find_category(back, "t"), 0);
      ASSERT_EQ(vesk_find_column(back, "v"), 0);
      for (unsigned row = 0; row < values.size(); ++row) {
        SCOPED_TRACE(values[row].type);
        ASSERT_EQ(vesk_select_row(back, row), 0);
        const char *value = nullptr;
        ASSERT_EQ(vesk_get_value(back, &value), 0);
        EXPECT_EQ(meaning(value), values[row].text);
      }
    }
  }
}

}  // namespace

namespace {

// A file read and written again keeps its items, loops and save frames.
TEST(WriteRoundTrip, ReadFileWrittenAgain) {
  // The quotes round '_cell.volume' have to survive, since a bare word that begins with an
  // underscore would read as an item name.
  const std::string input =
      "data_d\n_cell_length_a 5.959\n_cell.volume 100\nloop_\n_atom.id\n_atom.x\n a 0.1\n b 0.2\n"
      "save_frame\n_item.name '_cell.volume'\nsave_\n";
  FILE *stream = std::tmpfile();
  std::fputs(input.c_str(), stream);
  std::rewind(stream);
  Handle h;
  vesk_set_vesk_logfile(h, nullptr);
  ASSERT_EQ(vesk_read_file(h, stream, 0), 0);
  FILE *out = std::tmpfile();
  ASSERT_EQ(vesk_write_file(h, out, 0, VESK_OUTPUT_CIF, 0, 0), 0);
  std::string text;
  std::rewind(out);
  for (int c; (c = std::fgetc(out)) != EOF;)
    text += static_cast<char>(c);
  std::fclose(out);
  EXPECT_EQ(text, "###CBF: VERSION 1.6\n# CIF file written by Vesk v0.9.0\n\ndata_d\n"
                  "\n_cell_length_a 5.959\n\n_cell.volume 100\n"
                  "\nloop_\n_atom.id\n_atom.x\n a 0.1\n b 0.2\n"
                  "\nsave_frame\n\n_item.name '_cell.volume'\n\nsave_\n");
}

// Short texts dense in the characters that matter to the syntax, each in
// its own file beside a marker value, under both delimiter rules and with
// the types a caller may force: the value and the marker read back.
TEST(WriteRoundTrip, DenseSpecialCharacters) {
  const std::string specials = " \t\n;\\'\"_#.?$[]{}(),:";
  const int cif2 = VESK_PARSE_BRACES | VESK_PARSE_PARENS | VESK_PARSE_BRACKETS |
                   VESK_PARSE_TRIPLE_QUOTES;
  const std::vector<const char *> types = {nullptr, "text", "tdqs", "tsqs", "sglq", "dblq"};
  std::mt19937 rng(2024);
  // trial % 3 picks the flags and trial / 3 the type, so the 18 pairs come round in turn, each 166
  // or 167 times. Trial 4, for example, runs cif2 with "text".
  for (int trial = 0; trial < 3000; ++trial) {
    std::string text;
    for (size_t i = 0, n = rng() % 30; i < n; ++i)
      text += (rng() % 2 == 0) ? specials[rng() % specials.size()] : 'a' + (rng() % 3);
    if (text.rfind("\\\n", 0) == 0)
      text[0] = 'q';
    const int flags = std::vector<int>{0, cif2, cif2 | VESK_PARSE_DELIMS}[trial % 3];
    const char *type = types[(trial / 3) % types.size()];
    SCOPED_TRACE(testing::Message() << "flags " << flags << " type " << (type ? type : "-")
                                    << " text <" << text << ">");
    Handle h;
    ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
    h.category("t", {"v", "w"}, {{text.c_str(), "end"}});
    // Handle::category ends on the last column, so without this step the type would go to the
    // marker in w.
    ASSERT_EQ(vesk_find_column(h, "v"), 0);
    if (type != nullptr) {
      testing::internal::CaptureStderr();
      (void)vesk_set_typeofvalue(h, type);  // refused for some texts: the type stays
      testing::internal::GetCapturedStderr();
    }
    FILE *stream = std::tmpfile();
    testing::internal::CaptureStderr();
    ASSERT_EQ(vesk_write_file(h, stream, 0, VESK_OUTPUT_CIF, flags, 0), 0);
    testing::internal::GetCapturedStderr();
    std::rewind(stream);
    Handle back;
    vesk_set_vesk_logfile(back, nullptr);
    ASSERT_EQ(vesk_read_file(back, stream, flags), 0);
    const char *value = nullptr, *marker = nullptr;
    ASSERT_EQ(vesk_find_category(back, "t"), 0);
    ASSERT_EQ(vesk_find_column(back, "v"), 0);
    ASSERT_EQ(vesk_get_value(back, &value), 0);
    ASSERT_EQ(vesk_find_column(back, "w"), 0);
    ASSERT_EQ(vesk_get_value(back, &marker), 0);
    // A value closed too early or too late would spill into the marker or swallow it, so both are
    // compared. The first mismatch ends the test.
    ASSERT_EQ(meaning(value), text);
    ASSERT_STREQ(marker, "end");
  }
}

}  // namespace
