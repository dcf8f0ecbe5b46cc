// Speed of the array codecs on generated detector frames, in bytes of raw
// array per second, with memcpy of the same bytes as the reference in the
// same run.
//
//   build-NAME/bench/vesk_bench --benchmark_filter='Memcpy|Codec'
//
// BM_CodecByteOffsetReadCbf reads a whole CBF file of the frame into the
// caller's array; its vs_decode_plus_read is its time over that of the
// decode alone plus reading the file's bytes with fread (1.5 at most is
// the aim).
//
// BM_CodecPacked* code the frames packed with neighbour averaging (the
// form detector images are stored in); vs_byte_offset is the stored size
// over the byte-offset size.
//
// Frames are 2463 x 2527 pixels of 4-byte counts: a Poisson background
// (mean 10, where nearly every delta takes one byte, or mean 50000, where
// most take three), a few hundred sharp peaks and some -1 mask pixels; and a
// 4-megapixel ramp.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <vesk/vesk.h>

#include "detail/vesk_byte_offset_kernel.h"
#include "vesk_compress.h"
#include "vesk_file.h"
#include "vesk_flags.h"

namespace {

constexpr size_t frame_width = 2463;
constexpr size_t frame_height = 2527;

std::vector<int32_t> make_frame(double mean) {
  std::mt19937_64 rng(42);
  std::poisson_distribution<int32_t> background(mean);
  std::vector<int32_t> frame(frame_width * frame_height);
  for (int32_t &v : frame)
    v = background(rng);
  // Sharp peaks of a few pixels each.
  std::uniform_int_distribution<size_t> where(0, frame.size() - 8);
  std::uniform_int_distribution<int32_t> height(1000, 1000000);
  for (int i = 0; i < 400; ++i) {
    const size_t at = where(rng);
    const int32_t h = height(rng);
    for (size_t k = 0; k < 5; ++k)
      frame[at + k] += h >> (2 * (k > 2 ? 4 - k : k));
  }
  // Gaps between detector modules are masked with -1.
  for (size_t row = 195; row < frame_height; row += 212)
    for (size_t r = row; r < row + 17 && r < frame_height; ++r)
      for (size_t x = 0; x < frame_width; ++x)
        frame[r * frame_width + x] = -1;
  return frame;
}

std::vector<int32_t> make_ramp() {
  std::vector<int32_t> ramp(size_t{4} << 20);
  for (size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = static_cast<int32_t>(i & 0xFFFF);
  return ramp;
}

// Kinds: 0 low counts, 1 high counts, 2 the ramp, 3 a tile of 48 rows of
// the low-count frame, whose output stays in the core's own cache, so that
// decoding in several threads is not held back by memory bandwidth.
const std::vector<int32_t> &frame_of(int kind) {
  static const std::vector<int32_t> low = make_frame(10);
  static const std::vector<int32_t> high = make_frame(50000);
  static const std::vector<int32_t> ramp = make_ramp();
  static const std::vector<int32_t> tile(low.begin(), low.begin() + 48 * frame_width);
  return kind == 0 ? low : kind == 1 ? high : kind == 2 ? ramp : tile;
}

const char *name_of(int kind) {
  return kind == 0 ? "low_count" : kind == 1 ? "high_count" : kind == 2 ? "ramp" : "low_count_tile";
}

// Seconds for one memcpy of the frame's bytes, the best of a few, measured
// once per frame in this run (threads of one benchmark may ask at once).
double memcpy_seconds(int kind) {
  auto measure = [](int k) {
    const auto &frame = frame_of(k);
    std::vector<int32_t> out(frame.size(), 1);
    double best = 1e9;
    for (int i = 0; i < 20; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      std::memcpy(out.data(), frame.data(), frame.size() * sizeof(int32_t));
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
      const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
      best = dt.count() < best ? dt.count() : best;
    }
    return best;
  };
  static const double seconds[4] = {measure(0), measure(1), measure(2), measure(3)};
  return seconds[kind];
}

using Clock = std::chrono::steady_clock;

// Records the rates; `start` is when the timed loop began.  vs_memcpy is the
// rate relative to memcpy of the same bytes: above 1 is faster than the copy.
void finish(benchmark::State &state, const std::vector<int32_t> &frame, int kind, Clock::time_point start) {
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  state.counters["vs_memcpy"] = static_cast<double>(state.iterations()) * memcpy_seconds(kind) / elapsed.count();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size() * sizeof(int32_t)));
  state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(state.iterations() * frame.size()),
                                                  benchmark::Counter::kIsRate);
  state.SetLabel(name_of(kind));
}

