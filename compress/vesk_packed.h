/* Vesk: packed compression, versions 1 and 2 (VESK_COMPRESS_PACKED,
 * "x-CBF_PACKED", and VESK_COMPRESS_PACKED_V2, "x-CBF_PACKED_V2"; a
 * compression value whose low byte is 0 is version 1 as well).
 *
 * Each element is stored as its difference from a prediction: the previous
 * element, or, for an array with dimensions that is not declared flat
 * (VESK_FLAT_IMAGE), the rounded average of its already coded neighbours in
 * the image (left, up-right, up, up-left) and in the previous section
 * (unless VESK_UNCORRELATED_SECTIONS).  The differences go into chunks of
 * 1 to 128 entries that share one bit width.
 *
 * The stream, least significant bit first throughout:
 *   64 bits   the element count (its low 32 bits; the rest 0)
 *   64 bits   0 (minimum)     64 bits  0 (maximum)     64 bits  0 (reserved)
 *   chunks    a header of 6 bits (version 1) or 7 (version 2): bits 0-2
 *             hold k, the chunk holds 2^k entries; the bits above hold the
 *             size code, whose entry width is vesk_packed_bits[code] or
 *             vesk_packedv2_bits[code]; then the entries, two's complement.
 * Size code 0 means differences of 0 and no entry bits.  The last code of
 * each table (width 65) is the full-width code: with averaging its entries
 * take 8 * elsize bits; without, 65 bits: the low 32 bits of the difference,
 * then for 8-byte elements its high 32 bits and a 0 bit, for narrower
 * elements 33 zero bits.
 *
 * The reader must be given the compression value and the dimensions the
 * writer was given (the binary cells record them), since they fix the
 * prediction.  Every function returns 0 or VESK_ERR_* flags unless stated
 * otherwise. */
#ifndef VESK_PACKED_H
#define VESK_PACKED_H

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entry widths in bits by size code; 65 marks the full-width code. */
VESK_API extern const int vesk_packed_bits[8];
VESK_API extern const int vesk_packedv2_bits[16];

/* The writer's look-ahead: a ring of up to 128 pending differences, each in
 * up to four 32-bit words (least significant first, together one
 * two's-complement value) with its size code.  Ring indices are taken
 * modulo 128.  numints is the number of words of the elements being coded
 * (1, or 2 for 8-byte elements), set by vesk_add_offset: it tells the
 * 65-bit form whether the word above the lowest belongs to the element. */
typedef struct vesk_packed_data_struct {
  unsigned int offset[128][4]; /* pending differences */
  unsigned int size[128];      /* their size codes */
  unsigned int start;          /* ring index of the oldest */
  unsigned int offsets;        /* how many are pending, 0 to 128 */
  unsigned int numints;        /* words per element (0 is taken as 1) */
} vesk_packed_data;

/* vesk_compress_packed: writes nelem elements of source (borrowed) as a
 * packed stream (version 2 when the low byte of compression is
 * VESK_COMPRESS_PACKED_V2, else version 1) at the end of file's output.
 * The array has dimensions when any of dimfast, dimmid, dimslow is
 * non-zero: dimslow and dimmid 0 are taken as 1, dimfast 0 as nelem /
 * (dimmid * dimslow), and nelem must then be their product (an empty
 * array is taken whatever its dimensions).  *compressedsize
 * (out, may be null) receives the stream's bytes, its 32-byte header
 * included, the last byte counted whole; *storedbits (out, may be null)
 * 8 * elsize.  The last partial byte stays in file's bit accumulator, for
 * vesk_compress to complete.  byteorder and padding are not used.
 * Errors: VESK_ERR_ARGUMENT (null file or source, elsize not 1, 2, 4 or 8,
 * nelem not the product of the dimensions; nothing is written),
 * VESK_ERR_ALLOC, VESK_ERR_FILEWRITE. */
VESK_API int vesk_compress_packed(void *source, size_t elsize, int elsign, size_t nelem,
                                  unsigned int compression, vesk_file *file,
                                  size_t *compressedsize, int *storedbits, int realarray,
                                  const char *byteorder, size_t dimfast, size_t dimmid,
                                  size_t dimslow, size_t padding);

