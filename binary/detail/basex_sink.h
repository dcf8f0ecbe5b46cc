// Where the base-x and base-32K decoders put their bytes: the optional
// output file, the optional MD5 digest (fed in blocks of 64) and the count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "md5.h"
#include "vesk_alloc.h"
#include "vesk_codes.h"
#include "vesk_file.h"

namespace vesk::detail {

class DecodedSink {
 public:
  // outfile and digest may be null: then the bytes are only counted.
  DecodedSink(vesk_file *outfile, bool digest) : outfile_(outfile), digest_(digest) {
    if (digest_)
      MD5Init(&md5_);
  }

  [[nodiscard]] int put(unsigned char byte) {
    if (outfile_ != nullptr) {
      const int err = vesk_put_character(outfile_, byte);
      if (err != 0)
        return err;
    }
    if (digest_) {
      staged_[staged_used_++] = byte;
      if (staged_used_ == sizeof staged_) {
        MD5Update(&md5_, staged_, sizeof staged_);
        staged_used_ = 0;
      }
    }
    ++count_;
    return 0;
  }

  size_t count() const { return count_; }

  // Flushes the output and hands out the count and the encoded digest, each
  // when asked for; called only once all bytes are in.
  [[nodiscard]] int finish(size_t *readsize, char *digest) {
    if (outfile_ != nullptr) {
      const int err = vesk_flush_characters(outfile_);
      if (err != 0)
        return err;
    }
    if (digest_) {
      MD5Update(&md5_, staged_, static_cast<unsigned>(staged_used_));
      staged_used_ = 0;
      unsigned char raw[16];
      MD5Final(raw, &md5_);
      const int err = vesk_md5digest_to64(digest, raw);
      if (err != 0)
        return err;
    }
    if (readsize != nullptr)
      *readsize = count_;
    return 0;
  }

 private:
  vesk_file *outfile_;
  bool digest_;
  size_t count_ = 0;
  MD5_CTX md5_{};
  unsigned char staged_[64]{};
  size_t staged_used_ = 0;
};

}  // namespace vesk::detail
