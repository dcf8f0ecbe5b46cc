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

#ifdef __cplusplus
}
#endif

#endif
