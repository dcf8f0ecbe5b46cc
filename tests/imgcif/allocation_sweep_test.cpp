// Exhausted memory along the whole life of a file: a CBF or imgCIF file is
// read, every array in it fetched, and the tree written as CBF and as
// imgCIF, while the N-th allocation fails, for N = 0, 1, 2, ... until the
// path runs through without meeting a failure.  Two kinds of failure: from
// the N-th allocation on every one fails (memory gone for good), or the
// N-th alone fails (a passing shortage the library may survive).  Every
// step that fails says VESK_ERR_ALLOC; a step that succeeds has done all
// its work, so a path that succeeds fetches the arrays and writes the
// bytes of the reference run exactly; the stream read is closed once;
// nothing leaks (the sanitizer build's leak check sees every pass).
//
// The countdown covers the library's counted primitives and, through the
// replacement operator new of failing_new.h, every allocation of its C++
// containers, so that a std::bad_alloc that would cross the C interface is
// met too.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "failing_new.h"
#include "imgcif_test_support.h"
#include "internal/vesk_core_internal.h"

namespace {

// A read-only stream over bytes that counts how often it is closed, and
// allocates nothing of its own while read.
class SourceStream {
 public:
  explicit SourceStream(const std::string &bytes) : bytes_(bytes) {
    cookie_io_functions_t io{};
    io.read = [](void *c, char *buf, size_t n) -> ssize_t {
      auto *self = static_cast<SourceStream *>(c);
      const size_t left = self->bytes_.size() - std::min(self->pos_, self->bytes_.size());
      const size_t k = std::min(n, left);
      std::memcpy(buf, self->bytes_.data() + self->pos_, k);
      self->pos_ += k;
      return static_cast<ssize_t>(k);
    };
    io.seek = [](void *c, off64_t *offset, int whence) -> int {
      auto *self = static_cast<SourceStream *>(c);
      const long long base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? static_cast<long long>(self->pos_)
                                                  : static_cast<long long>(self->bytes_.size());
      if (base + *offset < 0)
        return -1;
      self->pos_ = static_cast<size_t>(base + *offset);
      *offset = static_cast<off64_t>(self->pos_);
      return 0;
    };
    io.close = [](void *c) -> int {
      ++static_cast<SourceStream *>(c)->closes_;
      return 0;
    };
    stream_ = fopencookie(this, "r", io);
  }
  SourceStream(const SourceStream &) = delete;
  SourceStream &operator=(const SourceStream &) = delete;
  FILE *get() const { return stream_; }
  int closes() const { return closes_; }

 private:
  const std::string &bytes_;
  size_t pos_ = 0;
  int closes_ = 0;
  FILE *stream_ = nullptr;
};

// One array of the file: its compression, element size and values (whole
// numbers, or reals when real is set).
struct Array {
  unsigned compression;
  size_t elsize;
  bool real;
  std::vector<long long> values;
};

// A file to sweep: how it is written, and the arrays of its "array_data"
// rows.
struct SweepCase {
  const char *name;
  int ciforcbf;
  int flags;
  int encoding;
  std::vector<Array> arrays;
};

// Values with steps of every size a byte-offset code has: within a byte,
// within 16 bits (scale and outlier), beyond.
std::vector<long long> ramp(size_t n, long long scale, long long outlier = 40000) {
  std::vector<long long> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<long long>((i * 7919) % 613) * scale - (i % 37 == 0 ? outlier : 0);
  return v;
}

// The metadata around the arrays: a detector, a frame and the shape of
// each array.
const char kMetadata[] =
    "data_frame_1\n"
    "_diffrn.id DS1\n"
    "_diffrn.crystal_id 'crystal one'\n"
    "loop_\n_diffrn_detector_element.id\n_diffrn_detector_element.detector_id\n"
    "ELE1 DET1\nELE2 DET1\n"
    "_diffrn_data_frame.id FRAME1\n"
    "_diffrn_data_frame.detector_element_id ELE1\n"
    "_diffrn_data_frame.details\n;\nA frame written to be read back\nwhile memory runs out.\n;\n";

constexpr size_t kFast = 24, kSlow = 16;

// The source tree: the metadata, then one "array_data" row per array.
void build(vesk_handle h, const SweepCase &c) {
  ASSERT_EQ(imgcif_test::read_text(h, kMetadata), 0);
  ASSERT_EQ(vesk_find_datablock(h, "frame_1"), 0);
  ASSERT_EQ(vesk_new_category(h, "array_data"), 0);
  ASSERT_EQ(vesk_new_column(h, "array_id"), 0);
  ASSERT_EQ(vesk_new_column(h, "binary_id"), 0);
  ASSERT_EQ(vesk_new_column(h, "data"), 0);
  for (size_t i = 0; i < c.arrays.size(); ++i) {
    const Array &a = c.arrays[i];
    ASSERT_EQ(vesk_new_row(h), 0);
    ASSERT_EQ(vesk_find_column(h, "array_id"), 0);
    ASSERT_EQ(vesk_set_value(h, ("IMAGE" + std::to_string(i + 1)).c_str()), 0);
    ASSERT_EQ(vesk_find_column(h, "binary_id"), 0);
    ASSERT_EQ(vesk_set_integervalue(h, static_cast<int>(i + 1)), 0);
    ASSERT_EQ(vesk_find_column(h, "data"), 0);
    const size_t n = a.values.size();
    if (a.real) {
      std::vector<double> v(a.values.begin(), a.values.end());
      for (double &x : v)
        x /= 8;
      ASSERT_EQ(vesk_set_realarray_wdims(h, a.compression, static_cast<int>(i + 1), v.data(), 8,
                                         n, "little_endian", kFast, n / kFast, 0, 0),
                0);
    } else {
      std::vector<char> bytes(n * a.elsize);
      for (size_t k = 0; k < n; ++k) {
        const long long x = a.values[k];
        std::memcpy(bytes.data() + k * a.elsize, &x, a.elsize);  // little-endian host
      }
      ASSERT_EQ(vesk_set_integerarray_wdims(h, a.compression, static_cast<int>(i + 1),
                                            bytes.data(), a.elsize, 1, n, "little_endian", kFast,
                                            n / kFast, 0, 0),
                0);
    }
  }
}

std::string contents(FILE *stream) {
  std::string out;
  std::fflush(stream);
  std::rewind(stream);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;)
    out.append(buffer, n);
  return out;
}