// A memory file holding the compressed frame.
vesk_file *compressed_file(const std::vector<int32_t> &frame, unsigned compression, size_t *size) {
  vesk_file *file = nullptr;
  vesk_make_file(&file, nullptr);
  vesk_compress(const_cast<int32_t *>(frame.data()), 4, 1, frame.size(), compression, file, size, nullptr, nullptr,
                0, "little_endian", frame_width, frame_height, 1, 0);
  return file;
}

void BM_Memcpy(benchmark::State &state) {
  const auto &frame = frame_of(static_cast<int>(state.range(0)));
  std::vector<int32_t> out(frame.size());
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    std::memcpy(out.data(), frame.data(), frame.size() * sizeof(int32_t));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  finish(state, frame, static_cast<int>(state.range(0)), start);
}
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(2);

void BM_CodecByteOffsetDecode(benchmark::State &state) {
  const int kind = static_cast<int>(state.range(0));
  const auto &frame = frame_of(kind);
  size_t size = 0;
  vesk_file *file = compressed_file(frame, VESK_COMPRESS_BYTE_OFFSET, &size);
  std::vector<int32_t> out(frame.size());
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    vesk_set_fileposition(file, 0, SEEK_SET);
    size_t got = 0;
    const int err = vesk_decompress(out.data(), 4, 1, out.size(), &got, VESK_COMPRESS_BYTE_OFFSET, 32, 1, file, 0,
                                    "little_endian", out.size(), frame_width, frame_height, 1, 0);
    if (err != 0 || got != out.size())
      state.SkipWithError("decoding failed");
    benchmark::ClobberMemory();
  }
  if (out != frame)
    state.SkipWithError("decoded frame differs");
  state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(frame.size() * 4);
  finish(state, frame, kind, start);
  vesk_free_file(&file);
}
BENCHMARK(BM_CodecByteOffsetDecode)->Arg(0)->Arg(1)->Arg(2);

// The decoding kernel alone, on the stream in plain memory.
void BM_CodecByteOffsetDecodeKernel(benchmark::State &state) {
  namespace bo = vesk::detail::byte_offset;
  const int kind = static_cast<int>(state.range(0));
  const auto &frame = frame_of(kind);
  size_t size = 0;
  vesk_file *file = compressed_file(frame, VESK_COMPRESS_BYTE_OFFSET, &size);
  const std::vector<uint8_t> stream(reinterpret_cast<const uint8_t *>(file->characters_base),
                                    reinterpret_cast<const uint8_t *>(file->characters_base) + size);
  vesk_free_file(&file);
  std::vector<uint32_t> out(frame.size());
  const bo::Convert<uint32_t, uint32_t> conv(32, true, true);
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    bo::DecodeCursor<uint32_t> cur;
    size_t pos = 0;
    bo::decode(stream.data(), stream.size(), pos, out.data(), out.size(), cur, conv);
    benchmark::DoNotOptimize(cur.produced);
    benchmark::ClobberMemory();
  }
  finish(state, frame, kind, start);
}
BENCHMARK(BM_CodecByteOffsetDecodeKernel)->Arg(0)->Arg(1)->Arg(2);

void BM_CodecByteOffsetEncode(benchmark::State &state) {
  const int kind = static_cast<int>(state.range(0));
  const auto &frame = frame_of(kind);
  size_t size = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    vesk_file *file = nullptr;
    vesk_make_file(&file, nullptr);
    const int err = vesk_compress(const_cast<int32_t *>(frame.data()), 4, 1, frame.size(), VESK_COMPRESS_BYTE_OFFSET,
                                  file, &size, nullptr, nullptr, 0, "little_endian", frame_width, frame_height, 1, 0);
    if (err != 0)
      state.SkipWithError("encoding failed");
    vesk_free_file(&file);
  }
  state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(frame.size() * 4);
  finish(state, frame, kind, start);
}
BENCHMARK(BM_CodecByteOffsetEncode)->Arg(0)->Arg(1)->Arg(2);

void BM_CodecNoneEncode(benchmark::State &state) {
  const int kind = static_cast<int>(state.range(0));
  const auto &frame = frame_of(kind);
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    vesk_file *file = nullptr;
    vesk_make_file(&file, nullptr);
    size_t size = 0;
    vesk_compress(const_cast<int32_t *>(frame.data()), 4, 1, frame.size(), VESK_COMPRESS_NONE, file, &size, nullptr,
                  nullptr, 0, "little_endian", frame_width, frame_height, 1, 0);
    vesk_free_file(&file);
  }
  finish(state, frame, kind, start);
}
BENCHMARK(BM_CodecNoneEncode)->Arg(0);

