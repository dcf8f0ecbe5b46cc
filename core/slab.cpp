// The slabs of a tree's context: short values end to end, freed whole.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#define VESK_SLAB_MMAP 1
#endif

#include "internal/vesk_core_internal.h"
#include "internal/vesk_slab.h"
#include "vesk_alloc.h"
#include "vesk_string.h"
#include "vesk_tree.h"

namespace vesk::detail {

// Slabs are aligned to their size, so that a value finds its slab's header
// from its own address.  A tree's first slab is a heap block, so that a
// small tree (a frame's header) costs no call to the system; a tree that
// needs more takes its slabs from regions of 64 that it maps itself, and
// that go back to the system as soon as it drops them.
constexpr size_t kSlabSize = size_t{1} << 15;
constexpr size_t kRegionSize = size_t{1} << 21;
constexpr size_t kHeaderSize = 64;

// The context's hold on a slab, beside the count of pins in the low bits.
constexpr std::uint64_t kHeld = std::uint64_t{1} << 63;

struct SlabHeader {
  std::atomic<std::uint64_t> refs;  // kHeld while the context holds it, plus one per pin
  SlabHeader *next;                 // the context's list
  bool mapped;                      // part of a region, else a heap block
  bool single;                      // a heap block holding one long value, never poisoned
};
static_assert(sizeof(SlabHeader) <= kHeaderSize);

namespace {

SlabHeader *slab_of(const char *value) {
  return reinterpret_cast<SlabHeader *>(reinterpret_cast<std::uintptr_t>(value) &
                                        ~static_cast<std::uintptr_t>(kSlabSize - 1));
}

#ifdef VESK_SLAB_MMAP
// A region from the system aligned to its size.
void *map_region() {
  const size_t span = 2 * kRegionSize;
  void *mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED)
    return nullptr;
  char *p = static_cast<char *>(mapped);
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const size_t lead =
      ((start + kRegionSize - 1) & ~static_cast<std::uintptr_t>(kRegionSize - 1)) - start;
  if (lead != 0)
    (void)munmap(p, lead);
  if (span - lead - kRegionSize != 0)
    (void)munmap(p + lead + kRegionSize, span - lead - kRegionSize);
  return p + lead;
}
#endif

// Gives back mapped bytes (whole slabs of regions).
void unmap(void *block, size_t bytes) {
  // Poisoned bytes must not outlive the mapping: a later one at the same
  // address would inherit them.
  VESK_SLAB_UNPOISON(block, bytes);
#ifdef VESK_SLAB_MMAP
  (void)munmap(block, bytes);
#else
  (void)block;
  (void)bytes;
#endif
}

void free_slab(SlabHeader *slab) {
  const bool mapped = slab->mapped, single = slab->single;
  slab->~SlabHeader();
  if (mapped) {
    unmap(slab, kSlabSize);
  } else {
    if (!single)
      VESK_SLAB_UNPOISON(slab, kSlabSize);
    std::free(slab);
  }
}

bool new_slab(SlabArena &arena) {
  void *block = nullptr;
  bool mapped = false;
#ifdef VESK_SLAB_MMAP
  if (arena.slabs != nullptr) {
    if (arena.spare == arena.spare_end) {
      void *region = map_region();
      if (region == nullptr)
        return false;
      arena.spare = static_cast<char *>(region);
      arena.spare_end = arena.spare + kRegionSize;
    }
    block = arena.spare;
    arena.spare += kSlabSize;
    mapped = true;
  }
#endif
  if (!mapped) {
    block = std::aligned_alloc(kSlabSize, kSlabSize);
    if (block == nullptr)
      return false;
  }
  auto *slab = new (block) SlabHeader{{kHeld}, arena.slabs, mapped, false};
  arena.slabs = slab;
  char *start = static_cast<char *>(block) + kHeaderSize;
  VESK_SLAB_POISON(start, kSlabSize - kHeaderSize);
  arena.next = start;
  arena.end = static_cast<char *>(block) + kSlabSize;
  return true;
}

}  // namespace

char *make_value_slow(vesk_context *context, unsigned char type, size_t length) {
  char *out = nullptr;
  if (context == nullptr) {
    void *block = nullptr;
    if (length > SIZE_MAX - 2 || vesk_alloc(&block, nullptr, 1, length + 2) != 0)
      return nullptr;
    out = static_cast<char *>(block);
  } else if (length > kLargestSlabValue) {
    // A long value (a text field) is a slab of its own, a heap block
    // aligned as a slab, so that it too goes with the tree and its cell
    // needs no visit when the tree is freed.
    if (length > SIZE_MAX - kHeaderSize - 3 || alloc_should_fail())
      return nullptr;
    const size_t bytes = kHeaderSize + 1 + length + 2;
    void *block = nullptr;
#ifdef VESK_SLAB_MMAP
    if (posix_memalign(&block, kSlabSize, bytes) != 0)
      block = nullptr;
#else
    block = std::aligned_alloc(kSlabSize, (bytes + kSlabSize - 1) / kSlabSize * kSlabSize);
#endif
    if (block == nullptr)
      return nullptr;
    SlabArena &arena = arena_of(context);
    arena.slabs = new (block) SlabHeader{{kHeld}, arena.slabs, false, true};
    out = static_cast<char *>(block) + kHeaderSize + 1;
  } else {
    if (alloc_should_fail())
      return nullptr;
    SlabArena &arena = arena_of(context);
    const size_t bytes = length + 2;
    out = slab_place(arena.next);
    if (arena.next == nullptr || out >= arena.end || bytes > static_cast<size_t>(arena.end - out)) {
      if (!new_slab(arena))
        return nullptr;
      out = slab_place(arena.next);
    }
    arena.next = out + bytes;
    VESK_SLAB_UNPOISON(out, bytes);
  }
  out[0] = static_cast<char>(type);
  out[length + 1] = '\0';
  return out;
}

