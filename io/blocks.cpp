// Blocks of bytes, copies between file objects, positions, the running
// digest of the output and the tree's shared temporary file.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "detail/vesk_file_buffer.h"
#include "internal/vesk_core_internal.h"
#include "internal/vesk_io_internal.h"
#include "internal/vesk_io_readahead.h"
#include "vesk_alloc.h"
#include "vesk_context.h"
#include "vesk_file.h"

namespace {

using namespace vesk::detail;

// Bytes of a copy moved at a time through the source's token buffer.
constexpr size_t copy_chunk = 4096;

// Grows a memory file so that n bytes fit after its content (the place
// being at the end); spills to the stream when memory runs out.
int make_memory_room(vesk_file *file, size_t n) {
  // characters_size counts the bytes from the place to the end of the allocation, so this
  // comparison is the whole test for room.
  if (file->characters_size >= n)
    return 0;
  const size_t offset = static_cast<size_t>(file->characters - file->characters_base);
  // Refused before the sums below, so that neither offset + n nor that sum plus
  // file_buffer_minimum can wrap.
  if (n > SIZE_MAX - offset - file_buffer_minimum)
    return file->stream != nullptr ? spill(file) : VESK_ERR_ALLOC;
  const size_t needed = offset + n;
  const size_t allocation = io_allocation(file);
  // Doubling keeps a long run of small appends from resizing every time. With an allocation of
  // 1000 and 5000 bytes needed, doubling gives just 2000, so the next test raises it to 5000 plus
  // the minimum.
  size_t want = allocation <= SIZE_MAX / 2 ? 2 * allocation : SIZE_MAX;
  if (want < needed + file_buffer_minimum)
    want = needed + file_buffer_minimum;
  // The generous size is tried first and the bare need second; when both fail, a file with a
  // stream spills and one without reports the lack of memory.
  if (resize_characters(file, want) == 0 || resize_characters(file, needed) == 0)
    return 0;
  return file->stream != nullptr ? spill(file) : VESK_ERR_ALLOC;
}

}  // namespace

namespace vesk::detail {

// Hands out a pointer into the file's own read-ahead and moves the place past those bytes, so the
// caller must use them before it touches the file again. With 4 bytes unread and n = 10 the result
// is 4; the caller deals with the other 6.
size_t take_buffered(vesk_file *file, const unsigned char **data, size_t n) {
  const size_t unread = readahead_size(file);
  const size_t k = n < unread ? n : unread;
  *data = readahead_data(file);
  if (k != 0)
    readahead_consume(file, k);
  return k;
}

int write_bytes(vesk_file *file, const void *data, size_t n) {
  if (n == 0)
    return 0;
  // Characters still pending were put earlier and must land before this block.
  VESK_TRY(vesk_flush_characters(file));
  if (file->temporary) {
    VESK_TRY(make_memory_room(file, n));
    // Asked again because make_memory_room can succeed by spilling; the block then goes to the
    // stream below.
    if (file->temporary) {
      std::memcpy(file->characters, data, n);
      digest_bytes(file, data, n);
      // The place and the room after it move by the same n, so their sum still marks the end of
      // the allocation.
      file->characters += n;
      file->characters_size -= n;
      return 0;
    }
  }
  VESK_FAIL_IF(file->stream == nullptr, VESK_ERR_FILEWRITE);
  const size_t written = std::fwrite(data, 1, n, file->stream);
  // Just the bytes that fwrite accepted are digested, so a short write does not count bytes that
  // were refused.
  digest_bytes(file, data, written);
  int err = written < n ? VESK_ERR_FILEWRITE : 0;
  if (std::fflush(file->stream) != 0)
    err |= VESK_ERR_FILEWRITE;
  return err;
}

int put_bytes(vesk_file *file, const void *data, size_t n) {
  const auto *p = static_cast<const char *>(data);
  while (n > 0) {
    // The loop relies on at least one free byte after this call; with none, k would be 0 and n
    // would never shrink. With 30 bytes free and n = 100, the first round copies 30 and leaves 70
    // for the following rounds.
    VESK_TRY(ensure_output_room(file));
    size_t k = file->characters_size - file->characters_used;
    if (k > n)
      k = n;
    std::memcpy(file->characters + file->characters_used, p, k);
    file->characters_used += k;
    p += k;
    n -= k;
  }
  return 0;
}

int write_text(vesk_file *file, const char *text, size_t n) {
  VESK_TRY(put_bytes(file, text, n));
  // Moves by the byte count once the text is buffered, whatever the text holds: a newline in it
  // does not bring the column back to 0.
  file->column += static_cast<unsigned int>(n);
  return 0;
}

}  // namespace vesk::detail

