/* Vesk: the node tree that holds a file's content.
 *
 * One root; data blocks under it; save frames and categories under a data
 * block; categories under a save frame; columns under a category; the cell
 * values of a column in the column's own child array.  Names are compared
 * without regard to ASCII case.  Every operation returns 0 or error flags.
 * Where a node argument is "resolved", a link node is first replaced by the
 * node it stands for (vesk_get_link). */
#ifndef VESK_TREE_H
#define VESK_TREE_H

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  VESK_UNDEFNODE = 0, /* no type */
  VESK_LINK = 1,      /* stands in for another node while a loop is read */
  VESK_ROOT = 2,      /* the root; children are data blocks */
  VESK_DATABLOCK = 3, /* children are save frames and categories */
  VESK_SAVEFRAME = 4, /* children are categories */
  VESK_CATEGORY = 5,  /* children are columns */
  VESK_COLUMN = 6,    /* child array holds the cell values */
  VESK_VALUE = 7,     /* declared; never made */
  VESK_FUNCTION = 8,  /* made only by the reader */
  VESK_BKT = 9,       /* bracketed list */
  VESK_BRC = 10,      /* braced table */
  VESK_PRN = 11       /* parenthesised list */
} VESK_NODETYPE;

struct vesk_node_struct {
  VESK_NODETYPE type;
  vesk_context *context;   /* the tree's context; null for link nodes */
  const char *name;        /* untyped, owned; may be null */
  vesk_node *parent;       /* null for the root, unattached and link nodes */
  vesk_node *link;         /* for a link node, the node it stands for */
  unsigned int children;   /* entries in use in child */
  size_t child_size;       /* entries allocated in child */
  vesk_node **child;       /* children; for a column, its cell values (typed
                              strings, null for a cell without value); for a
                              link, nodes it does not own */
};

/* ---- Links ---- */

/* vesk_get_link: null for null; the node itself if it is not a link; for a
 * link, the first node that is not a link (or null) along its link chain. */
VESK_API vesk_node *vesk_get_link(const vesk_node *node);

/* vesk_set_link: points a link node at node (borrowed).  Errors:
 * VESK_ERR_ARGUMENT when link is not a link node, or when node's chain of
 * links leads back to link (a ring of links is refused). */
VESK_API int vesk_set_link(vesk_node *link, vesk_node *node);

/* vesk_add_link: appends child (borrowed, not resolved) to a link's array.
 * Errors: VESK_ERR_ARGUMENT (not a link), VESK_ERR_ALLOC. */
VESK_API int vesk_add_link(vesk_node *link, vesk_node *child);

/* vesk_shift_link: points the link at its first entry and rotates the
 * entries by one.  Errors: VESK_ERR_ARGUMENT (not a link, no entries, or a
 * first entry whose chain of links leads back to link; nothing changes). */
VESK_API int vesk_shift_link(vesk_node *link);

/* vesk_undo_links: takes apart the chain of links starting at *node, frees
 * the links and leaves *node on the node the chain ends at.  A chain that
 * ends in null is left as it is.  A null or non-link *node is success. */
VESK_API int vesk_undo_links(vesk_node **node);

/* ---- Making and freeing ---- */

/* vesk_make_node: a new unattached node of that type.  A link gets no
 * context and no name (a name passed is released).  Any other node takes a
 * connection of context (null makes a new context) and takes over name,
 * which must come from vesk_copy_string.  On failure the name is not taken.
 * Errors: VESK_ERR_ARGUMENT (null node, a type outside VESK_NODETYPE),
 * VESK_ERR_ALLOC. */
VESK_API int vesk_make_node(vesk_node **node, VESK_NODETYPE type, vesk_context *context,
                            const char *name);

/* vesk_make_new_node: as vesk_make_node, naming without a duplicate check. */
VESK_API int vesk_make_new_node(vesk_node **node, VESK_NODETYPE type, vesk_context *context,
                                const char *name);

