/* Vesk: retained whitespace and comments.
 *
 * A file read with VESK_PARSE_WS keeps its layout: the blanks, line ends
 * and comments before every token.  Written with VESK_PARSE_WS, the tree
 * gives the same text back, comments in their places and values where
 * they stood (blanks that end a line are not kept; a value that began a
 * line may gain one blank before it, the writer's own separator; from then
 * on a read and a write give the same bytes).  Without the flag nothing is collected and nothing is written.
 *
 * Records.  The layout before one token is a record: its column mark
 * ("12:", the column at which the layout starts) and its characters.  The
 * records met between two constructs are joined by "," and stored as one
 * parenthesised list (type prns) in which each segment is a quoted string,
 * or a text field whose lines each begin with the mark "1:" when it holds a
 * line end or a comment.  A record is stored beside the node whose token
 * follows it:
 *
 *   before a data block's or save frame's heading:
 *     category "ws_" of that block or frame, column "ws_", row 0
 *   after a save frame's contents, before the "save_" that closes it, and
 *   after the last data block's contents, at the end of input:
 *     category "ws_" of that frame or block, column "epilogue", row 0
 *   a text without any data block (only comments and blanks):
 *     an unnamed data block made for it that holds nothing else, category
 *     "ws_", column "epilogue", row 0; the block is written as that layout
 *     alone, without a heading
 *   before the "loop_" of category C:
 *     category "ws__C" beside C (in the same block or frame), column "ws_",
 *     row 0
 *   before the item name of column N of category C:
 *     category "ws__C", column N ("_wsN" when N begins with "_"), row 0
 *   before the value in row r of that column:
 *     the same column, row r + 1
 *
 * A record stored where one is already extends it (",", then the new
 * list's items).  Layout before a value that no column takes (a value
 * without tag) goes with the next token's.
 *
 * Writing.  With VESK_PARSE_WS in the file's write_headers the tree writer
 * writes no header lines; it writes each record in place of the line ends
 * and blanks it would put before that token, and writes tokens that have
 * no record as it always does.  The categories "ws_" and "ws__..." are
 * never written as categories: they are what the layout is written from.
 * Items of categories made after the read (no records) are written in the
 * writer's usual layout.  A category of the file's own whose name begins
 * with "ws_" holds data, not records, and is written as data; one named
 * exactly as records are ("ws_", or "ws__" and the name of another of its
 * block's categories) shares its records category, and is written with
 * those records as items of its own.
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
 * write every row of the records of that place for node (borrowed; links
 * resolved), each with vesk_write_ws_value.  A data block or save frame:
 * its category "ws_", column "ws_" (prologue: before its heading),
 * "emlogue" (after its heading; the reader stores nothing there) and
 * "epilogue" (after its contents; for a save frame, before its closing
 * "save_").  A category: the prologue is the record before its "loop_"
 * (column "ws_" of "ws__" and its name); the records of its names and
 * values are written by the category writer, and its emlogue and epilogue
 * write nothing.  Nothing is done unless file's write_headers has
 * VESK_PARSE_WS; a root, or a missing category or column, writes nothing.
 * Errors: VESK_ERR_ARGUMENT (null argument; with the flag, a node that is
 * not a root, data block, save frame or category), those of the output. */
VESK_API int vesk_write_ws_prologue(const vesk_node *node, vesk_file *file, int isbuffer);
VESK_API int vesk_write_ws_emlogue(const vesk_node *node, vesk_file *file, int isbuffer);
VESK_API int vesk_write_ws_epilogue(const vesk_node *node, vesk_file *file, int isbuffer);

/* vesk_write_ws_value: writes the record at row of column: a record in the
 * stored form above as the layout it stands for, any other text value as
 * comment lines (vesk_write_ws_ascii); an untyped value is classified
 * first (its type is stored in the cell); an empty cell is success.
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

/* vesk_apply_ws: stores the layout collected in handle's comment file
 * beside the cursor's node (links resolved), as the table above says: a
 * data block or save frame takes it as the record before its heading, a
 * category as the one before its "loop_", a column as the one before its
 * name when it has no rows, else before its last value.  The comment file
 * is emptied.  With the cursor on any other node nothing is stored and the
 * text stays.  No comment file, or an empty one, is success.
 * Errors: VESK_ERR_ARGUMENT (null handle or cursor), VESK_ERR_FORMAT (the
 * cell to extend holds a value that is not a record), VESK_ERR_NOTFOUND (a
 * category or column outside any data block), VESK_ERR_ALLOC. */
VESK_API int vesk_apply_ws(vesk_handle handle);

/* vesk_set_ws_column: appends the column mark "%ld:" for columnnumber to
 * the comment file's token buffer; the lexer puts one at the start of the
 * layout run of each token.
 * Errors: VESK_ERR_ARGUMENT (null file, a number below 1 or above
 * 999999998), VESK_ERR_ALLOC. */
VESK_API int vesk_set_ws_column(vesk_file *commentfile, size_t columnnumber);

/* ---- Taking bracketed values apart ---- */

/* vesk_find_bracketstring: finds one item of the value text from string up
 * to stringlimit (both borrowed; stringlimit points past the last
 * character), whose type byte is *stringtype: the text inside the outer
 * delimiters of a list [a, b] or (a b) or a table {"k":v}.  It is scanned
 * as the reader scans it: items are separated by blanks or ","; in a table
 * a quoted key, the ":" after it and its value make two items, the key and
 * then the value, each counted on its own (a ":" inside a word, as in
 * 12:30, is part of the word); quoted, triple-quoted and bracketed items
 * are taken whole, and a comment runs to its line end.  Depth 0 is the value itself (its one
 * item, index 0, is the whole text); depth 1 its items, counted from 0;
 * depth 2 the items inside the lists and tables among them, counted from 0
 * in reading order across all of them; and so on.  A word, a quoted value, a text
 * field or a triple-quoted value is its own single item at depth 0 and 1.
 * On success *bracketstring and *bracketstringlimit (outputs) bound the
 * item (a quoted or bracketed item with its delimiters), or are null when
 * there is no such item, and *more (output) is 1 when a further item at
 * that depth follows it, else 0.  Nesting deeper than 100 gives VESK_ERR_FORMAT.
 * Errors: VESK_ERR_ARGUMENT (a null argument, stringlimit before string,
 * a type that is not text; the results are then null), VESK_ERR_FORMAT. */
VESK_API int vesk_find_bracketstring(const char *string, const char *stringlimit,
                                     const char *stringtype, char **bracketstring,
                                     char **bracketstringlimit, int *more, size_t targetdepth,
                                     size_t targetindex);

#ifdef __cplusplus
}
#endif

#endif
