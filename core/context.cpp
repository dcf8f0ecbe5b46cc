// The per-tree context and the reporting of read errors and warnings.
#include <cstdio>
#include <cstring>

#include "detail/vesk_internal.h"
#include "vesk_alloc.h"
#include "vesk_context.h"
#include "vesk_handle.h"

namespace {
// These two switches govern vesk_warning and vesk_error only. vesk_log does not consult them; a
// null logfile in the handle keeps it quiet.
int warning_messages_enabled = 1;
int error_messages_enabled = 1;
}  // namespace

extern "C" {

VESK_API int vesk_make_context(vesk_context **context) {
  if (context == nullptr)
    return VESK_ERR_ARGUMENT;
  void *block = nullptr;
  VESK_TRY(vesk_alloc(&block, nullptr, sizeof(vesk_context), 1));
  auto *c = static_cast<vesk_context *>(block);
  c->temporary = nullptr;
  // The maker holds the first connection, so one vesk_delete_contextconnection frees a context
  // that nobody else joined.
  c->connections = 1;
  *context = c;
  return 0;
}

// Frees whatever the connection count says; sharers go through vesk_delete_contextconnection
// instead. Errors are gathered, so the block is released even when the temporary file could not
// be.
VESK_API int vesk_free_context(vesk_context **context) {
  if (context == nullptr || *context == nullptr)
    return 0;
  int err = 0;
  if ((*context)->temporary != nullptr)
    err |= vesk::detail::hook_free_file(&(*context)->temporary);
  void *block = *context;
  err |= vesk_free(&block, nullptr);
  *context = nullptr;
  return err;
}

VESK_API int vesk_add_contextconnection(vesk_context **context) {
  if (context == nullptr)
    return VESK_ERR_ARGUMENT;
  // A missing context is made on the spot and already counts this caller, so the increment below
  // must not run as well.
  if (*context == nullptr)
    return vesk_make_context(context);
  (*context)->connections++;
  return 0;
}

VESK_API int vesk_delete_contextconnection(vesk_context **context) {
  if (context == nullptr || *context == nullptr)
    return VESK_ERR_ARGUMENT;
  // With two connections the first call leaves one; the second frees the context and sets the
  // caller's pointer to null.
  if ((*context)->connections <= 1)
    return vesk_free_context(context);
  (*context)->connections--;
  return 0;
}

VESK_API void vesk_log(vesk_handle handle, const char *message, int logflags) {
  if (handle == nullptr)
    return;
  if (message == nullptr)
    message = "";
  // The fixed text, the label, two ints of up to 11 characters each and the NUL come to 56 bytes
  // at most, so 80 on top of the message never truncates it.
  const size_t size = std::strlen(message) + 80;
  void *block = nullptr;
  if (vesk_alloc(&block, nullptr, 1, size) != 0) {
    if (handle->logfile != nullptr)
      std::fputs("Vesk: memory allocation error\n", handle->logfile);
    return;
  }
  char *buffer = static_cast<char *>(block);

  bool position = true;
  long line = 0, column = 0;
  // The current location wins when both location flags are given. Lines are zero-based here and
  // get 1 added when printed.
  if (logflags & VESK_LOG_CURRENT_LOCATION) {
    unsigned l = 0, c = 0;
    if (handle->file != nullptr)
      vesk::detail::hook_file_position(handle->file, &l, &c);
    line = l;
    column = c;
  } else if (logflags & VESK_LOG_START_LOCATION) {
    line = handle->startline;
    column = handle->startcolumn;
  } else {
    position = false;
  }

  // Counting comes before the output test, so a handle without a logfile or file still tallies its
  // errors and warnings.
  if (logflags & VESK_LOG_ERROR)
    handle->errors++;
  else if (logflags & VESK_LOG_WARNING)
    handle->warnings++;

  if (handle->logfile != nullptr && handle->file != nullptr) {
    const char *label = (logflags & VESK_LOG_ERROR)     ? "error"
                        : (logflags & VESK_LOG_WARNING) ? "warning"
                                                        : "";
    if (!position)
      std::snprintf(buffer, size, "Vesk: %s -- %s\n", label, message);
    else if ((logflags & VESK_LOG_NO_COLUMN) || column == 0)
      std::snprintf(buffer, size, "Vesk: %s input line %d -- %s\n", label,
                    static_cast<int>(line + 1), message);
    else
      std::snprintf(buffer, size, "Vesk: %s input line %d (%d) -- %s\n", label,
                    static_cast<int>(line + 1), static_cast<int>(column), message);
    std::fputs(buffer, handle->logfile);
  }
  (void)vesk_free(&block, nullptr);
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
