/* Vesk: the per-tree context and the reporting of errors and warnings. */
#ifndef VESK_CONTEXT_H
#define VESK_CONTEXT_H

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One context per tree, shared by every non-link node of the tree. */
struct vesk_context_struct {
  vesk_file *temporary;     /* the tree's shared temporary file, null until needed; owned */
  unsigned int connections; /* holders; the context is freed when this drops to 0 */
};

/* vesk_make_context: a new context with no temporary file and 1 connection.
 * Errors: VESK_ERR_ARGUMENT (null context), VESK_ERR_ALLOC. */
VESK_API int vesk_make_context(vesk_context **context);

/* vesk_free_context: frees the temporary file (whatever its connection
 * count) and the record, and sets *context to null.  A null pointer or null
 * *context is success.  Returns the OR of both releases. */
VESK_API int vesk_free_context(vesk_context **context);

/* vesk_add_contextconnection: a null *context is replaced by a new context
 * with 1 connection; otherwise its connections rise by 1.
 * Errors: VESK_ERR_ARGUMENT (null context), VESK_ERR_ALLOC. */
VESK_API int vesk_add_contextconnection(vesk_context **context);

/* vesk_delete_contextconnection: drops one connection; the last frees the
 * context as vesk_free_context and sets *context to null.
 * Errors: VESK_ERR_ARGUMENT (null context or *context). */
VESK_API int vesk_delete_contextconnection(vesk_context **context);

/* Bits of the logflags argument of vesk_log. */
#define VESK_LOG_ERROR            0x01 /* the message is an error */
#define VESK_LOG_WARNING          0x02 /* the message is a warning */
#define VESK_LOG_NO_LINE          0x04 /* no input position is printed */
#define VESK_LOG_NO_COLUMN        0x08 /* the line is printed, not the column */
#define VESK_LOG_START_LOCATION   0x10 /* position where the current token began */
#define VESK_LOG_CURRENT_LOCATION 0x20 /* the reader's current position */

/* vesk_log: counts an error or warning met while reading on the handle and,
 * when the handle has a log stream and a file being read, writes one of
 *   "Vesk: %s -- %s\n"
 *   "Vesk: %s input line %d -- %s\n"
 *   "Vesk: %s input line %d (%d) -- %s\n"
 * (label "error", "warning" or empty; the line printed is one-based).
 * A null handle is ignored.  Never fails: it needs no memory of its own,
 * so that what is met while memory runs out is still counted and told. */
VESK_API void vesk_log(vesk_handle handle, const char *message, int logflags);

/* vesk_warning: writes " Vesk: warning -- %s\n" to the standard error stream
 * unless warning messages are switched off. */
VESK_API void vesk_warning(const char *message);

/* vesk_error: writes " Vesk: error -- %s\n" to the standard error stream
 * unless error messages are switched off. */
VESK_API void vesk_error(const char *message);

/* Process-wide switches for vesk_warning and vesk_error (not vesk_log); both
 * start enabled.  Set them before other threads use the library. */
VESK_API void vesk_set_warning_messages_enabled(int enabled);
VESK_API void vesk_set_error_messages_enabled(int enabled);

#ifdef __cplusplus
}
#endif

#endif
