// The file object: life and connections, folded character input, lines,
// output with line-end translation, the token buffer, full disks and
// memory files that spill.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/vesk_core_internal.h"
#include "io_test_util.h"
#include "vesk_alloc.h"
#include "vesk_context.h"
#include "vesk_file.h"
#include "vesk_flags.h"
#include "vesk_handle.h"

using namespace vesk_test;

namespace {

// Selects what is behind a file object, so that the same cases can be run on both.
enum class Kind { Stream, Memory };

FilePtr file_with(Kind kind, const std::string &bytes) {
  return kind == Kind::Stream ? stream_file_with(bytes) : memory_file_with(bytes);
}

// Collects characters until -1. Bytes have to arrive as 0 to 255, or byte 255 could not be told
// from the end.
std::string read_folded(vesk_file *f) {
  std::string out;
  for (int c; (c = vesk_read_character(f)) != -1;) {
    EXPECT_GE(c, 0);
    EXPECT_LE(c, 255);
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Each TEST_P of this suite runs once for a stream and once for a memory file, through the
// instantiation further down.
class ReadCharacter : public testing::TestWithParam<Kind> {};

TEST_P(ReadCharacter, FoldsLineEndsSkipsNulsAndCountsColumns) {
  // Two different line-end characters side by side fold into one line feed, while two equal ones
  // are two line ends. Lines count from 0, and the column is the one after the last character. A
  // tab goes to the next multiple of 8, so "abc" and a tab end at 8, and eight letters and a tab
  // at 16. NULs add nothing to the column.
  struct Case {
    std::string input, folded;
    unsigned line, column;
  };
  const Case cases[] = {
      {"a\r\nb", "a\nb", 1, 1},
      {"a\n\rb", "a\nb", 1, 1},
      {"a\nb", "a\nb", 1, 1},
      {"a\rb", "a\nb", 1, 1},
      {"\r\r", "\n\n", 2, 0},
      {"\n\n", "\n\n", 2, 0},
      {"\r\n\r\n", "\n\n", 2, 0},
      {std::string("a\0b\0\0", 5), "ab", 0, 2},
      {std::string("\r\0\nx", 4), "\nx", 1, 1},  // a NUL inside a pair does not split it
      {"abc\t", "abc\t", 0, 8},
      {"abcdefgh\t", "abcdefgh\t", 0, 16},
      {"\t\t", "\t\t", 0, 16},
      {"", "", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    FilePtr f = file_with(GetParam(), c.input);
    // This call does the reading, so it has to come before the checks of line and column.
    EXPECT_EQ(read_folded(f.get()), c.folded);
    EXPECT_EQ(f->line, c.line);
    EXPECT_EQ(f->column, c.column);
    EXPECT_EQ(f->last_read, -1);
  }
}

TEST_P(ReadCharacter, RawBytesCrossTheReadAheadIntact) {
  std::string bytes;
  // The factor 7 shares no divisor with 256, so each byte value occurs, 0 and 255 among them, and
  // 10000 bytes need more than one read-ahead of 4096.
  for (int k = 0; k < 10000; ++k)
    bytes.push_back(static_cast<char>(k * 7 % 256));
  FilePtr f = file_with(GetParam(), bytes);
  std::string got;
  for (int c; (c = vesk_get_character(f.get())) != -1;)
    got.push_back(static_cast<char>(c));
  EXPECT_EQ(got, bytes);
  // The end is lasting: asking again gives -1 again.
  EXPECT_EQ(vesk_get_character(f.get()), -1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadCharacter, testing::Values(Kind::Stream, Kind::Memory),
                         [](const testing::TestParamInfo<Kind> &info) {
                           // The names become part of the test names, where only letters, digits
                           // and underscores are allowed.
                           return std::string(info.param == Kind::Stream ? "stream" : "memory");
                         });

// The second line has 100 characters and an ordinary file has a limit of 80 columns, so it alone
// should warn. The same text read through a wide file must stay silent.
TEST(ReadLine, WarnsOnceForALongLineOnlyBeyondTheLimit) {
  const std::string text = "short\n" + std::string(100, 'x') + "\nend";
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    vesk_file *raw = nullptr;
    ASSERT_EQ((wide ? vesk_make_widefile : vesk_make_file)(&raw, stream_with(text)), 0);
    FilePtr f(raw);
    const char *line = nullptr;
    // The capture covers both reads, so a warning for the short line or a second one for the long
    // line would show up in the text compared below.
    testing::internal::CaptureStderr();
    ASSERT_EQ(vesk_read_line(f.get(), &line), 0);
    EXPECT_STREQ(line, "short\n");
    ASSERT_EQ(vesk_read_line(f.get(), &line), 0);
    EXPECT_EQ(std::string(line), std::string(100, 'x') + "\n");
    // Fetching the text also ends the capture, which has to happen before the loop starts another.
    const std::string err = testing::internal::GetCapturedStderr();
    if (wide) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err, " Vesk: warning -- input line 2 over size limit\n");
    }
    // The last line has no line feed: the input ends first.
    EXPECT_EQ(vesk_read_line(f.get(), &line), VESK_ERR_FILEREAD);
    // The unfinished line "end" is reported as an error, yet its three characters are kept in the
    // buffer for the caller.
    EXPECT_EQ(f->buffer_used, 3u);
  }
}

TEST(WriteCharacter, TranslatesLineEndsByTheEncoding) {
  struct Case {
    int encoding;
    std::string bytes;
  };
  const Case cases[] = {
      {VESK_ENC_CRTERM | VESK_ENC_LFTERM, "a\r\nb\t"},
      {VESK_ENC_LFTERM, "a\nb\t"},
      {VESK_ENC_CRTERM, "a\rb\t"},
      {0, "ab\t"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.encoding);
    FilePtr f = make_file();
    f->write_encoding = c.encoding;
    ASSERT_EQ(vesk_write_string(f.get(), "a\nb\t"), 0);
    EXPECT_EQ(f->line, 1u);
    EXPECT_EQ(f->column, 8u);
    EXPECT_EQ(written_content(f.get()), c.bytes);
  }
}

// The functions for single characters answer a null file with -1, those for strings, flushing and
// lines with an error code.
TEST(WriteCharacter, NullArgumentsAreRefused) {
  EXPECT_EQ(vesk_put_character(nullptr, 'a'), -1);
  EXPECT_EQ(vesk_write_character(nullptr, 'a'), -1);
  EXPECT_EQ(vesk_read_character(nullptr), -1);
  EXPECT_EQ(vesk_get_character(nullptr), -1);
  FilePtr f = make_file();
  EXPECT_EQ(vesk_put_string(f.get(), nullptr), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_write_string(nullptr, "x"), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_flush_characters(nullptr), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_read_line(nullptr, nullptr), VESK_ERR_ARGUMENT);
}

TEST(FileLife, ConnectionsShareOneObjectAndTheLastClosesIt) {
  FILE *s = stream_with("x");
  vesk_file *f = nullptr;
  ASSERT_EQ(vesk_add_fileconnection(&f, s), 0);  // a null object is made
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->columnlimit, 80u);
  EXPECT_EQ(f->temporary, 0);
  // A null stream or the file's own stream adds a connection, so the count goes from 1 to 3.
  EXPECT_EQ(vesk_add_fileconnection(&f, nullptr), 0);
  EXPECT_EQ(vesk_add_fileconnection(&f, s), 0);
  FILE *other = std::tmpfile();
  // A different stream cannot join an existing object. It is not counted and remains the caller's
  // to close.
  EXPECT_EQ(vesk_add_fileconnection(&f, other), VESK_ERR_NOTFOUND);
  std::fclose(other);
  EXPECT_EQ(vesk_file_connections(f), 3u);
  EXPECT_EQ(vesk_delete_fileconnection(&f), 0);
  EXPECT_EQ(vesk_delete_fileconnection(&f), 0);
  EXPECT_EQ(vesk_file_connections(f), 1u);
  EXPECT_EQ(vesk_delete_fileconnection(&f), 0);  // frees and closes
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(vesk_file_connections(nullptr), 0u);
  EXPECT_EQ(vesk_delete_fileconnection(&f), VESK_ERR_ARGUMENT);
  // Freeing nothing counts as success, unlike deleting a connection through a null pointer just
  // above.
  EXPECT_EQ(vesk_free_file(&f), 0);
  EXPECT_EQ(vesk_free_file(nullptr), 0);
}

TEST(FileLife, MakingFailsCleanlyWhenMemoryRunsOut) {
  // Making a file needs more than one allocation, so neither 0 nor 1 granted is enough, and in
  // both cases no half-made object may be handed out.
  for (long n = 0; n < 2; ++n) {
    vesk::detail::set_alloc_countdown(n);
    vesk_file *f = nullptr;
    EXPECT_EQ(vesk_make_file(&f, nullptr), VESK_ERR_ALLOC);
    EXPECT_EQ(f, nullptr);
    vesk::detail::set_alloc_countdown(-1);
  }
}

TEST(MemoryFile, KeepsWhatIsWrittenAndNeverTouchesAStream) {
  FilePtr f = make_file();
  // Without a stream the file is marked as a memory file.
  EXPECT_EQ(f->temporary, 1);
  std::string expect;
  for (int k = 0; k < 20000; ++k) {
    ASSERT_EQ(vesk_put_character(f.get(), 'a' + k % 26), 0);
    expect.push_back(static_cast<char>('a' + k % 26));
  }
  ASSERT_EQ(vesk_flush_characters(f.get()), 0);
  EXPECT_EQ(memory_content(f.get()), expect);
  // Reading and writing share one place, and after writing it is at the end, so the file has to be
  // moved back before its content can be read.
  EXPECT_EQ(vesk_get_character(f.get()), -1);  // the place is at the end
  ASSERT_EQ(vesk_set_fileposition(f.get(), 0, SEEK_SET), 0);
  EXPECT_EQ(vesk_get_character(f.get()), 'a');
}

TEST(MemoryFile, SpillsToItsStreamWhenMemoryRunsOut) {
  vesk_context *context = nullptr;
  ASSERT_EQ(vesk_make_context(&context), 0);
  vesk_file *t = nullptr;
  // The temporary file starts in memory but has a stream, which is what makes spilling possible.
  ASSERT_EQ(vesk_open_temporary(context, &t), 0);
  std::string expect;
  for (int k = 0; k < 3000; ++k)
    expect.push_back(static_cast<char>(k % 251));
  for (char c : expect)
    ASSERT_EQ(vesk_put_character(t, static_cast<unsigned char>(c)), 0);
  // No more memory: the next growth fails and the content goes to the
  // stream; writing carries on there.
  vesk::detail::set_alloc_countdown(0);
  // Adds 4 * 3000 = 12000 bytes to the first 3000. No call may fail although no memory is granted,
  // because the stream takes over.
  for (int round = 0; round < 4; ++round)
    for (int k = 0; k < 3000; ++k) {
      const char c = static_cast<char>((k * 13 + round) % 256);
      ASSERT_EQ(vesk_put_character(t, static_cast<unsigned char>(c)), 0);
      expect.push_back(c);
    }
  ASSERT_EQ(vesk_flush_characters(t), 0);
  // Switched off before reading back, since the block of 14900 bytes needs a buffer of that size.
  vesk::detail::set_alloc_countdown(-1);
  EXPECT_EQ(t->temporary, 0);
  long end = 0;
  ASSERT_EQ(vesk_get_fileposition(t, &end), 0);
  // The position has to count the bytes written before the spill as well as those after it, 15000
  // in all.
  EXPECT_EQ(end, static_cast<long>(expect.size()));
  // Read back through the file object from a remembered position.
  ASSERT_EQ(vesk_set_fileposition(t, 100, SEEK_SET), 0);
  ASSERT_EQ(vesk_get_block(t, expect.size() - 100), 0);
  EXPECT_EQ(std::string(t->buffer, t->buffer_used), expect.substr(100));
  EXPECT_EQ(vesk_close_temporary(context, &t), 0);
  EXPECT_EQ(vesk_free_context(&context), 0);
}

TEST(StreamFile, AFullDiskReachesTheCaller) {
  FILE *full = std::fopen("/dev/full", "w");
  if (full == nullptr)
    GTEST_SKIP() << "no /dev/full";
  FilePtr f = make_file(full);
  // Succeeds because the text only goes into the buffer; the full disk is met at the flush.
  ASSERT_EQ(vesk_put_string(f.get(), "data"), 0);
  EXPECT_EQ(vesk_flush_characters(f.get()), VESK_ERR_FILEWRITE);
  // Filling the buffer flushes it, and the error stops the string.
  std::string big(10000, 'x');
  EXPECT_EQ(vesk_put_string(f.get(), big.c_str()), VESK_ERR_FILEWRITE);
  // Characters that could not be written must not pile up beyond the buffer.
  EXPECT_LE(f->characters_used, f->characters_size);
  ASSERT_EQ(vesk_set_buffersize(f.get(), 100), 0);
  EXPECT_EQ(vesk_put_block(f.get(), 100), VESK_ERR_FILEWRITE);
  // Drops what is pending, so that nothing is left to write when the file is freed.
  f->characters_used = 0;
}

TEST(TokenBuffer, SavesTrimsAndPlaces) {
  FilePtr f = make_file();
  // An address that must not be read and a count of 99 show that the call overwrites both when the
  // buffer is empty.
  const char *b = reinterpret_cast<const char *>(1);
  size_t n = 99;
  ASSERT_EQ(vesk_get_buffer(f.get(), &b, &n), 0);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(n, 0u);

  // Places 0 to 9 are filled with blanks, so the used length is 10 + 1 = 11, and a terminator
  // follows that is not counted.
  ASSERT_EQ(vesk_save_character_at(f.get(), 'z', 10), 0);
  EXPECT_EQ(f->buffer_used, 11u);
  EXPECT_EQ(std::string(f->buffer, 12), std::string("          z\0", 12));
  // Writing inside the used part changes one character and does not shorten the rest.
  ASSERT_EQ(vesk_save_character_at(f.get(), 'q', 3), 0);  // replaces
  EXPECT_STREQ(f->buffer, "   q      z");

  ASSERT_EQ(vesk_reset_buffer(f.get()), 0);
  // Blanks are held until the line feed comes, which removes the run after "ab". The carriage
  // return starts no trimming, so the blank after "y" stays.
  for (char c : std::string("x\ty \r ab \t\v\f "))
    ASSERT_EQ(vesk_save_character_trim(f.get(), c), 0);
  ASSERT_EQ(vesk_save_character_trim(f.get(), '\n'), 0);
  EXPECT_STREQ(f->buffer, "x\ty \r ab\n");  // only the current line is trimmed

  ASSERT_EQ(vesk_reset_buffer(f.get()), 0);
  for (char c : std::string("ab   "))
    ASSERT_EQ(vesk_save_character_trim(f.get(), c), 0);
  ASSERT_EQ(vesk_save_character_trim(f.get(), '\n'), 0);
  EXPECT_STREQ(f->buffer, "ab\n");
  ASSERT_EQ(vesk_get_buffer(f.get(), &b, &n), 0);
  EXPECT_EQ(b, f->buffer);
  EXPECT_EQ(n, 3u);
}

// A buffer is kept while its size is at least the request and less than twice the request. For 100
// that means requests from 51 to 100. At 50 it shrinks, and at 0 it is released.
TEST(TokenBuffer, ResizesOnlyOutsideTheHalfToFullBand) {
  FilePtr f = make_file();
  ASSERT_EQ(vesk_set_buffersize(f.get(), 100), 0);
  EXPECT_EQ(f->buffer_size, 100u);
  ASSERT_EQ(vesk_set_buffersize(f.get(), 51), 0);  // 100 < 2 * 51: kept
  EXPECT_EQ(f->buffer_size, 100u);
  ASSERT_EQ(vesk_set_buffersize(f.get(), 50), 0);  // twice as large: shrinks
  EXPECT_EQ(f->buffer_size, 50u);
  ASSERT_EQ(vesk_set_buffersize(f.get(), 0), 0);
  EXPECT_EQ(f->buffer, nullptr);
  EXPECT_EQ(f->buffer_size, 0u);

  for (int k = 0; k < 1000; ++k)
    ASSERT_EQ(vesk_save_character(f.get(), 'a' + k % 26), 0);
  EXPECT_EQ(f->buffer_used, 1000u);
  // The terminator is kept up to date beyond the used length, so the buffer can be read as a C
  // string after any save.
  EXPECT_EQ(f->buffer[1000], '\0');
  EXPECT_GE(f->buffer_size, 1003u);
}

TEST(TokenBuffer, FailedGrowthLeavesTheBufferIntact) {
  FilePtr f = make_file();
  for (char c : std::string("abc"))
    ASSERT_EQ(vesk_save_character(f.get(), c), 0);
  vesk::detail::set_alloc_countdown(0);
  int err = 0;
  // The first saves may still fit the room already there, so the loop goes on until one has to
  // grow the buffer.
  for (int k = 0; k < 100 && err == 0; ++k)
    err = vesk_save_character(f.get(), 'x');
  // A far position needs growth at once and must fail the same way, without touching what is
  // there.
  EXPECT_EQ(vesk_save_character_at(f.get(), 'y', 1u << 20), VESK_ERR_ALLOC);
  vesk::detail::set_alloc_countdown(-1);
  EXPECT_EQ(err, VESK_ERR_ALLOC);
  EXPECT_EQ(std::string(f->buffer, 3), "abc");
  EXPECT_EQ(f->buffer[f->buffer_used], '\0');
  // Memory is available again here, so this is about arithmetic: SIZE_MAX - 1 plus the character
  // and a terminator would wrap round to 0 and look like a tiny request.
  EXPECT_EQ(vesk_save_character_at(f.get(), 'y', SIZE_MAX - 1), VESK_ERR_ALLOC);
}

TEST(Coordinates, AreReadAndSet) {
  FilePtr f = make_file();
  ASSERT_EQ(vesk_set_filecoordinates(f.get(), 12, 34), 0);
  unsigned line = 0, column = 0;
  ASSERT_EQ(vesk_get_filecoordinates(f.get(), &line, &column), 0);
  EXPECT_EQ(line, 12u);
  EXPECT_EQ(column, 34u);
  // A caller may leave out values it does not want.
  EXPECT_EQ(vesk_get_filecoordinates(f.get(), nullptr, nullptr), 0);
  EXPECT_EQ(vesk_set_filecoordinates(nullptr, 0, 0), VESK_ERR_ARGUMENT);
}

TEST(CharacterBuffer, MakingRoomKeepsContentAndPlace) {
  FilePtr f = memory_file_with("0123456789");
  ASSERT_EQ(vesk_set_fileposition(f.get(), 4, SEEK_SET), 0);
  ASSERT_EQ(vesk_set_io_buffersize(f.get(), 100000), 0);
  EXPECT_GE(f->characters_size, 100000u);
  // The buffer may move when it grows, so the place has to be kept as a distance from its start,
  // here 4, and not as an old address.
  EXPECT_EQ(f->characters - f->characters_base, 4);
  EXPECT_EQ(memory_content(f.get()), "0123456789");
  EXPECT_EQ(vesk_get_character(f.get()), '4');
  // Making room for output must not cut the content either, although the reading place is in the
  // middle of it.
  ASSERT_EQ(vesk_set_output_buffersize(f.get(), 10), 0);
  EXPECT_EQ(memory_content(f.get()), "0123456789");
  EXPECT_EQ(vesk_reset_characters(f.get()), 0);
}

}  // namespace

