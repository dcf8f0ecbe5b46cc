// Byte-offset compression through the file object: the memory kernels of
// detail/vesk_byte_offset_kernel.h fed a block at a time.
#include <algorithm>
#include <cstring>

#include "detail/vesk_byte_offset_kernel.h"
#include "detail/vesk_codec_io.h"
#include "internal/vesk_compress_internal.h"
#include "internal/vesk_core_internal.h"
#include "vesk_alloc.h"
#include "vesk_byte_offset.h"
#include "vesk_flags.h"

namespace vesk::detail {
namespace {

namespace bo = byte_offset;
using codec::block_bytes;
using codec::ByteReader;
using codec::ByteWriter;

// Encodes the array a block at a time. The cursor carries the position in the source from one call
// to the next, bo::encode fills the writer's free space, and put hands over the n bytes made. The
// running total goes to *written after each block, so after an error it still tells how much was
// put.
template <class U>
int encode_file(const void *source, size_t nelem, bool no_expand, vesk_file *file, size_t *written) {
  const U *src = static_cast<const U *>(source);
  // The stream may not outgrow the raw array.  Counting whole blocks against
  // it refuses exactly the streams that would be longer, for any length.
  const size_t raw = nelem * sizeof(U);
  ByteWriter out(file);
  bo::EncodeCursor<U> cur;
  size_t total = 0;
  while (cur.next < nelem) {
    const size_t n = bo::encode(src, nelem, cur, out.space(), out.capacity());
    // The test comes before put, so the refused block is not handed over, though earlier ones have
    // been. It also keeps total at or below raw, so the subtraction cannot wrap. For 1000 two-byte
    // elements raw is 2000: after 1500 bytes a block of 500 passes and one of 501 is refused.
    if (no_expand && n > raw - total)
      return VESK_ERR_NOCOMPRESSION;
    VESK_TRY(out.put(n));
    total += n;
    *written = total;
  }
  return 0;
}

template <class Out, class Acc>
int decode_file(void *destination, size_t nelem, size_t *nelem_read, int data_bits, bool data_sign,
                bool elsign, vesk_file *file, SectionInput *section) {
  Out *out = static_cast<Out *>(destination);
  const bo::Convert<Out, Acc> conv(data_bits, data_sign, elsign);
  bo::DecodeCursor<Acc> cur;
  ByteReader reader(file, section);
  // A field that straddles two blocks: its first bytes wait here.
  uint8_t carry[bo::max_field];
  size_t ncarry = 0;
  int err = 0;
  while (cur.produced < nelem) {
    // Every element still to come takes at least one byte, and the carried
    // field at least one more than it has, so asking for one byte per
    // element never reads past the end of this stream.
    const size_t want = std::min(nelem - cur.produced, block_bytes);
    const uint8_t *data;
    size_t got;
    bool ended;
    err = reader.read(want, &data, &got, &ended);
    if (err != 0)
      break;
    size_t pos = 0;
    if (ncarry != 0) {
      uint8_t joined[2 * bo::max_field];
      const size_t extra = std::min(got, bo::max_field);
      std::memcpy(joined, carry, ncarry);
      std::memcpy(joined + ncarry, data, extra);
      size_t jpos = 0;
      bo::decode(joined, ncarry + extra, jpos, out, cur.produced + 1, cur, conv);
      if (jpos != 0) {
        pos = jpos - ncarry;
        ncarry = 0;
      } else {
        // Still short of a whole field, so everything read belongs to it.
        std::memcpy(carry + ncarry, data, got);
        ncarry += got;
        pos = got;
      }
    }
    bo::decode(data, got, pos, out, nelem, cur, conv);
    if (ncarry == 0 && pos < got) {
      ncarry = std::min(got - pos, sizeof carry);
      std::memcpy(carry, data + pos, ncarry);
    }
    if (ended) {
      // A bounded section counts its elements as they come: ending there
      // between two fields ends the array.
      if (cur.produced < nelem)
        err = !reader.at_section_end() ? VESK_ERR_FILEREAD : ncarry != 0 ? VESK_ERR_FORMAT : 0;
      break;
    }
  }
  if (nelem_read != nullptr)
    *nelem_read = cur.produced;
  return err;
}

}  // namespace

// Counts the fields in exactly size bytes without storing their values, using the same carry
// scheme as decode_file. The bytes 05 80 34 12 hold two fields, a one-byte difference and an
// escape with its two-byte difference, so size 4 gives 2. With size 3 the count is 1 and two bytes
// stay in carry, which is a format error.
int count_byte_offset_elements(vesk_file *file, size_t size, size_t *nelem) {
  if (file == nullptr || nelem == nullptr)
    return VESK_ERR_ARGUMENT;
  *nelem = 0;
  ByteReader reader(file);
  uint8_t carry[bo::max_field];
  size_t ncarry = 0;
  size_t count = 0;
  size_t remaining = size;
  int err = 0;
  while (remaining != 0) {
    const uint8_t *data;
    size_t got;
    bool ended;
    // Never asks for more than is left of size, so data stored behind the stream is not consumed.
    err = reader.read(std::min(remaining, block_bytes), &data, &got, &ended);
    if (err != 0)
      break;
    remaining -= got;
    size_t pos = 0;
    if (ncarry != 0) {
      uint8_t joined[2 * bo::max_field];
      const size_t extra = std::min(got, bo::max_field);
      std::memcpy(joined, carry, ncarry);
      std::memcpy(joined + ncarry, data, extra);
      uint64_t scratch = 0;
      // A length of 0 means the field is still incomplete. The value in scratch is not used; only
      // the length matters here.
      const size_t len = bo::take_field_checked(joined, ncarry + extra, scratch);
      if (len != 0) {
        ++count;
        pos = len - ncarry;
        ncarry = 0;
      } else {
        // No field is longer than max_field, so one that is still incomplete leaves room in carry
        // for all of this block.
        std::memcpy(carry + ncarry, data, got);
        ncarry += got;
        pos = got;
      }
    }
    if (ncarry == 0) {
      size_t tail = 0;
      count += bo::count_fields(data + pos, got - pos, &tail);
      ncarry = tail;
      std::memcpy(carry, data + got - tail, tail);
    }
    if (ended) {
      err = VESK_ERR_FILEREAD;
      break;
    }
  }
  *nelem = count;
  // A stream that ended early keeps its read error even if it also broke off inside a field. In
  // both cases *nelem holds the number of whole fields seen.
  if (err == 0 && ncarry != 0)
    err = VESK_ERR_FORMAT;  // the stream ends inside a field
  return err;
}

int decompress_byte_offset(void *destination, size_t elsize, int elsign, size_t nelem,
                           size_t *nelem_read, int data_bits, int data_sign, vesk_file *file,
                           int realarray, SectionInput *section) {
  if (file == nullptr || (destination == nullptr && nelem != 0))
    return VESK_ERR_ARGUMENT;
  VESK_TRY(codec::check_elements(elsize, realarray));
  VESK_TRY(codec::check_stored_width(elsize, data_bits));
  if (nelem == 0) {
    if (nelem_read != nullptr)
      *nelem_read = 0;
    return 0;
  }
  const bool ds = data_sign != 0;
  const bool es = elsign != 0;
  SectionInput *in = section;
  switch (elsize) {
    case 1: return decode_file<uint8_t, uint32_t>(destination, nelem, nelem_read, data_bits, ds, es, file, in);
    case 2: return decode_file<uint16_t, uint32_t>(destination, nelem, nelem_read, data_bits, ds, es, file, in);
    case 4: return decode_file<uint32_t, uint32_t>(destination, nelem, nelem_read, data_bits, ds, es, file, in);
    default:
      if (data_bits > 32)
        return decode_file<uint64_t, uint64_t>(destination, nelem, nelem_read, data_bits, ds, es, file, in);
      return decode_file<uint64_t, uint32_t>(destination, nelem, nelem_read, data_bits, ds, es, file, in);
  }
}

}  // namespace vesk::detail

