/* Vesk: canonical Huffman compression (VESK_COMPRESS_CANONICAL,
 * "x-CBF_CANONICAL").
 *
 * Each element is coded as its difference d from the previous one with a
 * Huffman code made for the array.  With b direct-code bits (8 when
 * writing) the alphabet is:
 *   0 .. 2^b - 1        a difference of its own: the index as a signed
 *                       b-bit number (-128 .. 127 for b = 8)
 *   2^b (the endcode)   the stop code, written once after the last element
 *   2^b + k             a difference that needs k bits as a signed value,
 *                       k from b + 1 to maxbits; the k bits follow the code
 * Only the code lengths are stored; both sides derive the same canonical
 * codes from them, the longest codes numbered from 0.
 *
 * The stream, least significant bit first throughout:
 *   64 bits   the element count (its low 32 bits)
 *   64 bits   the smallest element, sign-extended when the array is signed
 *   64 bits   the largest element, likewise
 *   64 bits   reserved, 0
 *   8 bits    b
 *   8 bits    m, the widest value symbol used, or b when none is
 *   8 bits    each: the code lengths of symbols 0 to 2^b, then of symbols
 *             2^b + b + 1 to 2^b + m (0 for an unused symbol)
 *   codes     one per element, a value symbol followed by its k value bits
 *             (the code itself goes most significant bit first); then the
 *             stop code
 * The first three fields are the stream header that
 * vesk_decompress_parameters reads.
 *
 * Inside both sides an element x of n = 8 * elsize bits is taken as
 * v = x + s, with s = 2^(n-1) for signed arrays and 0 otherwise, modulo 2^n
 * for 1- and 2-byte elements and modulo 2^32 for 4-byte ones.  The value
 * before the first element is s, and d = v - previous modulo 2^32 as a
 * signed number.  A 4-byte difference that does not fit 32 bits (v and the
 * previous value compare the other way than the sign of d says) is coded
 * with symbol 2^b + 33 and its true 33-bit difference.
 *
 * An empty array has a table whose lengths are all 0 (the stop code alone,
 * of length 0).  Any other table must form a complete prefix code, or the
 * decoder refuses it before decoding anything.
 *
 * Unless stated otherwise every function returns 0 or an OR of VESK_ERR_*
 * flags (vesk_alloc.h). */
#ifndef VESK_CANONICAL_H
#define VESK_CANONICAL_H

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One symbol (a leaf) or one inner node of a Huffman tree. */
typedef struct vesk_compress_node_struct {
  size_t count;                                 /* frequency of the symbol, or of the subtree */
  unsigned int code;                            /* a direct symbol's difference; other symbols' index */
  unsigned int bitcount;                        /* code length in bits (0: symbol unused); depth of an inner node */
  unsigned int bitcode[4];                      /* the code, bit-reversed for transmission, word 0 first */
  struct vesk_compress_node_struct *next;       /* link of the sorted list */
  struct vesk_compress_node_struct *child[2];   /* subtrees, child 0 for a transmitted 0 bit */
} vesk_compress_node;

/* The state of a compressor or decompressor. */
typedef struct vesk_compress_data_struct {
  vesk_file *file;          /* the stream (borrowed) */
  unsigned int bits;        /* direct-code bits b, at most 15 */
  unsigned int maxbits;     /* largest value width k, 33 to 65 */
  unsigned int endcode;     /* 2^b, the index of the stop code */
  size_t nodes;             /* size of the node array: (maxbits + endcode) * 2 + 1 */
  size_t nextnode;          /* next free node; the leaves are the first endcode + maxbits + 1 */
  vesk_compress_node *node; /* the node array, owned */
} vesk_compress_data;

/* ---- The scheme, as called by vesk_compress and vesk_decompress ---- */

/* vesk_compress_canonical: appends the stream of nelem elements of source
 * (borrowed; 1-, 2- or 4-byte integers, signed when elsign is non-zero) to
 * the output of file, leaving the last partial byte in the bit stream for
 * vesk_flush_bits.  *compressedsize (out, may be null) receives the stream
 * length in bytes, header included, rounded up; *storedbits (out, may be
 * null) 8 * elsize.  compression, realarray (4-byte reals are coded as
 * their bit patterns), byteorder, the dimensions and padding do not change
 * the stream.
 * Errors: VESK_ERR_ARGUMENT (null file or source, elsize not 1, 2 or 4),
 * VESK_ERR_ALLOC, VESK_ERR_FILEWRITE, VESK_ERR_BITCOUNT (the stream written
 * differs in size from the one planned: an internal fault). */
VESK_API int vesk_compress_canonical(void *source, size_t elsize, int elsign, size_t nelem,
                                     unsigned int compression, vesk_file *file,
                                     size_t *compressedsize, int *storedbits, int realarray,
                                     const char *byteorder, size_t dimfast, size_t dimmid,
                                     size_t dimslow, size_t padding);

