// The buffered file object: its life, the character buffer, character and
// line input with line-end folding, character output with line-end
// translation, the token buffer and the coordinates.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "detail/vesk_file_buffer.h"
#include "internal/vesk_core_internal.h"
#include "internal/vesk_io_internal.h"
#include "internal/vesk_io_readahead.h"
#include "internal/vesk_wiring.h"
#include "vesk_alloc.h"
#include "vesk_context.h"
#include "vesk_file.h"
#include "vesk_flags.h"

namespace vesk::detail {

int resize_characters(vesk_file *file, size_t new_allocation) {
  // The place is kept as an offset because the reallocation may move the block and leave the old
  // pointer dangling. A failed reallocation returns before the object's fields are touched.
  const size_t offset = static_cast<size_t>(file->characters - file->characters_base);
  void *block = file->characters_base;
  size_t nelem = io_allocation(file);
  VESK_TRY(vesk_realloc(&block, &nelem, 1, new_allocation));
  file->characters_base = static_cast<char *>(block);
  file->characters = file->characters_base + offset;
  // The subtraction is unsigned, so new_allocation must not be below the offset. With the place at
  // 100 and 8192 bytes asked for, 8092 remain as room.
  file->characters_size = new_allocation - offset;
  return 0;
}

void digest_bytes(vesk_file *file, const void *data, size_t n) {
  if (file->digest == nullptr)
    return;
  const auto *p = static_cast<const unsigned char *>(data);
  // MD5Update counts in unsigned int; feed very large runs in pieces.
  constexpr size_t piece = size_t{1} << 30;
  // The test is strict, so a run of exactly 2^30 bytes goes whole to the last call below, and that
  // call's count fits an unsigned int.
  for (; n > piece; n -= piece, p += piece)
    MD5Update(file->digest, p, static_cast<unsigned int>(piece));
  MD5Update(file->digest, p, static_cast<unsigned int>(n));
}

// Unread or pending bytes are dropped, not written, so callers must have dealt with them first.
// The allocation itself is kept.
void empty_window(vesk_file *file) {
  file->characters_size = io_allocation(file);
  file->characters = file->characters_base;
  file->characters_used = 0;
}

int spill(vesk_file *file) {
  if (file->stream == nullptr)
    return VESK_ERR_ALLOC;
  const size_t place = static_cast<size_t>(file->characters - file->characters_base);
  // A memory file's content is what lies before the place plus the bytes buffered at it. With the
  // place at 100 and 50 bytes ahead, 150 bytes are written.
  const size_t content = place + file->characters_used;
  // The memory file has never used its stream, so its content goes from
  // the stream's start.  If anything fails the content stays in memory.
  if (std::fseek(file->stream, 0, SEEK_SET) != 0)
    return VESK_ERR_FILESEEK;
  const size_t written = std::fwrite(file->characters_base, 1, content, file->stream);
  if (written < content || std::fflush(file->stream) != 0)
    return VESK_ERR_FILEWRITE;
  // After the write the stream stands at the end of the content. When bytes lay ahead of the place
  // it is moved back, to 100 in that example, so that the next refill reads them again.
  if (place < content && std::fseek(file->stream, static_cast<long>(place), SEEK_SET) != 0)
    return VESK_ERR_FILESEEK;
  // The switch comes after the last step that can fail. Until then neither the buffer nor the flag
  // has changed, which keeps the memory file usable after an error.
  file->temporary = 0;
  empty_window(file);
  return 0;
}

int write_pending(vesk_file *file) {
  const size_t n = file->characters_used;
  if (n == 0)
    return 0;
  if (file->stream == nullptr)
    return VESK_ERR_FILEWRITE;
  const size_t written = std::fwrite(file->characters, 1, n, file->stream);
  // The digest takes what the stream accepted and no more, so the bytes left after a short write
  // are not counted twice when they are written later.
  digest_bytes(file, file->characters, written);
  int err = 0;
  if (written < n) {
    // The unwritten tail moves down to the place, where the next flush starts. If 6 of 10 bytes
    // were written, the last 4 stay pending.
    std::memmove(file->characters, file->characters + written, n - written);
    file->characters_used = n - written;
    err = VESK_ERR_FILEWRITE;
  } else {
    file->characters_used = 0;
  }
  if (std::fflush(file->stream) != 0)
    err |= VESK_ERR_FILEWRITE;
  return err;
}

// Returns 0 with at least one byte buffered, -1 when there is no more input, or VESK_ERR_FILEREAD.
// The window is emptied first, so the read-ahead must be used up before the call.
int readahead_refill(vesk_file *file) {
  // A memory file has its whole content in the buffer, so running out there is the end of input.
  if (file->temporary || file->stream == nullptr)
    return -1;
  empty_window(file);
  // Failing to reach the minimum is tolerated while there is some room, since reading in smaller
  // pieces still works.
  if (file->characters_size < file_buffer_minimum &&
      vesk_set_io_buffersize(file, file_buffer_minimum) != 0 && file->characters_size == 0)
    return VESK_ERR_FILEREAD;
  if (std::feof(file->stream) || std::ferror(file->stream))
    return -1;
  const size_t n = std::fread(file->characters, 1, file->characters_size, file->stream);
  if (n == 0)
    return std::ferror(file->stream) ? VESK_ERR_FILEREAD : -1;
  file->characters_used = n;
  return 0;
}

// Here n counts from the place and includes the bytes already buffered. An error from the resize
// matters only if the room is still too small afterwards.
int readahead_reserve(vesk_file *file, size_t n) {
  if (file->characters_size >= n)
    return 0;
  const int err = vesk_set_io_buffersize(file, n);
  return err != 0 && file->characters_size < n ? err : 0;
}

int readahead_append(vesk_file *file, const void *data, size_t n) {
  const size_t need = file->characters_used + n;
  // An unsigned sum that wrapped is smaller than either operand, which is how the overflow shows.
  if (need < n)
    return VESK_ERR_ALLOC;
  VESK_TRY(readahead_reserve(file, need));
  if (n > 0)
    std::memcpy(file->characters + file->characters_used, data, n);
  file->characters_used = need;
  return 0;
}

// Puts c before the next byte to be read. The line, column and last_read stay as they are.
int readahead_unget(vesk_file *file, unsigned char c) {
  if (file->characters > file->characters_base) {
    // The byte consumed last sits right before the place.
    --file->characters;
    ++file->characters_size;
  } else {
    // At the base there is no byte to step back over, so the buffered bytes shift up by one, and
    // room for one more must exist before the move.
    if (file->characters_size < file->characters_used + 1) {
      const int err = vesk_set_io_buffersize(file, file->characters_used + 1);
      if (err != 0 && file->characters_size < file->characters_used + 1)
        return err;
    }
    std::memmove(file->characters + 1, file->characters, file->characters_used);
  }
  *file->characters = static_cast<char>(c);
  ++file->characters_used;
  return 0;
}

int ensure_output_room(vesk_file *file) {
  if (file->characters_used < file->characters_size)
    return 0;
  // Flushing a stream file frees the room the pending bytes took. For a memory file it moves the
  // place past them and tries to enlarge the buffer.
  VESK_TRY(vesk_flush_characters(file));
  if (file->characters_used < file->characters_size)
    return 0;
  if (!file->temporary && file->characters_used == 0) {
    // A stream file whose place reached the end of the allocation while
    // reading: output starts again from the base.
    empty_window(file);
    if (file->characters_size > 0)
      return 0;
  }
  (void)vesk_set_io_buffersize(file, file_buffer_minimum);
  // The result of the resize is ignored because the room itself decides: one free byte is enough
  // for the caller.
  return file->characters_used < file->characters_size ? 0 : VESK_ERR_ALLOC;
}

}  // namespace vesk::detail

