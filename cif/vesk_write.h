/* Vesk: writing a handle's tree as CIF or CBF text.
 *
 * The writer puts out the file's header lines, "data_" and "save_" lines,
 * and each category either as single items (one item name and value per
 * line) or as a "loop_" table, every text value in its form
 * (vesk_ascii.h) and every binary cell as a binary section.  The cursor
 * and rows of the handle are not moved; untyped values get their type
 * stored in their cells.
 *
 * Every function returns 0 or an OR of VESK_ERR_* flags.  The first error
 * stops the write; what was written so far stays in the stream. */
#ifndef VESK_WRITE_H
#define VESK_WRITE_H

#include <stddef.h>
#include <stdio.h>

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Write entry points ----
 * All three take the same arguments:
 *   stream    the output stream, opened for writing by the caller.
 *   isbuffer  0: the stream stays open and the caller's.  Non-zero: the
 *             library takes the stream over and closes it when the file
 *             object's last connection goes, which is at the end of the
 *             write unless binary sections were moved into the output and
 *             still point there.  The stream is taken over only once the
 *             flags are accepted and the file object is made; after a
 *             VESK_ERR_ARGUMENT or VESK_ERR_ALLOC the caller keeps it.
 *   ciforcbf  VESK_OUTPUT_CIF (1) for imgCIF text, any other value for CBF.
 *   flags     header, digest, padding and parse flags (vesk_flags.h): the
 *             VESK_PARSE_* bits choose the CIF 2 forms for bracketed and
 *             triple-quoted values and, with VESK_PARSE_WS, write the
 *             retained whitespace and comments back.
 *   encoding  the encoding and line-end flags (vesk_flags.h).
 * The flags are normalised (vesk_normalize_write_flags); a contradictory
 * combination, a null handle or a null stream gives VESK_ERR_ARGUMENT with
 * nothing written.  The file starts with the lines "###CBF: VERSION 1.6"
 * and "# CBF file written by Vesk v0.9.0" (raw binary sections) or
 * "# CIF file written by Vesk v0.9.0"; under the CIF 2 delimiter rules
 * (VESK_PARSE_DELIMS) the line "#\#CIF_2.0", which CIF 2 readers require,
 * comes before them.
 * A value that does not fit the line width in any of its forms is written
 * with the folding protocol: a text field (or bracketed or triple-quoted
 * value) whose lines end in a backslash that joins them to the next.
 * Readers that know the protocol read the value whole; readers that do
 * not see the fold markers as part of the text.  At 80 columns this
 * happens to any value with a line longer than about 80 characters; the
 * wide entry point, with lines of up to 2048 columns, avoids it for all
 * but such very long lines.
 * Errors besides: VESK_ERR_FILEWRITE (the stream refused the output),
 * VESK_ERR_FILECLOSE (closing a taken-over stream failed), VESK_ERR_ALLOC,
 * VESK_ERR_NOTIMPLEMENTED (a binary cell, when no binary writer is linked),
 * and those of the tree. */

/* vesk_write_file: writes the whole tree (from the root above the cursor)
 * with lines of at most 80 columns.  The attached dictionary's reference
 * counts are reset first. */
VESK_API int vesk_write_file(vesk_handle handle, FILE *stream, int isbuffer, int ciforcbf,
                             int flags, int encoding);

/* vesk_write_widefile: as vesk_write_file with lines of up to 2048
 * columns, without resetting the dictionary's reference counts. */
VESK_API int vesk_write_widefile(vesk_handle handle, FILE *stream, int isbuffer, int ciforcbf,
                                 int flags, int encoding);

/* vesk_write_local_file: writes from the cursor node itself: the whole
 * tree on the root, else one data block, save frame or category (the last
 * two without header lines or "data_" line); 80 columns, reference counts
 * not reset.  Errors: VESK_ERR_ARGUMENT also when the cursor is on a
 * column (nothing written). */
VESK_API int vesk_write_local_file(vesk_handle handle, FILE *stream, int isbuffer, int ciforcbf,
                                   int flags, int encoding);

