/* Vesk: reading CIF, imgCIF and CBF text into a handle.
 *
 * The read entry points discard a handle's tree and rebuild it from a
 * stream or a text buffer.  Problems in the input are logged through
 * vesk_log on the handle (its log stream, the standard error stream by
 * default) with their input line and column; any error logged makes the
 * read return VESK_ERR_FORMAT.
 *
 * Streams handed to a read entry point belong to the library from then on:
 * a stream is closed on every failure before the file object is made, and
 * afterwards when the last binary cell read from it is released (at once
 * when the file holds no binary sections).  The caller never closes it. */
#ifndef VESK_READ_H
#define VESK_READ_H

#include <stddef.h>
#include <stdio.h>

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Read entry points ----
 * flags: header and digest flags and the VESK_PARSE_* flags (vesk_flags.h),
 * normalised as vesk_normalize_read_flags does and kept in the file
 * object's read_headers while reading.  The handle's old tree is freed
 * (after the argument checks), so on a failure the partial new tree stays.
 * The cursor is left on the last data block, save frame, category or column
 * made.  The handle's error count is not reset: errors logged earlier on
 * the same handle make later reads report VESK_ERR_FORMAT.
 * Errors: VESK_ERR_ARGUMENT (null handle or stream, contradictory digest
 * flags), VESK_ERR_FORMAT (a syntax error, or any error logged),
 * VESK_ERR_ALLOC, the errors of the stream (with VESK_ERR_FORMAT when they
 * ended the parse) and of the tree. */

/* vesk_read_file: reads the stream (owned from now on, see above). */
VESK_API int vesk_read_file(vesk_handle handle, FILE *stream, int flags);

/* vesk_read_widefile: as vesk_read_file with 2048-column lines. */
VESK_API int vesk_read_widefile(vesk_handle handle, FILE *stream, int flags);

/* vesk_read_buffered_file: reads buffer_len bytes of text at buffer
 * (copied), then the stream if one is given (owned as above, read after a
 * line feed placed behind the buffer's text).  A null stream needs both a
 * buffer and a non-zero length. */
VESK_API int vesk_read_buffered_file(vesk_handle handle, FILE *stream, int flags,
                                     const char *buffer, size_t buffer_len);

#ifdef __cplusplus
}
#endif

#endif