namespace {

using namespace vesk::detail;

int free_file(vesk_file **file) { return vesk_free_file(file); }

// On success the object owns the stream, which vesk_free_file closes. On failure the stream stays
// open with the caller and *file is unchanged.
int make_file(vesk_file **file, FILE *stream, unsigned int columnlimit) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  // The context and the handle free the file objects they own (the
  // temporary file, the comment file) through the wiring table.
  wire(wiring.free_file, free_file);
  void *record = nullptr;
  VESK_TRY(vesk_alloc(&record, nullptr, sizeof(vesk_file), 1));
  void *characters = nullptr;
  const int err = vesk_alloc(&characters, nullptr, 1, file_buffer_minimum);
  if (err != 0) {
    (void)vesk_free(&record, nullptr);
    return err;
  }
  // Fields not set here, among them buffer, buffer_used and digest, must come zeroed from the
  // allocation, since later code reads or frees them without a first assignment.
  auto *f = static_cast<vesk_file *>(record);
  f->stream = stream;
  f->connections = 1;
  f->temporary = stream == nullptr;
  f->characters = f->characters_base = static_cast<char *>(characters);
  f->characters_size = file_buffer_minimum;
  f->columnlimit = columnlimit;
  *file = f;
  return 0;
}

// Line feed is left out, so trimming stops at the end of the line before.
bool is_line_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Serves for shrinking as well as growing. The size goes in by address, so buffer_size follows the
// reallocation and just the pointer is copied back.
int grow_token_buffer(vesk_file *file, size_t size) {
  void *block = file->buffer;
  VESK_TRY(vesk_realloc(&block, &file->buffer_size, 1, size));
  file->buffer = static_cast<char *>(block);
  return 0;
}

