// Arrays in binary cells: compressing a caller's array into the tree's
// temporary file, reading it back, reporting its parameters, checking its
// digest, and decoding a section still text-encoded in the file read.
//
// Each operation looks its cell up and parses it once; the parsed record
// goes along from there, and a cell that changes is recorded again from it.
#include <climits>
#include <cstdio>
#include <cstring>

#include "detail/vesk_binary_detail.h"
#include "internal/vesk_compress_internal.h"
#include "internal/vesk_compress_section.h"
#include "internal/vesk_core_internal.h"
#include "internal/vesk_io_internal.h"
#include "md5.h"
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
using vesk::detail::read_cell;
using vesk::detail::store_cell;

constexpr int digest_flags = VESK_DIGEST_CHECK | VESK_DIGEST_NOW | VESK_DIGEST_WARN;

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

// Records the cell's digest as checked.
int mark_checked(vesk_node *column, unsigned int row, Bintext &b) {
  const Bintext old = b;
  b.checked_digest = 1;
  const int err = store_cell(column, row, &old, b);
  if (err != 0)
    b = old;
  return err;
}

// Puts the file of a text-encoded cell at its header lines.
int seek_mime(const Bintext &b) {
  VESK_TRY(vesk_set_fileposition(b.file, b.start, SEEK_SET));
  // The recorded start may sit on the LF of a CR LF after the boundary
  // line; as the byte before it was a CR, the pair counts as one line end.
  b.file->last_read = '\r';
  return 0;
}

// The digest check of a raw cell on its own, a large block at a time.
int check_raw_digest(vesk_node *column, unsigned int row, Bintext &b) {
  VESK_TRY(vesk_set_fileposition(b.file, b.start, SEEK_SET));
  char new_digest[25];
  VESK_TRY(vesk_md5digest(b.file, b.size, new_digest));
  if (std::strcmp(new_digest, b.digest) != 0)
    return VESK_ERR_FORMAT;
  return mark_checked(column, row, b);
}

// The digest check of a text-encoded cell whose data are not asked for:
// the section is decoded for its digest and size only, nothing stored, and
// the cell stays where it is.
int check_mime_digest(vesk_node *column, unsigned int row, Bintext &b) {
  if (!wants_check(b))
    return 0;
  VESK_TRY(seek_mime(b));
  char old_digest[25] = {}, new_digest[25] = {};
  size_t decoded = 0;
  VESK_TRY(vesk::detail::read_mime(b.file, nullptr, &decoded, old_digest, new_digest));
  if (std::strcmp(old_digest, new_digest) != 0 || decoded != b.size)
    return VESK_ERR_FORMAT;
  return mark_checked(column, row, b);
}

// The stream header of a text-encoded section (element count, minimum and
// maximum), decoded on its own into a scratch memory file: the section
// stays encoded, and the temporary file is not touched.
int mime_stream_parameters(const Bintext &b, int *eltype, size_t *elsize, int *elsigned,
                           int *elunsigned, size_t *nelem, int *minelem, int *maxelem) {
  constexpr size_t stream_header_bytes = 3 * 8;
  VESK_TRY(seek_mime(b));
  vesk_file *scratch = nullptr;
  VESK_TRY(vesk_make_file(&scratch, nullptr));
  int err = vesk::detail::read_mime_prefix(b.file, scratch, stream_header_bytes);
  if (err == 0)
    err = vesk_set_fileposition(scratch, 0, SEEK_SET);
  if (err == 0)
    err = vesk_decompress_parameters(eltype, elsize, elsigned, elunsigned, nelem, minelem,
                                     maxelem, b.compression, scratch);
  return err | vesk_free_file(&scratch);
}

int check_digest(vesk_node *column, unsigned int row, Bintext &b) {
  if (!wants_check(b))
    return 0;
  // A text-encoded section is checked as it is decoded.
  if (b.type == VESK_BINTEXT_MIME)
    return vesk::detail::mime_temp(column, row, b);
  return check_raw_digest(column, row, b);
}

}  // namespace

