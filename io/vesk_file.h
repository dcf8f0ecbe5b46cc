/* Vesk: the buffered file object through which every byte passes.
 *
 * A vesk_file wraps a stdio stream (or, for a memory file, only memory) with
 * a character buffer (read-ahead on input, pending output on output), line
 * and column tracking, a growable token buffer, the read and write flags of
 * the operation in progress, an optional running MD5 digest of everything
 * written, and a bit accumulator for the compressed streams.
 *
 * A memory file keeps its whole content in the character buffer: the bytes
 * from characters_base to characters + characters_used, its position being
 * characters - characters_base.  It spills to its stream, and goes on as a
 * stream file for good, only when memory runs out.
 *
 * On a stream file the character buffer holds either read-ahead or pending
 * output, counted by the one characters_used: flush the output
 * (vesk_flush_characters) before reading, taking a position or moving, and
 * move (vesk_set_fileposition) before writing after reading.  In a memory
 * file unread content and unflushed output are both content after the
 * place: writing always appends at the end, and flushing moves the place
 * there (so a reader does not flush).
 *
 * File objects are shared by connection counts; the last connection
 * dropped closes the stream.  A caller that must keep its stream open sets
 * `stream` to null before that.
 *
 * Unless stated otherwise every function returns 0 or an OR of VESK_ERR_*
 * flags (vesk_alloc.h), and a null file gives VESK_ERR_ARGUMENT. */
#ifndef VESK_FILE_H
#define VESK_FILE_H

#include <stdio.h>

#include "vesk_types.h"
#include "vesk_alloc.h"
#include "md5.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vesk_file_struct {
  FILE *stream;             /* the underlying stream; null for a file made without one */
  unsigned int connections; /* holders; the object is freed when this drops to 0 */
  int temporary;            /* non-zero for a memory file (content kept in memory) */
  int bits[2];              /* bit accumulator: bits held (0 to 7), and the bits, next in bit 0 */
  char *characters;         /* current place in the character buffer */
  char *characters_base;    /* start of the character buffer's allocation */
  size_t characters_size;   /* bytes from characters to the end of the allocation */
  size_t characters_used;   /* read-ahead, pending output, or a memory file's content after the place */
  int last_read;            /* last raw byte given by vesk_get_character, -1 at the end */
  unsigned int line;        /* zero-based line of the reader or writer */
  unsigned int column;      /* column within the line; a tab counts to the next multiple of 8 */
  unsigned int columnlimit; /* longest line: 80, or 2048 for a wide file object */
  char *buffer;             /* the token buffer, kept NUL-terminated after its data */
  size_t buffer_size;       /* bytes allocated for buffer */
  size_t buffer_used;       /* bytes of data in buffer */
  int read_headers;         /* header, digest and parse flags of the read in progress */
  int write_headers;        /* header, digest and padding flags of the write in progress */
  int write_encoding;       /* encoding flags of the write in progress */
  MD5_CTX *digest;          /* running digest of the output while one is taken, else null; owned */
};

/* ---- Life ---- */

/* vesk_make_file: a new file object on stream (borrowed until the object
 * is freed, then closed; null makes a memory file) with one connection, a
 * 4096-byte character buffer, column limit 80 and everything else zero.
 * Errors: VESK_ERR_ARGUMENT (null file), VESK_ERR_ALLOC (nothing made). */
VESK_API int vesk_make_file(vesk_file **file, FILE *stream);

/* vesk_make_widefile: as vesk_make_file, with column limit 2048. */
VESK_API int vesk_make_widefile(vesk_file **file, FILE *stream);

/* vesk_free_file: closes the stream (if any) and releases the buffers, the
 * digest state and the record, whatever the connection count; sets *file to
 * null.  A null file or *file is success.  Pending output is not flushed.
 * Errors: VESK_ERR_FILECLOSE when closing the stream fails. */
VESK_API int vesk_free_file(vesk_file **file);

/* vesk_add_fileconnection: a null *file is replaced by a new file object on
 * stream (as vesk_make_file); otherwise adds one connection.
 * Errors: VESK_ERR_ARGUMENT (null file), VESK_ERR_NOTFOUND (stream given and
 * not the object's), VESK_ERR_ALLOC. */
