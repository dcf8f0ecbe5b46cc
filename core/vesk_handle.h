/* Vesk: the caller's handle, its cursor, and the cell values.
 *
 * A handle holds a tree and a cursor into it.  Each operation finds the node
 * it needs by walking up from the cursor (the "enclosing" data block, save
 * frame, category or column), acts, and leaves the cursor on the node it
 * made or found.  Category operations work inside the enclosing save frame
 * when there is one, else inside the enclosing data block.
 *
 * Every operation returns 0 or error flags: VESK_ERR_ARGUMENT for a null
 * handle, VESK_ERR_NOTFOUND when the enclosing node, a named node, a row or
 * a next node is missing (the cursor and rows are then unchanged).  Names
 * passed in are copied; names handed back point into the tree and stay
 * valid until that node changes.  Output pointers are written only on
 * success. */
#ifndef VESK_HANDLE_H
#define VESK_HANDLE_H

#include "vesk_types.h"
#include "vesk_tree.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vesk_handle_struct {
  vesk_node *node;        /* the cursor; never null */
  vesk_handle dictionary; /* attached dictionary, held through its refcount */
  vesk_file *file;        /* the file being read, while a read is in progress */
  vesk_file *commentfile; /* retained whitespace and comments; owned */
  int startcolumn;        /* column where the token being read began */
  int startline;          /* line where that token began */
  FILE *logfile;          /* stream for vesk_log; stderr by default; null silences */
  int warnings;           /* warnings counted by vesk_log */
  int errors;             /* errors counted by vesk_log */
  int refcount;           /* holders of the handle */
  int row;                /* the current row */
  int search_row;         /* where the next vesk_find_nextrow starts */
  void *evaluator;        /* the dREL evaluator setting (vesk_validate.h); owned */
};

/* ---- The handle ---- */

/* vesk_make_handle: a new handle holding an empty tree (only the root),
 * with the cursor on the root, row and search_row 0, the log stream stderr
 * and one holder.  Errors: VESK_ERR_ARGUMENT (null handle), VESK_ERR_ALLOC
 * (nothing is made). */
VESK_API int vesk_make_handle(vesk_handle *handle /* out */);

/* vesk_free_handle: drops one holder; the last frees the attached
 * dictionary hold, the comment store, the evaluator setting, the tree and
 * the record.  Null is
 * success.  Returns the OR of the errors of those releases. */
VESK_API int vesk_free_handle(vesk_handle handle);

/* vesk_set_vesk_logfile: the stream for read messages (borrowed); null
 * silences them (they are still counted). */
VESK_API int vesk_set_vesk_logfile(vesk_handle handle, FILE *logfile);

/* ---- Making nodes ----
 * The name is copied (null makes an unnamed node).  The new forms reopen
 * the last node of that kind and name (ignoring case) in the container if
 * there is one, else append one; the force_new forms always append one.
 * The container is the root for data blocks, the enclosing data block for
 * save frames, the enclosing save frame (else data block) for categories.
 * Cursor: the node made or reopened; rows unchanged.
 * Errors: VESK_ERR_NOTFOUND (no container), VESK_ERR_ALLOC. */
VESK_API int vesk_new_datablock(vesk_handle handle, const char *datablockname);
VESK_API int vesk_force_new_datablock(vesk_handle handle, const char *datablockname);
VESK_API int vesk_new_saveframe(vesk_handle handle, const char *saveframename);
VESK_API int vesk_force_new_saveframe(vesk_handle handle, const char *saveframename);
VESK_API int vesk_new_category(vesk_handle handle, const char *categoryname);
VESK_API int vesk_force_new_category(vesk_handle handle, const char *categoryname);

/* vesk_new_column: the last column of that name in the enclosing category,
 * else a new one with as many empty cells as the category has rows.
 * Cursor: the column; row and search_row 0.  Errors: VESK_ERR_NOTFOUND (no
 * category), VESK_ERR_FORMAT (the category's columns disagree in length),
 * VESK_ERR_ALLOC (no column is left behind). */
VESK_API int vesk_new_column(vesk_handle handle, const char *columnname);

