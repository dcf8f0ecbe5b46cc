// Whole files compressed with gzip, bzip2 or xz: decompressed into a
// memory stream for the readers, and compressed on the way out for the
// writers.  Both sides are stdio streams made with fopencookie, so that
// everything above sees an ordinary FILE.
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "internal/vesk_core_internal.h"
#include "vesk_alloc.h"
#include "vesk_compressed_file.h"

namespace vesk::detail {
namespace {

// ---- The memory stream ----

// The decompressed bytes, owned by the stream made over them.
struct MemoryData {
  // Comes from realloc in grow, so it is released with free; it stays null when nothing was
  // stored.
  unsigned char *bytes = nullptr;
  // Bytes that hold data; the block may be larger, up to capacity.
  size_t size = 0;
  size_t capacity = 0;
  // Where the next read starts. It never passes size: memory_read clips to what is left and
  // memory_seek refuses a target beyond it.
  size_t place = 0;
};

ssize_t memory_read(void *cookie, char *buffer, size_t n) {
  auto *m = static_cast<MemoryData *>(cookie);
  const size_t left = m->size - m->place;
  if (n > left)
    n = left;
  if (n > static_cast<size_t>(SSIZE_MAX))
    n = static_cast<size_t>(SSIZE_MAX);
  // Zero is how stdio learns of the end. The early return also keeps a null block away from memcpy
  // when the data are empty.
  if (n == 0)
    return 0;
  std::memcpy(buffer, m->bytes + m->place, n);
  m->place += n;
  return static_cast<ssize_t>(n);
}

int memory_seek(void *cookie, off64_t *offset, int whence) {
  auto *m = static_cast<MemoryData *>(cookie);
  // An unknown whence becomes -1, which the test below turns into EINVAL.
  const off64_t from = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? static_cast<off64_t>(m->place)
                       : whence == SEEK_END ? static_cast<off64_t>(m->size)
                                            : -1;
  off64_t target = 0;
  // Unlike a disk file, the stream cannot be placed past its end, which keeps the subtraction in
  // memory_read from wrapping. With 100 bytes, SEEK_END and -30 give 70, while SEEK_END and 1
  // fail.
  if (from < 0 || __builtin_add_overflow(from, *offset, &target) || target < 0 ||
      static_cast<uint64_t>(target) > m->size) {
    errno = EINVAL;
    return -1;
  }
  // The interface wants the new position in *offset as well, since that is what stdio reports to
  // its caller.
  m->place = static_cast<size_t>(target);
  *offset = target;
  return 0;
}

// Runs when the stream is closed, and is also called directly by open_decompressed when it gives
// up before a stream owns the data.
int memory_close(void *cookie) {
  auto *m = static_cast<MemoryData *>(cookie);
  std::free(m->bytes);
  delete m;
  return 0;
}

// Room for at least one more byte, doubling up to limit + 1 bytes: one past
// the limit is how a stream that expands too far shows itself.
[[nodiscard]] int grow(MemoryData *m, uint64_t limit) {
  if (m->size < m->capacity)
    return 0;
  // Cannot wrap, because open_decompressed keeps the limit below SIZE_MAX.
  const uint64_t ceiling = limit + 1;
  // Starts at 64 KiB and doubles. With a limit of 100000 the sizes are 65536 and then 100001,
  // since 131072 is cut to the ceiling.
  uint64_t wanted = m->capacity < (size_t{1} << 16) ? (size_t{1} << 16) : uint64_t{m->capacity} * 2;
  if (wanted > ceiling)
    wanted = ceiling;
  // A full block already at the ceiling means more than limit bytes have come out. This is the
  // overflow that the decoders report as passing the size limit.
  if (wanted <= m->capacity || wanted > SIZE_MAX)
    return VESK_ERR_OVERFLOW;
  VESK_FAIL_IF(alloc_should_fail(), VESK_ERR_ALLOC);
  // Large blocks grow by remapping pages, without a copy.
  void *block = std::realloc(m->bytes, static_cast<size_t>(wanted));
  // A failed realloc leaves the old block alive and still owned by m, so memory_close can free it
  // later.
  VESK_FAIL_IF(block == nullptr, VESK_ERR_ALLOC);
  m->bytes = static_cast<unsigned char *>(block);
  m->capacity = static_cast<size_t>(wanted);
  return 0;
}

// ---- Reading the compressed stream ----

constexpr size_t kChunk = size_t{1} << 18;

// The compressed bytes, read a chunk at a time.
struct Source {
  // Neither the stream nor the chunk belongs to this type; open_decompressed releases both.
  FILE *stream;
  unsigned char *chunk;
  // The unread part of the chunk is next[0, avail). The decoders advance both fields by what the
  // library consumed.
  const unsigned char *next = nullptr;
  size_t avail = 0;
  bool end = false;    // the stream has no more bytes
  bool failed = false; // reading the stream failed