VESK_API int vesk_add_fileconnection(vesk_file **file, FILE *stream);

/* vesk_delete_fileconnection: drops one connection; the last frees the
 * object (closing its stream) and sets *file to null.
 * Errors: VESK_ERR_ARGUMENT (null file or *file), VESK_ERR_FILECLOSE. */
VESK_API int vesk_delete_fileconnection(vesk_file **file);

/* vesk_file_connections: the number of connections; 0 for null. */
VESK_API unsigned int vesk_file_connections(vesk_file *file);

/* ---- The character buffer ---- */

/* vesk_set_io_buffersize: makes room for at least size bytes (and at least
 * 4096) from the current place; the content and the place's offset are kept.
 * A memory file that cannot grow spills to its stream.
 * Errors: VESK_ERR_ALLOC (the room is still below size), those of the spill. */
VESK_API int vesk_set_io_buffersize(vesk_file *file, size_t size);

/* vesk_flush_characters: sends the pending output on, adding it to the
 * running digest.  A memory file keeps it and its place moves to the end of
 * its content (growing the buffer, or spilling to the stream when memory
 * runs out); a stream file writes it and flushes the stream.
 * Errors: VESK_ERR_FILEWRITE on a short write (the unwritten bytes stay
 * pending), VESK_ERR_ARGUMENT. */
VESK_API int vesk_flush_characters(vesk_file *file);

/* vesk_set_output_buffersize: vesk_flush_characters, then
 * vesk_set_io_buffersize. */
VESK_API int vesk_set_output_buffersize(vesk_file *file, size_t size);

/* vesk_reset_characters: drops the pending output or read-ahead bytes. */
VESK_API int vesk_reset_characters(vesk_file *file);

/* ---- Character input ---- */

/* vesk_get_character: the next raw byte (0 to 255), or -1 at the end of the
 * input (and for a null file), or VESK_ERR_FILEREAD (512, distinct from
 * every byte) when the stream is in error.  Records the byte or -1 in
 * last_read.  Line and column are not kept. */
VESK_API int vesk_get_character(vesk_file *file);

/* vesk_read_character: the next character with NUL bytes skipped and every
 * line end (CR, LF, CR LF or LF CR) given as one line feed; keeps line and
 * column (a tab moves the column to the next multiple of 8).  -1 at the
 * end of the input and for a null file; VESK_ERR_FILEREAD (512) when the
 * stream fails. */
VESK_API int vesk_read_character(vesk_file *file);

/* vesk_read_line: reads one line, with its line feed and a NUL, into the
 * token buffer and points *line (out, may be null) at it; valid until the
 * token buffer changes.  Warns "input line %u over size limit" (one-based
 * line) through vesk_warning when the line is longer than columnlimit.
 * Errors: VESK_ERR_FILEREAD (input ended before a line feed; what was read
 * stays in the token buffer), VESK_ERR_ALLOC, VESK_ERR_ARGUMENT. */
VESK_API int vesk_read_line(vesk_file *file, const char **line);

/* ---- Character output ---- */

/* vesk_put_character: appends the byte c to the pending output, flushing
 * first when the buffer is full.  Returns 0, the flush's error flags, or -1
 * for a null file. */
VESK_API int vesk_put_character(vesk_file *file, int c);

/* vesk_write_character: as vesk_put_character, keeping line and column.  A
 * line feed is written as CR when write_encoding has VESK_ENC_CRTERM, then
 * LF when it has VESK_ENC_LFTERM (nothing with neither); line still rises.
 * -1 for a null file. */
VESK_API int vesk_write_character(vesk_file *file, int c);

/* vesk_put_string, vesk_write_string: every character of string (borrowed)
 * through vesk_put_character or vesk_write_character, stopping at the first
 * error.  Errors: VESK_ERR_ARGUMENT (null file or string), those of the
 * character output. */
VESK_API int vesk_put_string(vesk_file *file, const char *string);
VESK_API int vesk_write_string(vesk_file *file, const char *string);

/* ---- The token buffer ---- */

/* vesk_set_buffersize: resizes the token buffer to exactly size bytes,
 * keeping its leading bytes, unless its allocation is already at least size
 * and below twice size; size 0 releases it.  A shrink that memory cannot be
 * had for keeps the larger buffer and succeeds.
 * Errors: VESK_ERR_ALLOC (the buffer could not grow to size). */