/* ---- Rows of the enclosing category; the cursor does not move ----
 * vesk_new_row appends an empty cell to every column; vesk_insert_row
 * inserts one at rownumber (which may be the row count) in every column;
 * both set row and search_row to the new row, and undo their partial work
 * on failure.  vesk_delete_row removes row rownumber from every column,
 * releasing its values, and then lowers each of row and search_row that is
 * above rownumber by 1 (even when some column failed); vesk_remove_row
 * deletes the current row.  Errors: VESK_ERR_NOTFOUND (no category, row
 * out of range), VESK_ERR_FORMAT (the columns disagree in length),
 * VESK_ERR_ALLOC. */
VESK_API int vesk_new_row(vesk_handle handle);
VESK_API int vesk_insert_row(vesk_handle handle, const int rownumber);
VESK_API int vesk_delete_row(vesk_handle handle, const int rownumber);
VESK_API int vesk_remove_row(vesk_handle handle);

/* ---- Renaming ----
 * Renames the enclosing data block, save frame or column to a copy of the
 * name.  Cursor: the renamed node.  Errors: VESK_ERR_NOTFOUND (no such
 * node), VESK_ERR_IDENTICAL when a sibling, or the node itself, already
 * bears the name ignoring case (the old name stays, the cursor does not
 * move), VESK_ERR_ALLOC. */
VESK_API int vesk_set_datablockname(vesk_handle handle, const char *datablockname);
VESK_API int vesk_set_saveframename(vesk_handle handle, const char *saveframename);
VESK_API int vesk_set_column_name(vesk_handle handle, const char *columnname);

/* ---- Emptying and removing ----
 * The cursor moves before anything is freed and stays moved if freeing
 * fails; rows are unchanged.
 * vesk_reset_datablocks: empties every data block of the tree, each
 * keeping its name; cursor: the enclosing data block, else the root.
 * vesk_reset_datablock, vesk_reset_saveframe, vesk_reset_category: free
 * every child (save frames and categories; categories; columns) of the
 * enclosing node of that kind; cursor: that node.
 * vesk_remove_datablock, vesk_remove_saveframe, vesk_remove_category,
 * vesk_remove_column: free the enclosing node of that kind with all it
 * holds; cursor: its parent (the root; the data block; the save frame or
 * data block; the category).
 * Errors: VESK_ERR_NOTFOUND (no such node), errors met while freeing. */
VESK_API int vesk_reset_datablocks(vesk_handle handle);
VESK_API int vesk_reset_datablock(vesk_handle handle);
VESK_API int vesk_reset_saveframe(vesk_handle handle);
VESK_API int vesk_reset_category(vesk_handle handle);
VESK_API int vesk_remove_datablock(vesk_handle handle);
VESK_API int vesk_remove_saveframe(vesk_handle handle);
VESK_API int vesk_remove_category(vesk_handle handle);
VESK_API int vesk_remove_column(vesk_handle handle);

/* ---- Stepping ----
 * The rewind forms go to the first node of the kind in its container (the
 * root; the enclosing data block for save frames and block items; the
 * enclosing save frame, else data block, for categories; the enclosing
 * category for columns), the next forms to the next node of the kind after
 * the enclosing one in the same parent.  The blockitem forms step through
 * the save frames and categories of a data block together, starting from
 * the enclosing save frame (else category), and store its type in *type
 * (required).  Cursor: the node reached; rows unchanged.  vesk_rewind_row
 * sets row and search_row to 0.  Errors: VESK_ERR_NOTFOUND (no container,
 * no first or next node; the cursor stays), VESK_ERR_ARGUMENT (null
 * type). */
VESK_API int vesk_rewind_datablock(vesk_handle handle);
VESK_API int vesk_rewind_saveframe(vesk_handle handle);
VESK_API int vesk_rewind_category(vesk_handle handle);
VESK_API int vesk_rewind_blockitem(vesk_handle handle, VESK_NODETYPE *type /* out */);
VESK_API int vesk_rewind_column(vesk_handle handle);
VESK_API int vesk_rewind_row(vesk_handle handle);
VESK_API int vesk_next_datablock(vesk_handle handle);
VESK_API int vesk_next_saveframe(vesk_handle handle);
VESK_API int vesk_next_category(vesk_handle handle);
VESK_API int vesk_next_blockitem(vesk_handle handle, VESK_NODETYPE *type /* out */);
VESK_API int vesk_next_column(vesk_handle handle);
/* vesk_next_row: row and search_row become row + 1; fails with
 * VESK_ERR_NOTFOUND when row is not below the column's row count (so
 * stepping off the last row succeeds once).  The cursor does not move. */