// What one pass along the path gave.
struct Pass {
  int err = 0;              // the flags of the step that failed, 0 for none
  const char *step = "";    // which step
  std::vector<std::vector<long long>> arrays;  // fetched (reals scaled by 8)
  std::vector<char> room;                      // for an array as stored
  std::string cbf, cif;     // written
  std::string messages;     // said on the standard error stream
  int closes = 0;           // of the stream read
  long injected = 0;        // allocations made to fail
};

// Every array of the tree fetched, in the order of the rows, into room
// made before the countdown was armed.
int fetch_all(vesk_handle h, const SweepCase &c, Pass &pass) {
  VESK_TRY(vesk_find_datablock(h, "frame_1"));
  VESK_TRY(vesk_find_category(h, "array_data"));
  VESK_TRY(vesk_find_column(h, "data"));
  for (size_t i = 0; i < c.arrays.size(); ++i) {
    const Array &a = c.arrays[i];
    const size_t n = a.values.size();
    VESK_TRY(vesk_select_row(h, static_cast<unsigned>(i)));
    size_t got = 0;
    int id = 0;
    long long *values = pass.arrays[i].data();
    char *room = pass.room.data();
    if (a.real) {
      VESK_TRY(vesk_get_realarray(h, &id, room, 8, n, &got));
      for (size_t k = 0; k < n; ++k) {
        double x;
        std::memcpy(&x, room + 8 * k, 8);
        values[k] = static_cast<long long>(x * 8);
      }
    } else {
      VESK_TRY(vesk_get_integerarray(h, &id, room, a.elsize, 1, n, &got));
      for (size_t k = 0; k < n; ++k) {
        long long x = 0;
        std::memcpy(&x, room + a.elsize * k, a.elsize);  // little-endian host
        const int shift = static_cast<int>(64 - 8 * a.elsize);
        values[k] = static_cast<long long>(static_cast<unsigned long long>(x) << shift) >> shift;
      }
    }
    if (got != n || id != static_cast<int>(i + 1))
      return VESK_ERR_FORMAT;
  }
  return 0;
}

// Read, fetch, write twice; the countdown is armed for all of it (fail_at
// negative: not at all).
Pass run(const SweepCase &c, const std::string &file, long fail_at, bool once) {
  Pass pass;
  pass.arrays.assign(c.arrays.size(), std::vector<long long>());
  for (size_t i = 0; i < c.arrays.size(); ++i) {
    pass.arrays[i].assign(c.arrays[i].values.size(), 0);
    pass.room.resize(std::max(pass.room.size(), 8 * c.arrays[i].values.size()));
  }
  SourceStream in(file);
  FILE *cbf = std::tmpfile();
  FILE *cif = std::tmpfile();
  if (in.get() == nullptr || cbf == nullptr || cif == nullptr) {
    ADD_FAILURE() << "no streams";
    return pass;
  }
  vesk_handle h = nullptr;
  bool stream_taken = false;
  testing::internal::CaptureStderr();
  if (once)
    vesk::detail::set_alloc_failure(fail_at);
  else
    vesk::detail::set_alloc_countdown(fail_at);
  vesk_test::count_new = true;
  auto step = [&](const char *name, int err) {
    if (pass.err == 0 && err != 0) {
      pass.err = err;
      pass.step = name;
    }
    return pass.err == 0;
  };
  if (step("make handle", vesk_make_handle(&h))) {
    stream_taken = true;
    if (step("read", vesk_read_file(h, in.get(), VESK_DIGEST_CHECK)) &&
        step("fetch", fetch_all(h, c, pass)) &&
        step("write CBF", vesk_write_file(h, cbf, 0, VESK_OUTPUT_CBF, c.flags, VESK_ENC_NONE)))
      step("write imgCIF", vesk_write_file(h, cif, 0, VESK_OUTPUT_CIF, c.flags,
                                           c.ciforcbf == VESK_OUTPUT_CIF ? c.encoding
                                                                         : VESK_ENC_BASE64));
  }
  vesk_test::count_new = false;
  pass.injected = vesk::detail::alloc_failures_injected();
  vesk::detail::set_alloc_countdown(-1);
  if (h != nullptr) {
    EXPECT_EQ(vesk_free_handle(h), 0);
  }
  pass.messages = testing::internal::GetCapturedStderr();
  if (!stream_taken)
    std::fclose(in.get());
  pass.closes = in.closes();
  pass.cbf = contents(cbf);
  pass.cif = contents(cif);
  std::fclose(cbf);
  std::fclose(cif);
  return pass;
}

