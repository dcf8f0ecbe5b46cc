// vesk preview against the decode of the same frame: a 2463 x 2527
// byte-offset image of 32-bit counts in a CBF read from memory.
//
//   build/bench/vesk_bench --benchmark_filter='BM_Preview'
//
// BM_PreviewDecode is the reference: the array fetch of the frame.
// BM_PreviewMap is the work vesk preview adds before the PNG is written:
// the pass that counts masked and overloaded pixels and builds the
// histogram, the percentiles, and the pass that maps every pixel onto the
// palette (with --size, the maximum over each block); its vs_decode is its
// time over the decode's in the same run (1.5 at most is the aim).
// BM_PreviewPng adds the PNG encoding (deflate level 1 with run-length
// matches only, no row filter) into memory, to show where the rest of a
// preview's time goes.
//
// Arguments: the frame (0 low counts, mean 10; 1 high counts, mean 50000),
// the stretch (0 percentile, 1 log), and the longest side of the picture
// (0 for the full size).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <vesk/vesk.h>

#include "cli_preview_image.h"

namespace {

constexpr size_t kFast = 2463, kSlow = 2527;

// A detector-like frame: a Poisson background, a few hundred sharp
// peaks, the gaps between modules masked with -1, and a few hot pixels at
// the overload value.
std::vector<int32_t> make_frame(double mean) {
  std::mt19937_64 rng(42);
  std::poisson_distribution<int32_t> background(mean);
  std::vector<int32_t> frame(kFast * kSlow);
  for (int32_t &v : frame)
    v = background(rng);
  std::uniform_int_distribution<size_t> where(0, frame.size() - 8);
  std::uniform_int_distribution<int32_t> height(1000, 1000000);
  for (int i = 0; i < 400; ++i) {
    const size_t at = where(rng);
    const int32_t h = height(rng);
    for (size_t k = 0; k < 5; ++k)
      frame[at + k] += h >> (2 * (k > 2 ? 4 - k : k));
  }
  for (int i = 0; i < 20; ++i)
    frame[where(rng)] = 1048575;
  for (size_t row = 195; row < kSlow; row += 212)
    for (size_t r = row; r < row + 17 && r < kSlow; ++r)
      for (size_t x = 0; x < kFast; ++x)
        frame[r * kFast + x] = -1;
  return frame;
}

// The CBF bytes of a frame, made once per kind.
const std::string &cbf(int kind) {
  static std::string bytes[2];
  std::string &out = bytes[kind];
  if (!out.empty())
    return out;
  std::vector<int32_t> frame = make_frame(kind == 0 ? 10 : 50000);
  vesk_handle h = nullptr;
  if (vesk_make_handle(&h) != 0 || vesk_new_datablock(h, "frame") != 0 ||
      vesk_new_category(h, "array_data") != 0 || vesk_new_column(h, "data") != 0 || vesk_new_row(h) != 0 ||
      vesk_set_binary(h->node, 0, VESK_COMPRESS_BYTE_OFFSET, 1, frame.data(), 4, 1, frame.size(), 0,
                      "little_endian", frame.size(), kFast, kSlow, 0, 0) != 0)
    std::abort();
  FILE *stream = std::tmpfile();
  if (!stream || vesk_write_file(h, stream, 0, VESK_OUTPUT_CBF, 0, 0) != 0)
    std::abort();
  std::rewind(stream);
  char buffer[1 << 16];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;)
    out.append(buffer, n);
  std::fclose(stream);
  vesk_free_handle(h);
  return out;
}

// A handle holding the frame read from memory, its cursor on the data.
vesk_handle read_frame(int kind) {
  vesk_handle h = nullptr;
  vesk_make_handle(&h);
  const std::string &bytes = cbf(kind);
  FILE *stream = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
  if (vesk_read_file(h, stream, 0) != 0 || vesk_find_category(h, "array_data") != 0 ||
      vesk_find_column(h, "data") != 0 || vesk_rewind_row(h) != 0)
    std::abort();
  return h;
}

bool decode(vesk_handle h, std::vector<int32_t> *out) {
  size_t read = 0;
  return vesk_get_integerarray(h, nullptr, out->data(), 4, 1, out->size(), &read) == 0 && read == out->size();
}

