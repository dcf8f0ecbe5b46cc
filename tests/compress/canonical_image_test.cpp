// Detector images with canonical Huffman codes through whole files: a frame
// stored in a handle, written as CBF (raw) and as imgCIF (Base64), read back
// with the read entry point and fetched into the caller's array.  The
// section on disk is the reference writer's stream byte for byte, under the
// "x-CBF_CANONICAL" conversion, and the stream header gives the count back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <vesk/vesk.h>

#include "canonical_reference.h"

namespace {

// With 487 by 195 pixels the frame has 94965 elements.
constexpr size_t kFast = 487;
constexpr size_t kMid = 195;

// The mask and spike are 64-bit so that 0xFFFFFFFF stays positive here; make_frame cuts them to
// elsize bytes.
struct Frame {
  const char *what;
  size_t elsize;
  int elsign;
  double mean;
  int64_t mask;
  int64_t spike;
};

// Poisson counts with sharp peaks and masked rows, in the element width.
std::vector<uint8_t> make_frame(const Frame &f, unsigned seed) {
  // A fixed seed gives the same frame for both file kinds.
  std::mt19937_64 rng(seed);
  std::poisson_distribution<int64_t> background(f.mean);
  std::vector<uint8_t> raw(kFast * kMid * f.elsize);
  for (size_t i = 0; i < kFast * kMid; ++i) {
    int64_t x = background(rng);
    // About 237 of the pixels become peaks. A sum beyond the element's range keeps its low bytes:
    // 38 + 90 = 128 is stored as -128 in a signed byte.
    if (rng() % 400 == 0)
      x += f.spike;
    // Rows 40, 104 and 168 are masked whole. This comes after the spike so that the mask value
    // replaces it.
    if ((i / kFast) % 64 == 40)
      x = f.mask;
    // Taking the first bytes of x gives the low ones on a little-endian host, which matches the
    // "little_endian" passed to the setter.
    std::memcpy(raw.data() + i * f.elsize, &x, f.elsize);  // the low bytes
  }
  return raw;
}

std::string slurp(FILE *stream) {
  std::string s;
  // The stream has just been written, and C requires a reposition between writing and reading it.
  std::rewind(stream);
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, stream)) != 0;)
    s.append(buf, n);
  return s;
}

// Each step runs only if those before it returned 0, so the first error is the one returned. The
// names must match those the test gives when it builds the handle.
int find_image(vesk_handle h) {
  int err = vesk_find_datablock(h, "frame");
  if (err == 0) err = vesk_find_category(h, "array_data");
  if (err == 0) err = vesk_find_column(h, "data");
  if (err == 0) err = vesk_rewind_row(h);
  return err;
}

// In the unsigned 32-bit frame, going from 50000 to the mask is a difference of 4294917295, too
// large for a signed 32-bit integer, so the reference writer sets its overflow flag there.
const Frame kFrames[] = {
    {"low counts, signed 32-bit", 4, 1, 10, -1, 5000},
    {"high counts, unsigned 32-bit", 4, 0, 50000, 0xFFFFFFFF, 3000000},
    {"unsigned 16-bit with overloads", 2, 0, 300, 65535, 40000},
    {"signed 16-bit", 2, 1, 20, -1, 30000},
    {"signed 8-bit with masks of -1", 1, 1, 30, -1, 90},
    {"unsigned 8-bit", 1, 0, 40, 255, 150},
};