VESK_API int vesk_next_row(vesk_handle handle);

/* ---- Selecting by number (from 0) ----
 * The n-th data block, save frame, category, block item (any type, its
 * type stored in *type, required) or column of the container, counting
 * nodes of that kind only.  Cursor: that node; rows unchanged.
 * vesk_select_row sets row and search_row to n in the cursor's column and
 * leaves the cursor.  Errors: VESK_ERR_NOTFOUND (no container, n not below
 * the count; nothing changes), VESK_ERR_ARGUMENT (null type). */
VESK_API int vesk_select_datablock(vesk_handle handle, unsigned int datablock);
VESK_API int vesk_select_saveframe(vesk_handle handle, unsigned int saveframe);
VESK_API int vesk_select_category(vesk_handle handle, unsigned int category);
VESK_API int vesk_select_blockitem(vesk_handle handle, unsigned int item,
                                   VESK_NODETYPE *type /* out */);
VESK_API int vesk_select_column(vesk_handle handle, unsigned int column);
VESK_API int vesk_select_row(vesk_handle handle, unsigned int row);

/* ---- Finding by name or value ----
 * The first node of that name (ignoring case; null finds an unnamed one):
 * vesk_find_datablock among the root's children, vesk_find_saveframe in
 * the enclosing data block, vesk_find_category in the enclosing save frame
 * (else data block), vesk_find_column in the enclosing category.  Cursor:
 * the node found.  vesk_find_saveframe and vesk_find_category reset row
 * and search_row; vesk_find_datablock and vesk_find_column keep them.
 * vesk_find_nextrow searches the cursor's column from search_row for a
 * text cell equal to value (case included; a null value finds a cell
 * without value; binary cells never match) and leaves row on the match
 * and search_row just after it; vesk_find_row searches from row 0.  Both
 * leave the cursor.  Errors: VESK_ERR_NOTFOUND (nothing found; the cursor
 * and both rows stay as they were). */
VESK_API int vesk_find_datablock(vesk_handle handle, const char *datablockname);
VESK_API int vesk_find_saveframe(vesk_handle handle, const char *saveframename);
VESK_API int vesk_find_category(vesk_handle handle, const char *categoryname);
VESK_API int vesk_find_column(vesk_handle handle, const char *columnname);
VESK_API int vesk_find_row(vesk_handle handle, const char *value);
VESK_API int vesk_find_nextrow(vesk_handle handle, const char *value);

/* ---- Counting; the cursor and rows do not move ----
 * The data blocks of the root, the save frames or block items of the
 * enclosing data block, the categories of the enclosing save frame (else
 * data block), the columns and rows of the enclosing category.  The count
 * is required, except for vesk_count_rows.  Errors: VESK_ERR_NOTFOUND (no
 * container), VESK_ERR_ARGUMENT (null count), VESK_ERR_FORMAT
 * (vesk_count_rows: the columns disagree in length). */
VESK_API int vesk_count_datablocks(vesk_handle handle, unsigned int *datablocks /* out */);
VESK_API int vesk_count_saveframes(vesk_handle handle, unsigned int *saveframes /* out */);
VESK_API int vesk_count_categories(vesk_handle handle, unsigned int *categories /* out */);
VESK_API int vesk_count_blockitems(vesk_handle handle, unsigned int *blockitems /* out */);
VESK_API int vesk_count_columns(vesk_handle handle, unsigned int *columns /* out */);
VESK_API int vesk_count_rows(vesk_handle handle, unsigned int *rows /* out */);

/* ---- Names and numbers; the cursor and rows do not move ----
 * The name of the enclosing data block, save frame, category or column
 * (points into the tree until that node changes; possibly null); the
 * current row; the column's index in its category; the index of the
 * enclosing save frame (else category) in its data block.  Each output may
 * be null.  Errors: VESK_ERR_NOTFOUND (no such node). */