  // Refills the chunk when it is empty; false at the end or on failure.
  bool fill() {
    // Unread bytes are left alone, so a caller may call this on every round without losing input.
    if (avail > 0)
      return true;
    if (end)
      return false;
    const size_t n = std::fread(chunk, 1, kChunk, stream);
    // fread comes back short only at the end or on an error, and ferror tells which. Bytes that
    // came with an error still count as input, so the result can be true while failed is set; the
    // callers look at failed themselves.
    if (n < kChunk) {
      end = true;
      failed = std::ferror(stream) != 0;
    }
    next = chunk;
    avail = n;
    return n > 0;
  }
};

// The outcome of a decoder: flags of 0 mean success, and cause then stays null. The causes are
// string literals, so nobody frees them.
struct Failure {
  int flags;
  const char *cause;
};

// After the last member: the rest of the input must be zero bytes (the
// padding of tapes and of some archivers) or a further member, which
// `starts` tells.  Returns 0 for the end, 1 for another member, -1 for
// other data.
template <class Starts>
int after_member(Source *in, Starts starts) {
  // Once a zero has been seen just zeros may follow, so a further member after padding counts as
  // other data.
  bool zeros = false;
  while (in->fill()) {
    // The byte is looked at but not consumed, because the decoder needs it as the first of the
    // next member. One byte is enough to choose, since the decoder then checks the rest of the
    // header itself.
    if (!zeros && in->next[0] != 0)
      return starts(in->next[0]) ? 1 : -1;
    zeros = true;
    for (size_t i = 0; i < in->avail; ++i)
      if (in->next[i] != 0)
        return -1;
    // The whole chunk was padding, so it is dropped to let fill read the next one.
    in->avail = 0;
  }
  return 0;
}

// Each round fills the input, makes room for output, runs inflate once and books what it consumed
// and produced. Members are decoded one after another into the same block, so their contents end
// up joined.
Failure inflate_all(Source *in, MemoryData *out, uint64_t limit) {
  z_stream z{};
  // Window bits 15 are the largest window, and the added 16 makes zlib accept a gzip wrapper and
  // nothing else.
  if (alloc_should_fail() || inflateInit2(&z, 15 + 16) != Z_OK)
    return {VESK_ERR_ALLOC, "no memory for the gzip decompressor"};
  Failure result{0, nullptr};
  bool in_member = true;
  for (;;) {
    if (!in_member) {
      const int next = after_member(in, [](unsigned char b) { return b == 0x1F; });
      if (next == 0)
        break;
      if (next < 0) {
        result = {VESK_ERR_FORMAT, "unexpected data after the gzip stream"};
        break;
      }
      (void)inflateReset(&z);
      in_member = true;
    }
    // Without more input the decompressor may still hold output; only
    // when it gives none are the data cut short.
    const bool have = in->fill();
    // Tested before inflate runs, so that a failed read is not reported as a truncated stream.
    if (in->failed) {
      result = {VESK_ERR_FILEREAD, "cannot read the gzip stream"};
      break;
    }
    // This leaves at least one free byte, so a round without output means that inflate had none to
    // give and not that it lacked room.
    if (const int err = grow(out, limit)) {
      result = {err, err == VESK_ERR_OVERFLOW ? "gzip stream expands past the size limit"
                                              : "no memory for the decompressed data"};
      break;
    }
    const size_t room = out->capacity - out->size;
    z.next_in = const_cast<Bytef *>(in->next);
    // zlib counts in uInt, which can be narrower than size_t. What is clipped here stays in the
    // source for the next round.
    z.avail_in = static_cast<uInt>(in->avail < UINT_MAX ? in->avail : UINT_MAX);
    z.next_out = out->bytes + out->size;
    z.avail_out = static_cast<uInt>(room < UINT_MAX ? room : UINT_MAX);
    const uInt given_in = z.avail_in, given_out = z.avail_out;
    const int ret = inflate(&z, Z_NO_FLUSH);
    // zlib lowers avail_in by what it consumed, so the difference from the given count is the
    // progress made.
    in->next += given_in - z.avail_in;
    in->avail -= given_in - z.avail_in;
    out->size += given_out - z.avail_out;
    if (ret == Z_STREAM_END) {
      // The end of a member is tested ahead of the truncation case, because a complete stream may
      // end on a round that had no new input.
      in_member = false;
    } else if (!have && given_out == z.avail_out) {
      result = {VESK_ERR_FILEREAD, "truncated gzip stream"};
      break;
    } else if (ret == Z_DATA_ERROR || ret == Z_NEED_DICT) {
      result = {VESK_ERR_FORMAT, "corrupt gzip stream"};
      break;
    } else if (ret == Z_MEM_ERROR) {
      result = {VESK_ERR_ALLOC, "no memory for the gzip decompressor"};
      break;
    } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
      // Z_BUF_ERROR is not a failure here: it says that no progress was possible this time. The
      // loop goes on, and if the input has ended the truncation test stops it.
      result = {VESK_ERR_FORMAT, "corrupt gzip stream"};
      break;
    }
  }
  (void)inflateEnd(&z);
  // Catches a stream that ends exactly on the spare byte. With a limit of 100 and 101 bytes of
  // data, the last byte fits and grow is not called again, so this test has to refuse it.
  if (result.flags == 0 && out->size > limit)
    result = {VESK_ERR_OVERFLOW, "gzip stream expands past the size limit"};
  return result;
}

// Follows the same round as inflate_all, but bzip2 reports truncation differently and has no call
// to reset a decoder.
Failure bunzip_all(Source *in, MemoryData *out, uint64_t limit) {
  bz_stream b{};
  if (alloc_should_fail() || BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK)
    return {VESK_ERR_ALLOC, "no memory for the bzip2 decompressor"};
  Failure result{0, nullptr};
  bool in_stream = true;
  for (;;) {
    if (!in_stream) {
      const int next = after_member(in, [](unsigned char c) { return c == 'B'; });
      if (next == 0)
        break;
      if (next < 0) {
        result = {VESK_ERR_FORMAT, "unexpected data after the bzip2 stream"};
        break;
      }
      (void)BZ2_bzDecompressEnd(&b);
      // The decoder is ended and built anew for each further stream, from a cleared struct so that
      // the default allocators are used.
      b = bz_stream{};
      if (alloc_should_fail() || BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) {
        // Nothing to end: the failed start holds no memory.
        return {VESK_ERR_ALLOC, "no memory for the bzip2 decompressor"};
      }
      in_stream = true;
    }
    const bool have = in->fill();
    if (in->failed) {
      result = {VESK_ERR_FILEREAD, "cannot read the bzip2 stream"};
      break;
    }
    if (const int err = grow(out, limit)) {
      result = {err, err == VESK_ERR_OVERFLOW ? "bzip2 stream expands past the size limit"
                                              : "no memory for the decompressed data"};
      break;
    }
    // A cap of 1 GiB fits the library's unsigned int counts; a larger remainder is handed over in
    // later rounds.
    constexpr size_t kMost = size_t{1} << 30;
    const size_t room = out->capacity - out->size;
    b.next_in = reinterpret_cast<char *>(const_cast<unsigned char *>(in->next));
    b.avail_in = static_cast<unsigned int>(in->avail < kMost ? in->avail : kMost);
    b.next_out = reinterpret_cast<char *>(out->bytes + out->size);
    b.avail_out = static_cast<unsigned int>(room < kMost ? room : kMost);
    const unsigned int given_in = b.avail_in, given_out = b.avail_out;
    const int ret = BZ2_bzDecompress(&b);
    in->next += given_in - b.avail_in;
    in->avail -= given_in - b.avail_in;
    out->size += given_out - b.avail_out;
    if (ret == BZ_STREAM_END) {
      in_stream = false;
    } else if (ret == BZ_OK && !have && given_out == b.avail_out) {
      // BZ2_bzDecompress answers BZ_OK even when it could do nothing, so missing input combined
      // with missing output is the one sign of a cut stream.
      result = {VESK_ERR_FILEREAD, "truncated bzip2 stream"};
      break;
    } else if (ret == BZ_MEM_ERROR) {
      result = {VESK_ERR_ALLOC, "no memory for the bzip2 decompressor"};
      break;
    } else if (ret != BZ_OK) {
      result = {VESK_ERR_FORMAT, "corrupt bzip2 stream"};
      break;
    }
  }
  (void)BZ2_bzDecompressEnd(&b);
  if (result.flags == 0 && out->size > limit)
    result = {VESK_ERR_OVERFLOW, "bzip2 stream expands past the size limit"};
  return result;
}

// The decoder's own memory is bounded too: a hostile header may ask for a
// dictionary of gigabytes.  The largest preset (-9e) needs 65 MiB.
constexpr uint64_t kXzMemoryLimit = uint64_t{1} << 30;

// Differs from the other two in leaving truncation to liblzma, which answers LZMA_BUF_ERROR after
// repeated calls without progress.
Failure unxz_all(Source *in, MemoryData *out, uint64_t limit) {
  lzma_stream x = LZMA_STREAM_INIT;
  // Without the flag for concatenated input the decoder stops at the end of each stream, which
  // hands control to after_member.
  if (alloc_should_fail() || lzma_stream_decoder(&x, kXzMemoryLimit, 0) != LZMA_OK)
    return {VESK_ERR_ALLOC, "no memory for the xz decompressor"};
  Failure result{0, nullptr};
  bool in_stream = true;
  for (;;) {
    if (!in_stream) {
      // Streams are taken one at a time, so that what follows the last is
      // told apart from a cut one.
      const int next = after_member(in, [](unsigned char c) { return c == 0xFD; });
      if (next == 0)
        break;
      if (next < 0) {
        result = {VESK_ERR_FORMAT, "unexpected data after the xz stream"};
        break;
      }
      lzma_end(&x);
      x = LZMA_STREAM_INIT;
      if (alloc_should_fail() || lzma_stream_decoder(&x, kXzMemoryLimit, 0) != LZMA_OK) {
        // lzma_end accepts a stream whose decoder could not be set up, so it serves this exit as
        // well.
        lzma_end(&x);
        return {VESK_ERR_ALLOC, "no memory for the xz decompressor"};
      }
      in_stream = true;
    }
    (void)in->fill();
    if (in->failed) {
      result = {VESK_ERR_FILEREAD, "cannot read the xz stream"};
      break;
    }
    if (const int err = grow(out, limit)) {
      result = {err, err == VESK_ERR_OVERFLOW ? "xz stream expands past the size limit"
                                              : "no memory for the decompressed data"};
      break;
    }
    // liblzma counts in size_t, so no clipping is needed.
    x.next_in = in->next;
    x.avail_in = in->avail;
    x.next_out = out->bytes + out->size;
    x.avail_out = out->capacity - out->size;
    const size_t given_in = x.avail_in, given_out = x.avail_out;
    // LZMA_FINISH tells the decoder that no more input will come. It is used once the chunk is
    // empty and the stream has ended, which also meets the library's rule that the input must not
    // change between finishing calls.
    const lzma_ret ret = lzma_code(&x, in->avail == 0 && in->end ? LZMA_FINISH : LZMA_RUN);
    in->next += given_in - x.avail_in;
    in->avail -= given_in - x.avail_in;
    out->size += given_out - x.avail_out;
    if (ret == LZMA_STREAM_END) {
      in_stream = false;
      continue;
    }
    if (ret == LZMA_OK)
      continue;
    // No progress twice in a row: there is room for output, so it is input that is lacking.
    if (ret == LZMA_BUF_ERROR)
      result = {VESK_ERR_FILEREAD, "truncated xz stream"};
    else if (ret == LZMA_MEM_ERROR)
      result = {VESK_ERR_ALLOC, "no memory for the xz decompressor"};
    else if (ret == LZMA_MEMLIMIT_ERROR)
      result = {VESK_ERR_FORMAT, "xz stream needs over 1 GiB of decoder memory"};
    else
      result = {VESK_ERR_FORMAT, "corrupt xz stream"};
    break;
  }
  lzma_end(&x);
  if (result.flags == 0 && out->size > limit)
    result = {VESK_ERR_OVERFLOW, "xz stream expands past the size limit"};
  return result;
}

// The rest of a plain stream that cannot be sought, copied as it is.
Failure copy_all(Source *in, MemoryData *out, uint64_t limit) {
  while (in->fill()) {
    while (in->avail > 0) {
      if (const int err = grow(out, limit))
        return {err, err == VESK_ERR_OVERFLOW ? "input passes the size limit" : "no memory for the input"};
      // The smaller of input and room. With 262144 bytes waiting and 65536 free, 65536 are copied
      // and the inner loop grows the block for the rest.
      const size_t n = in->avail < out->capacity - out->size ? in->avail : out->capacity - out->size;
      std::memcpy(out->bytes + out->size, in->next, n);
      out->size += n;
      in->next += n;
      in->avail -= n;
    }
  }
  // Looked at after the loop, because fill returns false for an error as well as for the end.
  if (in->failed)
    return {VESK_ERR_FILEREAD, "cannot read the input"};
  if (out->size > limit)
    return {VESK_ERR_OVERFLOW, "input passes the size limit"};
  return {0, nullptr};
}

// Ends a failed open in one place: the caller's stream is closed and its pointer cleared, so after
// such a failure the caller has nothing left to close.
[[nodiscard]] int fail(FILE **stream, const char **cause, Failure f) {
  if (*stream != nullptr)
    std::fclose(*stream);
  *stream = nullptr;
  if (cause != nullptr)
    *cause = f.cause;
  return f.flags;
}

// Replaces *stream by a stream over the decompressed data, or leaves it in place when the input is
// plain and can be sought. The input is decompressed in full before this returns, so corrupt data
// show up here and not in a later read.
int open_decompressed(FILE **stream, uint64_t limit, int *compression, const char **cause) {
  if (limit == 0)
    limit = VESK_DECOMPRESSED_LIMIT_DEFAULT;
  // Keeps limit + 1, the ceiling in grow, from wrapping and within size_t.
  if (limit >= SIZE_MAX)
    limit = SIZE_MAX - 1;
  unsigned char *chunk = static_cast<unsigned char *>(alloc_should_fail() ? nullptr : std::malloc(kChunk));
  if (chunk == nullptr)
    return fail(stream, cause, {VESK_ERR_ALLOC, "no memory to read the input"});
  Source in{*stream, chunk};
  // Negative for a pipe, which cannot be rewound after the look at its first bytes.
  const long start = std::ftell(*stream);
  // The magic numbers are at most 6 bytes; a short first read is taken as
  // all there is only at the end of the stream.
  while (in.avail < 6 && !in.end) {
    // Asks for what is missing from the 6 bytes and no more, so a plain stream has to give back
    // little. If a first read yields 2, the next asks for 4.
    const size_t n = std::fread(chunk + in.avail, 1, 6 - in.avail, *stream);
    in.avail += n;
    if (n == 0) {
      in.end = true;
      in.failed = std::ferror(*stream) != 0;
    }
  }
  in.next = chunk;
  const int kind = vesk_file_compression(chunk, in.avail);
  if (compression != nullptr)
    *compression = kind;
  if (in.failed) {
    std::free(chunk);
    return fail(stream, cause, {VESK_ERR_FILEREAD, "cannot read the input"});
  }
  // The bytes looked at are put back by seeking to the start, and the caller keeps the same
  // stream. The size limit plays no part here because nothing is held in memory.
  if (kind == VESK_FILE_PLAIN && start >= 0 && std::fseek(*stream, start, SEEK_SET) == 0) {
    std::free(chunk);
    if (cause != nullptr)
      *cause = nullptr;
    return 0;
  }
  // The first bytes are in the chunk at its start; later fills reuse it
  // whole once they are consumed.
  auto *out = new (std::nothrow) MemoryData;
  if (out == nullptr || alloc_should_fail()) {
    delete out;
    std::free(chunk);
    return fail(stream, cause, {VESK_ERR_ALLOC, "no memory to read the input"});
  }
  Failure result{0, nullptr};
  switch (kind) {
    case VESK_FILE_GZIP: result = inflate_all(&in, out, limit); break;
    case VESK_FILE_BZIP2: result = bunzip_all(&in, out, limit); break;
    case VESK_FILE_XZ: result = unxz_all(&in, out, limit); break;
    default: result = copy_all(&in, out, limit); break;
  }
  std::free(chunk);
  if (result.flags != 0) {
    // No stream owns the data yet, so they are released by hand.
    memory_close(out);
    return fail(stream, cause, result);
  }
  // A block much larger than its data gives the surplus back.
  if (out->capacity - out->size > (size_t{1} << 20) && out->size > 0) {
    if (void *block = std::realloc(out->bytes, out->size)) {
      out->bytes = static_cast<unsigned char *>(block);
      out->capacity = out->size;
    }
  }
  // From success on the stream owns the data, and closing it runs memory_close. The missing write
  // function makes it read-only.
  FILE *memory = alloc_should_fail()
                     ? nullptr
                     : fopencookie(out, "rb", cookie_io_functions_t{memory_read, nullptr, memory_seek, memory_close});
  if (memory == nullptr) {
    memory_close(out);
    return fail(stream, cause, {VESK_ERR_ALLOC, "no memory for a stream over the decompressed data"});
  }
  std::fclose(*stream);
  *stream = memory;
  if (cause != nullptr)
    *cause = nullptr;
  return 0;
}

// ---- Compressing on the way out ----

constexpr size_t kOutChunk = size_t{1} << 17;

// The state behind one compressing stream, owned by that stream and deleted in compressing_close.
// Just one of the three library states is started, chosen by kind.
struct Compressor {
  // Borrowed: it is written and flushed here but never closed, so it must outlive this stream.
  FILE *destination = nullptr;
  int kind = VESK_FILE_GZIP;
  // The key by which abandon_compressing finds this object.
  FILE *self = nullptr;    // the stream made over it
  bool abandoned = false;  // closed without ending the data
  Compressor *next = nullptr;
  // Once set it stays set, and feed refuses further data, so nothing is written after a gap.
  bool failed = false;
  // The cause of the first failure, kept because later calls can change errno before it is
  // reported.
  int saved_errno = 0;
  uint64_t written = 0;  // uncompressed bytes taken
  z_stream z{};
  bz_stream b{};
  lzma_stream x = LZMA_STREAM_INIT;
  // Compressed bytes wait here between one library call and the drain that follows it.
  unsigned char out[kOutChunk];