void release_value(const char *value) {
  if (value != nullptr && !is_slab_string(value))
    vesk_free_string(nullptr, value);
}

void pin_value(const char *value) {
  if (value != nullptr && is_slab_string(value))
    slab_of(value)->refs.fetch_add(1, std::memory_order_relaxed);
}

void release_pinned(const char *value) {
  SlabHeader *slab = slab_of(value);
  std::uint64_t refs = slab->refs.load(std::memory_order_relaxed);
  // A slab value that was never pinned (one still held by its tree) is
  // left to its tree.
  while ((refs & ~kHeld) != 0) {
    if (slab->refs.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel)) {
      if (refs - 1 == 0)
        free_slab(slab);
      return;
    }
  }
}

void drop_slabs(vesk_context *context) {
  if (context == nullptr)
    return;
  SlabArena &arena = arena_of(context);
  // Slabs are listed newest first, and a region's slabs were used upwards,
  // so neighbours in memory are mostly neighbours in the list: those no
  // value pins go back a run of neighbours at a time.
  char *run = nullptr;
  size_t run_bytes = 0;
  for (SlabHeader *slab = arena.slabs; slab != nullptr;) {
    SlabHeader *next = slab->next;
    if (slab->refs.fetch_sub(kHeld, std::memory_order_acq_rel) == kHeld) {
      char *block = reinterpret_cast<char *>(slab);
      if (!slab->mapped) {
        free_slab(slab);
      } else if (run_bytes != 0 && block + kSlabSize == run) {
        slab->~SlabHeader();
        run = block;
        run_bytes += kSlabSize;
      } else {
        slab->~SlabHeader();
        if (run_bytes != 0)
          unmap(run, run_bytes);
        run = block;
        run_bytes = kSlabSize;
      }
    }
    slab = next;
  }
  if (run_bytes != 0)
    unmap(run, run_bytes);
  if (arena.spare != arena.spare_end)
    unmap(arena.spare, static_cast<size_t>(arena.spare_end - arena.spare));
  arena.slabs = nullptr;
  arena.next = nullptr;
  arena.end = nullptr;
  arena.spare = nullptr;
  arena.spare_end = nullptr;
}

void count_heap_cell(vesk_context *context, const char *value, int delta) {
  if (context == nullptr || value == nullptr || is_slab_string(value))
    return;
  size_t &cells = arena_of(context).heap_cells;
  if (delta > 0)
    ++cells;
  else if (cells > 0)
    --cells;
}

void *scratch_block(size_t bytes) {
#ifdef VESK_SLAB_MMAP
  void *block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block != MAP_FAILED ? block : nullptr;
#else
  return std::malloc(bytes);
#endif
}

void free_scratch_block(void *block, size_t bytes) {
  if (block == nullptr)
    return;
#ifdef VESK_SLAB_MMAP
  (void)munmap(block, bytes);
#else
  (void)bytes;
  std::free(block);
#endif
}

// Node blocks: a tree of many items makes and frees many nodes, each once a
// call to the system allocator.
constexpr size_t kNodesPerBlock = 64;

struct NodeBlock {
  NodeBlock *next;
  size_t used;
  vesk_node nodes[kNodesPerBlock];
};

vesk_node *take_node(vesk_context *context) {
  if (alloc_should_fail())
    return nullptr;
  SlabArena &arena = arena_of(context);
  vesk_node *node = arena.free_nodes;
  if (node != nullptr) {
    VESK_SLAB_UNPOISON(node, sizeof(vesk_node));
    arena.free_nodes = node->parent;
    return node;
  }
  NodeBlock *block = arena.node_blocks;
  if (block == nullptr || block->used == kNodesPerBlock) {
    void *memory = std::malloc(sizeof(NodeBlock));
    if (memory == nullptr)
      return nullptr;
    block = static_cast<NodeBlock *>(memory);
    block->next = arena.node_blocks;
    block->used = 0;
    arena.node_blocks = block;
    VESK_SLAB_POISON(block->nodes, sizeof block->nodes);
  }
  node = &block->nodes[block->used++];
  VESK_SLAB_UNPOISON(node, sizeof(vesk_node));
  return node;
}

void give_back_node(vesk_context *context, vesk_node *node) {
  SlabArena &arena = arena_of(context);
  node->parent = arena.free_nodes;
  arena.free_nodes = node;
  // A node used after it was freed is caught as a freed heap block would be.
  VESK_SLAB_POISON(node, sizeof(vesk_node));
}

void drop_node_blocks(vesk_context *context) {
  SlabArena &arena = arena_of(context);
  for (NodeBlock *block = arena.node_blocks; block != nullptr;) {
    NodeBlock *next = block->next;
    VESK_SLAB_UNPOISON(block, sizeof(NodeBlock));
    std::free(block);
    block = next;
  }
  arena.node_blocks = nullptr;
  arena.free_nodes = nullptr;
}

size_t slab_count(const vesk_context *context) {
  size_t n = 0;
  for (const SlabHeader *slab = arena_of(context).slabs; slab != nullptr; slab = slab->next)
    ++n;
  return n;
}

bool cells_all_in_slabs(const vesk_context *context) {
  return context != nullptr && arena_of(context).heap_cells == 0;
}

}  // namespace vesk::detail
