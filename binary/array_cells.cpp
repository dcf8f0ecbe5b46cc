// Arrays in binary cells: compressing a caller's array into the tree's
// temporary file, reading it back, reporting its parameters, checking its
// digest, and decoding a section still text-encoded in the file read.
#include <climits>
#include <cstdio>
#include <cstring>

#include "detail/vesk_binary_detail.h"
#include "detail/vesk_compress_detail.h"
#include "detail/vesk_internal.h"
#include "vesk_alloc.h"
#include "vesk_binary.h"
#include "vesk_codes.h"
#include "vesk_compress.h"
#include "vesk_file.h"
#include "vesk_flags.h"
#include "vesk_read_mime.h"
#include "vesk_string.h"
#include "vesk_tree.h"

namespace {

using vesk::detail::Bintext;

constexpr int digest_flags = VESK_DIGEST_CHECK | VESK_DIGEST_NOW | VESK_DIGEST_WARN;

int read_cell(vesk_node *column, unsigned int row, Bintext &b) {
  const char *value = nullptr;
  VESK_TRY(vesk_get_columnrow(&value, column, row));
  return vesk::detail::parse_bintext(value, b);
}

int record(vesk_node *column, unsigned int row, const Bintext &b) {
  if (b.size > static_cast<size_t>(LONG_MAX))
    return VESK_ERR_FORMAT;
  return vesk_set_bintext(column, row, b.type, b.id, b.file, b.start, static_cast<long>(b.size),
                          b.checked_digest, b.digest, b.bits, b.sign, b.realarray, b.byteorder,
                          b.dimover, b.dimfast, b.dimmid, b.dimslow, b.padding, b.compression);
}

// The temporary file of the column's tree, opened for one call: the
// connection taken here is given back however the call ends, and the file
// itself goes when no cell uses it any more.
class TemporaryFile {
 public:
  explicit TemporaryFile(vesk_context *context) : context_(context) {}
  ~TemporaryFile() { (void)release(); }
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;

  [[nodiscard]] int open() { return vesk_open_temporary(context_, &file_); }
  [[nodiscard]] int release() {
    return file_ != nullptr ? vesk_close_temporary(context_, &file_) : 0;
  }
  vesk_file *get() const { return file_; }

 private:
  vesk_context *context_;
  vesk_file *file_ = nullptr;
};

bool wants_check(const Bintext &b) {
  return b.file != nullptr && (b.file->read_headers & digest_flags) != 0 && !b.checked_digest &&
         vesk_is_base64digest(b.digest);
}

// Puts a MIME cell into the temporary file (so every cell read below is
// raw) after checking a digest still to be checked.
int prepare(vesk_node *column, unsigned int row, Bintext &b) {
  VESK_TRY(vesk_check_digest(column, row));
  VESK_TRY(read_cell(column, row, b));
  if (b.type == VESK_BINTEXT_MIME) {
    VESK_TRY(vesk_mime_temp(column, row));
    VESK_TRY(read_cell(column, row, b));
  }
  if (b.file == nullptr)
    return VESK_ERR_FORMAT;
  return 0;
}

}  // namespace

