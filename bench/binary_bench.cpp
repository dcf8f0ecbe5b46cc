// Binary sections: reading a CBF whose section is large must cost time and
// memory in proportion to the text, not the data; storing, fetching and
// writing a 6-million-element image must stay close to copying its bytes.
//
//   vesk_bench --benchmark_filter='BM_Read|BM_Array|BM_Write|BM_Memcpy|BM_Fwrite'
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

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

}  // namespace