/* vesk_free_node: frees a node and its subtree, taking it out of its
 * parent first; a link also frees the node it stands for.  Freeing goes on
 * past errors, so nothing is left behind.  Errors: VESK_ERR_ARGUMENT for
 * null; the OR of the errors met while freeing (the subtree is not
 * restored). */
VESK_API int vesk_free_node(vesk_node *node);

/* ---- Names ---- */

/* vesk_get_name: *name receives the node's own name (may be null; points
 * into the tree).  Resolved.  Errors: VESK_ERR_ARGUMENT (null node). */
VESK_API int vesk_get_name(const char **name, vesk_node *node);

/* vesk_name_node: takes over name as the node's name, releasing the old
 * one.  Resolved.  Errors: VESK_ERR_ARGUMENT; VESK_ERR_IDENTICAL when the
 * parent already has a child of that name (the node itself included); the
 * name is then not taken over. */
VESK_API int vesk_name_node(vesk_node *node, const char *name);

/* vesk_name_new_node: as vesk_name_node without the duplicate check. */
VESK_API int vesk_name_new_node(vesk_node *node, const char *name);

/* ---- Children ---- */

/* vesk_set_children: sets the number of children, growing the array by
 * chunks (16 up to 256 entries, 128 up to 1024, 512 beyond) with null
 * entries, or freeing the entries cut off (values for a column, nothing for
 * a link, subtrees otherwise) and clearing them.  Shrinking never fails for
 * want of memory: the larger array is kept.  Not resolved.
 * Errors: VESK_ERR_ARGUMENT, VESK_ERR_ALLOC on growth (array and count
 * unchanged), errors of freeing (gathered). */
VESK_API int vesk_set_children(vesk_node *node, unsigned int children);

/* vesk_add_child: appends child and sets its parent.  Both resolved.
 * Errors: VESK_ERR_ARGUMENT (null, a column as node, a child that already
 * has a parent or that is node or one of its ancestors),
 * VESK_ERR_IDENTICAL (a child of that name exists), VESK_ERR_ALLOC. */
VESK_API int vesk_add_child(vesk_node *node, vesk_node *child);

/* vesk_add_new_child: as vesk_add_child without the duplicate check. */
VESK_API int vesk_add_new_child(vesk_node *node, vesk_node *child);

/* vesk_make_child: *child receives the last child of node with that type
 * and name (name is then released), or else a new such child appended
 * (which takes over name).  On failure name is not taken over.
 * Errors: VESK_ERR_ARGUMENT (null, a link type, a column as node),
 * VESK_ERR_ALLOC. */
VESK_API int vesk_make_child(vesk_node **child, vesk_node *node, VESK_NODETYPE type,
                             const char *name);

/* vesk_make_new_child: always makes and appends a new child. */
VESK_API int vesk_make_new_child(vesk_node **child, vesk_node *node, VESK_NODETYPE type,
                                 const char *name);

/* vesk_get_child: the child at index.  Resolved.  Errors: VESK_ERR_ARGUMENT
 * (null node, a column), VESK_ERR_NOTFOUND (index not below the count). */
VESK_API int vesk_get_child(vesk_node **child, const vesk_node *node, unsigned int index);

/* vesk_count_children: the number of children (for a column, its rows).
 * Resolved.  Errors: VESK_ERR_ARGUMENT. */
VESK_API int vesk_count_children(unsigned int *children, const vesk_node *node);

/* vesk_count_typed_children: the number of children of that type.
 * Errors: VESK_ERR_ARGUMENT (null, a column). */
VESK_API int vesk_count_typed_children(unsigned int *children, const vesk_node *node,
                                       VESK_NODETYPE type);

/* vesk_child_index: the node's zero-based position in its parent.
 * Errors: VESK_ERR_ARGUMENT, VESK_ERR_NOTFOUND (no parent, not in it). */
VESK_API int vesk_child_index(unsigned int *index, const vesk_node *node);

