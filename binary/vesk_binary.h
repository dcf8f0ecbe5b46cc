/* Vesk: binary cell values.
 *
 * A cell that holds a binary section holds a short typed text, the
 * bintext, that says where the compressed bytes lie and how to decode
 * them: its type byte is one of the three below, followed by sixteen
 * fields separated by blanks (identifier, file object, start, size,
 * digest checked, digest, bits, sign, real, byte order, the four
 * dimensions, padding and compression).  The text is meant only for the
 * library of the running process (it names a file object by address).
 *
 * A binary cell holds one connection on the file object it names, given
 * back when the cell is released (vesk_free_value, vesk_tree.h): a file
 * being read therefore stays open until its last cell goes.
 *
 * `column` is a column node, `row` a row index in it.  Every function
 * returns 0 or an OR of VESK_ERR_* flags: VESK_ERR_ARGUMENT for a null or
 * non-column node, VESK_ERR_NOTFOUND for a row beyond the column's cells,
 * VESK_ERR_ASCII when the cell does not hold a binary value. */
#ifndef VESK_BINARY_H
#define VESK_BINARY_H

#include <stddef.h>

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The type bytes of binary cells. */
#define VESK_BINTEXT_FILE      0xC4 /* raw data in a file object (the file read, or an output buffer) */
#define VESK_BINTEXT_MIME      0xC5 /* a text-encoded section of the file read; size is that decoded */
#define VESK_BINTEXT_TEMPORARY 0xC6 /* raw data in the tree's temporary file */

/* vesk_set_bintext: records a binary cell of the given type on file,
 * taking a connection on it, and releases the cell's old value.  digest
 * (borrowed) is kept when it is a valid encoded MD5 digest, else replaced
 * by 24 hyphens; checked_digest counts only with a valid digest.
 * byteorder (borrowed) is recorded up to its first blank, at most 14
 * characters.  On failure the cell keeps its old value.
 * Errors: VESK_ERR_ARGUMENT (a type that is not binary, a null file or
 * byteorder, a negative start or size), VESK_ERR_ALLOC, those of taking
 * the connection and of storing the cell. */
VESK_API int vesk_set_bintext(vesk_node *column, unsigned int row, int type, int id,
                              vesk_file *file, long start, long size, int checked_digest,
                              const char *digest, int bits, int sign, int realarray,
                              const char *byteorder, size_t dimover, size_t dimfast,
                              size_t dimmid, size_t dimslow, size_t padding,
                              unsigned int compression);

/* vesk_get_bintext: the fields of a binary cell, each into its pointer
 * when given (all out).  digest needs 25 bytes and receives the 24
 * characters recorded (hyphens when there is no digest).  *byteorder is
 * the constant "big_endian", "little_endian" or "unknown"; *file points at
 * the cell's file object, still owned by the cell.
 * Errors: VESK_ERR_ASCII, VESK_ERR_FORMAT (a damaged cell text), those of
 * vesk_get_columnrow. */
VESK_API int vesk_get_bintext(vesk_node *column, unsigned int row, int *type, int *id,
                              vesk_file **file, long *start, size_t *size, int *checked_digest,
                              char *digest, int *bits, int *sign, int *realarray,
                              const char **byteorder, size_t *dimover, size_t *dimfast,
                              size_t *dimmid, size_t *dimslow, size_t *padding,
                              unsigned int *compression);

/* vesk_set_binary: compresses nelem elements of elsize bytes from value
 * (borrowed; signed when elsign is non-zero, IEEE reals when realarray is
 * non-zero) with the given compression onto the end of the tree's
 * temporary file, taking the MD5 digest as it is written, and records the
 * cell as VESK_BINTEXT_TEMPORARY with the digest marked checked.  Only
 * byteorder "little_endian" (any case) is accepted.  The cell is emptied
 * first and stays empty on failure.
 * Errors: VESK_ERR_FORMAT (another byte order), VESK_ERR_ARGUMENT,
 * VESK_ERR_NOTIMPLEMENTED (a scheme not available), VESK_ERR_FILESEEK,
 * VESK_ERR_FILETELL, and those of the compression and of recording. */