extern "C" {

// ---- Blocks ----

VESK_API int vesk_get_block(vesk_file *file, size_t nelem) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  // Emptied first: a buffer that cannot be sized must not pass off the
  // previous block as this one (a copy would write it out again).
  file->buffer_used = 0;
  VESK_TRY(vesk_set_buffersize(file, nelem));
  if (nelem == 0)
    return 0;
  const unsigned char *data = nullptr;
  // The read-ahead comes first because the stream already stands past those bytes.
  const size_t k = take_buffered(file, &data, nelem);
  if (k > 0)
    std::memcpy(file->buffer, data, k);
  file->buffer_used = k;
  // A memory file has its whole content in the buffer, so there is no stream to turn to for the
  // rest.
  if (k < nelem && !file->temporary && file->stream != nullptr) {
    // The fread below moves the stream on its own. A window left in place would let a later
    // relative seek step back into bytes that no longer adjoin the stream's position.
    empty_window(file);
    file->buffer_used += std::fread(file->buffer + k, 1, nelem - k, file->stream);
  }
  // After a short read buffer_used still tells how many bytes arrived, and vesk_copy_file passes
  // those on.
  VESK_FAIL_IF(file->buffer_used < nelem, VESK_ERR_FILEREAD);
  return 0;
}

VESK_API int vesk_put_block(vesk_file *file, size_t nelem) {
  if (file == nullptr || nelem > file->buffer_size)
    return VESK_ERR_ARGUMENT;
  VESK_TRY(vesk_flush_characters(file));
  return write_bytes(file, file->buffer, nelem);
}

VESK_API int vesk_copy_file(vesk_file *destination, vesk_file *source, size_t nelem) {
  if (destination == nullptr || source == nullptr || destination == source)
    return VESK_ERR_ARGUMENT;
  if ((destination->stream == nullptr && !destination->temporary) ||
      (source->stream == nullptr && !source->temporary))
    return VESK_ERR_ARGUMENT;
  VESK_TRY(vesk_flush_characters(destination));

  // Whatever the source holds in memory goes straight across: the whole
  // content of a memory file, the read-ahead of a stream file.
  const unsigned char *data = nullptr;
  // With nelem = 10000 and 3000 bytes read ahead, 3000 cross here and the loop below moves 4096
  // and then 2904.
  const size_t k = take_buffered(source, &data, nelem);
  VESK_TRY(write_bytes(destination, data, k));
  size_t rest = nelem - k;
  if (rest > 0 && source->temporary)
    return VESK_ERR_FILEREAD;

  while (rest > 0) {
    const size_t chunk = rest < copy_chunk ? rest : copy_chunk;
    const int err = vesk_get_block(source, chunk);
    // Written before err is looked at, so that a source which ends early still delivers its last
    // bytes. The source's previous block is overwritten by this loop.
    const int werr = write_bytes(destination, source->buffer, source->buffer_used);
    if (err != 0 || werr != 0)
      return err | werr;
    rest -= chunk;
  }
  return destination->temporary ? vesk_flush_characters(destination) : 0;
}

// ---- Positions ----

VESK_API int vesk_get_fileposition(vesk_file *file, long *position) {
  if (file == nullptr || position == nullptr)
    return VESK_ERR_ARGUMENT;
  if (file->temporary || file->stream == nullptr) {
    *position = static_cast<long>(file->characters - file->characters_base);
    return 0;
  }
  // The stream stands ahead of the place by the unread bytes: at 500 with 120 unread, the position
  // is 380.
  const long at = std::ftell(file->stream);
  if (at < 0 || static_cast<unsigned long>(at) < file->characters_used)
    return VESK_ERR_FILETELL;
  *position = at - static_cast<long>(file->characters_used);
  return 0;
}

