// Helpers of the writer tests: a memory file object whose output can be
// read back, a decoder of written values that follows the folding protocol
// as a reader would, and small tree builders.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <vesk/vesk.h>

namespace vesk_write_test {

// A file object without stream: everything written stays in memory.
class MemoryOut {
 public:
  explicit MemoryOut(unsigned limit = 80, int headers = 0,
                     int encoding = VESK_ENC_LFTERM | VESK_ENC_BASE64) {
    EXPECT_EQ(vesk_make_file(&file_, nullptr), 0);
    file_->columnlimit = limit;
    file_->write_headers = headers;
    file_->write_encoding = encoding;
  }
  ~MemoryOut() { vesk_free_file(&file_); }
  MemoryOut(const MemoryOut &) = delete;
  MemoryOut &operator=(const MemoryOut &) = delete;

  vesk_file *file() { return file_; }
  // Places the writer at a column of the current line without output.
  void at_column(unsigned column) { vesk_set_filecoordinates(file_, 0, column); }
  std::string text() const {
    const size_t n = static_cast<size_t>(file_->characters - file_->characters_base) +
                     file_->characters_used;
    return std::string(file_->characters_base, n);
  }

 private:
  vesk_file *file_ = nullptr;
};

// A typed value as the tree stores it: the type byte, then the text.
inline std::string typed(unsigned char type, const std::string &text) {
  return std::string(1, static_cast<char>(type)) + text;
}

// Printed widths of the output's lines, a tab counting to the next
// multiple of 8.
inline std::vector<unsigned> line_widths(const std::string &out) {
  std::vector<unsigned> widths(1, 0);
  for (const char c : out) {
    if (c == '\n')
      widths.push_back(0);
    else if (c == '\t')
      widths.back() = (widths.back() & ~7u) + 8;
    else
      widths.back()++;
  }
  return widths;
}

// The meaning of a text field's content: a field that opens with a
// backslash and a line feed is folded, and each backslash before a line
// end (or the end) joins its line to the next.
inline std::string unfold(const std::string &content) {
  if (content.rfind("\\\n", 0) != 0)
    return content;
  std::string out;
  for (size_t i = 2; i < content.size(); ++i) {
    if (content[i] == '\\' && (i + 1 == content.size() || content[i + 1] == '\n')) {
      ++i;
      continue;
    }
    out += content[i];
  }
  return out;
}

// A reader drops the blanks that end the lines of a text field.
inline std::string trim_line_ends(const std::string &raw) {
  std::string out;
  for (const char c : raw) {
    if (c == '\n')
      while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
        out.pop_back();
    out += c;
  }
  return out;
}

// Reads one value written at column 0 back as a CIF reader would: a word,
// a quoted string, or a text field (trimmed and unfolded).  Returns false
// when the output is none of these.
inline bool read_back(const std::string &out, std::string *value) {
  if (out.empty())
    return false;
  if (out[0] == ';') {
    const size_t end = out.size() - 3;
    if (out.size() < 4 || out.compare(end, 3, "\n;\n") != 0)
      return false;
    const std::string raw = trim_line_ends(out.substr(1, end) );
    *value = unfold(raw.substr(0, raw.size() - 1));
    return true;
  }
  size_t i = out[0] == ' ' ? 1 : 0;
  if (i < out.size() && (out[i] == '\'' || out[i] == '"')) {
    if (out.back() != out[i] || out.size() - i < 2)
      return false;
    *value = out.substr(i + 1, out.size() - i - 2);
    return true;
  }
  *value = out.substr(i);
  return value->find_first_of(" \t\n") == std::string::npos;
}

// Output written to a stream, read back as a string.
class StreamOut {
 public:
  StreamOut() : stream_(std::tmpfile()) { EXPECT_NE(stream_, nullptr); }
  ~StreamOut() {
    if (stream_ != nullptr)
      std::fclose(stream_);
  }
  StreamOut(const StreamOut &) = delete;
  StreamOut &operator=(const StreamOut &) = delete;
  FILE *stream() { return stream_; }
  // The library took the stream over and closed it.
  void release() { stream_ = nullptr; }
  std::string text() {
    std::string s;
    std::fflush(stream_);
    std::rewind(stream_);
    for (int c; (c = std::fgetc(stream_)) != EOF;)
      s += static_cast<char>(c);
    return s;
  }

 private:
  FILE *stream_;
};

// A handle freed at the end of the test.
class Handle {
 public:
  Handle() { EXPECT_EQ(vesk_make_handle(&h_), 0); }
  ~Handle() { vesk_free_handle(h_); }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  vesk_handle get() { return h_; }
  operator vesk_handle() { return h_; }

  // A category of the current data block with the columns and the rows of
  // values given (row-major; nullptr leaves a cell without value).
  void category(const char *name, const std::vector<const char *> &columns,
                const std::vector<std::vector<const char *>> &rows) {
    ASSERT_EQ(vesk_new_category(h_, name), 0);
    for (const char *c : columns)
      ASSERT_EQ(vesk_new_column(h_, c), 0);
    for (const auto &row : rows) {
      ASSERT_EQ(vesk_new_row(h_), 0);
      for (size_t i = 0; i < row.size(); ++i) {
        ASSERT_EQ(vesk_select_column(h_, static_cast<unsigned>(i)), 0);
        if (row[i] != nullptr) {
          ASSERT_EQ(vesk_set_value(h_, row[i]), 0);
        }
      }
    }
  }

 private:
  vesk_handle h_ = nullptr;
};

}  // namespace vesk_write_test
