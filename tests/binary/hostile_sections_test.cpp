// Sections built to hurt, read through the whole-file entry points: sizes,
// counts, padding, dimensions and byte orders that lie or overflow give a
// clear error, and what is read successfully is what the file holds.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "binary_test_support.h"

namespace {

// Puts hand-built CBF text into temporary files, reads it through the library and checks the error
// code or the values that come out. cbf_with wraps header lines and data in one section, and
// stream_with turns the bytes into a stream for the reader. After a read, to_data must place the
// handle on the binary cell before an array can be fetched. The function written turns a handle
// back into bytes, so that a test can inspect them or read them again.
struct Handle {
  vesk_handle h = nullptr;
  Handle() { EXPECT_EQ(vesk_make_handle(&h), 0); }
  ~Handle() { EXPECT_EQ(vesk_free_handle(h), 0); }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
};

// The length is passed explicitly, so zero bytes in the data survive. The caller does not close
// the stream: the handle or vesk_file it is given to takes it over.
FILE *stream_with(const std::string &bytes) {
  FILE *f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

// A CBF file of one uncompressed section with the given header lines.
std::string cbf_with(const std::string &headers, const std::string &data) {
  // The headers argument must end in a newline; the "\n" added after it then forms the blank line
  // that ends the header. The conversion is x-CBF_NONE, so the data bytes are the elements
  // themselves.
  return "###CBF: VERSION 1.5\n\ndata_t\n\n_array_data.array_id a\n_array_data.data\n;\n"
         "--CIF-BINARY-FORMAT-SECTION--\n"
         "Content-Type: application/octet-stream;\n     conversions=\"x-CBF_NONE\"\n"
         "Content-Transfer-Encoding: BINARY\nX-Binary-ID: 1\n" +
         headers + "\n" + std::string("\x0C\x1A\x04\xD5", 4) + data +
         "\n--CIF-BINARY-FORMAT-SECTION----\n;\n\n";
}

int read_into(vesk_handle h, const std::string &bytes) {
  return vesk_read_file(h, stream_with(bytes), VESK_DIGEST_NONE);
}

// Each step runs only if the one before succeeded, so the first error is the one returned.
int to_data(vesk_handle h) {
  int err = vesk_rewind_datablock(h);
  if (err == 0) err = vesk_find_category(h, "array_data");
  if (err == 0) err = vesk_find_column(h, "data");
  if (err == 0) err = vesk_rewind_row(h);
  return err;
}

std::string written(vesk_handle h, int *err) {
  // On a failed write the result is an empty string and the reason is in err. The stream is
  // written with a 0 third argument and stays with this function, which closes it.
  FILE *f = std::tmpfile();
  *err = vesk_write_file(h, f, 0, VESK_OUTPUT_CBF, VESK_HDR_MIME, VESK_ENC_NONE);
  std::string out;
  if (*err == 0) {
    std::rewind(f);
    // The int keeps a data byte of 0xFF distinct from EOF.
    for (int c; (c = std::fgetc(f)) != EOF;)
      out.push_back(static_cast<char>(c));
  }
  std::fclose(f);
  return out;
}

std::string le32s(const std::vector<int> &v) {
  std::string s;
  // The cast to unsigned gives negative values their two's complement bytes: -1 becomes FF FF FF
  // FF, and 40000 (0x9C40) becomes 40 9C 00 00.
  for (int x : v)
    for (int i = 0; i < 4; ++i)
      s.push_back(static_cast<char>((static_cast<unsigned>(x) >> (8 * i)) & 0xFF));
  return s;
}

TEST(HostileSections, NegativeOrHugeSizesAndPaddingAreRefused) {
  const std::string data = le32s({1, 2, 3, 4});
  // Each entry has one bad value. 4611686018427387904 is 2^62, which fits 64 bits but is far over
  // the limit, and 1048577 is one more than the largest padding taken, 2^20.
  const char *lines[] = {
      "X-Binary-Size: 16\nX-Binary-Size-Padding: -1\n",
      "X-Binary-Size: 16\nX-Binary-Size-Padding: 4611686018427387904\n",
      "X-Binary-Size: 16\nX-Binary-Size-Padding: 1048577\n",
      "X-Binary-Size: -16\n",
      "X-Binary-Size: 16\nX-Binary-Number-of-Elements: -4\n",
  };
  for (const char *l : lines) {
    SCOPED_TRACE(l);
    Handle h;
    EXPECT_EQ(read_into(h.h, cbf_with(l, data)), VESK_ERR_FORMAT);
  }
  // The bound itself is taken, and written back as it was read.
  Handle h;
  // The section states 2^20 bytes of padding but holds none, and the read still succeeds.
  ASSERT_EQ(read_into(h.h, cbf_with("X-Binary-Size: 16\nX-Binary-Size-Padding: 1048576\n", data)), 0);
  int err = 0;
  const std::string out = written(h.h, &err);
  ASSERT_EQ(err, 0);
  EXPECT_NE(out.find("X-Binary-Size-Padding: 1048576\r\n"), std::string::npos);
  // The 2000 bytes leave room for headers and data, so the padding can have been written once at
  // most.
  EXPECT_LT(out.size(), size_t{1048576} + 2000);
}

TEST(HostileSections, PaddingAndCountsThatCannotBeStoredAreArgumentErrors) {
  Handle h;
  ASSERT_EQ(vesk_new_datablock(h.h, "t"), 0);
  ASSERT_EQ(vesk_new_category(h.h, "array_data"), 0);
  ASSERT_EQ(vesk_new_column(h.h, "data"), 0);
  ASSERT_EQ(vesk_new_row(h.h), 0);
  int64_t values[2] = {1, 2};
  // The smallest count whose byte size wraps: with a 64-bit size_t it is 2^61, and 2^61 * 8 is 0
  // again. Unchecked, the huge array would pass for an empty one. The 4-byte call below does the
  // same with 2^62.
  const size_t too_many = SIZE_MAX / 8 + 1;
  for (unsigned c : {VESK_COMPRESS_NONE, VESK_COMPRESS_BYTE_OFFSET, VESK_COMPRESS_PACKED,
                     VESK_COMPRESS_PACKED_V2, VESK_COMPRESS_CANONICAL}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(vesk_set_integerarray(h.h, c, 1, values, 8, 1, too_many), VESK_ERR_ARGUMENT);
    EXPECT_EQ(vesk_set_integerarray(h.h, c, 1, values, 4, 1, SIZE_MAX / 4 + 1), VESK_ERR_ARGUMENT);
    FILE *f = std::tmpfile();
    // vesk_compress is also called directly, on a file of its own, so that its refusal is tested
    // apart from that of vesk_set_integerarray.
    vesk_file *file = nullptr;
    ASSERT_EQ(vesk_make_file(&file, f), 0);
    size_t size = 0;
    int bits = 0;
    EXPECT_EQ(vesk_compress(values, 8, 1, too_many, c, file, &size, &bits, nullptr, 0,
                            "little_endian", 0, 0, 0, 0),
              VESK_ERR_ARGUMENT);
    EXPECT_EQ(vesk_free_file(&file), 0);
  }
  double reals[2] = {1.0, 2.0};
  EXPECT_EQ(vesk_set_realarray(h.h, VESK_COMPRESS_NONE, 1, reals, 8, too_many), VESK_ERR_ARGUMENT);
  // Two elements of 8 bytes are valid here; only the last argument, a padding of 2^20 + 1, is out
  // of range. It is the same bound that the reader keeps.
  EXPECT_EQ(vesk_set_integerarray_wdims(h.h, VESK_COMPRESS_NONE, 1, values, 8, 1, 2, "little_endian",
                                        2, 0, 0, (size_t{1} << 20) + 1),
            VESK_ERR_ARGUMENT);
  // Nothing was stored by any of them.
  EXPECT_FALSE(vesk_is_binary(h.h->node, 0));
}

// A count without a size: the size is estimated at the default width of
// 32 bits, and the copy written says so, so that it reads back the same.
TEST(HostileSections, CountWithoutSizeIsWrittenBackWithItsSize) {
  // Four elements of 32 bits make the 16 bytes expected in the copy. A negative value and one too
  // large for a signed 16-bit integer would show a wrong width or sign.
  const std::vector<int> values = {7, -1, 40000, 3};
  Handle h;
  ASSERT_EQ(read_into(h.h, cbf_with("X-Binary-Number-of-Elements: 4\n", le32s(values))), 0);
  ASSERT_EQ(to_data(h.h), 0);
  // The buffer has room for ten, so a count of 4 must come from the section and not from the
  // caller's length.
  std::vector<int> back(10, 99);
  size_t got = 0;
  ASSERT_EQ(vesk_get_integerarray(h.h, nullptr, back.data(), 4, 1, back.size(), &got), 0);
  ASSERT_EQ(got, 4u);
  EXPECT_EQ(std::vector<int>(back.begin(), back.begin() + 4), values);

  int err = 0;
  const std::string out = written(h.h, &err);
  ASSERT_EQ(err, 0);
  EXPECT_NE(out.find("X-Binary-Size: 16\r\n"), std::string::npos);
  Handle again;
  ASSERT_EQ(read_into(again.h, out), 0);
  ASSERT_EQ(to_data(again.h), 0);
  std::vector<int> back2(10, 99);
  ASSERT_EQ(vesk_get_integerarray(again.h, nullptr, back2.data(), 4, 1, back2.size(), &got), 0);
  ASSERT_EQ(got, 4u);
  EXPECT_EQ(std::vector<int>(back2.begin(), back2.begin() + 4), values);
}

// A count far beyond the data: no value comes out of the closing boundary.
TEST(HostileSections, DecoderTakesNoMoreThanTheRecordedSize) {
  const std::vector<int> values = {5, 6, 7, 8};
  {
    Handle h;
    // At 4 bytes each the estimate is 4 * 10^12 bytes, far past the end of the file, so the read
    // itself fails. Which error it gives is left open.
    EXPECT_NE(read_into(h.h, cbf_with("X-Binary-Number-of-Elements: 1000000000000\n", le32s(values))), 0);
  }
  // 16 bytes hold four elements. 14 bytes hold three, and the two bytes left over yield no value.
  for (const char *size : {"X-Binary-Size: 16\n", "X-Binary-Size: 14\n"}) {
    SCOPED_TRACE(size);
    Handle h;
    // The read accepts a count of 1000 that contradicts the size; the limit takes effect when the
    // array is fetched.
    ASSERT_EQ(read_into(h.h, cbf_with(std::string(size) + "X-Binary-Number-of-Elements: 1000\n",
                                      le32s(values))),
              0);
    ASSERT_EQ(to_data(h.h), 0);
    std::vector<int> back(1000, 99);
    size_t got = 0;
    const int err = vesk_get_integerarray(h.h, nullptr, back.data(), 4, 1, back.size(), &got);
    // Whole elements within the recorded size, and never one more.
    EXPECT_EQ(err, 0);
    EXPECT_EQ(got, std::strcmp(size, "X-Binary-Size: 16\n") == 0 ? 4u : 3u);
    EXPECT_EQ(std::vector<int>(back.begin(), back.begin() + static_cast<long>(got)),
              std::vector<int>(values.begin(), values.begin() + static_cast<long>(got)));
    // The 99s put in beforehand must still stand after the last element delivered.
    for (size_t i = got; i < back.size(); ++i)
      ASSERT_EQ(back[i], 99) << i;
  }
}

TEST(HostileSections, BigEndianDataAreSwappedWhateverTheCase) {
  std::string be16, be32;
  // Both strings hold 1 to 8 with the high byte first, but the last 32-bit value is FF 00 00 08.
  // It reads as -16777208 only if all four bytes are reversed and the sign is kept.
  for (int v = 1; v <= 8; ++v) {
    be16 += static_cast<char>(0), be16 += static_cast<char>(v);
    for (int i = 3; i >= 0; --i)
      be32 += static_cast<char>(i == 0 ? v : (i == 3 ? (v == 8 ? 0xFF : 0) : 0));
  }
  struct Case {
    const char *order;
    const char *type;
    const std::string *data;
    int bytes;
  };
  // The spelling of the order varies between the cases. If the swap were skipped, the 16-bit value
  // 1 would come back as 256.
  const Case cases[] = {
      {"big_endian", "signed 16-bit integer", &be16, 2},
      {"BIG_ENDIAN", "signed 16-bit integer", &be16, 2},
      {"Big_Endian", "signed 32-bit integer", &be32, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.order) + " " + c.type);
    Handle h;
    ASSERT_EQ(read_into(h.h, cbf_with(std::string("X-Binary-Size: ") + std::to_string(c.data->size()) +
                                          "\nX-Binary-Element-Type: \"" + c.type +
                                          "\"\nX-Binary-Element-Byte-Order: " + c.order + "\n",
                                      *c.data)),
              0);
    ASSERT_EQ(to_data(h.h), 0);
    // The values are fetched as 4-byte integers in every case, so the 16-bit ones are widened too.
    int back[8] = {};
    size_t got = 0;
    ASSERT_EQ(vesk_get_integerarray(h.h, nullptr, back, 4, 1, 8, &got), 0);
    ASSERT_EQ(got, 8u);
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(back[i], c.bytes == 4 && i == 7 ? static_cast<int>(0xFF000008u) : i + 1) << i;
  }
  Handle h;
  EXPECT_EQ(read_into(h.h, cbf_with("X-Binary-Size: 16\nX-Binary-Element-Byte-Order: middle_endian\n",
                                    be16)),
            VESK_ERR_FORMAT);
  // The decoder called directly refuses a name that is neither order.
  vesk_file *file = nullptr;
  ASSERT_EQ(vesk_make_file(&file, stream_with(be16)), 0);
  short out[8];
  size_t got = 0;
  EXPECT_EQ(vesk_decompress_none(out, 2, 1, 8, &got, VESK_COMPRESS_NONE, 16, 1, file, 0,
                                 "middle_endian", 0, 0, 0, 0, 0),
            VESK_ERR_FORMAT);
  // Back to the start, so that the second call does not depend on how much the refused one had
  // read.
  EXPECT_EQ(vesk_set_fileposition(file, 0, SEEK_SET), 0);
  ASSERT_EQ(vesk_decompress_none(out, 2, 1, 8, &got, VESK_COMPRESS_NONE, 16, 1, file, 0,
                                 "big_endian", 0, 0, 0, 0, 0),
            0);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[7], 8);
  EXPECT_EQ(vesk_free_file(&file), 0);
}

