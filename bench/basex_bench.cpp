// Throughput of the base-8/10/16 and base-32K encoders and decoders on 1 MiB
// of noise, between memory files, in raw bytes per second; memcpy of the
// same bytes is the physical reference.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "vesk_basex.h"
#include "vesk_file.h"
#include "vesk_flags.h"

namespace {

// 1 << 20 is 1,048,576 bytes. Both rates count these raw bytes, not the longer encoded text, so
// encode, decode and memcpy can be compared directly.
constexpr size_t kBytes = 1 << 20;

// The fixed seed gives the same bytes in every run, and each byte is the low 8 bits of one 32-bit
// draw.
std::string noise() {
  std::mt19937 rng(42);
  std::string s(kBytes, '\0');
  for (auto &c : s)
    c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Passing no stream makes the file live in memory. The content is flushed before the rewind, so a
// reader starts at the first byte with nothing pending. The caller must release the result with
// vesk_free_file.
vesk_file *memory_file(const std::string &content) {
  vesk_file *f = nullptr;
  vesk_make_file(&f, nullptr);
  for (unsigned char c : content)
    vesk_put_character(f, c);
  vesk_flush_characters(f);
  vesk_set_fileposition(f, 0, SEEK_SET);
  return f;
}

// Starts at characters_base rather than characters, so the copy covers the buffer from its
// beginning whatever the current offset between the two.
std::string content_of(vesk_file *f) {
  return std::string(f->characters_base, f->characters + f->characters_used);
}

std::string encode(const std::string &data, unsigned base) {
  vesk_file *in = memory_file(data);
  vesk_file *out = memory_file("");
  out->write_encoding = VESK_ENC_FORWARD | VESK_ENC_LFTERM;
  if (base == 32)
    vesk_tobase32k(in, out, data.size());
  else
    vesk_tobasex(in, out, data.size(), 4, base);
  std::string text = content_of(out);
  vesk_free_file(&in);
  vesk_free_file(&out);
  return text;
}

// state.range(0): 8, 10, 16, or 32 for base-32K.
void BM_BasexEncode(benchmark::State &state) {
  const unsigned base = static_cast<unsigned>(state.range(0));
  const std::string data = noise();
  vesk_file *in = memory_file(data);
  for (auto _ : state) {
    // The encoder consumes its input, so each pass must rewind it. The output is new each time,
    // which puts its creation, growth and release inside the measured time.
    vesk_set_fileposition(in, 0, SEEK_SET);
    vesk_file *out = nullptr;
    vesk_make_file(&out, nullptr);
    out->write_encoding = VESK_ENC_FORWARD | VESK_ENC_LFTERM;
    const int err = base == 32 ? vesk_tobase32k(in, out, kBytes) : vesk_tobasex(in, out, kBytes, 4, base);
    if (err != 0)
      state.SkipWithError("encoder failed");
    vesk_free_file(&out);
  }
  vesk_free_file(&in);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_BasexEncode)->ArgName("base")->Arg(8)->Arg(10)->Arg(16)->Arg(32);

void BM_BasexDecode(benchmark::State &state) {
  const unsigned base = static_cast<unsigned>(state.range(0));
  // Encoding happens once, before the timed loop, so only decoding is measured.
  vesk_file *in = memory_file(encode(noise(), base));
  char digest[25];
  for (auto _ : state) {
    vesk_set_fileposition(in, 0, SEEK_SET);
    vesk_file *out = nullptr;
    vesk_make_file(&out, nullptr);
    size_t readsize = 0;
    const int err = base == 32 ? vesk_frombase32k(in, out, kBytes, &readsize, digest)
                               : vesk_frombasex(in, out, kBytes, &readsize, digest);
    // A short decode would overstate the rate, so the size is checked too. SkipWithError does not
    // leave the loop body, so the output is still freed.
    if (err != 0 || readsize != kBytes)
      state.SkipWithError("decoder failed");
    vesk_free_file(&out);
  }
  vesk_free_file(&in);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_BasexDecode)->ArgName("base")->Arg(8)->Arg(10)->Arg(16)->Arg(32);

void BM_BasexMemcpyReference(benchmark::State &state) {
  const std::string data = noise();
  std::string copy(kBytes, '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), data.data(), kBytes);
    // Nothing reads the copy, so these two calls keep the compiler from dropping the memcpy.
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_BasexMemcpyReference);

}  // namespace
