// Packed codec, versions 1 and 2, under arbitrary input.
//
// The first byte chooses what is done with the rest:
//   bit 0      0: decode the rest as a stream; 1: round-trip it as an array
//   bits 1-2   element size 1, 2, 4 or 8
//   bit 3      version 2;  bit 4  elements signed
//   bit 5      decode from a stream file instead of a memory file
//   bits 6-7   no dimensions, 2-D, 3-D, 3-D with uncorrelated sections
// The next three bytes give the dimensions (fast 1-32, mid 1-32, slow 1-4);
// a decode takes their product as its element count, a round trip as many
// whole rows as its bytes hold.
//
// Decoding must never write past nelem * elsize bytes (a guard region
// follows the destination) and must agree with the plain reference decoder
// in values, count and error.  A round trip must give the reference stream
// and then the array back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/compress/packed_reference.h"
#include "vesk_alloc.h"
#include "vesk_compress.h"
#include "vesk_file.h"
#include "vesk_flags.h"

namespace {

constexpr uint8_t guard_byte = 0x5A;
constexpr size_t guard_size = 64;

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "packed_fuzzer: %s\n", what);
    std::abort();
  }
}

vesk_file *file_with(const uint8_t *data, size_t size, bool stream_file) {
  vesk_file *file = nullptr;
  if (stream_file) {
    FILE *stream = std::tmpfile();
    if (stream == nullptr)
      return nullptr;
    if (size != 0 && std::fwrite(data, 1, size, stream) != size) {
      std::fclose(stream);
      return nullptr;
    }
    std::rewind(stream);
    if (vesk_make_file(&file, stream) != 0) {
      std::fclose(stream);
      return nullptr;
    }
    return file;
  }
  if (vesk_make_file(&file, nullptr) != 0)
    return nullptr;
  for (size_t i = 0; i < size; ++i)
    check(vesk_put_character(file, data[i]) == 0, "memory file refused a byte");
  check(vesk_flush_characters(file) == 0 && vesk_set_fileposition(file, 0, SEEK_SET) == 0, "memory file setup");
  return file;
}

void decode_case(const uint8_t *data, size_t size, const vesk_test::PackedMode &m, size_t nelem, bool stream_file) {
  vesk_file *file = file_with(data, size, stream_file);
  if (file == nullptr)
    return;
  std::vector<uint8_t> out(nelem * m.elsize + guard_size, guard_byte);
  size_t got = 0;
  const int err = vesk_decompress(out.data(), m.elsize, m.elsign, nelem, &got, m.compression,
                                  static_cast<int>(8 * m.elsize), m.elsign, file, 0, "little_endian", nelem,
                                  m.dimfast, m.dimmid, m.dimslow, 0);
  for (size_t i = nelem * m.elsize; i < out.size(); ++i)
    check(out[i] == guard_byte, "written beyond the destination");
  const auto ref = vesk_test::packed_reference_decode(std::vector<uint8_t>(data, data + size), nelem, m);
  check(err == ref.err, "error differs from the reference");
  check(got == ref.values.size(), "element count differs from the reference");
  for (size_t i = 0; i < got; ++i) {
    uint64_t v = 0;
    std::memcpy(&v, out.data() + i * m.elsize, m.elsize);
    check(v == ref.values[i], "element differs from the reference");
  }
  vesk_free_file(&file);
}

void round_trip_case(const uint8_t *data, size_t size, const vesk_test::PackedMode &m) {
  size_t nelem = size / m.elsize;
  const size_t rows = m.dimfast == 0 ? 1 : m.dimfast * (m.dimslow ? m.dimslow : 1);
  nelem -= nelem % rows;
  vesk_test::PackedMode mode = m;
  if (m.dimfast != 0)
    mode.dimmid = nelem / rows;
  if (m.dimfast != 0 && nelem == 0)
    return;
  std::vector<uint8_t> raw(data, data + nelem * m.elsize);
  std::vector<uint64_t> values(nelem);
  for (size_t i = 0; i < nelem; ++i)
    std::memcpy(&values[i], raw.data() + i * m.elsize, m.elsize);

  vesk_file *file = nullptr;
  if (vesk_make_file(&file, nullptr) != 0)
    return;
  size_t written = 0;
  const int err = vesk_compress(raw.data(), m.elsize, m.elsign, nelem, mode.compression, file, &written, nullptr,
                                nullptr, 0, "little_endian", mode.dimfast, mode.dimmid, mode.dimslow, 0);
  check(err == 0, "compression failed");
  const std::vector<uint8_t> expect = vesk_test::packed_reference_encode(values, mode);
  check(written == expect.size(), "compressed size differs from the reference");
  check(std::memcmp(file->characters_base, expect.data(), expect.size()) == 0, "stream differs from the reference");

  check(vesk_set_fileposition(file, 0, SEEK_SET) == 0, "rewind");
  check(vesk_decompress_parameters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, mode.compression,
                                   file) == 0,
        "stream header");
  std::vector<uint8_t> back(raw.size() + guard_size, guard_byte);
  size_t got = 0;
  check(vesk_decompress(back.data(), m.elsize, m.elsign, nelem, &got, mode.compression,
                        static_cast<int>(8 * m.elsize), m.elsign, file, 0, "little_endian", nelem, mode.dimfast,
                        mode.dimmid, mode.dimslow, 0) == 0,
        "decompression failed");
  check(got == nelem, "round trip lost elements");
  check(raw.empty() || std::memcmp(back.data(), raw.data(), raw.size()) == 0, "round trip changed the array");
  for (size_t i = raw.size(); i < back.size(); ++i)
    check(back[i] == guard_byte, "written beyond the destination");
  vesk_free_file(&file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4)
    return 0;
  const uint8_t how = data[0];
  vesk_test::PackedMode m;
  m.elsize = size_t{1} << ((how >> 1) & 3);
  m.compression = (how & 0x08) ? VESK_COMPRESS_PACKED_V2 : VESK_COMPRESS_PACKED;
  m.elsign = (how & 0x10) != 0;
  const int shape = how >> 6;
  const size_t fast = 1 + data[1] % 32, mid = 1 + data[2] % 32, slow = shape >= 2 ? 1 + data[3] % 4 : 1;
  if (shape != 0) {
    m.dimfast = fast;
    m.dimmid = mid;
    m.dimslow = slow;
  }
  if (shape == 3)
    m.compression |= VESK_UNCORRELATED_SECTIONS;
  if ((how & 1) != 0)
    round_trip_case(data + 4, size - 4, m);
  else
    decode_case(data + 4, size - 4, m, fast * mid * slow, (how & 0x20) != 0);
  return 0;
}
