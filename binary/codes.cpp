// Base64 and quoted-printable (RFC 2045) between two file objects, and the
// MD5 digest in the 24-character Base64 form of the Content-MD5 header.
//
// Encoders read raw bytes and write text lines through the output's column
// and line-end setting; decoders read folded characters and write the
// decoded bytes raw, so that a 0x0A byte in a section is never taken for a
// line end of the output.
#include <array>
#include <cstdint>
#include <cstring>

#include "detail/vesk_binary_detail.h"
#include "internal/vesk_core_internal.h"
#include "internal/vesk_io_internal.h"
#include "internal/vesk_io_readahead.h"
#include "md5.h"
#include "vesk_alloc.h"
#include "vesk_codes.h"
#include "vesk_file.h"

namespace {

using vesk::detail::put_bytes;
using vesk::detail::read_character_fast;
using vesk::detail::readahead_consume;
using vesk::detail::readahead_data;
using vesk::detail::readahead_size;
using vesk::detail::take_buffered;
using vesk::detail::write_text;

constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char hex_digits[] = "0123456789ABCDEF";

// Decoding values: 0-63 for the alphabet, 64 for "=", 0xFF for every byte
// that is ignored.
constexpr uint8_t base64_pad = 64;
constexpr uint8_t base64_skip = 0xFF;
constexpr std::array<uint8_t, 256> base64_values = [] {
  std::array<uint8_t, 256> t{};
  t.fill(base64_skip);
  for (int k = 0; k < 64; ++k)
    t[static_cast<unsigned char>(base64_alphabet[k])] = static_cast<uint8_t>(k);
  t['='] = base64_pad;
  return t;
}();

// Up to n raw bytes of input into dst; fewer only at the end of the input
// or on a read error.
size_t fetch(vesk_file *file, unsigned char *dst, size_t n) {
  size_t got = 0;
  while (got < n) {
    const unsigned char *data = nullptr;
    const size_t k = take_buffered(file, &data, n - got);
    if (k > 0) {
      std::memcpy(dst + got, data, k);
      got += k;
      continue;
    }
    const int c = vesk_get_character(file);  // refills the read-ahead
    if (c < 0 || c > 255)
      break;
    dst[got++] = static_cast<unsigned char>(c);
  }
  return got;
}

// Decoded bytes on their way to the output file and the digest.
class DecodedSink {
 public:
  DecodedSink(vesk_file *out, bool digest) : out_(out), digest_(digest) {
    if (digest_)
      MD5Init(&md5_);
  }

  [[nodiscard]] int put(unsigned char b) {
    stage_[staged_++] = b;
    ++total_;
    return staged_ == stage_.size() ? drain() : 0;
  }

  // Room in the staging block for up to *groups groups of three bytes
  // (fewer when it has less room), to be filled and then committed.
  [[nodiscard]] int room(unsigned char **out, size_t *groups) {
    if (stage_.size() - staged_ < 3)
      VESK_TRY(drain());
    const size_t fit = (stage_.size() - staged_) / 3;
    if (*groups > fit)
      *groups = fit;
    *out = stage_.data() + staged_;
    return 0;
  }

  void commit(size_t n) {
    staged_ += n;
    total_ += n;
  }

  [[nodiscard]] int drain() {
    if (staged_ == 0)
      return 0;
    if (digest_)
      MD5Update(&md5_, stage_.data(), static_cast<unsigned int>(staged_));
    const int err = out_ != nullptr ? put_bytes(out_, stage_.data(), staged_) : 0;
    staged_ = 0;
    return err;
  }

  // Delivers the results of a successful decoding.
  [[nodiscard]] int finish(size_t *readsize, char *digest) {
    VESK_TRY(drain());
    if (out_ != nullptr)
      VESK_TRY(vesk_flush_characters(out_));
    if (digest_) {
      unsigned char raw[16];
      MD5Final(raw, &md5_);
      vesk::detail::md5_digest_to64(digest, raw);
    }
    if (readsize != nullptr)
      *readsize = total_;
    return 0;
  }

  // After a failure, what was decoded still reaches the output's buffer.
  int fail(int err) { return err | drain(); }

  size_t total() const { return total_; }

 private:
  vesk_file *out_;
  bool digest_;
  MD5_CTX md5_{};
  std::array<unsigned char, 4096> stage_{};
  size_t staged_ = 0;
  size_t total_ = 0;
};

// Text on its way to an encoder's output, with the column kept locally so
// that the line-length rules can be tested per character.
class TextSink {
 public:
  explicit TextSink(vesk_file *out) : out_(out), column_(out->column) {}

  unsigned column() const { return column_; }

  [[nodiscard]] int put(char c) {
    text_[staged_++] = c;
    ++column_;
    return staged_ == text_.size() ? drain() : 0;
  }

  [[nodiscard]] int line_end() {
    VESK_TRY(drain());
    column_ = 0;
    return vesk_write_character(out_, '\n');
  }

  [[nodiscard]] int drain() {
    const int err = staged_ > 0 ? write_text(out_, text_.data(), staged_) : 0;
    staged_ = 0;
    return err;
  }