using namespace vesk::detail;

extern "C" {

VESK_API int vesk_compress_byte_offset(void *source, size_t elsize, int elsign, size_t nelem,
                                       unsigned int compression, vesk_file *file,
                                       size_t *compressedsize, int *storedbits, int realarray,
                                       const char *byteorder, size_t dimfast, size_t dimmid,
                                       size_t dimslow, size_t padding) {
  (void)elsign, (void)byteorder, (void)dimfast, (void)dimmid, (void)dimslow, (void)padding;
  if (file == nullptr || (source == nullptr && nelem != 0))
    return VESK_ERR_ARGUMENT;
  VESK_TRY(codec::check_array(elsize, nelem, realarray));
  if (storedbits != nullptr)
    *storedbits = static_cast<int>(8 * elsize);
  size_t written = 0;
  // The budget has a meaning only where a field can be wider than its
  // element and the element is not a byte: 2- and 4-byte elements.
  const bool no_expand = (compression & VESK_NO_EXPAND) != 0 && (elsize == 2 || elsize == 4);
  int err;
  switch (elsize) {
    case 1: err = encode_file<uint8_t>(source, nelem, no_expand, file, &written); break;
    case 2: err = encode_file<uint16_t>(source, nelem, no_expand, file, &written); break;
    case 4: err = encode_file<uint32_t>(source, nelem, no_expand, file, &written); break;
    default: err = encode_file<uint64_t>(source, nelem, no_expand, file, &written); break;
  }
  if (compressedsize != nullptr)
    *compressedsize = written;
  return err;
}

VESK_API int vesk_decompress_byte_offset(void *destination, size_t elsize, int elsign, size_t nelem,
                                         size_t *nelem_read, unsigned int compression,
                                         int data_bits, int data_sign, vesk_file *file,
                                         int realarray, const char *byteorder, size_t dimover,
                                         size_t dimfast, size_t dimmid, size_t dimslow,
                                         size_t padding) {
  (void)compression, (void)byteorder, (void)dimover, (void)dimfast, (void)dimmid, (void)dimslow,
      (void)padding;
  return decompress_byte_offset(destination, elsize, elsign, nelem, nelem_read, data_bits,
                                data_sign, file, realarray, nullptr);
}

}  // extern "C"