/* vesk_decompress_canonical: with file positioned after the stream header
 * (vesk_decompress_parameters), reads the reserved field and the table and
 * decodes up to nelem elements into destination (out, nelem * elsize bytes,
 * local byte order).  The running value starts at s and each difference is
 * added modulo 2^32; the element delivered is the running value less s,
 * its low n bits for signed elements.  An unsigned 1- or 2-byte element
 * whose running value lies above 2^n - 1 (only a foreign stream gets there)
 * is delivered as 2^n - 1.  Nothing is written beyond nelem elements,
 * whatever the stream says, and no byte after the last code needed is
 * consumed.  *nelem_read (out, may be null) receives the elements
 * delivered.  data_bits, data_sign and the other arguments are not used.
 * Errors: VESK_ERR_ARGUMENT (null file or destination, elsize not 1, 2 or
 * 4; nothing read), VESK_ERR_FORMAT (b above 15, m above 65, code lengths
 * above 64 or not forming a complete prefix code; nothing decoded),
 * VESK_ERR_ENDOFDATA (the stop code came before nelem elements; those
 * before it are delivered), VESK_ERR_FILEREAD (the data end early),
 * VESK_ERR_ALLOC. */
VESK_API int vesk_decompress_canonical(void *destination, size_t elsize, int elsign, size_t nelem,
                                       size_t *nelem_read, unsigned int compression,
                                       int data_bits, int data_sign, vesk_file *file,
                                       int realarray, const char *byteorder, size_t dimover,
                                       size_t dimfast, size_t dimmid, size_t dimslow,
                                       size_t padding);

/* ---- The state ---- */

/* vesk_make_compressdata: a new state (out) for file (borrowed), with no
 * nodes yet.  Errors: VESK_ERR_ARGUMENT (null data, or a file that is null
 * or has no stream), VESK_ERR_ALLOC. */
VESK_API int vesk_make_compressdata(vesk_compress_data **data, vesk_file *file);

/* vesk_free_compressdata: releases data and its nodes, not the file.  Null
 * is success. */
VESK_API int vesk_free_compressdata(vesk_compress_data *data);

/* vesk_initialise_compressdata: sets b to bits and the largest value width
 * to maxbits (raised to 33 when smaller), sizes the node array to match,
 * and clears every node: count and length 0, no links, and the leaves'
 * code as in the alphabet.
 * Errors: VESK_ERR_FORMAT (bits above 15 or maxbits above 65; nothing
 * changed), VESK_ERR_ARGUMENT (null data), VESK_ERR_ALLOC. */
VESK_API int vesk_initialise_compressdata(vesk_compress_data *data, unsigned int bits,
                                          unsigned int maxbits);

/* vesk_count_values: sets the leaves' counts to the number of times the
 * nelem elements of source (borrowed) need each symbol, with a count of 1
 * for the stop code.  *minelem and *maxelem (out, may be null) receive the
 * smallest and the largest element as v - s (0 for an empty array).  The
 * state must be initialised with b = 8.
 * Errors: VESK_ERR_ARGUMENT (null data or source, elsize not 1, 2 or 4, a
 * state not made with b = 8 and room for 33-bit values). */
VESK_API int vesk_count_values(vesk_compress_data *data, void *source, size_t elsize, int elsign,
                               size_t nelem, int *minelem, int *maxelem);

/* ---- Building the code ---- */

/* vesk_insert_node: puts node into the search tree *tree (in and out; a
 * null tree becomes node), keyed by count: to the right of a node of
 * smaller count, else to the left, through child[1] and child[0].
 * Errors: VESK_ERR_ARGUMENT (null tree or node). */
VESK_API int vesk_insert_node(vesk_compress_node **tree, vesk_compress_node *node);

/* vesk_append_node: joins the list that starts at node to the end of *list
 * (in and out; a null list becomes node), through next.
 * Errors: VESK_ERR_ARGUMENT (null list). */
VESK_API int vesk_append_node(vesk_compress_node **list, vesk_compress_node *node);

/* vesk_order_node: *list (out) receives the nodes of the search tree in
 * order, linked through next: increasing count, and among equal counts the
 * later inserted first.  Child links are left as they were; the walk takes
 * time linear in the nodes and no stack.
 * Errors: VESK_ERR_ARGUMENT (null list). */
VESK_API int vesk_order_node(vesk_compress_node *tree, vesk_compress_node **list);

/* vesk_create_list: *list (out) receives the used symbols (non-zero count)
 * in increasing count, equal counts in decreasing index, with their child
 * links cleared; null when no symbol is used.
 * Errors: VESK_ERR_ARGUMENT (null data or list, a state without nodes). */
VESK_API int vesk_create_list(vesk_compress_data *data, vesk_compress_node **list);

/* vesk_reduce_list: one step of the Huffman construction: a new node takes
 * the first two nodes of *list (in and out) as its children 0 and 1 and the
 * sum of their counts, and goes back into the rest of the list before the
 * first node whose count is not smaller.  A list of fewer than two nodes is
 * left alone.  Errors: VESK_ERR_ARGUMENT (null data or list),
 * VESK_ERR_ALLOC (no free node). */
VESK_API int vesk_reduce_list(vesk_compress_data *data, vesk_compress_node **list);

/* vesk_generate_codelengths: sets the bitcount of root to depth and of
 * every node below it to its depth.  A null root is success. */
