// Feeds arbitrary text to the base-8/10/16 and base-32K decoders, and
// round-trips arbitrary bytes through both encoders.
//
// Input: byte 0 chooses the decoder (bit 0) and the encoder settings (bits
// 1-7); bytes 1 and 2 are the size asked of the base-x decoder, low byte
// first; the rest is the text to decode and the data to encode.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vesk_basex.h"
#include "vesk_file.h"
#include "vesk_flags.h"

namespace {

// Aborts the process as soon as a decoder or encoder breaks its contract, so a plain return means
// the input passed. The entry point splits the input and hands the same tail first to decode_text,
// where errors are allowed, then to round_trip, where none are. Every conversion runs between
// MemFile objects, each owning one memory file and left at position 0 once filled, ready to be
// read.
class MemFile {
 public:
  explicit MemFile(const std::string &content = std::string()) {
    if (vesk_make_file(&file_, nullptr) != 0)
      std::abort();
    for (unsigned char c : content)
      vesk_put_character(file_, c);
    vesk_flush_characters(file_);
    vesk_set_fileposition(file_, 0, SEEK_SET);
  }
  ~MemFile() { vesk_free_file(&file_); }
  MemFile(const MemFile &) = delete;
  MemFile &operator=(const MemFile &) = delete;
  vesk_file *get() const { return file_; }
  std::string content() const { return std::string(file_->characters_base, file_->characters + file_->characters_used); }

 private:
  vesk_file *file_ = nullptr;
};

void check(bool ok) {
  if (!ok)
    std::abort();
}

void decode_text(unsigned mode, size_t wanted, const std::string &text) {
  MemFile in(text), out;
  size_t readsize = 0;
  char digest[25];
  if (mode & 1) {
    const int err = vesk_frombase32k(in.get(), out.get(), wanted, &readsize, digest);
    if (err == 0)
      check(readsize == out.content().size());
  } else {
    const int err = vesk_frombasex(in.get(), out.get(), wanted, &readsize, digest);
    // The limit must hold even when decoding fails, since partial output may already be written.
    check(out.content().size() <= wanted);
    if (err == 0)
      check(readsize == wanted && out.content().size() == wanted);
  }
}

void round_trip(unsigned mode, const std::string &data) {
  static constexpr unsigned bases[3] = {8, 10, 16};
  // For mode 0x34, bits 1-3 give elsize 3, bits 4-5 give 3, which wraps to base 8 and adds the CR
  // line end, and bits 6-7 give forward order.
  const size_t elsize = 1 + ((mode >> 1) & 7);
  const unsigned base = bases[((mode >> 4) & 3) % 3];
  static constexpr int orders[4] = {VESK_ENC_FORWARD, VESK_ENC_BACKWARD, 0, VESK_ENC_FORWARD | VESK_ENC_BACKWARD};
  const int order = orders[(mode >> 6) & 3];
  const int crterm = ((mode >> 4) & 3) == 3 ? VESK_ENC_CRTERM : 0;
  {
    MemFile in(data), text;
    text.get()->write_encoding = order | crterm | VESK_ENC_LFTERM;
    // The data size need not be a multiple of elsize: 10 bytes with elsize 4 leave a short last
    // element, which must survive too.
    check(vesk_tobasex(in.get(), text.get(), data.size(), elsize, base) == 0);
    MemFile again(text.content()), out;
    size_t readsize = 0;
    check(vesk_frombasex(again.get(), out.get(), data.size(), &readsize, nullptr) == 0);
    check(readsize == data.size() && out.content() == data);
  }
  {
    MemFile in(data), text;
    check(vesk_tobase32k(in.get(), text.get(), data.size()) == 0);
    MemFile again(text.content()), out;
    size_t readsize = 0;
    // The size asked is 0, yet all the data must come back, so this decoder may not treat it as a
    // limit.
    check(vesk_frombase32k(again.get(), out.get(), 0, &readsize, nullptr) == 0);
    check(readsize == data.size() && out.content() == data);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3)
    return 0;
  const unsigned mode = data[0];
  const size_t wanted = data[1] | static_cast<size_t>(data[2]) << 8;
  const std::string rest(reinterpret_cast<const char *>(data) + 3, size - 3);
  decode_text(mode, wanted, rest);
  round_trip(mode, rest);
  return 0;
}
