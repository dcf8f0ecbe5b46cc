// Memory primitives, string helpers, the context, messages and flag
// normalising.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/vesk_core_internal.h"
#include "vesk_alloc.h"
#include "vesk_context.h"
#include "vesk_file.h"
#include "vesk_flags.h"
#include "vesk_handle.h"
#include "vesk_string.h"

namespace {

// The count passed by pointer goes both ways: the resize reads it to learn how many elements to
// keep, then writes the new number back.
TEST(Alloc, GrowKeepsAndZeroesShrinkKeepsPrefix) {
  void *block = nullptr;
  // The odd starting value shows that the allocation writes the count itself.
  size_t n = 99;
  ASSERT_EQ(vesk_alloc(&block, &n, 4, 3), 0);
  ASSERT_EQ(n, 3u);
  auto *bytes = static_cast<unsigned char *>(block);
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(bytes[i], 0) << i;
  // Nonzero values, each different, let the later checks tell kept bytes from zeroed or misplaced
  // ones.
  for (int i = 0; i < 12; ++i)
    bytes[i] = static_cast<unsigned char>(i + 1);

  // Growing from 3 to 5 elements of 4 bytes keeps bytes 0 to 11 and zeroes bytes 12 to 19. The
  // block may move, so the byte pointer has to be taken again after a resize.
  ASSERT_EQ(vesk_realloc(&block, &n, 4, 5), 0);
  ASSERT_EQ(n, 5u);
  bytes = static_cast<unsigned char *>(block);
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(bytes[i], i + 1) << i;
  for (int i = 12; i < 20; ++i)
    EXPECT_EQ(bytes[i], 0) << i;

  ASSERT_EQ(vesk_realloc(&block, &n, 4, 2), 0);
  ASSERT_EQ(n, 2u);
  bytes = static_cast<unsigned char *>(block);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(bytes[i], i + 1) << i;

  // Asking for the count already held must give back the same block, so pointers into it stay
  // valid.
  void *same = block;
  EXPECT_EQ(vesk_realloc(&block, &n, 4, 2), 0);
  EXPECT_EQ(block, same);

  // Resizing to zero elements releases the block and resets both outputs, so no separate free
  // follows.
  ASSERT_EQ(vesk_realloc(&block, &n, 4, 0), 0);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(n, 0u);
}

TEST(Alloc, WithoutCountContentsAreDropped) {
  void *block = nullptr;
  size_t n = 0;
  ASSERT_EQ(vesk_alloc(&block, &n, 1, 16), 0);
  std::memset(block, 0xAB, 16);
  // With no count pointer the resize cannot tell how much the old block holds, so it keeps
  // nothing. Even the first 16 bytes, which held 0xAB, must read as zero.
  ASSERT_EQ(vesk_realloc(&block, nullptr, 1, 32), 0);
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(static_cast<unsigned char *>(block)[i], 0) << i;
  ASSERT_EQ(vesk_realloc(&block, nullptr, 1, 0), 0);
  EXPECT_EQ(block, nullptr);
}

TEST(Alloc, ZeroCountGivesNullAndSuccess) {
  // The address 0x1 is not a real block. The allocation has to overwrite the pointer without
  // reading or freeing what it held.
  void *block = reinterpret_cast<void *>(0x1);
  size_t n = 7;
  EXPECT_EQ(vesk_alloc(&block, &n, 8, 0), 0);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(n, 0u);
}

TEST(Alloc, ArgumentErrors) {
  void *block = nullptr;
  EXPECT_EQ(vesk_alloc(nullptr, nullptr, 1, 1), VESK_ERR_ARGUMENT);
  // An element size of zero is an error, unlike a count of zero, which succeeds with a null block.
  EXPECT_EQ(vesk_alloc(&block, nullptr, 0, 1), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_realloc(nullptr, nullptr, 1, 1), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_free(nullptr, nullptr), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_free_text(nullptr, nullptr), VESK_ERR_ARGUMENT);
}

TEST(Alloc, SizeOverflowIsRefusedAndChangesNothing) {
  void *block = nullptr;
  size_t n = 0;
  ASSERT_EQ(vesk_alloc(&block, &n, 4, 4), 0);
  void *before = block;
  // 16 times SIZE_MAX / 8 is about twice what size_t can hold, so the product would wrap to a
  // wrong size. The check has to come before the old block is touched, because the caller still
  // owns it afterwards.
  EXPECT_EQ(vesk_realloc(&block, &n, 16, SIZE_MAX / 8), VESK_ERR_ALLOC);
  EXPECT_EQ(block, before);
  EXPECT_EQ(n, 4u);
  // The same refusal must hold without a count pointer, where the old contents would not be kept
  // anyway.
  EXPECT_EQ(vesk_realloc(&block, nullptr, SIZE_MAX, 2), VESK_ERR_ALLOC);
  EXPECT_EQ(block, before);
  ASSERT_EQ(vesk_free(&block, &n), 0);
  EXPECT_EQ(block, nullptr);
}

TEST(Alloc, FailedResizeLeavesBlockAndCount) {
  void *block = nullptr;
  size_t n = 0;
  ASSERT_EQ(vesk_alloc(&block, &n, 1, 8), 0);
  std::memset(block, 0x5A, 8);
  // A countdown of 0 makes the next allocation fail, and -1 turns the failures off again. The
  // setting belongs to no object, so it must be put back before other code allocates.
  vesk::detail::set_alloc_countdown(0);
  EXPECT_EQ(vesk_realloc(&block, &n, 1, 64), VESK_ERR_ALLOC);
  vesk::detail::set_alloc_countdown(-1);
  // After a failed resize the caller still has the old block with its old count and contents, and
  // must still free it.
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(static_cast<unsigned char *>(block)[7], 0x5A);
  vesk_free(&block, &n);
}

TEST(Strings, CaseInsensitiveComparison) {
  struct Case {
    const char *a, *b;
    size_t n;  // 0 means the unbounded comparison
    int sign;
  };
  // The limit is inclusive of the nth character: "_diffrn" has 7 characters, so a limit of 7
  // compares equal, while 8 reaches "." against "_".
  const Case cases[] = {
      {"Data_A", "data_a", 0, 0},
      {"abc", "abcd", 0, -1},
      {"abcd", "abc", 0, 1},
      {"", "", 0, 0},
      {"_diffrn.id", "_DIFFRN_SOURCE", 7, 0},
      {"_diffrn.id", "_DIFFRN_SOURCE", 8, -1},  // "." sorts below "_"
      {"abc", "xyz", 0, -1},
      // Bytes above 0x7F are negative and sort below ASCII.
      {"\xC3", "A", 0, -1},
      // Only a-z are folded: '[' (0x5B) and '{' (0x7B) stay distinct.
      {"[", "{", 0, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const int r = c.n ? vesk_cistrncmp(c.a, c.b, c.n) : vesk_cistrcmp(c.a, c.b);
    // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 before the
    // comparison.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
  // A limit of zero compares no characters and so gives equality. It needs its own check because
  // the table uses 0 to select the other function.
  EXPECT_EQ(vesk_cistrncmp("abc", "xyz", 0), 0);
  // A missing string is taken as the empty one.
  EXPECT_EQ(vesk_cistrcmp(nullptr, ""), 0);
  EXPECT_LT(vesk_cistrcmp(nullptr, "a"), 0);
  EXPECT_GT(vesk_cistrncmp("a", nullptr, 3), 0);
}

TEST(Strings, SwabExchangesPairs) {
  const unsigned char src[4] = {1, 2, 3, 4};
  unsigned char dst[4] = {9, 9, 9, 9};
  ASSERT_EQ(vesk_swab(src, dst, 4), 0);
  EXPECT_EQ(dst[0], 2);
  EXPECT_EQ(dst[1], 1);
  EXPECT_EQ(dst[2], 4);
  EXPECT_EQ(dst[3], 3);
  unsigned char untouched[4] = {9, 9, 9, 9};
  // An odd length would leave one byte without a partner, so it is refused before anything is
  // written. Zero is even and succeeds.
  EXPECT_EQ(vesk_swab(src, untouched, 3), VESK_ERR_ARGUMENT);
  EXPECT_EQ(untouched[0], 9);
  EXPECT_EQ(vesk_swab(src, untouched, 0), 0);
}

TEST(Strings, TypedAndUntypedCopies) {
  const char *plain = vesk_copy_string(nullptr, "abc", 0);
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(plain, "abc");
  vesk_free_string(nullptr, plain);

  // A nonzero type byte is stored in front of the text, which then starts at index 1. A zero type
  // adds no byte, as in the plain copy above. The free call takes the pointer as returned, not the
  // start of the text.
  const char *typed = vesk_copy_string(nullptr, "abc", static_cast<char>(0x80));
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(static_cast<unsigned char>(typed[0]), 0x80);
  EXPECT_STREQ(typed + 1, "abc");
  vesk_free_string(nullptr, typed);

  // Null comes back both for a missing source, as here, and for a failed allocation, as at the end
  // of this test.
  EXPECT_EQ(vesk_copy_string(nullptr, nullptr, 0), nullptr);

  const char *joined = vesk_copy_strings(nullptr, "ab", "cd", static_cast<char>(0xC0));
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(static_cast<unsigned char>(joined[0]), 0xC0);
  EXPECT_STREQ(joined + 1, "abcd");
  vesk_free_string(nullptr, joined);

  // The two sources are not treated alike: a missing first string counts as empty, but a missing
  // second one makes the whole result null.
  const char *second = vesk_copy_strings(nullptr, nullptr, "cd", 0);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second, "cd");
  vesk_free_string(nullptr, second);
  EXPECT_EQ(vesk_copy_strings(nullptr, "ab", nullptr, 0), nullptr);
  vesk_free_string(nullptr, nullptr);

  vesk::detail::set_alloc_countdown(0);
  EXPECT_EQ(vesk_copy_string(nullptr, "abc", 0), nullptr);
  vesk::detail::set_alloc_countdown(-1);
}

TEST(Context, ConnectionsCountHolders) {
  vesk_context *context = nullptr;
  // A null context pointer makes the first call create the context with one holder. Later calls
  // through the same pointer only raise the count.
  ASSERT_EQ(vesk_add_contextconnection(&context), 0);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->connections, 1u);
  EXPECT_EQ(context->temporary, nullptr);
  ASSERT_EQ(vesk_add_contextconnection(&context), 0);
  EXPECT_EQ(context->connections, 2u);
  ASSERT_EQ(vesk_delete_contextconnection(&context), 0);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->connections, 1u);
  // Removing the last holder frees the context and nulls the caller's pointer, so the pointer can
  // be used to start again.
  ASSERT_EQ(vesk_delete_contextconnection(&context), 0);
  EXPECT_EQ(context, nullptr);

