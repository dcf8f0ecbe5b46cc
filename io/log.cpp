// The reporting of problems met while reading: a message on the handle's
// log stream with the position in the file being read.  It lives with the
// file object because the position it prints is the file's.
#include <cstdio>
#include <cstring>

#include "vesk_alloc.h"
#include "vesk_context.h"
#include "vesk_file.h"
#include "vesk_handle.h"

extern "C" {

VESK_API void vesk_log(vesk_handle handle, const char *message, int logflags) {
  if (handle == nullptr)
    return;
  if (message == nullptr)
    message = "";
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
  if (logflags & VESK_LOG_CURRENT_LOCATION) {
    if (handle->file != nullptr) {
      line = handle->file->line;
      column = handle->file->column;
    }
  } else if (logflags & VESK_LOG_START_LOCATION) {
    line = handle->startline;
    column = handle->startcolumn;
  } else {
    position = false;
  }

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

}  // extern "C"