void PrintTo(const SweepCase &c, std::ostream *os) { *os << c.name; }

class AllocationSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(AllocationSweep, EveryStepFailsCleanlyOrDoesAllItsWork) {
  const SweepCase &c = GetParam();
  std::string file;
  {
    imgcif_test::Handle source;
    build(source, c);
    file = imgcif_test::write_text(source, c.ciforcbf, c.flags, c.encoding);
  }
  ASSERT_FALSE(file.empty());

  const Pass reference = run(c, file, -1, false);
  ASSERT_EQ(reference.err, 0) << reference.step;
  ASSERT_EQ(reference.closes, 1);
  EXPECT_EQ(reference.messages, "");
  for (size_t i = 0; i < c.arrays.size(); ++i) {
    std::vector<long long> expected = c.arrays[i].values;
    ASSERT_EQ(reference.arrays[i], expected) << "array " << i;
  }
  // Our own file comes back as it was in its own form.
  EXPECT_EQ(c.ciforcbf == VESK_OUTPUT_CBF ? reference.cbf : reference.cif, file);

  for (bool once : {false, true}) {
    long n = 0;
    long failing = 0;
    for (;; ++n) {
      ASSERT_LT(n, 100000) << "the path never ran through";
      const Pass pass = run(c, file, n, once);
      ASSERT_EQ(pass.closes, 1) << "allocation " << n << (once ? " alone" : " on");
      if (pass.err != 0) {
        ++failing;
        ASSERT_NE(pass.err & VESK_ERR_ALLOC, 0)
            << pass.step << " at allocation " << n << (once ? " alone" : " on") << ": flags "
            << pass.err;
        ASSERT_GT(pass.injected, 0) << pass.step << " failed with memory to spare";
        continue;
      }
      // Whatever the library survived, what it reports as done is whole.
      ASSERT_EQ(pass.arrays, reference.arrays) << "allocation " << n << (once ? " alone" : " on");
      ASSERT_EQ(pass.cbf, reference.cbf) << "allocation " << n << (once ? " alone" : " on");
      ASSERT_EQ(pass.cif, reference.cif) << "allocation " << n << (once ? " alone" : " on");
      ASSERT_EQ(pass.messages, reference.messages) << "allocation " << n << (once ? " alone" : " on");
      if (pass.injected == 0)
        break;
    }
    // The path allocates, and each of its allocations was made to fail.
    EXPECT_GT(n, 20);
    EXPECT_GT(failing, 0);
    RecordProperty(once ? "allocations_alone" : "allocations_on", static_cast<int>(n));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, AllocationSweep,
    testing::Values(
        SweepCase{"cbf_byte_offset", VESK_OUTPUT_CBF, VESK_HDR_MIME | VESK_DIGEST_CHECK,
                  VESK_ENC_NONE,
                  {{VESK_COMPRESS_BYTE_OFFSET, 4, false, ramp(kFast * kSlow, 97)}}},
        SweepCase{"cbf_plain_headers", VESK_OUTPUT_CBF, VESK_HDR_PLAIN, VESK_ENC_NONE,
                  {{VESK_COMPRESS_BYTE_OFFSET, 4, false, ramp(kFast * kSlow, 97)},
                   {VESK_COMPRESS_PACKED_V2 | VESK_FLAT_IMAGE, 4, false, ramp(kFast * kSlow, 5)}}},
        SweepCase{"imgcif_base64",
                  VESK_OUTPUT_CIF,
                  VESK_HDR_MIME | VESK_DIGEST_CHECK,
                  VESK_ENC_BASE64,
                  {{VESK_COMPRESS_BYTE_OFFSET, 4, false, ramp(kFast * kSlow, 97)},
                   {VESK_COMPRESS_PACKED_V2, 2, false, ramp(kFast * kSlow, 1, 4000)},
                   {VESK_COMPRESS_NONE, 8, true, ramp(kFast * kSlow, 3)}}},
        SweepCase{"imgcif_quoted_printable",
                  VESK_OUTPUT_CIF,
                  VESK_HDR_MIME | VESK_DIGEST_CHECK,
                  VESK_ENC_QP,
                  {{VESK_COMPRESS_CANONICAL, 4, false, ramp(kFast * kSlow, 5)},
                   {VESK_COMPRESS_PACKED, 4, false, ramp(kFast * kSlow, 11)}}}),
    [](const testing::TestParamInfo<SweepCase> &info) { return std::string(info.param.name); });

}  // namespace
