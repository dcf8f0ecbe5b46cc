/* Vesk: the Base64 and quoted-printable transfer encodings (RFC 2045) of
 * binary sections, between two file objects, and the MD5 digest in the
 * 24-character Base64 form that the "Content-MD5:" header line carries.
 *
 * Encoders read exactly size raw bytes from the input's current position
 * and write text lines to the output, which keeps its column and applies
 * its line-terminator setting (write_encoding).  Decoders read text, with
 * every line end taken as one line feed, until size bytes are decoded.
 * Every function returns 0 or an OR of VESK_ERR_* flags:
 * VESK_ERR_FILEREAD when the input ends early (what was written so far
 * stays in the output's buffer and readsize and digest are not set), the
 * write errors of the output, and VESK_ERR_ARGUMENT for a null input. */
#ifndef VESK_CODES_H
#define VESK_CODES_H

#include "vesk_types.h"
#include "vesk_file.h"

#ifdef __cplusplus
extern "C" {
#endif

/* vesk_md5digest_to64: writes the 16-byte raw digest as 22 Base64
 * characters, "==" and a NUL into encoded_digest (out, 25 bytes).
 * Errors: VESK_ERR_ARGUMENT (either pointer null). */
VESK_API int vesk_md5digest_to64(char *encoded_digest, const unsigned char *digest);

/* vesk_is_base64digest: 1 when encoded_digest is a well-formed encoded
 * digest (24 characters: 22 of the Base64 alphabet, then "=="), else 0
 * (null included). */
VESK_API int vesk_is_base64digest(const char *encoded_digest);

/* vesk_md5digest: the encoded digest of the next size bytes of file, from
 * its current position, into digest (out, 25 bytes); the bytes are
 * consumed.  Uses the file's token buffer.
 * Errors: VESK_ERR_ARGUMENT, VESK_ERR_FILEREAD, VESK_ERR_ALLOC. */
VESK_API int vesk_md5digest(vesk_file *file, size_t size, char *digest);

/* vesk_tobase64: size bytes of infile as Base64 on outfile in lines of 72
 * characters, the last line ended too; outfile is flushed.
 * Errors: VESK_ERR_ARGUMENT (either file null), VESK_ERR_FILEREAD, write
 * errors. */
VESK_API int vesk_tobase64(vesk_file *infile, vesk_file *outfile, size_t size);

/* vesk_toqp: size bytes of infile as quoted-printable on outfile, in lines
 * of at most 76 characters with soft breaks "=" at line end; the bytes below
 * 0x20, above 0x7E, the characters ' ( ) + , - . / : = ? and a ";" at the
 * start of a line are escaped as "=" and two upper-case hexadecimal digits.
 * The output always ends with a soft break unless its column is 0; outfile
 * is flushed.  Errors: VESK_ERR_ARGUMENT (either file null),
 * VESK_ERR_FILEREAD, write errors. */
VESK_API int vesk_toqp(vesk_file *infile, vesk_file *outfile, size_t size);

/* vesk_frombase64: decodes Base64 from infile until size bytes are had or a
 * group begins with "="; bytes outside the alphabet are skipped.  The bytes
 * go to outfile (null: only passed over; flushed on success).  On success
 * *readsize (out, may be null) receives the number decoded and digest (out,
 * 25 bytes, may be null) their encoded MD5 digest.
 * Errors: VESK_ERR_ARGUMENT, VESK_ERR_FILEREAD, write errors of outfile. */
VESK_API int vesk_frombase64(vesk_file *infile, vesk_file *outfile, size_t size,
                             size_t *readsize, char *digest);

/* vesk_fromqp: decodes quoted-printable from infile until size bytes are
 * had; "=" and a line end is a soft break, "=" and two hexadecimal digits
 * (either case) one byte.  Outputs as vesk_frombase64.
 * Errors: VESK_ERR_FORMAT (a malformed escape), VESK_ERR_ARGUMENT,
 * VESK_ERR_FILEREAD, write errors of outfile. */
VESK_API int vesk_fromqp(vesk_file *infile, vesk_file *outfile, size_t size,
                         size_t *readsize, char *digest);

#ifdef __cplusplus
}
#endif

#endif