  // Writes what the compressor put in out[0, n).
  bool drain(size_t n) {
    if (n > 0 && std::fwrite(out, 1, n, destination) != n) {
      failed = true;
      // errno may be 0 after a short write, and a failure must not report 0.
      saved_errno = errno != 0 ? errno : EIO;
      return false;
    }
    return true;
  }

  // Feeds n bytes (finish: and ends the data); false on failure.
  bool feed(const unsigned char *data, size_t n, bool finish) {
    if (failed)
      return false;
    for (;;) {
      // Every round hands over input, collects output in out and drains it. The three branches
      // differ in the library they call but leave the same taken, produced and done.
      size_t produced = 0;
      bool done = false;
      size_t taken = 0;
      if (kind == VESK_FILE_GZIP) {
        z.next_in = const_cast<Bytef *>(data);
        z.avail_in = static_cast<uInt>(n < (size_t{1} << 30) ? n : (size_t{1} << 30));
        z.next_out = out;
        z.avail_out = kOutChunk;
        const uInt given = z.avail_in;
        // The end may be announced only with the whole remainder in hand. With 1.5 GiB left, the
        // first round passes 1 GiB with Z_NO_FLUSH and the second passes the rest with Z_FINISH.
        const bool last = finish && z.avail_in == n;
        const int ret = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        taken = given - z.avail_in;
        produced = kOutChunk - z.avail_out;
        // Z_BUF_ERROR is let through: after a round that filled the output exactly, the next call
        // may find nothing left to do.
        if (ret == Z_STREAM_ERROR) {
          failed = true;
          saved_errno = EIO;
          return false;
        }
        // Unused output room shows that deflate has nothing more waiting. If it filled all 131072
        // bytes there may be more, so another round follows.
        done = last ? ret == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0);
      } else if (kind == VESK_FILE_BZIP2) {
        b.next_in = reinterpret_cast<char *>(const_cast<unsigned char *>(data));
        b.avail_in = static_cast<unsigned int>(n < (size_t{1} << 30) ? n : (size_t{1} << 30));
        b.next_out = reinterpret_cast<char *>(out);
        b.avail_out = kOutChunk;
        const unsigned int given = b.avail_in;
        const bool last = finish && b.avail_in == n;
        const int ret = BZ2_bzCompress(&b, last ? BZ_FINISH : BZ_RUN);
        taken = given - b.avail_in;
        produced = kOutChunk - b.avail_out;
        if (ret != BZ_RUN_OK && ret != BZ_FINISH_OK && ret != BZ_STREAM_END) {
          failed = true;
          saved_errno = EIO;
          return false;
        }
        done = last ? ret == BZ_STREAM_END : (b.avail_in == 0 && b.avail_out > 0);
      } else {
        x.next_in = data;
        x.avail_in = n;
        x.next_out = out;
        x.avail_out = kOutChunk;
        // liblzma takes the whole size_t count, so there is no clipping, and a finishing call
        // repeats LZMA_FINISH until the stream ends.
        const lzma_ret ret = lzma_code(&x, finish ? LZMA_FINISH : LZMA_RUN);
        taken = n - x.avail_in;
        produced = kOutChunk - x.avail_out;
        if (ret != LZMA_OK && ret != LZMA_STREAM_END) {
          failed = true;
          saved_errno = ret == LZMA_MEM_ERROR ? ENOMEM : EIO;
          return false;
        }
        done = finish ? ret == LZMA_STREAM_END : (x.avail_in == 0 && x.avail_out > 0);
      }
      data += taken;
      n -= taken;
      // Drained before the test for the end, so that the final bytes reach the destination too.
      if (!drain(produced))
        return false;
      // done speaks for the part handed over; n tells whether clipping left more input behind.
      if (done && n == 0)
        return true;
    }
  }

