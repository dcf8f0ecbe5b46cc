// The character buffer's internals, shared by the sources of io/.
#pragma once

#include <cstddef>

#include "vesk_file.h"

namespace vesk::detail {

// Least room a character buffer keeps for reading ahead or for output.
inline constexpr size_t file_buffer_minimum = 4096;

// Resizes the allocation to new_allocation bytes (at least the content),
// keeping the content and the current place's offset.
[[nodiscard]] int resize_characters(vesk_file *file, size_t new_allocation);

// Adds bytes leaving the object to its running digest, if one is taken.
void digest_bytes(vesk_file *file, const void *data, size_t n);

// Empties the buffer of a stream file, its whole allocation free again.
void empty_window(vesk_file *file);

// Writes a memory file's whole content to its stream and continues it as
// a stream file at the same place; on failure it stays a memory file.
[[nodiscard]] int spill(vesk_file *file);

// Writes the pending output of a stream file and flushes the stream.
[[nodiscard]] int write_pending(vesk_file *file);

// Makes room in the character buffer for at least one more output byte.
[[nodiscard]] int ensure_output_room(vesk_file *file);

}  // namespace vesk::detail
