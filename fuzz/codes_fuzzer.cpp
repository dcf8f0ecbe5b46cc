// Feeds arbitrary text to the Base64 and quoted-printable decoders and the
// file object's line and bit readers, round-trips arbitrary bytes through
// both encoders, and bit fields of arbitrary widths through the
// accumulator.
//
// Input: byte 0 chooses the operations (bit 0: Base64 or quoted-printable,
// bits 1-2: the output's line ends, bit 3: the input on a stream); bytes 1
// and 2 are the size asked of the decoder, low byte first; the rest is the
// text to decode and the data to encode.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vesk_alloc.h"
#include "vesk_codes.h"
#include "vesk_context.h"
#include "vesk_file.h"
#include "vesk_flags.h"

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

class File {
 public:
  // A memory file, or a file object over a temporary stream, holding content.
  explicit File(const std::string &content = std::string(), bool on_stream = false) {
    FILE *stream = nullptr;
    if (on_stream) {
      stream = std::tmpfile();
      check(stream != nullptr);
      check(std::fwrite(content.data(), 1, content.size(), stream) == content.size());
      std::rewind(stream);
    }
    check(vesk_make_file(&file_, stream) == 0);
    if (!on_stream) {
      for (unsigned char c : content)
        check(vesk_put_character(file_, c) == 0);
      check(vesk_flush_characters(file_) == 0);
      check(vesk_set_fileposition(file_, 0, SEEK_SET) == 0);
    }
  }
  ~File() { vesk_free_file(&file_); }
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  vesk_file *get() const { return file_; }
  std::string content() const {
    return std::string(file_->characters_base, file_->characters + file_->characters_used);
  }

 private:
  vesk_file *file_ = nullptr;
};

std::string digest_of(const std::string &bytes) {
  File f(bytes);
  char digest[25];
  check(vesk_md5digest(f.get(), bytes.size(), digest) == 0);
  return digest;
}

void decode_text(bool qp, bool on_stream, size_t wanted, const std::string &text) {
  File in(text, on_stream), out;
  size_t readsize = 0;
  char digest[25] = "";
  const int err = (qp ? vesk_fromqp : vesk_frombase64)(in.get(), out.get(), wanted, &readsize, digest);
  const std::string got = out.content();
  check(got.size() <= wanted);
  if (err == 0) {
    check(readsize == got.size());
    check(qp ? readsize == wanted : readsize <= wanted);
    check(vesk_is_base64digest(digest) && digest_of(got) == digest);
  } else {
    check(err == VESK_ERR_FILEREAD || (qp && err == VESK_ERR_FORMAT));
  }
}

void round_trip(bool qp, int encoding, const std::string &data) {
  File raw(data), text, back;
  vesk_file *t = text.get();
  t->write_encoding = encoding;
  check((qp ? vesk_toqp : vesk_tobase64)(raw.get(), t, data.size()) == 0);
  check(vesk_set_fileposition(t, 0, SEEK_SET) == 0);
  size_t readsize = 0;
  char digest[25];
  check((qp ? vesk_fromqp : vesk_frombase64)(t, back.get(), data.size(), &readsize, digest) == 0);
  check(readsize == data.size() && back.content() == data && digest_of(data) == digest);
}

// Lines, folded characters and bit fields over arbitrary bytes.
void read_file(bool on_stream, const std::string &bytes) {
  File f(bytes, on_stream);
  const char *line = nullptr;
  while (vesk_read_line(f.get(), &line) == 0)
    check(line != nullptr && std::strchr(line, '\n') != nullptr);
  File g(bytes, on_stream);
  for (size_t k = 0; k < bytes.size() && k < 64; ++k) {
    int v = 0;
    const int width = 1 + static_cast<unsigned char>(bytes[k]) % 70;
    if (vesk_get_integer(g.get(), &v, bytes[k] & 1, width) & VESK_ERR_FILEREAD)
      break;
  }
}

// Fields of widths and values taken from the input, written and read back.
void bits_round_trip(bool on_stream, const std::string &bytes) {
  FILE *stream = on_stream ? std::tmpfile() : nullptr;
  vesk_file *f = nullptr;
  check(vesk_make_file(&f, stream) == 0);
  struct Field {
    int value, valsign, width;
  };
  Field fields[256];
  size_t count = 0;
  for (size_t k = 0; k + 5 <= bytes.size() && count < 256; k += 5) {
    const int width = 1 + static_cast<unsigned char>(bytes[k]) % 64;
    uint32_t u = 0;
    std::memcpy(&u, bytes.data() + k + 1, 4);
    const int valsign = bytes[k] & 0x40 ? 1 : 0;
    if (width < 32) {
      const uint32_t mask = (1u << width) - 1;
      u &= mask;
      if (valsign && (u >> (width - 1)))
        u |= ~mask;
    }
    fields[count++] = {static_cast<int>(u), valsign, width};
    check(vesk_put_integer(f, static_cast<int>(u), valsign, width) == 0);
  }
  check(vesk_flush_bits(f) == 0);
  check(vesk_set_fileposition(f, 0, SEEK_SET) == 0);
  for (size_t k = 0; k < count; ++k) {
    int v = 0;
    check(vesk_get_integer(f, &v, fields[k].valsign, fields[k].width) == 0);
    check(v == fields[k].value);
  }
  vesk_free_file(&f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vesk_set_warning_messages_enabled(0);  // long lines are expected here
  if (size < 3)
    return 0;
  const unsigned mode = data[0];
  const size_t wanted = data[1] | static_cast<size_t>(data[2]) << 8;
  const std::string rest(reinterpret_cast<const char *>(data + 3), size - 3);
  const bool qp = mode & 1;
  const int encodings[4] = {VESK_ENC_LFTERM, VESK_ENC_CRTERM | VESK_ENC_LFTERM, VESK_ENC_CRTERM, VESK_ENC_LFTERM};
  const bool on_stream = mode & 8;
  decode_text(qp, on_stream, wanted, rest);
  round_trip(qp, encodings[(mode >> 1) & 3], rest);
  read_file(on_stream, rest);
  bits_round_trip(on_stream, rest);
  return 0;
}