// The decode's best time of several, for the ratios.
double decode_seconds(int kind) {
  static double seconds[2] = {0, 0};
  if (seconds[kind] == 0) {
    vesk_handle h = read_frame(kind);
    std::vector<int32_t> out(kFast * kSlow);
    double best = 1e9;
    for (int i = 0; i < 20; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      if (!decode(h, &out))
        std::abort();
      benchmark::DoNotOptimize(out.data());
      const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
      best = dt.count() < best ? dt.count() : best;
    }
    vesk_free_handle(h);
    seconds[kind] = best;
  }
  return seconds[kind];
}

vesk_cli::PreviewOptions options_for(const benchmark::State &state) {
  vesk_cli::PreviewOptions options;
  options.stretch = state.range(1) == 0 ? vesk_cli::Stretch::kPercentile : vesk_cli::Stretch::kLog;
  options.has_overload = true;
  options.overload = 1048575;
  options.threads = static_cast<unsigned int>(state.range(3));
  const size_t side = static_cast<size_t>(state.range(2));
  vesk_cli::fit_size(kFast, kSlow, side, side, &options.out_width, &options.out_height);
  return options;
}

void label(benchmark::State &state, double seconds_per_iteration) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFast * kSlow * 4));
  state.counters["vs_decode"] = seconds_per_iteration / decode_seconds(static_cast<int>(state.range(0)));
  state.SetLabel(state.range(0) == 0 ? "low_count" : "high_count");
}

void BM_PreviewDecode(benchmark::State &state) {
  vesk_handle h = read_frame(static_cast<int>(state.range(0)));
  std::vector<int32_t> out(kFast * kSlow);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!decode(h, &out))
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - t0;
  label(state, elapsed.count() / static_cast<double>(state.iterations()));
  vesk_free_handle(h);
}
BENCHMARK(BM_PreviewDecode)->ArgName("frame")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PreviewMap(benchmark::State &state) {
  vesk_handle h = read_frame(static_cast<int>(state.range(0)));
  std::vector<int32_t> pixels(kFast * kSlow);
  if (!decode(h, &pixels))
    std::abort();
  vesk_free_handle(h);
  const vesk_cli::PreviewOptions options = options_for(state);
  vesk_cli::PreviewPicture picture;
  std::string detail;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!vesk_cli::map_preview(pixels.data(), vesk_cli::PixelType::kInt32, kFast, kSlow, options, &picture, &detail))
      state.SkipWithError(detail.c_str());
    benchmark::DoNotOptimize(picture.indices.data());
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - t0;
  label(state, elapsed.count() / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PreviewMap)
    ->ArgNames({"frame", "log", "size", "threads"})
    ->Args({0, 0, 0, 1})
    ->Args({0, 0, 0, 2})
    ->Args({0, 0, 0, 4})
    ->Args({1, 0, 0, 1})
    ->Args({1, 0, 0, 4})
    ->Args({0, 1, 0, 1})
    ->Args({0, 1, 0, 4})
    ->Args({0, 0, 1024, 1})
    ->Args({0, 0, 1024, 4})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_PreviewPng(benchmark::State &state) {
  vesk_handle h = read_frame(static_cast<int>(state.range(0)));
  std::vector<int32_t> pixels(kFast * kSlow);
  if (!decode(h, &pixels))
    std::abort();
  vesk_free_handle(h);
  const vesk_cli::PreviewOptions options = options_for(state);
  const std::vector<uint8_t> palette = vesk_cli::preview_palette(false);
  vesk_cli::PreviewPicture picture;
  std::vector<uint8_t> png;
  std::string detail;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    png.clear();
    if (!vesk_cli::map_preview(pixels.data(), vesk_cli::PixelType::kInt32, kFast, kSlow, options, &picture,
                               &detail) ||
        !vesk_cli::write_preview_png(picture, palette, nullptr, &png, &detail))
      state.SkipWithError(detail.c_str());
    benchmark::DoNotOptimize(png.data());
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - t0;
  label(state, elapsed.count() / static_cast<double>(state.iterations()));
  state.counters["png_MB"] = static_cast<double>(png.size()) / 1e6;
}
BENCHMARK(BM_PreviewPng)
    ->ArgNames({"frame", "log", "size", "threads"})
    ->Args({0, 0, 0, 4})
    ->Args({0, 0, 1024, 4})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