void BM_CodecNoneDecode(benchmark::State &state) {
  const int kind = static_cast<int>(state.range(0));
  const auto &frame = frame_of(kind);
  size_t size = 0;
  vesk_file *file = compressed_file(frame, VESK_COMPRESS_NONE, &size);
  std::vector<int32_t> out(frame.size());
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    vesk_set_fileposition(file, 0, SEEK_SET);
    size_t got = 0;
    vesk_decompress(out.data(), 4, 1, out.size(), &got, VESK_COMPRESS_NONE, 32, 1, file, 0, "little_endian",
                    out.size(), frame_width, frame_height, 1, 0);
    benchmark::ClobberMemory();
  }
  if (out != frame)
    state.SkipWithError("decoded frame differs");
  finish(state, frame, kind, start);
  vesk_free_file(&file);
}
BENCHMARK(BM_CodecNoneDecode)->Arg(0);

}  // namespace

namespace {

// Decoding in several threads at once, each with its own file object: the
// codec keeps no shared state, so the rate should grow with the threads.
// Whole frames soon meet the memory's bandwidth; the tile shows the codec
// alone.
void BM_CodecByteOffsetDecodeThreads(benchmark::State &state) {
  const int kind = static_cast<int>(state.range(0));
  const auto &frame = frame_of(kind);
  size_t size = 0;
  vesk_file *file = compressed_file(frame, VESK_COMPRESS_BYTE_OFFSET, &size);
  std::vector<int32_t> out(frame.size());
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    vesk_set_fileposition(file, 0, SEEK_SET);
    size_t got = 0;
    vesk_decompress(out.data(), 4, 1, out.size(), &got, VESK_COMPRESS_BYTE_OFFSET, 32, 1, file, 0, "little_endian",
                    out.size(), frame_width, frame_height, 1, 0);
    benchmark::ClobberMemory();
  }
  if (out != frame)
    state.SkipWithError("decoded frame differs");
  finish(state, frame, kind, start);
  vesk_free_file(&file);
}
BENCHMARK(BM_CodecByteOffsetDecodeThreads)->Arg(0)->Arg(3)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

namespace {

// Decoding from a stream file in the page cache: the bytes arrive through
// the read-ahead and then a block at a time into the token buffer.
void BM_CodecByteOffsetDecodeStream(benchmark::State &state) {
  const int kind = static_cast<int>(state.range(0));
  const auto &frame = frame_of(kind);
  size_t size = 0;
  vesk_file *memory = compressed_file(frame, VESK_COMPRESS_BYTE_OFFSET, &size);
  FILE *stream = std::tmpfile();
  if (stream == nullptr || std::fwrite(memory->characters_base, 1, size, stream) != size) {
    state.SkipWithError("no temporary file");
    vesk_free_file(&memory);
    return;
  }
  vesk_free_file(&memory);
  vesk_file *file = nullptr;
  vesk_make_file(&file, stream);
  std::vector<int32_t> out(frame.size());
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    vesk_set_fileposition(file, 0, SEEK_SET);
    size_t got = 0;
    const int err = vesk_decompress(out.data(), 4, 1, out.size(), &got, VESK_COMPRESS_BYTE_OFFSET, 32, 1, file, 0,
                                    "little_endian", out.size(), frame_width, frame_height, 1, 0);
    if (err != 0 || got != out.size())
      state.SkipWithError("decoding failed");
    benchmark::ClobberMemory();
  }
  if (out != frame)
    state.SkipWithError("decoded frame differs");
  finish(state, frame, kind, start);
  vesk_free_file(&file);
}
BENCHMARK(BM_CodecByteOffsetDecodeStream)->Arg(0)->Arg(1);

}  // namespace