namespace {

// A stream that cannot be read (opened for writing only) fails every read:
// the failure is told apart from the end of the input.
TEST(StreamFile, AFailingReadIsNotTheEndOfInput) {
  FILE *w = std::fopen("/dev/null", "w");
  ASSERT_NE(w, nullptr);
  FilePtr f = make_file(w);
  // The error code differs from the -1 that stands for the end, so a loop that waits for -1 alone
  // would not notice the failure.
  EXPECT_EQ(vesk_get_character(f.get()), VESK_ERR_FILEREAD);
  EXPECT_EQ(f->last_read, -1);
  // A new file for each function, so that each one meets the failure on its own first read.
  FilePtr g = make_file(std::fopen("/dev/null", "w"));
  EXPECT_EQ(vesk_read_character(g.get()), VESK_ERR_FILEREAD);
  // A failed read is not a character and must not move the column.
  EXPECT_EQ(g->column, 0u);
  FilePtr h = make_file(std::fopen("/dev/null", "w"));
  EXPECT_EQ(vesk_read_line(h.get(), nullptr), VESK_ERR_FILEREAD);
  FilePtr k = make_file(std::fopen("/dev/null", "w"));
  EXPECT_EQ(vesk_get_block(k.get(), 10), VESK_ERR_FILEREAD);
}

}  // namespace

