/* Vesk: writing a binary cell as a binary section of a CIF or CBF file.
 *
 * A section is written as a whole CIF text field: the opening ";" line, a
 * MIME-style header (or the plain "START OF BINARY SECTION" line), the
 * data, raw for CBF or in a text encoding for imgCIF, and the closing
 * lines.  The data are written in the compression they are stored in. */
#ifndef VESK_WRITE_BINARY_H
#define VESK_WRITE_BINARY_H

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* vesk_write_binary: writes the binary cell at row of column to file as a
 * binary section, following file's write_headers (VESK_HDR_MIME or
 * VESK_HDR_PLAIN, VESK_DIGEST_CHECK, the padding flags) and write_encoding
 * (exactly one encoding, and the line ends), as a write entry point sets
 * them.  A cell without digest gets one computed under VESK_DIGEST_CHECK
 * (the cell then records it, checked).  With isbuffer non-zero, a cell held
 * in the temporary file and written raw is re-pointed at its copy in file
 * (the cell then holds a connection on file, so file stays open while the
 * cell lives).  A VESK_BINTEXT_MIME cell must first be decoded with
 * vesk_mime_temp.  The file's characters are flushed.
 * Errors: VESK_ERR_ARGUMENT (null file, not exactly one encoding, a cell
 * that is not binary or still text-encoded, an uncompressed array or a
 * packed array predicted in rows (not VESK_FLAT_IMAGE, with dimensions)
 * with a plain header, which carries neither; nothing written),
 * VESK_ERR_FORMAT (an unknown byte order,
 * the header partly written), the read errors of the cell's file and the
 * write errors of file. */
VESK_API int vesk_write_binary(vesk_node *column, unsigned int row, vesk_file *file, int isbuffer);

#ifdef __cplusplus
}
#endif

#endif
