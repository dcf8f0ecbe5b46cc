// Internal services of the file object for the layers above it: raw block
// output, fast character and bit paths for the codecs, and the Base64 form
// of a digest.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/vesk_io_readahead.h"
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
  if (readahead_size(file) > 0) {
    const unsigned char b = *readahead_data(file);
    if (b >= 0x20) {
      readahead_consume(file, 1);
      ++file->column;
      return b;
    }
  }
  return vesk_read_character(file);
}

// Bit fields of up to 57 bits, least significant bit first, through the
// file's accumulator.  put_bits64 writes the low count bits of value;
// get_bits64 reads count bits into *value (zero-extended) and gives
// VESK_ERR_FILEREAD at the end of input.  The common cases are inline: a
// field within the held bits, and a field whose bytes are all in the
// buffer, moved as one 64-bit word.
[[nodiscard]] int put_bits64_slow(vesk_file *file, uint64_t value, int count);
[[nodiscard]] int get_bits64_slow(vesk_file *file, uint64_t *value, int count);

inline uint64_t bits_mask(int count) { return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1; }

inline uint64_t bits_load_le64(const char *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big)
    v = __builtin_bswap64(v);
  return v;
}

inline void bits_store_le64(char *p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big)
    v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// The held bits of the accumulator; only the counted ones (bits[1] holds
// -1 after the end of input was met).
inline uint64_t held_bits(const vesk_file *file) {
  return static_cast<uint32_t>(file->bits[1]) & bits_mask(file->bits[0]);
}

[[nodiscard]] inline int put_bits64(vesk_file *file, uint64_t value, int count) {
  if (file->characters_size - file->characters_used < 8)
    return put_bits64_slow(file, value, count);
  // Room for every byte the field can complete: the whole word is stored
  // and the complete bytes are counted as output.
  const int n = file->bits[0] + count;
  uint64_t acc = held_bits(file) | ((value & bits_mask(count)) << file->bits[0]);
  const int whole = n >> 3;
  bits_store_le64(file->characters + file->characters_used, acc);
  file->characters_used += static_cast<size_t>(whole);
  acc = whole == 8 ? 0 : acc >> (8 * whole);
  file->bits[0] = n & 7;
  file->bits[1] = static_cast<int>(acc);
  return 0;
}

[[nodiscard]] inline int get_bits64(vesk_file *file, uint64_t *value, int count) {
  int n = file->bits[0];
  uint64_t acc = held_bits(file);
  if (n < count) {
    if (readahead_size(file) < 8)
      return get_bits64_slow(file, value, count);
    // n + 8 * bytes never passes 64 for fields of up to 57 bits.
    const int bytes = (count - n + 7) >> 3;
    acc |= bits_load_le64(file->characters) << n;
    n += 8 * bytes;
    acc &= bits_mask(n);
    readahead_consume(file, static_cast<size_t>(bytes));
  }
  *value = acc & bits_mask(count);
  file->bits[0] = n - count;
  file->bits[1] = static_cast<int>(acc >> count);
  return 0;
}

}  // namespace vesk::detail