  EXPECT_EQ(vesk_add_contextconnection(nullptr), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_delete_contextconnection(nullptr), VESK_ERR_ARGUMENT);
  // The context is null by now. Removing a connection from it is an error, while freeing it below
  // is a harmless success.
  EXPECT_EQ(vesk_delete_contextconnection(&context), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_free_context(nullptr), 0);
  EXPECT_EQ(vesk_free_context(&context), 0);
  EXPECT_EQ(vesk_make_context(nullptr), VESK_ERR_ARGUMENT);

  // A newly made context already counts its maker as a holder, so one free is enough to end it.
  ASSERT_EQ(vesk_make_context(&context), 0);
  EXPECT_EQ(context->connections, 1u);
  EXPECT_EQ(vesk_free_context(&context), 0);
  EXPECT_EQ(context, nullptr);
}

// Captures what vesk_log writes to a handle's log stream.  The handle record
// is filled by hand so that these tests need only the message code.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing comes first, since it would wipe the stream and file pointers set below. It also
    // starts the error and warning counts and the start position at zero, which the tests rely on.
    std::memset(&record_, 0, sizeof record_);
    log_ = std::tmpfile();
    ASSERT_NE(log_, nullptr);
    record_.logfile = log_;
    // Any non-null file marks a read in progress; only its address is used
    // when the position comes from the token start.
    record_.file = reinterpret_cast<vesk_file *>(&dummy_);
  }
  // The stream is closed through log_ because a test may set the record's own pointer to null.
  void TearDown() override { std::fclose(log_); }

  // Returns everything in the stream from its beginning. Reading does not empty it, so a test that
  // needs a fresh log must reopen the stream.
  std::string logged() {
    // A stream used for both writing and reading needs a flush or a reposition between the two,
    // and the flush also brings buffered messages into the file.
    std::fflush(log_);
    std::rewind(log_);
    std::string text;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, log_)) > 0)
      text.append(buffer, n);
    // The position goes back to the start, so a later message would overwrite the old text, not
    // follow it.
    std::rewind(log_);
    return text;
  }

  vesk_handle_struct record_;
  FILE *log_ = nullptr;
  int dummy_ = 0;
};

