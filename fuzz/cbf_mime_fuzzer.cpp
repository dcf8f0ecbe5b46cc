// Structure-aware CBF fuzzing: a valid file of one image section is made
// with the library, then the input rewrites the fields of its MIME header
// (size, element count, dimensions, byte order, padding, digest, element
// type, transfer encoding, compression) before the file is read, each
// binary cell fetched into a guarded array, and the tree written again.
//
// Input: byte 0 chooses the scheme and transfer encoding of the valid
// file, byte 1 the read flags; then records of three bytes (field, kind of
// change, length of the text that follows for the kinds that take one).
// Checks: a fetch never writes past the caller's array; whatever reads
// and fetches successfully and is written successfully reads back with
// the same arrays, so that no write invents or loses a value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vesk/vesk.h>

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

constexpr size_t kPixels = 48;
constexpr int kGuard = 0x5A5A5A5A;

const unsigned kSchemes[] = {VESK_COMPRESS_NONE, VESK_COMPRESS_BYTE_OFFSET, VESK_COMPRESS_PACKED,
                             VESK_COMPRESS_PACKED_V2, VESK_COMPRESS_CANONICAL};

// The header fields the records rewrite, as they begin their line.
const char *const kFields[] = {
    "X-Binary-Size:",
    "X-Binary-Number-of-Elements:",
    "X-Binary-Size-Fastest-Dimension:",
    "X-Binary-Size-Second-Dimension:",
    "X-Binary-Size-Third-Dimension:",
    "X-Binary-Element-Byte-Order:",
    "X-Binary-Size-Padding:",
    "Content-MD5:",
    "X-Binary-Element-Type:",
    "Content-Transfer-Encoding:",
    "Content-Type:",
    "X-Binary-ID:",
};

// Values that have hurt readers of such headers before.
const char *const kSpecials[] = {
    "0", "-1", "1", "2147483647", "2147483648", "4294967295", "4294967296",
    "4611686018427387904", "9223372036854775807", "18446744073709551615",
    "99999999999999999999999", "", "big_endian", "BIG_ENDIAN", "little_endian", "middle_endian",
    "\"signed 16-bit integer\"", "\"unsigned 8-bit integer\"", "\"signed 64-bit integer\"",
    "\"signed 32-bit real IEEE\"", "\"signed 12-bit integer\"", "BINARY", "BASE64", "X-BASE16",
    "QUOTED-PRINTABLE", "application/octet-stream;\n    conversions=\"x-CBF_PACKED\"",
    "application/octet-stream;\n    conversions=\"x-CBF_BYTE_OFFSET\"",
    "application/octet-stream;\n    conversions=\"x-CBF_CANONICAL\"",
    "application/octet-stream; conversions=\"x-CBF_PACKED_V2\"; \"flat\"",
    "AAAAAAAAAAAAAAAAAAAAAA==", "-1048576", "1048577", "48", "47", "192", "191",
};

std::string make_file(unsigned choice) {
  vesk_handle h = nullptr;
  if (vesk_make_handle(&h) != 0)
    return {};
  std::vector<int> values(kPixels);
  for (size_t i = 0; i < kPixels; ++i)
    values[i] = static_cast<int>((i * 7919) % 613) - 300 + (i == 17 ? 1 << 20 : 0);
  const unsigned scheme = kSchemes[choice % 5];
  int err = vesk_new_datablock(h, "image");
  if (err == 0) err = vesk_new_category(h, "array_data");
  if (err == 0) err = vesk_new_column(h, "array_id");
  if (err == 0) err = vesk_new_row(h);
  if (err == 0) err = vesk_set_value(h, "a");
  if (err == 0) err = vesk_new_column(h, "data");
  if (err == 0)
    err = vesk_set_integerarray_wdims(h, scheme, 1, values.data(), 4, 1, kPixels, "little_endian",
                                      8, 6, 0, 0);
  std::string out;
  char *text = nullptr;
  size_t length = 0;
  FILE *stream = open_memstream(&text, &length);
  if (err == 0 && stream != nullptr) {
    const bool cif = (choice / 5) % 2 != 0;
    err = vesk_write_file(h, stream, 0, cif ? VESK_OUTPUT_CIF : VESK_OUTPUT_CBF,
                          VESK_HDR_MIME | VESK_DIGEST_CHECK, cif ? VESK_ENC_BASE64 : VESK_ENC_NONE);
    std::fclose(stream);
    if (err == 0)
      out.assign(text, length);
  } else if (stream != nullptr) {
    std::fclose(stream);
  }
  std::free(text);
  vesk_free_handle(h);
  return out;
}

// Each binary cell of the tree in order: the fetch's result and values.
struct Fetched {
  int err;
  std::vector<long long> values;
};