/* vesk_decompress_packed: reads nelem elements of a packed stream from the
 * current position of file, which must be just after the three-field
 * stream header that vesk_decompress_parameters reads (the reserved field
 * is read here), into destination (out, nelem * elsize bytes, local byte
 * order).  compression and the dimensions must be those the writer was
 * given; elsize should be the stored width, since the prediction is formed
 * from the elements delivered.  The stream is consumed to the last bit
 * used; a partial last byte stays in file's bit accumulator.  *nelem_read
 * (out, may be null) receives the elements delivered.  data_bits,
 * data_sign, dimover, byteorder and padding are not used: the elements
 * come back with the bit patterns they were written with.
 * Errors: VESK_ERR_ARGUMENT (null file or destination, elsize not 1, 2, 4
 * or 8, nelem not the product of the dimensions; nothing is read),
 * VESK_ERR_FILEREAD (the stream ends before nelem elements),
 * VESK_ERR_FORMAT (a chunk of version 2 whose entries are wider than any
 * difference of two such elements needs), VESK_ERR_FILESEEK.  On an error
 * the elements before it are delivered and nothing is written beyond
 * nelem * elsize bytes, whatever the stream says. */
VESK_API int vesk_decompress_packed(void *destination, size_t elsize, int elsign, size_t nelem,
                                    size_t *nelem_read, unsigned int compression, int data_bits,
                                    int data_sign, vesk_file *file, int realarray,
                                    const char *byteorder, size_t dimover, size_t dimfast,
                                    size_t dimmid, size_t dimslow, size_t padding);

/* ---- The writer's steps, one element and one chunk at a time ----
 * vesk_compress_packed produces the same stream through faster paths. */

/* vesk_add_offset, vesk_add_offsetv2: append element - last_element (each
 * numints words of the internal values, borrowed; numints 1 or 2) to the
 * ring of data with its size code for version 1 or version 2.  A one-word
 * difference that disagrees in sign with the unsigned order of the two
 * words needs 33 bits and takes the full-width code (its upper words then
 * hold the true difference); a two-word difference takes the code its low
 * word would take when it fits in 32 signed bits, else the full-width code.
 * Errors: VESK_ERR_ARGUMENT (null pointer, numints not 1 or 2, a full ring). */
VESK_API int vesk_add_offset(vesk_packed_data *data, unsigned int *element,
                             unsigned int *last_element, int numints);
VESK_API int vesk_add_offsetv2(vesk_packed_data *data, unsigned int *element,
                               unsigned int *last_element, int numints);

/* vesk_maximum_size: the largest size code among the 2^chunk pending
 * differences that begin start places after the oldest (0 for a null
 * data). */
VESK_API unsigned int vesk_maximum_size(vesk_packed_data *data, unsigned int start,
                                        unsigned int chunk);

/* vesk_pack_chunk: writes the 2^chunk oldest differences to file's bit
 * stream as one chunk of size code size (v2flag non-zero: version 2) and
 * removes them from the ring.  Full-width entries take clipbits bits when
 * clipbits is non-zero, else the 65-bit form.  *bitcount (out, may be null)
 * receives the bits written.
 * Errors: VESK_ERR_ARGUMENT (null data or file, a size code outside the
 * table, chunk outside 0 to 7 or above the pending count), those of the
 * bit stream. */
VESK_API int vesk_pack_chunk(vesk_packed_data *data, int size, int chunk, vesk_file *file,
                             unsigned long *bitcount, int v2flag, int clipbits);

/* vesk_pack_nextchunk: chooses the next chunk by doubling it while one
 * chunk costs no more bits than two, and writes it (vesk_pack_chunk).
 * With nothing pending it writes nothing and *bitcount becomes 0.
 * Errors: as vesk_pack_chunk. */
VESK_API int vesk_pack_nextchunk(vesk_packed_data *data, vesk_file *file,
                                 unsigned long *bitcount, int v2flag, int clipbits);

/* vesk_update_qel_pointers: steps the position counters (*ndimfast,
 * *ndimmid, *ndimslow) on to the next element of an array of dimfast x
 * dimmid x dimslow elements of elsize bytes, points the eight entries of
 * trail_char_data at that element's coded neighbours (left, up-right, up,
 * up-left, then the same four places of the previous section; null where
 * unused) and stores their rounded average in average (out, one word, or
 * two for 8-byte elements, least significant first).  Before the call the
 * caller puts the address of the element just coded into entry 0.
 * VESK_UNCORRELATED_SECTIONS in compression keeps the previous section out,
 * except for the first element of a section.
 * Errors: VESK_ERR_ARGUMENT (a null pointer, elsize not 1, 2, 4 or 8). */
VESK_API int vesk_update_qel_pointers(unsigned char **trail_char_data, size_t *ndimfast,
                                      size_t *ndimmid, size_t *ndimslow, size_t dimfast,
                                      size_t dimmid, size_t dimslow, size_t elsize,
                                      unsigned int *average, unsigned int compression);

#ifdef __cplusplus
}
#endif

#endif