VESK_API int vesk_set_buffersize(vesk_file *file, size_t size);

/* vesk_reset_buffer: empties the token buffer (buffer_used becomes 0). */
VESK_API int vesk_reset_buffer(vesk_file *file);

/* vesk_save_character: appends the byte c to the token buffer, growing it
 * when fewer than 3 bytes would remain free; keeps a NUL after the data.
 * Errors: VESK_ERR_ALLOC (nothing appended). */
VESK_API int vesk_save_character(vesk_file *file, int c);

/* vesk_save_character_trim: as vesk_save_character, except that a line feed
 * first removes the blanks (spaces, tabs, vertical tabs, form feeds) at the
 * end of the current line of the buffer. */
VESK_API int vesk_save_character_trim(vesk_file *file, int c);

/* vesk_save_character_at: below buffer_used, replaces the byte at position;
 * at or beyond it, fills the gap with spaces, writes c at position and a NUL
 * after it, and buffer_used becomes position + 1.  Errors: VESK_ERR_ALLOC. */
VESK_API int vesk_save_character_at(vesk_file *file, int c, size_t position);

/* vesk_get_buffer: *buffer (out, may be null) points at the token buffer
 * (null when it holds no data), valid until it changes; *buffer_size (out,
 * may be null) receives buffer_used. */
VESK_API int vesk_get_buffer(vesk_file *file, const char **buffer, size_t *buffer_size);

/* ---- Coordinates ---- */

/* vesk_get_filecoordinates: the zero-based line and the column, each into
 * its out pointer when it is not null. */
VESK_API int vesk_get_filecoordinates(vesk_file *file, unsigned int *line, unsigned int *column);

/* vesk_set_filecoordinates: sets line and column. */
VESK_API int vesk_set_filecoordinates(vesk_file *file, unsigned int line, unsigned int column);

/* ---- Bits and integers ----
 * Bits go into and come out of bytes least significant bit first, and a
 * field of n bits takes the next n bit places, its lowest bit first. */

/* vesk_get_bit: the next bit (0 or 1), or -1 at the end of the input (and
 * for a null file). */
VESK_API int vesk_get_bit(vesk_file *file);

/* vesk_get_bits: reads bitcount bits into bitslist (out), 32 to an int, the
 * last int holding the rest; each int is sign-extended from its top bit.
 * bitcount 0 or less reads nothing.
 * Errors: VESK_ERR_FILEREAD (end of input), VESK_ERR_ARGUMENT. */
VESK_API int vesk_get_bits(vesk_file *file, int *bitslist, int bitcount);

/* vesk_get_integer: reads a bitcount-bit field into *val (out, may be null).
 * Up to 32 bits it is sign-extended when valsign is non-zero, else taken as
 * unsigned.  A wider field whose high bits are not the extension of its low
 * 32 is clamped with VESK_ERR_OVERFLOW: signed, to 0x80000000 when the
 * field's top 32-bit chunk is negative, else 0x7FFFFFFF; unsigned, to
 * 0xFFFFFFFF.  All its bits are read either way.  bitcount 0 or less gives
 * 0.  Errors: VESK_ERR_FILEREAD, VESK_ERR_OVERFLOW, VESK_ERR_ARGUMENT. */
VESK_API int vesk_get_integer(vesk_file *file, int *val, int valsign, int bitcount);

/* vesk_put_bits: writes the low bitcount bits of bitslist (borrowed), 32
 * from each full int and the rest from the last.  Errors: those of the
 * flush, VESK_ERR_ARGUMENT. */
VESK_API int vesk_put_bits(vesk_file *file, const int *bitslist, int bitcount);

/* vesk_put_integer: writes val as a bitcount-bit field: its low bitcount
 * bits, or above 32 bits its 32 bits then extension bits (ones when valsign
 * is non-zero and val negative, else zeros).  bitcount 0 or less writes
 * nothing.  Errors: those of the flush, VESK_ERR_ARGUMENT. */
VESK_API int vesk_put_integer(vesk_file *file, int val, int valsign, int bitcount);

/* vesk_flush_bits: completes a partly filled byte with zero bits, empties
 * the accumulator and flushes the pending characters. */
