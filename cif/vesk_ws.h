/* Vesk: retained whitespace and comments.
 *
 * When a file is read with VESK_PARSE_WS its layout (blank runs, line ends
 * and comments) is kept in categories and columns whose names begin with
 * "ws_".  When the tree is written with the same flag in the file's
 * write_headers, the writer calls the write-back operations below before
 * (prologue), inside (emlogue) and after (epilogue) each node; they write
 * the stored records as comment lines.  Without the flag they write
 * nothing.
 *
 * Every function returns 0 or an OR of VESK_ERR_* flags. */
#ifndef VESK_WS_H
#define VESK_WS_H

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The three places at which records are written back. */
typedef enum { pro = 0, em = 1, epi = 2 } logue;

/* vesk_write_ws_prologue, vesk_write_ws_emlogue, vesk_write_ws_epilogue:
 * write every row of the stored records of that place for node (borrowed;
 * links resolved), each with vesk_write_ws_value.  A data block or save
 * frame keeps them in its child category "ws_", columns "ws_" (prologue),
 * "emlogue" and "epilogue"; a category (other than one named "ws_") in its
 * own columns "ws__prologue", "ws__emlogue" and "ws_".  Nothing is done
 * unless file's write_headers has VESK_PARSE_WS; a root, or a missing
 * category or column, writes nothing.
 * Errors: VESK_ERR_ARGUMENT (null argument; with the flag, a node that is
 * not a root, data block, save frame or category), those of the output. */
VESK_API int vesk_write_ws_prologue(const vesk_node *node, vesk_file *file, int isbuffer);
VESK_API int vesk_write_ws_emlogue(const vesk_node *node, vesk_file *file, int isbuffer);
VESK_API int vesk_write_ws_epilogue(const vesk_node *node, vesk_file *file, int isbuffer);

/* vesk_write_ws_value: writes the record at row of column as comment lines
 * (vesk_write_ws_ascii), classifying an untyped value first (its type is
 * stored in the cell); an empty cell is success.
 * Errors: VESK_ERR_ARGUMENT (null column or file, not a column, a value
 * that is not text), VESK_ERR_NOTFOUND (row beyond the column's rows). */
VESK_API int vesk_write_ws_value(vesk_node *column, unsigned int row, vesk_file *file,
                                 int isbuffer, logue whichlogue);

/* vesk_write_ws_ascii: writes the typed text string (borrowed) as CIF
 * comment lines within the file's column limit: each line starts with "#"
 * (unless the text already does), a line is broken at a blank (or, without
 * one, at the limit), and a line left open is ended.  Bracketed, braced
 * and parenthesised lists are written between their delimiters.  An
 * untyped value writes nothing.
 * Errors: VESK_ERR_ARGUMENT (null argument, a type that is not text),
 * those of the output. */
VESK_API int vesk_write_ws_ascii(const char *string, vesk_file *file);

/* ---- Collecting whitespace while reading ---- */

/* vesk_set_ws_column: appends the column mark "%ld:" for columnnumber to
 * the comment file's token buffer; the lexer puts one at the start of the
 * layout run of each token.
 * Errors: VESK_ERR_ARGUMENT (null file, a number below 1 or above
 * 999999998), VESK_ERR_ALLOC. */
VESK_API int vesk_set_ws_column(vesk_file *commentfile, size_t columnnumber);

#ifdef __cplusplus
}
#endif

#endif
