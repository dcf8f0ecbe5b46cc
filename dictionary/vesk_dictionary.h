/* Vesk: dictionaries attached to a handle, their digest and name lookups.
 *
 * A handle may carry a dictionary: a second handle whose tree holds, in a
 * data block named "vesk_dictionary", a digest of a DDL1, DDL2 or DDLm
 * dictionary that was read as an ordinary CIF file.  The digest is a set of
 * categories whose name columns are hash-chained: a column Y of category X
 * has a companion column "Y(hash_next)" holding, for each row, the next row
 * of the same hash code (or -1), and category "X(hash_table)" has a column
 * "Y(hash_next)" whose row h holds the first row of code h (or -1).  The
 * categories are "items", "items_enumerations", "categories",
 * "item_aliases" and "category_aliases"; the validator (vesk_validate.h)
 * consults them while a file is read.
 *
 * Every operation returns 0 or error flags.  Names handed back point into
 * the dictionary's tree (not copies) and stay valid until it changes. */
#ifndef VESK_DICTIONARY_H
#define VESK_DICTIONARY_H

#include "vesk_types.h"
#include "vesk_tree.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Attaching ---- */

/* vesk_get_dictionary: *dictionary (out) receives the attached dictionary.
 * Errors: VESK_ERR_NOTFOUND for a null handle, and for a handle without
 * dictionary (*dictionary is then set to null). */
VESK_API int vesk_get_dictionary(vesk_handle handle, vesk_handle *dictionary /* out */);

/* vesk_set_dictionary: drops the hold on the previous dictionary (its
 * error is returned and nothing changes), attaches dictionary (may be null
 * to detach) and holds it once more.  Errors: VESK_ERR_ARGUMENT (null
 * handle). */
VESK_API int vesk_set_dictionary(vesk_handle handle, vesk_handle dictionary);

/* vesk_require_dictionary: the attached dictionary, or a new empty handle
 * attached and returned (held by handle only).  Errors: VESK_ERR_ARGUMENT,
 * VESK_ERR_ALLOC. */
VESK_API int vesk_require_dictionary(vesk_handle handle, vesk_handle *dictionary /* out */);

/* ---- Converting ---- */

/* vesk_convert_dictionary: builds the digest of the dictionary file held
 * by dictionary (a handle into which a DDL1, DDL2 or DDLm dictionary was
 * read; its cursor moves) into the data block "vesk_dictionary" of
 * handle's dictionary (required).  A second conversion adds to the digest.
 * When the environment variable VESK_DEBUG is set the dictionary handle is
 * written to the standard error stream and that result returned.
 * Errors: VESK_ERR_ARGUMENT (null argument), those of the tree. */
VESK_API int vesk_convert_dictionary(vesk_handle handle, vesk_handle dictionary);

/* vesk_convert_dictionary_definition: converts the one definition (data
 * block or save frame) at which dictionary is positioned, named name
 * (borrowed), into the digest held by veskdictionary. */
VESK_API int vesk_convert_dictionary_definition(vesk_handle veskdictionary,
                                                vesk_handle dictionary, const char *name);

/* ---- Hashed columns of the current category ---- */

/* vesk_find_hashedvalue: follows the hash chain of value in column
 * columnname of the enclosing category (ignoring case when caseinsensitive
 * is non-zero).  The hash table is made or grown as needed, so this may add
 * rows to it.  Cursor: the column; row and search_row the row found.
 * Errors: VESK_ERR_ARGUMENT (null argument, a column or category name over
 * 80 characters), VESK_ERR_NOTFOUND (no category; no match, the cursor then
 * on the column when there is one). */
VESK_API int vesk_find_hashedvalue(vesk_handle handle, const char *value, const char *columnname,
                                   int caseinsensitive);

/* vesk_set_hashedvalue: stores a copy of value in column columnname of row
 * valuerow (a new row when below 0) and links the row into its hash chain,
 * taking it out of its old chain when the code changes.  Cursor: the
 * column, on the row stored.  Errors: as vesk_find_hashedvalue,
 * VESK_ERR_NOTFOUND for a row out of range. */
VESK_API int vesk_set_hashedvalue(vesk_handle handle, const char *value, const char *columnname,
                                  int valuerow);

/* vesk_increment_column: in the current row, the column's integer plus 1
 * (1 when the cell holds no integer) is stored back and given in *count
 * (out, may be null).  The column is made when missing. */
VESK_API int vesk_increment_column(vesk_handle handle, const char *columnname,
                                   int *count /* out */);

/* vesk_reset_column: empties the column of that name in the enclosing
 * category, making it when missing; every cell is left without value. */
VESK_API int vesk_reset_column(vesk_handle handle, const char *columnname);

/* vesk_reset_refcounts: empties the validator's five count columns of
 * "items" ("VESK_wide_refcounts", "DB_wide_refcounts",
 * "DBcat_wide_refcounts", "SF_wide_refcounts", "SFcat_wide_refcounts").
 * A null dictionary, or one without a digest, is success. */
VESK_API int vesk_reset_refcounts(vesk_handle dictionary);

/* ---- Finding items ---- */

/* vesk_find_tag, vesk_find_local_tag: put the cursor on the column of an
 * item ("_category.column"; "category.column"; "_whole_item" is found in a
 * category whose name begins with an underscore), searched depth-first from
 * the root (vesk_find_tag) or from the enclosing save frame, else data
 * block (vesk_find_local_tag).  row and search_row become 0.
 * Errors: VESK_ERR_ARGUMENT (null, a tag over 80 characters),
 * VESK_ERR_NOTFOUND. */
VESK_API int vesk_find_tag(vesk_handle handle, const char *tag);
VESK_API int vesk_find_local_tag(vesk_handle handle, const char *tag);

/* vesk_srch_tag: the search below node (borrowed) for column columnname of
 * a category categoryname (empty: an unnamed category or one whose name
 * begins with an underscore). */
VESK_API int vesk_srch_tag(vesk_handle handle, vesk_node *node, const char *categoryname,
                           const char *columnname);

/* ---- Aliases and the categories of tags ----
 * All work on handle's dictionary.  The find forms give
 * VESK_ERR_NOTFOUND when the dictionary or the entry is missing; the
 * require forms give the name itself then.  Null arguments give
 * VESK_ERR_ARGUMENT.  An item name (beginning with "_") given as a
 * category name stands for the item's category.  Aliases are looked up in
 * the digest's "category_aliases" and "item_aliases" as well as in the
 * registries that the set forms keep in a data block "dictionary". */
VESK_API int vesk_find_category_root(vesk_handle handle, const char *categoryname,
                                     const char **categoryroot /* out */);
VESK_API int vesk_require_category_root(vesk_handle handle, const char *categoryname,
                                        const char **categoryroot /* out */);
VESK_API int vesk_set_category_root(vesk_handle handle, const char *categoryname,
                                    const char *categoryroot);
VESK_API int vesk_find_tag_root(vesk_handle handle, const char *tagname,
                                const char **tagroot /* out */);
VESK_API int vesk_require_tag_root(vesk_handle handle, const char *tagname,
                                   const char **tagroot /* out */);
VESK_API int vesk_set_tag_root(vesk_handle handle, const char *tagname, const char *tagroot);
/* vesk_find_tag_category: the "category_id" of the first "_item.name" row
 * equal to tagname, in the dictionary or the registry. */
VESK_API int vesk_find_tag_category(vesk_handle handle, const char *tagname,
                                    const char **categoryname /* out */);
VESK_API int vesk_set_tag_category(vesk_handle handle, const char *tagname,
                                   const char *categoryname);

#ifdef __cplusplus
}
#endif

#endif