VESK_API int vesk_datablock_name(vesk_handle handle, const char **datablockname /* out */);
VESK_API int vesk_saveframe_name(vesk_handle handle, const char **saveframename /* out */);
VESK_API int vesk_category_name(vesk_handle handle, const char **categoryname /* out */);
VESK_API int vesk_column_name(vesk_handle handle, const char **columnname /* out */);
VESK_API int vesk_row_number(vesk_handle handle, unsigned int *row /* out */);
VESK_API int vesk_column_number(vesk_handle handle, unsigned int *column /* out */);
VESK_API int vesk_blockitem_number(vesk_handle handle, unsigned int *blockitem /* out */);

/* ---- Find, else make ----
 * vesk_require_datablock: vesk_find_datablock, else vesk_new_datablock.
 * vesk_require_category: vesk_find_category, else vesk_new_category, first
 * making a data block named "(null)" when there is no enclosing one.
 * vesk_require_column: vesk_find_column (row kept), else vesk_new_column,
 * then the row the caller was on is selected again when the category has
 * it.  Cursor: the node found or made.
 * vesk_require_nextrow: vesk_find_nextrow, else a new row (vesk_new_row)
 * whose cell in the cursor's column gets value; if the value cannot be
 * stored the row is taken out again and the rows are as they were.
 * vesk_require_row: the same searching from row 0.  The cursor does not
 * move.  Errors: those of the operations named. */
VESK_API int vesk_require_datablock(vesk_handle handle, const char *datablockname);
VESK_API int vesk_require_category(vesk_handle handle, const char *categoryname);
VESK_API int vesk_require_column(vesk_handle handle, const char *columnname);
VESK_API int vesk_require_row(vesk_handle handle, const char *value);
VESK_API int vesk_require_nextrow(vesk_handle handle, const char *value);

/* ---- Cell values ----
 * The cell is the cursor's column in the current row: VESK_ERR_ARGUMENT
 * when the cursor is not on a column, VESK_ERR_NOTFOUND when the row is out
 * of range, VESK_ERR_BINARY where text is needed and the cell is binary. */

/* vesk_get_value: *value receives the text (points into the cell until it
 * changes), null for a cell without value. */
VESK_API int vesk_get_value(vesk_handle handle, const char **value /* out */);

/* vesk_set_value: stores an untyped copy of value; null clears the cell.
 * The old value is released.  On failure the cell is unchanged. */
VESK_API int vesk_set_value(vesk_handle handle, const char *value);

/* vesk_require_value: the value, or else defaultvalue stored and returned.
 * A binary cell is never overwritten: VESK_ERR_BINARY. */
VESK_API int vesk_require_value(vesk_handle handle, const char **value /* out */,
                                const char *defaultvalue);

/* vesk_get_typeofvalue: the type token of the cell ("word", "sglq", "dblq",
 * "text", "bkts", "brcs", "prns", "tdqs", "tsqs", "null", "bnry"), null for
 * a cell without value; an untyped value is classified (and the type kept).
 * Errors: VESK_ERR_ARGUMENT for a type byte outside the table. */
VESK_API int vesk_get_typeofvalue(vesk_handle handle, const char **typeofvalue /* out */);

/* vesk_set_typeofvalue: sets the cell's type from a token when the text
 * allows it ("null" only for "." and "?", "sglq"/"dblq" only without a
 * closing quote followed by a blank or a line feed, ...).
 * Errors: VESK_ERR_ARGUMENT (refused or unknown token, empty cell),
 * VESK_ERR_BINARY. */
VESK_API int vesk_set_typeofvalue(vesk_handle handle, const char *typeofvalue);

/* vesk_get_integervalue: the text read as a decimal integer from its start
 * (trailing text ignored; no digits gives 0; beyond the range of int, the
 * nearest int).
 * Errors: VESK_ERR_NOTFOUND for a cell without value. */
VESK_API int vesk_get_integervalue(vesk_handle handle, int *number /* out */);

/* vesk_get_doublevalue: the text read as a real, whatever the locale ("?"
 * and "." give 0).  Errors: VESK_ERR_NOTFOUND (no value), VESK_ERR_FORMAT
 * (not a real; the partly converted number is stored). */
VESK_API int vesk_get_doublevalue(vesk_handle handle, double *number /* out */);

/* vesk_set_integervalue: stores the number written with "%d". */
VESK_API int vesk_set_integervalue(vesk_handle handle, int number);

