// The context record as core keeps it: the public fields, then what the
// tree's slabs need.  Contexts are made only by vesk_make_context, so every
// context pointer points at the start of such a record.
#pragma once

#include <cstddef>

#include "vesk_context.h"

namespace vesk::detail {

struct SlabHeader;

struct SlabArena {
  char *next = nullptr;           // where the next value may go in the newest slab
  char *end = nullptr;            // the end of the newest slab
  SlabHeader *slabs = nullptr;    // every slab the context holds, newest first
  char *spare = nullptr;          // slabs reserved and not yet used, up to spare_end
  char *spare_end = nullptr;
  size_t heap_cells = 0;          // cells of the tree that hold heap blocks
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

}  // namespace vesk::detail