namespace {

// The frame as a CBF file in the temporary directory, written once per run
// through the handle, as a detector's software would.
const std::string &cbf_path(int kind) {
  static std::string paths[3];
  std::string &path = paths[kind];
  if (path.empty()) {
    const auto &frame = frame_of(kind);
    path = "/tmp/vesk_bench_codec_" + std::string(name_of(kind)) + ".cbf";
    vesk_handle h = nullptr;
    vesk_make_handle(&h);
    vesk_new_datablock(h, "frame");
    vesk_new_category(h, "array_data");
    vesk_new_column(h, "array_id");
    vesk_new_column(h, "data");
    vesk_new_row(h);
    vesk_find_column(h, "array_id");
    vesk_set_value(h, "image_1");
    vesk_find_column(h, "data");
    int err = vesk_set_integerarray_wdims(h, VESK_COMPRESS_BYTE_OFFSET, 1, const_cast<int32_t *>(frame.data()), 4, 1,
                                          frame.size(), "little_endian", frame_width, frame_height, 0, 0);
    FILE *out = std::fopen(path.c_str(), "wb");
    err |= out == nullptr ? VESK_ERR_FILEOPEN : vesk_write_file(h, out, 0, VESK_OUTPUT_CBF, 0, 0);
    if (out != nullptr)
      std::fclose(out);
    vesk_free_handle(h);
    if (err != 0)
      path = "";
  }
  return path;
}

// Best of a few runs of f, in seconds.
template <class F>
double best_seconds(F f) {
  double best = 1e9;
  for (int i = 0; i < 10; ++i) {
    const auto t0 = Clock::now();
    f();
    const std::chrono::duration<double> dt = Clock::now() - t0;
    best = dt.count() < best ? dt.count() : best;
  }
  return best;
}

// The reference: the decode alone from memory plus fread of the file.
double decode_plus_read_seconds(int kind, const std::string &path) {
  const auto &frame = frame_of(kind);
  size_t size = 0;
  vesk_file *file = compressed_file(frame, VESK_COMPRESS_BYTE_OFFSET, &size);
  std::vector<int32_t> out(frame.size());
  const double decode = best_seconds([&] {
    vesk_set_fileposition(file, 0, SEEK_SET);
    size_t got = 0;
    vesk_decompress(out.data(), 4, 1, out.size(), &got, VESK_COMPRESS_BYTE_OFFSET, 32, 1, file, 0, "little_endian",
                    out.size(), frame_width, frame_height, 1, 0);
    benchmark::ClobberMemory();
  });
  vesk_free_file(&file);
  std::vector<char> bytes(size + (1 << 20));
  const double read = best_seconds([&] {
    FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
      return;
    while (std::fread(bytes.data(), 1, bytes.size(), in) == bytes.size()) {
    }
    std::fclose(in);
    benchmark::ClobberMemory();
  });
  return decode + read;
}

void BM_CodecByteOffsetReadCbf(benchmark::State &state) {
  const int kind = static_cast<int>(state.range(0));
  const auto &frame = frame_of(kind);
  const std::string &path = cbf_path(kind);
  if (path.empty()) {
    state.SkipWithError("cannot write the CBF file");
    return;
  }
  const double reference = decode_plus_read_seconds(kind, path);
  std::vector<int32_t> out(frame.size());
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    vesk_handle h = nullptr;
    vesk_make_handle(&h);
    FILE *in = std::fopen(path.c_str(), "rb");
    size_t got = 0;
    int err = in == nullptr ? VESK_ERR_FILEOPEN : vesk_read_file(h, in, 0);
    if (err == 0)
      err = vesk_find_category(h, "array_data");
    if (err == 0)
      err = vesk_find_column(h, "data");
    if (err == 0)
      err = vesk_rewind_row(h);
    if (err == 0)
      err = vesk_get_integerarray(h, nullptr, out.data(), 4, 1, out.size(), &got);
    vesk_free_handle(h);  // closes the stream
    if (err != 0 || got != out.size())
      state.SkipWithError("reading the file failed");
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  if (out != frame)
    state.SkipWithError("decoded frame differs");
  finish(state, frame, kind, start);
  state.counters["vs_decode_plus_read"] = elapsed.count() / static_cast<double>(state.iterations()) / reference;
}
BENCHMARK(BM_CodecByteOffsetReadCbf)->Arg(0)->Arg(1);

}  // namespace