  void end() {
    if (kind == VESK_FILE_GZIP)
      (void)deflateEnd(&z);
    else if (kind == VESK_FILE_BZIP2)
      (void)BZ2_bzCompressEnd(&b);
    else
      lzma_end(&x);
  }
};

// The open compressing streams, so that one can be abandoned by its FILE.
std::mutex compressors_lock;
// Head of a singly linked list, joined through next and guarded by compressors_lock.
Compressor *compressors = nullptr;

void forget(Compressor *c) {
  std::lock_guard<std::mutex> guard(compressors_lock);
  // Walks the links themselves, so removing the first entry needs no special case; a compressor
  // not in the list changes nothing.
  for (Compressor **p = &compressors; *p != nullptr; p = &(*p)->next) {
    if (*p == c) {
      *p = c->next;
      return;
    }
  }
}

ssize_t compressing_write(void *cookie, const char *buffer, size_t n) {
  auto *c = static_cast<Compressor *>(cookie);
  if (!c->feed(reinterpret_cast<const unsigned char *>(buffer), n, false)) {
    errno = c->saved_errno;
    // The interface expects 0 on failure, not a negative value. The count below goes up once the
    // whole buffer has been taken.
    return 0;
  }
  c->written += n;
  return static_cast<ssize_t>(n);
}