VESK_API int vesk_set_binary(vesk_node *column, unsigned int row, unsigned int compression,
                             int binary_id, void *value, size_t elsize, int elsign, size_t nelem,
                             int realarray, const char *byteorder, size_t dimover,
                             size_t dimfast, size_t dimmid, size_t dimslow, size_t padding);

/* vesk_get_binary: decompresses the cell's array into value (out), a
 * buffer of nelem elements of elsize bytes, converting to the sign elsign;
 * nothing is written beyond it.  *nelem_read receives the number of
 * elements delivered.  The cell's parameters go to id, realarray,
 * byteorder (a constant string), dimover, dimfast, dimmid, dimslow and
 * padding (all out; realarray, byteorder, dimfast, dimmid, dimslow and
 * padding are required, id, nelem_read and dimover may be null).  A
 * section still text-encoded is first decoded into the temporary file
 * (vesk_mime_temp), and a digest still to be checked is checked.
 * Errors: VESK_ERR_ASCII, VESK_ERR_FORMAT (digest mismatch, damaged
 * cell), VESK_ERR_ARGUMENT, and those of decoding and decompression
 * (VESK_ERR_FILEREAD for data cut short, VESK_ERR_OVERFLOW for values
 * wider than the destination). */
VESK_API int vesk_get_binary(vesk_node *column, unsigned int row, int *id /* out */,
                             void *value /* out */, size_t elsize, int elsign, size_t nelem,
                             size_t *nelem_read /* out */, int *realarray /* out */,
                             const char **byteorder /* out */, size_t *dimover /* out */,
                             size_t *dimfast /* out */, size_t *dimmid /* out */,
                             size_t *dimslow /* out */, size_t *padding /* out */);

/* vesk_binary_parameters: how the cell's array is stored, without
 * decoding it: compression (required), id, eltype, elsize, elsigned,
 * elunsigned, nelem, minelem, maxelem, realarray, byteorder (a constant
 * string), dimfast, dimmid, dimslow, padding (all out, all but compression
 * may be null).  A section still text-encoded is first decoded into the
 * temporary file.  A cell whose element count cannot be known (no stored
 * width, no element count, no stream header) reports 0 elements.
 * Errors: as vesk_get_binary. */
VESK_API int vesk_binary_parameters(vesk_node *column, unsigned int row,
                                    unsigned int *compression /* out */, int *id /* out */,
                                    int *eltype /* out */, size_t *elsize /* out */,
                                    int *elsigned /* out */, int *elunsigned /* out */,
                                    size_t *nelem /* out */, int *minelem /* out */,
                                    int *maxelem /* out */, int *realarray /* out */,
                                    const char **byteorder /* out */, size_t *dimfast /* out */,
                                    size_t *dimmid /* out */, size_t *dimslow /* out */,
                                    size_t *padding /* out */);

/* vesk_check_digest: when the cell's file was read with a digest check
 * (VESK_DIGEST_CHECK, _NOW or _WARN) and the cell has a valid digest not
 * yet checked, computes the digest of its bytes (decoding a text-encoded
 * section into the temporary file first) and marks the cell checked when
 * they agree.  Otherwise does nothing.
 * Errors: VESK_ERR_FORMAT (mismatch: the cell is left unchecked),
 * VESK_ERR_ASCII, and those of positioning and reading. */
VESK_API int vesk_check_digest(vesk_node *column, unsigned int row);

/* vesk_mime_temp: decodes a VESK_BINTEXT_MIME cell into the tree's
 * temporary file and re-records it as VESK_BINTEXT_TEMPORARY there, with
 * the same size, identifier, dimensions and compression; the digest is
 * verified on the way when the file was read with a digest check.  On
 * failure the cell is unchanged.
 * Errors: VESK_ERR_ASCII (not a VESK_BINTEXT_MIME cell), VESK_ERR_FORMAT
 * (digest mismatch, bad header or data), those of decoding and of the
 * temporary file. */
VESK_API int vesk_mime_temp(vesk_node *column, unsigned int row);

#ifdef __cplusplus
}
#endif

#endif
