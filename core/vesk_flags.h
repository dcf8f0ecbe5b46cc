/* Vesk: the codes shared by reading, writing and the binary sections:
 * compression identifiers and flags, element types, header, digest, padding,
 * parse and encoding flags, and the output kinds.  The values are part of
 * the file formats and of the interface. */
#ifndef VESK_FLAGS_H
#define VESK_FLAGS_H

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Compression identifiers: the low 8 bits of a compression argument. */
#define VESK_COMPRESS_NONE        0x0040 /* no compression */
#define VESK_COMPRESS_CANONICAL   0x0050 /* canonical Huffman codes */
#define VESK_COMPRESS_PACKED      0x0060 /* packed, version 1; an identifier of 0 means this */
#define VESK_COMPRESS_BYTE_OFFSET 0x0070 /* byte offset */
#define VESK_COMPRESS_PREDICTOR   0x0080 /* predictor; not supported */
#define VESK_COMPRESS_PACKED_V2   0x0090 /* packed, version 2 */

/* Compression flags, OR-ed with an identifier. */
#define VESK_UNCORRELATED_SECTIONS 0x0100 /* packed sections coded independently */
#define VESK_FLAT_IMAGE            0x0200 /* the array is one flat row */
#define VESK_NO_EXPAND             0x0400 /* byte offset gives up rather than grow */

/* Element types. */
#define VESK_INTEGER 0x0010
#define VESK_FLOAT   0x0020

/* Header and digest flags of the read and write entry points. */
#define VESK_HDR_PLAIN    0x0001
#define VESK_HDR_MIME     0x0002
#define VESK_DIGEST_NONE  0x0004
#define VESK_DIGEST_CHECK 0x0008
#define VESK_DIGEST_NOW   0x0010
#define VESK_DIGEST_WARN  0x0020 /* reading; the same bit is VESK_PAD_1K on writing */
#define VESK_PAD_1K       0x0020
#define VESK_PAD_2K       0x0040
#define VESK_PAD_4K       0x0080

/* Parse flags (reading only), in the same word as the header flags. */
#define VESK_PARSE_BRACES        0x0100
#define VESK_PARSE_PARENS        0x0200
#define VESK_PARSE_BRACKETS      0x0400
#define VESK_PARSE_TRIPLE_QUOTES 0x0800
#define VESK_PARSE_DELIMS        0x1000
#define VESK_PARSE_DEFINES       0x2000
#define VESK_PARSE_WIDE          0x4000
#define VESK_PARSE_WS            0x8000
#define VESK_PARSE_UTF8          0x10000

/* Encoding flags (writing only). */
#define VESK_ENC_NONE     0x0001 /* raw (CBF) */
#define VESK_ENC_BASE64   0x0002
#define VESK_ENC_BASE32K  0x0004
#define VESK_ENC_QP       0x0008
#define VESK_ENC_BASE10   0x0010
#define VESK_ENC_BASE16   0x0020
#define VESK_ENC_BASE8    0x0040
#define VESK_ENC_FORWARD  0x0080
#define VESK_ENC_BACKWARD 0x0100
#define VESK_ENC_CRTERM   0x0200
#define VESK_ENC_LFTERM   0x0400

/* Output kinds (the ciforcbf argument of the write entry points); every
 * value other than VESK_OUTPUT_CIF means CBF. */
#define VESK_OUTPUT_CIF 1
#define VESK_OUTPUT_CBF 0

/* vesk_normalize_write_flags: the normalising of the header/digest flags
 * and the encoding flags done by every write entry point.  *headers and
 * *encoding are read and replaced by their normal forms; nothing changes on
 * error.  Errors: VESK_ERR_ARGUMENT (null pointer, or contradictory flags:
 * both header kinds, both VESK_DIGEST_NONE and VESK_DIGEST_CHECK, plain
 * headers with VESK_DIGEST_CHECK or VESK_DIGEST_NOW, VESK_DIGEST_NONE with
 * VESK_DIGEST_NOW, both byte orders, more than one encoding). */
VESK_API int vesk_normalize_write_flags(int ciforcbf, int *headers, int *encoding);

/* vesk_normalize_read_flags: the normalising done by the read entry points.
 * Errors: VESK_ERR_ARGUMENT (null pointer, VESK_DIGEST_NONE with any of
 * VESK_DIGEST_CHECK, VESK_DIGEST_NOW, VESK_DIGEST_WARN); nothing changes on
 * error. */
VESK_API int vesk_normalize_read_flags(int *flags);

#ifdef __cplusplus
}
#endif

#endif
