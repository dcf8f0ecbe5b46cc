// Binary sections: reading a CBF whose section is large must cost time and
// memory in proportion to the text, not the data; storing, fetching and
// writing a 6-million-element image must stay close to copying its bytes.
//
//   vesk_bench --benchmark_filter='BM_Read|BM_Array|BM_Write|BM_Memcpy|BM_Fwrite|BM_Decode'
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <vesk/md5.h>
#include <vesk/vesk.h>

namespace {

// A CBF file of one data block whose binary section holds data_bytes raw
// bytes (zero), written once per size into the temporary directory.
std::string cbf_file(size_t data_bytes) {
  const std::string path = "/tmp/vesk_bench_section_" + std::to_string(data_bytes) + ".cbf";
  if (FILE *existing = std::fopen(path.c_str(), "rb")) {
    std::fclose(existing);
    return path;
  }
  FILE *f = std::fopen(path.c_str(), "wb");
  std::fprintf(f,
               "###CBF: VERSION 1.6\r\n\r\ndata_big\r\n\r\n_array_data.array_id image_1\r\n"
               "_array_data.data\r\n;\r\n--CIF-BINARY-FORMAT-SECTION--\r\n"
               "Content-Type: application/octet-stream\r\n"
               "Content-Transfer-Encoding: BINARY\r\n"
               "X-Binary-Size: %zu\r\nX-Binary-ID: 1\r\n"
               "X-Binary-Element-Type: \"signed 32-bit integer\"\r\n"
               "X-Binary-Element-Byte-Order: LITTLE_ENDIAN\r\n"
               "X-Binary-Number-of-Elements: %zu\r\n\r\n\x0C\x1A\x04\xD5",
               data_bytes, data_bytes / 4);
  std::vector<char> zeros(1 << 20, 0);
  for (size_t left = data_bytes; left > 0;) {
    const size_t n = left < zeros.size() ? left : zeros.size();
    std::fwrite(zeros.data(), 1, n, f);
    left -= n;
  }
  std::fprintf(f, "\r\n--CIF-BINARY-FORMAT-SECTION----\r\n;\r\n");
  std::fclose(f);
  return path;
}

long max_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Reading the file: the section is recorded by position and skipped.  The
// counters show the size of the data and the growth of the process's peak
// memory over the run; the time is that of one read.
void BM_ReadCbfSection(benchmark::State &state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  const std::string path = cbf_file(bytes);
  const long rss_before = max_rss_kb();
  for (auto _ : state) {
    vesk_handle h = nullptr;
    vesk_make_handle(&h);
    FILE *stream = std::fopen(path.c_str(), "rb");
    if (vesk_read_file(h, stream, 0) != 0)
      state.SkipWithError("read failed");
    vesk_free_handle(h);
  }
  state.counters["data_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_growth_kB"] = static_cast<double>(max_rss_kb() - rss_before);
}
BENCHMARK(BM_ReadCbfSection)->Arg(1000)->Arg(1000000)->Arg(100000000)->Unit(benchmark::kMicrosecond);

constexpr size_t image_elements = 6000000;

std::vector<int> &image() {
  static std::vector<int> v = [] {
    std::vector<int> values(image_elements);
    for (size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<int>((i * 2654435761u) >> 12);
    return values;
  }();
  return v;
}

// A handle whose cursor is on the data cell of an array_data row.
vesk_handle image_handle() {
  vesk_handle h = nullptr;
  vesk_make_handle(&h);
  vesk_new_datablock(h, "image");
  vesk_new_category(h, "array_data");
  vesk_new_column(h, "data");
  vesk_new_row(h);
  vesk_find_column(h, "data");
  return h;
}

void BM_ArrayStoreFetch(benchmark::State &state) {
  std::vector<int> &values = image();
  std::vector<int> back(values.size());
  vesk_handle h = image_handle();
  for (auto _ : state) {
    vesk_set_integerarray(h, VESK_COMPRESS_NONE, 1, values.data(), 4, 1, values.size());
    size_t nelem_read = 0;
    vesk_get_integerarray(h, nullptr, back.data(), 4, 1, back.size(), &nelem_read);
    benchmark::DoNotOptimize(back.data());
    // Each stored array leaves its bytes in the temporary file; free the
    // cell so the file starts afresh.
    vesk_set_columnrow(h->node, static_cast<unsigned>(h->row), nullptr, 1);
  }
  if (back != values)
    state.SkipWithError("array differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * values.size() * 4);
  vesk_free_handle(h);
}
BENCHMARK(BM_ArrayStoreFetch)->Unit(benchmark::kMillisecond);

// The physical reference: the bytes copied in and copied out.
void BM_MemcpyStoreFetch(benchmark::State &state) {
  std::vector<int> &values = image();
  std::vector<int> stored(values.size()), back(values.size());
  for (auto _ : state) {
    std::memcpy(stored.data(), values.data(), values.size() * 4);
    std::memcpy(back.data(), stored.data(), values.size() * 4);
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * values.size() * 4);
}
BENCHMARK(BM_MemcpyStoreFetch)->Unit(benchmark::kMillisecond);

void BM_WriteCbfImage(benchmark::State &state) {
  std::vector<int> &values = image();
  vesk_handle h = image_handle();
  vesk_set_integerarray(h, VESK_COMPRESS_NONE, 1, values.data(), 4, 1, values.size());
  for (auto _ : state) {
    FILE *out = std::fopen("/tmp/vesk_bench_write.cbf", "wb");
    if (vesk_write_file(h, out, 0, VESK_OUTPUT_CBF, 0, 0) != 0)
      state.SkipWithError("write failed");
    std::fclose(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * values.size() * 4);
  vesk_free_handle(h);
}
BENCHMARK(BM_WriteCbfImage)->Unit(benchmark::kMillisecond);

void BM_FwriteImage(benchmark::State &state) {
  std::vector<int> &values = image();
  for (auto _ : state) {
    FILE *out = std::fopen("/tmp/vesk_bench_fwrite.bin", "wb");
    std::fwrite(values.data(), 4, values.size(), out);
    std::fclose(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * values.size() * 4);
}
BENCHMARK(BM_FwriteImage)->Unit(benchmark::kMillisecond);

// A 6-megapixel detector frame as a CBF file, byte-offset compressed with
// its Content-MD5, as detectors write them: counts round a background with
// noise and a few bright spots, so most fields take one byte.
constexpr size_t frame_elements = 2448 * 2448;

struct Frame {
  std::string path;
  std::vector<unsigned char> section;  // the compressed bytes alone
};

const Frame &frame_file() {
  static Frame frame = [] {
    Frame f;
    f.path = "/tmp/vesk_bench_frame_bo.cbf";
    std::vector<int> values(frame_elements);
    unsigned state = 12345;
    for (size_t i = 0; i < values.size(); ++i) {
      state = state * 1103515245u + 12345u;
      values[i] = 40 + static_cast<int>((state >> 16) % 23);
      if ((state >> 8) % 997 == 0)
        values[i] += 30000;  // a spot
    }
    vesk_handle h = image_handle();
    vesk_set_integerarray(h, VESK_COMPRESS_BYTE_OFFSET, 1, values.data(), 4, 1, values.size());
    FILE *out = std::fopen(f.path.c_str(), "wb");
    vesk_write_file(h, out, 0, VESK_OUTPUT_CBF, VESK_HDR_MIME, 0);
    vesk_free_handle(h);
    // The section's bytes: after the binary marker, X-Binary-Size of them.
    FILE *in = std::fopen(f.path.c_str(), "rb");
    std::vector<unsigned char> all;
    for (int c; (c = std::fgetc(in)) != EOF;)
      all.push_back(static_cast<unsigned char>(c));
    std::fclose(in);
    const std::string text(all.begin(), all.end());
    const size_t size = std::strtoul(text.c_str() + text.find("X-Binary-Size:") + 14, nullptr, 10);
    const size_t at = text.find("\x0C\x1A\x04\xD5") + 4;
    f.section.assign(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + size));
    return f;
  }();
  return frame;
}

// The work a digest-checked read of the frame cannot avoid: decoding its
// compressed bytes (held in memory) and taking their MD5.
void decode_and_digest(const Frame &f, vesk_file *memory, std::vector<int> &out) {
  vesk_set_fileposition(memory, 0, SEEK_SET);
  size_t got = 0;
  vesk_decompress_byte_offset(out.data(), 4, 1, out.size(), &got, VESK_COMPRESS_BYTE_OFFSET, 32, 1,
                              memory, 0, "little_endian", 0, 0, 0, 0, 0);
  MD5_CTX md5;
  unsigned char raw[16];
  MD5Init(&md5);
  MD5Update(&md5, f.section.data(), static_cast<unsigned>(f.section.size()));
  MD5Final(raw, &md5);
  benchmark::DoNotOptimize(raw);
  benchmark::DoNotOptimize(out.data());
}

vesk_file *memory_section(const Frame &f) {
  vesk_file *memory = nullptr;
  vesk_make_file(&memory, nullptr);
  vesk_set_io_buffersize(memory, f.section.size());
  std::memcpy(memory->characters, f.section.data(), f.section.size());
  memory->characters_used = f.section.size();
  return memory;
}

void BM_DecodeMd5Frame(benchmark::State &state) {
  const Frame &f = frame_file();
  vesk_file *memory = memory_section(f);
  std::vector<int> out(frame_elements);
  for (auto _ : state)
    decode_and_digest(f, memory, out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.section.size()));
  vesk_free_file(&memory);
}
BENCHMARK(BM_DecodeMd5Frame)->Unit(benchmark::kMillisecond);

// The whole-file read of the frame with its digest checked: read the file,
// fetch the array.  Bytes per second are of the section; "x_decode_md5" is
// the time over that of decoding plus MD5 of the same bytes, each
// iteration timing one of each in turn so that both see the same machine.
void BM_ReadCbfFrameDigest(benchmark::State &state) {
  const Frame &f = frame_file();
  std::vector<int> back(frame_elements);
  vesk_file *memory = memory_section(f);
  std::vector<int> out(frame_elements);
  double total = 0, reference = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    vesk_handle h = nullptr;
    vesk_make_handle(&h);
    FILE *stream = std::fopen(f.path.c_str(), "rb");
    int err = vesk_read_file(h, stream, VESK_DIGEST_CHECK);
    err |= vesk_find_category(h, "array_data");
    err |= vesk_find_column(h, "data");
    err |= vesk_rewind_row(h);
    size_t got = 0;
    err |= vesk_get_integerarray(h, nullptr, back.data(), 4, 1, back.size(), &got);
    if (err != 0 || got != back.size())
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(back.data());
    vesk_free_handle(h);
    const auto t1 = std::chrono::steady_clock::now();
    state.PauseTiming();
    decode_and_digest(f, memory, out);
    const auto t2 = std::chrono::steady_clock::now();
    state.ResumeTiming();
    total += std::chrono::duration<double>(t1 - t0).count();
    reference += std::chrono::duration<double>(t2 - t1).count();
  }
  vesk_free_file(&memory);
  if (back != out)
    state.SkipWithError("the frame read differs from the frame decoded");
  state.counters["x_decode_md5"] = total / reference;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.section.size()));
}
BENCHMARK(BM_ReadCbfFrameDigest)->Unit(benchmark::kMillisecond);

}  // namespace
