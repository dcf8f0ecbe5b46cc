/* Vesk: the marker that precedes raw binary data and the plain binary
 * header.
 *
 * Raw data in a CIF text field are preceded by the bytes 0C 1A 04 D5 (form
 * feed, control-Z, control-D and the marker byte D5).  The plain header is
 * the line "START OF BINARY SECTION", those bytes, then three 8-byte
 * fields, least significant byte first: the identifier (signed), the size
 * in bytes and the compression value. */
#ifndef VESK_READ_BINARY_H
#define VESK_READ_BINARY_H

#include <stddef.h>

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* vesk_parse_binaryheader: reads raw bytes of file, passing over white
 * space and printable characters (the "START OF BINARY SECTION" line),
 * then form feeds, control-Z and control-D, up to the marker byte D5, and
 * clears the input bits.  With mime non-zero it stops there; with mime 0
 * it also reads the three fields of a plain header into *size, *id
 * (sign-extended from 32 bits) and *compression (all out, each may be
 * null).  Leaves the file at the first data byte.
 * Errors: VESK_ERR_FORMAT (no marker before a byte of another kind or the
 * end of the input), VESK_ERR_FILEREAD (a stream error, or the fields cut
 * short), VESK_ERR_OVERFLOW (a field that does not fit in 32 bits),
 * VESK_ERR_ARGUMENT (null file). */
VESK_API int vesk_parse_binaryheader(vesk_file *file, size_t *size /* out */, long *id /* out */,
                                     unsigned int *compression /* out */, int mime);

#ifdef __cplusplus
}
#endif

#endif