/* vesk_find_child and its typed and last forms: the first (or last) child
 * whose name equals name ignoring case (a null name matches only an unnamed
 * child), of the given type for the typed forms.  *child is written only on
 * success.  Errors: VESK_ERR_ARGUMENT (null, a column), VESK_ERR_NOTFOUND. */
VESK_API int vesk_find_child(vesk_node **child, const vesk_node *node, const char *name);
VESK_API int vesk_find_typed_child(vesk_node **child, const vesk_node *node, const char *name,
                                   VESK_NODETYPE type);
VESK_API int vesk_find_last_child(vesk_node **child, const vesk_node *node, const char *name);
VESK_API int vesk_find_last_typed_child(vesk_node **child, const vesk_node *node,
                                        const char *name, VESK_NODETYPE type);

/* vesk_find_parent: the first node of that type walking up from node, the
 * node itself included.  Errors: VESK_ERR_ARGUMENT, VESK_ERR_NOTFOUND. */
VESK_API int vesk_find_parent(vesk_node **parent, const vesk_node *node, VESK_NODETYPE type);

/* ---- Column cells ----
 * The column is resolved and must be a column (VESK_ERR_ARGUMENT
 * otherwise).  A value is a typed string, or null for a cell without
 * value; values given are taken over by the column. */

/* vesk_get_columnrow: *value receives the cell (points into the tree).
 * Errors: VESK_ERR_NOTFOUND (row not below the row count). */
VESK_API int vesk_get_columnrow(const char **value, const vesk_node *column, unsigned int row);

/* vesk_set_columnrow: stores value in the cell, extending the column with
 * empty cells when needed; with free non-zero the old value is released
 * (unless it is value itself), else it is left to the caller, who keeps
 * it past the tree and releases it with vesk_free_string.  On failure
 * value is not taken over.
 * Errors: VESK_ERR_ARGUMENT (also row UINT_MAX), VESK_ERR_ALLOC, errors of
 * releasing the old value. */
VESK_API int vesk_set_columnrow(vesk_node *column, unsigned int row, const char *value, int free);

/* vesk_insert_columnrow: inserts a cell holding value at row (row equal to
 * the count appends).  Errors: VESK_ERR_NOTFOUND (row above the count). */
VESK_API int vesk_insert_columnrow(vesk_node *column, unsigned int row, const char *value);

/* vesk_delete_columnrow: releases the cell's value and removes the cell.
 * Errors: VESK_ERR_NOTFOUND (row not below the count). */
VESK_API int vesk_delete_columnrow(vesk_node *column, unsigned int row);

/* vesk_add_columnrow: appends a cell holding value. */
VESK_API int vesk_add_columnrow(vesk_node *column, const char *value);

/* vesk_is_binary, vesk_is_mimebinary: 1 when the cell holds a binary value
 * (a section still text-encoded, for the second), else 0 (also for a null
 * column, a non-column or a row out of range). */
VESK_API int vesk_is_binary(vesk_node *column, unsigned int row);
VESK_API int vesk_is_mimebinary(vesk_node *column, unsigned int row);

/* vesk_free_value: releases the value of a cell, text or binary (dropping a
 * binary cell's hold on its file), leaving the cell empty.
 * Errors: VESK_ERR_ARGUMENT (not a column), VESK_ERR_NOTFOUND (row). */
VESK_API int vesk_free_value(vesk_context *context, vesk_node *column, unsigned int row);

/* ---- Bracket nodes and hashing ---- */

/* vesk_create_bracket_tree: a new node of type VESK_BKT, VESK_BRC or
 * VESK_PRN with a context of its own.  Errors: VESK_ERR_ARGUMENT. */
VESK_API int vesk_create_bracket_tree(vesk_node **brackettree, VESK_NODETYPE brackettype);

/* vesk_compute_hashcode: a code from 0 to 255 for the name, the same for
 * names that differ only in case.  Always returns 0. */
VESK_API int vesk_compute_hashcode(const char *string, unsigned int *hashcode);

#ifdef __cplusplus
}
#endif

#endif