// The next raw byte with NUL bytes skipped.
int next_non_nul(vesk_file *file) {
  int c;
  // End of input and errors are nonzero, so they end the loop and reach the caller.
  do
    c = vesk_get_character(file);
  while (c == 0);
  return c;
}

}  // namespace

extern "C" {

// ---- Life ----

VESK_API int vesk_make_file(vesk_file **file, FILE *stream) { return make_file(file, stream, 80); }

// The wider limit changes nothing but the point at which vesk_read_line warns.
VESK_API int vesk_make_widefile(vesk_file **file, FILE *stream) { return make_file(file, stream, 2048); }

// Frees the object whatever its connection count; shared holders go through
// vesk_delete_fileconnection. Pending characters are not written here, so output must be flushed
// before. A failed close does not stop the freeing, and the error codes are combined.
VESK_API int vesk_free_file(vesk_file **file) {
  if (file == nullptr || *file == nullptr)
    return 0;
  vesk_file *f = *file;
  int err = 0;
  if (f->stream != nullptr && std::fclose(f->stream) != 0)
    err |= VESK_ERR_FILECLOSE;
  void *block = f->buffer;
  err |= vesk_free(&block, nullptr);
  block = f->characters_base;
  err |= vesk_free(&block, nullptr);
  block = f->digest;
  err |= vesk_free(&block, nullptr);
  block = f;
  err |= vesk_free(&block, nullptr);
  *file = nullptr;
  return err;
}

// An empty handle gets a new object with one connection. An existing one is shared if stream is
// null or the same stream; a different stream is refused and the count stays.
VESK_API int vesk_add_fileconnection(vesk_file **file, FILE *stream) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  if (*file == nullptr)
    return vesk_make_file(file, stream);
  if (stream != nullptr && stream != (*file)->stream)
    return VESK_ERR_NOTFOUND;
  (*file)->connections++;
  return 0;
}

VESK_API int vesk_delete_fileconnection(vesk_file **file) {
  if (file == nullptr || *file == nullptr)
    return VESK_ERR_ARGUMENT;
  if ((*file)->connections <= 1)
    return vesk_free_file(file);
  (*file)->connections--;
  return 0;
}

VESK_API unsigned int vesk_file_connections(vesk_file *file) { return file != nullptr ? file->connections : 0; }

