// Binary sections through whole files: write a handle as CBF or imgCIF,
// read it back with the read entry point, fetch the array; the stream
// handed to the reader is closed exactly once, when its last cell goes.
#include <cstring>
#include <string>
#include <vector>

#include "binary_test_support.h"
#include "internal/vesk_core_internal.h"

namespace {

using vesk_test::CountingStream;

struct Handle {
  vesk_handle h = nullptr;
  Handle() { EXPECT_EQ(vesk_make_handle(&h), 0); }
  ~Handle() {
    if (h != nullptr) {
      EXPECT_EQ(vesk_free_handle(h), 0);
    }
  }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
};

std::vector<int> image(size_t n) {
  std::vector<int> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<int>((i * 7919) % 5003) - (i % 97 == 0 ? 100000 : 0);
  return v;
}

// A data block with an "array_data" category: an identifier and the image.
void build(vesk_handle h, const std::vector<int> &values, unsigned compression) {
  ASSERT_EQ(vesk_new_datablock(h, "image_1"), 0);
  ASSERT_EQ(vesk_new_category(h, "array_data"), 0);
  ASSERT_EQ(vesk_new_column(h, "array_id"), 0);
  ASSERT_EQ(vesk_new_column(h, "data"), 0);
  ASSERT_EQ(vesk_new_row(h), 0);
  ASSERT_EQ(vesk_find_column(h, "array_id"), 0);
  ASSERT_EQ(vesk_set_value(h, "image_1"), 0);
  ASSERT_EQ(vesk_find_column(h, "data"), 0);
  ASSERT_EQ(vesk_set_integerarray_wdims(h, compression, 1, const_cast<int *>(values.data()), 4, 1,
                                        values.size(), "little_endian", 100, values.size() / 100,
                                        0, 0),
            0);
}

std::string write(vesk_handle h, int ciforcbf, int flags, int encoding) {
  CountingStream out("");
  EXPECT_EQ(vesk_write_file(h, out.get(), 0, ciforcbf, flags, encoding), 0);
  std::fflush(out.get());
  std::string content = out.content();
  std::fclose(out.get());
  return content;
}

std::vector<int> fetch(vesk_handle h, size_t n, int *err) {
  std::vector<int> back(n);
  *err = vesk_find_datablock(h, "image_1");
  if (*err == 0) *err = vesk_find_category(h, "array_data");
  if (*err == 0) *err = vesk_find_column(h, "data");
  if (*err == 0) *err = vesk_rewind_row(h);
  size_t nelem_read = 0;
  if (*err == 0) *err = vesk_get_integerarray(h, nullptr, back.data(), 4, 1, n, &nelem_read);
  if (*err == 0 && nelem_read != n) *err = -1;
  return back;
}

struct FileCase {
  const char *name;
  int ciforcbf, flags, encoding;
  unsigned compression;
};

class FileRoundTrip : public testing::TestWithParam<FileCase> {};

TEST_P(FileRoundTrip, ArrayComesBackAndTheStreamClosesOnce) {
  const FileCase &c = GetParam();
  const auto values = image(10000);
  std::string content;
  {
    Handle source;
    build(source.h, values, c.compression);
    content = write(source.h, c.ciforcbf, c.flags, c.encoding);
  }
  ASSERT_NE(content.find((c.flags & VESK_HDR_PLAIN) ? "START OF BINARY SECTION"
                                                   : "--CIF-BINARY-FORMAT-SECTION--"),
            std::string::npos);

  CountingStream in(content);
  {
    Handle target;
    testing::internal::CaptureStderr();
    ASSERT_EQ(vesk_read_file(target.h, in.get(), VESK_DIGEST_CHECK), 0);
    // A file of ours reads back without a word, the plain header's marker
    // bytes included.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(in.closes(), 0);  // the binary cell holds the stream
    int err = 0;
    EXPECT_EQ(fetch(target.h, values.size(), &err), values);
    EXPECT_EQ(err, 0);
    size_t dimover = 0, dimfast = 0, dimmid = 0, dimslow = 0;
    EXPECT_EQ(vesk_get_arraydimensions(target.h, &dimover, &dimfast, &dimmid, &dimslow),
              VESK_ERR_NOTFOUND);  // no array_structure_list in this file
    // A text-encoded section was decoded into the temporary file when it was
    // fetched: no cell needs the stream any more.
    EXPECT_EQ(in.closes(), c.ciforcbf == VESK_OUTPUT_CIF ? 1 : 0);
  }
  EXPECT_EQ(in.closes(), 1);
}

const FileCase file_cases[] = {
    {"cbf", VESK_OUTPUT_CBF, 0, 0, VESK_COMPRESS_BYTE_OFFSET},
    {"cbf_none_digest", VESK_OUTPUT_CBF, VESK_DIGEST_CHECK, 0, VESK_COMPRESS_NONE},
    {"cbf_plain", VESK_OUTPUT_CBF, VESK_HDR_PLAIN, 0, VESK_COMPRESS_BYTE_OFFSET},
    {"cif_base64", VESK_OUTPUT_CIF, 0, 0, VESK_COMPRESS_BYTE_OFFSET},
    {"cif_qp", VESK_OUTPUT_CIF, 0, VESK_ENC_QP, VESK_COMPRESS_NONE},
    {"cif_base64_crlf", VESK_OUTPUT_CIF, 0, VESK_ENC_CRTERM | VESK_ENC_LFTERM,
     VESK_COMPRESS_NONE},
    {"cif_base16", VESK_OUTPUT_CIF, VESK_DIGEST_CHECK, VESK_ENC_BASE16, VESK_COMPRESS_NONE},
    {"cif_base10", VESK_OUTPUT_CIF, 0, VESK_ENC_BASE10, VESK_COMPRESS_BYTE_OFFSET},
    {"cif_base8", VESK_OUTPUT_CIF, 0, VESK_ENC_BASE8, VESK_COMPRESS_NONE},
    {"cif_base32k", VESK_OUTPUT_CIF, VESK_DIGEST_CHECK, VESK_ENC_BASE32K, VESK_COMPRESS_NONE},
    {"cbf_packed", VESK_OUTPUT_CBF, VESK_DIGEST_CHECK, 0, VESK_COMPRESS_PACKED},
    {"cbf_packed_v2_flat", VESK_OUTPUT_CBF, 0, 0, VESK_COMPRESS_PACKED_V2 | VESK_FLAT_IMAGE},
    {"cif_base64_packed_v2", VESK_OUTPUT_CIF, 0, 0, VESK_COMPRESS_PACKED_V2},
};

INSTANTIATE_TEST_SUITE_P(Files, FileRoundTrip, testing::ValuesIn(file_cases),
                         [](const testing::TestParamInfo<FileCase> &info) {
                           return std::string(info.param.name);
                         });

TEST(FileStreams, PlainHeadersRefuseAPackedImagePredictedInRows) {
  // A plain header has no room for the dimensions that a packed image's
  // predictions need: written so, it would read back as other values.  A
  // flat packed image needs none and reads back whole.
  const auto values = image(1000);
  for (unsigned compression : {VESK_COMPRESS_PACKED, VESK_COMPRESS_PACKED_V2}) {
    SCOPED_TRACE(compression);
    {
      Handle source;
      build(source.h, values, compression);
      CountingStream out("");
      EXPECT_EQ(vesk_write_file(source.h, out.get(), 0, VESK_OUTPUT_CBF, VESK_HDR_PLAIN, 0),
                VESK_ERR_ARGUMENT);
      std::fclose(out.get());
    }
    std::string content;
    {
      Handle source;
      build(source.h, values, compression | VESK_FLAT_IMAGE);
      content = write(source.h, VESK_OUTPUT_CBF, VESK_HDR_PLAIN, 0);
    }
    CountingStream in(content);
    Handle target;
    ASSERT_EQ(vesk_read_file(target.h, in.get(), 0), 0);
    int err = 0;
    EXPECT_EQ(fetch(target.h, values.size(), &err), values);
    EXPECT_EQ(err, 0);
  }
}

TEST(FileStreams, EmptyArrayComesBackEmptyWithoutComplaint) {
  // "X-Binary-Size: 0" is an empty array, not a size gone missing: every
  // form reads back silently, with its digest checked at once if asked.
  for (const FileCase &c : file_cases)
    for (int read_flags : {0, VESK_DIGEST_CHECK, VESK_DIGEST_NOW}) {
      SCOPED_TRACE(std::string(c.name) + " read flags " + std::to_string(read_flags));
      std::string content;
      {
        Handle source;
        build(source.h, {}, c.compression);
        content = write(source.h, c.ciforcbf, c.flags, c.encoding);
      }
      CountingStream in(content);
      {
        Handle target;
        testing::internal::CaptureStderr();
        const int read = vesk_read_file(target.h, in.get(), read_flags);
        int err = 0;
        fetch(target.h, 0, &err);
        unsigned compression = 0;
        int id = 0, elsigned = 0, elunsigned = 0, minelem = 0, maxelem = 0;
        size_t elsize = 0, nelem = 99;
        const int parameters = vesk_get_integerarrayparameters(
            target.h, &compression, &id, &elsize, &elsigned, &elunsigned, &nelem, &minelem,
            &maxelem);
        int back[2] = {-1, -1};
        size_t nelem_read = 99;
        const int fetched = vesk_get_integerarray(target.h, nullptr, back, 4, 1, 2, &nelem_read);
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_EQ(read, 0);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(parameters, 0);
        EXPECT_EQ(nelem, 0u);
        EXPECT_EQ(fetched, 0);
        EXPECT_EQ(nelem_read, 0u);
        EXPECT_EQ(back[0], -1);
        EXPECT_EQ(messages.find("binary size missing"), std::string::npos) << messages;
      }
      EXPECT_EQ(in.closes(), 1);
    }
}

TEST(FileStreams, AllocationFailureSweepOfReadFetchAndWrite) {
  // An imgCIF section is read, decoded into the temporary file when its
  // array is fetched, and written on as CBF; memory runs out at every step
  // in turn.  The flags tell of it, nothing leaks, the stream closes once.
  const auto values = image(2000);
  std::string content;
  {
    Handle source;
    build(source.h, values, VESK_COMPRESS_BYTE_OFFSET);
    content = write(source.h, VESK_OUTPUT_CIF, VESK_DIGEST_CHECK, 0);
  }
  int err = VESK_ERR_ALLOC;
  long n = 0;
  for (; err != 0 && n < 5000; ++n) {
    CountingStream in(content);
    std::string written;
    {
      Handle h;
      ASSERT_EQ(vesk_set_vesk_logfile(h.h, nullptr), 0);
      testing::internal::CaptureStderr();
      vesk::detail::set_alloc_countdown(n);
      err = vesk_read_file(h.h, in.get(), VESK_DIGEST_CHECK);
      if (err == 0)
        fetch(h.h, values.size(), &err);
      CountingStream out("");
      if (err == 0)
        err = vesk_write_file(h.h, out.get(), 0, VESK_OUTPUT_CBF, 0, 0);
      vesk::detail::set_alloc_countdown(-1);
      testing::internal::GetCapturedStderr();
      std::fclose(out.get());
      if (err != 0) {
        ASSERT_NE(err & VESK_ERR_ALLOC, 0) << "countdown " << n << " error " << err;
      }
    }
    ASSERT_EQ(in.closes(), 1) << "countdown " << n;
  }
  EXPECT_EQ(err, 0);
  EXPECT_GT(n, 10);
}

TEST(FileStreams, SectionsReadFromAFileAreWrittenOnInAnotherForm) {
  // CBF -> imgCIF (a raw cell re-encoded from the file read) -> CBF (a
  // text-encoded cell decoded into the temporary file on the way).
  const auto values = image(3000);
  std::string content;
  {
    Handle source;
    build(source.h, values, VESK_COMPRESS_BYTE_OFFSET);
    content = write(source.h, VESK_OUTPUT_CBF, 0, 0);
  }
  for (int ciforcbf : {VESK_OUTPUT_CIF, VESK_OUTPUT_CBF, VESK_OUTPUT_CIF}) {
    SCOPED_TRACE(ciforcbf);
    CountingStream in(content);
    {
      Handle h;
      ASSERT_EQ(vesk_read_file(h.h, in.get(), VESK_DIGEST_CHECK), 0);
      content = write(h.h, ciforcbf, VESK_DIGEST_CHECK, 0);
    }
    EXPECT_EQ(in.closes(), 1);
    EXPECT_EQ(content.find("Content-Transfer-Encoding: BASE64") != std::string::npos,
              ciforcbf == VESK_OUTPUT_CIF);
  }
  CountingStream in(content);
  Handle h;
  ASSERT_EQ(vesk_read_file(h.h, in.get(), VESK_DIGEST_NOW), 0);
  int err = 0;
  EXPECT_EQ(fetch(h.h, values.size(), &err), values);
  EXPECT_EQ(err, 0);
}

TEST(FileStreams, StreamWithoutBinaryCellsClosesAtOnce) {
  CountingStream in("data_a\n_x.y\n;\ntext\n;\n");
  Handle h;
  ASSERT_EQ(vesk_read_file(h.h, in.get(), 0), 0);
  EXPECT_EQ(in.closes(), 1);
}

TEST(FileStreams, DigestMismatchFailsTheReadAtOnce) {
  const auto values = image(1000);
  std::string content;
  {
    Handle source;
    build(source.h, values, VESK_COMPRESS_BYTE_OFFSET);
    content = write(source.h, VESK_OUTPUT_CBF, VESK_DIGEST_CHECK, 0);
  }
  // Spoil one data byte (the marker D5 precedes the data).
  const size_t data = content.find("\x0C\x1A\x04\xD5") + 4;
  content[data + 10] ^= 0x01;
  for (int flags : {VESK_DIGEST_NOW, VESK_DIGEST_WARN, VESK_DIGEST_CHECK}) {
    SCOPED_TRACE(flags);
    CountingStream in(content);
    {
      Handle target;
      ASSERT_EQ(vesk_set_vesk_logfile(target.h, nullptr), 0);
      testing::internal::CaptureStderr();
      const int err = vesk_read_file(target.h, in.get(), flags);
      const std::string messages = testing::internal::GetCapturedStderr();
      if (flags == VESK_DIGEST_NOW) {
        EXPECT_NE(err, 0);
        continue;
      }
      ASSERT_EQ(err, 0);
      int fetched = 0;
      fetch(target.h, values.size(), &fetched);
      if (flags == VESK_DIGEST_WARN) {
        EXPECT_NE(messages.find("digest mismatch"), std::string::npos);
        EXPECT_EQ(fetched, 0);  // recorded as checked: the caller chose to go on
      } else {
        EXPECT_EQ(fetched, VESK_ERR_FORMAT);  // checked when the array is fetched
      }
    }
    EXPECT_EQ(in.closes(), 1);
  }
}

TEST(FileStreams, RawSectionsWrittenToABufferKeepItOpen) {
  const auto values = image(500);
  CountingStream out("");
  {
    Handle h;
    build(h.h, values, VESK_COMPRESS_BYTE_OFFSET);
    ASSERT_EQ(vesk_write_file(h.h, out.get(), 1, VESK_OUTPUT_CBF, 0, 0), 0);
    EXPECT_EQ(out.closes(), 0);  // the cell moved into the output
    int err = 0;
    EXPECT_EQ(fetch(h.h, values.size(), &err), values);
    EXPECT_EQ(err, 0);
  }
  EXPECT_EQ(out.closes(), 1);
}

}  // namespace
