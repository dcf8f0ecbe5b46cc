// Detector images through whole CBF files: a 2-D frame stored in a handle
// with byte-offset compression, written as CBF to a real stream, read back
// with the read entry point and fetched into the caller's array.  The
// section on disk is the stream of the field table byte for byte, and the
// array_structure_list written beside it gives the frame's dimensions back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <vesk/vesk.h>

#include "byte_offset_reference.h"

namespace {

using Values = std::vector<uint64_t>;

constexpr size_t kFast = 487;  // odd sizes, so rows do not line up with blocks
constexpr size_t kMid = 195;

struct Frame {
  const char *what;
  size_t elsize;
  int elsign;
  double mean;
  int64_t mask;   // the value of masked module gaps
  int64_t spike;  // the height of sharp peaks
};

// Poisson counts with a few sharp peaks and masked rows, as bit patterns of
// the element width.  A few pixels at the extremes of a signed 4-byte
// element make deltas of -2^31 and beyond.
Values make_frame(const Frame &f, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::poisson_distribution<int64_t> background(f.mean);
  const uint64_t mask = f.elsize == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * f.elsize)) - 1;
  Values v(kFast * kMid);
  for (size_t i = 0; i < v.size(); ++i) {
    int64_t x = background(rng);
    if (rng() % 400 == 0)
      x += f.spike;
    if ((i / kFast) % 64 == 40)
      x = f.mask;
    v[i] = static_cast<uint64_t>(x) & mask;
  }
  if (f.elsize == 4 && f.elsign) {
    v[1000] = static_cast<uint32_t>(INT32_MIN);
    v[1001] = static_cast<uint32_t>(INT32_MAX);  // a step of 2^32 - 1, written as -1
    v[1003] = static_cast<uint32_t>(INT32_MIN);
  }
  return v;
}

std::vector<uint8_t> raw_of(const Values &values, size_t elsize) {
  std::vector<uint8_t> raw(values.size() * elsize);
  for (size_t i = 0; i < values.size(); ++i)
    std::memcpy(raw.data() + i * elsize, &values[i], elsize);
  return raw;
}

// A category with the given columns and rows of text values.
void table(vesk_handle h, const char *category, const std::vector<const char *> &columns,
           const std::vector<std::vector<const char *>> &rows) {
  ASSERT_EQ(vesk_new_category(h, category), 0);
  for (const char *column : columns)
    ASSERT_EQ(vesk_new_column(h, column), 0);
  for (const auto &row : rows) {
    ASSERT_EQ(vesk_new_row(h), 0);
    for (size_t i = 0; i < row.size(); ++i) {
      ASSERT_EQ(vesk_find_column(h, columns[i]), 0);
      ASSERT_EQ(vesk_set_value(h, row[i]), 0);
    }
  }
}

// A data block with the frame in "array_data" and its two axes in
// "array_structure_list", given out of precedence order.
void build(vesk_handle h, const Frame &f, const std::vector<uint8_t> &raw, unsigned compression) {
  ASSERT_EQ(vesk_new_datablock(h, "frame"), 0);
  table(h, "array_structure_list", {"array_id", "index", "dimension", "precedence", "direction"},
        {{"image_1", "2", "195", "2", "increasing"}, {"image_1", "1", "487", "1", "increasing"}});
  table(h, "array_data", {"array_id", "binary_id", "data"}, {{"image_1", "1"}});
  ASSERT_EQ(vesk_find_column(h, "data"), 0);
  ASSERT_EQ(vesk_set_integerarray_wdims(h, compression, 1, const_cast<uint8_t *>(raw.data()), f.elsize, f.elsign,
                                        raw.size() / f.elsize, "little_endian", kFast, kMid, 0, 0),
            0);
}

// The whole content of a stream that vesk_write_file left open.
std::string slurp(FILE *stream) {
  std::string s;
  std::rewind(stream);
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, stream)) != 0;)
    s.append(buf, n);
  return s;
}