extern "C" {

int vesk_mime_temp(vesk_node *column, unsigned int row) {
  Bintext b;
  VESK_TRY(read_cell(column, row, b));
  if (b.type != VESK_BINTEXT_MIME)
    return VESK_ERR_ASCII;
  if (b.file == nullptr)
    return VESK_ERR_FORMAT;
  VESK_TRY(vesk_set_fileposition(b.file, b.start, SEEK_SET));
  // The recorded start may sit on the LF of a CR LF after the boundary
  // line; as the byte before it was a CR, the pair counts as one line end.
  b.file->last_read = '\r';

  vesk_node *col = vesk_get_link(column);
  TemporaryFile temp(col->context);
  VESK_TRY(temp.open());
  VESK_TRY(vesk_set_fileposition(temp.get(), 0, SEEK_END));
  long temp_start = 0;
  VESK_TRY(vesk_get_fileposition(temp.get(), &temp_start));

  char old_digest[25] = {}, new_digest[25] = {};
  const bool check = wants_check(b);
  VESK_TRY(vesk_read_mime(b.file, temp.get(), nullptr, nullptr, old_digest,
                          check ? new_digest : nullptr));
  if (check) {
    if (std::strcmp(old_digest, new_digest) != 0)
      return VESK_ERR_FORMAT;
    b.checked_digest = 1;
  }
  // The decoded bytes must be as many as the cell says; fewer would let the
  // cell read into whatever is stored after them.
  long temp_end = 0;
  VESK_TRY(vesk_get_fileposition(temp.get(), &temp_end));
  if (static_cast<size_t>(temp_end - temp_start) != b.size)
    return VESK_ERR_FORMAT;

  b.type = VESK_BINTEXT_TEMPORARY;
  b.file = temp.get();
  b.start = temp_start;
  std::memcpy(b.digest, old_digest, sizeof b.digest);
  b.digest[24] = '\0';
  const int err = record(column, row, b);
  return err | temp.release();
}

int vesk_check_digest(vesk_node *column, unsigned int row) {
  Bintext b;
  VESK_TRY(read_cell(column, row, b));
  if (!wants_check(b))
    return 0;
  if (b.type == VESK_BINTEXT_MIME) {
    VESK_TRY(vesk_mime_temp(column, row));
    return vesk_check_digest(column, row);
  }
  VESK_TRY(vesk_set_fileposition(b.file, b.start, SEEK_SET));
  char new_digest[25];
  VESK_TRY(vesk_md5digest(b.file, b.size, new_digest));
  if (std::strcmp(new_digest, b.digest) != 0)
    return VESK_ERR_FORMAT;
  b.checked_digest = 1;
  return record(column, row, b);
}

int vesk_set_binary(vesk_node *column, unsigned int row, unsigned int compression, int binary_id,
                    void *value, size_t elsize, int elsign, size_t nelem, int realarray,
                    const char *byteorder, size_t dimover, size_t dimfast, size_t dimmid,
                    size_t dimslow, size_t padding) {
  vesk_node *col = vesk_get_link(column);
  if (col == nullptr || col->type != VESK_COLUMN)
    return VESK_ERR_ARGUMENT;
  VESK_TRY(vesk_set_columnrow(col, row, nullptr, 1));
  // The library stores only little-endian data; checked before anything is
  // appended to the temporary file.
  if (byteorder == nullptr)
    return VESK_ERR_ARGUMENT;
  if (vesk_cistrncmp(byteorder, "little_endian", 14) != 0)
    return VESK_ERR_FORMAT;
  if (value == nullptr && nelem != 0)
    return VESK_ERR_ARGUMENT;

  TemporaryFile temp(col->context);
  VESK_TRY(temp.open());
  if (vesk_set_fileposition(temp.get(), 0, SEEK_END) != 0)
    return VESK_ERR_FILESEEK | temp.release();
  long start = 0;
  if (vesk_get_fileposition(temp.get(), &start) != 0)
    return VESK_ERR_FILETELL | temp.release();

  size_t size = 0;
  int bits = 0;
  char digest[25] = {};
  VESK_TRY(vesk_compress(value, elsize, elsign, nelem, compression, temp.get(), &size, &bits,
                         digest, realarray, "little_endian", dimfast, dimmid, dimslow, padding));
  if (size > static_cast<size_t>(LONG_MAX))
    return VESK_ERR_FORMAT;
  const int err = vesk_set_bintext(col, row, VESK_BINTEXT_TEMPORARY, binary_id, temp.get(), start,
                                   static_cast<long>(size), 1, digest, bits, elsign != 0,
                                   realarray, "little_endian", dimover, dimfast, dimmid, dimslow,
                                   padding, compression);
  return err | temp.release();
}

int vesk_binary_parameters(vesk_node *column, unsigned int row, unsigned int *compression,
                           int *id, int *eltype, size_t *elsize, int *elsigned, int *elunsigned,
                           size_t *nelem, int *minelem, int *maxelem, int *realarray,
                           const char **byteorder, size_t *dimfast, size_t *dimmid,
                           size_t *dimslow, size_t *padding) {
  if (compression == nullptr)
    return VESK_ERR_ARGUMENT;
  Bintext b;
  VESK_TRY(prepare(column, row, b));
  *compression = b.compression;
  if (id) *id = b.id;
  if (realarray) *realarray = b.realarray;
  if (byteorder) *byteorder = b.byteorder;
  if (dimfast) *dimfast = b.dimfast;
  if (dimmid) *dimmid = b.dimmid;
  if (dimslow) *dimslow = b.dimslow;
  if (padding) *padding = b.padding;

  VESK_TRY(vesk_set_fileposition(b.file, b.start, SEEK_SET));
  size_t file_elsize = 0, file_nelem = 0;
  VESK_TRY(vesk_decompress_parameters(eltype, &file_elsize, elsigned, elunsigned, &file_nelem,
                                      minelem, maxelem, b.compression, b.file));
  if (b.sign != -1) {
    if (elsigned) *elsigned = b.sign != 0 ? 1 : 0;
    if (elunsigned) *elunsigned = b.sign == 0 ? 1 : 0;
  }
  if (elsize) {
    if (b.bits > 0)
      *elsize = static_cast<size_t>(b.bits + 7) / 8;
    else if (file_elsize != 0)
      *elsize = file_elsize;
  }
  if (nelem) {
    if (file_nelem != 0)
      *nelem = file_nelem;
    else if (b.dimover != 0)
      *nelem = b.dimover;
    else if ((b.compression & 0xFF) == VESK_COMPRESS_BYTE_OFFSET) {
      // No count anywhere: a byte-offset stream's size says nothing about
      // how many elements it holds, so walk its fields.
      long data_start = 0;
      VESK_TRY(vesk_get_fileposition(b.file, &data_start));
      const size_t header = static_cast<size_t>(data_start - b.start);
      if (header > b.size)
        return VESK_ERR_FORMAT;
      VESK_TRY(vesk::detail::count_byte_offset_elements(b.file, b.size - header, nelem));
    } else if (b.bits > 0)
      *nelem = b.size * 8 / static_cast<size_t>(b.bits);
    else
      *nelem = 0;  // no width, no count, no stream header: nothing to count by
  }
  return 0;
}

int vesk_get_binary(vesk_node *column, unsigned int row, int *id, void *value, size_t elsize,
                    int elsign, size_t nelem, size_t *nelem_read, int *realarray,
                    const char **byteorder, size_t *dimover, size_t *dimfast, size_t *dimmid,
                    size_t *dimslow, size_t *padding) {
  if (realarray == nullptr || byteorder == nullptr || dimfast == nullptr || dimmid == nullptr ||
      dimslow == nullptr || padding == nullptr || (value == nullptr && nelem != 0))
    return VESK_ERR_ARGUMENT;
  Bintext b;
  VESK_TRY(prepare(column, row, b));
  if (id) *id = b.id;
  *realarray = b.realarray;
  *byteorder = b.byteorder;
  if (dimover) *dimover = b.dimover;
  *dimfast = b.dimfast;
  *dimmid = b.dimmid;
  *dimslow = b.dimslow;
  *padding = b.padding;

  VESK_TRY(vesk_set_fileposition(b.file, b.start, SEEK_SET));
  VESK_TRY(vesk_decompress_parameters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, b.compression, b.file));
  // A request for more elements than the cell holds gets what is there,
  // never values decoded from the bytes stored after the cell.
  // Uncompressed data hold exactly size bytes; a byte-offset stream holds
  // as many elements as its header says, or as its fields count (the count
  // vesk_binary_parameters reports).
  size_t wanted = nelem;
  const unsigned int scheme = b.compression & 0xFF;
  if (scheme == VESK_COMPRESS_NONE && b.bits > 0) {
    const size_t held = b.size * 8 / static_cast<size_t>(b.bits);
    if (wanted > held)
      wanted = held;
  } else if (scheme == VESK_COMPRESS_BYTE_OFFSET && wanted > b.dimover) {
    size_t held = b.dimover;
    if (held == 0) {
      long data_start = 0;
      VESK_TRY(vesk_get_fileposition(b.file, &data_start));
      VESK_TRY(vesk::detail::count_byte_offset_elements(b.file, b.size, &held));
      VESK_TRY(vesk_set_fileposition(b.file, data_start, SEEK_SET));
    }
    if (wanted > held)
      wanted = held;
  }
  const int err = vesk_decompress(value, elsize, elsign, wanted, nelem_read, b.compression,
                                  b.bits, b.sign, b.file, b.realarray, b.byteorder, b.dimover,
                                  b.dimfast, b.dimmid, b.dimslow, b.padding);
  // A decoder that had to read past the recorded size was fed bytes that
  // are not the cell's (a size that lies, or data damaged): its values are
  // not to be trusted.
  long end = 0;
  if (err == 0 && vesk_get_fileposition(b.file, &end) == 0 &&
      static_cast<unsigned long>(end - b.start) > b.size)
    return VESK_ERR_FORMAT;
  return err;
}

}  // extern "C"