 private:
  vesk_file *out_;
  unsigned column_;
  std::array<char, 512> text_{};
  size_t staged_ = 0;
};

// Consumes groups of four printable characters as vesk_read_character
// would: the column advances by one for each.
void consume_quads(vesk_file *file, size_t groups) {
  const size_t n = 4 * groups;
  readahead_consume(file, n);
  file->column += static_cast<unsigned int>(n);
}

int hex_value(int c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

bool is_input_byte(int c) { return c >= 0 && c <= 255; }

bool qp_escaped(unsigned char b, unsigned column) {
  if (b < 0x20 || b > 0x7E)
    return true;
  if (b == ';')
    return column == 0;  // ";" at a line start would end the CIF text field
  return std::strchr("'()+,-./:=?", b) != nullptr;
}

}  // namespace

namespace vesk::detail {

int digest_bytes_from(vesk_file *file, size_t size, MD5_CTX *md5) {
  // Large blocks: a section of a few megabytes costs a few dozen reads, not
  // one per page.  MD5Update counts in unsigned int, so a very large memory
  // file is taken in pieces.
  constexpr size_t block = size_t{64} * 1024;
  constexpr size_t piece = size_t{1} << 30;
  while (size > 0) {
    const unsigned char *data = nullptr;
    size_t k = take_buffered(file, &data, size < piece ? size : piece);
    if (k == 0) {
      VESK_TRY(vesk_get_block(file, size < block ? size : block));
      data = reinterpret_cast<const unsigned char *>(file->buffer);
      k = file->buffer_used;
    }
    MD5Update(md5, data, static_cast<unsigned int>(k));
    size -= k;
  }
  return 0;
}

}  // namespace vesk::detail

extern "C" {

VESK_API int vesk_md5digest_to64(char *encoded_digest, const unsigned char *digest) {
  if (encoded_digest == nullptr || digest == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk::detail::md5_digest_to64(encoded_digest, digest);
  return 0;
}

VESK_API int vesk_is_base64digest(const char *encoded_digest) {
  if (encoded_digest == nullptr)
    return 0;
  for (int k = 0; k < 22; ++k) {
    const auto v = base64_values[static_cast<unsigned char>(encoded_digest[k])];
    if (v >= base64_pad)
      return 0;  // the NUL of a short string stops here too
  }
  return encoded_digest[22] == '=' && encoded_digest[23] == '=' && encoded_digest[24] == '\0';
}

VESK_API int vesk_md5digest(vesk_file *file, size_t size, char *digest) {
  if (file == nullptr || digest == nullptr)
    return VESK_ERR_ARGUMENT;
  MD5_CTX md5;
  MD5Init(&md5);
  VESK_TRY(vesk::detail::digest_bytes_from(file, size, &md5));
  unsigned char raw[16];
  MD5Final(raw, &md5);
  vesk::detail::md5_digest_to64(digest, raw);
  return 0;
}

VESK_API int vesk_tobase64(vesk_file *infile, vesk_file *outfile, size_t size) {
  if (infile == nullptr || outfile == nullptr)
    return VESK_ERR_ARGUMENT;
  // A line is written at a time: groups are added while the column before
  // them is at most 71, so full lines hold 18 groups, 72 characters.
  unsigned char in[3 * 18];
  char line[4 * 18];
  while (size > 0) {
    if (outfile->column > 71)
      VESK_TRY(vesk_write_character(outfile, '\n'));
    const size_t groups_fit = (71 - outfile->column) / 4 + 1;
    size_t want = 3 * groups_fit;
    if (want > size)
      want = size;
    const size_t got = fetch(infile, in, want);
    if (got < want)
      return VESK_ERR_FILEREAD;
    char *out = line;
    size_t k = 0;
    for (; k + 3 <= got; k += 3) {
      const uint32_t v = uint32_t(in[k]) << 16 | uint32_t(in[k + 1]) << 8 | in[k + 2];
      *out++ = base64_alphabet[v >> 18];
      *out++ = base64_alphabet[(v >> 12) & 63];
      *out++ = base64_alphabet[(v >> 6) & 63];
      *out++ = base64_alphabet[v & 63];
    }
    if (k < got) {
      const uint32_t v = uint32_t(in[k]) << 16 | (k + 1 < got ? uint32_t(in[k + 1]) << 8 : 0);
      *out++ = base64_alphabet[v >> 18];
      *out++ = base64_alphabet[(v >> 12) & 63];
      *out++ = k + 1 < got ? base64_alphabet[(v >> 6) & 63] : '=';
      *out++ = '=';
    }
    VESK_TRY(write_text(outfile, line, static_cast<size_t>(out - line)));
    size -= got;
  }
  if (outfile->column != 0)
    VESK_TRY(vesk_write_character(outfile, '\n'));
  return vesk_flush_characters(outfile);
}

VESK_API int vesk_toqp(vesk_file *infile, vesk_file *outfile, size_t size) {
  if (infile == nullptr || outfile == nullptr)
    return VESK_ERR_ARGUMENT;
  TextSink out(outfile);
  unsigned char in[1024];
  while (size > 0) {
    const size_t want = size < sizeof in ? size : sizeof in;
    const size_t got = fetch(infile, in, want);
    for (size_t k = 0; k < got; ++k) {
      const unsigned char b = in[k];
      if (out.column() > 74) {
        VESK_TRY(out.put('='));
        VESK_TRY(out.line_end());
      }
      if (qp_escaped(b, out.column())) {
        if (out.column() > 72) {
          VESK_TRY(out.put('='));
          VESK_TRY(out.line_end());
        }
        VESK_TRY(out.put('='));
        VESK_TRY(out.put(hex_digits[b >> 4]));
        VESK_TRY(out.put(hex_digits[b & 15]));
      } else {
        VESK_TRY(out.put(static_cast<char>(b)));
      }
    }
    if (got < want) {
      (void)out.drain();
      return VESK_ERR_FILEREAD;
    }
    size -= got;
  }
  if (out.column() != 0) {
    VESK_TRY(out.put('='));
    VESK_TRY(out.line_end());
  }
  VESK_TRY(out.drain());
  return vesk_flush_characters(outfile);
}

VESK_API int vesk_frombase64(vesk_file *infile, vesk_file *outfile, size_t size, size_t *readsize,
                             char *digest) {
  if (infile == nullptr)
    return VESK_ERR_ARGUMENT;
  DecodedSink sink(outfile, digest != nullptr);
  while (sink.total() < size) {
    // Whole groups of four alphabet characters in the read-ahead are
    // decoded in place; "=", line ends and foreign bytes take the careful
    // path below.
    {
      size_t limit = (size - sink.total()) / 3;
      if (limit > readahead_size(infile) / 4)
        limit = readahead_size(infile) / 4;
      unsigned char *out = nullptr;
      if (limit > 0) {
        if (const int err = sink.room(&out, &limit); err != 0)
          return sink.fail(err);
      }
      const unsigned char *p = readahead_data(infile);
      size_t k = 0;
      for (; k < limit; ++k, p += 4, out += 3) {
        const uint32_t a = base64_values[p[0]], b = base64_values[p[1]], c = base64_values[p[2]],
                       d = base64_values[p[3]];
        if ((a | b | c | d) >= 64)
          break;
        const uint32_t v = a << 18 | b << 12 | c << 6 | d;
        out[0] = static_cast<unsigned char>(v >> 16);
        out[1] = static_cast<unsigned char>(v >> 8);
        out[2] = static_cast<unsigned char>(v);
      }
      if (k > 0) {
        sink.commit(3 * k);
        consume_quads(infile, k);
        continue;
      }
    }
    uint8_t q[4];
    for (int n = 0; n < 4;) {
      const int c = read_character_fast(infile);
      if (!is_input_byte(c))
        return sink.fail(VESK_ERR_FILEREAD);
      const uint8_t v = base64_values[static_cast<unsigned char>(c)];
      if (v != base64_skip)
        q[n++] = v;
    }
    if (q[0] == base64_pad || q[1] == base64_pad)
      break;  // the encoded data ended before the size said
    const unsigned char bytes[3] = {
        static_cast<unsigned char>(q[0] << 2 | q[1] >> 4),
        static_cast<unsigned char>(q[1] << 4 | q[2] >> 2),
        static_cast<unsigned char>(q[2] << 6 | q[3]),
    };
    size_t kept = q[2] == base64_pad ? 1 : q[3] == base64_pad ? 2 : 3;
    // Never more bytes than the section's size, whatever the text holds.
    if (kept > size - sink.total())
      kept = size - sink.total();
    for (size_t k = 0; k < kept; ++k)
      if (const int err = sink.put(bytes[k]); err != 0)
        return sink.fail(err);
  }
  return sink.finish(readsize, digest);
}

VESK_API int vesk_fromqp(vesk_file *infile, vesk_file *outfile, size_t size, size_t *readsize,
                         char *digest) {
  if (infile == nullptr)
    return VESK_ERR_ARGUMENT;
  DecodedSink sink(outfile, digest != nullptr);
  while (sink.total() < size) {
    int c = read_character_fast(infile);
    if (!is_input_byte(c))
      return sink.fail(VESK_ERR_FILEREAD);
    if (c == '=') {
      int hi = read_character_fast(infile);
      // Blanks between "=" and the line end are transport padding.
      bool padded = false;
      for (; hi == ' ' || hi == '\t'; padded = true)
        hi = read_character_fast(infile);
      if (!is_input_byte(hi))
        return sink.fail(VESK_ERR_FILEREAD);
      if (hi == '\n')
        continue;  // soft line break
      if (padded)
        return sink.fail(VESK_ERR_FORMAT);
      const int lo = read_character_fast(infile);
      if (!is_input_byte(lo))
        return sink.fail(VESK_ERR_FILEREAD);
      if (hex_value(hi) < 0 || hex_value(lo) < 0)
        return sink.fail(VESK_ERR_FORMAT);
      c = hex_value(hi) << 4 | hex_value(lo);
    }
    if (const int err = sink.put(static_cast<unsigned char>(c)); err != 0)
      return sink.fail(err);
  }
  return sink.finish(readsize, digest);
}

}  // extern "C"