int compressing_seek(void *cookie, off64_t *offset, int whence) {
  auto *c = static_cast<Compressor *>(cookie);
  // A request to move by 0 from the current place is how stdio asks for the position, and it is
  // the one form answered. The answer counts uncompressed bytes, not those in the destination.
  if (whence != SEEK_CUR || *offset != 0) {
    errno = ESPIPE;
    return -1;
  }
  *offset = static_cast<off64_t>(c->written);
  return 0;
}

int compressing_close(void *cookie) {
  auto *c = static_cast<Compressor *>(cookie);
  // Taken off the list first, so that no search can reach an object about to be deleted.
  forget(c);
  if (c->abandoned) {
    // A cut stream stays cut: no end is written that would make it look
    // whole.
    const bool flushed = !c->failed && std::fflush(c->destination) == 0;
    c->end();
    delete c;
    return flushed ? 0 : -1;
  }
  // No data, just the end mark. After an earlier failure feed refuses at once, so saved_errno
  // still names the first cause.
  bool ok = c->feed(nullptr, 0, true);
  if (ok && std::fflush(c->destination) != 0) {
    ok = false;
    c->saved_errno = errno != 0 ? errno : EIO;
  }
  // Copied out because c is gone by the time errno is set, and set last because the calls in
  // between may change it.
  const int saved = c->saved_errno;
  c->end();
  delete c;
  if (!ok) {
    errno = saved;
    return -1;
  }
  return 0;
}

