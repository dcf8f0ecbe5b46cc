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
  return value == nullptr ? std::string("\x01null") : unfold(value);
}

std::string random_text(std::mt19937 &rng, size_t max_length) {
  static const std::string specials = " \t\n;\\'\"_#.?$[]{}()";
  const size_t length = rng() % max_length;
  std::string text;
  for (size_t i = 0; i < length; ++i)
    text += (rng() % 3 == 0) ? specials[rng() % specials.size()] : 'a' + (rng() % 26);
  if (text.rfind("\\\n", 0) == 0)
    text[0] = 'q';  // such a text already carries the folding protocol
  return text;
}

TEST(WriteRoundTrip, EveryValueReadsBackWithItsMeaning) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "80 columns");
    std::mt19937 rng(wide ? 7 : 99);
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
        const std::string text = random_text(rng, row % 25 == 0 ? 3000 : 120);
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
    ASSERT_EQ((wide ? vesk_write_widefile : vesk_write_file)(h, stream, 0, VESK_OUTPUT_CIF, 0, 0),
              0);
    testing::internal::GetCapturedStderr();

    std::string file_text;
    std::rewind(stream);
    for (int ch; (ch = std::fgetc(stream)) != EOF;)
      file_text += static_cast<char>(ch);
    for (const unsigned w : line_widths(file_text))
      ASSERT_LE(w, wide ? 2048u : 80u);

    std::rewind(stream);
    Handle back;
    vesk_set_vesk_logfile(back, nullptr);
    ASSERT_EQ((wide ? vesk_read_widefile : vesk_read_file)(back, stream, 0), 0) << file_text;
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
          EXPECT_STREQ(value, "?");
        } else {
          EXPECT_EQ(meaning(value), table[row][col]);
        }
      }
    }
  }
}

}  // namespace
