// Throughput of MD5, of Base64 encoding and decoding through file objects
// and of copies between file objects, in bytes per second of raw data.  Each
// also reports `vs_memcpy`: its speed over that of memcpy of the same bytes,
// measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "internal/vesk_io_internal.h"
#include "md5.h"
#include "vesk_codes.h"
#include "vesk_file.h"
#include "vesk_flags.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMd5Bytes = size_t{64} << 20;
constexpr size_t kSectionBytes = size_t{25} << 20;

const std::string &noise(size_t n) {
  static std::string s;
  if (s.size() < n) {
    std::mt19937_64 rng(42);
    s.resize(n);
    for (size_t k = 0; k + 8 <= n; k += 8) {
      const uint64_t v = rng();
      std::memcpy(&s[k], &v, 8);
    }
  }
  return s;
}

vesk_file *memory_file(const char *data, size_t n) {
  vesk_file *f = nullptr;
  if (vesk_make_file(&f, nullptr) != 0 || vesk::detail::write_bytes(f, data, n) != 0 ||
      vesk_set_fileposition(f, 0, SEEK_SET) != 0)
    std::abort();
  return f;
}

// Bytes per second of memcpy over n bytes, best of a few passes.
double memcpy_rate(size_t n) {
  static std::vector<char> dst;
  dst.resize(n);
  const char *src = noise(n).data();
  double best = 0;
  for (int pass = 0; pass < 5; ++pass) {
    const auto t0 = Clock::now();
    std::memcpy(dst.data(), src, n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (s > 0 && n / s > best)
      best = n / s;
  }
  return best;
}

// Runs body once per iteration, timing it, and reports the throughput over
// n bytes and its ratio to memcpy.
template <typename Body>
void measure(benchmark::State &state, size_t n, Body body) {
  const double reference = memcpy_rate(n);
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!body())
      state.SkipWithError("operation failed");
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
  if (seconds > 0)
    state.counters["vs_memcpy"] = (state.iterations() * n / seconds) / reference;
}

void BM_IoMemcpy(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<char> dst(n);
  const char *src = noise(n).data();
  measure(state, n, [&] {
    std::memcpy(dst.data(), src, n);
    benchmark::ClobberMemory();
    return true;
  });
}
BENCHMARK(BM_IoMemcpy)->Arg(kMd5Bytes)->Arg(kSectionBytes)->Unit(benchmark::kMillisecond);

void BM_IoMd5(benchmark::State &state) {
  const std::string &data = noise(kMd5Bytes);
  measure(state, kMd5Bytes, [&] {
    MD5_CTX c;
    MD5Init(&c);
    MD5Update(&c, reinterpret_cast<const unsigned char *>(data.data()), static_cast<unsigned>(kMd5Bytes));
    unsigned char raw[16];
    MD5Final(raw, &c);
    benchmark::DoNotOptimize(raw);
    return true;
  });
}
BENCHMARK(BM_IoMd5)->Unit(benchmark::kMillisecond);

// The digest of a section read from a memory file, as the reader checks it.
void BM_IoMd5Digest(benchmark::State &state) {
  vesk_file *in = memory_file(noise(kSectionBytes).data(), kSectionBytes);
  char digest[25];
  measure(state, kSectionBytes, [&] {
    return vesk_set_fileposition(in, 0, SEEK_SET) == 0 && vesk_md5digest(in, kSectionBytes, digest) == 0;
  });
  vesk_free_file(&in);
}
BENCHMARK(BM_IoMd5Digest)->Unit(benchmark::kMillisecond);

// Empties a memory file for the next pass, keeping its allocation, as the
// tree's temporary file is reused from section to section.
bool rewind_output(vesk_file *out) {
  return vesk_set_fileposition(out, 0, SEEK_SET) == 0 && vesk_reset_characters(out) == 0;
}

void BM_IoBase64Encode(benchmark::State &state) {
  vesk_file *in = memory_file(noise(kSectionBytes).data(), kSectionBytes);
  vesk_file *out = memory_file("", 0);
  out->write_encoding = VESK_ENC_CRTERM | VESK_ENC_LFTERM;
  measure(state, kSectionBytes, [&] {
    return rewind_output(out) && vesk_set_fileposition(in, 0, SEEK_SET) == 0 &&
           vesk_tobase64(in, out, kSectionBytes) == 0;
  });
  vesk_free_file(&out);
  vesk_free_file(&in);
}
BENCHMARK(BM_IoBase64Encode)->Unit(benchmark::kMillisecond);

