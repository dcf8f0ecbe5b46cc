// A byte-offset section whose headers give no element count: the count is
// found by walking the stream, since the compressed size divided by the
// element width is not the number of elements.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include <vesk/vesk.h>

namespace {

struct Handle {
  vesk_handle h = nullptr;
  Handle() { EXPECT_EQ(vesk_make_handle(&h), 0); }
  ~Handle() { EXPECT_EQ(vesk_free_handle(h), 0); }
};

TEST(ByteOffsetCount, PlainHeadersReportTheTrueCount) {
  struct Case {
    const char *name;
    size_t elsize;
    std::vector<int32_t> values;
  };
  // Small deltas take one byte each, large ones escape to wider fields, so
  // size / elsize is wrong in both directions.
  const Case cases[] = {
      {"one-byte deltas, 2-byte elements", 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"escapes, 4-byte elements", 4, {0, 100000, -100000, 7, 70000, 70001, 5}},
      {"single element", 4, {42}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> raw(c.values.size() * c.elsize);
    for (size_t i = 0; i < c.values.size(); ++i)
      for (size_t b = 0; b < c.elsize; ++b)
        raw[i * c.elsize + b] = static_cast<unsigned char>(static_cast<uint32_t>(c.values[i]) >> (8 * b));

    FILE *stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    {
      Handle w;
      ASSERT_EQ(vesk_require_category(w.h, "array_data"), 0);
      ASSERT_EQ(vesk_require_column(w.h, "data"), 0);
      ASSERT_EQ(vesk_new_row(w.h), 0);
      ASSERT_EQ(vesk_set_integerarray(w.h, VESK_COMPRESS_BYTE_OFFSET, 1, raw.data(), c.elsize, 1,
                                      c.values.size()),
                0);
      ASSERT_EQ(vesk_write_file(w.h, stream, 0, VESK_OUTPUT_CBF, VESK_HDR_PLAIN, 0), 0);
    }
    std::rewind(stream);

    Handle r;
    ASSERT_EQ(vesk_read_file(r.h, stream, 0), 0);  // the handle owns the stream now
    ASSERT_EQ(vesk_find_category(r.h, "array_data"), 0);
    ASSERT_EQ(vesk_find_column(r.h, "data"), 0);
    ASSERT_EQ(vesk_select_row(r.h, 0), 0);

    unsigned compression = 0;
    int id = 0, elsigned = 0, elunsigned = 0, minelem = 0, maxelem = 0;
    size_t elsize = 0, nelem = 0;
    ASSERT_EQ(vesk_get_integerarrayparameters(r.h, &compression, &id, &elsize, &elsigned,
                                              &elunsigned, &nelem, &minelem, &maxelem),
              0);
    EXPECT_EQ(compression & 0xFF, unsigned{VESK_COMPRESS_BYTE_OFFSET});
    // A plain header names no element width; the reader's default stands.
    EXPECT_EQ(elsize, 4u);
    EXPECT_EQ(nelem, c.values.size());

    // A buffer larger than the array gets the array: the fetch stops at the
    // count the parameters report, not at the caller's length.
    std::vector<unsigned char> back(raw.size() + 16 * c.elsize, 0xEE);
    size_t nread = 0;
    ASSERT_EQ(vesk_get_integerarray(r.h, &id, back.data(), c.elsize, 1, nelem + 16, &nread), 0);
    EXPECT_EQ(nread, c.values.size());
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), back.begin()));
    EXPECT_EQ(back[raw.size()], 0xEE);
  }
}

}  // namespace