// Moves the cursor to the image cell.
int find_image(vesk_handle h) {
  int err = vesk_find_datablock(h, "frame");
  if (err == 0) err = vesk_find_category(h, "array_data");
  if (err == 0) err = vesk_find_column(h, "data");
  if (err == 0) err = vesk_rewind_row(h);
  return err;
}

const Frame kFrames[] = {
    {"low counts, signed 32-bit", 4, 1, 10, -1, 5000},
    {"high counts, signed 32-bit", 4, 1, 50000, -1, 3000000},
    {"unsigned 16-bit with overloads", 2, 0, 300, 65535, 40000},
    {"signed 16-bit", 2, 1, 20, -1, 30000},
    {"unsigned 8-bit", 1, 0, 40, 255, 150},
};

TEST(CbfImage, ByteOffsetFramesThroughWholeFiles) {
  for (const Frame &f : kFrames) {
    SCOPED_TRACE(f.what);
    const Values values = make_frame(f, 77);
    const std::vector<uint8_t> raw = raw_of(values, f.elsize);

    FILE *stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    {
      vesk_handle h = nullptr;
      ASSERT_EQ(vesk_make_handle(&h), 0);
      build(h, f, raw, VESK_COMPRESS_BYTE_OFFSET);
      EXPECT_EQ(vesk_write_file(h, stream, 0, VESK_OUTPUT_CBF, VESK_DIGEST_CHECK, 0), 0);
      EXPECT_EQ(vesk_free_handle(h), 0);
    }
    const std::string file = slurp(stream);
    ASSERT_EQ(file.rfind("###CBF: VERSION 1.6", 0), 0u);
    EXPECT_NE(file.find("conversions=\"x-CBF_BYTE_OFFSET\""), std::string::npos);
    EXPECT_NE(file.find("X-Binary-Size-Fastest-Dimension: 487"), std::string::npos);
    EXPECT_NE(file.find("X-Binary-Size-Second-Dimension: 195"), std::string::npos);

    // The data behind the section's start marker are the field-table stream
    // of the frame, and the header gives their length.
    const std::vector<uint8_t> expect = vesk_test::reference_encode(values, f.elsize);
    const size_t data = file.find("\x0C\x1A\x04\xD5");
    ASSERT_NE(data, std::string::npos);
    ASSERT_GE(file.size(), data + 4 + expect.size());
    EXPECT_EQ(std::memcmp(file.data() + data + 4, expect.data(), expect.size()), 0);
    EXPECT_NE(file.find("X-Binary-Size: " + std::to_string(expect.size()) + "\r\n"), std::string::npos);

    // Read back from the same stream, which the handle now owns.
    std::rewind(stream);
    vesk_handle h = nullptr;
    ASSERT_EQ(vesk_make_handle(&h), 0);
    ASSERT_EQ(vesk_read_file(h, stream, VESK_DIGEST_NOW), 0);
    ASSERT_EQ(find_image(h), 0);

    unsigned compression = 0;
    size_t elsize = 0, nelem = 0, dimfast = 0, dimmid = 0, dimslow = 0, padding = 9;
    int elsigned = -1, elunsigned = -1, id = 0;
    const char *byteorder = nullptr;
    ASSERT_EQ(vesk_get_integerarrayparameters_wdims(h, &compression, &id, &elsize, &elsigned, &elunsigned, &nelem,
                                                    nullptr, nullptr, &byteorder, &dimfast, &dimmid, &dimslow,
                                                    &padding),
              0);
    EXPECT_EQ(compression, static_cast<unsigned>(VESK_COMPRESS_BYTE_OFFSET));
    EXPECT_EQ(id, 1);
    EXPECT_EQ(elsize, f.elsize);
    EXPECT_EQ(elsigned, f.elsign);
    EXPECT_EQ(nelem, values.size());
    EXPECT_STREQ(byteorder, "little_endian");
    EXPECT_EQ(dimfast, kFast);
    EXPECT_EQ(dimmid, kMid);
    EXPECT_EQ(padding, 0u);

    size_t dimover = 0;
    dimfast = dimmid = 0;
    dimslow = 12345;
    ASSERT_EQ(vesk_get_arraydimensions(h, &dimover, &dimfast, &dimmid, &dimslow), 0);
    EXPECT_EQ(dimover, kFast * kMid);
    EXPECT_EQ(dimfast, kFast);
    EXPECT_EQ(dimmid, kMid);
    EXPECT_EQ(dimslow, 12345u) << "no third axis";

    // Same pixels, and nothing written past the caller's array.
    std::vector<uint8_t> back(raw.size() + 16, 0xA5);
    size_t nelem_read = 0;
    ASSERT_EQ(vesk_get_integerarray(h, &id, back.data(), f.elsize, f.elsign, values.size(), &nelem_read), 0);
    EXPECT_EQ(nelem_read, values.size());
    EXPECT_EQ(std::memcmp(back.data(), raw.data(), raw.size()), 0);
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + static_cast<long>(raw.size()), back.end()),
              std::vector<uint8_t>(16, 0xA5));

    // Into wider elements of the same signedness the values are the same
    // numbers: a narrow stored element is taken at its own width.
    if (f.elsize < 8) {
      std::vector<int64_t> wide(values.size());
      ASSERT_EQ(vesk_get_integerarray(h, nullptr, wide.data(), 8, f.elsign, values.size(), &nelem_read), 0);
      const unsigned bits = static_cast<unsigned>(8 * f.elsize);
      for (size_t i = 0; i < values.size(); ++i) {
        int64_t expect_value = static_cast<int64_t>(values[i]);
        if (f.elsign && (values[i] >> (bits - 1)) != 0)
          expect_value -= int64_t{1} << bits;
        ASSERT_EQ(wide[i], expect_value) << "pixel " << i;
      }
    }
    EXPECT_EQ(vesk_free_handle(h), 0);  // closes the stream
  }
}