namespace {

// Without a stream to spill to, a memory file that cannot grow keeps what
// it has and says so.
TEST(MemoryFile, WithoutAStreamExhaustedMemoryIsAnError) {
  FilePtr f = make_file();
  vesk::detail::set_alloc_countdown(0);
  int err = 0;
  size_t accepted = 0;
  // The counter also goes up for the call that fails, which is why it is taken back by one below.
  for (; accepted < 100000 && err == 0; ++accepted)
    err = vesk_put_character(f.get(), 'm');
  vesk::detail::set_alloc_countdown(-1);
  EXPECT_EQ(err, VESK_ERR_ALLOC);
  --accepted;  // the last one was refused
  EXPECT_EQ(memory_content(f.get()), std::string(accepted, 'm'));
  // The failed growth has not spoiled the file: the same write works once memory is granted.
  EXPECT_EQ(vesk_put_character(f.get(), 'n'), 0);  // memory is back
}

// Making room when memory has run out spills the content, and reading
// goes on from the same place in the stream.
TEST(MemoryFile, SpillingWhileReadingKeepsThePlace) {
  FILE *s = std::tmpfile();
  FilePtr f = make_file(s);
  // Made with a stream, the file would write there directly. Setting the mark before the first
  // write turns it into a memory file that has somewhere to spill.
  f->temporary = 1;
  ASSERT_EQ(vesk_put_string(f.get(), "0123456789"), 0);
  ASSERT_EQ(vesk_flush_characters(f.get()), 0);
  ASSERT_EQ(vesk_set_fileposition(f.get(), 3, SEEK_SET), 0);
  vesk::detail::set_alloc_countdown(0);
  // The call still reports the failure, since the room asked for was not made, although the
  // content is now in the stream.
  EXPECT_EQ(vesk_set_io_buffersize(f.get(), 1 << 20), VESK_ERR_ALLOC);
  vesk::detail::set_alloc_countdown(-1);
  EXPECT_EQ(f->temporary, 0);
  long at = -1;
  ASSERT_EQ(vesk_get_fileposition(f.get(), &at), 0);
  // The place within the memory content, 3, becomes the same place in the stream; it must not end
  // up at 10, where the spilled bytes stop.
  EXPECT_EQ(at, 3);
  EXPECT_EQ(vesk_get_character(f.get()), '3');
  EXPECT_EQ(stream_content(s), "0123456789");
}

}  // namespace

namespace {

// The log reports the reader's current place from the file object.
TEST(FileHooks, TheLogReadsTheCurrentPositionOfTheFile) {
  FilePtr f = memory_file_with("ab\ncd\n\tx");
  while (vesk_read_character(f.get()) != -1) {
  }
  FILE *log = std::tmpfile();
  vesk_handle_struct handle{};
  handle.logfile = log;
  // The handle only borrows the file, which f still owns and frees.
  handle.file = f.get();
  vesk_log(&handle, "odd", VESK_LOG_ERROR | VESK_LOG_CURRENT_LOCATION);
  EXPECT_EQ(stream_content(log), "Vesk: error input line 3 (9) -- odd\n");
  // Logging at error level also counts the error in the handle.
  EXPECT_EQ(handle.errors, 1);
  std::fclose(log);
}

}  // namespace