// ---- The character buffer ----

VESK_API int vesk_set_io_buffersize(vesk_file *file, size_t size) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  const size_t room = file->characters_size;
  // Room at or above both the request and the minimum needs no work. Past this test, size < room
  // can hold only when the room is below the minimum.
  if (room >= size && room >= file_buffer_minimum)
    return 0;
  const size_t offset = static_cast<size_t>(file->characters - file->characters_base);
  const size_t want = size > file_buffer_minimum ? size : file_buffer_minimum;
  if (want > SIZE_MAX - offset)
    return VESK_ERR_ALLOC;
  size_t allocation = offset + want;
  const size_t doubled = io_allocation(file) <= SIZE_MAX / 2 ? 2 * io_allocation(file) : SIZE_MAX;
  // A request the room already meets is a top-up, and doubling keeps such top-ups rare. With 8192
  // bytes allocated, the place at 6000 and size 100, the sum is 6000 + 4096 = 10096, so 16384 is
  // taken. A request beyond the room gets just the sum.
  if (size < room && doubled > allocation)
    allocation = doubled;
  int err = resize_characters(file, allocation);
  if (err == 0)
    return 0;
  // The failed growth is forgotten for now, as missing the minimum is no error in itself. A memory
  // file can still gain room by spilling, which frees its whole allocation; the last line reports
  // VESK_ERR_ALLOC if size is still not met.
  err = 0;
  if (file->temporary)
    err = spill(file);
  return file->characters_size >= size ? err : err | VESK_ERR_ALLOC;
}

VESK_API int vesk_flush_characters(vesk_file *file) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  if (!file->temporary)
    return write_pending(file);
  if (file->characters_used == 0)
    return 0;
  // The digest must be fed before the place moves on. A spill further down does not digest, so
  // these bytes count once.
  digest_bytes(file, file->characters, file->characters_used);
  // Flushing a memory file writes nothing: the pending bytes become content behind the place. From
  // a fresh 4096-byte buffer, 10 bytes leave 4086 of room, below the minimum, so the allocation
  // doubles to 8192.
  file->characters += file->characters_used;
  file->characters_size -= file->characters_used;
  file->characters_used = 0;
  if (file->characters_size >= file_buffer_minimum)
    return 0;
  const size_t allocation = io_allocation(file);
  if (allocation <= SIZE_MAX / 2 && resize_characters(file, 2 * allocation) == 0)
    return 0;
  // Out of memory: the content goes to the stream and the file continues
  // as a stream file.  Without a stream the content stays; only a buffer
  // with no room left at all is an error.
  if (file->stream != nullptr)
    return spill(file);
  return file->characters_size > 0 ? 0 : VESK_ERR_ALLOC;
}

VESK_API int vesk_set_output_buffersize(vesk_file *file, size_t size) {
  // Flushing first means that pending bytes do not take up part of the requested room.
  VESK_TRY(vesk_flush_characters(file));
  return vesk_set_io_buffersize(file, size);
}

VESK_API int vesk_reset_characters(vesk_file *file) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  // In a memory file the bytes before the place are content and must stay, so only those from the
  // place on are dropped.
  if (file->temporary)
    file->characters_used = 0;
  else
    empty_window(file);  // nothing buffered is left to move back into
  return 0;
}

// ---- Character input ----

VESK_API int vesk_get_character(vesk_file *file) {
  if (file == nullptr)
    return -1;
  int c = readahead_take(file);
  if (c >= 0)
    return c;
  // Set before the refill, so that it stays -1 when no byte follows.
  file->last_read = -1;
  if ((c = readahead_refill(file)) != 0)
    return c;
  return readahead_take(file);
}

