// Blocks, copies, positions, digests of the output and the shared
// temporary file.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "internal/vesk_core_internal.h"
#include "internal/vesk_io_internal.h"
#include "io_test_util.h"
#include "md5.h"
#include "vesk_alloc.h"
#include "vesk_context.h"
#include "vesk_file.h"

using namespace vesk_test;

namespace {

// Byte k is k * 31 + seed * 7 + k / 256, modulo 256. The last term shifts each run of 256 bytes by
// one: with seed 1, byte 0 is 7 and byte 256 is 8. Without it the data would repeat after 256
// bytes, and a block that was skipped, doubled or misplaced by such a multiple would still compare
// equal. Two seeds give sections that can be told apart.
std::string pattern(size_t n, int seed = 1) {
  std::string s;
  s.reserve(n);
  for (size_t k = 0; k < n; ++k)
    s.push_back(static_cast<char>((k * 31 + seed * 7 + (k >> 8)) % 256));
  return s;
}

// Gives the expected digest by hashing the whole input in one update, so a running digest fed in
// pieces can be compared with it.
std::string md5_base64(const std::string &bytes) {
  MD5_CTX c;
  MD5Init(&c);
  // The length is narrowed to unsigned, which holds for the inputs here, 30000 bytes at the
  // largest.
  MD5Update(&c, reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<unsigned>(bytes.size()));
  unsigned char raw[16];
  MD5Final(raw, &c);
  // Sixteen raw bytes take 24 base64 characters, and the 25th place holds the terminator that the
  // conversion to std::string on return relies on.
  char text[25];
  vesk::detail::md5_digest_to64(text, raw);
  return text;
}

// A short read is an error that still delivers: 10 bytes are asked for, 6 exist, and those 6 stay
// in the buffer with buffer_used telling how many count.
TEST(Blocks, AShortMemoryFileGivesWhatItHas) {
  FilePtr f = memory_file_with("abcdef");
  EXPECT_EQ(vesk_get_block(f.get(), 10), VESK_ERR_FILEREAD);
  EXPECT_EQ(f->buffer_used, 6u);
  EXPECT_EQ(std::string(f->buffer, 6), "abcdef");
  // A request for nothing succeeds even at the end of the content, and it resets buffer_used from
  // 6 to 0 so that the earlier bytes no longer count as a result.
  EXPECT_EQ(vesk_get_block(f.get(), 0), 0);
  EXPECT_EQ(f->buffer_used, 0u);
}

// The three reads must join without a gap: 1 byte, then 6000, then the 3999 that are left, 10000
// together. A block read that went straight to the stream would lose what the first character
// pulled into the read-ahead.
TEST(Blocks, StreamBlocksTakeTheReadAheadFirst) {
  const std::string bytes = pattern(10000);
  FilePtr f = stream_file_with(bytes);
  std::string got;
  got.push_back(static_cast<char>(vesk_get_character(f.get())));  // fills the read-ahead
  // This request is larger than the 4095 bytes left in the read-ahead, so the block has to be
  // pieced together from the buffer and 1905 more bytes of the stream.
  ASSERT_EQ(vesk_get_block(f.get(), 6000), 0);
  got.append(f->buffer, f->buffer_used);
  EXPECT_EQ(vesk_get_block(f.get(), 5000), VESK_ERR_FILEREAD);
  got.append(f->buffer, f->buffer_used);
  EXPECT_EQ(got, bytes);
}

// Characters and blocks take different paths to the stream. "head:" is still pending when the
// block is written, so vesk_put_block has to send it out first or the order would be reversed.
TEST(Blocks, PutBlockWritesAfterPendingCharacters) {
  FilePtr f = make_file(std::tmpfile());
  ASSERT_EQ(vesk_put_string(f.get(), "head:"), 0);
  ASSERT_EQ(vesk_set_buffersize(f.get(), 4), 0);
  // A block is handed over in the file's own buffer: size it, fill it, then name the number of
  // bytes to write.
  std::memcpy(f->buffer, "BODY", 4);
  ASSERT_EQ(vesk_put_block(f.get(), 4), 0);
  // Five bytes do not fit a buffer of four, so the call is refused, and the content check that
  // follows shows that nothing was added.
  EXPECT_EQ(vesk_put_block(f.get(), 5), VESK_ERR_ARGUMENT);
  EXPECT_EQ(written_content(f.get()), "head:BODY");
}

TEST(Copy, EveryPairingOfMemoryAndStreamFiles) {
  const std::string bytes = pattern(20000);
  for (bool from_memory : {false, true})
    for (bool to_memory : {false, true}) {
      SCOPED_TRACE(std::string(from_memory ? "memory" : "stream") + " to " + (to_memory ? "memory" : "stream"));
      FilePtr src = from_memory ? memory_file_with(bytes) : stream_file_with(bytes);
      FilePtr dst = to_memory ? make_file() : make_file(std::tmpfile());
      ASSERT_EQ(vesk_put_string(dst.get(), "<"), 0);  // pending output goes first
      // Taking one byte gives the source a place of 1 and, for a stream, a filled read-ahead. The
      // copy has to go on from there, not from the start or from the stream's own position.
      ASSERT_EQ(vesk_get_character(src.get()), static_cast<unsigned char>(bytes[0]));
      ASSERT_EQ(vesk_copy_file(dst.get(), src.get(), 15000), 0);
      // After 1 + 15000 bytes there are 4999 left. The call reports the shortage, yet those 4999
      // bytes must arrive, as the comparison with all of bytes from index 1 on shows.
      EXPECT_EQ(vesk_copy_file(dst.get(), src.get(), 5000), VESK_ERR_FILEREAD);  // one byte short
      EXPECT_EQ(written_content(dst.get()), "<" + bytes.substr(1));
    }
}

// Memory running out at every allocation of a copy between stream files:
// the copy either completes or fails with VESK_ERR_ALLOC, and what reached
// the destination is always a leading part of the source, never a block
// written twice.
TEST(Copy, RunningOutOfMemoryNeverWritesABlockTwice) {
  // The 13288 bytes span more than three read-aheads of 4096, so memory can run out after part of
  // the output has been written.
  const std::string bytes = pattern(3 * 4096 + 1000);
  bool completed = false;
  // Here n is the number of allocations that succeed before one fails. The sweep ends at the first
  // n that lets the copy finish, and the bound of 8 stops it if none does.
  for (long n = 0; n < 8 && !completed; ++n) {
    SCOPED_TRACE(n);
    FilePtr src = stream_file_with(bytes);
    FILE *s = std::tmpfile();
    FilePtr dst = make_file(s);
    // The countdown is set after both files exist, so their own allocations do not use it up, and
    // it is switched off with -1 before the output is read back.
    vesk::detail::set_alloc_countdown(n);
    const int err = vesk_copy_file(dst.get(), src.get(), bytes.size());
    vesk::detail::set_alloc_countdown(-1);
    const std::string got = written_content(dst.get());
    if (err == 0) {
      EXPECT_TRUE(got == bytes);
      completed = true;
    } else {
      EXPECT_EQ(err, VESK_ERR_ALLOC);
      // A failure has to mean missing bytes: a copy that delivered everything must not report an
      // error.
      EXPECT_LT(got.size(), bytes.size());
      EXPECT_TRUE(got == bytes.substr(0, got.size()));
    }
  }
  // Without this check a copy that failed at each n would pass the loop.
  EXPECT_TRUE(completed);
}

TEST(Copy, ArgumentsAreChecked) {
  FilePtr a = make_file();
  FILE *s = std::tmpfile();
  FilePtr b = make_file(s);
  // Marks b as a stream file, so that taking its stream away below leaves it with neither a stream
  // nor memory content to read.
  b->temporary = 0;
  EXPECT_EQ(vesk_copy_file(nullptr, a.get(), 1), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_copy_file(a.get(), nullptr, 1), VESK_ERR_ARGUMENT);
  // Source and destination may not be the same object.
  EXPECT_EQ(vesk_copy_file(a.get(), a.get(), 1), VESK_ERR_ARGUMENT);
  b->stream = nullptr;  // a stream file whose stream was taken away
  EXPECT_EQ(vesk_copy_file(a.get(), b.get(), 1), VESK_ERR_ARGUMENT);
  // The object no longer knows this stream and so cannot close it when it is freed; the test has
  // to.
  std::fclose(s);
}

TEST(Positions, StreamPositionCountsOnlyConsumedBytes) {
  const std::string bytes = pattern(10000);
  FilePtr f = stream_file_with(bytes);
  for (int k = 0; k < 10; ++k)
    vesk_get_character(f.get());
  long at = -1;
  ASSERT_EQ(vesk_get_fileposition(f.get(), &at), 0);
  EXPECT_EQ(at, 10);
  // The stream has been read 4096 bytes ahead, and 4086 of them are unread. The place is the
  // difference, 4096 - 4086 = 10, which is why the stream's own position cannot be reported as it
  // is.
  EXPECT_EQ(f->characters_used, 4086u);
}

TEST(Positions, MovesInsideTheReadAheadLeaveTheStreamAlone) {
  const std::string bytes = pattern(10000);
  FilePtr f = stream_file_with(bytes);
  for (int k = 0; k < 100; ++k)
    vesk_get_character(f.get());
  // Any seek or refill during the moves would change this value, so comparing with it shows that
  // they were served from the buffer.
  const long stream_at = std::ftell(f->stream);
  struct Move {
    long offset;
    long expect;
  };
  // Offsets are relative, so each row starts where the one before ended: 100 - 100 = 0, 0 + 50 =
  // 50, 50 + 4000 = 4050, 4050 - 4050 = 0, 0 + 4096 = 4096. The last is the end of the window,
  // which still counts as inside.
  const Move moves[] = {{-100, 0}, {50, 50}, {4000, 4050}, {-4050, 0}, {4096, 4096}};
  for (const Move &m : moves) {
    SCOPED_TRACE(m.offset);
    // A non-zero value is planted so that the zero found afterwards must come from the move: bits
    // left from the old place mean nothing at the new one.
    f->bits[0] = 3;
    ASSERT_EQ(vesk_set_fileposition(f.get(), m.offset, SEEK_CUR), 0);
    EXPECT_EQ(std::ftell(f->stream), stream_at);
    EXPECT_EQ(f->bits[0], 0);
    long at = -1;
    ASSERT_EQ(vesk_get_fileposition(f.get(), &at), 0);
    EXPECT_EQ(at, m.expect);
    // Reading at 4096 would refill the buffer and move the stream, so the last row skips it. The
    // other rows step back by one after reading, to leave the place the next row counts from.
    if (m.expect < static_cast<long>(bytes.size()) && m.offset != 4096) {
      EXPECT_EQ(vesk_get_character(f.get()), static_cast<unsigned char>(bytes[m.expect]));
      ASSERT_EQ(vesk_set_fileposition(f.get(), -1, SEEK_CUR), 0);
    }
  }
  // Beyond the window the stream is positioned.
  ASSERT_EQ(vesk_set_fileposition(f.get(), 1000, SEEK_CUR), 0);
  // The place was 4096, and 1000 more is 5096.
  EXPECT_EQ(vesk_get_character(f.get()), static_cast<unsigned char>(bytes[5096]));
  ASSERT_EQ(vesk_set_fileposition(f.get(), -2, SEEK_END), 0);
  EXPECT_EQ(vesk_get_character(f.get()), static_cast<unsigned char>(bytes[9998]));
  ASSERT_EQ(vesk_set_fileposition(f.get(), 7, SEEK_SET), 0);
  EXPECT_EQ(vesk_get_character(f.get()), static_cast<unsigned char>(bytes[7]));
  EXPECT_EQ(vesk_set_fileposition(f.get(), -100, SEEK_SET), VESK_ERR_FILESEEK);
  EXPECT_EQ(vesk_set_fileposition(f.get(), 0, 99), VESK_ERR_ARGUMENT);
}

// Each row starts from the place the row before left. A move may reach the end, 10, but not pass
// it: from 7, a step of 4 would be 11 and is refused, leaving the place at 7.
TEST(Positions, MemoryFilesStayInsideTheirContent) {
  FilePtr f = memory_file_with("0123456789");
  struct Move {
    long position;
    int whence;
    int err;
    long expect;  // the place afterwards
  };
  const Move moves[] = {
      {0, SEEK_END, 0, 10},  {1, SEEK_END, VESK_ERR_FILESEEK, 10}, {-3, SEEK_CUR, 0, 7},
      {4, SEEK_CUR, VESK_ERR_FILESEEK, 7}, {3, SEEK_SET, 0, 3},    {-1, SEEK_SET, VESK_ERR_FILESEEK, 3},
      {-10, SEEK_END, 0, 0}, {LONG_MAX, SEEK_CUR, VESK_ERR_FILESEEK, 0},
  };
  for (const Move &m : moves) {
    SCOPED_TRACE(testing::Message() << m.position << " whence " << m.whence);
    EXPECT_EQ(vesk_set_fileposition(f.get(), m.position, m.whence), m.err);
    long at = -1;
    ASSERT_EQ(vesk_get_fileposition(f.get(), &at), 0);
    EXPECT_EQ(at, m.expect);
  }
  // Moving about changes the place only; the content stays whole.
  EXPECT_EQ(memory_content(f.get()), "0123456789");
  // Writing appends at the end of the content, wherever the place was.
  ASSERT_EQ(vesk_set_fileposition(f.get(), 2, SEEK_SET), 0);
  ASSERT_EQ(vesk_put_string(f.get(), "ab"), 0);
  ASSERT_EQ(vesk_flush_characters(f.get()), 0);
  EXPECT_EQ(memory_content(f.get()), "0123456789ab");
}

// Output is sent down each path used here, namely translated characters, a block, a copy and an
// integer of 8 bits. The digest must cover what reaches the file, 6 + 5000 + 9000 + 1 = 14007
// bytes.
TEST(Digest, CoversEveryByteWrittenWhileItRuns) {
  for (bool memory : {true, false}) {
    SCOPED_TRACE(memory ? "memory" : "stream");
    FilePtr f = memory ? make_file() : make_file(std::tmpfile());
    ASSERT_EQ(vesk_put_string(f.get(), "not digested"), 0);
    // The text before is still pending when the digest starts, and must stay out of it although it
    // is in the file's content.
    ASSERT_EQ(vesk_start_digest(f.get()), 0);
    const std::string block = pattern(5000, 3);
    std::string digested = "text\r\n";
    f->write_encoding = 0x0600;  // CR and LF line ends
    // The digest sees the bytes after translation, so the five characters count as six, with CR
    // and LF at the end.
    ASSERT_EQ(vesk_write_string(f.get(), "text\n"), 0);
    ASSERT_EQ(vesk_set_buffersize(f.get(), block.size()), 0);
    std::memcpy(f->buffer, block.data(), block.size());
    ASSERT_EQ(vesk_put_block(f.get(), block.size()), 0);
    digested += block;
    FilePtr src = memory_file_with(pattern(9000, 5));
    ASSERT_EQ(vesk_copy_file(f.get(), src.get(), 9000), 0);
    digested += pattern(9000, 5);
    ASSERT_EQ(vesk_put_integer(f.get(), 0x55, 0, 8), 0);
    digested += "\x55";
    char text[25];
    // The digest is ended while output may still be pending, so ending it has to take that output
    // in.
    ASSERT_EQ(vesk_end_digest(f.get(), text), 0);
    EXPECT_EQ(f->digest, nullptr);
    EXPECT_EQ(std::string(text), md5_base64(digested));
    EXPECT_EQ(written_content(f.get()), "not digested" + digested);
    EXPECT_EQ(vesk_end_digest(f.get(), text), VESK_ERR_ARGUMENT);  // none in progress
  }
  EXPECT_EQ(vesk_start_digest(nullptr), VESK_ERR_ARGUMENT);
}

TEST(Temporary, IsSharedAndRemadeAfterTheLastUserCloses) {
  vesk_context *context = nullptr;
  ASSERT_EQ(vesk_make_context(&context), 0);
  vesk_file *a = nullptr, *b = nullptr;
  ASSERT_EQ(vesk_open_temporary(context, &a), 0);
  ASSERT_EQ(vesk_open_temporary(context, &b), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, context->temporary);
  EXPECT_EQ(a->temporary, 1);
  EXPECT_NE(a->stream, nullptr);
  EXPECT_EQ(vesk_file_connections(a), 3u);  // the context's hold and two users

  FilePtr stranger = make_file();
  vesk_file *s = stranger.get();
  // Only the context's own temporary file can be closed this way; another file is refused and the
  // caller's pointer is left alone.
  EXPECT_EQ(vesk_close_temporary(context, &s), VESK_ERR_NOTFOUND);
  EXPECT_EQ(s, stranger.get());

  // The count goes from 3 to 2. The caller's pointer is cleared, while the file lives on for b and
  // the context.
  ASSERT_EQ(vesk_close_temporary(context, &a), 0);
  EXPECT_EQ(a, nullptr);
  EXPECT_NE(context->temporary, nullptr);
  // With the last user gone only the context's hold is left, and it is dropped too, so the next
  // open has to make a new file.
  ASSERT_EQ(vesk_close_temporary(context, &b), 0);
  EXPECT_EQ(context->temporary, nullptr);
  EXPECT_EQ(vesk_close_temporary(context, &b), VESK_ERR_ARGUMENT);

  ASSERT_EQ(vesk_open_temporary(context, &a), 0);
  // A new file starts with the context's hold and one user.
  EXPECT_EQ(vesk_file_connections(a), 2u);
  ASSERT_EQ(vesk_put_string(a, "left open"), 0);
  // Freeing the context frees a temporary file still in use.
  EXPECT_EQ(vesk_free_context(&context), 0);
  EXPECT_EQ(vesk_open_temporary(nullptr, &a), VESK_ERR_ARGUMENT);
}

// The tree's temporary file as the binary cells use it: a section is
// appended, read back in part, another appended after a move to the end,
// and both read again, in memory and after the content spilled.
TEST(Temporary, SectionsAppendedAfterReadingLandAtTheEnd) {
  for (bool spilled : {false, true}) {
    SCOPED_TRACE(spilled ? "spilled" : "in memory");
    vesk_context *context = nullptr;
    ASSERT_EQ(vesk_make_context(&context), 0);
    vesk_file *t = nullptr;
    ASSERT_EQ(vesk_open_temporary(context, &t), 0);
    const std::string a = pattern(6000, 1), b = pattern(7000, 2);
    // Returns the start through a pointer because the fatal ASSERT macros need a function
    // returning void. They leave the lambda only, not the test. The start is taken after the move
    // to the end and before the first byte.
    auto append = [&](const std::string &bytes, long *start) {
      ASSERT_EQ(vesk_set_fileposition(t, 0, SEEK_END), 0);
      ASSERT_EQ(vesk_get_fileposition(t, start), 0);
      for (char c : bytes)
        ASSERT_EQ(vesk_put_character(t, static_cast<unsigned char>(c)), 0);
      ASSERT_EQ(vesk_flush_characters(t), 0);
    };
    // Returns a value, so it has to use EXPECT instead of ASSERT.
    auto read_back = [&](long start, size_t n) {
      EXPECT_EQ(vesk_set_fileposition(t, start, SEEK_SET), 0);
      EXPECT_EQ(vesk_get_block(t, n), 0);
      return std::string(t->buffer, t->buffer_used);
    };
    long at_a = -1, at_b = -1;
    if (spilled)
      vesk::detail::set_alloc_countdown(0);
    append(a, &at_a);
    // The flag tells where the content is: 1 while in memory, 0 once it has gone to the stream.
    EXPECT_EQ(t->temporary, spilled ? 0 : 1);
    // A partial read leaves read-ahead in the buffer of a spilled file.
    ASSERT_EQ(vesk_set_fileposition(t, at_a, SEEK_SET), 0);
    EXPECT_EQ(vesk_get_character(t), static_cast<unsigned char>(a[0]));
    // The move to the end inside append has to drop the read-ahead left by the single read, or the
    // second section would not start at 6000.
    append(b, &at_b);
    // Memory must be back before the sections are read, since each read needs a token buffer of
    // 6000 or 7000 bytes.
    vesk::detail::set_alloc_countdown(-1);
    EXPECT_EQ(at_a, 0);
    EXPECT_EQ(at_b, static_cast<long>(a.size()));
    EXPECT_TRUE(read_back(at_a, a.size()) == a);
    EXPECT_TRUE(read_back(at_b, b.size()) == b);
    EXPECT_EQ(vesk_close_temporary(context, &t), 0);
    EXPECT_EQ(vesk_free_context(&context), 0);
  }
}

TEST(Temporary, OpeningSurvivesMemoryRunningOut) {
  vesk_context *context = nullptr;
  ASSERT_EQ(vesk_make_context(&context), 0);
  // Opening needs more than one allocation, so it fails with none and with one granted. The same
  // context serves both rounds, so the first failure must leave nothing behind in it.
  for (long n = 0; n < 2; ++n) {
    vesk::detail::set_alloc_countdown(n);
    vesk_file *t = nullptr;
    EXPECT_EQ(vesk_open_temporary(context, &t), VESK_ERR_ALLOC);
    vesk::detail::set_alloc_countdown(-1);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(context->temporary, nullptr);
  }
  EXPECT_EQ(vesk_free_context(&context), 0);
}

}  // namespace

