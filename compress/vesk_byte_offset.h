/* Vesk: byte-offset compression (VESK_COMPRESS_BYTE_OFFSET,
 * "x-CBF_BYTE_OFFSET"), the usual scheme of detector images.
 *
 * Each element is stored as its difference from the previous element (0
 * before the first), in the first of these fields that holds it, all
 * little-endian:
 *   1 byte    the delta, -127 to 127
 *   3 bytes   0x80, then a 16-bit delta, -32767 to 32767
 *   7 bytes   0x80 0x00 0x80, then a 32-bit delta, -2147483647 to 2147483647
 *   15 bytes  0x80 0x00 0x80 0x00 0x00 0x00 0x80, then a 64-bit delta
 * A delta of exactly -2147483648 takes the 64-bit field, since its 32-bit
 * field would read as the escape.  The delta of 1-byte elements is taken
 * modulo 256, of 4- and 8-byte elements modulo their width; for 2-byte
 * elements it is the exact difference of their signed 16-bit values.  The
 * stream has no header and no end mark; elsign does not change it. */
#ifndef VESK_BYTE_OFFSET_H
#define VESK_BYTE_OFFSET_H

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* vesk_compress_byte_offset: appends the stream of nelem elements of source
 * (borrowed) to the output of file.  *compressedsize (out, may be null)
 * receives the bytes written, *storedbits (out, may be null) 8 * elsize.
 * With VESK_NO_EXPAND in compression, an array of 2- or 4-byte elements
 * whose stream would be longer than the raw nelem * elsize bytes is refused
 * with VESK_ERR_NOCOMPRESSION; what was written before the refusal belongs
 * to no value.  byteorder, the dimensions and padding are not used.
 * Errors: VESK_ERR_ARGUMENT (null file or source, elsize not 1, 2, 4 or 8),
 * VESK_ERR_NOCOMPRESSION, VESK_ERR_ALLOC, VESK_ERR_FILEWRITE. */
VESK_API int vesk_compress_byte_offset(void *source, size_t elsize, int elsign, size_t nelem,
                                       unsigned int compression, vesk_file *file,
                                       size_t *compressedsize, int *storedbits, int realarray,
                                       const char *byteorder, size_t dimfast, size_t dimmid,
                                       size_t dimslow, size_t padding);

/* vesk_decompress_byte_offset: reads nelem deltas from the current position
 * of file and rebuilds the elements in destination (out, nelem * elsize
 * bytes, local byte order).  data_bits (1 to 64) and data_sign are the
 * stored element width and signedness; the sum of the deltas is taken at
 * that width and converted to elsize and elsign as for uncompressed data
 * (vesk_decompress_none).  Exactly the bytes of nelem fields are consumed.
 * *nelem_read (out, may be null) receives the elements delivered.
 * Errors: VESK_ERR_ARGUMENT (null file or destination, elsize not 1, 2, 4
 * or 8, data_bits outside 1 to 64, data_bits above 32 with elsize below 8;
 * nothing is read or written), VESK_ERR_FILEREAD (the stream ends inside a
 * field or before nelem fields; the elements before are delivered),
 * VESK_ERR_ALLOC. */
VESK_API int vesk_decompress_byte_offset(void *destination, size_t elsize, int elsign, size_t nelem,
                                         size_t *nelem_read, unsigned int compression,
                                         int data_bits, int data_sign, vesk_file *file,
                                         int realarray, const char *byteorder, size_t dimover,
                                         size_t dimfast, size_t dimmid, size_t dimslow,
                                         size_t padding);

#ifdef __cplusplus
}
#endif

#endif
