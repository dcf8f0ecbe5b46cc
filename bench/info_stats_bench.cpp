// `vesk info --stats` on a 2463 x 2527 frame: the decode of the frame as
// the tool does it (the array fetched from a CBF file read into a handle),
// alone and followed by the statistics.  The statistics may add at most
// half the decode: BM_InfoStatsDecodeAndStats reports "vs_decode", its time
// over that of the decode alone timed in the same run (1.5 at most).
//
//   build/bench/vesk_bench --benchmark_filter='BM_InfoStats'
//
// BM_InfoStatsKernel times each loop over the decoded frame (0 the
// portable loop, 1 AVX2, 2 AVX-512; skipped where the processor lacks it).
//
// Frames: a Poisson background of mean 10 (label low_count) or 50000
// (high_count), a few hundred sharp peaks, and the gaps between detector
// modules masked with -1; byte-offset compressed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <vesk/vesk.h>

#include "cli_common.h"
#include "cli_stats.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kWidth = 2463;
constexpr size_t kHeight = 2527;

std::vector<int32_t> make_frame(double mean) {
  std::mt19937_64 rng(7);
  std::poisson_distribution<int32_t> background(mean);
  std::vector<int32_t> frame(kWidth * kHeight);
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
  for (size_t row = 195; row < kHeight; row += 212)
    for (size_t r = row; r < row + 17 && r < kHeight; ++r)
      for (size_t x = 0; x < kWidth; ++x)
        frame[r * kWidth + x] = -1;
  return frame;
}

// A CBF of the frame, read back into a handle as `vesk info` reads it; the
// cursor is left on the section.
struct FrameFile {
  vesk_handle handle = nullptr;
  std::vector<int32_t> frame;

  explicit FrameFile(int kind) : frame(make_frame(kind == 0 ? 10 : 50000)) {
    const std::string path = "/tmp/vesk_bench_info_stats_" + std::to_string(kind) + ".cbf";
    vesk_handle h = nullptr;
    vesk_make_handle(&h);
    vesk_new_datablock(h, "frame");
    vesk_new_category(h, "array_data");
    vesk_new_column(h, "data");
    vesk_new_row(h);
    vesk_set_integerarray_wdims(h, VESK_COMPRESS_BYTE_OFFSET, 1, frame.data(), 4, 1, frame.size(),
                                "little_endian", kWidth, kHeight, 0, 0);
    FILE *out = std::fopen(path.c_str(), "wb");
    vesk_write_file(h, out, 0, VESK_OUTPUT_CBF, VESK_HDR_MIME, 0);
    std::fclose(out);
    vesk_free_handle(h);
    vesk_make_handle(&handle);
    FILE *in = std::fopen(path.c_str(), "rb");
    vesk_read_file(handle, in, 0);  // the handle keeps the stream
    vesk_find_category(handle, "array_data");
    vesk_find_column(handle, "data");
    vesk_rewind_row(handle);
  }
  ~FrameFile() { vesk_free_handle(handle); }

  bool decode(std::vector<int32_t> *out) const {
    int id = 0, real = 0;
    const char *order = nullptr;
    size_t got = 0, over = 0, d1 = 0, d2 = 0, d3 = 0, pad = 0;
    return vesk_get_binary(handle->node, 0, &id, out->data(), 4, 1, out->size(), &got, &real, &order,
                           &over, &d1, &d2, &d3, &pad) == 0 &&
           got == out->size();
  }
};

const FrameFile &frame_file(int kind) {
  static const FrameFile low(0), high(1);
  return kind == 0 ? low : high;
}

const char *label(int kind) { return kind == 0 ? "low_count" : "high_count"; }

