// Small fixtures shared by the binary-section tests.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <vesk/vesk.h>
#include <vesk/vesk_binary.h>
#include <vesk/vesk_read_binary.h>
#include <vesk/vesk_read_mime.h>

namespace vesk_test {

// A file object reading the given bytes from a real (seekable) temporary
// stream, as a file handed to a read entry point would be.
class InputFile {
 public:
  explicit InputFile(std::string_view bytes) {
    FILE *stream = std::tmpfile();
    if (stream == nullptr)
      return;
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::rewind(stream);
    if (vesk_make_file(&file_, stream) != 0)
      std::fclose(stream);
  }
  ~InputFile() {
    if (file_ != nullptr)
      vesk_free_file(&file_);
  }
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;

  vesk_file *get() const { return file_; }

  // The bytes left unread, up to the end.
  std::string rest() {
    std::string out;
    for (int c; (c = vesk_get_character(file_)) >= 0 && c < 256;)
      out.push_back(static_cast<char>(c));
    return out;
  }

 private:
  vesk_file *file_ = nullptr;
};

// The bytes of a little-endian 8-byte field.
inline std::string le64(unsigned long long v) {
  std::string s;
  for (int i = 0; i < 8; ++i)
    s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

}  // namespace vesk_test
