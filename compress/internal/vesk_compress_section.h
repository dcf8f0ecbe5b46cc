// Decoding one binary section for the binary cells: its bytes bounded by
// the recorded size and, when its digest is to be checked, digested in
// the same pass as the decoding, block by block as the decoder reads them.
#pragma once

#include <cstddef>

#include "md5.h"
#include "vesk_types.h"

namespace vesk::detail {

// How a decoder reads one section, beyond what vesk_decompress is told.
struct SectionInput {
  // The section's bytes from the file's place.
  size_t size = 0;
  // Read no further than size bytes.  Data that end there between two
  // elements are the end of the array (a count-less byte-offset stream is
  // counted as it is decoded); data that end inside one are damaged.
  bool bounded = false;
  // When given, the bytes read, up to size of them, are added to it.
  MD5_CTX *digest = nullptr;
  // Out: the bytes read from the file.
  size_t read = 0;
};

// Whether decompress_section serves this compression and stored width:
// the schemes whose decoders read whole bytes in blocks (byte offset, and
// the uncompressed scheme at 8, 16, 32 or 64 bits).
bool reads_sections(unsigned int compression, int bits);

// vesk_decompress, for a compression and width that reads_sections
// accepts (VESK_ERR_ARGUMENT otherwise), reading the section as `section`
// says.  The file is at the start of the data.
[[nodiscard]] int decompress_section(void *destination, size_t elsize, int elsign, size_t nelem,
                                     size_t *nelem_read, unsigned int compression, int bits,
                                     int sign, vesk_file *file, int realarray,
                                     const char *byteorder, SectionInput &section);

// Whether the scheme's stream begins with a header of its own (element
// count, minimum and maximum) that vesk_decompress_parameters reads.
bool has_stream_header(unsigned int compression);

// vesk_decompress_parameters for a scheme without a stream header, whose
// answers come from the compression value alone: nothing is read, so no
// file is needed.  Errors: VESK_ERR_FORMAT (an unknown scheme, or one
// with a stream header).
[[nodiscard]] int headerless_parameters(int *eltype, size_t *elsize, int *elsigned,
                                        int *elunsigned, size_t *nelem, int *minelem,
                                        int *maxelem, unsigned int compression);

}  // namespace vesk::detail