TEST_F(LogTest, LineFormatsAreExact) {
  // Lines are stored from zero and printed from one, so 4 appears as 5. Columns are printed as
  // stored, and a column of 0 is left out. With neither severity flag the word is missing but its
  // spaces remain, hence the double space in the last case.
  struct Case {
    int flags, line, column;
    const char *expected;
  };
  const Case cases[] = {
      {VESK_LOG_ERROR | VESK_LOG_START_LOCATION, 4, 7, "Vesk: error input line 5 (7) -- bad\n"},
      {VESK_LOG_ERROR | VESK_LOG_START_LOCATION, 4, 0, "Vesk: error input line 5 -- bad\n"},
      {VESK_LOG_WARNING | VESK_LOG_START_LOCATION, 0, 3, "Vesk: warning input line 1 (3) -- bad\n"},
      {VESK_LOG_WARNING | VESK_LOG_START_LOCATION | VESK_LOG_NO_COLUMN, 9, 3,
       "Vesk: warning input line 10 -- bad\n"},
      // The position flag wins over VESK_LOG_NO_LINE.
      {VESK_LOG_ERROR | VESK_LOG_START_LOCATION | VESK_LOG_NO_LINE, 1, 2,
       "Vesk: error input line 2 (2) -- bad\n"},
      {VESK_LOG_WARNING | VESK_LOG_NO_LINE, 1, 2, "Vesk: warning -- bad\n"},
      {VESK_LOG_WARNING, 1, 2, "Vesk: warning -- bad\n"},
      {0, 1, 2, "Vesk:  -- bad\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    // Reopening with "w+" empties the stream, so the text of one case cannot leak into the next.
    // The check that the same pointer comes back matters because record_.logfile holds it too.
    ASSERT_EQ(std::freopen(nullptr, "w+", log_), log_);
    record_.startline = c.line;
    record_.startcolumn = c.column;
    vesk_log(&record_, "bad", c.flags);
    EXPECT_EQ(logged(), c.expected);
  }
}

TEST_F(LogTest, CurrentLocationIsTheReadersAndIsTestedFirst) {
  vesk_file *file = nullptr;
  // A real reader is needed here, because the current position is read from its fields and the
  // placeholder address from SetUp has none.
  ASSERT_EQ(vesk_make_file(&file, nullptr), 0);
  file->line = 2;
  file->column = 5;
  record_.file = file;
  record_.startline = 8;
  record_.startcolumn = 9;
  vesk_log(&record_, "here", VESK_LOG_ERROR | VESK_LOG_CURRENT_LOCATION);
  vesk_log(&record_, "here", VESK_LOG_WARNING | VESK_LOG_CURRENT_LOCATION | VESK_LOG_START_LOCATION);
  file->column = 0;
  vesk_log(&record_, "here", VESK_LOG_WARNING | VESK_LOG_CURRENT_LOCATION);
  EXPECT_EQ(logged(),
            "Vesk: error input line 3 (5) -- here\n"
            "Vesk: warning input line 3 (5) -- here\n"
            "Vesk: warning input line 3 -- here\n");
  EXPECT_EQ(record_.errors, 1);
  EXPECT_EQ(record_.warnings, 2);
  // The record still points to the reader after this, so freeing it has to stay the last step that
  // involves either.
  EXPECT_EQ(vesk_free_file(&file), 0);
}

TEST_F(LogTest, CountsWhetherOrNotPrinted) {
  // With both severity flags set the message counts only as an error: the warning count of 1 below
  // comes from the second call alone.
  vesk_log(&record_, "e", VESK_LOG_ERROR | VESK_LOG_WARNING | VESK_LOG_START_LOCATION);
  vesk_log(&record_, "w", VESK_LOG_WARNING | VESK_LOG_START_LOCATION);
  EXPECT_EQ(record_.errors, 1);
  EXPECT_EQ(record_.warnings, 1);

  // No log stream means no output, but the error count still rises. The text compared at the end
  // therefore has no line for this call.
  record_.logfile = nullptr;
  vesk_log(&record_, "e", VESK_LOG_ERROR | VESK_LOG_START_LOCATION);
  EXPECT_EQ(record_.errors, 2);

  // Without a file being read nothing is printed, but it is still counted.
  record_.logfile = log_;
  record_.file = nullptr;
  vesk_log(&record_, "w", VESK_LOG_WARNING | VESK_LOG_NO_LINE);
  EXPECT_EQ(record_.warnings, 2);
  EXPECT_EQ(logged(), "Vesk: error input line 1 -- e\nVesk: warning input line 1 -- w\n");
  // A null handle is accepted and the message is dropped, as there is no record to count it in.
  vesk_log(nullptr, "ignored", VESK_LOG_ERROR);
}

// An error met while memory runs out still makes the read fail: it is
// counted, and its message needs no memory to be printed.
TEST_F(LogTest, ExhaustedMemoryStillCountsAndPrintsTheMessage) {
  record_.startline = 4;
  record_.startcolumn = 7;
  vesk::detail::set_alloc_countdown(0);
  vesk_log(&record_, "bad", VESK_LOG_ERROR | VESK_LOG_START_LOCATION);
  vesk_log(&record_, "odd", VESK_LOG_WARNING | VESK_LOG_START_LOCATION);
  vesk::detail::set_alloc_countdown(-1);
  EXPECT_EQ(record_.errors, 1);
  EXPECT_EQ(record_.warnings, 1);
  EXPECT_EQ(logged(), "Vesk: error input line 5 (7) -- bad\nVesk: warning input line 5 (7) -- odd\n");
}

TEST(Messages, SwitchesSilenceWarningAndError) {
  ::testing::internal::CaptureStderr();
  vesk_warning("w1");
  vesk_error("e1");
  // The two switches take no handle, so they act on every later caller. They are set back to 1
  // before the check so that other tests still see their messages.
  vesk_set_warning_messages_enabled(0);
  vesk_set_error_messages_enabled(0);
  vesk_warning("w2");
  vesk_error("e2");
  vesk_set_warning_messages_enabled(1);
  vesk_set_error_messages_enabled(1);
  // These messages begin with a space and carry no position, unlike the lines vesk_log writes to a
  // handle. The second pair must be absent.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            " Vesk: warning -- w1\n Vesk: error -- e1\n");
}

TEST(WriteFlags, Normalising) {
  struct Case {
    int ciforcbf, headers, encoding;
    int err, want_headers, want_encoding;
  };
  // Defaults expected when the caller gives no encoding bits: a CBF ends lines with both CR and
  // LF, a CIF uses base64 with LF alone.
  const int cbf_default_enc = VESK_ENC_NONE | VESK_ENC_CRTERM | VESK_ENC_LFTERM | VESK_ENC_FORWARD;
  const int cif_default_enc = VESK_ENC_BASE64 | VESK_ENC_LFTERM | VESK_ENC_FORWARD;
  // Missing groups are filled in one by one: QP with CRTERM keeps both and gains only FORWARD. A
  // CIF that names NONE beside BASE16 loses the NONE. DIGEST_NOW brings DIGEST_CHECK with it, and
  // padding passes through. Two header kinds, two real encodings, two directions, or a digest
  // request with a plain header or DIGEST_NONE are contradictions and are refused.
  const Case cases[] = {
      {VESK_OUTPUT_CIF, 0, 0, 0, VESK_HDR_MIME | VESK_DIGEST_NONE, cif_default_enc},
      {VESK_OUTPUT_CBF, 0, 0, 0, VESK_HDR_MIME | VESK_DIGEST_NONE, cbf_default_enc},
      // Any value other than 1 means CBF.
      {7, 0, 0, 0, VESK_HDR_MIME | VESK_DIGEST_NONE, cbf_default_enc},
      // The encoding bits of a CBF are cleared before the check.
      {VESK_OUTPUT_CBF, 0, VESK_ENC_BASE64 | VESK_ENC_QP, 0, VESK_HDR_MIME | VESK_DIGEST_NONE,
       cbf_default_enc},
      {VESK_OUTPUT_CIF, VESK_DIGEST_NOW, 0, 0, VESK_HDR_MIME | VESK_DIGEST_NOW | VESK_DIGEST_CHECK,
       cif_default_enc},
      {VESK_OUTPUT_CIF, VESK_HDR_PLAIN, 0, 0, VESK_HDR_PLAIN | VESK_DIGEST_NONE, cif_default_enc},
      {VESK_OUTPUT_CIF, VESK_DIGEST_CHECK | VESK_PAD_4K, VESK_ENC_QP | VESK_ENC_CRTERM, 0,
       VESK_HDR_MIME | VESK_DIGEST_CHECK | VESK_PAD_4K,
       VESK_ENC_QP | VESK_ENC_CRTERM | VESK_ENC_FORWARD},
      {VESK_OUTPUT_CIF, 0, VESK_ENC_NONE | VESK_ENC_BASE16 | VESK_ENC_BACKWARD, 0,
       VESK_HDR_MIME | VESK_DIGEST_NONE, VESK_ENC_BASE16 | VESK_ENC_BACKWARD | VESK_ENC_LFTERM},
      // Refusals.
      {VESK_OUTPUT_CIF, VESK_HDR_PLAIN | VESK_HDR_MIME, 0, VESK_ERR_ARGUMENT, 0, 0},
      {VESK_OUTPUT_CIF, 0, VESK_ENC_BASE64 | VESK_ENC_QP, VESK_ERR_ARGUMENT, 0, 0},
      {VESK_OUTPUT_CIF, VESK_DIGEST_NONE | VESK_DIGEST_CHECK, 0, VESK_ERR_ARGUMENT, 0, 0},
      {VESK_OUTPUT_CIF, VESK_HDR_PLAIN | VESK_DIGEST_CHECK, 0, VESK_ERR_ARGUMENT, 0, 0},
      {VESK_OUTPUT_CIF, VESK_DIGEST_NONE | VESK_DIGEST_NOW, 0, VESK_ERR_ARGUMENT, 0, 0},
      {VESK_OUTPUT_CIF, VESK_HDR_PLAIN | VESK_DIGEST_NOW, 0, VESK_ERR_ARGUMENT, 0, 0},
      {VESK_OUTPUT_CIF, 0, VESK_ENC_FORWARD | VESK_ENC_BACKWARD, VESK_ERR_ARGUMENT, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.ciforcbf << " headers 0x" << std::hex
                                      << c.headers << " encoding 0x" << c.encoding);
    // The function rewrites the flags through the pointers, so it gets copies and the table keeps
    // the originals for the refusal check.
    int headers = c.headers, encoding = c.encoding;
    EXPECT_EQ(vesk_normalize_write_flags(c.ciforcbf, &headers, &encoding), c.err);
    if (c.err == 0) {
      EXPECT_EQ(headers, c.want_headers);
      EXPECT_EQ(encoding, c.want_encoding);
    } else {
      // A refusal must leave both values as they came in, so the want fields of those cases are
      // not used.
      EXPECT_EQ(headers, c.headers);
      EXPECT_EQ(encoding, c.encoding);
    }
  }
}

TEST(ReadFlags, Normalising) {
  struct Case {
    int flags, err, want;
  };
  // WARN and NOW each imply CHECK, so the result gains that bit, while no digest bit at all
  // becomes an explicit NONE. PARSE_BRACKETS is carried over unchanged. NONE together with a
  // request to check contradicts itself and is refused.
  const Case cases[] = {
      {0, 0, VESK_DIGEST_NONE},
      {VESK_DIGEST_WARN, 0, VESK_DIGEST_WARN | VESK_DIGEST_CHECK},
      {VESK_DIGEST_NOW | VESK_PARSE_BRACKETS, 0,
       VESK_DIGEST_NOW | VESK_DIGEST_CHECK | VESK_PARSE_BRACKETS},
      {VESK_DIGEST_CHECK, 0, VESK_DIGEST_CHECK},
      {VESK_DIGEST_NONE | VESK_DIGEST_WARN, VESK_ERR_ARGUMENT, 0},
      {VESK_DIGEST_NONE | VESK_DIGEST_CHECK, VESK_ERR_ARGUMENT, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    int flags = c.flags;
    EXPECT_EQ(vesk_normalize_read_flags(&flags), c.err);
    // As with the write flags, an error leaves the caller's value unchanged.
    EXPECT_EQ(flags, c.err ? c.flags : c.want);
  }
  EXPECT_EQ(vesk_normalize_read_flags(nullptr), VESK_ERR_ARGUMENT);
}

TEST(Codes, ValuesAreTheInterface) {
  EXPECT_EQ(VESK_COMPRESS_PACKED, 0x60);
  // A compression value combines a method in its low byte with option bits above it: 0x0160 splits
  // into method 0x60 and option 0x0100.
  EXPECT_EQ(0x0160 & 0xFF, VESK_COMPRESS_PACKED);
  EXPECT_EQ(0x0160 & ~0xFF, VESK_UNCORRELATED_SECTIONS);
  // One bit has two names, so code that tests it must know which set of flags the value holds.
  // Changing either constant alone breaks this equality.
  EXPECT_EQ(VESK_DIGEST_WARN, VESK_PAD_1K);
  EXPECT_EQ(VESK_PARSE_UTF8, 0x10000);
}

}  // namespace
