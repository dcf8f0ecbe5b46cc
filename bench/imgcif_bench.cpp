// The imgCIF layer's image fetch against the array fetch it wraps: a
// 2463 x 2527 byte-offset image in a CBF read from memory.  vesk_get_image
// adds a few row lookups (element, array, axes, data row) and, with no
// decreasing axis, no pass over the pixels, so its time should stay within
// a few percent of vesk_get_integerarray on the same cell.  The mirrored
// variant stores the slow axis "decreasing", which costs one pass of row
// swaps over the image.
//
//   vesk_bench --benchmark_filter='BM_ImageFetch'
#include <cstdio>
#include <cstdlib>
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

// A detector-like frame: low counts with a few bright spots.
std::vector<int> pixels() {
  std::vector<int> v(kSlow * kFast);
  unsigned state = 12345;
  for (size_t i = 0; i < v.size(); ++i) {
    state = state * 1103515245u + 12345u;
    v[i] = static_cast<int>((state >> 16) % 16) + ((state >> 8) % 997 == 0 ? 50000 : 0);
  }
  return v;
}

// The CBF bytes of the frame, made once.
const std::string &cbf() {
  static const std::string bytes = [] {
    std::string out;
    vesk_handle h = nullptr;
    vesk_make_handle(&h);
    FILE *in = std::tmpfile();
    std::fputs(kFrame, in);
    std::rewind(in);
    std::vector<int> image = pixels();
    if (vesk_read_template(h, in) != 0 ||
        vesk_set_image(h, 0, 0, VESK_COMPRESS_BYTE_OFFSET, image.data(), 4, 1, kSlow, kFast) != 0)
      std::abort();
    FILE *stream = std::tmpfile();
    if (vesk_write_file(h, stream, 0, VESK_OUTPUT_CBF, 0, 0) != 0)
      std::abort();
    std::rewind(stream);
    char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;)
      out.append(buffer, n);
    std::fclose(stream);
    vesk_free_handle(h);
    return out;
  }();
  return bytes;
}

// A handle holding the frame read from memory.
vesk_handle read_frame(bool mirrored = false) {
  vesk_handle h = nullptr;
  vesk_make_handle(&h);
  const std::string &bytes = cbf();
  FILE *stream = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
  if (vesk_read_file(h, stream, 0) != 0)
    std::abort();
  if (mirrored && (vesk_find_category(h, "array_structure_list") != 0 ||
                   vesk_find_column(h, "direction") != 0 || vesk_select_row(h, 1) != 0 ||
                   vesk_set_value(h, "decreasing") != 0))
    std::abort();
  return h;
}

void BM_ImageFetch_GetImage(benchmark::State &state) {
  vesk_handle h = read_frame(state.range(0) != 0);
  std::vector<int> out(kSlow * kFast);
  for (auto _ : state) {
    if (vesk_get_image(h, 0, 0, out.data(), 4, 1, kSlow, kFast) != 0)
      state.SkipWithError("vesk_get_image failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size() * 4));
  vesk_free_handle(h);
}
BENCHMARK(BM_ImageFetch_GetImage)->ArgName("mirrored")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ImageFetch_GetIntegerArray(benchmark::State &state) {
  vesk_handle h = read_frame();
  std::vector<int> out(kSlow * kFast);
  if (vesk_find_category(h, "array_data") != 0 || vesk_find_column(h, "data") != 0 ||
      vesk_rewind_row(h) != 0)
    std::abort();
  for (auto _ : state) {
    size_t read = 0;
    if (vesk_get_integerarray(h, nullptr, out.data(), 4, 1, out.size(), &read) != 0)
      state.SkipWithError("vesk_get_integerarray failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size() * 4));
  vesk_free_handle(h);
}
BENCHMARK(BM_ImageFetch_GetIntegerArray)->Unit(benchmark::kMillisecond);

}  // namespace
