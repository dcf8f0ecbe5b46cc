// What the schemes share between their memory kernels and the file object:
// argument checks and the movement of whole blocks of coded bytes in and
// out of a vesk_file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "internal/vesk_compress_section.h"
#include "vesk_file.h"

namespace vesk::detail::codec {

// Bytes moved per block operation: large enough that the per-call cost
// vanishes, small enough to stay in the core's cache.
inline constexpr size_t block_bytes = size_t{64} * 1024;

// The reals of this platform are IEEE 754; arrays of them are coded as the
// integer bit patterns of their elements.
inline constexpr bool local_reals_ieee =
    std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559;

inline bool valid_elsize(size_t elsize) { return elsize == 1 || elsize == 2 || elsize == 4 || elsize == 8; }

// The checks every scheme makes of its element arguments; 0 or
// VESK_ERR_ARGUMENT.
int check_elements(size_t elsize, int realarray);

// The checks of an array given to an encoder: its element size as above,
// and a count whose size in bytes can be told at all.
int check_array(size_t elsize, size_t nelem, int realarray);

// The checks of a decoder's stored width: 1 to 64 bits, and above 32 only
// into 8-byte elements, since a narrower element cannot hold such a value.
int check_stored_width(size_t elsize, int data_bits);

// Coded bytes from a file object, a block at a time.  Normally the bytes
// are used where they lie: in a memory file's content or a stream file's
// read-ahead, else in the token buffer filled by vesk_get_block.  When
// the bit stream holds a partial byte (the bytes must then be assembled
// from bits) or the token buffer cannot be had, they are read through the
// bit stream into a small buffer of our own instead, with the same result.
//
// Reading one section (a SectionInput given), it stops at the section's
// size when that bounds it, and adds the bytes to the section's digest as
// they are handed out.
class ByteReader {
 public:
  explicit ByteReader(vesk_file *file, SectionInput *section = nullptr)
      : file_(file), section_(section), through_bits_(file->bits[0] != 0) {}

  // Reads up to `want` bytes.  *data and *got describe what was had, valid
  // until the next call; *ended is set when the input (or the bounded
  // section) ended before `want`.  Returns 0 or error flags other than the
  // end of the input.
  int read(size_t want, const uint8_t **data, size_t *got, bool *ended);

  // Whether the end met was that of a bounded section, not of the input.
  bool at_section_end() const {
    return section_ != nullptr && section_->bounded && section_->read >= section_->size;
  }

 private:
  int read_file(size_t want, const uint8_t **data, size_t *got, bool *ended);

  vesk_file *file_;
  SectionInput *section_;
  bool through_bits_;
  uint8_t local_[4096];
};

// Coded bytes into a file object, a block at a time: the coder fills the
// block returned by space(), then put() writes a prefix of it.  The block is
// the file's token buffer, written with vesk_put_block; when that buffer
// cannot be had, a small buffer of our own written through the bit stream.
class ByteWriter {
 public:
  explicit ByteWriter(vesk_file *file);
  ~ByteWriter();
  ByteWriter(const ByteWriter &) = delete;
  ByteWriter &operator=(const ByteWriter &) = delete;

  uint8_t *space() { return block_; }
  size_t capacity() const { return capacity_; }
  int put(size_t nbytes);

 private:
  vesk_file *file_;
  uint8_t *block_;
  size_t capacity_;
  bool through_bits_;
  uint8_t local_[4096];
};

}  // namespace vesk::detail::codec

namespace vesk::detail {

// The decoders behind decompress_section: vesk_decompress_byte_offset and
// vesk_decompress_none, reading through `section` when one is given.
[[nodiscard]] int decompress_byte_offset(void *destination, size_t elsize, int elsign, size_t nelem,
                                         size_t *nelem_read, int data_bits, int data_sign,
                                         vesk_file *file, int realarray, SectionInput *section);
[[nodiscard]] int decompress_none(void *destination, size_t elsize, int elsign, size_t nelem,
                                  size_t *nelem_read, int data_bits, int data_sign,
                                  vesk_file *file, int realarray, const char *byteorder,
                                  SectionInput *section);

}  // namespace vesk::detail