void BM_IoBase64Decode(benchmark::State &state) {
  vesk_file *raw = memory_file(noise(kSectionBytes).data(), kSectionBytes);
  vesk_file *text = memory_file("", 0);
  text->write_encoding = VESK_ENC_CRTERM | VESK_ENC_LFTERM;
  if (vesk_tobase64(raw, text, kSectionBytes) != 0 || vesk_set_fileposition(text, 0, SEEK_SET) != 0)
    std::abort();
  vesk_free_file(&raw);
  char digest[25];
  // state.range(0): 1 to compute the digest while decoding.
  const bool with_digest = state.range(0) != 0;
  vesk_file *out = memory_file("", 0);
  measure(state, kSectionBytes, [&] {
    size_t got = 0;
    return rewind_output(out) && vesk_set_fileposition(text, 0, SEEK_SET) == 0 &&
           vesk_frombase64(text, out, kSectionBytes, &got, with_digest ? digest : nullptr) == 0 &&
           got == kSectionBytes;
  });
  vesk_free_file(&out);
  vesk_free_file(&text);
}
BENCHMARK(BM_IoBase64Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// state.range(0): 0 memory to memory, 1 stream to stream (temporary files).
void BM_IoCopyFile(benchmark::State &state) {
  const bool streams = state.range(0) != 0;
  const std::string &data = noise(kSectionBytes);
  vesk_file *in = nullptr;
  if (streams) {
    FILE *s = std::tmpfile();
    if (s == nullptr || std::fwrite(data.data(), 1, kSectionBytes, s) != kSectionBytes)
      std::abort();
    vesk_make_file(&in, s);
  } else {
    in = memory_file(data.data(), kSectionBytes);
  }
  vesk_file *out = nullptr;
  if (vesk_make_file(&out, streams ? std::tmpfile() : nullptr) != 0)
    std::abort();
  measure(state, kSectionBytes, [&] {
    const bool rewound = streams ? vesk_set_fileposition(out, 0, SEEK_SET) == 0 : rewind_output(out);
    return rewound && vesk_set_fileposition(in, 0, SEEK_SET) == 0 && vesk_copy_file(out, in, kSectionBytes) == 0;
  });
  vesk_free_file(&out);
  vesk_free_file(&in);
}
BENCHMARK(BM_IoCopyFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Bit fields of state.range(0) bits written and read back through the
// accumulator, in bytes per second of coded data.
constexpr size_t kFields = size_t{1} << 22;

void BM_IoPutInteger(benchmark::State &state) {
  const int width = static_cast<int>(state.range(0));
  const size_t bytes = kFields * width / 8;
  vesk_file *out = memory_file("", 0);
  measure(state, bytes, [&] {
    bool ok = rewind_output(out);
    for (size_t k = 0; k < kFields && ok; ++k)
      ok = vesk_put_integer(out, static_cast<int>(k * 2654435761u), 1, width) == 0;
    return ok && vesk_flush_bits(out) == 0;
  });
  vesk_free_file(&out);
}
BENCHMARK(BM_IoPutInteger)->Arg(3)->Arg(8)->Arg(13)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_IoGetInteger(benchmark::State &state) {
  const int width = static_cast<int>(state.range(0));
  const size_t bytes = kFields * width / 8;
  vesk_file *in = memory_file(noise(bytes + 8).data(), bytes + 8);
  measure(state, bytes, [&] {
    bool ok = vesk_set_fileposition(in, 0, SEEK_SET) == 0;
    int v = 0;
    long sum = 0;
    for (size_t k = 0; k < kFields && ok; ++k) {
      ok = vesk_get_integer(in, &v, 1, width) == 0;
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
    return ok;
  });
  vesk_free_file(&in);
}
BENCHMARK(BM_IoGetInteger)->Arg(3)->Arg(8)->Arg(13)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace
