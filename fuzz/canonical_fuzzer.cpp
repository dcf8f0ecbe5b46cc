// Canonical Huffman codec under arbitrary input.
//
// The first byte chooses what is done with the rest:
//   bits 0-1   0: decode the rest as a stream (from the reserved field on);
//              1: decode codes under a table built from counts; 2 and 3:
//              round-trip the rest as an array
//   bits 2-3   element size 1, 2, 4 (and 4 again)
//   bit 4      elements signed
//   bit 5      decode from a stream file instead of a memory file
// For decoding, the next two bytes are the element count (little-endian).
// With a built table, the byte after them gives the number of symbols
// (2 to 33), and then each symbol takes an index byte (value symbols from
// 200 on) and a count byte; the rest are the codes.
//
// Decoding must never write past nelem * elsize bytes (a guard region
// follows the destination) and must agree with the plain reference that
// walks the decoding tree one bit at a time: values, count, error, and the
// place where it stopped.  A round trip must give back the array and the
// reference writer's stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/compress/canonical_reference.h"
#include "vesk_alloc.h"
#include "vesk_canonical.h"
#include "vesk_compress.h"
#include "vesk_file.h"
#include "vesk_flags.h"

namespace {

constexpr uint8_t guard_byte = 0x5A;
constexpr size_t guard_size = 64;

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "canonical_fuzzer: %s\n", what);
    std::abort();
  }
}

