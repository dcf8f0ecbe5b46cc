/* Vesk: the predictor scheme (VESK_COMPRESS_PREDICTOR).  The format names
 * it but defines no coding for it, so these two only report that; the
 * identifier is still accepted in binary cells and headers. */
#ifndef VESK_PREDICTOR_H
#define VESK_PREDICTOR_H

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* vesk_compress_predictor: writes nothing; *compressedsize (out, may be
 * null) becomes 0.  Errors: VESK_ERR_NOTIMPLEMENTED, always. */
VESK_API int vesk_compress_predictor(void *source, size_t elsize, int elsign, size_t nelem,
                                     unsigned int compression, vesk_file *file,
                                     size_t *compressedsize, int *storedbits, int realarray,
                                     const char *byteorder, size_t dimfast, size_t dimmid,
                                     size_t dimslow, size_t padding);

/* vesk_decompress_predictor: reads and writes nothing; *nelem_read (out,
 * may be null) becomes 0.  Errors: VESK_ERR_NOTIMPLEMENTED, always. */
VESK_API int vesk_decompress_predictor(void *destination, size_t elsize, int elsign, size_t nelem,
                                       size_t *nelem_read, unsigned int compression,
                                       int data_bits, int data_sign, vesk_file *file,
                                       int realarray, const char *byteorder, size_t dimover,
                                       size_t dimfast, size_t dimmid, size_t dimslow,
                                       size_t padding);

#ifdef __cplusplus
}
#endif

#endif
