/* Vesk: whole files compressed with gzip, bzip2 or xz.
 *
 * Detector frames are often kept compressed as whole files (frame.cbf.gz).
 * vesk_open_decompressed turns such a stream into a stream of its
 * decompressed bytes that the read entry points (vesk_read.h) take like any
 * other; vesk_open_compressing gives a stream that compresses everything
 * written to it, for the write entry points.  The compression is told by
 * the first bytes of the data, never by a file name: 1F 8B for gzip, "BZh"
 * and a block-size digit for bzip2, FD 37 7A 58 5A 00 for xz.
 *
 * Unless stated otherwise every function returns 0 or an OR of VESK_ERR_*
 * flags (vesk_alloc.h). */
#ifndef VESK_COMPRESSED_FILE_H
#define VESK_COMPRESSED_FILE_H

#include <stddef.h>
#include <stdio.h>

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The compression of a whole file. */
#define VESK_FILE_PLAIN 0 /* not compressed */
#define VESK_FILE_GZIP  1 /* gzip (RFC 1952), one member or several */
#define VESK_FILE_BZIP2 2 /* bzip2, one stream or several */
#define VESK_FILE_XZ    3 /* xz, one stream or several */

/* The decompressed size allowed when the caller gives 0: 16 GiB. */
#define VESK_DECOMPRESSED_LIMIT_DEFAULT (16ULL << 30)

/* vesk_parse_decompressed_limit: reads a decompressed-size bound as people
 * write it: bytes ("1048576") or binary multiples ("512K", "512M", "64G",
 * "1T", with or without "B" or "iB": "16GiB" and "16GB" are both 16 * 2^30).
 * Errors: VESK_ERR_ARGUMENT (null argument, a text that is not such a size,
 * 0, or a size past 2^64 - 1), with *limit unchanged. */
VESK_API int vesk_parse_decompressed_limit(const char *text, unsigned long long *limit /* out */);

/* vesk_file_compression: the VESK_FILE_* compression that the first size
 * bytes of a file (borrowed; 6 are enough) announce, VESK_FILE_PLAIN when
 * they announce none or are too few to tell.  A null head is plain. */
VESK_API int vesk_file_compression(const void *head, size_t size);

/* vesk_open_decompressed: looks at the first bytes of *stream (owned from
 * now on, as by the read entry points) from its current position.
 *
 * - A compressed stream is decompressed whole into memory: *stream is
 *   closed and replaced by a new read-only stream over the decompressed
 *   bytes, which can be sought and which frees its memory when it is
 *   closed.  Concatenated gzip members (and bzip2 or xz streams) are read
 *   one after the other, as one file; zero bytes after the last are
 *   ignored, anything else after it is an error.
 * - A plain stream that can be sought is moved back to where it was and
 *   left in *stream as it is.
 * - A plain stream that cannot be sought (a pipe) is copied into memory as
 *   a compressed one is, so that the readers can seek in it.
 *
 * limit: the most bytes the decompressed (or copied) data may hold, 0 for
 * VESK_DECOMPRESSED_LIMIT_DEFAULT; it guards against a small file that
 * expands past what memory can hold.  *compression (out, may be null)
 * receives the VESK_FILE_* compression found, also on failure once the
 * first bytes were read.  *cause (out, may be null) receives a static text
 * naming what went wrong ("truncated gzip stream", "corrupt xz stream",
 * ...), or null on success.
 *
 * On failure the stream is closed and *stream set to null; no partial data
 * are ever given.
 * Errors: VESK_ERR_ARGUMENT (null stream or *stream), VESK_ERR_FILEREAD (the
 * stream could not be read, or the compressed data end early),
 * VESK_ERR_FORMAT (the compressed data are corrupt or followed by other
 * data), VESK_ERR_OVERFLOW (the decompressed data pass limit),
 * VESK_ERR_ALLOC (memory for the data, the decompressor or the memory stream
 * could not be had). */
VESK_API int vesk_open_decompressed(FILE **stream, unsigned long long limit, int *compression,
                                    const char **cause);

/* vesk_open_compressing: a new write-only stream into *stream (out) that
 * compresses everything written to it with compression (VESK_FILE_GZIP,
 * VESK_FILE_BZIP2 or VESK_FILE_XZ) into destination (borrowed: written, and
 * flushed when the new stream is closed, never closed itself).  level is
 * the compressor's level from 1 (fastest) to 9 (smallest), 0 for the
 * format's usual one (gzip 6, bzip2 9, xz 6).  The gzip header holds no
 * name and no time, so equal input gives equal output.
 *
 * Closing the stream with fclose ends the compressed data and flushes
 * destination; fclose returns EOF (with errno set, EIO when the compressor
 * failed) when any of it, or an earlier write, failed: a caller must check
 * it.  ftell on the stream gives the uncompressed bytes written; it cannot
 * be sought.
 * Errors: VESK_ERR_ARGUMENT (null destination or stream, an unknown
 * compression, a level outside 0 to 9), VESK_ERR_ALLOC (memory for the
 * compressor or the stream). */
VESK_API int vesk_open_compressing(FILE *destination, int compression, int level, FILE **stream);

/* vesk_abandon_compressing: closes a stream made by vesk_open_compressing
 * without ending its compressed data, for a writer that failed part way:
 * what reached destination then reads as a cut stream, never as a whole
 * file.  The stream is gone afterwards, as after fclose.
 * Errors: VESK_ERR_ARGUMENT (null stream), VESK_ERR_NOTFOUND (not an open
 * compressing stream; it is left alone), VESK_ERR_FILECLOSE (flushing
 * destination failed). */
VESK_API int vesk_abandon_compressing(FILE *stream);

#ifdef __cplusplus
}
#endif

#endif