TEST(CanonicalImage, FramesThroughWholeFiles) {
  for (const Frame &f : kFrames) {
    for (int kind : {VESK_OUTPUT_CBF, VESK_OUTPUT_CIF}) {
      SCOPED_TRACE(testing::Message() << f.what << (kind == VESK_OUTPUT_CBF ? ", CBF" : ", imgCIF"));
      const std::vector<uint8_t> raw = make_frame(f, 41);
      const size_t nelem = raw.size() / f.elsize;
      FILE *stream = std::tmpfile();
      ASSERT_NE(stream, nullptr);
      {
        // The writing handle is freed before anything is read back, so the array fetched later can
        // come only from the file. The stream itself must outlive this handle.
        vesk_handle h = nullptr;
        ASSERT_EQ(vesk_make_handle(&h), 0);
        ASSERT_EQ(vesk_new_datablock(h, "frame"), 0);
        ASSERT_EQ(vesk_new_category(h, "array_data"), 0);
        ASSERT_EQ(vesk_new_column(h, "data"), 0);
        ASSERT_EQ(vesk_new_row(h), 0);
        ASSERT_EQ(vesk_set_integerarray_wdims(h, VESK_COMPRESS_CANONICAL, 1, const_cast<uint8_t *>(raw.data()),
                                              f.elsize, f.elsign, nelem, "little_endian", kFast, kMid, 0, 0),
                  0);
        EXPECT_EQ(vesk_write_file(h, stream, 0, kind, VESK_HDR_MIME | VESK_DIGEST_CHECK,
                                  kind == VESK_OUTPUT_CIF ? VESK_ENC_BASE64 : 0),
                  0);
        EXPECT_EQ(vesk_free_handle(h), 0);
      }
      const std::string file = slurp(stream);
      EXPECT_NE(file.find("conversions=\"x-CBF_CANONICAL\""), std::string::npos);
      const vesk_test::ReferenceStream expect = vesk_test::reference_canonical_encode(raw, f.elsize, f.elsign);
      ASSERT_EQ(expect.err, 0);
      // The size counts the compressed bytes before any Base64, so the same number is expected in
      // both kinds of file.
      const std::string size_line = "X-Binary-Size: " + std::to_string(expect.bytes.size());
      const size_t at = file.find(size_line);
      ASSERT_NE(at, std::string::npos);
      // Without a line end here, an expected 1234 would also match a header that says 12345.
      EXPECT_TRUE(file[at + size_line.size()] == '\r' || file[at + size_line.size()] == '\n');
      // Only CBF holds the stream as raw bytes, right after the four marker bytes. For imgCIF the
      // stream is checked through its size and the values read back.
      if (kind == VESK_OUTPUT_CBF) {
        const size_t data = file.find("\x0C\x1A\x04\xD5");
        ASSERT_NE(data, std::string::npos);
        // This has to stop the test on a short file, or memcmp would run past the end of the
        // string.
        ASSERT_GE(file.size(), data + 4 + expect.bytes.size());
        EXPECT_EQ(std::memcmp(file.data() + data + 4, expect.bytes.data(), expect.bytes.size()), 0);
      }

      // slurp left the stream at its end.
      std::rewind(stream);
      vesk_handle h = nullptr;
      ASSERT_EQ(vesk_make_handle(&h), 0);
      ASSERT_EQ(vesk_read_file(h, stream, VESK_DIGEST_NOW), 0);
      ASSERT_EQ(find_image(h), 0);
      unsigned compression = 0;
      // The signedness starts at -1, which no frame uses, so a call that left it unset would fail
      // the comparison below.
      size_t elsize = 0, count = 0, dimfast = 0, dimmid = 0, dimslow = 0, padding = 9;
      int elsigned = -1, elunsigned = -1, id = 0, minelem = 0, maxelem = 0;
      const char *byteorder = nullptr;
      ASSERT_EQ(vesk_get_integerarrayparameters_wdims(h, &compression, &id, &elsize, &elsigned, &elunsigned, &count,
                                                      &minelem, &maxelem, &byteorder, &dimfast, &dimmid, &dimslow,
                                                      &padding),
                0);
      EXPECT_EQ(compression, static_cast<unsigned>(VESK_COMPRESS_CANONICAL));
      EXPECT_EQ(elsize, f.elsize);
      EXPECT_EQ(elsigned, f.elsign);
      EXPECT_EQ(count, nelem);
      EXPECT_EQ(dimfast, kFast);
      EXPECT_EQ(dimmid, kMid);
      // The 16 extra bytes are a guard: a write past the last element changes the 0xA5 pattern
      // checked below.
      std::vector<uint8_t> back(raw.size() + 16, 0xA5);
      size_t nelem_read = 0;
      ASSERT_EQ(vesk_get_integerarray(h, &id, back.data(), f.elsize, f.elsign, nelem, &nelem_read), 0);
      EXPECT_EQ(nelem_read, nelem);
      EXPECT_EQ(std::memcmp(back.data(), raw.data(), raw.size()), 0);
      EXPECT_EQ(std::vector<uint8_t>(back.begin() + static_cast<long>(raw.size()), back.end()),
                std::vector<uint8_t>(16, 0xA5));
      // Into 4-byte elements of the same signedness the values are the same
      // numbers: the stream holds the differences of the elements.
      if (f.elsize < 4) {
        std::vector<uint32_t> wide(nelem);
        ASSERT_EQ(vesk_get_integerarray(h, nullptr, wide.data(), 4, f.elsign, nelem, &nelem_read), 0);
        for (size_t i = 0; i < nelem; ++i) {
          uint32_t x = 0;
          std::memcpy(&x, raw.data() + i * f.elsize, f.elsize);
          const unsigned bits = static_cast<unsigned>(8 * f.elsize);
          // The expected value is sign-extended by hand: a 16-bit 0xFFFF has its top bit set and
          // becomes 0xFFFFFFFF, while an unsigned 65535 stays as it is. The shift is defined
          // because bits is at most 16 here.
          if (f.elsign && (x >> (bits - 1)) != 0)
            x |= ~0u << bits;
          ASSERT_EQ(wide[i], x) << "pixel " << i;
        }
      }
      // More elements than the array holds: those it holds, and the end of
      // the data said.
      std::vector<uint8_t> more((nelem + 5) * f.elsize, 0);
      // The buffer has room for the five extra elements, so the request itself is valid and only
      // the data run out.
      EXPECT_EQ(vesk_get_integerarray(h, nullptr, more.data(), f.elsize, f.elsign, nelem + 5, &nelem_read),
                VESK_ERR_ENDOFDATA);
      EXPECT_EQ(nelem_read, nelem);
      EXPECT_EQ(std::memcmp(more.data(), raw.data(), raw.size()), 0);
      EXPECT_EQ(vesk_free_handle(h), 0);
    }
  }
}

}  // namespace
