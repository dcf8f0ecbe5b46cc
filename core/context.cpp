// The per-tree context and the messages to the standard error stream.
#include <cstdio>
#include <new>

#include "internal/vesk_core_internal.h"
#include "internal/vesk_slab.h"
#include "internal/vesk_wiring.h"
#include "vesk_alloc.h"
#include "vesk_context.h"

namespace {
int warning_messages_enabled = 1;
int error_messages_enabled = 1;
}  // namespace

extern "C" {

VESK_API int vesk_make_context(vesk_context **context) {
  if (context == nullptr)
    return VESK_ERR_ARGUMENT;
  void *block = nullptr;
  VESK_TRY(vesk_alloc(&block, nullptr, sizeof(vesk::detail::ContextRecord), 1));
  // Constructing the record in the raw block runs its default initialisers, so the arena starts
  // with null pointers and a heap_cells of 0.
  auto *record = new (block) vesk::detail::ContextRecord{};
  vesk_context *c = &record->context;
  c->temporary = nullptr;
  // The caller of vesk_make_context holds the first connection, so a single
  // vesk_delete_contextconnection frees the context again.
  c->connections = 1;
  *context = c;
  return 0;
}

// Frees the context whatever its connection count; vesk_delete_contextconnection is the call that
// respects the count.
VESK_API int vesk_free_context(vesk_context **context) {
  if (context == nullptr || *context == nullptr)
    return 0;
  int err = 0;
  if ((*context)->temporary != nullptr)
    err |= vesk::detail::hook_free_file(&(*context)->temporary);
  // The arena lies inside the record, so these calls must run while the block still exists.
  vesk::detail::drop_slabs(*context);
  vesk::detail::drop_node_blocks(*context);
  void *block = *context;
  err |= vesk_free(&block, nullptr);
  *context = nullptr;
  return err;
}

VESK_API int vesk_add_contextconnection(vesk_context **context) {
  if (context == nullptr)
    return VESK_ERR_ARGUMENT;
  // A new context already counts one connection, so this path must not add another.
  if (*context == nullptr)
    return vesk_make_context(context);
  (*context)->connections++;
  return 0;
}

VESK_API int vesk_delete_contextconnection(vesk_context **context) {
  if (context == nullptr || *context == nullptr)
    return VESK_ERR_ARGUMENT;
  // From 2 connections the count drops to 1 and the caller's pointer stays; from 1 the context is
  // freed and the pointer becomes null.
  if ((*context)->connections <= 1)
    return vesk_free_context(context);
  (*context)->connections--;
  return 0;
}

VESK_API void vesk_warning(const char *message) {
  if (warning_messages_enabled)
    std::fprintf(stderr, " Vesk: warning -- %s\n", message ? message : "");
}

VESK_API void vesk_error(const char *message) {
  if (error_messages_enabled)
    std::fprintf(stderr, " Vesk: error -- %s\n", message ? message : "");
}

VESK_API void vesk_set_warning_messages_enabled(int enabled) { warning_messages_enabled = enabled; }

VESK_API void vesk_set_error_messages_enabled(int enabled) { error_messages_enabled = enabled; }

}  // extern "C"
