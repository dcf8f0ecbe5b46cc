// The uncompressed scheme: elements stored as they are, least significant
// byte first, moved in whole blocks.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "detail/vesk_codec_io.h"
#include "internal/vesk_core_internal.h"
#include "internal/vesk_io_internal.h"
#include "vesk_alloc.h"
#include "vesk_string.h"
#include "vesk_uncompressed.h"

namespace vesk::detail {
namespace {

using codec::ByteReader;
using codec::ByteWriter;

// The code below copies elements to and from the stored form with plain memcpy and reverses bytes
// only for big-endian data, which holds only where memory order is little-endian; on another host
// the build stops here.
static_assert(std::endian::native == std::endian::little, "stored order is the local order");

// The stored byte order, named in any letter case; no name is the local
// (little-endian) order.  Anything else is not an order at all.
int stored_order(const char *byteorder, bool *reverse) {
  *reverse = false;
  if (byteorder == nullptr || vesk_cistrcmp(byteorder, "little_endian") == 0)
    return 0;
  if (vesk_cistrcmp(byteorder, "big_endian") == 0) {
    *reverse = true;
    return 0;
  }
  return VESK_ERR_FORMAT;
}

// U must be an unsigned type of 1, 2, 4 or 8 bytes, since whatever is not 1, 2 or 4 bytes wide
// lands in the 64-bit swap. A single byte comes back unchanged.
template <class U>
U byte_reversed(U v) {
  if constexpr (sizeof(U) == 1)
    return v;
  else if constexpr (sizeof(U) == 2)
    return __builtin_bswap16(v);
  else if constexpr (sizeof(U) == 4)
    return __builtin_bswap32(v);
  else
    return __builtin_bswap64(v);
}

// count is in elements, not bytes. Each element passes through a local variable by memcpy, so
// neither pointer has to be aligned for U.
template <class U>
void copy_reversed(const uint8_t *from, uint8_t *to, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    U v;
    std::memcpy(&v, from + i * sizeof(U), sizeof(U));
    v = byte_reversed(v);
    std::memcpy(to + i * sizeof(U), &v, sizeof(U));
  }
}

// Takes one of two routes: a single write straight from src, or block by block through the writer
// when bytes must be reversed or the file stands inside a byte (bits[0] not 0).
int encode_file(const uint8_t *src, size_t elsize, size_t nelem, bool reverse, vesk_file *file) {
  // Elements already in the stored order go out as one block.
  if (!reverse && file->bits[0] == 0)
    return write_bytes(file, src, nelem * elsize);
  ByteWriter out(file);
  // Rounding down keeps an element from being split between two blocks. The capacity must be at
  // least elsize, or count would stay 0 and the loop would not advance.
  const size_t per_block = out.capacity() / elsize;
  for (size_t done = 0; done < nelem;) {
    const size_t count = std::min(per_block, nelem - done);
    const uint8_t *from = src + done * elsize;
    if (!reverse) {
      std::memcpy(out.space(), from, count * elsize);
    } else {
      switch (elsize) {
        case 2: copy_reversed<uint16_t>(from, out.space(), count); break;
        case 4: copy_reversed<uint32_t>(from, out.space(), count); break;
        case 8: copy_reversed<uint64_t>(from, out.space(), count); break;
        // Reached for 1-byte elements, where order means nothing; count serves as the byte length
        // here, which is right only for that size.
        default: std::memcpy(out.space(), from, count); break;
      }
    }
    VESK_TRY(out.put(count * elsize));
    done += count;
  }
  return 0;
}

// Stored elements of S (the stored width, whole bytes) into elements of
// Out.  The stored value is extended at its own signedness, then the top
// bit of Out is flipped when the stored and requested signedness differ.
template <class S, class Out>
void convert_block(const uint8_t *in, Out *out, size_t count, bool data_sign, Out flip,
                   bool reverse) {
  if constexpr (sizeof(S) == sizeof(Out)) {
    // With equal widths, no flip and no reversal the bit pattern does not change, whatever the
    // signedness, so the block is copied whole.
    if (flip == 0 && !reverse) {
      std::memcpy(out, in, count * sizeof(Out));
      return;
    }
  }
  using Signed = std::make_signed_t<S>;
  for (size_t i = 0; i < count; ++i) {
    S stored;
    std::memcpy(&stored, in + i * sizeof(S), sizeof(S));
    if (reverse)
      stored = byte_reversed(stored);
    // Extension follows the stored signedness, not the requested one. A stored signed byte 0xFF
    // (-1) going to an unsigned 16-bit Out becomes 0xFFFF, and the flip of 0x8000 gives 0x7FFF,
    // that is -1 + 32768. When Out is narrower than S, the cast keeps the low bits.
    const uint64_t wide =
        data_sign ? static_cast<uint64_t>(int64_t{static_cast<Signed>(stored)}) : uint64_t{stored};
    const Out v = static_cast<Out>(static_cast<Out>(wide) ^ flip);
    std::memcpy(out + i, &v, sizeof v);  // the caller's array need not be aligned
  }
}

// Reads blocks and converts the whole elements in each. A read may stop in the middle of an
// element, so its first npartial bytes wait in partial until the next read; between rounds
// npartial stays below sizeof(S).
template <class S, class Out>
int decode_bytes(Out *out, size_t nelem, size_t *delivered, bool data_sign, Out flip, bool reverse,
                 vesk_file *file, SectionInput *section) {
  ByteReader reader(file, section);
  const size_t per_block = codec::block_bytes / sizeof(S);
  uint8_t partial[sizeof(S)];  // an element split between two blocks
  size_t npartial = 0;
  size_t done = 0;
  while (done < nelem) {
    // Bytes already held in partial are not asked for again: with 10 four-byte elements left and 3
    // bytes held, want is 37. It is therefore above 0 and does not reach past the last element.
    const size_t want = std::min(per_block, nelem - done) * sizeof(S) - npartial;
    const uint8_t *data;
    size_t got;
    bool ended;
    const int err = reader.read(want, &data, &got, &ended);
    if (err != 0) {
      *delivered = done;
      return err;
    }
    size_t pos = 0;
    if (npartial != 0) {
      // A short read may still not complete the element. Then take equals got, nothing is left for
      // the whole-element step, and partial keeps growing in the next round.
      const size_t take = std::min(got, sizeof(S) - npartial);
      std::memcpy(partial + npartial, data, take);
      npartial += take;
      pos = take;
      if (npartial == sizeof(S)) {
        convert_block<S, Out>(partial, out + done, 1, data_sign, flip, reverse);
        ++done;
        npartial = 0;
      }
    }
    const size_t whole = (got - pos) / sizeof(S);
    convert_block<S, Out>(data + pos, out + done, whole, data_sign, flip, reverse);
    done += whole;
    pos += whole * sizeof(S);
    // For example, 10 bytes of 4-byte elements convert two elements and leave 2 bytes here. Bytes
    // can remain only after any earlier split element was finished, so partial is free to be
    // overwritten.
    if (pos < got) {
      npartial = got - pos;
      std::memcpy(partial, data + pos, npartial);
    }
    // Running out at the section's end between elements counts as success, and the caller learns
    // of the shortage from *delivered alone; running out inside an element is a format error. Any
    // other early end is a read error.
    if (ended && done < nelem) {
      *delivered = done;
      if (reader.at_section_end())
        return npartial != 0 ? VESK_ERR_FORMAT : 0;
      return VESK_ERR_FILEREAD;
    }
  }
  *delivered = done;
  return 0;
}

// A big-endian element of whole bytes read off the bit stream as if it
// were little-endian: its bytes reversed, then extended again at its sign.
uint64_t reversed_width(uint64_t wide, int data_bits, bool data_sign) {
  // Only the low data_bits / 8 bytes are picked up, so the sign extension made before the reversal
  // drops out. Stored bytes 01 80 arrive as 0x8001, extended to a negative number if signed, and
  // come out as 0x0180, or 384.
  const int bytes = data_bits / 8;
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v |= ((wide >> (8 * i)) & 0xFF) << (8 * (bytes - 1 - i));
  // The new top bit decides the sign. The test for 64 bits avoids a shift by the full width, which
  // is undefined.
  if (data_sign && data_bits < 64 && ((v >> (data_bits - 1)) & 1) != 0)
    v |= ~uint64_t{0} << data_bits;
  return v;
}

// Any stored width, through the bit stream, one element at a time.
template <class Out>
int decode_bits(Out *out, size_t nelem, size_t *delivered, int data_bits, bool data_sign, Out flip,
                bool reverse, vesk_file *file) {
  for (size_t i = 0; i < nelem; ++i) {
    uint64_t wide;
    // vesk_get_integer delivers an int, so wider elements are put together from two reads.
    if (data_bits <= 32) {
      int v = 0;
      const int err = vesk_get_integer(file, &v, data_sign, data_bits);
      if (err != 0) {
        *delivered = i;
        return err;
      }
      // The unsigned case goes through uint32_t so that a set bit 31 is not spread over the upper
      // half.
      wide = data_sign ? static_cast<uint64_t>(int64_t{v}) : uint64_t{static_cast<uint32_t>(v)};
    } else {
      int lo = 0, hi = 0;
      // The low 32 bits come first in the stream and are read as unsigned; only the upper part
      // carries the sign. A signed 40-bit -2 gives lo 0xFFFFFFFE and hi -1, which join to -2.
      int err = vesk_get_integer(file, &lo, 0, 32);
      if (err == 0)
        err = vesk_get_integer(file, &hi, data_sign, data_bits - 32);
      if (err != 0) {
        *delivered = i;
        return err;
      }
      const uint64_t high = data_sign ? static_cast<uint64_t>(int64_t{hi}) : uint64_t{static_cast<uint32_t>(hi)};
      wide = uint64_t{static_cast<uint32_t>(lo)} | (high << 32);
    }
    if (reverse)
      wide = reversed_width(wide, data_bits, data_sign);
    const Out v = static_cast<Out>(static_cast<Out>(wide) ^ flip);
    std::memcpy(out + i, &v, sizeof v);  // the caller's array need not be aligned
  }
  *delivered = nelem;
  return 0;
}

template <class Out>
int decode_file(void *destination, size_t nelem, size_t *delivered, int data_bits, bool data_sign,
                bool elsign, bool reverse, vesk_file *file, SectionInput *section) {
  Out *out = static_cast<Out *>(destination);
  // Flipping the top bit shifts the value by half the range of Out, so the smallest value of one
  // signedness maps to the smallest of the other: for 16 bits, -32768 becomes 0 and 0 becomes
  // 32768.
  const Out flip = data_sign != elsign ? static_cast<Out>(Out{1} << (8 * sizeof(Out) - 1)) : Out{0};
  // Whole-byte widths at a byte boundary move as blocks.
  if (file->bits[0] == 0) {
    switch (data_bits) {
      case 8: return decode_bytes<uint8_t, Out>(out, nelem, delivered, data_sign, flip, reverse, file, section);
      case 16: return decode_bytes<uint16_t, Out>(out, nelem, delivered, data_sign, flip, reverse, file, section);
      case 32: return decode_bytes<uint32_t, Out>(out, nelem, delivered, data_sign, flip, reverse, file, section);
      case 64: return decode_bytes<uint64_t, Out>(out, nelem, delivered, data_sign, flip, reverse, file, section);
      default: break;
    }
  }
  // Only whole-byte widths read sections (reads_sections).
  if (section != nullptr)
    return VESK_ERR_ARGUMENT;
  // Big-endian order is defined for whole bytes only.
  if (reverse && data_bits % 8 != 0)
    return VESK_ERR_FORMAT;
  // Serves widths such as 12 or 24 bits, and also 8, 16, 32 and 64 bits when the file stands
  // inside a byte.
  return decode_bits<Out>(out, nelem, delivered, data_bits, data_sign, flip, reverse, file);
}

}  // namespace
// section may be null. If an argument check fails, *nelem_read is left untouched; once the checks
// pass it is set even when decoding fails, so the elements before the error can be used.
int decompress_none(void *destination, size_t elsize, int elsign, size_t nelem, size_t *nelem_read,
                    int data_bits, int data_sign, vesk_file *file, int realarray,
                    const char *byteorder, SectionInput *section) {
  if (file == nullptr || (destination == nullptr && nelem != 0))
    return VESK_ERR_ARGUMENT;
  VESK_TRY(codec::check_elements(elsize, realarray));
  VESK_TRY(codec::check_stored_width(elsize, data_bits));
  bool reverse = false;
  VESK_TRY(stored_order(byteorder, &reverse));
  size_t delivered = 0;
  int err = 0;
  // An empty request reads nothing and may come with a null destination.
  if (nelem != 0) {
    const bool ds = data_sign != 0;
    const bool es = elsign != 0;
    switch (elsize) {
      case 1: err = decode_file<uint8_t>(destination, nelem, &delivered, data_bits, ds, es, reverse, file, section); break;
      case 2: err = decode_file<uint16_t>(destination, nelem, &delivered, data_bits, ds, es, reverse, file, section); break;
      case 4: err = decode_file<uint32_t>(destination, nelem, &delivered, data_bits, ds, es, reverse, file, section); break;
      // Handles elsize 8; check_elements must have turned away sizes other than 1, 2, 4 and 8
      // before this point.
      default: err = decode_file<uint64_t>(destination, nelem, &delivered, data_bits, ds, es, reverse, file, section); break;
    }
  }
  if (nelem_read != nullptr)
    *nelem_read = delivered;
  return err;
}

}  // namespace vesk::detail

