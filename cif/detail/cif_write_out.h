// Output primitives shared by the writer's sources, and the text-value
// writer without its final flush (the tree writer flushes once per node).
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "internal/vesk_core_internal.h"
#include "internal/vesk_io_internal.h"
#include "vesk_file.h"

namespace vesk::detail {

// Writes one character with line-end translation and column keeping.
[[nodiscard]] inline int out_char(vesk_file *file, char c) {
  return vesk_write_character(file, static_cast<unsigned char>(c));
}

// Writes text that holds no line feed or tab, straight into the pending
// output when it has room.
[[nodiscard]] inline int out_plain(vesk_file *file, const char *text, size_t n) {
  if (file->characters_size - file->characters_used >= n) {
    std::memcpy(file->characters + file->characters_used, text, n);
    file->characters_used += n;
    file->column += static_cast<unsigned>(n);
    return 0;
  }
  return write_text(file, text, n);
}

// Writes text, passing runs without line feeds or tabs to the file object
// in one piece.
[[nodiscard]] inline int out_text(vesk_file *file, std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\t') {
      if (i > start)
        VESK_TRY(out_plain(file, text.data() + start, i - start));
      VESK_TRY(out_char(file, c));
      start = i + 1;
    }
  }
  if (text.size() > start)
    VESK_TRY(out_plain(file, text.data() + start, text.size() - start));
  return 0;
}

// A line feed unless the writer is at the start of a line.
[[nodiscard]] inline int out_line_end(vesk_file *file) {
  return file->column != 0 ? out_char(file, '\n') : 0;
}

// The text value writer of vesk_write_ascii, without its final flush.
[[nodiscard]] int write_ascii_value(const char *string, vesk_file *file);

// The same for a value whose kept layout, just written, ends in a blank or
// a line end: the value adds no blank of its own.
[[nodiscard]] int write_separated_ascii_value(const char *string, vesk_file *file);

}  // namespace vesk::detail