/* ---- Writer operations ----
 * Each writes through a file object whose write_headers and write_encoding
 * were set by the caller (as the entry points do) and flushes it when it
 * ends.  handle may be null (no dictionary); nodes are borrowed and links
 * are resolved.  isbuffer is the entry point's flag, passed on to the
 * binary section writer. */

/* vesk_write_node: writes a root, data block, save frame or category and
 * everything below it.  Errors: VESK_ERR_ARGUMENT (null node or file; any
 * other node type, which stops the write), those of the parts written. */
VESK_API int vesk_write_node(vesk_handle handle, const vesk_node *node, vesk_file *file,
                             int isbuffer);

/* vesk_write_datablockname: "\ndata_" and the name and a line feed; a data
 * block without name gives "\ndata_\n" when it has children, else nothing.
 * Errors: VESK_ERR_ARGUMENT (null argument, not a data block). */
VESK_API int vesk_write_datablockname(const vesk_node *datablock, vesk_file *file);

/* vesk_write_saveframename: "\nsave_" and the name and a line feed; a save
 * frame without name gives "\nsave_(none)\n" when it has children, else
 * nothing.  Errors: VESK_ERR_ARGUMENT (null argument, not a save frame). */
VESK_API int vesk_write_saveframename(const vesk_node *saveframe, vesk_file *file);

/* vesk_write_category: one category.  Its columns are taken in runs of
 * equal row counts (a well-formed category is one run); a run is written
 * as a loop_ table when a column met so far (the run's own, those before
 * it and the one that ends it) has two or more rows and the run has two or
 * more columns or rows, when the run has two or more columns and the
 * category's name begins with "_" (the category a reader makes for loop
 * items without a period), or when most of its columns are array elements
 * (names ending in "]" or "]_esd"), a line feed then going before the
 * first element of each array; otherwise as single items after a blank
 * line, each item and value ending with a line feed.  A category whose
 * last columns are one row short of the first ones (a loop read with its
 * last row short) is written as one loop_ table with a short last row.  A
 * category without columns writes nothing.
 * Errors: VESK_ERR_ARGUMENT (null argument, not a category), those of the
 * values. */
VESK_API int vesk_write_category(vesk_handle handle, const vesk_node *category, vesk_file *file,
                                 int isbuffer);

/* vesk_compose_itemname: builds the item name of column into itemname
 * (out; limit + 1 bytes; the name is cut at limit characters):
 * "_category.column", the category given by its dictionary root name, or
 * the column name alone when the category is unnamed, empty or "(none)" or
 * the column name begins with "_"; "_(null)" (invalid) when that column
 * name is missing, empty or a lone "_" (which a reader takes for a word).
 * Errors: VESK_ERR_ARGUMENT (null argument), VESK_ERR_NOTFOUND (the column
 * is in no category), VESK_ERR_FORMAT when the name is too long or invalid
 * (a category over 72 characters, category and column over 71 together, or
 * a name over limit); the name is composed all the same. */
VESK_API int vesk_compose_itemname(vesk_handle handle, const vesk_node *column, char *itemname,
                                   size_t limit);

/* vesk_write_itemname: writes the item name of column (as composed with a
 * limit of 80 characters, then replaced by the dictionary's root alias of
 * that item).  A name too long or invalid draws the warning "output line
 * %u(%u) column name too long or invalid\n         converted to \"%s\""
 * and is written all the same.
 * Errors: VESK_ERR_ARGUMENT, VESK_ERR_NOTFOUND, those of the file. */
VESK_API int vesk_write_itemname(vesk_handle handle, vesk_node *column, vesk_file *file);

/* vesk_write_value: writes the cell at row of column: a text value or a
 * cell without value as vesk_write_ascii does, a binary value as a binary
 * section.  An untyped value is classified first and its type stored in
 * the cell.  Errors: VESK_ERR_ARGUMENT (null column or file, not a column,
 * a type byte that is neither text nor binary), VESK_ERR_NOTFOUND (row
 * beyond the column's rows), those of the output. */
VESK_API int vesk_write_value(vesk_node *column, unsigned int row, vesk_file *file, int isbuffer);

#ifdef __cplusplus
}
#endif

#endif
