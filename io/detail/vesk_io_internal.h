// Internal services of the file object for the layers above it: raw block
// output, fast character and bit paths for the codecs, and the Base64 form
// of a digest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vesk_file.h"

namespace vesk::detail {

// The 24 Base64 characters and NUL of a 16-byte MD5 digest.
void md5_digest_to64(char encoded[25], const unsigned char digest[16]);

// Size of the character buffer's whole allocation.
inline size_t io_allocation(const vesk_file *file) {
  return static_cast<size_t>(file->characters - file->characters_base) + file->characters_size;
}

// Appends n raw bytes to the output after the pending characters: digested
// when a digest is running, appended to a memory file's content (which
// spills when memory runs out) or written to the stream.  Line and column
// are not touched.  Returns VESK_ERR_FILEWRITE on a short write.
[[nodiscard]] int write_bytes(vesk_file *file, const void *data, size_t n);

// Appends n characters of text that holds no line feed or tab to the
// pending output, as vesk_write_character would one at a time: the column
// rises by n.
[[nodiscard]] int write_text(vesk_file *file, const char *text, size_t n);

// Appends n raw bytes to the pending output (flushed as it fills), as
// vesk_put_character would one at a time.
[[nodiscard]] int put_bytes(vesk_file *file, const void *data, size_t n);

// Consumes up to n read-ahead (or, in a memory file, content) bytes: points
// *data at them and returns their number, 0 when none are buffered.
size_t take_buffered(vesk_file *file, const unsigned char **data, size_t n);

// vesk_read_character with its common case inline: a printable byte from
// the read-ahead.
inline int read_character_fast(vesk_file *file) {
  if (file->characters_used > 0) {
    const unsigned char b = static_cast<unsigned char>(*file->characters);
    if (b >= 0x20) {
      ++file->characters;
      --file->characters_used;
      --file->characters_size;
      file->last_read = b;
      ++file->column;
      return b;
    }
  }
  return vesk_read_character(file);
}

// Bit fields of up to 57 bits, least significant bit first, through the
// file's accumulator.  put_bits64 writes the low count bits of value;
// get_bits64 reads count bits into *value (zero-extended) and gives
// VESK_ERR_FILEREAD at the end of input.
[[nodiscard]] int put_bits64(vesk_file *file, uint64_t value, int count);
[[nodiscard]] int get_bits64(vesk_file *file, uint64_t *value, int count);

}  // namespace vesk::detail