VESK_API int vesk_set_fileposition(vesk_file *file, long position, int whence) {
  if (file == nullptr || (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END))
    return VESK_ERR_ARGUMENT;
  const long place = static_cast<long>(file->characters - file->characters_base);
  const size_t allocation = io_allocation(file);
  if (file->temporary || file->stream == nullptr) {
    // The content ends where the unread bytes end, whatever the size of the allocation.
    const long content = place + static_cast<long>(file->characters_used);
    const long from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? place : content;
    long target = 0;
    // The target must lie within the content, its end included. With 100 bytes of content,
    // SEEK_END and -20 give 80, which leaves 20 bytes unread.
    if (__builtin_add_overflow(from, position, &target) || target < 0 || target > content)
      return VESK_ERR_FILESEEK;
    file->characters = file->characters_base + target;
    file->characters_used = static_cast<size_t>(content - target);
    file->characters_size = allocation - static_cast<size_t>(target);
  } else {
    const long ahead = static_cast<long>(file->characters_used);
    // With 40 bytes behind the place and 60 ahead, moves from -40 to 60 need no call to the
    // stream.
    if (whence == SEEK_CUR && position >= -place && position <= ahead) {
      // Inside the buffered window: only the place moves.
      file->characters += position;
      file->characters_used = static_cast<size_t>(ahead - position);
      file->characters_size = allocation - static_cast<size_t>(place + position);
    } else {
      // A relative move counts from the place, but fseek counts from the stream, which is ahead.
      // With 60 bytes unread, a move of 100 becomes an fseek of 40.
      if (whence == SEEK_CUR && __builtin_sub_overflow(position, ahead, &position))
        return VESK_ERR_FILESEEK;
      if (std::fseek(file->stream, position, whence) != 0)
        return VESK_ERR_FILESEEK;
      // Emptied after the seek has worked, so a failed one leaves the window and the place as they
      // were.
      empty_window(file);
    }
  }
  // Held bits belong to the old place and would be joined to the first byte at the new one.
  file->bits[0] = 0;
  file->bits[1] = 0;
  return 0;
}

// ---- Digests ----

VESK_API int vesk_start_digest(vesk_file *file) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  // Output pending from before this call is written first, so that it stays out of the new digest.
  VESK_TRY(vesk_flush_characters(file));
  // A digest already running keeps its block and starts over.
  if (file->digest == nullptr) {
    void *block = nullptr;
    VESK_TRY(vesk_alloc(&block, nullptr, sizeof(MD5_CTX), 1));
    file->digest = static_cast<MD5_CTX *>(block);
  }
  MD5Init(file->digest);
  return 0;
}

VESK_API int vesk_end_digest(vesk_file *file, char *digest) {
  if (file == nullptr || digest == nullptr || file->digest == nullptr)
    return VESK_ERR_ARGUMENT;
  // The last pending characters must reach the digest before it is closed. An error is kept for
  // the return value, so the digest is still delivered and its block released.
  const int err = vesk_flush_characters(file);
  unsigned char raw[16];
  MD5Final(raw, file->digest);
  md5_digest_to64(digest, raw);
  void *block = file->digest;
  file->digest = nullptr;
  return err | vesk_free(&block, nullptr);
}

// ---- The tree's temporary file ----

VESK_API int vesk_open_temporary(vesk_context *context, vesk_file **temporary) {
  if (context == nullptr || temporary == nullptr)
    return VESK_ERR_ARGUMENT;
  if (context->temporary == nullptr) {
    FILE *stream = std::tmpfile();
    if (stream == nullptr)
      return VESK_ERR_FILEOPEN;
    vesk_file *file = nullptr;
    int err = vesk_make_file(&file, stream);
    if (err != 0) {
      if (std::fclose(stream) != 0)
        err |= VESK_ERR_FILECLOSE;
      return err;
    }
    // The stream is only a fallback for when memory runs out.
    file->temporary = 1;
    // Set once the file is complete, so that after a failure the context has none and the next
    // call tries again.
    context->temporary = file;
  }
  context->temporary->connections++;
  *temporary = context->temporary;
  return 0;
}

VESK_API int vesk_close_temporary(vesk_context *context, vesk_file **temporary) {
  if (context == nullptr || temporary == nullptr || *temporary == nullptr)
    return VESK_ERR_ARGUMENT;
  if (*temporary != context->temporary)
    return VESK_ERR_NOTFOUND;
  *temporary = nullptr;
  // The file goes when the count comes down to one, not zero: from 3, one close leaves 2 and keeps
  // it, and the next leaves 1 and frees it.
  if (context->temporary->connections > 1)
    context->temporary->connections--;
  if (context->temporary->connections <= 1)
    return vesk_free_file(&context->temporary);
  return 0;
}

}  // extern "C"