/* vesk_set_doublevalue: stores the number written with format (exactly
 * one real conversion, such as "%.15g", with flags, width, precision and an
 * optional "l"; other text and "%%" allowed), blanks trimmed and always
 * with a "." decimal mark.  Errors: VESK_ERR_ARGUMENT (null or unsuitable
 * format, or a text over 63 characters; the cell is then unchanged). */
VESK_API int vesk_set_doublevalue(vesk_handle handle, const char *format, double number);

/* vesk_require_integervalue, vesk_require_doublevalue: the number, or else
 * the default stored (reals with "%-.15g") and read back.  A binary cell is
 * never overwritten: VESK_ERR_BINARY. */
VESK_API int vesk_require_integervalue(vesk_handle handle, int *number /* out */,
                                       int defaultvalue);
VESK_API int vesk_require_doublevalue(vesk_handle handle, double *number /* out */,
                                      double defaultvalue);

/* vesk_require_column_value and its number forms: vesk_require_column,
 * then the value; when the value cannot be read the default is stored and
 * read back (an empty cell is a success with a null value for the text
 * form).  When the column cannot be had its error is returned and nothing
 * is stored; a binary cell is never overwritten (VESK_ERR_BINARY). */
VESK_API int vesk_require_column_value(vesk_handle handle, const char *columnname,
                                       const char **value /* out */, const char *defaultvalue);
VESK_API int vesk_require_column_integervalue(vesk_handle handle, const char *columnname,
                                              int *number /* out */, const int defaultvalue);
VESK_API int vesk_require_column_doublevalue(vesk_handle handle, const char *columnname,
                                             double *number /* out */,
                                             const double defaultvalue);

/* Fixed answers about this machine, as constant strings. */
VESK_API int vesk_get_local_integer_byte_order(char **byte_order /* out */);
VESK_API int vesk_get_local_real_byte_order(char **byte_order /* out */);
VESK_API int vesk_get_local_real_format(char **real_format /* out */);

/* Helpers on a stored value (a pointer to its type byte), used by the
 * writer.  vesk_value_type classifies an untyped value in place;
 * vesk_get_value_type gives its token; vesk_set_value_type applies a token
 * under the rules of vesk_set_typeofvalue.  Null gives 0; a byte below
 * 0x80 gives VESK_ERR_ARGUMENT. */
VESK_API int vesk_value_type(char *value);
VESK_API int vesk_get_value_type(const char *value, const char **value_type /* out */);
VESK_API int vesk_set_value_type(char *value, const char *value_type);

/* ---- Arrays ----
 * An array of integers or IEEE reals stored in the current cell as a
 * binary value (vesk_binary.h), compressed by compression (a
 * VESK_COMPRESS_* identifier with its flags), with the section identifier
 * id.  value is borrowed when storing (nelem elements of elsize bytes,
 * 1, 2, 4 or 8; reals of 4 or 8) and the caller's buffer of nelem
 * elements when fetching: nothing is written beyond it, and *nelem_read
 * (out) tells how many elements came.  The stored byte order is always
 * "little_endian"; the _wdims forms give it (any other is VESK_ERR_FORMAT,
 * the cell then left empty) with the dimensions and padding.  A count
 * whose size in bytes (nelem times elsize) overflows, and a padding above
 * 1 MiB (1048576 bytes), are VESK_ERR_ARGUMENT.  Errors: those
 * of the cell (VESK_ERR_ARGUMENT, VESK_ERR_NOTFOUND), VESK_ERR_ASCII where
 * a binary value is needed and the cell holds text, and those of
 * compression, decoding and digest checks (VESK_ERR_FORMAT for a digest
 * that does not match). */
VESK_API int vesk_set_integerarray(vesk_handle handle, unsigned int compression, int id,
                                   void *value, size_t elsize, int elsign, size_t nelem);
VESK_API int vesk_set_integerarray_wdims(vesk_handle handle, unsigned int compression, int id,
                                         void *value, size_t elsize, int elsign, size_t nelem,
                                         const char *byteorder, size_t dimfast, size_t dimmid,
                                         size_t dimslow, size_t padding);
VESK_API int vesk_set_realarray(vesk_handle handle, unsigned int compression, int id,
                                void *value, size_t elsize, size_t nelem);
