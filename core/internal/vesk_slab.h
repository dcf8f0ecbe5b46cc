// The slabs in which a tree keeps the values a read makes.
//
// A large file is mostly short values, and one heap block each (with its
// header, its alignment and a call to the system allocator) costs several
// times the value itself, to make and again to free.  The reader instead
// puts short values end to end in large slabs owned by the tree's context,
// and freeing the tree drops the slabs whole.
//
// The rules that keep this invisible to callers:
// - A slab value is told from a heap block by its address alone: the system
//   allocator aligns every block to at least 8 bytes, and a slab value
//   never starts on a multiple of 8.  Nothing is read to tell them apart.
// - Slab values are held only by cells of their own tree (stored by the
//   reader) and by the reader while it works.  Releasing such a value
//   leaves its bytes in the slab until the slabs go.
// - A value that leaves the tree (a cell overwritten without release, the
//   caller keeping the old value) pins its slab: the slab then outlives the
//   tree, and the caller's vesk_free_string releases the pin.  A slab value
//   given to a cell through the interface is copied to a heap block first,
//   so no cell ever holds a value of another tree's slabs or a pinned one.
// - The tree counts its cells that hold heap blocks; while there are none,
//   freeing a column does not look at its cells at all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vesk_types.h"

namespace vesk::detail {

inline bool is_slab_string(const char *s) {
  return (reinterpret_cast<std::uintptr_t>(s) & 7u) != 0;
}

// A typed value of `length` text bytes for the tree of `context`: the type
// byte and the NUL are written, the text is the caller's to fill in at
// result + 1.  Short values go in the context's slabs, long ones (and all
// of them without a context) in heap blocks.  Each call consults the
// allocation-failure countdown once.  Null when memory runs out.
[[nodiscard]] char *make_value(vesk_context *context, unsigned char type, size_t length);

// Releases a value made for the tree of `context` that the reader holds
// or that a cell of the tree held: a slab value stays where it is, a heap
// block is freed.  (A binary cell's hold on its file is the caller's to
// give back first.)
void release_value(const char *value);

// Stores a value the reader made for the tree of `values` (make_value, or
// a binary section's text) in a cell of column, releasing the value the
// cell held; row may be the row count, which appends.  A slab value of
// another tree is copied to a heap block.  On failure the value is not
// taken over.
[[nodiscard]] int store_read_value(vesk_node *column, unsigned int row, const char *value,
                                   const vesk_context *values);

// The reader appended value to the cells of column itself: the heap cells
// are counted.
void note_read_value(vesk_node *column, const char *value);

// Grows a column's cell array to `entries` without clearing the new ones
// (the reader fills them in as rows arrive; the tree never reads past the
// row count).  Counted as one allocation.
[[nodiscard]] int grow_cells(vesk_node *column, size_t entries);

// The caller's vesk_free_string of a slab value: drops the pin the value
// took when it left its tree.
void release_pinned(const char *value);

// Drops the context's slabs: those no value pins are freed at once, the
// others when their last pin goes.  Used when the tree is emptied for a new
// read and when the context goes.
void drop_slabs(vesk_context *context);

// Scratch memory for the reader's work on one construct, given back as soon
// as the construct is done: taken from the system directly where it can be,
// so that giving it back returns it at once rather than leaving holes in
// the heap.  Not counted by the allocation-failure countdown (the reader goes
// the slower way without it).  Null when there is none.
[[nodiscard]] void *scratch_block(size_t bytes);
void free_scratch_block(void *block, size_t bytes);

// The number of slabs the context holds (for tests).
[[nodiscard]] size_t slab_count(const vesk_context *context);

// ---- for the tree's own cell operations ----

// Pins the slab of a value that leaves its tree.
void pin_value(const char *value);

// Counts a cell of the tree of context that takes (+1) or gives up (-1) a
// heap block; slab values and null are not counted.
void count_heap_cell(vesk_context *context, const char *value, int delta);

// True while no cell of the tree of context holds a heap block: its cells
// then need no release one by one.
[[nodiscard]] bool cells_all_in_slabs(const vesk_context *context);

}  // namespace vesk::detail
