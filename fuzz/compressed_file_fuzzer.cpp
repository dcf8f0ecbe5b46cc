// Whole-file decompression under arbitrary input.
//
// The first byte chooses what is done with the rest:
//   0 to 127    decompress the rest as it is, with a 1 MiB limit
//   128 to 255  compress the rest with gzip, bzip2 or xz (the byte modulo 3)
//               and decompress it again, which must give the rest back;
//               a cut of the compressed bytes (at the byte's offset modulo
//               their length) must fail
// A success never gives more than the limit, a plain input comes back as it
// was, and a failure always names its cause.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vesk_alloc.h"
#include "vesk_compressed_file.h"

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "compressed_file_fuzzer: %s\n", what);
    std::abort();
  }
}

FILE *stream_with(const uint8_t *data, size_t size) {
  FILE *f = std::tmpfile();
  check(f != nullptr, "no temporary file");
  check(std::fwrite(data, 1, size, f) == size, "temporary file not written");
  std::rewind(f);
  return f;
}

// Decompresses; on success *out gets the bytes.
int decompress(const uint8_t *data, size_t size, unsigned long long limit, std::string *out) {
  FILE *f = stream_with(data, size);
  const char *cause = nullptr;
  int kind = -1;
  const int err = vesk_open_decompressed(&f, limit, &kind, &cause);
  if (err != 0) {
    check(f == nullptr, "a failure left a stream");
    check(cause != nullptr && *cause != '\0', "a failure without a cause");
    return err;
  }
  check(cause == nullptr, "a success with a cause");
  char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
    out->append(chunk, n);
  std::fclose(f);
  check(out->size() <= limit, "more than the limit given");
  return 0;
}

std::string compress(int kind, const uint8_t *data, size_t size) {
  FILE *destination = std::tmpfile();
  FILE *out = nullptr;
  check(vesk_open_compressing(destination, kind, 1, &out) == 0, "compressor not made");
  check(std::fwrite(data, 1, size, out) == size, "compressor refused data");
  check(std::fclose(out) == 0, "compressor failed");
  std::rewind(destination);
  std::string bytes;
  char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, destination)) > 0;)
    bytes.append(chunk, n);
  std::fclose(destination);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  constexpr unsigned long long kLimit = 1 << 20;
  if (mode < 128) {
    std::string out;
    if (decompress(data, size, kLimit, &out) == 0 && vesk_file_compression(data, size) == VESK_FILE_PLAIN)
      check(out.size() == size && std::memcmp(out.data(), data, size) == 0, "a plain input changed");
    return 0;
  }
  const int kinds[] = {VESK_FILE_GZIP, VESK_FILE_BZIP2, VESK_FILE_XZ};
  const int kind = kinds[mode % 3];
  const std::string packed = compress(kind, data, size);
  std::string out;
  check(decompress(reinterpret_cast<const uint8_t *>(packed.data()), packed.size(), kLimit, &out) == 0,
        "a round trip failed");
  check(out.size() == size && std::memcmp(out.data(), data, size) == 0, "a round trip changed the data");
  const size_t magic = kind == VESK_FILE_GZIP ? 2 : kind == VESK_FILE_BZIP2 ? 4 : 6;
  if (packed.size() > magic) {
    const size_t cut = magic + mode % (packed.size() - magic);
    std::string ignored;
    check(decompress(reinterpret_cast<const uint8_t *>(packed.data()), cut, kLimit, &ignored) != 0,
          "a cut stream read as whole");
  }
  return 0;
}
