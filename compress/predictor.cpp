// The predictor scheme is named by the format without a definition of its
// coding: selecting it is reported to the caller, whose process goes on.
#include "vesk_alloc.h"
#include "vesk_predictor.h"

extern "C" {

// Has the same parameters as vesk_compress_none but uses only compressedsize. No argument is
// checked and neither source nor file is touched, so null pointers are accepted and the file
// position stays put.
VESK_API int vesk_compress_predictor(void *source, size_t elsize, int elsign, size_t nelem,
                                     unsigned int compression, vesk_file *file,
                                     size_t *compressedsize, int *storedbits, int realarray,
                                     const char *byteorder, size_t dimfast, size_t dimmid,
                                     size_t dimslow, size_t padding) {
  (void)source, (void)elsize, (void)elsign, (void)nelem, (void)compression, (void)file,
      (void)storedbits, (void)realarray, (void)byteorder, (void)dimfast, (void)dimmid,
      (void)dimslow, (void)padding;
  // Zero tells the caller that nothing was written; storedbits is left as it was.
  if (compressedsize != nullptr)
    *compressedsize = 0;
  return VESK_ERR_NOTIMPLEMENTED;
}

// Consumes nothing from file and leaves destination unwritten, so it still holds whatever the
// caller had there.
VESK_API int vesk_decompress_predictor(void *destination, size_t elsize, int elsign, size_t nelem,
                                       size_t *nelem_read, unsigned int compression,
                                       int data_bits, int data_sign, vesk_file *file,
                                       int realarray, const char *byteorder, size_t dimover,
                                       size_t dimfast, size_t dimmid, size_t dimslow,
                                       size_t padding) {
  (void)destination, (void)elsize, (void)elsign, (void)nelem, (void)compression, (void)data_bits,
      (void)data_sign, (void)file, (void)realarray, (void)byteorder, (void)dimover, (void)dimfast,
      (void)dimmid, (void)dimslow, (void)padding;
  // A count of zero keeps a caller from taking the untouched destination for decoded elements.
  if (nelem_read != nullptr)
    *nelem_read = 0;
  return VESK_ERR_NOTIMPLEMENTED;
}

}  // extern "C"
