/* Vesk: the MD5 message digest (RFC 1321) with its reference interface.
 *
 * The library digests binary sections with it; the 16-byte digest travels
 * in files as 24 characters of Base64 (see vesk_codes.h). */
#ifndef VESK_MD5_H
#define VESK_MD5_H

#include <stdint.h>

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The state of a digest in progress. */
typedef struct {
  uint32_t state[4];        /* the four chaining words A, B, C, D */
  uint32_t count[2];        /* number of bits hashed so far, low word first */
  unsigned char buffer[64]; /* input not yet processed (count / 8 mod 64 bytes) */
} MD5_CTX;

/* MD5Init: starts a digest in *context.  A null context is ignored. */
VESK_API void MD5Init(MD5_CTX *context);

/* MD5Update: adds inputLen bytes from input (borrowed) to the digest.
 * A null context, or a null input with a non-zero length, is ignored. */
VESK_API void MD5Update(MD5_CTX *context, const unsigned char *input, unsigned int inputLen);

/* MD5Final: finishes the digest, writes its 16 bytes into digest (out) and
 * clears the context.  A null argument is ignored. */
VESK_API void MD5Final(unsigned char digest[16], MD5_CTX *context);

#ifdef __cplusplus
}
#endif

#endif