VESK_API int vesk_flush_bits(vesk_file *file);

/* vesk_reset_in_bits: empties the bit accumulator. */
VESK_API int vesk_reset_in_bits(vesk_file *file);

/* vesk_reset_bits: empties the bit accumulator and drops the pending or
 * read-ahead characters. */
VESK_API int vesk_reset_bits(vesk_file *file);

/* ---- Blocks (through the token buffer) ---- */

/* vesk_get_block: sizes the token buffer for nelem bytes and fills it with
 * the next nelem bytes of input; buffer_used tells how many were had.
 * Errors: VESK_ERR_FILEREAD (fewer were had), VESK_ERR_ALLOC (the buffer
 * could not be sized; nothing is read and buffer_used is 0). */
VESK_API int vesk_get_block(vesk_file *file, size_t nelem);

/* vesk_put_block: writes the first nelem bytes of the token buffer, after
 * the pending characters, adding them to the running digest.
 * Errors: VESK_ERR_ARGUMENT (nelem beyond the buffer), VESK_ERR_FILEWRITE. */
VESK_API int vesk_put_block(vesk_file *file, size_t nelem);

/* vesk_copy_file: copies the next nelem bytes of source to destination
 * (digested if a digest is being taken there).  Uses source's token buffer.
 * Errors: VESK_ERR_ARGUMENT (a null object, the same object twice, or one
 * that is neither a memory file nor has a stream),
 * VESK_ERR_FILEREAD (source ended early; what was there is copied),
 * VESK_ERR_FILEWRITE. */
VESK_API int vesk_copy_file(vesk_file *destination, vesk_file *source, size_t nelem);

/* ---- Positions ---- */

/* vesk_get_fileposition: the byte offset of the next byte to be read into
 * *position (out): for a stream file the stream's position less the
 * read-ahead (flush pending output first), for a memory file the place.
 * Errors: VESK_ERR_FILETELL, VESK_ERR_ARGUMENT. */
VESK_API int vesk_get_fileposition(vesk_file *file, long *position);

/* vesk_set_fileposition: moves to position from the start (SEEK_SET), the
 * current place (SEEK_CUR) or the end (SEEK_END), and empties the bit
 * accumulator.  A move of SEEK_CUR that stays inside the read-ahead, or
 * goes back over bytes consumed from it, does not touch the stream.  A
 * memory file cannot move outside its content.  Flush pending output of a
 * stream file before moving (the buffer is taken as read-ahead).
 * Errors: VESK_ERR_FILESEEK, VESK_ERR_ARGUMENT. */
VESK_API int vesk_set_fileposition(vesk_file *file, long position, int whence);

/* ---- Digests ---- */

/* vesk_start_digest: flushes the pending characters (not digested), then
 * starts a fresh MD5 digest of everything written from now on.
 * Errors: VESK_ERR_ALLOC, VESK_ERR_ARGUMENT, those of the flush. */
VESK_API int vesk_start_digest(vesk_file *file);

/* vesk_end_digest: flushes the pending characters (digested), finishes the
 * digest and writes it into digest (out, 25 bytes) as 24 Base64 characters
 * and a NUL.  Errors: VESK_ERR_ARGUMENT (null argument, no digest in
 * progress), those of the flush. */
VESK_API int vesk_end_digest(vesk_file *file, char *digest);

/* ---- The tree's temporary file ---- */

/* vesk_open_temporary: the context's temporary file (a memory file on a
 * stream from tmpfile, made on first use) with one connection added for
 * the caller, into *temporary (out).  Release it with vesk_close_temporary.
 * Errors: VESK_ERR_ARGUMENT, VESK_ERR_FILEOPEN, VESK_ERR_ALLOC. */
VESK_API int vesk_open_temporary(vesk_context *context, vesk_file **temporary);

/* vesk_close_temporary: drops the caller's connection and sets *temporary
 * to null; when only the context's own hold is left the file is freed.
 * Errors: VESK_ERR_ARGUMENT (null argument or *temporary), VESK_ERR_NOTFOUND
 * (not the context's temporary file), VESK_ERR_FILECLOSE. */
VESK_API int vesk_close_temporary(vesk_context *context, vesk_file **temporary);

#ifdef __cplusplus
}
#endif

#endif
