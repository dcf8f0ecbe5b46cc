// Bit fields and integers of any width through the file object's one-byte
// accumulator, least significant bit first.  The compression codecs run
// through here for every element, so whole bytes move at once: a field is
// joined with the held bits in a 64-bit word and leaves it a byte at a time.
#include <climits>
#include <cstdint>

#include "detail/vesk_file_buffer.h"
#include "internal/vesk_core_internal.h"
#include "internal/vesk_io_internal.h"
#include "internal/vesk_io_readahead.h"
#include "vesk_alloc.h"
#include "vesk_file.h"

namespace {

// The next input byte, 0 to 255, or a negative value at the end of input
// or on a read error.
inline int next_byte(vesk_file *file) {
  if (const int c = vesk::detail::readahead_take(file); c >= 0)
    return c;
  const int c = vesk_get_character(file);
  return c > 255 ? -1 : c;
}

// The field of the low `count` bits of v, sign-extended from its top bit.
inline int sign_extend(uint64_t v, int count) {
  uint32_t u = static_cast<uint32_t>(v);
  if (count < 32 && ((u >> (count - 1)) & 1u))
    u |= ~uint32_t{0} << count;
  return static_cast<int>(u);
}

}  // namespace

namespace vesk::detail {

int put_bits64_slow(vesk_file *file, uint64_t value, int count) {
  int n = file->bits[0] + count;
  uint64_t acc = held_bits(file) | ((value & bits_mask(count)) << file->bits[0]);
  for (; n >= 8; n -= 8, acc >>= 8) {
    const int err = vesk_put_character(file, static_cast<int>(acc & 0xFF));
    if (err != 0) {
      file->bits[0] = 0;
      file->bits[1] = 0;
      return err;
    }
  }
  file->bits[0] = n;
  file->bits[1] = static_cast<int>(acc);
  return 0;
}

int get_bits64_slow(vesk_file *file, uint64_t *value, int count) {
  int n = file->bits[0];
  uint64_t acc = held_bits(file);
  while (n < count) {
    const int c = next_byte(file);
    if (c < 0) {
      file->bits[0] = 0;
      file->bits[1] = -1;
      return VESK_ERR_FILEREAD;
    }
    acc |= static_cast<uint64_t>(c) << n;
    n += 8;
  }
  *value = acc & bits_mask(count);
  file->bits[0] = n - count;
  file->bits[1] = static_cast<int>(acc >> count);
  return 0;
}

}  // namespace vesk::detail

using vesk::detail::get_bits64;
using vesk::detail::held_bits;
using vesk::detail::put_bits64;

extern "C" {

VESK_API int vesk_get_bit(vesk_file *file) {
  if (file == nullptr)
    return -1;
  uint64_t bit = 0;
  return get_bits64(file, &bit, 1) == 0 ? static_cast<int>(bit) : -1;
}

VESK_API int vesk_get_bits(vesk_file *file, int *bitslist, int bitcount) {
  if (file == nullptr || (bitslist == nullptr && bitcount > 0))
    return VESK_ERR_ARGUMENT;
  for (; bitcount > 0; bitcount -= 32) {
    const int k = bitcount < 32 ? bitcount : 32;
    uint64_t v = 0;
    VESK_TRY(get_bits64(file, &v, k));
    *bitslist++ = sign_extend(v, k);
  }
  return 0;
}

VESK_API int vesk_get_integer(vesk_file *file, int *val, int valsign, int bitcount) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  if (bitcount <= 0) {
    if (val != nullptr)
      *val = 0;
    return 0;
  }
  uint64_t v = 0;
  if (bitcount <= 32) {
    VESK_TRY(get_bits64(file, &v, bitcount));
    if (val != nullptr)
      *val = valsign ? sign_extend(v, bitcount) : static_cast<int>(static_cast<uint32_t>(v));
    return 0;
  }
  VESK_TRY(get_bits64(file, &v, 32));
  const int low = static_cast<int>(static_cast<uint32_t>(v));
  const int extension = (valsign && low < 0) ? -1 : 0;
  bool overflow = false;
  int top = 0;
  // Every chunk is read, so that the stream stays aligned after a value
  // that does not fit.
  for (int rest = bitcount - 32; rest > 0; rest -= 32) {
    const int k = rest < 32 ? rest : 32;
    VESK_TRY(get_bits64(file, &v, k));
    top = sign_extend(v, k);
    if (top != extension)
      overflow = true;
  }
  int result = low;
  if (overflow) {
    // The top chunk carries the sign of the whole field.
    if (valsign)
      result = top < 0 ? INT_MIN : INT_MAX;
    else
      result = static_cast<int>(UINT32_MAX);
  }
  if (val != nullptr)
    *val = result;
  return overflow ? VESK_ERR_OVERFLOW : 0;
}

VESK_API int vesk_put_bits(vesk_file *file, const int *bitslist, int bitcount) {
  if (file == nullptr || (bitslist == nullptr && bitcount > 0))
    return VESK_ERR_ARGUMENT;
  for (; bitcount > 0; bitcount -= 32) {
    const int k = bitcount < 32 ? bitcount : 32;
    VESK_TRY(put_bits64(file, static_cast<uint32_t>(*bitslist++), k));
  }
  return 0;
}

VESK_API int vesk_put_integer(vesk_file *file, int val, int valsign, int bitcount) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  if (bitcount <= 0)
    return 0;
  if (bitcount <= 32)
    return put_bits64(file, static_cast<uint32_t>(val), bitcount);
  VESK_TRY(put_bits64(file, static_cast<uint32_t>(val), 32));
  const uint64_t extension = (valsign && val < 0) ? ~uint64_t{0} : 0;
  for (int rest = bitcount - 32; rest > 0; rest -= 32)
    VESK_TRY(put_bits64(file, extension, rest < 32 ? rest : 32));
  return 0;
}

VESK_API int vesk_flush_bits(vesk_file *file) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  int err = 0;
  if (file->bits[0] > 0)
    err = vesk_put_character(file, static_cast<int>(held_bits(file)));
  file->bits[0] = 0;
  file->bits[1] = 0;
  return err | vesk_flush_characters(file);
}

VESK_API int vesk_reset_in_bits(vesk_file *file) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  file->bits[0] = 0;
  file->bits[1] = 0;
  return 0;
}

VESK_API int vesk_reset_bits(vesk_file *file) {
  VESK_TRY(vesk_reset_in_bits(file));
  return vesk_reset_characters(file);
}

}  // extern "C"
