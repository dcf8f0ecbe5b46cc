// Whole compressed files: a 2463 x 2527 byte-offset CBF frame (a Poisson
// background of mean 10, some bright pixels, masked module gaps), read and
// decoded from its plain bytes and from its gzip, bzip2 and xz forms in
// memory.  The decompression alone is timed against zlib's own one-call
// inflate of the same bytes into a buffer made beforehand (the least the
// work can cost), and writing the frame gzip-compressed against writing it
// plain.
//
//   vesk_bench --benchmark_filter='BM_CompressedFrame'
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <vesk/vesk.h>

namespace {

constexpr size_t kSlow = 2527, kFast = 2463;

const char kFrame[] =
    "data_frame\n_diffrn.id E\n_diffrn_detector.diffrn_id E\n_diffrn_detector.id D\n"
    "_diffrn_detector_element.id EL\n_diffrn_detector_element.detector_id D\n"
    "_diffrn_data_frame.detector_element_id EL\n_diffrn_data_frame.array_id IMAGE\n"
    "loop_\n_array_structure_list.array_id\n_array_structure_list.index\n"
    "_array_structure_list.dimension\n_array_structure_list.precedence\n"
    "_array_structure_list.direction\n"
    "IMAGE 1 ? 1 increasing\nIMAGE 2 ? 2 increasing\n"
    "loop_\n_array_data.array_id\n_array_data.binary_id\n_array_data.data\nIMAGE 1 ?\n";

std::vector<int> pixels() {
  std::mt19937_64 rng(42);
  std::poisson_distribution<int> background(10.0);
  std::vector<int> v(kSlow * kFast);
  for (int &p : v)
    p = background(rng);
  std::uniform_int_distribution<size_t> where(0, v.size() - 1);
  for (int i = 0; i < 2000; ++i)
    v[where(rng)] += 50000;
  for (size_t row = 195; row < kSlow; row += 212)
    for (size_t r = row; r < row + 17 && r < kSlow; ++r)
      for (size_t x = 0; x < kFast; ++x)
        v[r * kFast + x] = -1;
  return v;
}

std::string stream_bytes(FILE *stream) {
  std::string out;
  std::rewind(stream);
  char buffer[1 << 16];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;)
    out.append(buffer, n);
  return out;
}

vesk_handle frame_handle() {
  vesk_handle h = nullptr;
  vesk_make_handle(&h);
  FILE *in = std::tmpfile();
  std::fputs(kFrame, in);
  std::rewind(in);
  std::vector<int> image = pixels();
  if (vesk_read_template(h, in) != 0 ||
      vesk_set_image(h, 0, 0, VESK_COMPRESS_BYTE_OFFSET, image.data(), 4, 1, kSlow, kFast) != 0)
    std::abort();
  return h;
}

// The frame's CBF, plain or compressed whole, made once per form.
const std::string &frame_file(int compression) {
  static std::string forms[4];
  std::string &bytes = forms[compression];
  if (bytes.empty()) {
    vesk_handle h = frame_handle();
    FILE *stream = std::tmpfile();
    FILE *out = stream;
    if (compression != VESK_FILE_PLAIN && vesk_open_compressing(stream, compression, 0, &out) != 0)
      std::abort();
    if (vesk_write_file(h, out, 0, VESK_OUTPUT_CBF, 0, 0) != 0)
      std::abort();
    if (out != stream && std::fclose(out) != 0)
      std::abort();
    bytes = stream_bytes(stream);
    std::fclose(stream);
    vesk_free_handle(h);
  }
  return bytes;
}

const char *const kNames[] = {"plain", "gzip", "bzip2", "xz"};