VESK_API int vesk_read_character(vesk_file *file) {
  if (file == nullptr)
    return -1;
  // Saved before reading because a refill resets last_read. A CR that ends one window is thus
  // still paired with an LF that starts the next.
  const int previous = file->last_read;
  int c = next_non_nul(file);
  // The second byte of a CR LF or LF CR pair was counted with the first.
  if ((previous == '\r' && c == '\n') || (previous == '\n' && c == '\r'))
    c = next_non_nul(file);
  // The line ends at the first byte of a pair, and the second is dropped on the next call. CR LF
  // CR LF gives two line feeds, and so does LF LF, since equal bytes form no pair.
  if (c == '\n' || c == '\r') {
    file->line++;
    file->column = 0;
    return '\n';
  }
  // A tab moves to the next multiple of 8: column 5 becomes 8 and column 8 becomes 16. End of
  // input and error codes outside 0 to 255 leave the column alone.
  if (c == '\t')
    file->column = (file->column & ~7u) + 8;
  else if (c >= 0 && c <= 255)
    file->column++;
  return c;
}

VESK_API int vesk_read_line(vesk_file *file, const char **line) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  VESK_TRY(vesk_reset_buffer(file));
  file->column = 0;
  bool warned = false;
  for (;;) {
    const int c = vesk_read_character(file);
    // Input that ends without a line end also fails here. The characters read so far stay in the
    // token buffer, but *line is not set.
    if (c < 0 || c > 255)
      return VESK_ERR_FILEREAD;
    // The flag limits the warning to one per line. The line counter holds the lines already ended,
    // hence the + 1 in the message.
    if (!warned && file->column > file->columnlimit) {
      warned = true;
      char message[64];
      std::snprintf(message, sizeof message, "input line %u over size limit", file->line + 1);
      vesk_warning(message);
    }
    VESK_TRY(vesk_save_character(file, c));
    if (c == '\n')
      break;
  }
  // The result points into the token buffer, with the line feed and a NUL at its end, and holds
  // until that buffer is next changed.
  if (line != nullptr)
    *line = file->buffer;
  return 0;
}

// ---- Character output ----

VESK_API int vesk_put_character(vesk_file *file, int c) {
  if (file == nullptr)
    return -1;
  VESK_TRY(ensure_output_room(file));
  file->characters[file->characters_used++] = static_cast<char>(c);
  return 0;
}

VESK_API int vesk_write_character(vesk_file *file, int c) {
  if (file == nullptr)
    return -1;
  // The encoding flags choose the line end: CR, LF, or CR then LF when both are set. With neither
  // set no byte is written, yet the line still advances.
  if (c == '\n') {
    int err = 0;
    if (file->write_encoding & VESK_ENC_CRTERM)
      err = vesk_put_character(file, '\r');
    if (err == 0 && (file->write_encoding & VESK_ENC_LFTERM))
      err = vesk_put_character(file, '\n');
    file->line++;
    file->column = 0;
    return err;
  }
  VESK_TRY(vesk_put_character(file, c));
  if (c == '\t')
    file->column = (file->column & ~7u) + 8;
  else
    file->column++;
  return 0;
}

VESK_API int vesk_put_string(vesk_file *file, const char *string) {
  if (file == nullptr || string == nullptr)
    return VESK_ERR_ARGUMENT;
  // The bytes go out raw, without line-end translation or coordinates. An error stops the loop
  // with the earlier characters already accepted.
  for (; *string != '\0'; ++string)
    VESK_TRY(vesk_put_character(file, static_cast<unsigned char>(*string)));
  return 0;
}

VESK_API int vesk_write_string(vesk_file *file, const char *string) {
  if (file == nullptr || string == nullptr)
    return VESK_ERR_ARGUMENT;
  for (; *string != '\0'; ++string)
    VESK_TRY(vesk_write_character(file, static_cast<unsigned char>(*string)));
  return 0;
}

// ---- The token buffer ----

