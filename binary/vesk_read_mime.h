/* Vesk: reading the MIME-style header lines of a binary section, and
 * decoding a text-encoded section into another file object.
 *
 * A MIME section inside a CIF text field is an opening boundary line
 * "--CIF-BINARY-FORMAT-SECTION--", header lines ("Name: value", continued
 * on lines that begin with a blank or a tab, with "(comments)" allowed),
 * a blank line, the data and the closing boundary.  Header lines are read
 * with vesk_read_line, so any CR, LF or CR LF line end counts as one.
 * White space means blank, tab, line feed, vertical tab, form feed and
 * carriage return; bytes above 0x7F are neither white space nor printable.
 *
 * Every function returns 0 or an OR of VESK_ERR_* flags (vesk_alloc.h)
 * unless stated.  Nothing here logs: the reader of binary sections does. */
#ifndef VESK_READ_MIME_H
#define VESK_READ_MIME_H

#include <stddef.h>

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* vesk_parse_mimeheader: reads the header lines of a MIME section from
 * file, which is at the first header line (just after the opening
 * boundary line), and leaves it after the blank line that ends the header.
 * Every result pointer may be null (the caller does not want it); the
 * defaults are stored into those given before the first line is read:
 * encoding 0 (not stated), size, id, bits, dimensions and padding 0,
 * digest empty, compression VESK_COMPRESS_NONE, sign and real -1,
 * byteorder "little_endian".  The results (all out):
 *   encoding    one VESK_ENC_* flag, from Content-Transfer-Encoding
 *   size        X-Binary-Size;  id  X-Binary-ID
 *   digest      25 bytes: the first 24 characters of Content-MD5
 *   compression VESK_COMPRESS_* with VESK_UNCORRELATED_SECTIONS and
 *               VESK_FLAT_IMAGE, from the conversions parameter of
 *               Content-Type
 *   bits, sign, real   from X-Binary-Element-Type (1 signed / 0 unsigned;
 *               1 IEEE real / 0 integer)
 *   byteorder   a constant string, "little_endian" or "big_endian"
 *   dimover, dimfast, dimmid, dimslow, padding   from
 *               X-Binary-Number-of-Elements, X-Binary-Size-Fastest-,
 *               -Second- and -Third-Dimension and X-Binary-Size-Padding.
 * A header whose result is not wanted is passed over unchecked, except
 * that the media type of Content-Type and the value of
 * X-Binary-Element-Type are always checked.  Results set before an error
 * stay set; the file is then wherever the parse stopped.
 * Errors: VESK_ERR_FORMAT (a malformed header: a first line that is blank
 * or begins with a blank, a line that is not "Name:", ";" or a boundary
 * line before the blank line, an unknown encoding, byte order, media type
 * or element type), the error of a line read (VESK_ERR_FILEREAD at the end
 * of the input), VESK_ERR_ARGUMENT (null file). */
VESK_API int vesk_parse_mimeheader(vesk_file *file, int *encoding /* out */,
                                   size_t *size /* out */, long *id /* out */,
                                   char *digest /* out */, unsigned int *compression /* out */,
                                   int *bits /* out */, int *sign /* out */, int *real /* out */,
                                   const char **byteorder /* out */, size_t *dimover /* out */,
                                   size_t *dimfast /* out */, size_t *dimmid /* out */,
                                   size_t *dimslow /* out */, size_t *padding /* out */);

/* vesk_read_mime: with infile at the first header line of a text-encoded
 * section, parses the header and decodes the data (Base64,
 * quoted-printable, base-8/10/16 or base-32K) into outfile (may be null:
 * the data are only passed over), then flushes outfile's bits.  The
 * outputs may be null: *size and *id receive the header's values (size
 * only on success), old_digest (25 bytes) the header's Content-MD5 text,
 * new_digest (25 bytes) the digest of the decoded bytes.  A header that
 * says "X-Binary-Size: 0" and gives no element count is an empty array:
 * nothing is decoded.
 * Errors: those of vesk_parse_mimeheader, VESK_ERR_FORMAT (a size missing
 * or 0 other than for an empty array, an encoding that is not a text
 * encoding), the decoder's errors, VESK_ERR_ARGUMENT (null infile). */
VESK_API int vesk_read_mime(vesk_file *infile, vesk_file *outfile, size_t *size /* out */,
                            long *id /* out */, char *old_digest /* out */,
                            char *new_digest /* out */);

/* vesk_is_blank: 1 for a null or empty line or one of white space only,
 * else 0. */
VESK_API int vesk_is_blank(const char *line);

/* vesk_nblen: *nblen (out) receives the length of line up to and including
 * its last character that is not white space (0 for a blank line).
 * Errors: VESK_ERR_FORMAT for a null line (*nblen is then 0),
 * VESK_ERR_ARGUMENT for a null nblen. */
VESK_API int vesk_nblen(const char *line, size_t *nblen /* out */);

/* vesk_skip_whitespace: moves *curpoint (a place in *line, the current
 * line of file's token buffer) past white space and "(comments)" (nested,
 * with "\" escaping the next character), reading further lines with
 * vesk_read_line as needed.  A continuation line (not blank, beginning
 * with a blank or a tab) is scanned on; any other line read belongs to
 * what follows: *freshline becomes 1 and *curpoint an empty string.  With
 * *freshline already set the call only makes *curpoint empty.  Otherwise
 * *freshline becomes 0 and *curpoint points at the next significant
 * character.  *line and *curpoint point into file's token buffer (or at a
 * constant empty string) until it changes.
 * Errors: the error of a line read, VESK_ERR_ARGUMENT (a null pointer). */
VESK_API int vesk_skip_whitespace(vesk_file *file, const char **line, const char **curpoint,
                                  int *freshline);

#ifdef __cplusplus
}
#endif

#endif
