// The compression dispatch: the low byte of the compression value chooses
// the scheme, which receives the whole value, flags included.
#include <cstdint>

#include "detail/vesk_codec_io.h"
#include "internal/vesk_compress_section.h"
#include "internal/vesk_core_internal.h"
#include "vesk_alloc.h"
#include "vesk_byte_offset.h"
#include "vesk_canonical.h"
#include "vesk_compress.h"
#include "vesk_file.h"
#include "vesk_flags.h"
#include "vesk_packed.h"
#include "vesk_predictor.h"
#include "vesk_uncompressed.h"

namespace {

using CompressFn = int (*)(void *, size_t, int, size_t, unsigned int, vesk_file *, size_t *, int *, int,
                           const char *, size_t, size_t, size_t, size_t);
using DecompressFn = int (*)(void *, size_t, int, size_t, size_t *, unsigned int, int, int, vesk_file *, int,
                             const char *, size_t, size_t, size_t, size_t, size_t);

// A value-initialised Scheme, as scheme_of returns for an unlisted byte, has known false and both
// functions null. The entry points test known first and the function pointer second, so the two
// cases get different errors: VESK_ERR_ARGUMENT and VESK_ERR_NOTIMPLEMENTED.
struct Scheme {
  bool known = false;
  bool stream_header = false;   // three 64-bit integers before the data
  CompressFn compress = nullptr;  // null: the scheme is not available yet
  DecompressFn decompress = nullptr;
};

Scheme scheme_of(unsigned int compression) {
  switch (compression & 0xFFu) {
    // Shares its functions with VESK_COMPRESS_PACKED but is marked as having no stream header, so
    // has_stream_header answers false for it. It can be compressed and decompressed, while
    // describe_stream refuses it.
    case 0x00:  // taken as packed, version 1
      return {true, false, vesk_compress_packed, vesk_decompress_packed};
    case VESK_COMPRESS_NONE:
      return {true, false, vesk_compress_none, vesk_decompress_none};
    case VESK_COMPRESS_CANONICAL:
      return {true, true, vesk_compress_canonical, vesk_decompress_canonical};
    case VESK_COMPRESS_PACKED:
    case VESK_COMPRESS_PACKED_V2:
      return {true, true, vesk_compress_packed, vesk_decompress_packed};
    case VESK_COMPRESS_BYTE_OFFSET:
      return {true, false, vesk_compress_byte_offset, vesk_decompress_byte_offset};
    case VESK_COMPRESS_PREDICTOR:
      return {true, true, vesk_compress_predictor, vesk_decompress_predictor};
    default:
      return {};
  }
}

bool fits_signed(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// What the stream says of its elements: read from its header for a scheme
// that has one (file at the header), else what a stream without a header
// implies, and then file may be null.
int describe_stream(int *eltype, size_t *elsize, int *elsigned, int *elunsigned, size_t *nelem,
                    int *minelem, int *maxelem, unsigned int compression, vesk_file *file) {
  const Scheme scheme = scheme_of(compression);
  // Both an unlisted scheme and low byte 0x00 end here with VESK_ERR_FORMAT, whereas
  // vesk_decompress answers VESK_ERR_ARGUMENT for the first and accepts the second.
  if (!scheme.known || (compression & 0xFFu) == 0x00)
    return VESK_ERR_FORMAT;

  // These starting values are the whole answer for a scheme without a header: zero count and
  // limits, both signs possible, and from the zero limits an element size of 0.
  int count = 0, m = 0, M = 0;
  int is_signed = 1, is_unsigned = 1;
  if (scheme.stream_header) {
    if (file == nullptr)
      return VESK_ERR_FORMAT;
    // The order of the three reads is the layout of the header: count, minimum, maximum. Overflow
    // is excused for the two limits below, but not for the count.
    VESK_TRY(vesk_get_integer(file, &count, 0, 64));
    // A minimum or maximum beyond 32 bits is clipped, not refused.
    int err = vesk_get_integer(file, &m, 1, 64);
    // Errors are bit masks, so an overflow that comes together with another error still fails the
    // call.
    if ((err & ~VESK_ERR_OVERFLOW) != 0)
      return err;
    err = vesk_get_integer(file, &M, 1, 64);
    if ((err & ~VESK_ERR_OVERFLOW) != 0)
      return err;
    // Whether the range makes sense read as signed and as unsigned values.
    const bool signed_order = m <= M;
    // The same 32 bits are compared both ways. With m = -5 and M = 10, m becomes 4294967291 as
    // unsigned, so only the signed order holds. With m = 5 and M = -1, M becomes 4294967295 and
    // only the unsigned order holds.
    const bool unsigned_order = static_cast<unsigned>(m) <= static_cast<unsigned>(M);
    if (!unsigned_order) {
      is_signed = 1;
      // If neither order holds, as with m = 5 and M = 3, the range rules out neither reading and
      // both flags stay 1.
      is_unsigned = signed_order ? 0 : 1;
    } else if (!signed_order) {
      is_signed = 0;
      is_unsigned = 1;
    }
  }

  size_t size = 1;
  // Also reached when a header stores zero for both limits, so a caller has to expect size 0 even
  // for a stream with a header.
  if (m == 0 && M == 0) {
    size = 0;
  } else if (is_signed && is_unsigned) {
    // Both limits must fit the same reading of a width. 0 and 200 fit one unsigned byte; -300 and
    // -5 need two bytes; 0 and 70000 need four, the largest answer since the limits are held in 32
    // bits.
    if ((fits_signed(m, -128, 127) && fits_signed(M, -128, 127)) || (fits_signed(m, 0, 255) && fits_signed(M, 0, 255)))
      size = 1;
    else if ((fits_signed(m, -32768, 32767) && fits_signed(M, -32768, 32767)) ||
             (fits_signed(m, 0, 65535) && fits_signed(M, 0, 65535)))
      size = 2;
    else
      size = 4;
  }

  // Each output may be null, and none is written until the header has been read without a fatal
  // error.
  if (eltype != nullptr)
    *eltype = VESK_INTEGER;
  if (elsize != nullptr)
    *elsize = size;
  if (elsigned != nullptr)
    *elsigned = is_signed;
  if (elunsigned != nullptr)
    *elunsigned = is_unsigned;
  if (minelem != nullptr)
    *minelem = m;
  if (maxelem != nullptr)
    *maxelem = M;
  // The step through unsigned keeps a count with its top bit set from being sign-extended: an int
  // of -1 gives 4294967295, not the largest 64-bit size_t.
  if (nelem != nullptr)
    *nelem = static_cast<size_t>(static_cast<unsigned>(count));
  return 0;
}

}  // namespace

namespace vesk::detail {

bool has_stream_header(unsigned int compression) {
  const Scheme scheme = scheme_of(compression);
  return scheme.known && scheme.stream_header;
}

int headerless_parameters(int *eltype, size_t *elsize, int *elsigned, int *elunsigned,
                          size_t *nelem, int *minelem, int *maxelem, unsigned int compression) {
  // Turning header schemes away here is what allows the null file passed below.
  if (has_stream_header(compression))
    return VESK_ERR_FORMAT;
  return describe_stream(eltype, elsize, elsigned, elunsigned, nelem, minelem, maxelem, compression,
                         nullptr);
}

// Has to agree with the branches of decompress_section. Uncompressed data qualifies only at widths
// of whole bytes, so 16 bits passes and 12 does not; for byte offset the width is not examined
// here.
bool reads_sections(unsigned int compression, int bits) {
  switch (compression & 0xFFu) {
    case VESK_COMPRESS_BYTE_OFFSET:
      return true;
    case VESK_COMPRESS_NONE:
      return bits == 8 || bits == 16 || bits == 32 || bits == 64;
    default:
      return false;
  }
}

int decompress_section(void *destination, size_t elsize, int elsign, size_t nelem,
                       size_t *nelem_read, unsigned int compression, int bits, int sign,
                       vesk_file *file, int realarray, const char *byteorder,
                       SectionInput &section) {
  if (!reads_sections(compression, bits))
    return VESK_ERR_ARGUMENT;
  if ((compression & 0xFFu) == VESK_COMPRESS_BYTE_OFFSET)
    return decompress_byte_offset(destination, elsize, elsign, nelem, nelem_read, bits, sign, file,
                                  realarray, &section);
  // Reached only for VESK_COMPRESS_NONE, because reads_sections has let just two schemes through.
  // A scheme added there needs its own branch above, or its data would be decoded as uncompressed.
  return decompress_none(destination, elsize, elsign, nelem, nelem_read, bits, sign, file,
                         realarray, byteorder, &section);
}

}  // namespace vesk::detail

extern "C" {

VESK_API int vesk_compress(void *source, size_t elsize, int elsign, size_t nelem,
                           unsigned int compression, vesk_file *file, size_t *compressedsize,
                           int *bits, char *digest, int realarray, const char *byteorder,
                           size_t dimfast, size_t dimmid, size_t dimslow, size_t padding) {
  // The test of elsize keeps the division from dividing by zero; a zero elsize goes on to the
  // scheme. This check and the bit reset return before compressedsize is touched.
  if (file == nullptr || (elsize != 0 && nelem > SIZE_MAX / elsize))
    return VESK_ERR_ARGUMENT;
  int err = vesk_reset_bits(file);
  if (err != 0)
    return err;
  if (compressedsize != nullptr)
    *compressedsize = 0;
  if (digest != nullptr && (err = vesk_start_digest(file)) != 0)
    return err;

  const Scheme scheme = scheme_of(compression);
  // Stays 0 when no scheme runs, so compressedsize then reports 0 bytes.
  size_t size = 0;
  if (!scheme.known)
    err = VESK_ERR_ARGUMENT;
  else if (scheme.compress == nullptr)
    err = VESK_ERR_NOTIMPLEMENTED;
  else
    err = scheme.compress(source, elsize, elsign, nelem, compression, file, &size, bits, realarray,
                          byteorder, dimfast, dimmid, dimslow, padding);
  if (compressedsize != nullptr)
    *compressedsize += size;

  // The last partial byte and the digest are completed whatever the scheme
  // did, so that the file is left in a consistent state.
  err |= vesk_flush_bits(file);
  // Comes after the flush, so that the last partial byte is written before the digest is closed.
  // The error bits are joined with |=, which keeps the scheme's own error.
  if (digest != nullptr)
    err |= vesk_end_digest(file, digest);
  return err;
}

VESK_API int vesk_decompress(void *destination, size_t elsize, int elsign, size_t nelem,
                             size_t *nelem_read, unsigned int compression, int bits, int sign,
                             vesk_file *file, int realarray, const char *byteorder, size_t dimover,
                             size_t dimfast, size_t dimmid, size_t dimslow, size_t padding) {
  const Scheme scheme = scheme_of(compression);
  if (!scheme.known)
    return VESK_ERR_ARGUMENT;
  if (scheme.decompress == nullptr) {
    // No scheme will run to set the count, so it is cleared here.
    if (nelem_read != nullptr)
      *nelem_read = 0;
    return VESK_ERR_NOTIMPLEMENTED;
  }
  // The stream is passed on as it stands: no bits are reset and no header is read here, unlike in
  // vesk_decompress_parameters.
  return scheme.decompress(destination, elsize, elsign, nelem, nelem_read, compression, bits, sign, file,
                           realarray, byteorder, dimover, dimfast, dimmid, dimslow, padding);
}

VESK_API int vesk_decompress_parameters(int *eltype, size_t *elsize, int *elsigned, int *elunsigned,
                                        size_t *nelem, int *minelem, int *maxelem,
                                        unsigned int compression, vesk_file *file) {
  // A file is required even for a scheme without a header; headerless_parameters answers for those
  // without one.
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  // Bits left from an earlier read would otherwise be taken as the start of the count.
  int err = vesk_reset_in_bits(file);
  if (err != 0)
    return err;
  return describe_stream(eltype, elsize, elsigned, elunsigned, nelem, minelem, maxelem, compression, file);
}

}  // extern "C"
