// Byte-offset codec under arbitrary input.
//
// The first byte chooses what is done with the rest:
//   bit 0      0: decode the rest as a stream; 1: round-trip it as an array
//   bits 1-2   element size 1, 2, 4 or 8
//   bits 3-4   stored width 8, 16, 32 or 64 bits (decoding only)
//   bit 5      stored data signed;  bit 6  elements signed
//   bit 7      decode from a stream file instead of a memory file
// The next two bytes are the element count of a decode (little-endian).
//
// Decoding must never write past nelem * elsize bytes (a guard region
// follows the destination) and must agree with the plain reference decoder
// in values, count and error; the element counter must agree with it too.
// A round trip must give back the array and the reference stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/compress/byte_offset_reference.h"
#include "internal/vesk_compress_internal.h"
#include "vesk_alloc.h"
#include "vesk_compress.h"
#include "vesk_file.h"
#include "vesk_flags.h"

namespace {

constexpr uint8_t guard_byte = 0x5A;
constexpr size_t guard_size = 64;

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "byte_offset_fuzzer: %s\n", what);
    std::abort();
  }
}

// A file object holding the bytes, positioned at the start.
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

void decode_case(const uint8_t *data, size_t size, size_t elsize, int data_bits, bool data_sign, bool elsign,
                 size_t nelem, bool stream_file) {
  const std::vector<uint8_t> stream(data, data + size);
  vesk_file *file = file_with(data, size, stream_file);
  if (file == nullptr)
    return;
  std::vector<uint8_t> out(nelem * elsize + guard_size, guard_byte);
  size_t got = 0;
  const int err = vesk_decompress(out.data(), elsize, elsign, nelem, &got, VESK_COMPRESS_BYTE_OFFSET, data_bits,
                                  data_sign, file, 0, "little_endian", nelem, nelem, 1, 1, 0);
  for (size_t i = nelem * elsize; i < out.size(); ++i)
    check(out[i] == guard_byte, "written beyond the destination");

  if (data_bits > 32 && elsize < 8) {
    check(err == VESK_ERR_ARGUMENT, "wide stored width into a narrow element accepted");
  } else {
    const auto ref = vesk_test::reference_decode(stream, nelem, elsize, elsign, data_bits, data_sign);
    check(err == (ref.short_data ? VESK_ERR_FILEREAD : 0), "error differs from the reference");
    check(got == ref.values.size(), "element count differs from the reference");
    for (size_t i = 0; i < got; ++i) {
      uint64_t v = 0;
      std::memcpy(&v, out.data() + i * elsize, elsize);
      check(v == ref.values[i], "element differs from the reference");
    }
  }
  vesk_free_file(&file);

  // The element counter walks the whole stream.
  file = file_with(data, size, false);
  if (file == nullptr)
    return;
  size_t counted = 0;
  const int cerr = vesk::detail::count_byte_offset_elements(file, size, &counted);
  const auto all = vesk_test::reference_decode(stream, size, 1, false, 8, false);
  check(counted == all.values.size(), "element counter differs from the reference");
  check(cerr == (all.complete == size ? 0 : VESK_ERR_FORMAT), "element counter error");
  vesk_free_file(&file);
}

void round_trip_case(const uint8_t *data, size_t size, size_t elsize, bool elsign, bool no_expand) {
  const size_t nelem = size / elsize;
  std::vector<uint8_t> raw(data, data + nelem * elsize);
  std::vector<uint64_t> values(nelem);
  for (size_t i = 0; i < nelem; ++i)
    std::memcpy(&values[i], raw.data() + i * elsize, elsize);

  vesk_file *file = nullptr;
  if (vesk_make_file(&file, nullptr) != 0)
    return;
  size_t written = 0;
  const unsigned compression = VESK_COMPRESS_BYTE_OFFSET | (no_expand ? VESK_NO_EXPAND : 0u);
  const int err = vesk_compress(raw.data(), elsize, elsign, nelem, compression, file, &written, nullptr, nullptr, 0,
                                "little_endian", nelem, 1, 1, 0);
  const std::vector<uint8_t> expect = vesk_test::reference_encode(values, elsize);
  if (err == VESK_ERR_NOCOMPRESSION) {
    check(no_expand && (elsize == 2 || elsize == 4) && expect.size() > raw.size(), "refused without cause");
    vesk_free_file(&file);
    return;
  }
  check(err == 0, "compression failed");
  check(!(no_expand && (elsize == 2 || elsize == 4) && expect.size() > raw.size()), "grew past the raw size");
  check(written == expect.size(), "compressed size differs from the reference");
  check(expect.empty() || std::memcmp(file->characters_base, expect.data(), expect.size()) == 0,
        "stream differs from the reference");

  check(vesk_set_fileposition(file, 0, SEEK_SET) == 0, "rewind");
  std::vector<uint8_t> back(raw.size() + guard_size, guard_byte);
  size_t got = 0;
  const int bits = static_cast<int>(8 * elsize);
  check(vesk_decompress(back.data(), elsize, elsign, nelem, &got, VESK_COMPRESS_BYTE_OFFSET, bits, elsign, file, 0,
                        "little_endian", nelem, nelem, 1, 1, 0) == 0,
        "decompression failed");
  check(got == nelem, "round trip lost elements");
  check(raw.empty() || std::memcmp(back.data(), raw.data(), raw.size()) == 0, "round trip changed the array");
  for (size_t i = raw.size(); i < back.size(); ++i)
    check(back[i] == guard_byte, "written beyond the destination");
  vesk_free_file(&file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3)
    return 0;
  const uint8_t how = data[0];
  const size_t elsize = size_t{1} << ((how >> 1) & 3);
  const bool data_sign = (how & 0x20) != 0;
  const bool elsign = (how & 0x40) != 0;
  if ((how & 1) != 0) {
    round_trip_case(data + 1, size - 1, elsize, elsign, (how & 0x80) != 0);
  } else {
    const int data_bits = 8 << ((how >> 3) & 3);
    const size_t nelem = data[1] | size_t{data[2]} << 8;
    decode_case(data + 3, size - 3, elsize, data_bits, data_sign, elsign, nelem, (how & 0x80) != 0);
  }
  return 0;
}