void fetch_all(vesk_node *node, std::vector<Fetched> &out) {
  if (node == nullptr)
    return;
  if (node->type != VESK_COLUMN) {
    for (unsigned i = 0; i < node->children; ++i)
      fetch_all(node->child[i], out);
    return;
  }
  for (unsigned row = 0; row < node->children; ++row) {
    if (!vesk_is_binary(node, row))
      continue;
    // An array exactly as large as asked for, with guards beyond it.
    constexpr size_t kAsk = 4 * kPixels;
    std::vector<long long> buffer(kAsk + 4, kGuard);
    int realarray = 0;
    const char *byteorder = nullptr;
    size_t got = 0, fast = 0, mid = 0, slow = 0, padding = 0;
    const int err = vesk_get_binary(node, row, nullptr, buffer.data(), 8, 1, kAsk, &got,
                                    &realarray, &byteorder, nullptr, &fast, &mid, &slow, &padding);
    for (size_t i = kAsk; i < buffer.size(); ++i)
      check(buffer[i] == kGuard);
    check(got <= kAsk);
    buffer.resize(err == 0 ? got : 0);
    out.push_back({err, buffer});
  }
}

vesk_node *root_of(vesk_handle h) {
  vesk_node *root = vesk_get_link(h->node);
  while (root != nullptr && root->parent != nullptr)
    root = root->parent;
  return root;
}

// Reads text, which must outlive the handle: the handle keeps the stream
// over it for its binary cells.
int read_text(vesk_handle h, std::string &text, int flags) {
  if (text.empty())
    text = "\n";
  FILE *stream = fmemopen(text.data(), text.size(), "rb");
  if (stream == nullptr)
    return -1;
  return vesk_read_file(h, stream, flags);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = [] {
    vesk_set_warning_messages_enabled(0);
    vesk_set_error_messages_enabled(0);
    return true;
  }();
  (void)quiet;
  if (data == nullptr || size < 2)
    return 0;
  static std::string bases[10];
  std::string &base = bases[data[0] % 10];
  if (base.empty())
    base = make_file(data[0] % 10);
  if (base.empty())
    return 0;
  static const int kFlags[] = {0, VESK_DIGEST_NOW, VESK_DIGEST_WARN, VESK_DIGEST_CHECK,
                               VESK_DIGEST_NOW | VESK_PARSE_DELIMS};
  const int flags = kFlags[data[1] % 5];

  std::string text = base;
  for (size_t i = 2; i + 3 <= size;) {
    const char *field = kFields[data[i] % (sizeof kFields / sizeof *kFields)];
    const unsigned kind = data[i + 1] % 5;
    const size_t n = data[i + 2];
    i += 3;
    const size_t at = text.find(std::string("\n") + field);
    std::string value;
    if (kind == 0) {
      value = kSpecials[n % (sizeof kSpecials / sizeof *kSpecials)];
    } else if (kind == 1) {
      const size_t take = n < size - i ? n : size - i;
      value.assign(reinterpret_cast<const char *>(data + i), take);
      i += take;
    } else if (kind == 2) {
      value = std::to_string(static_cast<long long>(n) - 128);
    }
    if (kind == 3) {  // the line removed
      if (at != std::string::npos) {
        const size_t end = text.find('\n', at + 1);
        text.erase(at, end == std::string::npos ? std::string::npos : end - at);
      }
      continue;
    }
    const std::string line = std::string(field) + " " + value;
    if (at == std::string::npos || kind == 4) {
      // Added (or given a second time) after the first header line.
      const size_t boundary = text.find("--CIF-BINARY-FORMAT-SECTION--");
      const size_t eol = boundary == std::string::npos ? std::string::npos : text.find('\n', boundary);
      if (eol != std::string::npos)
        text.insert(eol + 1, line + "\r\n");
      continue;
    }
    size_t end = text.find('\n', at + 1);
    if (end != std::string::npos && end > 0 && text[end - 1] == '\r')
      --end;
    text.replace(at + 1, end == std::string::npos ? std::string::npos : end - at - 1, line);
  }

  vesk_handle first = nullptr;
  if (vesk_make_handle(&first) != 0)
    return 0;
  vesk_set_vesk_logfile(first, nullptr);
  std::vector<Fetched> before;
  if (read_text(first, text, flags) == 0)
    fetch_all(root_of(first), before);

  bool fetched = !before.empty();
  for (const Fetched &f : before)
    fetched = fetched && f.err == 0;
  for (int cif : {0, 1}) {
    char *out = nullptr;
    size_t length = 0;
    FILE *stream = open_memstream(&out, &length);
    if (stream == nullptr)
      continue;
    const int err = vesk_write_file(first, stream, 0, cif ? VESK_OUTPUT_CIF : VESK_OUTPUT_CBF,
                                    VESK_HDR_MIME | VESK_DIGEST_CHECK,
                                    cif ? VESK_ENC_BASE64 : VESK_ENC_NONE);
    std::fclose(stream);
    std::string written(out, length);
    std::free(out);
    if (err != 0 || !fetched)
      continue;
    // What was read and fetched, once written, reads back the same.
    vesk_handle again = nullptr;
    if (vesk_make_handle(&again) != 0)
      continue;
    vesk_set_vesk_logfile(again, nullptr);
    check(read_text(again, written, 0) == 0);
    std::vector<Fetched> after;
    fetch_all(root_of(again), after);
    check(after.size() == before.size());
    for (size_t k = 0; k < after.size(); ++k) {
      check(after[k].err == 0);
      check(after[k].values == before[k].values);
    }
    vesk_free_handle(again);
  }
  vesk_free_handle(first);
  return 0;
}