VESK_API int vesk_generate_codelengths(vesk_compress_node *root, unsigned int depth);

/* vesk_generate_canonicalcodes: gives every leaf with a non-zero length L
 * its canonical code: the longest codes number from 0, and first(L) =
 * (first(L+1) + N(L+1)) / 2 going down, N(L) counting the codes of length
 * L; within a length the symbols follow their index.  The codes are then
 * bit-reversed for transmission (vesk_reverse_bitcodes).
 * Errors: VESK_ERR_ARGUMENT (null data, a length above 64). */
VESK_API int vesk_generate_canonicalcodes(vesk_compress_data *data);

/* vesk_reverse_bitcodes: reverses the low bitcount bits of every leaf's
 * bitcode, so that writing it least significant bit first sends the code
 * most significant bit first.  Errors: VESK_ERR_ARGUMENT (null data, a
 * length above 128). */
VESK_API int vesk_reverse_bitcodes(vesk_compress_data *data);

/* vesk_count_bits: the number of bits the whole stream of the counted
 * array takes with the current code lengths: header, table, codes and
 * value bits; 0 for a null data. */
VESK_API size_t vesk_count_bits(vesk_compress_data *data);

/* ---- The table and the codes in the bit stream ---- */

/* vesk_put_table: writes b, m and the code lengths through the bit stream
 * of the state's file.  *bitcount (out, may be null) receives the bits
 * written.  Errors: VESK_ERR_ARGUMENT (null data), VESK_ERR_FILEWRITE. */
VESK_API int vesk_put_table(vesk_compress_data *data, unsigned int *bitcount);

/* vesk_get_table: reads b and m through the bit stream, initialises the
 * state for them (vesk_initialise_compressdata) and reads the code lengths.
 * Errors: VESK_ERR_FORMAT (b above 15, m above 65), VESK_ERR_FILEREAD,
 * VESK_ERR_ARGUMENT, VESK_ERR_ALLOC. */
VESK_API int vesk_get_table(vesk_compress_data *data);

/* vesk_put_code: writes the difference code (d, as a signed value) through
 * the bit stream: its direct symbol's code, or the code of the value symbol
 * of its width followed by its bits; with overflow non-zero, the code of
 * symbol 2^b + 33 and the true 33-bit difference, whose low 32 bits are d.
 * *bitcount (out, may be null) receives the bits written.
 * Errors: VESK_ERR_ARGUMENT (null data), VESK_ERR_BITCOUNT (the symbol has
 * no code), VESK_ERR_FILEWRITE. */
VESK_API int vesk_put_code(vesk_compress_data *data, int code, unsigned int overflow,
                           unsigned int *bitcount);

/* vesk_put_stopcode: writes the stop code; *bitcount (out, may be null)
 * receives its length.  Errors: VESK_ERR_ARGUMENT, VESK_ERR_FILEWRITE. */
VESK_API int vesk_put_stopcode(vesk_compress_data *data, unsigned int *bitcount);

/* ---- The decoding tree ---- */

/* vesk_setup_decode: derives the canonical codes from the lengths, sorts
 * the leaves in place by their transmitted bits (vesk_compare_bitcodes) and
 * builds the decoding tree; *start (out) receives its root.  The leaves no
 * longer stand at their symbol's index afterwards; their code field tells
 * them apart.
 * Errors: VESK_ERR_FORMAT (lengths above 64, or lengths that do not form a
 * complete prefix code, the empty table included), VESK_ERR_ARGUMENT,
 * VESK_ERR_ALLOC. */
VESK_API int vesk_setup_decode(vesk_compress_data *data, vesk_compress_node **start);

/* vesk_compare_bitcodes: qsort order of two vesk_compress_node: by their
 * codes bit by bit in transmission order, a code before its extensions,
 * unused symbols last.  Returns a negative, zero or positive number. */
VESK_API int vesk_compare_bitcodes(const void *void1, const void *void2);

/* vesk_construct_tree: builds the subtree at depth bits from the sorted
 * leaves starting at *node (in and out: moves past the leaves placed); a
 * leaf whose length is the depth of a child becomes that child, otherwise a
 * new inner node is filled one level deeper.  *root (out) receives the new
 * inner node.  Errors: VESK_ERR_FORMAT (the leaves do not form a complete
 * prefix code), VESK_ERR_ALLOC (no free node), VESK_ERR_ARGUMENT. */
VESK_API int vesk_construct_tree(vesk_compress_data *data, vesk_compress_node **node, int bits,
                                 vesk_compress_node **root);

/* vesk_get_code: reads one difference through the bit stream, walking the
 * tree from root one bit at a time; *code (out, may be null) receives it
 * (the low 32 bits of a wider value), *bitcount (out, may be null) the
 * bits read.  Errors: VESK_ERR_ENDOFDATA (the stop code), VESK_ERR_FORMAT
 * (a value width above maxbits), VESK_ERR_FILEREAD, VESK_ERR_ARGUMENT. */
VESK_API int vesk_get_code(vesk_compress_data *data, vesk_compress_node *root, unsigned int *code,
                           unsigned int *bitcount);

#ifdef __cplusplus
}
#endif

#endif