namespace {

// Every allocation of a typical temporary-file session fails in turn: the
// failure comes back as VESK_ERR_ALLOC (or the memory file spills and goes
// on), the bytes that were accepted are intact, and nothing leaks.
TEST(AllocationFailure, SweepOverATemporaryFileSession) {
  const std::string bytes = pattern(30000, 9);
  bool completed = false;
  for (long n = 0; n < 64 && !completed; ++n) {
    SCOPED_TRACE(n);
    vesk_context *context = nullptr;
    // The context is made before the countdown is set, so that n counts the allocations of the
    // session alone.
    ASSERT_EQ(vesk_make_context(&context), 0);
    vesk::detail::set_alloc_countdown(n);
    vesk_file *t = nullptr;
    int err = vesk_open_temporary(context, &t);
    if (err == 0) {
      // From here each step runs only while err is 0, so the first failure is the one reported at
      // the end of the round.
      err = vesk_start_digest(t);
      for (size_t k = 0; err == 0 && k < bytes.size(); ++k)
        err = vesk_put_character(t, static_cast<unsigned char>(bytes[k]));
      char digest[25];
      if (err == 0)
        err = vesk_end_digest(t, digest);
      if (err == 0) {
        EXPECT_EQ(std::string(digest), md5_base64(bytes));
        err = vesk_set_fileposition(t, 0, SEEK_SET);
      }
      if (err == 0)
        err = vesk_get_block(t, bytes.size());
      if (err == 0) {
        EXPECT_TRUE(std::string(t->buffer, t->buffer_used) == bytes);
        completed = true;
      }
      // The file is closed after a failed step as well, and with the countdown still running, so
      // closing must work without memory.
      EXPECT_EQ(vesk_close_temporary(context, &t), 0);
    }
    vesk::detail::set_alloc_countdown(-1);
    EXPECT_TRUE(err == 0 || err == VESK_ERR_ALLOC) << err;
    EXPECT_EQ(vesk_free_context(&context), 0);
  }
  EXPECT_TRUE(completed);
}

}  // namespace

// Two memory files without a stream are copied between like any others:
// both sides are file objects of the library, and the bytes arrive whole.
TEST(Copy, StreamlessMemoryFilesOnBothSides) {
  const std::string bytes = pattern(9000);
  FilePtr src = memory_file_with(bytes);
  FilePtr dst = make_file();
  // Both streams are null, so a check for copying a file onto itself has to compare the objects;
  // comparing streams would take these two for one file.
  ASSERT_EQ(src->stream, nullptr);
  ASSERT_EQ(dst->stream, nullptr);
  ASSERT_EQ(vesk_copy_file(dst.get(), src.get(), bytes.size()), 0);
  EXPECT_EQ(written_content(dst.get()), bytes);
}
