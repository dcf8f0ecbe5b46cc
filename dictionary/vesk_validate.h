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

#ifdef __cplusplus
}
#endif

#endif
