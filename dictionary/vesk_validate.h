/* Vesk: the checks made on the tree as a file is read.
 *
 * The reader calls vesk_validate each time a construct is complete: a
 * column when its name is seen, a value when it is stored, a category, save
 * frame or data block when the next construct starts, and the whole tree at
 * the end.  What it finds is logged as warnings through vesk_log (at the
 * start of the current token) while a file is being read; the result
 * reports only failures of the tree operations, and, outside a read, an
 * empty data block or save frame. */
#ifndef VESK_VALIDATE_H
#define VESK_VALIDATE_H

#include "vesk_types.h"
#include "vesk_tree.h"

#ifdef __cplusplus
extern "C" {
#endif

/* vesk_validate: checks the construct of the given type that encloses node
 * (borrowed; a link is resolved):
 *   VESK_ROOT, VESK_DATABLOCK: the enclosing category as below, then a data
 *     block without content: "data block %s ends with no content".
 *   VESK_SAVEFRAME: "save frame %s ends with no content".
 *   VESK_CATEGORY: "no columns in category", "incomplete row in category
 *     %s" (columns of different lengths), "no rows in category %s"; outside
 *     a category, in an empty save frame: "no categories in save frame".
 *   VESK_COLUMN: "item name longer than 75 characters" (a column named as
 *     a whole item), "category name + column name longer than 75
 *     characters", and "item category name %s inconsistent with category
 *     %s" when auxnode (the category being filled) is named otherwise.
 *   VESK_VALUE: node is the stored value (a typed string) and auxnode its
 *     column; values are checked only against a dictionary.
 *   VESK_FUNCTION: "function definition is missing" for a function node
 *     without children.
 * Any other type is accepted.  A null name prints as "(null)".
 * Errors: VESK_ERR_ARGUMENT (null handle), VESK_ERR_FORMAT (an empty data
 * block or save frame when no file is being read). */
VESK_API int vesk_validate(vesk_handle handle, vesk_node *node, VESK_NODETYPE type,
                           vesk_node *auxnode);

/* With a dictionary converted into the handle's dictionary handle
 * (vesk_dictionary.h), vesk_validate also checks, as warnings at the start
 * of the current token:
 *   columns: "item name %s not found in the dictionary", "dictionary item
 *     %s, category name %s inconsistent with %s", "item name %s appears
 *     more than once in a data block category, count %d" (and the forms
 *     for a data block, a save frame category and a save frame);
 *   values: " %s type conflicts with dictionary type %s" (DDL1 and DDL2
 *     type codes, DDLm content types; a type code the validator does not
 *     know checks nothing), "%s value out of dictionary range" (the
 *     item's enumerations and ranges), "illegal lower range value %s",
 *     "illegal higher range value %s";
 *   at the end of each category, save frame and data block, the mandatory
 *     items and parents of its categories (vesk_check_category_tags).
 * The counts of repeated items are kept in the dictionary and emptied at
 * every read and write. */

/* vesk_check_category_tags: the mandatory-item and parent checks of one
 * category (borrowed) of a data block or save frame parent (borrowed):
 * "required tag %s in %s not given", "required parent tag %s for %s in %s
 * not given" (an item with several parents needs one of them), warnings
 * without position.  Nothing is done without a dictionary or for an
 * unnamed category.  Errors: VESK_ERR_ARGUMENT (null handle). */
VESK_API int vesk_check_category_tags(vesk_handle handle, vesk_node *category, vesk_node *parent);

/* vesk_check_type_contents: 0 when value fits the DDLm content type type
 * (compared ignoring case: "Real", "Integer", "Index", "Tag", "Date", ...),
 * 1 when it does not or the type is unknown. */
VESK_API int vesk_check_type_contents(const char *type, const char *value);

/* vesk_match: 0 when the POSIX extended regular expression pattern
 * (borrowed) matches somewhere in string, 1 when it does not or does not
 * compile.  The content types' patterns are compiled once per process. */
VESK_API int vesk_match(const char *string, char *pattern);

/* ---- The dREL evaluator ----
 * An item with a DDLm method expression can have its value computed by an
 * external evaluator: the interpreter run on a preparation script with the
 * item name as its one argument, then on an evaluation script with the
 * item name and the data block name.  The programs run only when the
 * caller has set them on the data handle; they are started directly (no
 * command shell, each argument its own entry), with the standard input
 * from /dev/null and a time limit, in a new private directory under
 * $TMPDIR (else /tmp) where the library writes "method_expression" (then
 * moved to "method_expression.old") and the debug copies
 * "vesk_dictionary_debug" and "vesk_data_debug", and from which it reads
 * the first word of "method_output".  The directory is removed afterwards
 * unless the caller asked to keep it (its name is then reported with
 * vesk_warning).  Nothing is written in the caller's working directory.
 *
 * While a file is read with a dictionary, a value of such an item is
 * compared with the generated one: "%s value provided conflicts with
 * generated value. Vesk generated value %s: "; a null value is replaced in
 * the check by it: "%s value missing - Vesk generated value: %s", then
 * "%s generated value is out of dictionary range" when it is.  Without an
 * evaluator method expressions are skipped silently. */

/* vesk_set_drel_evaluator: sets the evaluator of handle: interpreter,
 * preparescript and evaluatescript are absolute paths (copied);
 * keepdirectory non-zero keeps each call's directory; timeout is the limit
 * of each program in seconds (0: 60).  All three paths null unset it.
 * Errors: VESK_ERR_ARGUMENT (null handle, a path that is not absolute, a
 * negative timeout), VESK_ERR_ALLOC. */
VESK_API int vesk_set_drel_evaluator(vesk_handle handle, const char *interpreter,
                                     const char *preparescript, const char *evaluatescript,
                                     int keepdirectory, int timeout);

/* vesk_drel: runs the evaluator of handle for one item (mainitemname) of
 * data block datablock with the method expression, dict (borrowed, may be
 * null) and handle written as debug copies beside it.  Without an
 * evaluator nothing is run.  Errors: VESK_ERR_FILEWRITE (the directory or
 * its files could not be made), those of writing the copies. */
VESK_API int vesk_drel(vesk_handle handle, vesk_handle dict, const char *mainitemname,
                       const char *datablock, const char *expression);

/* vesk_construct_functions_dictionary: records the location
 * "datablockname.functionname" in column "function_location" of category
 * "function_definitions" of data block "vesk_functions" in dict (made as
 * needed; a location already there is not added again).  With VESK_DEBUG
 * set, dict is also written to "vesk_functions_debug" in a new private
 * directory, which is kept and named with vesk_warning.
 * Errors: VESK_ERR_ARGUMENT (null argument), VESK_ERR_FILEWRITE, those of
 * the tree. */
VESK_API int vesk_construct_functions_dictionary(vesk_handle dict, const char *datablockname,
                                                 const char *functionname);

#ifdef __cplusplus
}
#endif

#endif