VESK_API int vesk_set_realarray_wdims(vesk_handle handle, unsigned int compression, int id,
                                      void *value, size_t elsize, size_t nelem,
                                      const char *byteorder, size_t dimfast, size_t dimmid,
                                      size_t dimslow, size_t padding);
VESK_API int vesk_get_integerarray(vesk_handle handle, int *id /* out */, void *value /* out */,
                                   size_t elsize, int elsign, size_t nelem,
                                   size_t *nelem_read /* out */);
VESK_API int vesk_get_realarray(vesk_handle handle, int *id /* out */, void *value /* out */,
                                size_t elsize, size_t nelem, size_t *nelem_read /* out */);

/* The parameters of the current cell's array without decoding it; every
 * output may be null; *byteorder is a constant string.  Errors:
 * VESK_ERR_ASCII (the cell holds no binary value), and as above. */
VESK_API int vesk_get_arrayparameters(vesk_handle handle, unsigned int *compression /* out */,
                                      int *id /* out */, size_t *elsize /* out */,
                                      int *elsigned /* out */, int *elunsigned /* out */,
                                      size_t *nelem /* out */, int *minelem /* out */,
                                      int *maxelem /* out */, int *realarray /* out */);
VESK_API int vesk_get_arrayparameters_wdims(
    vesk_handle handle, unsigned int *compression /* out */, int *id /* out */,
    size_t *elsize /* out */, int *elsigned /* out */, int *elunsigned /* out */,
    size_t *nelem /* out */, int *minelem /* out */, int *maxelem /* out */,
    int *realarray /* out */, const char **byteorder /* out */, size_t *dimfast /* out */,
    size_t *dimmid /* out */, size_t *dimslow /* out */, size_t *padding /* out */);
VESK_API int vesk_get_integerarrayparameters(vesk_handle handle, unsigned int *compression /* out */,
                                             int *id /* out */, size_t *elsize /* out */,
                                             int *elsigned /* out */, int *elunsigned /* out */,
                                             size_t *nelem /* out */, int *minelem /* out */,
                                             int *maxelem /* out */);
VESK_API int vesk_get_integerarrayparameters_wdims(
    vesk_handle handle, unsigned int *compression /* out */, int *id /* out */,
    size_t *elsize /* out */, int *elsigned /* out */, int *elunsigned /* out */,
    size_t *nelem /* out */, int *minelem /* out */, int *maxelem /* out */,
    const char **byteorder /* out */, size_t *dimfast /* out */, size_t *dimmid /* out */,
    size_t *dimslow /* out */, size_t *padding /* out */);
VESK_API int vesk_get_realarrayparameters(vesk_handle handle, unsigned int *compression /* out */,
                                          int *id /* out */, size_t *elsize /* out */,
                                          size_t *nelem /* out */);
VESK_API int vesk_get_realarrayparameters_wdims(
    vesk_handle handle, unsigned int *compression /* out */, int *id /* out */,
    size_t *elsize /* out */, size_t *nelem /* out */, const char **byteorder /* out */,
    size_t *dimfast /* out */, size_t *dimmid /* out */, size_t *dimslow /* out */,
    size_t *padding /* out */);

/* vesk_get_arraydimensions: the dimensions of the current cell's array
 * from the "array_structure_list" rows (precedence 1, 2 and 3) whose
 * "array_id" is the cell's "array_id" in its "array_data" category (the
 * same save frame, else the same data block).  *dimover (out) is the
 * product of the non-zero dimensions found (1 for none); *dimfast,
 * *dimmid, *dimslow (out) receive the dimensions of precedence 1, 2, 3 and
 * are left as they were when that one is missing or 0.  Each may be null.
 * Errors: VESK_ERR_ASCII (the cell holds no binary value),
 * VESK_ERR_ARGUMENT (the cursor is not on a column of "array_data"),
 * VESK_ERR_FORMAT (the array_id cell is binary or empty, or a dimension
 * negative), VESK_ERR_OVERFLOW (a dimension or their product beyond a
 * size_t; nothing is then stored), VESK_ERR_NOTFOUND (a category or
 * column missing). */
VESK_API int vesk_get_arraydimensions(vesk_handle handle, size_t *dimover /* out */,
                                      size_t *dimfast /* out */, size_t *dimmid /* out */,
                                      size_t *dimslow /* out */);

#ifdef __cplusplus
}
#endif

#endif