namespace {

// Canonical Huffman codes of the frames.  vs_byte_offset is the stored
// size over that of the byte-offset stream of the same frame.
double byte_offset_size(int kind) {
  size_t size = 0;
  vesk_file *file = compressed_file(frame_of(kind), VESK_COMPRESS_BYTE_OFFSET, &size);
  vesk_free_file(&file);
  return static_cast<double>(size);
}

void BM_CodecCanonicalDecode(benchmark::State &state) {
  const int kind = static_cast<int>(state.range(0));
  const auto &frame = frame_of(kind);
  size_t size = 0;
  vesk_file *file = compressed_file(frame, VESK_COMPRESS_CANONICAL, &size);
  std::vector<int32_t> out(frame.size());
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    vesk_set_fileposition(file, 0, SEEK_SET);
    size_t got = 0;
    int err = vesk_decompress_parameters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         VESK_COMPRESS_CANONICAL, file);
    err |= vesk_decompress(out.data(), 4, 1, out.size(), &got, VESK_COMPRESS_CANONICAL, 32, 1, file, 0,
                           "little_endian", out.size(), frame_width, frame_height, 1, 0);
    if (err != 0 || got != out.size())
      state.SkipWithError("decoding failed");
    benchmark::ClobberMemory();
  }
  if (out != frame)
    state.SkipWithError("decoded frame differs");
  state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(frame.size() * 4);
  state.counters["vs_byte_offset"] = static_cast<double>(size) / byte_offset_size(kind);
  finish(state, frame, kind, start);
  vesk_free_file(&file);
}
BENCHMARK(BM_CodecCanonicalDecode)->Arg(0)->Arg(1)->Arg(2);

void BM_CodecCanonicalEncode(benchmark::State &state) {
  const int kind = static_cast<int>(state.range(0));
  const auto &frame = frame_of(kind);
  size_t size = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    vesk_file *file = nullptr;
    vesk_make_file(&file, nullptr);
    const int err = vesk_compress(const_cast<int32_t *>(frame.data()), 4, 1, frame.size(), VESK_COMPRESS_CANONICAL,
                                  file, &size, nullptr, nullptr, 0, "little_endian", frame_width, frame_height, 1, 0);
    if (err != 0)
      state.SkipWithError("encoding failed");
    vesk_free_file(&file);
  }
  state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(frame.size() * 4);
  state.counters["vs_byte_offset"] = static_cast<double>(size) / byte_offset_size(kind);
  finish(state, frame, kind, start);
}
BENCHMARK(BM_CodecCanonicalEncode)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

namespace {

// Packed compression of the frames with dimensions, so predicted from the
// neighbour average (the form detector images are stored in), version 1
// (range(1) 0) or 2 (1); range(2) 1 codes the frame flat instead.
// vs_byte_offset is the stored size over that of byte offset.
unsigned packed_compression(const benchmark::State &state) {
  return (state.range(1) ? VESK_COMPRESS_PACKED_V2 : VESK_COMPRESS_PACKED) | (state.range(2) ? VESK_FLAT_IMAGE : 0u);
}

void BM_CodecPackedDecode(benchmark::State &state) {
  const int kind = static_cast<int>(state.range(0));
  const unsigned compression = packed_compression(state);
  const auto &frame = frame_of(kind);
  size_t size = 0;
  vesk_file *file = compressed_file(frame, compression, &size);
  std::vector<int32_t> out(frame.size());
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    vesk_set_fileposition(file, 0, SEEK_SET);
    vesk_decompress_parameters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, compression, file);
    size_t got = 0;
    const int err = vesk_decompress(out.data(), 4, 1, out.size(), &got, compression, 32, 1, file, 0,
                                    "little_endian", out.size(), frame_width, frame_height, 1, 0);
    if (err != 0 || got != out.size())
      state.SkipWithError("decoding failed");
    benchmark::ClobberMemory();
  }
  if (out != frame)
    state.SkipWithError("decoded frame differs");
  state.counters["vs_byte_offset"] = static_cast<double>(size) / byte_offset_size(kind);
  finish(state, frame, kind, start);
  vesk_free_file(&file);
}
BENCHMARK(BM_CodecPackedDecode)->Args({0, 0, 0})->Args({0, 1, 0})->Args({1, 0, 0})->Args({1, 1, 0})->Args({0, 1, 1});

void BM_CodecPackedEncode(benchmark::State &state) {
  const int kind = static_cast<int>(state.range(0));
  const unsigned compression = packed_compression(state);
  const auto &frame = frame_of(kind);
  size_t size = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    vesk_file *file = nullptr;
    vesk_make_file(&file, nullptr);
    const int err = vesk_compress(const_cast<int32_t *>(frame.data()), 4, 1, frame.size(), compression, file, &size,
                                  nullptr, nullptr, 0, "little_endian", frame_width, frame_height, 1, 0);
    if (err != 0)
      state.SkipWithError("encoding failed");
    vesk_free_file(&file);
  }
  state.counters["vs_byte_offset"] = static_cast<double>(size) / byte_offset_size(kind);
  finish(state, frame, kind, start);
}
BENCHMARK(BM_CodecPackedEncode)->Args({0, 0, 0})->Args({0, 1, 0})->Args({1, 0, 0})->Args({1, 1, 0})->Args({0, 1, 1});

}  // namespace