// Read and decode, as a data-reduction program opening frame.cbf.gz does.
void BM_CompressedFrame_ReadAndDecode(benchmark::State &state) {
  const int compression = static_cast<int>(state.range(0));
  const std::string &bytes = frame_file(compression);
  std::vector<int> out(kSlow * kFast);
  for (auto _ : state) {
    FILE *stream = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
    vesk_handle h = nullptr;
    vesk_make_handle(&h);
    if (vesk_open_decompressed(&stream, 0, nullptr, nullptr) != 0 || vesk_read_file(h, stream, 0) != 0 ||
        vesk_get_image(h, 0, 0, out.data(), 4, 1, kSlow, kFast) != 0)
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(out.data());
    vesk_free_handle(h);
  }
  state.SetLabel(std::string(kNames[compression]) + ", " + std::to_string(bytes.size()) + " bytes");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size() * 4));
}
BENCHMARK(BM_CompressedFrame_ReadAndDecode)
    ->ArgName("form")
    ->Arg(VESK_FILE_PLAIN)
    ->Arg(VESK_FILE_GZIP)
    ->Arg(VESK_FILE_BZIP2)
    ->Arg(VESK_FILE_XZ)
    ->Unit(benchmark::kMillisecond);

// The decompression into a memory stream alone, bytes counted decompressed.
void BM_CompressedFrame_Decompress(benchmark::State &state) {
  const int compression = static_cast<int>(state.range(0));
  const std::string &bytes = frame_file(compression);
  const size_t plain = frame_file(VESK_FILE_PLAIN).size();
  for (auto _ : state) {
    FILE *stream = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
    if (vesk_open_decompressed(&stream, 0, nullptr, nullptr) != 0)
      state.SkipWithError("decompression failed");
    else
      std::fclose(stream);
  }
  state.SetLabel(kNames[compression]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain));
}
BENCHMARK(BM_CompressedFrame_Decompress)
    ->ArgName("form")
    ->Arg(VESK_FILE_GZIP)
    ->Arg(VESK_FILE_BZIP2)
    ->Arg(VESK_FILE_XZ)
    ->Unit(benchmark::kMillisecond);

// zlib's inflate of the same gzip bytes in one call into a buffer of the
// right size, made beforehand: the reference for the gzip decompression.
void BM_CompressedFrame_ZlibReference(benchmark::State &state) {
  const std::string &bytes = frame_file(VESK_FILE_GZIP);
  std::vector<unsigned char> out(frame_file(VESK_FILE_PLAIN).size());
  for (auto _ : state) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK)
      std::abort();
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END)
      state.SkipWithError("inflate failed");
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_CompressedFrame_ZlibReference)->Unit(benchmark::kMillisecond);

// Writing the frame into /dev/null, plain (the writer's own cost: the
// system takes large writes to /dev/null without touching them) or
// compressed with gzip at level 1 (fastest) and 6 (its usual level).  xz
// at its usual level takes seconds a frame, and is left out.
void BM_CompressedFrame_Write(benchmark::State &state) {
  const int compression = static_cast<int>(state.range(0));
  const int level = static_cast<int>(state.range(1));
  vesk_handle h = frame_handle();
  FILE *sink = std::fopen("/dev/null", "wb");
  for (auto _ : state) {
    FILE *out = sink;
    if (compression != VESK_FILE_PLAIN && vesk_open_compressing(sink, compression, level, &out) != 0)
      std::abort();
    if (vesk_write_file(h, out, 0, VESK_OUTPUT_CBF, 0, 0) != 0)
      state.SkipWithError("write failed");
    if (out != sink && std::fclose(out) != 0)
      state.SkipWithError("compression failed");
  }
  std::fclose(sink);
  vesk_free_handle(h);
  state.SetLabel(kNames[compression]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame_file(VESK_FILE_PLAIN).size()));
}
BENCHMARK(BM_CompressedFrame_Write)
    ->ArgNames({"form", "level"})
    ->Args({VESK_FILE_PLAIN, 0})
    ->Args({VESK_FILE_GZIP, 1})
    ->Args({VESK_FILE_GZIP, 6})
    ->Unit(benchmark::kMillisecond);

}  // namespace