int open_compressing(FILE *destination, int kind, int level, FILE **stream) {
  VESK_FAIL_IF(stream == nullptr, VESK_ERR_ARGUMENT);
  *stream = nullptr;
  // The output pointer is already null here, so each failure from this point leaves the caller
  // without a stream. Level 0 is accepted as a request for the default, not for storing without
  // compression.
  VESK_FAIL_IF(destination == nullptr || level < 0 || level > 9, VESK_ERR_ARGUMENT);
  VESK_FAIL_IF(kind != VESK_FILE_GZIP && kind != VESK_FILE_BZIP2 && kind != VESK_FILE_XZ, VESK_ERR_ARGUMENT);
  VESK_FAIL_IF(alloc_should_fail(), VESK_ERR_ALLOC);
  auto *c = new (std::nothrow) Compressor;
  VESK_FAIL_IF(c == nullptr, VESK_ERR_ALLOC);
  c->destination = destination;
  c->kind = kind;
  int ret = 0;
  if (kind == VESK_FILE_GZIP) {
    // Window bits 15 + 16: a gzip header without name or time.
    ret = deflateInit2(&c->z, level == 0 ? 6 : level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK ? 0
                                                                                                         : VESK_ERR_ALLOC;
  } else if (kind == VESK_FILE_BZIP2) {
    // The default is 9 for bzip2, against 6 for the other two.
    ret = BZ2_bzCompressInit(&c->b, level == 0 ? 9 : level, 0, 0) == BZ_OK ? 0 : VESK_ERR_ALLOC;
  } else {
    ret = lzma_easy_encoder(&c->x, static_cast<uint32_t>(level == 0 ? 6 : level), LZMA_CHECK_CRC64) == LZMA_OK
              ? 0
              : VESK_ERR_ALLOC;
  }
  if (ret != 0) {
    // Deleted without end(), since the library state was never started.
    delete c;
    VESK_FAIL_IF(true, VESK_ERR_ALLOC);
  }
  FILE *f = fopencookie(c, "wb", cookie_io_functions_t{nullptr, compressing_write, compressing_seek, compressing_close});
  if (f == nullptr) {
    // Without a stream compressing_close will not run, so its cleanup is done here.
    c->end();
    delete c;
    VESK_FAIL_IF(true, VESK_ERR_ALLOC);
  }
  c->self = f;
  {
    // Entered once self is set, so a search by stream does not meet an entry without one.
    std::lock_guard<std::mutex> guard(compressors_lock);
    c->next = compressors;
    compressors = c;
  }
  *stream = f;
  return 0;
}

int abandon_compressing(FILE *stream) {
  VESK_FAIL_IF(stream == nullptr, VESK_ERR_ARGUMENT);
  {
    // The lock covers the search and the mark, and is released before fclose. Closing runs
    // compressing_close, whose forget takes the same mutex, so holding it across the close would
    // deadlock.
    std::lock_guard<std::mutex> guard(compressors_lock);
    Compressor *c = compressors;
    while (c != nullptr && c->self != stream)
      c = c->next;
    // A stream not made by open_compressing is reported and left open.
    VESK_FAIL_IF(c == nullptr, VESK_ERR_NOTFOUND);
    c->abandoned = true;
  }
  // fclose first passes on what stdio still buffers, so those bytes go through the compressor
  // before the close sees the mark.
  VESK_FAIL_IF(std::fclose(stream) != 0, VESK_ERR_FILECLOSE);
  return 0;
}

}  // namespace
}  // namespace vesk::detail

