/* Vesk: error flags and the counted memory primitives.
 *
 * Every operation of the library returns an int that is 0 on success or the
 * OR of one or more of the error flags below; results come back through
 * pointer arguments. */
#ifndef VESK_ALLOC_H
#define VESK_ALLOC_H

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VESK_ERR_FORMAT         0x00000001 /* malformed or inconsistent input or data */
#define VESK_ERR_ALLOC          0x00000002 /* memory could not be obtained */
#define VESK_ERR_ARGUMENT       0x00000004 /* null, out-of-range or wrong-kind argument */
#define VESK_ERR_ASCII          0x00000008 /* a binary value was required, the cell holds text */
#define VESK_ERR_BINARY         0x00000010 /* a text value was required, the cell holds binary */
#define VESK_ERR_BITCOUNT       0x00000020 /* bit count or code length not supported */
#define VESK_ERR_ENDOFDATA      0x00000040 /* end of the compressed data */
#define VESK_ERR_FILECLOSE      0x00000080 /* closing a stream failed */
#define VESK_ERR_FILEOPEN       0x00000100 /* opening a stream failed */
#define VESK_ERR_FILEREAD       0x00000200 /* reading failed or input ended early */
#define VESK_ERR_FILESEEK       0x00000400 /* positioning a stream failed */
#define VESK_ERR_FILETELL       0x00000800 /* asking a stream for its position failed */
#define VESK_ERR_FILEWRITE      0x00001000 /* writing failed */
#define VESK_ERR_IDENTICAL      0x00002000 /* a node of that name already exists */
#define VESK_ERR_NOTFOUND       0x00004000 /* no such node, row, name or value */
#define VESK_ERR_OVERFLOW       0x00008000 /* a value does not fit its destination */
#define VESK_ERR_UNDEFINED      0x00010000 /* a geometric result is undefined */
#define VESK_ERR_NOTIMPLEMENTED 0x00020000 /* the case is not supported */
#define VESK_ERR_NOCOMPRESSION  0x00040000 /* the compression cannot be applied */

/* vesk_alloc: sets *new_block to null and *new_nelem (if given) to 0, then
 * acts as vesk_realloc.  The new block is all zero bytes; nelem 0 gives a
 * null block and success.
 * Errors: VESK_ERR_ARGUMENT (null new_block, elsize 0), VESK_ERR_ALLOC
 * (no memory, or elsize * nelem overflows size_t). */
VESK_API int vesk_alloc(void **new_block, size_t *new_nelem, size_t elsize, size_t nelem);

/* vesk_realloc: resizes *old_block of *old_nelem elements of elsize bytes to
 * nelem elements.  With a count, the leading min(old, new) elements are kept
 * and the added elements are zero; without a count (old_nelem null) the old
 * contents are dropped and the new block is all zero.  nelem 0 releases the
 * block and leaves *old_block null.  On any failure the old block and its
 * count are untouched.
 * Errors: VESK_ERR_ARGUMENT (null old_block, elsize 0), VESK_ERR_ALLOC. */
VESK_API int vesk_realloc(void **old_block, size_t *old_nelem, size_t elsize, size_t nelem);

/* vesk_free: releases *old_block (null allowed), sets it to null and
 * *old_nelem (if given) to 0.  Errors: VESK_ERR_ARGUMENT for a null
 * old_block. */
VESK_API int vesk_free(void **old_block, size_t *old_nelem);

/* vesk_free_text: vesk_free for a string pointer; *old_block becomes null
 * only when the release succeeded. */
VESK_API int vesk_free_text(const char **old_block, size_t *old_nelem);

#ifdef __cplusplus
}
#endif

#endif
