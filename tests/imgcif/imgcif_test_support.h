// Fixtures shared by the imgCIF layer's tests: handles, data blocks built
// from CIF text, and whole-file round trips through CBF and imgCIF.
#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include <vesk/vesk.h>

namespace imgcif_test {

// A handle freed at the end of the scope.
struct Handle {
  vesk_handle h = nullptr;
  Handle() { EXPECT_EQ(vesk_make_handle(&h), 0); }
  ~Handle() {
    if (h != nullptr) {
      EXPECT_EQ(vesk_free_handle(h), 0);
    }
  }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  operator vesk_handle() const { return h; }
};

// A real (seekable) stream holding the bytes, for the read entry points.
inline FILE *stream_of(const std::string &bytes) {
  FILE *stream = std::tmpfile();
  if (stream == nullptr)
    return nullptr;
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::rewind(stream);
  return stream;
}

// Reads CIF text into the handle with vesk_read_template (first data
// block selected).
inline int read_text(vesk_handle h, const std::string &text) {
  FILE *stream = stream_of(text);
  if (stream == nullptr)
    return -1;
  return vesk_read_template(h, stream);
}

// The whole tree written as CBF (VESK_OUTPUT_CBF) or imgCIF text.
inline std::string write_text(vesk_handle h, int ciforcbf, int flags = 0, int encoding = 0) {
  FILE *stream = std::tmpfile();
  if (stream == nullptr)
    return "";
  EXPECT_EQ(vesk_write_file(h, stream, 0, ciforcbf, flags, encoding), 0);
  std::string out;
  std::rewind(stream);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;)
    out.append(buffer, n);
  std::fclose(stream);
  return out;
}

// The text of one cell, by category, column and row; "<error>" when the
// lookup fails and "<null>" for a cell without value.
inline std::string cell(vesk_handle h, const char *category, const char *column,
                        unsigned int row = 0) {
  if (vesk_find_category(h, category) != 0 || vesk_find_column(h, column) != 0 ||
      vesk_select_row(h, row) != 0)
    return "<error>";
  const char *value = nullptr;
  if (vesk_get_value(h, &value) != 0)
    return "<error>";
  return value != nullptr ? value : "<null>";
}

inline unsigned int rows(vesk_handle h, const char *category) {
  unsigned int n = 0;
  if (vesk_find_category(h, category) != 0 || vesk_count_rows(h, &n) != 0)
    return ~0u;
  return n;
}

}  // namespace imgcif_test
