/* Vesk: compressing and decompressing arrays, the scheme chosen by the
 * compression value.
 *
 * A compression value is an unsigned int whose low byte selects the scheme
 * (VESK_COMPRESS_*, vesk_flags.h; 0 means packed) and whose higher bits are
 * the scheme's flags (VESK_UNCORRELATED_SECTIONS, VESK_FLAT_IMAGE,
 * VESK_NO_EXPAND).  The whole value, flags included, reaches the scheme.
 *
 * Arrays are passed as void * with elsize bytes per element (1, 2, 4 or 8),
 * elsign non-zero for signed integers, and realarray non-zero for IEEE reals
 * of 4 or 8 bytes, whose bit patterns are coded as integers of that width.
 * byteorder names the order of the caller's elements ("little_endian" or
 * "big_endian", by the first letter).  Stored data are always least
 * significant byte first.
 *
 * The uncompressed, byte-offset, packed, packed version 2 and canonical
 * schemes are available; the predictor scheme answers
 * VESK_ERR_NOTIMPLEMENTED. */
#ifndef VESK_COMPRESS_H
#define VESK_COMPRESS_H

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* vesk_compress: resets the bit stream of file, then writes nelem elements
 * of source (borrowed) in the scheme of compression at the end of file's
 * output, and flushes the last partial byte.  *compressedsize (out, may be
 * null) receives the bytes written and *bits (out, may be null) the stored
 * element width.  With digest (out, 25 bytes, may be null) the MD5 digest of
 * exactly the bytes written is stored there as 24 Base64 characters and a
 * NUL.  The flush and the digest are completed even when the scheme fails.
 * Errors: VESK_ERR_ARGUMENT (null file, an unknown scheme, an element size
 * or type the scheme does not take), VESK_ERR_NOTIMPLEMENTED (a scheme not
 * available), VESK_ERR_NOCOMPRESSION (byte offset with VESK_NO_EXPAND could
 * not stay within the raw size), VESK_ERR_ALLOC, VESK_ERR_FILEWRITE. */
VESK_API int vesk_compress(void *source, size_t elsize, int elsign, size_t nelem,
                           unsigned int compression, vesk_file *file, size_t *compressedsize,
                           int *bits, char *digest, int realarray, const char *byteorder,
                           size_t dimfast, size_t dimmid, size_t dimslow, size_t padding);

/* vesk_decompress: reads up to nelem elements from the current position of
 * file (after the stream header, for a scheme that has one) into
 * destination (out, at least nelem * elsize bytes), converting from the
 * stored width bits and signedness sign to elsize and elsign.
 * *nelem_read (out, may be null) receives the number of elements delivered.
 * Nothing is written beyond nelem * elsize bytes, whatever the stream says.
 * Errors: VESK_ERR_ARGUMENT (null file or destination, an unknown scheme, a
 * bad element size, a stored width above 32 bits into elements narrower
 * than 8 bytes), VESK_ERR_NOTIMPLEMENTED, VESK_ERR_FILEREAD (the data end
 * early; the elements before are delivered), VESK_ERR_ALLOC. */
VESK_API int vesk_decompress(void *destination, size_t elsize, int elsign, size_t nelem,
                             size_t *nelem_read, unsigned int compression, int bits, int sign,
                             vesk_file *file, int realarray, const char *byteorder, size_t dimover,
                             size_t dimfast, size_t dimmid, size_t dimslow, size_t padding);

/* vesk_decompress_parameters: reads the stream header of the schemes that
 * have one (canonical, packed, packed version 2, predictor: three 64-bit
 * little-endian integers, the element count, the minimum and the maximum)
 * from the current position of file and leaves file at the compressed data.
 * The uncompressed and byte-offset schemes have none: nothing is read, the
 * count, minimum and maximum are 0, and the array is both signed and
 * unsigned.  From the header's minimum m and maximum M: *elsigned and
 * *elunsigned tell whether the range makes sense for signed and for
 * unsigned values, *elsize is 0 for an all-zero range and otherwise the
 * smallest of 1, 2 or 4 bytes that holds both (1 for a range that is only
 * signed or only unsigned), *eltype is VESK_INTEGER.  A minimum or maximum
 * beyond 32 bits is clipped.  Every output (out) may be null.
 * Errors: VESK_ERR_FORMAT (an unknown scheme, or the bare identifier 0),
 * VESK_ERR_OVERFLOW (an element count beyond 32 bits), VESK_ERR_FILEREAD,
 * VESK_ERR_ARGUMENT (null file). */
VESK_API int vesk_decompress_parameters(int *eltype, size_t *elsize, int *elsigned, int *elunsigned,
                                        size_t *nelem, int *minelem, int *maxelem,
                                        unsigned int compression, vesk_file *file);

#ifdef __cplusplus
}
#endif

#endif