void BM_InfoStatsDecode(benchmark::State &state) {
  const FrameFile &f = frame_file(static_cast<int>(state.range(0)));
  std::vector<int32_t> out(f.frame.size());
  for (auto _ : state) {
    if (!f.decode(&out))
      state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (out != f.frame)
    state.SkipWithError("decoded frame differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size() * 4));
  state.SetLabel(label(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_InfoStatsDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The tool's decode of the section (vesk info, preview, extract and
// convert all go through it): arguments the frame, and 1 for a buffer made
// afresh for each section (as preview, extract and convert do) or 0 for
// one kept from section to section (as info does).  Its vs_fetch is its
// time over the library's fetch into a kept buffer (BM_InfoStatsDecode),
// in the same run.
void BM_InfoStatsToolDecode(benchmark::State &state) {
  const FrameFile &f = frame_file(static_cast<int>(state.range(0)));
  const bool fresh = state.range(1) != 0;
  vesk_cli::BinaryCell cell{f.handle->node, 0, nullptr, nullptr, nullptr, nullptr};
  vesk_cli::BinaryInfo info;
  if (vesk_cli::describe_binary(cell, &info) != 0) {
    state.SkipWithError("cannot describe the section");
    return;
  }
  vesk_cli::Bytes kept;
  std::string why;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    vesk_cli::Bytes made;
    vesk_cli::Bytes *data = fresh ? &made : &kept;
    if (vesk_cli::decode_binary(cell, info, data, &why) != 0)
      state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(data->data());
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double> tool = Clock::now() - start;
  std::vector<int32_t> out(f.frame.size());
  const Clock::time_point again = Clock::now();
  for (int64_t i = 0; i < static_cast<int64_t>(state.iterations()); ++i) {
    f.decode(&out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double> fetch = Clock::now() - again;
  if (kept.size() == f.frame.size() * 4 && std::memcmp(kept.data(), f.frame.data(), kept.size()) != 0)
    state.SkipWithError("decoded frame differs");
  state.counters["vs_fetch"] = tool.count() / fetch.count();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.frame.size() * 4));
  state.SetLabel(std::string(label(static_cast<int>(state.range(0)))) + (fresh ? " fresh" : " kept"));
}
BENCHMARK(BM_InfoStatsToolDecode)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

void BM_InfoStatsDecodeAndStats(benchmark::State &state) {
  const FrameFile &f = frame_file(static_cast<int>(state.range(0)));
  std::vector<int32_t> out(f.frame.size());
  const double overload = 1048500;
  vesk_cli::PixelStats stats;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    if (!f.decode(&out))
      state.SkipWithError("decoding failed");
    vesk_cli::pixel_stats(out.data(), out.size(), 4, true, false, &overload, &stats);
    benchmark::DoNotOptimize(stats);
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double> both = Clock::now() - start;
  // The decode alone, as many times, in the same run.
  const Clock::time_point again = Clock::now();
  for (int64_t i = 0; i < static_cast<int64_t>(state.iterations()); ++i) {
    f.decode(&out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double> alone = Clock::now() - again;
  if (stats.masked == 0 || !stats.has_mean)
    state.SkipWithError("no statistics");
  state.counters["vs_decode"] = both.count() / alone.count();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size() * 4));
  state.SetLabel(label(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_InfoStatsDecodeAndStats)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The statistics alone, over the decoded frame.
void BM_InfoStatsScan(benchmark::State &state) {
  const FrameFile &f = frame_file(static_cast<int>(state.range(0)));
  const double overload = 1048500;
  vesk_cli::PixelStats stats;
  for (auto _ : state) {
    vesk_cli::pixel_stats(f.frame.data(), f.frame.size(), 4, true, false, &overload, &stats);
    benchmark::DoNotOptimize(stats);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.frame.size() * 4));
  state.SetLabel(label(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_InfoStatsScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_InfoStatsKernel(benchmark::State &state) {
  const FrameFile &f = frame_file(0);
  const auto kernel = static_cast<vesk_cli::Kernel>(state.range(0));
  const double overload = 1048500;
  vesk_cli::PixelStats stats;
  if (!vesk_cli::pixel_stats_with(kernel, f.frame.data(), 1, 4, true, false, &overload, &stats)) {
    state.SkipWithError("no such kernel on this processor");
    return;
  }
  for (auto _ : state) {
    vesk_cli::pixel_stats_with(kernel, f.frame.data(), f.frame.size(), 4, true, false, &overload, &stats);
    benchmark::DoNotOptimize(stats);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.frame.size() * 4));
  state.SetLabel(label(0));
}
BENCHMARK(BM_InfoStatsKernel)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