extern "C" {

// Reads digits with an optional unit, and writes *limit only on success. "16GiB" gives n = 16 and
// a shift of 30, which is 17179869184.
VESK_API int vesk_parse_decompressed_limit(const char *text, unsigned long long *limit) {
  if (text == nullptr || limit == nullptr)
    return VESK_ERR_ARGUMENT;
  const char *p = text;
  unsigned long long n = 0;
  while (*p >= '0' && *p <= '9') {
    if (__builtin_mul_overflow(n, 10ULL, &n) ||
        __builtin_add_overflow(n, static_cast<unsigned long long>(*p - '0'), &n))
      return VESK_ERR_ARGUMENT;
    ++p;
  }
  // At least one digit is required, so an empty text, a sign or a leading space is refused.
  if (p == text)
    return VESK_ERR_ARGUMENT;
  int shift = 0;
  if (*p != '\0') {
    switch (*p) {
      case 'k': case 'K': shift = 10; break;
      case 'm': case 'M': shift = 20; break;
      case 'g': case 'G': shift = 30; break;
      case 't': case 'T': shift = 40; break;
      case 'b': case 'B': break;
      default: return VESK_ERR_ARGUMENT;
    }
    const char *rest = p + 1;
    // "16GiB" and "16GB" are binary multiples too.
    if ((rest[0] == 'i' || rest[0] == 'I') && (rest[1] == 'B' || rest[1] == 'b'))
      rest += 2;
    else if (rest[0] == 'B' || rest[0] == 'b')
      rest += 1;
    if (*rest != '\0')
      return VESK_ERR_ARGUMENT;
  }
  // Checked before shifting, since a shift drops high bits silently. With "T" the largest number
  // that passes is 16777215; 16777216 is refused.
  if (shift && n > (ULLONG_MAX >> shift))
    return VESK_ERR_ARGUMENT;
  // Zero is refused because open_decompressed reads a limit of 0 as a request for the default.
  if ((n << shift) == 0)
    return VESK_ERR_ARGUMENT;
  *limit = n << shift;
  return 0;
}

VESK_API int vesk_file_compression(const void *head, size_t size) {
  if (head == nullptr)
    return VESK_FILE_PLAIN;
  const auto *h = static_cast<const unsigned char *>(head);
  if (size >= 2 && h[0] == 0x1F && h[1] == 0x8B)
    return VESK_FILE_GZIP;
  // The fourth byte is the block size digit, 1 to 9. Checking it keeps a text that merely begins
  // with "BZh" from being taken as compressed.
  if (size >= 4 && h[0] == 'B' && h[1] == 'Z' && h[2] == 'h' && h[3] >= '1' && h[3] <= '9')
    return VESK_FILE_BZIP2;
  static const unsigned char xz[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
  if (size >= 6 && std::memcmp(h, xz, 6) == 0)
    return VESK_FILE_XZ;
  // Input too short for a signature ends up here too: the three bytes "BZh" alone count as plain.
  return VESK_FILE_PLAIN;
}

VESK_API int vesk_open_decompressed(FILE **stream, unsigned long long limit, int *compression,
                                    const char **cause) {
  // Both outputs get a value before any check, so they can be read after every return.
  if (compression != nullptr)
    *compression = VESK_FILE_PLAIN;
  if (cause != nullptr)
    *cause = nullptr;
  // This refusal leaves *stream as it was, unlike the later failures, which close it.
  if (stream == nullptr || *stream == nullptr) {
    if (cause != nullptr)
      *cause = "no stream given";
    return VESK_ERR_ARGUMENT;
  }
  return vesk::detail::open_decompressed(stream, limit, compression, cause);
}

VESK_API int vesk_open_compressing(FILE *destination, int compression, int level, FILE **stream) {
  return vesk::detail::open_compressing(destination, compression, level, stream);
}

VESK_API int vesk_abandon_compressing(FILE *stream) { return vesk::detail::abandon_compressing(stream); }

}  // extern "C"
