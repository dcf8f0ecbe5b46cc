// The reporting of problems met while reading: a message on the handle's
// log stream with the position in the file being read.  It lives with the
// file object because the position it prints is the file's.
#include <cstdio>

#include "vesk_context.h"
#include "vesk_file.h"
#include "vesk_handle.h"

extern "C" {

VESK_API void vesk_log(vesk_handle handle, const char *message, int logflags) {
  if (handle == nullptr)
    return;
  if (message == nullptr)
    message = "";
  // The message goes out in one formatted write, with no memory of its own
  // to be had first: a report made while memory runs out (an error met
  // then, or the shortage itself) is still counted and printed whole, so
  // that a read that met an error never reports success.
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
      std::fprintf(handle->logfile, "Vesk: %s -- %s\n", label, message);
    else if ((logflags & VESK_LOG_NO_COLUMN) || column == 0)
      std::fprintf(handle->logfile, "Vesk: %s input line %d -- %s\n", label,
                   static_cast<int>(line + 1), message);
    else
      std::fprintf(handle->logfile, "Vesk: %s input line %d (%d) -- %s\n", label,
                   static_cast<int>(line + 1), static_cast<int>(column), message);
  }
}

}  // extern "C"