// A file object holding the bytes, positioned at the start.
vesk_file *file_with(const std::vector<uint8_t> &bytes, bool stream_file) {
  vesk_file *file = nullptr;
  if (stream_file) {
    FILE *stream = std::tmpfile();
    if (stream == nullptr)
      return nullptr;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) {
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
  for (uint8_t b : bytes)
    check(vesk_put_character(file, b) == 0, "memory file refused a byte");
  check(vesk_flush_characters(file) == 0 && vesk_set_fileposition(file, 0, SEEK_SET) == 0, "memory file setup");
  return file;
}

long position_of(vesk_file *file) {
  long at = -1;
  check(vesk_get_fileposition(file, &at) == 0, "position");
  return at;
}

// Decodes `stream` (from the reserved field on) with the library and with
// the reference, and compares.
void decode_case(const std::vector<uint8_t> &stream, size_t elsize, bool elsign, size_t nelem, bool stream_file) {
  vesk_file *file = file_with(stream, stream_file);
  if (file == nullptr)
    return;
  std::vector<uint8_t> out(nelem * elsize + guard_size, guard_byte);
  size_t got = 0;
  const int err = vesk_decompress(out.data(), elsize, elsign, nelem, &got, VESK_COMPRESS_CANONICAL,
                                  static_cast<int>(8 * elsize), elsign, file, 0, "little_endian", nelem, nelem, 1, 1,
                                  0);
  for (size_t i = nelem * elsize; i < out.size(); ++i)
    check(out[i] == guard_byte, "written beyond the destination");
  const long at = position_of(file);
  vesk_free_file(&file);

  file = file_with(stream, false);
  if (file == nullptr)
    return;
  const vesk_test::ReferenceValues ref = vesk_test::reference_canonical_decode(file, nelem, elsize, elsign);
  check(err == ref.err, "error differs from the reference");
  check(got == ref.values.size(), "element count differs from the reference");
  for (size_t i = 0; i < got; ++i) {
    uint32_t v = 0;
    std::memcpy(&v, out.data() + i * elsize, elsize);
    check(v == ref.values[i], "element differs from the reference");
  }
  if (err == 0)
    check(at == position_of(file), "stopped elsewhere than the reference");
  vesk_free_file(&file);
}

// A stream whose table is a complete code built from counts, followed by
// arbitrary code bytes.
void built_table_case(const uint8_t *data, size_t size, size_t elsize, bool elsign, size_t nelem, bool stream_file) {
  if (size < 1)
    return;
  const size_t nsym = 2 + data[0] % 32;
  if (size < 1 + 2 * nsym)
    return;
  vesk_file *file = nullptr;
  vesk_compress_data *state = nullptr;
  if (vesk_make_file(&file, nullptr) != 0)
    return;
  check(vesk_make_compressdata(&state, file) == 0 && vesk_initialise_compressdata(state, 8, 33) == 0, "state");
  for (size_t i = 0; i < nsym; ++i) {
    const unsigned pick = data[1 + 2 * i];
    // Direct symbols, the stop code and value symbols of 9 to 33 bits.
    const size_t sym = pick < 200 ? pick : pick < 225 ? 256 + 9 + (pick - 200) : 256;
    state->node[sym].count += 1 + data[2 + 2 * i];
  }
  vesk_compress_node *list = nullptr;
  check(vesk_create_list(state, &list) == 0, "list");
  while (list != nullptr && list->next != nullptr)
    check(vesk_reduce_list(state, &list) == 0, "reduce");
  check(vesk_generate_codelengths(list, 0) == 0, "lengths");
  check(vesk_put_integer(file, 0, 0, 64) == 0 && vesk_put_table(state, nullptr) == 0 && vesk_flush_bits(file) == 0,
        "table");
  std::vector<uint8_t> stream = vesk_test::content_of(file);
  stream.insert(stream.end(), data + 1 + 2 * nsym, data + size);
  vesk_free_compressdata(state);
  vesk_free_file(&file);
  decode_case(stream, elsize, elsign, nelem, stream_file);
}

void round_trip_case(const uint8_t *data, size_t size, size_t elsize, bool elsign) {
  const size_t nelem = size / elsize;
  const std::vector<uint8_t> raw(data, data + nelem * elsize);
  vesk_file *file = nullptr;
  if (vesk_make_file(&file, nullptr) != 0)
    return;
  size_t written = 0;
  const int err = vesk_compress(const_cast<uint8_t *>(raw.data()), elsize, elsign, nelem, VESK_COMPRESS_CANONICAL,
                                file, &written, nullptr, nullptr, 0, "little_endian", nelem, 1, 1, 0);
  check(err == 0, "compression failed");
  const std::vector<uint8_t> stream = vesk_test::content_of(file);
  check(written == stream.size(), "compressed size differs from the bytes written");
  const vesk_test::ReferenceStream ref = vesk_test::reference_canonical_encode(raw, elsize, elsign);
  check(ref.err == 0 && ref.bytes == stream, "stream differs from the reference");

  check(vesk_set_fileposition(file, 0, SEEK_SET) == 0, "rewind");
  size_t count = 0;
  check(vesk_decompress_parameters(nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                                   VESK_COMPRESS_CANONICAL, file) == 0,
        "stream header");
  check(count == nelem, "element count in the header");
  std::vector<uint8_t> back(raw.size() + guard_size, guard_byte);
  size_t got = 0;
  check(vesk_decompress(back.data(), elsize, elsign, nelem, &got, VESK_COMPRESS_CANONICAL,
                        static_cast<int>(8 * elsize), elsign, file, 0, "little_endian", nelem, nelem, 1, 1, 0) == 0,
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
  const unsigned mode = how & 3;
  const size_t elsize = (how >> 2 & 3) == 0 ? 1 : (how >> 2 & 3) == 1 ? 2 : 4;
  const bool elsign = (how & 0x10) != 0;
  const bool stream_file = (how & 0x20) != 0;
  if (mode >= 2) {
    round_trip_case(data + 1, size - 1, elsize, elsign);
    return 0;
  }
  const size_t nelem = data[1] | size_t{data[2]} << 8;
  if (mode == 0)
    decode_case(std::vector<uint8_t>(data + 3, data + size), elsize, elsign, nelem, stream_file);
  else
    built_table_case(data + 3, size - 3, elsize, elsign, nelem, stream_file);
  return 0;
}
