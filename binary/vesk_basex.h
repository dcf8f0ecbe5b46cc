/* Vesk: the base-8/10/16 and base-32K transfer encodings of binary
 * sections, between two file objects, and their small byte helpers.
 *
 * Base-8/10/16 text is made of lines of octal, decimal or hexadecimal
 * numbers, one number per element of 1 to 8 bytes, under comment headers
 * that repeat every 512 elements:
 *
 *   # Hexadecimal encoding, byte 0, byte order 1234...
 *   #
 *   H4> 4030201 605====
 *
 * Each data line begins with a prefix: the base letter ("O", "D", "H"),
 * the element size, then ">" when the first byte of an element is its
 * least significant (forward) or "<" when it is its most significant.  A
 * short last element carries "==" for each missing byte.
 *
 * Base-32K text packs the bits fifteen at a time into 16-bit code units
 * 0x0100 + v, after a byte-order mark (FE FF: most significant byte first,
 * FF FE: least significant first), with an optional pad marker (the unit
 * 0x003D) telling the decoder to drop a surplus last byte, and the
 * terminator EF BB BF.  It has no line ends.
 *
 * Decoders share these conventions: a null outfile decodes without writing
 * (to pass over a section, or to learn its length and digest); on success
 * *readsize (out, may be null) receives the number of bytes decoded and
 * digest (out, 25 bytes, may be null) their MD5 digest as 24 Base64
 * characters and a NUL, and outfile is flushed.  On failure readsize and
 * digest are not set and what was decoded so far stays in outfile's buffer.
 * Decoded bytes are written raw (no line-end translation). */
#ifndef VESK_BASEX_H
#define VESK_BASEX_H

#include "vesk_types.h"
#include "vesk_file.h"

#ifdef __cplusplus
extern "C" {
#endif

/* vesk_tobasex: size bytes of infile (from its current position) as
 * base-8, -10 or -16 text on outfile, one number per element of elsize
 * bytes.  The byte order follows outfile's write_encoding:
 * VESK_ENC_FORWARD takes the first byte of an element as its least
 * significant, writes the prefix ">" and the "==" padding of a short last
 * element after the number; otherwise (VESK_ENC_BACKWARD) the first byte
 * is the most significant, the prefix is "<" and the padding goes before
 * the number.  Lines end by outfile's terminator setting and stay within
 * 80 columns; the text ends with a line end, and outfile is flushed.
 * size 0 writes nothing.
 * Errors: VESK_ERR_ARGUMENT (a null file, elsize 0 or above 8, base not 8,
 * 10 or 16), VESK_ERR_FILEREAD (infile ended before size bytes), write
 * errors of outfile. */
VESK_API int vesk_tobasex(vesk_file *infile, vesk_file *outfile, size_t size, size_t elsize,
                          unsigned int base);

/* vesk_frombasex: decodes base-8/10/16 text from infile (line ends in any
 * form) until size bytes are had, and stops there; at most size bytes are
 * written.  Lines beginning with "#" and the rest of a line after a "#"
 * are comments; each data line sets base, element size and byte order by
 * its prefix (either case of the base letter); the text starts as decimal,
 * 4-byte elements, forward.  An element with 2n "=" stands for n bytes
 * fewer.  size 0 reads nothing.  Outputs as described at the top.
 * Errors: VESK_ERR_FORMAT (a bad prefix, a number that does not parse in
 * its base or does not fit its bytes, a number of 80 characters or more,
 * an odd count of "=" or one of 2 x element size or more, a comment
 * unterminated at the end of the input), VESK_ERR_FILEREAD (the input ended
 * before size bytes), VESK_ERR_ARGUMENT (null infile), write errors of
 * outfile. */
VESK_API int vesk_frombasex(vesk_file *infile, vesk_file *outfile, size_t size,
                            size_t *readsize, char *digest);

/* vesk_tobase32k: size bytes of infile (from its current position) as
 * base-32K on outfile, written raw: the byte-order mark of this host (FE FF
 * on a little-endian host, units most significant byte first; FF FE on a
 * big-endian one, least significant first), the units, the pad marker when
 * the last unit holds 8 to 14 fill bits, and the terminator EF BB BF;
 * outfile is flushed.  When infile ends before size bytes, the bytes that
 * were there are encoded as a complete stream and VESK_ERR_FILEREAD is
 * returned.
 * Errors: VESK_ERR_ARGUMENT (a null file), VESK_ERR_FILEREAD, write errors
 * of outfile. */
VESK_API int vesk_tobase32k(vesk_file *infile, vesk_file *outfile, size_t size);

/* vesk_frombase32k: decodes base-32K from infile, read raw, up to the
 * terminator (whose first two bytes are consumed, the third left unread) or
 * the end of the input; size is not used.  Pairs of bytes that are neither
 * data units (0x0100 to 0x80FF) nor the pad marker, such as an inserted
 * line end unit, are skipped whole.  Outputs as described at the top.
 * Errors: VESK_ERR_FORMAT (no byte-order mark, nothing written; a pad
 * marker followed by data units, or with no data before it),
 * VESK_ERR_FILEREAD (the stream failed), VESK_ERR_ARGUMENT (null infile),
 * write errors of outfile. */
VESK_API int vesk_frombase32k(vesk_file *infile, vesk_file *outfile, size_t size,
                              size_t *readsize, char *digest);

/* vesk_encode32k_bit_op: the base-32K code units of the size bytes at txt
 * (borrowed), most significant byte first, in a new block of
 * 2 x ceil(8 x size / 15) bytes whose length goes to *size2 (out, may be
 * null).  The caller releases the block with vesk_free.  Returns null, with
 * *size2 0, when size is 0, txt is null or memory runs out. */
VESK_API char *vesk_encode32k_bit_op(unsigned char *txt, size_t size, size_t *size2);

/* vesk_decode32k_bit_op: the inverse: the size bytes at encoded (borrowed;
 * size / 2 code units, most significant byte first, an odd last byte
 * ignored) give floor(15 x units / 8) whole bytes, written to decoded (out;
 * the caller's buffer must hold them).  Returns 1, or 0 with nothing
 * written when a pointer is null and there is something to decode. */
VESK_API int vesk_decode32k_bit_op(char *encoded, char *decoded, size_t size);

/* vesk_isBigEndian: 1 when this host stores integers most significant
 * byte first, else 0. */
VESK_API int vesk_isBigEndian(void);

/* vesk_endianFix: when fromEndian and toEndian differ (as truth values:
 * non-zero is big-endian), swaps the two bytes of each complete pair among
 * the first size bytes of str, in place; an odd last byte stays.  A null
 * str does nothing. */
VESK_API void vesk_endianFix(char *str, size_t size, int fromEndian, int toEndian);

#ifdef __cplusplus
}
#endif

#endif
