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

#include "vesk_context.h"
#include "vesk_types.h"

#if defined(__SANITIZE_ADDRESS__)
#define VESK_SLAB_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_SLAB_ASAN 1
#endif
#endif

#ifdef VESK_SLAB_ASAN
#include <sanitizer/asan_interface.h>
#define VESK_SLAB_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VESK_SLAB_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define VESK_SLAB_POISON(p, n) ((void)(p), (void)(n))
#define VESK_SLAB_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace vesk::detail {

inline bool is_slab_string(const char *s) {
  return (reinterpret_cast<std::uintptr_t>(s) & 7u) != 0;
}

struct SlabHeader;
struct NodeBlock;

// What a context keeps of its slabs, after its public fields.  Contexts
// are made only by vesk_make_context, so every context pointer points at
// the start of such a record.
struct SlabArena {
  char *next = nullptr;         // where the next value may go in the newest slab
  char *end = nullptr;          // the end of the newest slab
  SlabHeader *slabs = nullptr;  // every slab the context holds, newest first
  char *spare = nullptr;        // slabs reserved and not yet used, up to spare_end
  char *spare_end = nullptr;
  size_t heap_cells = 0;        // cells of the tree that hold heap blocks
  NodeBlock *node_blocks = nullptr;  // the blocks the tree's nodes come from, newest first
  vesk_node *free_nodes = nullptr;   // nodes given back, chained through their parent fields
};

struct ContextRecord {
  vesk_context_struct context;  // first, so that the two pointers convert
  SlabArena arena;
};

inline SlabArena &arena_of(vesk_context *context) {
  return reinterpret_cast<ContextRecord *>(context)->arena;
}

inline const SlabArena &arena_of(const vesk_context *context) {
  return reinterpret_cast<const ContextRecord *>(context)->arena;
}

// Values up to this many text bytes go end to end in the shared slabs (a
// slab's unused tail stays below this); a longer one has a slab of its own.
inline constexpr size_t kLargestSlabValue = 2046;

// Allocations left before the injected failure (negative: none armed).
extern long alloc_countdown;

// Where a value may start at or after p: never on a multiple of 8.  Under
// AddressSanitizer each value starts just past a multiple of 8, so that the
// rest of the previous value's last 8 bytes stays poisoned and an overrun
// of a value is caught at its end (the sanitizer tracks 8-byte granules,
// addressable from their start).
inline char *slab_place(char *p) {
  auto a = reinterpret_cast<std::uintptr_t>(p);
#ifdef VESK_SLAB_ASAN
  a = ((a + 7) & ~std::uintptr_t{7}) + 1;
#else
  a += (a & 7u) == 0 ? 1 : 0;
#endif
  return reinterpret_cast<char *>(a);
}

char *make_value_slow(vesk_context *context, unsigned char type, size_t length);

// A typed value of `length` text bytes for the tree of `context`: the type
// byte and the NUL are written, the text is the caller's to fill in at
// result + 1.  The value goes in the context's slabs (a long one in a slab
// of its own); without a context, in a heap block.  Each call consults the
// allocation-failure countdown once.  Null when memory runs out.
[[nodiscard]] inline char *make_value(vesk_context *context, unsigned char type, size_t length) {
  // The common case, a short value with room left in the newest slab and
  // no failure injected, without a call.
  if (context != nullptr && length <= kLargestSlabValue && alloc_countdown < 0) {
    SlabArena &arena = arena_of(context);
    char *out = slab_place(arena.next);
    if (out < arena.end && length + 2 <= static_cast<size_t>(arena.end - out)) {
      arena.next = out + length + 2;
      VESK_SLAB_UNPOISON(out, length + 2);
      out[0] = static_cast<char>(type);
      out[length + 1] = '\0';
      return out;
    }
  }
  return make_value_slow(context, type, length);
}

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

// The record of a node of the tree of `context`, from the context's node
// blocks (its fields are the caller's to set); null when memory runs out.
// Consults the allocation-failure countdown once.  The node goes back with
// give_back_node before its connection on the context is dropped; the
// blocks go with the context.
[[nodiscard]] vesk_node *take_node(vesk_context *context);
void give_back_node(vesk_context *context, vesk_node *node);

// Frees the context's node blocks (when the context goes).
void drop_node_blocks(vesk_context *context);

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
