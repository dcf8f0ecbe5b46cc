// Whole-file compression: what vesk_open_compressing writes,
// vesk_open_decompressed reads back exactly; cut, damaged and expanding
// streams fail with their cause and never give partial data.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "internal/vesk_core_internal.h"
#include "io_test_util.h"
#include "vesk_alloc.h"
#include "vesk_compressed_file.h"

namespace {

using vesk_test::stream_with;

// One row for each compressed format. The name has to match the word the library puts in its
// failure causes, because the tests build the expected messages from it.
struct Format {
  int kind;
  const char *name;
  size_t magic;  // bytes of the magic number
};
// The tests that loop over this table cover a format as soon as it has a row. The bzip2 magic
// takes four bytes because the block size digit after "BZh" belongs to it.
const Format kFormats[] = {{VESK_FILE_GZIP, "gzip", 2}, {VESK_FILE_BZIP2, "bzip2", 4}, {VESK_FILE_XZ, "xz", 6}};

// A payload that compresses but not to nothing: CIF-like text and noise.
std::string payload(size_t n, unsigned seed = 1) {
  std::string s;
  s.reserve(n);
  unsigned x = seed;
  while (s.size() < n) {
    // Unsigned arithmetic wraps, so the sequence depends on the seed alone and a payload can be
    // made again for comparison. The upper bits are used because the low bits of such a generator
    // repeat quickly. From seed 1 the first x is 1103527590; x >> 16 is 16838, which leaves 2
    // modulo 4, so the first byte is x >> 24 = 65, an 'A'.
    x = x * 1103515245u + 12345u;
    if ((x >> 16) % 4 == 0)
      s += "_array_data.data\n";
    else
      s += static_cast<char>(x >> 24);
  }
  // A text piece adds 17 bytes at once and can overshoot, so the surplus is cut off.
  s.resize(n);
  return s;
}

// Packs data through a compressing stream and returns the packed bytes. The order matters: out is
// closed first, which completes the compressed stream, and destination stays open so that it can
// be read afterwards.
std::string compress(int kind, const std::string &data, int level = 0) {
  FILE *destination = std::tmpfile();
  EXPECT_NE(destination, nullptr);
  FILE *out = nullptr;
  EXPECT_EQ(vesk_open_compressing(destination, kind, level, &out), 0);
  // Written in uneven pieces, as a writer would.
  for (size_t at = 0; at < data.size();) {
    // The sizes run 1, 2, 4, 8 and so on at first, since the pieces start at 0, 1, 3 and 7. None
    // is larger than 70001 bytes or than what is left.
    const size_t n = std::min<size_t>(data.size() - at, 1 + at % 70001);
    EXPECT_EQ(std::fwrite(data.data() + at, 1, n, out), n);
    at += n;
  }
  // The position of the compressing stream counts the bytes put in, not the packed bytes that come
  // out.
  EXPECT_EQ(std::ftell(out), static_cast<long>(data.size()));
  EXPECT_EQ(std::fclose(out), 0);
  std::string bytes = vesk_test::stream_content(destination);
  std::fclose(destination);
  return bytes;
}

// A count of 0 ends the loop for a read error as well as for the end, so callers find lost data by
// comparing the contents.
std::string read_all(FILE *f) {
  std::string s;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    s.append(chunk, n);
  return s;
}

// What one attempt at decompression gave. The cause is empty when none was reported, and data is
// filled only on success.
struct Result {
  int err;
  int kind;
  std::string cause;
  std::string data;
};

// Opens packed bytes and reads them to the end. The stream passes to vesk_open_decompressed: on
// success f is the stream to read and close, on failure it comes back null and there is nothing
// left to close.
Result decompress(const std::string &bytes, unsigned long long limit = 0) {
  FILE *f = stream_with(bytes);
  Result r{};
  const char *cause = nullptr;
  r.err = vesk_open_decompressed(&f, limit, &r.kind, &cause);
  // A std::string must not be built from a null pointer, so a missing cause becomes empty text.
  r.cause = cause ? cause : "";
  if (r.err == 0) {
    EXPECT_NE(f, nullptr);
    r.data = read_all(f);
    std::fclose(f);
  } else {
    EXPECT_EQ(f, nullptr);
  }
  return r;
}

TEST(CompressedFile, MagicNumbersTellTheFormat) {
  struct Case {
    // A std::string with an explicit length, because the xz magic ends in a NUL at which a plain C
    // string would stop after five bytes.
    std::string head;
    int kind;
  } cases[] = {
      {"\x1f\x8b\x08", VESK_FILE_GZIP},
      {"BZh9", VESK_FILE_BZIP2},
      {"BZh", VESK_FILE_PLAIN},  // no block size: too few to tell
      {"BZhx", VESK_FILE_PLAIN},
      {std::string("\xfd" "7zXZ\0", 6), VESK_FILE_XZ},
      {std::string("\xfd" "7zXZ", 5), VESK_FILE_PLAIN},
      {"\x1f", VESK_FILE_PLAIN},
      {"data_x\n", VESK_FILE_PLAIN},
      {"", VESK_FILE_PLAIN},
  };
  for (const Case &c : cases)
    EXPECT_EQ(vesk_file_compression(c.head.data(), c.head.size()), c.kind) << c.head;
  // A null pointer is answered as plain even with a length of 6, enough for any of the magic
  // numbers.
  EXPECT_EQ(vesk_file_compression(nullptr, 6), VESK_FILE_PLAIN);
}

// Units are powers of 1024 in either case, so 512K is 512 * 1024 = 524288. The largest 64-bit
// value is accepted and one more is refused, also when only the unit takes it there: 16777216T is
// 2^24 * 2^40 = 2^64.
TEST(CompressedFile, DecompressedLimitsAreReadAsPeopleWriteThem) {
  const struct {
    const char *text;
    // Zero can mark a refusal in this table because a limit of zero is itself refused.
    unsigned long long limit;  // 0: refused
  } cases[] = {
      {"1048576", 1048576},      {"512K", 512ULL << 10},    {"512M", 512ULL << 20},
      {"16GiB", 16ULL << 30},    {"16gb", 16ULL << 30},     {"1T", 1ULL << 40},
      {"7B", 7},                 {"18446744073709551615", ~0ULL},
      {"0", 0},                  {"0G", 0},                 {"", 0},
      {"-1", 0},                 {"12Q", 0},                {"1.5G", 0},
      {"16GiBs", 0},             {"G", 0},                  {"18446744073709551616", 0},
      {"16777216T", 0},
  };
  for (const auto &c : cases) {
    // The 99 is a mark: finding it unchanged after a refusal shows that nothing was stored.
    unsigned long long limit = 99;
    const int err = vesk_parse_decompressed_limit(c.text, &limit);
    if (c.limit) {
      EXPECT_EQ(err, 0) << c.text;
      EXPECT_EQ(limit, c.limit) << c.text;
    } else {
      EXPECT_EQ(err, VESK_ERR_ARGUMENT) << c.text;
      EXPECT_EQ(limit, 99u) << c.text << ": nothing stored";
    }
  }
  unsigned long long limit = 0;
  EXPECT_EQ(vesk_parse_decompressed_limit(nullptr, &limit), VESK_ERR_ARGUMENT);
}

TEST(CompressedFile, EveryFormatRoundTripsAtEveryLevel) {
  // Includes no data at all and a single byte, which must still give a complete stream that is
  // recognised by its magic number.
  const std::string sizes[] = {std::string(), payload(1), payload(100000), payload(3 << 20, 7)};
  for (const Format &f : kFormats) {
    for (const std::string &data : sizes) {
      for (int level : {0, 1, 9}) {
        // This leaves 3 * 3 + 1 = 10 round trips for a format.
        if (data.size() > 100000 && level != 1)
          continue;  // the large payload once per format is enough
        const std::string packed = compress(f.kind, data, level);
        EXPECT_EQ(vesk_file_compression(packed.data(), packed.size()), f.kind) << f.name;
        const Result r = decompress(packed);
        ASSERT_EQ(r.err, 0) << f.name << " " << data.size() << " level " << level << ": " << r.cause;
        EXPECT_EQ(r.kind, f.kind);
        // Compared inside EXPECT_TRUE so that a mismatch prints the format, size and level, not
        // megabytes of data.
        EXPECT_TRUE(r.data == data) << f.name << " " << data.size() << " level " << level;
      }
    }
  }
}

// A gzip header has a field for the time, and a clock value there could make two packings of the
// same data differ.
TEST(CompressedFile, GzipOutputIsTheSameForTheSameInput) {
  const std::string data = payload(5000);
  EXPECT_EQ(compress(VESK_FILE_GZIP, data), compress(VESK_FILE_GZIP, data));
}

TEST(CompressedFile, ConcatenatedStreamsReadWholeAndZeroPaddingIsIgnored) {
  // Different seeds and lengths make a lost, doubled or swapped part visible in the joined result.
  const std::string a = payload(30000, 3), b = payload(20000, 4);
  for (const Format &f : kFormats) {
    const std::string both = compress(f.kind, a) + compress(f.kind, b);
    Result r = decompress(both);
    ASSERT_EQ(r.err, 0) << f.name << ": " << r.cause;
    EXPECT_TRUE(r.data == a + b) << f.name;
    r = decompress(both + std::string(1000, '\0'));
    ASSERT_EQ(r.err, 0) << f.name << ": " << r.cause;
    EXPECT_TRUE(r.data == a + b) << f.name;
  }
}

TEST(CompressedFile, DataAfterTheStreamIsRefused) {
  for (const Format &f : kFormats) {
    const std::string packed = compress(f.kind, payload(1000));
    // The second tail hides a byte behind four zeros: skipping padding must not end the search for
    // stray data. The explicit length keeps the zeros in the string.
    for (const std::string &tail : {std::string("garbage"), std::string("\0\0\0\0x", 5)}) {
      const Result r = decompress(packed + tail);
      EXPECT_EQ(r.err, VESK_ERR_FORMAT) << f.name;
      EXPECT_FALSE(r.cause.empty());
      EXPECT_NE(r.cause.find(f.name), std::string::npos) << r.cause;
    }
  }
}

// Every cut of a stream after its magic number fails: the end of the data
// is part of the data.
TEST(CompressedFile, EveryTruncationFails) {
  const std::string data = payload(4000, 9);
  for (const Format &f : kFormats) {
    const std::string packed = compress(f.kind, data);
    // Cuts start at the length of the magic number, since anything shorter is taken for a plain
    // file and would be read with success.
    for (size_t n = f.magic; n < packed.size(); ++n) {
      const Result r = decompress(packed.substr(0, n));
      ASSERT_NE(r.err, 0) << f.name << " cut to " << n << " of " << packed.size();
      // Either error will do here, because a cut may fall in the header, where it need not be
      // recognised as a truncation.
      ASSERT_TRUE(r.err == VESK_ERR_FILEREAD || r.err == VESK_ERR_FORMAT) << r.err;
      ASSERT_NE(r.cause.find(f.name), std::string::npos) << r.cause;
    }
    // A cut inside the data (not the header) is named as one.
    const Result r = decompress(packed.substr(0, packed.size() / 2));
    EXPECT_EQ(r.err, VESK_ERR_FILEREAD);
    EXPECT_EQ(r.cause, std::string("truncated ") + f.name + " stream");
  }
}

TEST(CompressedFile, DamageIsCaughtByTheFormatsChecks) {
  const std::string data = payload(20000, 11);
  for (const Format &f : kFormats) {
    const std::string packed = compress(f.kind, data);
    size_t caught = 0, tried = 0;
    // From byte 12: a gzip header's time and system bytes are not checked.
    for (size_t at = 12; at < packed.size(); at += 37) {
      std::string bad = packed;
      // Flipping one bit guarantees that the byte changes, whatever its value was.
      bad[at] = static_cast<char>(bad[at] ^ 0x10);
      const Result r = decompress(bad);
      ++tried;
      // A damaged stream never reads as success with other data.
      if (r.err == 0)
        EXPECT_TRUE(r.data == data) << f.name << " byte " << at;
      else
        ++caught;
    }
    // Stricter than the check in the loop, which lets a flip pass if the data is still right: each
    // sampled flip has to be reported.
    EXPECT_EQ(caught, tried) << f.name;
    std::string bad = packed;
    // Damage in the middle has to be called corrupt and not truncated, since no bytes are missing.
    bad[packed.size() / 2] = static_cast<char>(bad[packed.size() / 2] ^ 0x10);
    const Result r = decompress(bad);
    EXPECT_EQ(r.err, VESK_ERR_FORMAT) << f.name;
    EXPECT_EQ(r.cause, std::string("corrupt ") + f.name + " stream");
  }
}

TEST(CompressedFile, ExpansionPastTheLimitIsRefused) {
  const std::string zeros(8 << 20, '\0');
  for (const Format &f : kFormats) {
    const std::string bomb = compress(f.kind, zeros, 9);
    // Makes sure that the case is a real expansion: 8 MiB out of less than 64 KiB is more than 128
    // times.
    ASSERT_LT(bomb.size(), size_t{64} << 10) << f.name;
    Result r = decompress(bomb, 1 << 20);
    EXPECT_EQ(r.err, VESK_ERR_OVERFLOW) << f.name;
    EXPECT_EQ(r.cause, std::string(f.name) + " stream expands past the size limit");
    // At the limit exactly it is read; one byte less is refused.
    r = decompress(bomb, zeros.size());
    EXPECT_EQ(r.err, 0) << f.name;
    EXPECT_EQ(r.data.size(), zeros.size());
    // The limit is inclusive, so with the 8388608 bytes of this payload a limit of 8388607 is the
    // largest one that must fail.
    EXPECT_EQ(decompress(bomb, zeros.size() - 1).err, VESK_ERR_OVERFLOW) << f.name;
  }
}

TEST(CompressedFile, PlainStreamsStayAsTheyAre) {
  // A file that can be sought is handed back, at the place it was.
  FILE *f = stream_with("#\\#CIF_2.0\ndata_x\n");
  // Starting at byte 1 shows that looking for a magic number neither rewinds the stream nor uses
  // up bytes: the text read later lacks just the first '#'.
  ASSERT_EQ(std::fseek(f, 1, SEEK_SET), 0);
  FILE *const original = f;
  int kind = -1;
  ASSERT_EQ(vesk_open_decompressed(&f, 0, &kind, nullptr), 0);
  EXPECT_EQ(f, original);
  EXPECT_EQ(kind, VESK_FILE_PLAIN);
  EXPECT_EQ(read_all(f), "\\#CIF_2.0\ndata_x\n");
  std::fclose(f);

  // Shorter than any magic number, and empty.
  for (const std::string &s : {std::string("d"), std::string()}) {
    // With 1 or 0 bytes the look at the head comes up short, which must not be taken for a read
    // error.
    const Result r = decompress(s);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.data, s);
  }
}

