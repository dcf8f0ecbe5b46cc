/* Vesk: case-insensitive comparison, byte-pair swapping and string copies.
 *
 * Typed strings: a copy made with a non-zero type is one block holding the
 * type byte, the text and a NUL; the holder keeps the pointer to the type
 * byte.  With type 0 the copy is a plain NUL-terminated string.  Either kind
 * is released with vesk_free_string, given the block's first byte. */
#ifndef VESK_STRING_H
#define VESK_STRING_H

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* vesk_cistrcmp: 0 when s1 and s2 are equal ignoring ASCII case, else the
 * difference of the first differing pair of upper-cased signed bytes (the
 * end of a string counts as 0, so a proper prefix compares less).  A null
 * string compares as the empty string. */
VESK_API int vesk_cistrcmp(const char *s1, const char *s2);

/* vesk_cistrncmp: as vesk_cistrcmp over at most n characters; n 0 gives 0. */
VESK_API int vesk_cistrncmp(const char *s1, const char *s2, size_t n);

/* vesk_swab: copies len bytes from src to dst exchanging the bytes of every
 * pair.  The blocks must not overlap.  len 0 succeeds at once.
 * Errors: VESK_ERR_ARGUMENT (odd len, or a null block with len > 0); nothing
 * is written on error. */
VESK_API int vesk_swab(const void *src, void *dst, size_t len);

/* vesk_copy_string: a new block holding string, with a leading type byte
 * when type is non-zero.  Null for a null string or when memory runs out.
 * context is not consulted (pass null).  Release with vesk_free_string. */
VESK_API const char *vesk_copy_string(vesk_context *context, const char *string, char type);

/* vesk_copy_strings: string1 followed by string2 in one new block, typed as
 * vesk_copy_string.  A null string1 gives the copy of string2 alone; a null
 * string2 gives null.  Null when memory runs out. */
VESK_API const char *vesk_copy_strings(vesk_context *context, const char *string1,
                                       const char *string2, char type);

/* vesk_free_string: releases a block made by the copies above, or a value
 * the caller took out of a cell (vesk_set_columnrow with free 0), given its
 * first byte; null is allowed. */
VESK_API void vesk_free_string(vesk_context *context, const char *string);

#ifdef __cplusplus
}
#endif

#endif
