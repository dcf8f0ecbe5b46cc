// Small fixtures shared by the binary-section tests.
#pragma once

#include <algorithm>
#include <cstdio>
#include <utility>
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

// A stream over memory (std::string) that counts how often it is closed,
// to check that the library closes a stream it took over exactly once, and
// how many bytes were read from it.
class CountingStream {
 public:
  explicit CountingStream(std::string content) : content_(std::move(content)) {
    cookie_io_functions_t io{};
    io.read = [](void *c, char *buf, size_t n) -> ssize_t {
      auto *self = static_cast<CountingStream *>(c);
      const size_t left = self->content_.size() - std::min(self->pos_, self->content_.size());
      const size_t k = std::min(n, left);
      self->content_.copy(buf, k, self->pos_);
      self->pos_ += k;
      self->bytes_read_ += k;
      return static_cast<ssize_t>(k);
    };
    io.write = [](void *c, const char *buf, size_t n) -> ssize_t {
      auto *self = static_cast<CountingStream *>(c);
      if (self->pos_ > self->content_.size())
        self->content_.resize(self->pos_);
      self->content_.replace(self->pos_, std::min(n, self->content_.size() - self->pos_), buf, n);
      self->pos_ += n;
      return static_cast<ssize_t>(n);
    };
    io.seek = [](void *c, off64_t *offset, int whence) -> int {
      auto *self = static_cast<CountingStream *>(c);
      const long long base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? static_cast<long long>(self->pos_)
                                                  : static_cast<long long>(self->content_.size());
      if (base + *offset < 0)
        return -1;
      self->pos_ = static_cast<size_t>(base + *offset);
      *offset = static_cast<off64_t>(self->pos_);
      return 0;
    };
    io.close = [](void *c) -> int {
      ++static_cast<CountingStream *>(c)->closes_;
      return 0;
    };
    stream_ = fopencookie(this, "r+", io);
  }
  // The stream is not closed here: that is the library's job, and a test
  // that leaves it open shows up as a leak.  The object must outlive every
  // file object on the stream.
  ~CountingStream() = default;
  CountingStream(const CountingStream &) = delete;
  CountingStream &operator=(const CountingStream &) = delete;

  FILE *get() const { return stream_; }
  int closes() const { return closes_; }
  size_t bytes_read() const { return bytes_read_; }
  const std::string &content() const { return content_; }

 private:
  std::string content_;
  size_t pos_ = 0;
  size_t bytes_read_ = 0;
  int closes_ = 0;
  FILE *stream_ = nullptr;
};

// The bytes of a little-endian 8-byte field.
inline std::string le64(unsigned long long v) {
  std::string s;
  for (int i = 0; i < 8; ++i)
    s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// The digest of the bytes in the 24-character form a header carries.
inline std::string digest_of(const std::string &bytes) {
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const unsigned char *>(bytes.data()),
            static_cast<unsigned>(bytes.size()));
  unsigned char raw[16];
  MD5Final(raw, &context);
  char encoded[25];
  vesk_md5digest_to64(encoded, raw);
  return encoded;
}

}  // namespace vesk_test
