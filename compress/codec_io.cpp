// Argument checks and block transfer shared by the compression schemes.
#include <cstring>

#include "detail/vesk_codec_io.h"
#include "internal/vesk_io_internal.h"
#include "vesk_alloc.h"

namespace vesk::detail::codec {

int check_elements(size_t elsize, int realarray) {
  if (!valid_elsize(elsize))
    return VESK_ERR_ARGUMENT;
  if (realarray != 0 && !local_reals_ieee)
    return VESK_ERR_ARGUMENT;
  return 0;
}

int check_array(size_t elsize, size_t nelem, int realarray) {
  if (const int err = check_elements(elsize, realarray); err != 0)
    return err;
  if (nelem > SIZE_MAX / elsize)
    return VESK_ERR_ARGUMENT;
  return 0;
}

int check_stored_width(size_t elsize, int data_bits) {
  if (data_bits < 1 || data_bits > 64)
    return VESK_ERR_ARGUMENT;
  if (data_bits > 32 && elsize < 8)
    return VESK_ERR_ARGUMENT;
  return 0;
}

int ByteReader::read(size_t want, const uint8_t **data, size_t *got, bool *ended) {
  if (section_ == nullptr)
    return read_file(want, data, got, ended);
  bool short_of_want = false;
  if (section_->bounded) {
    const size_t left = section_->size - section_->read;
    if (want > left) {
      want = left;
      short_of_want = true;
    }
  }
  const int err = read_file(want, data, got, ended);
  if (section_->digest != nullptr && section_->read < section_->size) {
    const size_t left = section_->size - section_->read;
    MD5Update(section_->digest, *data, static_cast<unsigned int>(*got < left ? *got : left));
  }
  section_->read += *got;
  if (short_of_want && *got == want)
    *ended = true;
  return err;
}

int ByteReader::read_file(size_t want, const uint8_t **data, size_t *got, bool *ended) {
  *data = local_;
  *got = 0;
  *ended = false;
  if (want == 0)
    return 0;
  if (!through_bits_) {
    // Bytes already in memory (a memory file's content, a stream file's
    // read-ahead) are decoded where they lie.
    const unsigned char *held = nullptr;
    const size_t k = take_buffered(file_, &held, want);
    if (k != 0) {
      *data = held;
      *got = k;
      return 0;
    }
    // A token buffer that cannot be sized fails the call before anything
    // is read; buffer_used would then still tell of the previous block.
    file_->buffer_used = 0;
    const int err = vesk_get_block(file_, want);
    if ((err & VESK_ERR_ALLOC) == 0) {
      *data = reinterpret_cast<const uint8_t *>(file_->buffer);
      *got = file_->buffer_used;
      *ended = *got < want;
      return err & ~VESK_ERR_FILEREAD;
    }
    through_bits_ = true;  // no token buffer: read through the bit stream
  }
  const size_t n = want < sizeof local_ ? want : sizeof local_;
  for (size_t i = 0; i < n; ++i) {
    int byte = 0;
    const int err = vesk_get_bits(file_, &byte, 8);
    if (err != 0) {
      *ended = (err & VESK_ERR_FILEREAD) != 0;
      return err & ~VESK_ERR_FILEREAD;
    }
    local_[i] = static_cast<uint8_t>(byte);
    *got = i + 1;
  }
  return 0;
}

ByteWriter::ByteWriter(vesk_file *file) : file_(file), block_(local_), capacity_(sizeof local_), through_bits_(true) {
  // Bits held from an earlier field would have to precede the new bytes.
  if (file->bits[0] == 0 && vesk_set_buffersize(file, block_bytes) == 0 && file->buffer_size >= block_bytes) {
    block_ = reinterpret_cast<uint8_t *>(file->buffer);
    capacity_ = block_bytes;
    through_bits_ = false;
    file->buffer_used = 0;
  }
}

ByteWriter::~ByteWriter() {
  if (!through_bits_)
    file_->buffer[0] = '\0';  // the token buffer holds no data now
}

int ByteWriter::put(size_t nbytes) {
  if (nbytes == 0)
    return 0;
  if (!through_bits_)
    return vesk_put_block(file_, nbytes);
  // Whole 32-bit words of bytes, least significant byte first, which is the
  // order in which the bit stream writes them.
  int words[sizeof local_ / 4];
  std::memset(words, 0, sizeof words);
  std::memcpy(words, block_, nbytes);
  return vesk_put_bits(file_, words, static_cast<int>(8 * nbytes));
}

}  // namespace vesk::detail::codec