// The dimensions of array_structure_list: a negative one is refused, and a
// product beyond a size_t is an overflow, not a wrapped number.
TEST(HostileSections, ArrayDimensionsThatWrapAreRefused) {
  struct Case {
    const char *dims[3];
    int error;
    size_t product;
  };
  // The first product is above 2^64 and would wrap to 2^48, a believable number. In the third case
  // one dimension alone is too large for 64 bits. 2^32 * (2^32 - 1) just fits, and a dimension of
  // 0 is left out of the product, so 100 and 200 give 20000.
  const Case cases[] = {
      {{"4294967296", "4294967297", "65536"}, VESK_ERR_OVERFLOW, 0},
      {{"4", "-1", "2"}, VESK_ERR_FORMAT, 0},
      {{"99999999999999999999", "1", "1"}, VESK_ERR_OVERFLOW, 0},
      {{"4294967296", "4294967295", "1"}, 0, size_t{4294967296} * 4294967295u},
      {{"100", "200", "0"}, 0, 20000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.dims[0]) + " " + c.dims[1] + " " + c.dims[2]);
    Handle h;
    std::string text = "data_t\nloop_\n_array_structure_list.array_id\n"
                       "_array_structure_list.precedence\n_array_structure_list.dimension\n";
    for (int i = 0; i < 3; ++i)
      text += std::string("a ") + std::to_string(i + 1) + " " + c.dims[i] + "\n";
    ASSERT_EQ(vesk_read_file(h.h, stream_with(text), 0), 0);
    // The array is added after the read. Its array_id "a" matches the rows of the list, which is
    // how the dimensions are found for it.
    ASSERT_EQ(vesk_new_category(h.h, "array_data"), 0);
    ASSERT_EQ(vesk_new_column(h.h, "array_id"), 0);
    ASSERT_EQ(vesk_new_row(h.h), 0);
    ASSERT_EQ(vesk_set_value(h.h, "a"), 0);
    ASSERT_EQ(vesk_new_column(h.h, "data"), 0);
    int v[2] = {1, 2};
    ASSERT_EQ(vesk_set_integerarray(h.h, VESK_COMPRESS_NONE, 1, v, 4, 1, 2), 0);
    // The 7 is a sentinel: after an error the product must be left as it was.
    size_t over = 7, fast = 0, mid = 0, slow = 0;
    EXPECT_EQ(vesk_get_arraydimensions(h.h, &over, &fast, &mid, &slow), c.error);
    EXPECT_EQ(over, c.error == 0 ? c.product : 7u);
  }
}

}  // namespace