using namespace vesk::detail;

extern "C" {

VESK_API int vesk_compress_none(void *source, size_t elsize, int elsign, size_t nelem,
                                unsigned int compression, vesk_file *file, size_t *compressedsize,
                                int *storedbits, int realarray, const char *byteorder,
                                size_t dimfast, size_t dimmid, size_t dimslow, size_t padding) {
  (void)elsign, (void)compression, (void)dimfast, (void)dimmid, (void)dimslow, (void)padding;
  if (file == nullptr || (source == nullptr && nelem != 0))
    return VESK_ERR_ARGUMENT;
  VESK_TRY(codec::check_array(elsize, nelem, realarray));
  bool reverse = false;
  VESK_TRY(stored_order(byteorder, &reverse));
  if (storedbits != nullptr)
    *storedbits = static_cast<int>(8 * elsize);
  const int err = encode_file(static_cast<const uint8_t *>(source), elsize, nelem, reverse, file);
  // This is the size of the full array, set whether or not the write succeeded, so it counts only
  // when the return value is 0.
  if (compressedsize != nullptr)
    *compressedsize = nelem * elsize;
  return err;
}

VESK_API int vesk_decompress_none(void *destination, size_t elsize, int elsign, size_t nelem,
                                  size_t *nelem_read, unsigned int compression, int data_bits,
                                  int data_sign, vesk_file *file, int realarray,
                                  const char *byteorder, size_t dimover, size_t dimfast,
                                  size_t dimmid, size_t dimslow, size_t padding) {
  (void)compression, (void)dimover, (void)dimfast, (void)dimmid, (void)dimslow, (void)padding;
  // Passing no section also opens the bit-by-bit route, which decode_file refuses for section
  // input.
  return decompress_none(destination, elsize, elsign, nelem, nelem_read, data_bits, data_sign,
                         file, realarray, byteorder, nullptr);
}

}  // extern "C"
