// The read-ahead of a file object being read: the bytes after the current
// place that are already in memory (taken from the stream, or a memory
// file's content).  The lexer, the transfer codes and the compression
// codecs scan these bytes in place; the functions here are the one way
// they look at them and move the place over them, so that the buffer's
// place, unread count and room always move together.  Line and column are
// left to the caller, which knows what the bytes were.
#pragma once

#include <cstddef>

#include "vesk_file.h"

namespace vesk::detail {

// The unread bytes: readahead_data(file)[0, readahead_size(file)).
inline const unsigned char *readahead_data(const vesk_file *file) {
  return reinterpret_cast<const unsigned char *>(file->characters);
}

inline size_t readahead_size(const vesk_file *file) { return file->characters_used; }

// Moves the place over the next n unread bytes (1 <= n <= readahead_size),
// recording the last of them as the last byte read.
inline void readahead_consume(vesk_file *file, size_t n) {
  file->characters += n;
  file->characters_used -= n;
  file->characters_size -= n;
  file->last_read = static_cast<unsigned char>(file->characters[-1]);
}

// The next unread byte (0 to 255), consumed; -1 when none is in memory,
// in which case nothing changes and the caller refills.
inline int readahead_take(vesk_file *file) {
  if (file->characters_used == 0)
    return -1;
  const int c = static_cast<unsigned char>(*file->characters);
  readahead_consume(file, 1);
  return c;
}

// Refills the empty read-ahead of a stream file with its next block: 0
// when bytes are now unread, -1 at the end of the input (always for a
// memory file, whose content is all in memory), or VESK_ERR_FILEREAD when
// the stream is in error or no buffer can be had.
[[nodiscard]] int readahead_refill(vesk_file *file);

// Makes room for n unread bytes in all.  Errors: VESK_ERR_ALLOC (the room
// is still short), those of a memory file's spill.
[[nodiscard]] int readahead_reserve(vesk_file *file, size_t n);

// Appends n bytes (borrowed) after the unread ones, growing the buffer as
// readahead_reserve does, for text that is to be read before the stream's
// own.  Errors: those of readahead_reserve (nothing appended).
[[nodiscard]] int readahead_append(vesk_file *file, const void *data, size_t n);

// Puts the byte c back in front of the unread bytes, so that it is read
// next; the place moves back over the byte consumed last when there is
// one, else the unread bytes move up.  Errors: VESK_ERR_ALLOC.
[[nodiscard]] int readahead_unget(vesk_file *file, unsigned char c);

}  // namespace vesk::detail