VESK_API int vesk_set_buffersize(vesk_file *file, size_t size) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  // A buffer less than twice the requested size is kept, to spare a reallocation. For size 100,
  // 100 to 199 bytes stay, while 200 are cut to 100.
  if (size != 0 && file->buffer_size >= size && (file->buffer_size - size) < size)
    return 0;
  if (const int err = grow_token_buffer(file, size); err != 0) {
    // A shrink that memory cannot be had for leaves a buffer that is large
    // enough: the block reads and copies that size it go on.
    if (size == 0 || file->buffer_size < size)
      return err;
  }
  if (file->buffer_used > size)
    file->buffer_used = size;
  // The NUL is written only where a byte is free for it; content that fills the size exactly has
  // none.
  if (file->buffer_used < size)
    file->buffer[file->buffer_used] = '\0';
  return 0;
}

VESK_API int vesk_reset_buffer(vesk_file *file) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  // The allocation is kept for the next token.
  file->buffer_used = 0;
  if (file->buffer != nullptr && file->buffer_size > 0)
    file->buffer[0] = '\0';
  return 0;
}

VESK_API int vesk_save_character(vesk_file *file, int c) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  // Growing to 2 * used + 6 gives sizes 6, 12 and 24 as characters are added one by one, so
  // copying stays rare. The check leaves room for the character and its NUL, which buffer_used
  // does not count.
  if (file->buffer_size < file->buffer_used + 4) {
    if (file->buffer_used > (SIZE_MAX - 6) / 2)
      return VESK_ERR_ALLOC;
    VESK_TRY(grow_token_buffer(file, 2 * file->buffer_used + 6));
  }
  file->buffer[file->buffer_used++] = static_cast<char>(c);
  file->buffer[file->buffer_used] = '\0';
  return 0;
}

VESK_API int vesk_save_character_trim(vesk_file *file, int c) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  // Blanks are stored as they come and taken back only when a line feed follows, so "abc" with
  // trailing blanks becomes "abc" and a line feed, while inner blanks survive.
  if (c == '\n')
    while (file->buffer_used > 0 && is_line_blank(file->buffer[file->buffer_used - 1]))
      file->buffer_used--;
  return vesk_save_character(file, c);
}

VESK_API int vesk_save_character_at(vesk_file *file, int c, size_t position) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  if (position < file->buffer_used) {
    file->buffer[position] = static_cast<char>(c);
    return 0;
  }
  // The character and its NUL need position + 2 bytes. Testing for a size below 2 first keeps the
  // subtraction from wrapping, and no sum on position can overflow.
  if (file->buffer_size < 2 || position > file->buffer_size - 2) {
    if (position > (SIZE_MAX - 4) / 2)
      return VESK_ERR_ALLOC;
    VESK_TRY(grow_token_buffer(file, 2 * position + 4));
  }
  // The gap up to position is filled with spaces: with 3 characters held and position 6, bytes 3
  // to 5 are blanked and 7 characters are held afterwards.
  std::memset(file->buffer + file->buffer_used, ' ', position - file->buffer_used);
  file->buffer[position] = static_cast<char>(c);
  file->buffer[position + 1] = '\0';
  file->buffer_used = position + 1;
  return 0;
}

VESK_API int vesk_get_buffer(vesk_file *file, const char **buffer, size_t *buffer_size) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  // An empty buffer is reported as null, not as an empty string. The pointer is into the object's
  // own buffer, so later saves may invalidate it.
  if (buffer != nullptr)
    *buffer = file->buffer_used > 0 ? file->buffer : nullptr;
  if (buffer_size != nullptr)
    *buffer_size = file->buffer_used;
  return 0;
}

// ---- Coordinates ----

VESK_API int vesk_get_filecoordinates(vesk_file *file, unsigned int *line, unsigned int *column) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  if (line != nullptr)
    *line = file->line;
  if (column != nullptr)
    *column = file->column;
  return 0;
}

VESK_API int vesk_set_filecoordinates(vesk_file *file, unsigned int line, unsigned int column) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  // This changes the counters alone; the place in the buffer and the stream do not move.
  file->line = line;
  file->column = column;
  return 0;
}

}  // extern "C"