// A stream cut short inside the section: the read or the fetch fails, and
// the fetch never writes past the caller's array.
TEST(CbfImage, TruncatedFilesFailWithoutOverrunningTheArray) {
  const Frame f = kFrames[1];
  const Values values = make_frame(f, 5);
  const std::vector<uint8_t> raw = raw_of(values, f.elsize);
  std::string file;
  {
    FILE *stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    vesk_handle h = nullptr;
    ASSERT_EQ(vesk_make_handle(&h), 0);
    build(h, f, raw, VESK_COMPRESS_BYTE_OFFSET);
    ASSERT_EQ(vesk_write_file(h, stream, 0, VESK_OUTPUT_CBF, 0, 0), 0);
    EXPECT_EQ(vesk_free_handle(h), 0);
    file = slurp(stream);
    std::fclose(stream);
  }
  const size_t data = file.find("\x0C\x1A\x04\xD5") + 4;
  for (size_t keep : {data, data + 1, data + 1000, file.size() / 2}) {
    SCOPED_TRACE(keep);
    FILE *stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(std::fwrite(file.data(), 1, keep, stream), keep);
    std::rewind(stream);
    vesk_handle h = nullptr;
    ASSERT_EQ(vesk_make_handle(&h), 0);
    ASSERT_EQ(vesk_set_vesk_logfile(h, nullptr), 0);
    const int read = vesk_read_file(h, stream, 0);
    if (read == 0 && find_image(h) == 0) {
      std::vector<uint8_t> back(raw.size() + 16, 0xA5);
      size_t nelem_read = 0;
      EXPECT_NE(vesk_get_integerarray(h, nullptr, back.data(), f.elsize, f.elsign, values.size(), &nelem_read), 0);
      EXPECT_EQ(std::vector<uint8_t>(back.begin() + static_cast<long>(raw.size()), back.end()),
                std::vector<uint8_t>(16, 0xA5));
    } else {
      EXPECT_NE(read, 0);
    }
    EXPECT_EQ(vesk_free_handle(h), 0);
  }
}

}  // namespace
