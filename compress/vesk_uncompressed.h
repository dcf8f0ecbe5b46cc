/* Vesk: the uncompressed scheme (VESK_COMPRESS_NONE): the elements one
 * after the other, elsize bytes each, least significant byte first, with no
 * header and no padding.  The stored width is 8 * elsize bits.  The argument
 * lists are those of every scheme; vesk_compress and vesk_decompress
 * (vesk_compress.h) call these two. */
#ifndef VESK_UNCOMPRESSED_H
#define VESK_UNCOMPRESSED_H

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* vesk_compress_none: appends nelem elements of source (borrowed) to the
 * output of file, reversing the bytes of each element when byteorder is
 * big-endian.  *compressedsize (out, may be null) becomes nelem * elsize,
 * *storedbits (out, may be null) 8 * elsize.  compression, the dimensions
 * and padding are not used.
 * Errors: VESK_ERR_ARGUMENT (null file or source, elsize not 1, 2, 4 or 8),
 * VESK_ERR_ALLOC, VESK_ERR_FILEWRITE. */
VESK_API int vesk_compress_none(void *source, size_t elsize, int elsign, size_t nelem,
                                unsigned int compression, vesk_file *file, size_t *compressedsize,
                                int *storedbits, int realarray, const char *byteorder,
                                size_t dimfast, size_t dimmid, size_t dimslow, size_t padding);

/* vesk_decompress_none: reads nelem elements of data_bits bits (1 to 64),
 * signed when data_sign is non-zero, from the current position of file
 * into destination (out, nelem * elsize bytes, local byte order).  With
 * n = 8 * elsize, a stored value v becomes (v + a) mod 2^n - b, where a is
 * 2^(n-1) for signed stored data and b is 2^(n-1) for a signed destination:
 * equal signedness keeps the value (truncated to n bits), a signed value
 * read as unsigned is shifted up by 2^(n-1), an unsigned one read as signed
 * down.  The stored order is always least significant byte first;
 * byteorder is not consulted.  *nelem_read (out, may be null) receives the
 * elements delivered.
 * Errors: VESK_ERR_ARGUMENT (null file or destination, elsize not 1, 2, 4
 * or 8, data_bits outside 1 to 64, data_bits above 32 with elsize below 8;
 * nothing is read), VESK_ERR_FILEREAD (the data end early; the elements
 * before are delivered), VESK_ERR_ALLOC. */
VESK_API int vesk_decompress_none(void *destination, size_t elsize, int elsign, size_t nelem,
                                  size_t *nelem_read, unsigned int compression, int data_bits,
                                  int data_sign, vesk_file *file, int realarray,
                                  const char *byteorder, size_t dimover, size_t dimfast,
                                  size_t dimmid, size_t dimslow, size_t padding);

#ifdef __cplusplus
}
#endif

#endif