namespace vesk::detail {

int mime_temp(vesk_node *column, unsigned int row, Bintext &b) {
  if (b.type != VESK_BINTEXT_MIME)
    return VESK_ERR_ASCII;
  if (b.file == nullptr)
    return VESK_ERR_FORMAT;
  VESK_TRY(seek_mime(b));

  vesk_node *col = vesk_get_link(column);
  TemporaryFile temp(col->context);
  VESK_TRY(temp.open());
  VESK_TRY(vesk_set_fileposition(temp.get(), 0, SEEK_END));
  long temp_start = 0;
  VESK_TRY(vesk_get_fileposition(temp.get(), &temp_start));

  char old_digest[25] = {}, new_digest[25] = {};
  const bool check = wants_check(b);
  VESK_TRY(read_mime(b.file, temp.get(), nullptr, old_digest, check ? new_digest : nullptr));
  if (check && std::strcmp(old_digest, new_digest) != 0)
    return VESK_ERR_FORMAT;
  // The decoded bytes must be as many as the cell says; fewer would let the
  // cell read into whatever is stored after them.
  long temp_end = 0;
  VESK_TRY(vesk_get_fileposition(temp.get(), &temp_end));
  if (static_cast<size_t>(temp_end - temp_start) != b.size)
    return VESK_ERR_FORMAT;

  const Bintext old = b;
  if (check)
    b.checked_digest = 1;
  b.type = VESK_BINTEXT_TEMPORARY;
  b.file = temp.get();
  b.start = temp_start;
  std::memcpy(b.digest, old_digest, sizeof b.digest);
  b.digest[24] = '\0';
  const int err = store_cell(column, row, &old, b);
  if (err != 0)
    b = old;
  return err | temp.release();
}

}  // namespace vesk::detail

