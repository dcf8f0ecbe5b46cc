// Bit fields and integers through the file object's accumulator.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "internal/vesk_io_internal.h"
#include "io_test_util.h"
#include "vesk_alloc.h"
#include "vesk_file.h"

using namespace vesk_test;

namespace {

// The first field takes the lowest bits of the first byte and later fields go above it. Here 5
// fills bits 0 to 2 and 33 starts at bit 3: 5 + 33 * 8 = 269 = 0x010D, stored low byte first as 0D
// 01.
TEST(Bits, FieldsGoLeastSignificantBitFirst) {
  FilePtr out = make_file();
  ASSERT_EQ(vesk_put_integer(out.get(), 5, 0, 3), 0);
  ASSERT_EQ(vesk_put_integer(out.get(), 33, 0, 6), 0);
  ASSERT_EQ(vesk_flush_bits(out.get()), 0);
  EXPECT_EQ(memory_content(out.get()), std::string("\x0D\x01", 2));

  FilePtr in = memory_file_with("\x0D\x01");
  int v[2] = {0, 0};
  ASSERT_EQ(vesk_get_bits(in.get(), &v[0], 3), 0);
  ASSERT_EQ(vesk_get_bits(in.get(), &v[1], 6), 0);
  // Three bits 101 read as signed give 5 - 8 = -3, and six bits 100001 give 33 - 64 = -31. With
  // valsign 0, vesk_get_integer below returns the same bits as 5 and 33.
  EXPECT_EQ(v[0], -3);  // sign-extended from the field's top bit
  EXPECT_EQ(v[1], -31);

  in = memory_file_with("\x0D\x01");
  ASSERT_EQ(vesk_get_integer(in.get(), &v[0], 0, 3), 0);
  ASSERT_EQ(vesk_get_integer(in.get(), &v[1], 0, 6), 0);
  EXPECT_EQ(v[0], 5);
  EXPECT_EQ(v[1], 33);

  in = memory_file_with("\xA5");
  std::string bits;
  for (int k = 0; k < 8; ++k)
    bits.push_back(static_cast<char>('0' + vesk_get_bit(in.get())));
  EXPECT_EQ(bits, "10100101");
  // The end of input is reported as -1, which cannot be confused with a bit.
  EXPECT_EQ(vesk_get_bit(in.get()), -1);
}

// A flush pads a partly filled byte and writes it. It must also leave nothing held, or the second
// flush in a row would write another byte.
TEST(Bits, FlushWithNothingHeldWritesNothing) {
  FilePtr out = make_file();
  ASSERT_EQ(vesk_flush_bits(out.get()), 0);
  EXPECT_EQ(memory_content(out.get()), "");
  ASSERT_EQ(vesk_put_integer(out.get(), 1, 0, 1), 0);
  ASSERT_EQ(vesk_flush_bits(out.get()), 0);
  ASSERT_EQ(vesk_flush_bits(out.get()), 0);
  EXPECT_EQ(memory_content(out.get()), "\x01");
}

// An int has 32 bits, so a wider field needs its upper bits made up. For -1 in 40 bits the fifth
// byte is FF when signed and 00 when unsigned. A width of zero or less succeeds and writes
// nothing.
TEST(Bits, WideIntegersCarryTheirExtension) {
  struct Case {
    int val, valsign, bitcount;
    std::string bytes;
  };
  const Case cases[] = {
      {-1, 1, 40, std::string(5, '\xFF')},
      {-1, 0, 40, std::string("\xFF\xFF\xFF\xFF\x00", 5)},
      {7, 1, 40, std::string("\x07\x00\x00\x00\x00", 5)},
      {-2, 1, 64, std::string("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8)},
      {0x12345678, 0, 0, ""},
      {0x12345678, 0, -3, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bitcount);
    FilePtr out = make_file();
    ASSERT_EQ(vesk_put_integer(out.get(), c.val, c.valsign, c.bitcount), 0);
    ASSERT_EQ(vesk_flush_bits(out.get()), 0);
    EXPECT_EQ(memory_content(out.get()), c.bytes);
  }
}

TEST(Bits, WideIntegersThatDoNotFitAreClamped) {
  struct Case {
    std::string bytes;  // the field, low byte first
    int valsign;
    int value, err;
  };
  // The first case is 0x100000005, above INT_MAX, so it is clamped. The second is exactly INT_MIN
  // and fits without error. Unsigned overflow gives all one bits, which reads as -1 in an int.
  const Case cases[] = {
      {std::string("\x05\x00\x00\x00\x01\x00\x00\x00", 8), 1, INT_MAX, VESK_ERR_OVERFLOW},
      {std::string("\x00\x00\x00\x80\xFF\xFF\xFF\xFF", 8), 1, INT_MIN, 0},
      {std::string("\xFB\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), 1, -5, 0},
      {std::string("\x05\x00\x00\x00\xFE\xFF\xFF\xFF", 8), 1, INT_MIN, VESK_ERR_OVERFLOW},
      {std::string("\xFB\xFF\xFF\xFF\x00\x00\x00\x00", 8), 1, INT_MAX, VESK_ERR_OVERFLOW},
      {std::string("\xFB\xFF\xFF\xFF\x00\x00\x00\x00", 8), 0, -5, 0},  // 0xFFFFFFFB fits unsigned
      {std::string("\x05\x00\x00\x00\x01\x00\x00\x00", 8), 0, -1, VESK_ERR_OVERFLOW},
      // 96 bits: the clamp follows the sign of the whole field, that of
      // its top chunk, whichever chunk below it does not fit.
      {std::string("\xFB\xFF\xFF\xFF\x03\x00\x00\x00\xFF\xFF\xFF\xFF", 12), 1, INT_MIN, VESK_ERR_OVERFLOW},
      {std::string("\x05\x00\x00\x00\xF9\xFF\xFF\xFF\x00\x00\x00\x00", 12), 1, INT_MAX, VESK_ERR_OVERFLOW},
      {std::string("\xFB\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12), 1, -5, 0},
      {std::string("\x05\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00", 12), 0, -1, VESK_ERR_OVERFLOW},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes) + (c.valsign ? " signed" : " unsigned"));
    // The extra byte 0x2A is 42. It is read back after each field, including those that overflow,
    // to show that the reader did not stop halfway.
    FilePtr in = memory_file_with(c.bytes + "\x2A");
    int v = 0;
    EXPECT_EQ(vesk_get_integer(in.get(), &v, c.valsign, static_cast<int>(8 * c.bytes.size())), c.err);
    EXPECT_EQ(v, c.value);
    // Every bit of the field was read: the next field is aligned.
    ASSERT_EQ(vesk_get_integer(in.get(), &v, 0, 8), 0);
    EXPECT_EQ(v, 42);
  }
}

// The fixed seed repeats the same 20000 fields on each run. Random widths leave most of them
// starting in the middle of a byte, so packing and unpacking have to agree across byte edges.
TEST(Bits, RandomFieldsRoundTrip) {
  std::mt19937 rng(12345);
  struct Field {
    int value, valsign, bitcount;
  };
  std::vector<Field> fields;
  FilePtr out = make_file();
  for (int k = 0; k < 20000; ++k) {
    const int bitcount = 1 + static_cast<int>(rng() % 64);
    const int valsign = static_cast<int>(rng() % 2);
    int value = static_cast<int>(rng());
    // Only narrow fields need trimming, since 32 bits or more hold any int whole. The test also
    // keeps the shift below 32, where it would be undefined.
    if (bitcount < 32) {
      // A value that fits the field as it is read back.
      const uint32_t mask = (1u << bitcount) - 1;
      uint32_t u = static_cast<uint32_t>(value) & mask;
      // Repeats the sign extension the reader will do. With 3 bits and u = 5 the top bit is set,
      // so the upper bits are filled and the expected value is -3.
      if (valsign && (u >> (bitcount - 1)))
        u |= ~mask;
      value = static_cast<int>(u);
    }
    fields.push_back({value, valsign, bitcount});
    ASSERT_EQ(vesk_put_integer(out.get(), value, valsign, bitcount), 0);
  }
  // The last partial byte has to be written before seeking back, because the same file object is
  // then read from the start.
  ASSERT_EQ(vesk_flush_bits(out.get()), 0);
  ASSERT_EQ(vesk_set_fileposition(out.get(), 0, SEEK_SET), 0);
  for (const Field &f : fields) {
    int v = 0;
    ASSERT_EQ(vesk_get_integer(out.get(), &v, f.valsign, f.bitcount), 0) << f.bitcount;
    ASSERT_EQ(v, f.value) << f.bitcount << (f.valsign ? " signed" : " unsigned");
  }
}

// Seventy bits take two whole ints and 6 bits of the third. After the 3-bit start that makes 73
// bits, which the flush rounds up to 10 bytes.
TEST(Bits, ListsOfIntsCarryFieldsWiderThan32Bits) {
  FilePtr out = make_file();
  const int list[3] = {0x12345678, -2, 0x5};
  ASSERT_EQ(vesk_put_integer(out.get(), 1, 0, 3), 0);  // misaligned start
  ASSERT_EQ(vesk_put_bits(out.get(), list, 70), 0);
  ASSERT_EQ(vesk_flush_bits(out.get()), 0);
  EXPECT_EQ(memory_content(out.get()).size(), 10u);
  ASSERT_EQ(vesk_set_fileposition(out.get(), 0, SEEK_SET), 0);
  int head = 0, back[3] = {0, 0, 0};
  ASSERT_EQ(vesk_get_integer(out.get(), &head, 0, 3), 0);
  ASSERT_EQ(vesk_get_bits(out.get(), back, 70), 0);
  EXPECT_EQ(head, 1);
  EXPECT_EQ(back[0], 0x12345678);
  EXPECT_EQ(back[1], -2);
  EXPECT_EQ(back[2], 0x5);  // 6-bit field 000101, top bit clear
}

TEST(Bits, TheEndOfInputIsAReadError) {
  FilePtr in = memory_file_with("\xFF");
  int v = 0;
  ASSERT_EQ(vesk_get_integer(in.get(), &v, 0, 5), 0);
  // Only 3 bits are left of the single byte, so a 5-bit read fails. The 40-bit read below likewise
  // finds only 32 bits.
  EXPECT_EQ(vesk_get_integer(in.get(), &v, 0, 5), VESK_ERR_FILEREAD);
  int list[2];
  in = memory_file_with("abcd");
  EXPECT_EQ(vesk_get_bits(in.get(), list, 40), VESK_ERR_FILEREAD);
  EXPECT_EQ(vesk_get_bits(nullptr, list, 4), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_get_bits(in.get(), nullptr, 4), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_put_bits(in.get(), nullptr, 4), VESK_ERR_ARGUMENT);
  // A field of zero width reads nothing, so even a null result pointer is accepted here.
  EXPECT_EQ(vesk_get_integer(in.get(), nullptr, 0, 0), 0);
}

// The fields take 65000 bits, or 8125 bytes. Bit 32768, where the second 4096 bytes begin, falls
// inside field 2520, so its bits must be joined across the boundary. Taking values modulo 8192
// keeps them within 13 bits.
TEST(Bits, StreamFilesCarryBitsAcrossBufferBoundaries) {
  // 5000 fields of 13 bits cross several 4096-byte flushes and refills.
  FILE *s = std::tmpfile();
  FilePtr out = make_file(s);
  for (int k = 0; k < 5000; ++k)
    ASSERT_EQ(vesk_put_integer(out.get(), k * 3 % 8192, 0, 13), 0);
  ASSERT_EQ(vesk_flush_bits(out.get()), 0);
  ASSERT_EQ(vesk_set_fileposition(out.get(), 0, SEEK_SET), 0);
  for (int k = 0; k < 5000; ++k) {
    int v = -1;
    ASSERT_EQ(vesk_get_integer(out.get(), &v, 0, 13), 0);
    ASSERT_EQ(v, k * 3 % 8192);
  }
  // Resetting must leave the first entry of the accumulator at zero after the long read.
  EXPECT_EQ(vesk_reset_bits(out.get()), 0);
  EXPECT_EQ(out->bits[0], 0);
}

}  // namespace