// A pipe cannot be sought: plain or compressed, it comes back as a memory
// stream that can.
TEST(CompressedFile, PipesBecomeMemoryStreamsThatCanBeSought) {
  const std::string data = payload(300000, 5);
  for (int kind : {VESK_FILE_PLAIN, VESK_FILE_GZIP}) {
    const std::string bytes = kind == VESK_FILE_PLAIN ? data : compress(kind, data);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    FILE *reader = ::fdopen(fds[0], "rb");
    ASSERT_NE(reader, nullptr);
    // The pipe holds less than the data: a child feeds it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child gives up its reading end, writes the bytes and leaves with _exit, so that it
    // neither flushes buffers copied from the parent nor runs on into the other tests.
    if (child == 0) {
      ::close(fds[0]);
      size_t at = 0;
      while (at < bytes.size()) {
        // A write to a pipe may take less than it was offered, so the loop moves on by what was
        // taken.
        const ssize_t n = ::write(fds[1], bytes.data() + at, bytes.size() - at);
        if (n <= 0)
          ::_exit(1);
        at += static_cast<size_t>(n);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    int found = -1;
    // The parent has closed its own writing end by now. Were it open, the pipe would not end when
    // the child exits, and this call would wait without end. On return reader is the memory
    // stream.
    ASSERT_EQ(vesk_open_decompressed(&reader, 0, &found, nullptr), 0);
    EXPECT_EQ(found, kind);
    EXPECT_TRUE(read_all(reader) == data);
    ASSERT_EQ(std::fseek(reader, 1000, SEEK_SET), 0);
    EXPECT_EQ(std::ftell(reader), 1000);
    char c = 0;
    ASSERT_EQ(std::fread(&c, 1, 1, reader), 1u);
    EXPECT_EQ(c, data[1000]);
    // The memory stream refuses a place beyond its data.
    EXPECT_NE(std::fseek(reader, static_cast<long>(data.size()) + 1, SEEK_SET), 0);
    std::fclose(reader);
    // Waiting for the child keeps it from staying behind as a zombie process.
    int status = 0;
    ::waitpid(child, &status, 0);
  }
}

TEST(CompressedFile, ArgumentsAreChecked) {
  EXPECT_EQ(vesk_open_decompressed(nullptr, 0, nullptr, nullptr), VESK_ERR_ARGUMENT);
  FILE *none = nullptr;
  const char *cause = nullptr;
  EXPECT_EQ(vesk_open_decompressed(&none, 0, nullptr, &cause), VESK_ERR_ARGUMENT);
  // Even a refusal for bad arguments names a cause.
  EXPECT_NE(cause, nullptr);
  FILE *out = nullptr;
  FILE *destination = std::tmpfile();
  EXPECT_EQ(vesk_open_compressing(nullptr, VESK_FILE_GZIP, 0, &out), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_open_compressing(destination, VESK_FILE_PLAIN, 0, &out), VESK_ERR_ARGUMENT);
  // A kind that is not one of the formats is refused, and the two calls after it try the levels
  // just outside the range from 0 to 9.
  EXPECT_EQ(vesk_open_compressing(destination, 7, 0, &out), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_open_compressing(destination, VESK_FILE_XZ, 10, &out), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_open_compressing(destination, VESK_FILE_XZ, -1, &out), VESK_ERR_ARGUMENT);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(vesk_open_compressing(destination, VESK_FILE_GZIP, 0, nullptr), VESK_ERR_ARGUMENT);
  // The refused calls did not take the destination over, so it is still open and belongs to the
  // test.
  std::fclose(destination);
}

// A destination that refuses the data makes the close fail: a full disk
// reaches the caller.
TEST(CompressedFile, AFailingDestinationFailsTheClose) {
  FILE *full = std::fopen("/dev/full", "wb");
  if (full == nullptr)
    GTEST_SKIP() << "no /dev/full";
  for (const Format &f : kFormats) {
    FILE *out = nullptr;
    ASSERT_EQ(vesk_open_compressing(full, f.kind, 1, &out), 0);
    // A megabyte is sent, but the result of writing it is not checked: buffering may delay the
    // error, and the close is the place where it has to show.
    const std::string data = payload(1 << 20);
    (void)std::fwrite(data.data(), 1, data.size(), out);
    // Cleared first, so that a value found afterwards was set while closing.
    errno = 0;
    EXPECT_EQ(std::fclose(out), EOF) << f.name;
    EXPECT_NE(errno, 0);
    // The same destination serves the next format, so its error mark has to be removed.
    std::clearerr(full);
  }
  std::fclose(full);
}

TEST(CompressedFile, AllocationFailuresAreReportedAndLeakNothing) {
  const std::string packed = compress(VESK_FILE_GZIP, payload(400000));
  bool succeeded = false;
  for (long n = 0; n < 64 && !succeeded; ++n) {
    // Each round needs a new stream, because a failed open uses up the one it was given.
    FILE *f = stream_with(packed);
    const char *cause = nullptr;
    // Set around the open alone, so that n counts its allocations and the reading afterwards has
    // memory again.
    vesk::detail::set_alloc_countdown(n);
    const int err = vesk_open_decompressed(&f, 0, nullptr, &cause);
    vesk::detail::set_alloc_countdown(-1);
    if (err == 0) {
      succeeded = true;
      EXPECT_TRUE(read_all(f) == payload(400000));
      std::fclose(f);
    } else {
      EXPECT_EQ(err, VESK_ERR_ALLOC) << n;
      EXPECT_EQ(f, nullptr);
      EXPECT_NE(cause, nullptr);
    }
  }
  // Shows that the sweep got past the last allocation; otherwise an open that failed each time
  // would pass.
  EXPECT_TRUE(succeeded);
}

}  // namespace

namespace {

// A writer that fails part way abandons its stream: the output then reads
// as cut, never as a whole file of less data.
TEST(CompressedFile, AnAbandonedStreamReadsAsCut) {
  for (const Format &f : kFormats) {
    FILE *destination = std::tmpfile();
    ASSERT_NE(destination, nullptr);
    FILE *out = nullptr;
    ASSERT_EQ(vesk_open_compressing(destination, f.kind, 1, &out), 0);
    const std::string data = payload(200000);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), out), data.size());
    // Takes the place of fclose for out: the stream is given up without its ending, while
    // destination stays open and can be read.
    EXPECT_EQ(vesk_abandon_compressing(out), 0);
    const std::string bytes = vesk_test::stream_content(destination);
    std::fclose(destination);
    const Result r = decompress(bytes);
    EXPECT_EQ(r.err, VESK_ERR_FILEREAD) << f.name;
    // The message is the same as for a stream cut short, so a reader needs no separate case for an
    // abandoned one.
    EXPECT_EQ(r.cause, std::string("truncated ") + f.name + " stream");
  }
  EXPECT_EQ(vesk_abandon_compressing(nullptr), VESK_ERR_ARGUMENT);
  FILE *plain = std::tmpfile();
  EXPECT_EQ(vesk_abandon_compressing(plain), VESK_ERR_NOTFOUND);
  // A stream that did not come from vesk_open_compressing is refused and left open for its owner.
  std::fclose(plain);
}

}  // namespace