extern "C" {

int vesk_mime_temp(vesk_node *column, unsigned int row) {
  Bintext b;
  VESK_TRY(read_cell(column, row, b));
  return vesk::detail::mime_temp(column, row, b);
}

int vesk_check_digest(vesk_node *column, unsigned int row) {
  Bintext b;
  VESK_TRY(read_cell(column, row, b));
  return check_digest(column, row, b);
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
  if ((elsize != 0 && nelem > SIZE_MAX / elsize) || padding > vesk::detail::max_padding)
    return VESK_ERR_ARGUMENT;

  TemporaryFile temp(col->context);
  VESK_TRY(temp.open());
  if (vesk_set_fileposition(temp.get(), 0, SEEK_END) != 0)
    return VESK_ERR_FILESEEK | temp.release();
  Bintext b;
  if (vesk_get_fileposition(temp.get(), &b.start) != 0)
    return VESK_ERR_FILETELL | temp.release();

  VESK_TRY(vesk_compress(value, elsize, elsign, nelem, compression, temp.get(), &b.size, &b.bits,
                         b.digest, realarray, "little_endian", dimfast, dimmid, dimslow, padding));
  b.type = VESK_BINTEXT_TEMPORARY;
  b.id = binary_id;
  b.file = temp.get();
  b.checked_digest = 1;
  b.sign = elsign != 0;
  b.realarray = realarray;
  b.byteorder = "little_endian";
  b.dimover = dimover;
  b.dimfast = dimfast;
  b.dimmid = dimmid;
  b.dimslow = dimslow;
  b.padding = padding;
  // The bare identifier 0 is packed version 1 to the compressor, but a
  // stream read back under 0 would have no stream header: the cell names
  // the scheme, flags kept.
  b.compression = (compression & 0xFFu) == 0 ? (compression | VESK_COMPRESS_PACKED) : compression;
  const int err = store_cell(col, row, nullptr, b);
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
  VESK_TRY(read_cell(column, row, b));
  const bool byte_offset = (b.compression & 0xFF) == VESK_COMPRESS_BYTE_OFFSET;
  const bool stream_header = vesk::detail::has_stream_header(b.compression);
  if (b.type == VESK_BINTEXT_MIME) {
    // A section still text-encoded is decoded into the temporary file only
    // to count a byte-offset stream that records no element count, which
    // needs all its data; a stream's own header is decoded on its own.
    if (byte_offset && b.dimover == 0 && nelem != nullptr)
      VESK_TRY(vesk::detail::mime_temp(column, row, b));
    else
      VESK_TRY(check_mime_digest(column, row, b));
  } else {
    VESK_TRY(check_digest(column, row, b));
  }
  if (b.file == nullptr)
    return VESK_ERR_FORMAT;
  *compression = b.compression;
  if (id) *id = b.id;
  if (realarray) *realarray = b.realarray;
  if (byteorder) *byteorder = b.byteorder;
  if (dimfast) *dimfast = b.dimfast;
  if (dimmid) *dimmid = b.dimmid;
  if (dimslow) *dimslow = b.dimslow;
  if (padding) *padding = b.padding;

  size_t file_elsize = 0, file_nelem = 0;
  if (b.type == VESK_BINTEXT_MIME && stream_header) {
    VESK_TRY(mime_stream_parameters(b, eltype, &file_elsize, elsigned, elunsigned, &file_nelem,
                                    minelem, maxelem));
  } else if (b.type == VESK_BINTEXT_MIME) {
    VESK_TRY(vesk::detail::headerless_parameters(eltype, &file_elsize, elsigned, elunsigned,
                                                 &file_nelem, minelem, maxelem, b.compression));
  } else {
    VESK_TRY(vesk_set_fileposition(b.file, b.start, SEEK_SET));
    VESK_TRY(vesk_decompress_parameters(eltype, &file_elsize, elsigned, elunsigned, &file_nelem,
                                        minelem, maxelem, b.compression, b.file));
  }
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
    // A stream that counts its elements is taken at its word, 0 included.
    if (file_nelem != 0 || stream_header)
      *nelem = file_nelem;
    else if (b.dimover != 0)
      *nelem = b.dimover;
    else if (byte_offset) {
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
  VESK_TRY(read_cell(column, row, b));
  // A text-encoded section goes into the temporary file, its digest
  // checked on the way when that is asked for.
  if (b.type == VESK_BINTEXT_MIME)
    VESK_TRY(vesk::detail::mime_temp(column, row, b));
  if (b.file == nullptr)
    return VESK_ERR_FORMAT;
  // The digest of a raw section is taken in the same pass as the decoding
  // where the scheme's decoder reads its bytes in blocks; otherwise it is
  // checked first, on its own.
  const bool one_pass = vesk::detail::reads_sections(b.compression, b.bits);
  if (wants_check(b) && !one_pass)
    VESK_TRY(check_raw_digest(column, row, b));
  const bool digest_now = wants_check(b);
  const auto deliver = [&] {
    if (id) *id = b.id;
    *realarray = b.realarray;
    *byteorder = b.byteorder;
    if (dimover) *dimover = b.dimover;
    *dimfast = b.dimfast;
    *dimmid = b.dimmid;
    *dimslow = b.dimslow;
    *padding = b.padding;
  };
  if (!digest_now)
    deliver();

  VESK_TRY(vesk_set_fileposition(b.file, b.start, SEEK_SET));
  size_t stream_nelem = 0;
  VESK_TRY(vesk_decompress_parameters(nullptr, nullptr, nullptr, nullptr, &stream_nelem, nullptr,
                                      nullptr, b.compression, b.file));
  // A request for more elements than the cell holds gets what is there,
  // never values decoded from the bytes stored after the cell.
  // Uncompressed data hold exactly size bytes; a byte-offset stream holds
  // as many elements as its header says, or, without a count, as its
  // fields within the section's size, counted while they are decoded.
  vesk::detail::SectionInput section;
  section.size = b.size;
  size_t wanted = nelem;
  const unsigned int scheme = b.compression & 0xFF;
  if (scheme == VESK_COMPRESS_NONE && b.bits > 0) {
    const size_t held = b.size * 8 / static_cast<size_t>(b.bits);
    if (wanted > held)
      wanted = held;
  } else if ((scheme == VESK_COMPRESS_PACKED || scheme == VESK_COMPRESS_PACKED_V2) &&
             wanted > stream_nelem) {
    // A packed stream holds the elements its header counts.
    wanted = stream_nelem;
  } else if (scheme == VESK_COMPRESS_BYTE_OFFSET && wanted > b.dimover) {
    if (b.dimover != 0)
      wanted = b.dimover;
    else
      section.bounded = true;
  }
  MD5_CTX md5;
  if (digest_now) {
    MD5Init(&md5);
    section.digest = &md5;
  }
  size_t got = 0;
  const int err =
      digest_now || section.bounded
          ? vesk::detail::decompress_section(value, elsize, elsign, wanted, &got, b.compression,
                                             b.bits, b.sign, b.file, b.realarray, b.byteorder,
                                             section)
          : vesk_decompress(value, elsize, elsign, wanted, &got, b.compression, b.bits, b.sign,
                            b.file, b.realarray, b.byteorder, b.dimover, b.dimfast, b.dimmid,
                            b.dimslow, b.padding);
  // A decoder that had to read past the recorded size was fed bytes that
  // are not the cell's (a size that lies, or data damaged): its values are
  // not to be trusted.
  long end = 0;
  const bool overran = err == 0 && vesk_get_fileposition(b.file, &end) == 0 &&
                       static_cast<unsigned long>(end - b.start) > b.size;
  if (digest_now) {
    // The digest covers the whole section, also where the decoder stopped
    // short of its end.
    if (section.read < b.size)
      VESK_TRY(vesk::detail::digest_bytes_from(b.file, b.size - section.read, &md5));
    unsigned char raw[16];
    MD5Final(raw, &md5);
    char computed[25];
    vesk::detail::md5_digest_to64(computed, raw);
    if (std::strcmp(computed, b.digest) != 0)
      return VESK_ERR_FORMAT;
    VESK_TRY(mark_checked(column, row, b));
    deliver();
  }
  if (nelem_read != nullptr)
    *nelem_read = got;
  return overran ? VESK_ERR_FORMAT : err;
}

}  // extern "C"
