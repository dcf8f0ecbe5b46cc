// Canonical Huffman compression: the state and the Huffman tree of the
// exported operations, and the scheme's entry points, whose hot loops are
// the memory kernels of detail/vesk_canonical_kernel.h.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "detail/vesk_canonical_kernel.h"
#include "detail/vesk_codec_io.h"
#include "internal/vesk_core_internal.h"
#include "vesk_alloc.h"
#include "vesk_canonical.h"
#include "vesk_file.h"

namespace vesk::detail {
namespace {

namespace cn = canonical;
using codec::block_bytes;
using codec::ByteReader;
using codec::ByteWriter;

// The leaves sit at the front of the node array: the direct symbols 0 to endcode - 1, the stop
// code at endcode, then one value symbol for each width from 1 to maxbits. With bits 8 and maxbits
// 33 that is 256 + 1 + 33 = 290. Inner nodes of a tree come after them.
size_t leaf_count(const vesk_compress_data *data) { return size_t{data->endcode} + data->maxbits + 1; }

// Symbol endcode + k announces a value of k bits that follows the code in the stream. The stop
// code at endcode itself carries no value, hence the strict lower bound.
bool is_value_symbol(const vesk_compress_data *data, size_t sym) {
  return sym > data->endcode && sym <= size_t{data->endcode} + data->maxbits;
}

// Counting sets count and a table read from a file sets only bitcount, so either one marks a
// symbol as in use.
bool used(const vesk_compress_node &n) { return n.count != 0 || n.bitcount != 0; }

// m of the table: the widest value symbol in use, or b when there is none.
unsigned table_width(const vesk_compress_data *data) {
  for (size_t sym = leaf_count(data); sym-- > 0;) {
    if (!used(data->node[sym]))
      continue;
    // The scan runs downwards, so the first used symbol decides. With bits 8, a highest symbol of
    // endcode + 12 gives 12, while endcode + 5 gives 8, because widths up to b have no place in
    // the table.
    if (is_value_symbol(data, sym) && sym - data->endcode > data->bits)
      return static_cast<unsigned>(sym - data->endcode);
    break;
  }
  return data->bits;
}

// The length bytes the table holds: symbols 0 to endcode, then the value
// symbols b + 1 to m.
size_t table_lengths(const vesk_compress_data *data, unsigned m) {
  // With b = 8 and m = 12 this is 257 + 4 = 261 bytes. The writer and the reader both take the
  // layout from here and from table_symbol, so the two must change together.
  return size_t{data->endcode} + 1 + (m > data->bits ? m - data->bits : 0);
}

// The symbol index of the i-th length byte of the table.
size_t table_symbol(const vesk_compress_data *data, size_t i) {
  // Skips the value symbols 1 to b, which are not stored: with b = 8, byte 256 is the stop code
  // and byte 257 is symbol 265, the 9-bit value.
  return i <= data->endcode ? i : i + data->bits;
}

uint64_t code_of(const vesk_compress_node &n) { return n.bitcode[0] | uint64_t{n.bitcode[1]} << 32; }

// Whether the lengths of the leaves (at most 64 each) form a complete
// prefix code: the sum of 2^-L over the used symbols is exactly 1.  An
// incomplete or oversubscribed code would decode some bits ambiguously or
// not at all.
bool complete_code(const vesk_compress_data *data) {
  // The sum is scaled by 2^64 so that it stays in whole numbers: lengths 1, 2 and 2 give 2^63 +
  // 2^62 + 2^62 = 2^64. A sum of 1 needs a 65th bit, hence the 128-bit type.
  unsigned __int128 sum = 0;
  const unsigned __int128 whole = static_cast<unsigned __int128>(1) << 64;
  for (size_t i = 0; i < leaf_count(data); ++i) {
    const unsigned len = data->node[i].bitcount;
    if (len == 0)
      continue;
    // Must come before the shift below, whose count would go negative for a longer code.
    if (len > cn::max_code_length)
      return false;
    sum += static_cast<unsigned __int128>(1) << (64 - len);
    if (sum > whole)
      return false;
  }
  return sum == whole;
}

// True for the table of an empty array: the stop code is then the only leaf of the tree, and a
// root at depth 0 gets length 0.
bool empty_table(const vesk_compress_data *data) {
  for (size_t i = 0; i < leaf_count(data); ++i)
    if (data->node[i].bitcount != 0)
      return false;
  return true;
}

// ---- Decoding tables ----

struct Tables {
  // The multi, single and sorted pointers of t lead into block, so t must not be used after its
  // owner is gone, and a copy of the owner would free the block twice.
  cn::DecodeTables t;
  void *block = nullptr;
  size_t block_size = 0;
  ~Tables() { vesk_free(&block, &block_size); }
};

// Builds the lookup tables of a complete code whose canonical codes the
// state's leaves carry.
int build_tables(const vesk_compress_data *data, Tables &tables) {
  cn::DecodeTables &t = tables.t;
  t.bits = data->bits;
  t.endcode = data->endcode;
  t.maxbits = data->maxbits;
  const size_t leaves = leaf_count(data);
  size_t nused = 0;
  t.longest = 0;
  t.min_symbol_bits = SIZE_MAX;
  for (size_t sym = 0; sym < leaves; ++sym) {
    const unsigned len = data->node[sym].bitcount;
    if (len == 0)
      continue;
    ++nused;
    ++t.count[len];
    t.longest = std::max(t.longest, len);
    // The least number of stream bits one element can take, counting the value bits: a 5-bit code
    // for a 9-bit value costs 14. The stop code yields no element and is left out. decode_file
    // sizes its reads by this minimum, so too large a figure would make it read past the end of
    // the stream.
    if (sym != data->endcode) {
      const size_t bits = len + (is_value_symbol(data, sym) ? sym - data->endcode : 0);
      t.min_symbol_bits = std::min(t.min_symbol_bits, bits);
    }
  }
  if (t.min_symbol_bits == SIZE_MAX)
    t.min_symbol_bits = 1;
  // Codes longer than the index get no entry in single; they can be found only through first,
  // offset and sorted.
  t.index_bits = std::min(t.longest, cn::max_index_bits);
  const size_t entries = size_t{1} << t.index_bits;
  // One block holds three arrays: 8 bytes per entry for multi, 4 per entry for single, then 4 per
  // used symbol for sorted. The widest type comes first, which keeps each array aligned.
  VESK_TRY(vesk_alloc(&tables.block, &tables.block_size, 1, entries * (8 + 4) + nused * 4));
  uint8_t *at = static_cast<uint8_t *>(tables.block);
  t.multi = reinterpret_cast<uint64_t *>(at);
  t.single = reinterpret_cast<uint32_t *>(at + entries * 8);
  t.sorted = reinterpret_cast<uint32_t *>(at + entries * 12);

  // First codes of each length, as the writer derives them.
  uint64_t next = 0;
  // The longest codes start at 0 and each shorter length continues where the longer ones end,
  // halved. Lengths 1, 2 and 2 give first[2] = 0 and first[1] = (0 + 2) / 2 = 1, so the codes are
  // 00, 01 and 1.
  for (unsigned len = t.longest; len >= 1; --len) {
    if (len < t.longest)
      next = (t.first[len + 1] + t.count[len + 1]) / 2;
    t.first[len] = next;
  }
  size_t offset = 0;
  for (unsigned len = 1; len <= t.longest; ++len) {
    t.offset[len] = offset;
    offset += t.count[len];
  }
  // Running write positions, kept apart because t.offset must still give the start of each length
  // afterwards.
  size_t fill[cn::max_code_length + 1];
  std::copy(t.offset, t.offset + cn::max_code_length + 1, fill);
  for (size_t sym = 0; sym < leaves; ++sym) {
    const vesk_compress_node &n = data->node[sym];
    if (n.bitcount == 0)
      continue;
    // Symbols are visited in rising order, the order in which vesk_generate_canonicalcodes hands
    // out codes. A code's distance from first[len], added to offset[len], is therefore the place
    // of its symbol here.
    t.sorted[fill[n.bitcount]++] = static_cast<uint32_t>(sym);
    if (n.bitcount > t.index_bits)
      continue;
    const uint64_t code = code_of(n);
    // The stored code has its first stream bit at bit 0, so it fills the low bits of the index and
    // the bits above may be anything. With a 3-bit index, the 2-bit code 01 fills entries 1 and 5.
    // An entry keeps the symbol above bit 8 and the length below it.
    for (size_t high = 0; high < (entries >> n.bitcount); ++high)
      t.single[code | high << n.bitcount] = static_cast<uint32_t>(sym) << 8 | n.bitcount;
  }

  // Runs of up to three direct symbols whose codes fit one index together,
  // or one value symbol whose code and bits are short enough.
  for (size_t idx = 0; idx < entries; ++idx) {
    const uint32_t first = t.single[idx];
    const unsigned first_sym = first >> 8;
    if ((first & 0xFF) != 0 && first_sym > t.endcode && (first & 0xFF) + first_sym - t.endcode <= cn::max_entry_bits) {
      t.multi[idx] = cn::multi_entry(first & 0xFF, first_sym - t.endcode, 1);
      continue;
    }
    uint64_t e = 0;
    unsigned taken = 0, count = 0;
    int32_t sum = 0;
    while (count < 3) {
      // Shifting out the codes already taken brings in zeros at the top that are not stream bits.
      // The length test below rejects a code that would reach into them.
      const uint32_t s = t.single[idx >> taken];
      const unsigned len = s & 0xFF;
      const unsigned sym = s >> 8;
      if (len == 0 || len > t.index_bits - taken || sym >= t.endcode)
        break;
      const int32_t d = cn::direct_difference(sym, t.bits);
      // Each sum must fit a signed 16-bit lane. With 15 direct bits, three differences of 16383
      // add up to 49149, so such a run stops after two.
      if (sum + d < INT16_MIN || sum + d > INT16_MAX)
        break;
      sum += d;
      taken += len;
      // The lanes hold running sums, not single differences: steps of 3 and -1 are stored as 3 and
      // 2, at bits 16 and 32. Each is relative to the element before the run.
      e |= uint64_t{static_cast<uint16_t>(sum)} << (16 + 16 * count);
      ++count;
    }
    // The entry is 0 when the index begins with the stop code, with a code longer than the index,
    // or with a value symbol too wide for one entry.
    t.multi[idx] = count == 0 ? 0 : (e | cn::multi_entry(taken, 0, count));
  }
  return 0;
}

// ---- The scheme ----

template <class U>
int encode_file(const U *src, size_t nelem, bool elsign, const vesk_compress_data *data, vesk_file *file,
                uint64_t *bits) {
  // Copies the codes into a flat table for the kernel. The node array must already hold the
  // canonical codes in symbol order.
  cn::CodeBook book;
  for (unsigned sym = 0; sym < cn::writer_symbols; ++sym) {
    book.code[sym] = code_of(data->node[sym]);
    book.length[sym] = static_cast<uint8_t>(data->node[sym].bitcount);
  }
  cn::EncodeCursor cur;
  // The first element is coded as a difference from this starting value; decode_file starts its
  // running value the same way.
  cur.prev = cn::Values<U>(elsign).s;
  cn::BitSink sink;
  {
    ByteWriter out(file);
    while (!cur.stopped) {
      // Each round gets fresh output space, but the bits in the sink that do not yet fill a byte
      // carry over. Only the byte position may be reset here.
      sink.out = out.space();
      sink.pos = 0;
      cn::encode(src, nelem, elsign, book, cur, sink, out.capacity());
      VESK_TRY(out.put(sink.pos));
    }
  }
  *bits = cur.bits;
  // The last partial byte stays in the bit stream, which vesk_compress
  // completes.
  if (sink.fill != 0) {
    const int held = static_cast<int>(sink.acc);
    VESK_TRY(vesk_put_bits(file, &held, static_cast<int>(sink.fill)));
  }
  return 0;
}

// Decodes until nelem elements are out, reading more bytes whenever the kernel runs short. After
// the window is allocated every path leaves the loop by break, so that the window is freed and the
// count of elements is reported on errors too.
template <class Out, bool Clip>
int decode_file(Out *out, size_t nelem, size_t *produced, uint32_t s, const cn::DecodeTables &t, vesk_file *file) {
  // A window of coded bytes: a symbol cut by the end of one read waits at
  // its start for the bytes of the next.
  const size_t window_size = block_bytes + 32;
  void *block = nullptr;
  size_t block_nelem = 0;
  VESK_TRY(vesk_alloc(&block, &block_nelem, 1, window_size));
  uint8_t *window = static_cast<uint8_t *>(block);
  const cn::Deliver<Out, Clip> deliver{s};
  cn::DecodeCursor cur;
  cur.run = s;
  ByteReader reader(file);
  size_t have = 0, pos = 0, dropped = 0;
  bool ended = false;
  int err = 0;
  for (;;) {
    // The first call sees an empty window; the reads below happen only after the kernel has asked
    // for more.
    const cn::Step step = cn::decode(window, have, &pos, out, nelem, cur, t, deliver);
    if (step == cn::Step::ok)
      break;
    if (step != cn::Step::need_more) {
      // The stop code before nelem elements means the array is shorter than the caller expected,
      // which is a different error from a damaged stream.
      err = step == cn::Step::stop ? VESK_ERR_ENDOFDATA : VESK_ERR_FORMAT;
      break;
    }
    // Checked after decoding, so the bytes of the last read are used up before the missing ones
    // count as an error.
    if (ended) {
      err = VESK_ERR_FILEREAD;
      break;
    }
    // Whole used bytes are dropped and pos keeps the bit offset within the first byte left. At pos
    // 19, two bytes go and pos becomes 3.
    const size_t drop = pos >> 3;
    std::memmove(window, window + drop, have - drop);
    have -= drop;
    dropped += drop;
    pos &= 7;
    // Every element still to come takes at least min_symbol_bits, so the
    // stream certainly holds that many bits more: reading no further keeps
    // the bytes after the last code needed in the file.
    const unsigned __int128 certain_bits =
        static_cast<unsigned __int128>(dropped) * 8 + pos +
        static_cast<unsigned __int128>(nelem - cur.produced) * t.min_symbol_bits;
    // With 10 elements to come at 3 bits or more each, a window starting at bit 0 and one byte
    // held, 30 bits round up to 4 bytes and 3 more are wanted. The 128-bit type keeps a huge nelem
    // from wrapping.
    const unsigned __int128 certain = (certain_bits + 7) / 8;
    size_t want = 1;
    if (certain > dropped + have)
      want = certain - (dropped + have) > window_size ? window_size : static_cast<size_t>(certain - (dropped + have));
    // The held bytes may already cover the certain minimum while a longer symbol is still cut
    // short. It needs at least one more byte, and asking for none would make no progress.
    want = std::clamp<size_t>(want, 1, window_size - have);
    const uint8_t *data;
    size_t got;
    err = reader.read(want, &data, &got, &ended);
    if (err != 0)
      break;
    // An empty read that does not report the end would otherwise repeat forever.
    if (got == 0) {
      err = VESK_ERR_FILEREAD;
      break;
    }
    std::memcpy(window + have, data, got);
    have += got;
  }
  *produced = cur.produced;
  vesk_free(&block, &block_nelem);
  return err;
}

template <class Out>
int decode_elements(void *destination, size_t nelem, size_t *produced, bool elsign, const cn::DecodeTables &t,
                    vesk_file *file) {
  Out *out = static_cast<Out *>(destination);
  // The sign bias: 0x80 for one byte, 0x8000 for two, and 0 for unsigned elements. Signedness
  // travels in this value, so Out can be an unsigned type throughout.
  const uint32_t s = elsign ? uint32_t{1} << (8 * sizeof(Out) - 1) : 0;
  // Clipping is chosen only for unsigned elements of one or two bytes; the 4-byte case never
  // instantiates it.
  if constexpr (sizeof(Out) < 4) {
    if (!elsign)
      return decode_file<Out, true>(out, nelem, produced, s, t, file);
  }
  return decode_file<Out, false>(out, nelem, produced, s, t, file);
}

// Owns a state for the length of a call.
struct StateOwner {
  // May still be null when an early return comes before the state is made; vesk_free_compressdata
  // accepts that.
  vesk_compress_data *data = nullptr;
  ~StateOwner() { vesk_free_compressdata(data); }
};

bool valid_file(const vesk_file *file) { return file != nullptr && (file->stream != nullptr || file->temporary); }

}  // namespace
}  // namespace vesk::detail

using namespace vesk::detail;

extern "C" {

// ---- The state ----

VESK_API int vesk_make_compressdata(vesk_compress_data **data, vesk_file *file) {
  // The state keeps the file pointer without owning it, and freeing the state leaves the file
  // open. There are no nodes until vesk_initialise_compressdata runs, and *data is written only on
  // success.
  if (data == nullptr || !valid_file(file))
    return VESK_ERR_ARGUMENT;
  void *block = nullptr;
  VESK_TRY(vesk_alloc(&block, nullptr, sizeof(vesk_compress_data), 1));
  vesk_compress_data *d = static_cast<vesk_compress_data *>(block);
  d->file = file;
  d->node = nullptr;
  d->nodes = 0;
  *data = d;
  return 0;
}

VESK_API int vesk_free_compressdata(vesk_compress_data *data) {
  if (data == nullptr)
    return 0;
  // The node pointer lives inside the state's own block, so the nodes go first. Lists and trees
  // only link nodes of this one array and need no freeing of their own.
  void *nodes = data->node;
  vesk_free(&nodes, nullptr);
  void *block = data;
  return vesk_free(&block, nullptr);
}

VESK_API int vesk_initialise_compressdata(vesk_compress_data *data, unsigned int bits, unsigned int maxbits) {
  if (data == nullptr)
    return VESK_ERR_ARGUMENT;
  // Both numbers can come straight from a file's table, so they are checked before the shift and
  // the allocation. A negative byte count cast to unsigned is refused here as well.
  if (bits > 15 || maxbits > cn::max_value_bits)
    return VESK_ERR_FORMAT;
  // A table may state a smaller width than the writer's. The state then has more value symbols
  // than the table lists, and the extra ones keep length 0.
  maxbits = std::max(maxbits, cn::writer_maxbits);
  const unsigned endcode = 1u << bits;
  // A full binary tree with L leaves has L - 1 inner nodes, and this is 2L - 1 for L = endcode +
  // maxbits + 1. Merging and tree building therefore never need more.
  const size_t nodes = (size_t{maxbits} + endcode) * 2 + 1;
  if (nodes != data->nodes || data->node == nullptr) {
    void *block = data->node;
    size_t have = data->nodes;
    // The array may move, so lists, roots and other node pointers from before this call are no
    // longer valid.
    VESK_TRY(vesk_realloc(&block, &have, sizeof(vesk_compress_node), nodes));
    data->node = static_cast<vesk_compress_node *>(block);
    data->nodes = nodes;
  }
  data->bits = bits;
  data->maxbits = maxbits;
  data->endcode = endcode;
  data->nextnode = leaf_count(data);
  std::memset(data->node, 0, nodes * sizeof(vesk_compress_node));
  // Each leaf carries its own meaning: the signed difference for a direct symbol, the symbol
  // number for the rest. vesk_get_code relies on it, since after sorting a leaf's position no
  // longer tells its symbol.
  for (size_t i = 0; i < data->nextnode; ++i)
    data->node[i].code = i < endcode ? static_cast<unsigned>(cn::direct_difference(static_cast<unsigned>(i), bits))
                                     : static_cast<unsigned>(i);
  return 0;
}

VESK_API int vesk_count_values(vesk_compress_data *data, void *source, size_t elsize, int elsign, size_t nelem,
                               int *minelem, int *maxelem) {
  if (data == nullptr || data->node == nullptr || (source == nullptr && nelem != 0))
    return VESK_ERR_ARGUMENT;
  if (elsize != 1 && elsize != 2 && elsize != 4)
    return VESK_ERR_ARGUMENT;
  // The counting kernel and the array below are laid out for the writer's symbols, so a state set
  // up with another number of direct bits is refused.
  if (data->endcode != cn::writer_endcode || data->maxbits < cn::writer_maxbits)
    return VESK_ERR_ARGUMENT;
  size_t counts[cn::writer_symbols] = {};
  uint32_t vmin = 0, vmax = 0;
  const bool sign = elsign != 0;
  switch (elsize) {
    case 1: cn::count_symbols(static_cast<const uint8_t *>(source), nelem, sign, counts, &vmin, &vmax); break;
    case 2: cn::count_symbols(static_cast<const uint16_t *>(source), nelem, sign, counts, &vmin, &vmax); break;
    default: cn::count_symbols(static_cast<const uint32_t *>(source), nelem, sign, counts, &vmin, &vmax); break;
  }
  for (size_t i = 0; i < leaf_count(data); ++i)
    data->node[i].count = i < cn::writer_symbols ? counts[i] : 0;
  // The stop code is written once per stream. Without a count it would get no code.
  data->node[data->endcode].count = 1;
  // The extremes come back with the sign bias added. For signed 2-byte data, 0x7FFF - 0x8000 wraps
  // to 0xFFFFFFFF, which is -1 as an int.
  const uint32_t s = sign ? uint32_t{1} << (8 * elsize - 1) : 0;
  if (minelem != nullptr)
    *minelem = static_cast<int>(vmin - s);
  if (maxelem != nullptr)
    *maxelem = static_cast<int>(vmax - s);
  return 0;
}

// ---- Building the code ----

VESK_API int vesk_insert_node(vesk_compress_node **tree, vesk_compress_node *node) {
  if (tree == nullptr || node == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk_compress_node **at = tree;
  // Equal counts go left, so a later node comes before earlier ones of the same count in the
  // ordered list. The order of ties shapes the code lengths, so changing it changes the output.
  // The node's child links must be null on entry.
  while (*at != nullptr)
    at = &(*at)->child[(*at)->count < node->count ? 1 : 0];
  *at = node;
  return 0;
}

VESK_API int vesk_append_node(vesk_compress_node **list, vesk_compress_node *node) {
  // A null node is accepted and leaves the list as it was. Finding the end takes a walk over the
  // whole list.
  if (list == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk_compress_node **at = list;
  while (*at != nullptr)
    at = &(*at)->next;
  *at = node;
  return 0;
}

VESK_API int vesk_order_node(vesk_compress_node *tree, vesk_compress_node **list) {
  if (list == nullptr)
    return VESK_ERR_ARGUMENT;
  // An in-order walk that threads each left subtree's last node back to
  // its parent for the way up and unthreads it on the way past: no
  // recursion and no stack, however lopsided the tree (equal counts make
  // a chain), and the child links come out as they went in.
  vesk_compress_node *head = nullptr, *tail = nullptr;
  vesk_compress_node *at = tree;
  // Adds to the end of the ordered list. It touches only next, so the walk, which follows child
  // links alone, is not disturbed.
  auto take = [&](vesk_compress_node *n) {
    n->next = nullptr;
    if (tail == nullptr)
      head = n;
    else
      tail->next = n;
    tail = n;
  };
  while (at != nullptr) {
    if (at->child[0] == nullptr) {
      take(at);
      // Goes to the right subtree or, where the right link is a thread, back up to the ancestor
      // whose left side is now finished.
      at = at->child[1];
      continue;
    }
    // The last node of the left subtree. Its right link is null on the first visit and leads back
    // here on the second, which is how the two visits are told apart.
    vesk_compress_node *before = at->child[0];
    while (before->child[1] != nullptr && before->child[1] != at)
      before = before->child[1];
    if (before->child[1] == nullptr) {
      before->child[1] = at;
      at = at->child[0];
    } else {
      before->child[1] = nullptr;
      take(at);
      at = at->child[1];
    }
  }
  *list = head;
  return 0;
}

VESK_API int vesk_create_list(vesk_compress_data *data, vesk_compress_node **list) {
  if (data == nullptr || list == nullptr || data->node == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk_compress_node *tree = nullptr;
  for (size_t i = 0; i < leaf_count(data); ++i) {
    vesk_compress_node *n = &data->node[i];
    // Clears links left by an earlier tree or list, which the insertion would otherwise follow.
    n->next = n->child[0] = n->child[1] = nullptr;
    if (n->count != 0)
      VESK_TRY(vesk_insert_node(&tree, n));
  }
  VESK_TRY(vesk_order_node(tree, list));
  // The child links still describe the search tree. Left in place, vesk_generate_codelengths would
  // descend through them as if they were branches of the Huffman tree.
  for (vesk_compress_node *n = *list; n != nullptr; n = n->next)
    n->child[0] = n->child[1] = nullptr;
  return 0;
}

VESK_API int vesk_reduce_list(vesk_compress_data *data, vesk_compress_node **list) {
  if (data == nullptr || list == nullptr)
    return VESK_ERR_ARGUMENT;
  // One node left is the finished root, and the caller's loop ends there; an empty list stays
  // empty.
  if (*list == nullptr || (*list)->next == nullptr)
    return 0;
  if (data->node == nullptr || data->nextnode >= data->nodes)
    return VESK_ERR_ALLOC;
  vesk_compress_node *joined = &data->node[data->nextnode++];
  // The list is in rising order of count, so its first two nodes are the rarest. They become
  // branches 0 and 1 of the new node.
  vesk_compress_node *a = *list, *b = a->next;
  std::memset(joined, 0, sizeof *joined);
  joined->count = a->count + b->count;
  joined->child[0] = a;
  joined->child[1] = b;
  // The new node goes before older nodes of equal count.
  vesk_compress_node *rest = b->next;
  vesk_compress_node **at = &rest;
  // Counts 1, 2, 3 and 4 become 3, 3 and 4, with the joined node in front of the old 3. The list
  // must stay sorted for the next step to find the two smallest at its head.
  while (*at != nullptr && (*at)->count < joined->count)
    at = &(*at)->next;
  joined->next = *at;
  *at = joined;
  *list = rest;
  a->next = b->next = nullptr;
  return 0;
}

VESK_API int vesk_generate_codelengths(vesk_compress_node *root, unsigned int depth) {
  if (root == nullptr)
    return 0;
  // Inner nodes get a depth too, but only the leaves' lengths are used later. Counts 1, 1 and 2
  // give lengths 2, 2 and 1. The recursion goes as deep as the longest code.
  root->bitcount = depth;
  VESK_TRY(vesk_generate_codelengths(root->child[0], depth + 1));
  return vesk_generate_codelengths(root->child[1], depth + 1);
}

VESK_API int vesk_generate_canonicalcodes(vesk_compress_data *data) {
  if (data == nullptr || data->node == nullptr)
    return VESK_ERR_ARGUMENT;
  // Two extra places, because the recurrence below reads the entry after the longest length.
  uint64_t count[cn::max_code_length + 2] = {};
  unsigned longest = 0;
  for (size_t i = 0; i < leaf_count(data); ++i) {
    const unsigned len = data->node[i].bitcount;
    // Guards the index into count, and runs before any code is changed.
    if (len > cn::max_code_length)
      return VESK_ERR_ARGUMENT;
    if (len != 0) {
      ++count[len];
      longest = std::max(longest, len);
    }
  }
  uint64_t next[cn::max_code_length + 2] = {};
  for (unsigned len = longest; len >= 1; --len)
    next[len] = len == longest ? 0 : (next[len + 1] + count[len + 1]) / 2;
  // next[len] is first(len) until the codes are handed out below; the
  // recurrence above reads only the lengths above, which are done.
  for (size_t i = 0; i < leaf_count(data); ++i) {
    vesk_compress_node &n = data->node[i];
    std::memset(n.bitcode, 0, sizeof n.bitcode);
    if (n.bitcount == 0)
      continue;
    // Symbols of equal length get consecutive codes in symbol order. The lengths alone thus fix
    // every code, which is why the table stores nothing else.
    const uint64_t code = next[n.bitcount]++;
    n.bitcode[0] = static_cast<unsigned>(code);
    n.bitcode[1] = static_cast<unsigned>(code >> 32);
  }
  // The codes above have their first bit on top. The bit stream, the lookup tables and
  // vesk_compare_bitcodes need it at bit 0.
  return vesk_reverse_bitcodes(data);
}

VESK_API int vesk_reverse_bitcodes(vesk_compress_data *data) {
  if (data == nullptr || data->node == nullptr)
    return VESK_ERR_ARGUMENT;
  // Reversing twice restores the input, so this must run exactly once on fresh codes. If a length
  // over 128 stops it, the nodes before that one are already reversed.
  for (size_t i = 0; i < leaf_count(data); ++i) {
    vesk_compress_node &n = data->node[i];
    if (n.bitcount > 128)
      return VESK_ERR_ARGUMENT;
    unsigned int reversed[4] = {0, 0, 0, 0};
    for (unsigned bit = 0; bit < n.bitcount; ++bit) {
      // A 3-bit code 110 becomes 011: bit 0 of the result comes from bit 2.
      const unsigned from = n.bitcount - 1 - bit;
      if ((n.bitcode[from / 32] >> (from % 32)) & 1u)
        reversed[bit / 32] |= 1u << (bit % 32);
    }
    std::memcpy(n.bitcode, reversed, sizeof reversed);
  }
  return 0;
}

VESK_API size_t vesk_count_bits(vesk_compress_data *data) {
  if (data == nullptr || data->node == nullptr)
    return 0;
  // 256 bits are the four 64-bit header fields and 16 the two width bytes before the lengths. Only
  // counts and lengths are needed, so the size is known before any code is generated.
  size_t bits = 256 + 16 + 8 * table_lengths(data, table_width(data));
  for (size_t i = 0; i < leaf_count(data); ++i) {
    const vesk_compress_node &n = data->node[i];
    const size_t value = is_value_symbol(data, i) ? i - data->endcode : 0;
    // A 12-bit value symbol seen 5 times with a 7-bit code costs 5 * (7 + 12) = 95 bits. Padding
    // to a whole byte is not included.
    bits += n.count * (n.bitcount + value);
  }
  return bits;
}

// ---- The table and the codes in the bit stream ----

VESK_API int vesk_put_table(vesk_compress_data *data, unsigned int *bitcount) {
  if (data == nullptr || data->node == nullptr || data->file == nullptr)
    return VESK_ERR_ARGUMENT;
  // Needs final code lengths but no codes. The width written is the one in use, not maxbits, which
  // keeps unused lengths off the end of the table.
  const unsigned m = table_width(data);
  VESK_TRY(vesk_put_integer(data->file, static_cast<int>(data->bits), 0, 8));
  VESK_TRY(vesk_put_integer(data->file, static_cast<int>(m), 0, 8));
  const size_t n = table_lengths(data, m);
  for (size_t i = 0; i < n; ++i)
    VESK_TRY(vesk_put_integer(data->file, static_cast<int>(data->node[table_symbol(data, i)].bitcount), 0, 8));
  if (bitcount != nullptr)
    *bitcount = static_cast<unsigned>(16 + 8 * n);
  return 0;
}

VESK_API int vesk_get_table(vesk_compress_data *data) {
  if (data == nullptr || data->file == nullptr)
    return VESK_ERR_ARGUMENT;
  int bits = 0, m = 0;
  VESK_TRY(vesk_get_integer(data->file, &bits, 0, 8));
  VESK_TRY(vesk_get_integer(data->file, &m, 0, 8));
  // Also zeroes all nodes, so symbols the table does not list have length 0.
  VESK_TRY(vesk_initialise_compressdata(data, static_cast<unsigned>(bits), static_cast<unsigned>(m)));
  // Uses m as read, since data->maxbits may have been raised above it and would make the loop read
  // too many bytes. The lengths are taken as they come; complete_code has to accept them before
  // decoding.
  const size_t n = table_lengths(data, static_cast<unsigned>(m));
  for (size_t i = 0; i < n; ++i) {
    int len = 0;
    VESK_TRY(vesk_get_integer(data->file, &len, 0, 8));
    data->node[table_symbol(data, i)].bitcount = static_cast<unsigned>(len);
  }
  return 0;
}

VESK_API int vesk_put_code(vesk_compress_data *data, int code, unsigned int overflow, unsigned int *bitcount) {
  if (data == nullptr || data->node == nullptr || data->file == nullptr)
    return VESK_ERR_ARGUMENT;
  size_t sym = 0;
  unsigned k = 0;
  int value[2] = {code, 0};
  // With bits 8 the direct symbols cover -128 to 127; with bits 0 the direct branch below is not
  // taken.
  const int64_t half = int64_t{1} << (data->bits == 0 ? 0 : data->bits - 1);
  if (overflow != 0) {
    // The true difference is d less or plus 2^32; its bit 32 is set when it
    // is negative, which is when d is positive.
    k = 33;
    // A code of 5 with overflow stands for 5 - 2^32: the low word is 5 and bit 32 is set.
    value[1] = code > 0 ? 1 : 0;
  } else if (data->bits != 0 && code >= -half && code < half) {
    // Keeps the low bits of the two's complement form, so with bits 8 a difference of -1 is symbol
    // 255.
    sym = static_cast<unsigned>(code) & (data->endcode - 1);
  } else {
    k = cn::signed_width(code);
  }
  if (k != 0)
    sym = size_t{data->endcode} + k;
  // A symbol that was never counted has no code. Refusing it here happens before anything reaches
  // the file.
  if (sym >= leaf_count(data) || data->node[sym].bitcount == 0)
    return VESK_ERR_BITCOUNT;
  const vesk_compress_node &n = data->node[sym];
  // The code goes first because it tells the reader how many value bits follow.
  VESK_TRY(vesk_put_bits(data->file, reinterpret_cast<const int *>(n.bitcode), static_cast<int>(n.bitcount)));
  if (k != 0)
    VESK_TRY(vesk_put_bits(data->file, value, static_cast<int>(k)));
  if (bitcount != nullptr)
    *bitcount = n.bitcount + k;
  return 0;
}

VESK_API int vesk_put_stopcode(vesk_compress_data *data, unsigned int *bitcount) {
  if (data == nullptr || data->node == nullptr || data->file == nullptr)
    return VESK_ERR_ARGUMENT;
  // With an empty array the stop code has length 0, and the reported bit count is 0.
  const vesk_compress_node &n = data->node[data->endcode];
  VESK_TRY(vesk_put_bits(data->file, reinterpret_cast<const int *>(n.bitcode), static_cast<int>(n.bitcount)));
  if (bitcount != nullptr)
    *bitcount = n.bitcount;
  return 0;
}

// ---- The decoding tree ----

VESK_API int vesk_compare_bitcodes(const void *void1, const void *void2) {
  const auto *a = static_cast<const vesk_compress_node *>(void1);
  const auto *b = static_cast<const vesk_compress_node *>(void2);
  // Unused nodes sort behind all used ones, which lets the tree builder take its leaves from the
  // front without gaps.
  if (a->bitcount == 0 || b->bitcount == 0)
    return (a->bitcount == 0) - (b->bitcount == 0);
  const unsigned shorter = std::min(std::min(a->bitcount, b->bitcount), 128u);
  // Compares in stream order from bit 0, so sorted leaves stand in the order of a walk that takes
  // branch 0 before branch 1. If one code begins the other, the shorter comes first.
  for (unsigned bit = 0; bit < shorter; ++bit) {
    const int x = (a->bitcode[bit / 32] >> (bit % 32)) & 1u;
    const int y = (b->bitcode[bit / 32] >> (bit % 32)) & 1u;
    if (x != y)
      return x - y;
  }
  return (a->bitcount > b->bitcount) - (a->bitcount < b->bitcount);
}

VESK_API int vesk_construct_tree(vesk_compress_data *data, vesk_compress_node **node, int bits,
                                 vesk_compress_node **root) {
  if (data == nullptr || data->node == nullptr || node == nullptr || *node == nullptr || root == nullptr || bits < 0)
    return VESK_ERR_ARGUMENT;
  // Bounds the recursion as well as the code length.
  if (bits >= static_cast<int>(cn::max_code_length))
    return VESK_ERR_FORMAT;
  if (data->nextnode >= data->nodes)
    return VESK_ERR_ALLOC;
  vesk_compress_node *inner = &data->node[data->nextnode++];
  std::memset(inner, 0, sizeof *inner);
  inner->bitcount = static_cast<unsigned>(bits);
  const vesk_compress_node *end = data->node + leaf_count(data);
  for (int c = 0; c < 2; ++c) {
    vesk_compress_node *leaf = *node;
    // The range test comes first because the cursor may stand just past the last leaf. A leaf no
    // longer than the current depth does not fit under this node.
    if (leaf < data->node || leaf >= end || leaf->bitcount == 0 || leaf->bitcount <= static_cast<unsigned>(bits))
      return VESK_ERR_FORMAT;
    if (leaf->bitcount == static_cast<unsigned>(bits) + 1) {
      inner->child[c] = leaf;
      // The cursor is shared by the whole recursion, so branch 1 begins where branch 0 stopped.
      // For the codes 00, 01 and 1, branch 0 of the root goes one level down and uses two leaves,
      // then the third becomes branch 1.
      ++*node;
    } else {
      VESK_TRY(vesk_construct_tree(data, node, bits + 1, &inner->child[c]));
    }
  }
  *root = inner;
  return 0;
}

VESK_API int vesk_setup_decode(vesk_compress_data *data, vesk_compress_node **start) {
  if (data == nullptr || data->node == nullptr || start == nullptr)
    return VESK_ERR_ARGUMENT;
  if (!complete_code(data))
    return VESK_ERR_FORMAT;
  VESK_TRY(vesk_generate_canonicalcodes(data));
  const size_t leaves = leaf_count(data);
  for (size_t i = 0; i < leaves; ++i)
    data->node[i].next = data->node[i].child[0] = data->node[i].child[1] = nullptr;
  // Sorting moves the leaves, so node[i] is no longer symbol i. Functions that index by symbol,
  // such as vesk_put_code and vesk_put_table, need a freshly initialised state afterwards. Links
  // were cleared above because they would point to the wrong nodes.
  std::qsort(data->node, leaves, sizeof(vesk_compress_node), vesk_compare_bitcodes);
  // Gives back inner nodes from an earlier build, so that the pool is large enough for this tree.
  data->nextnode = leaves;
  vesk_compress_node *cursor = data->node;
  return vesk_construct_tree(data, &cursor, 0, start);
}

VESK_API int vesk_get_code(vesk_compress_data *data, vesk_compress_node *root, unsigned int *code,
                           unsigned int *bitcount) {
  if (data == nullptr || root == nullptr || data->file == nullptr)
    return VESK_ERR_ARGUMENT;
  unsigned read = 0;
  const vesk_compress_node *n = root;
  // An inner node from vesk_construct_tree has both branches and a leaf has none, so looking at
  // one link is enough.
  while (n->child[0] != nullptr) {
    const int bit = vesk_get_bit(data->file);
    if (bit < 0)
      return VESK_ERR_FILEREAD;
    ++read;
    n = n->child[bit];
    if (n == nullptr)
      return VESK_ERR_FORMAT;
  }
  // Set here already so that the stop code's own length is reported along with the end of data.
  if (bitcount != nullptr)
    *bitcount = read;
  if (n->code == data->endcode)
    return VESK_ERR_ENDOFDATA;
  unsigned value = n->code;
  // A negative direct difference is a huge unsigned number, so the upper limit is needed to keep
  // it from passing for a value symbol.
  if (n->code > data->endcode && n->code - data->endcode <= cn::max_value_bits) {
    const unsigned k = n->code - data->endcode;
    if (k > data->maxbits)
      return VESK_ERR_FORMAT;
    int words[3] = {0, 0, 0};
    VESK_TRY(vesk_get_bits(data->file, words, static_cast<int>(k)));
    // Only the low 32 bits are returned; bit 32 of a 33-bit value is dropped, which makes no
    // difference to sums taken modulo 2^32.
    value = static_cast<unsigned>(words[0]);
    read += k;
  }
  if (code != nullptr)
    *code = value;
  if (bitcount != nullptr)
    *bitcount = read;
  return 0;
}

// ---- The scheme ----

VESK_API int vesk_compress_canonical(void *source, size_t elsize, int elsign, size_t nelem,
                                     unsigned int compression, vesk_file *file,
                                     size_t *compressedsize, int *storedbits, int realarray,
                                     const char *byteorder, size_t dimfast, size_t dimmid,
                                     size_t dimslow, size_t padding) {
  (void)compression, (void)byteorder, (void)dimfast, (void)dimmid, (void)dimslow, (void)padding;
  if (file == nullptr || (source == nullptr && nelem != 0))
    return VESK_ERR_ARGUMENT;
  VESK_TRY(codec::check_array(elsize, nelem, realarray));
  if (elsize != 1 && elsize != 2 && elsize != 4)
    return VESK_ERR_ARGUMENT;
  // Stays 0 on every later failure; the real size is stored only after the bit count has been
  // checked.
  if (compressedsize != nullptr)
    *compressedsize = 0;
  if (storedbits != nullptr)
    *storedbits = static_cast<int>(8 * elsize);

  StateOwner state;
  VESK_TRY(vesk_make_compressdata(&state.data, file));
  vesk_compress_data *data = state.data;
  VESK_TRY(vesk_initialise_compressdata(data, cn::writer_bits, cn::writer_maxbits));
  int minelem = 0, maxelem = 0;
  VESK_TRY(vesk_count_values(data, source, elsize, elsign, nelem, &minelem, &maxelem));
  vesk_compress_node *list = nullptr;
  VESK_TRY(vesk_create_list(data, &list));
  // Each step removes two nodes and adds one, so the list shrinks to a single root. The stop
  // code's count ensures there is at least one node even for an empty array.
  while (list != nullptr && list->next != nullptr)
    VESK_TRY(vesk_reduce_list(data, &list));
  VESK_TRY(vesk_generate_codelengths(list, 0));
  const size_t expected = vesk_count_bits(data);

  VESK_TRY(vesk_put_integer(file, static_cast<int>(static_cast<unsigned>(nelem)), 0, 64));
  VESK_TRY(vesk_put_integer(file, minelem, elsign, 64));
  VESK_TRY(vesk_put_integer(file, maxelem, elsign, 64));
  VESK_TRY(vesk_put_integer(file, 0, 0, 64));
  unsigned table_bits = 0;
  VESK_TRY(vesk_put_table(data, &table_bits));
  // Has to come before encode_file, which copies the codes out of the nodes.
  VESK_TRY(vesk_generate_canonicalcodes(data));

  uint64_t code_bits = 0;
  const bool sign = elsign != 0;
  switch (elsize) {
    case 1: VESK_TRY(encode_file(static_cast<const uint8_t *>(source), nelem, sign, data, file, &code_bits)); break;
    case 2: VESK_TRY(encode_file(static_cast<const uint16_t *>(source), nelem, sign, data, file, &code_bits)); break;
    default: VESK_TRY(encode_file(static_cast<const uint32_t *>(source), nelem, sign, data, file, &code_bits)); break;
  }
  // The prediction from the counts must match what was written. A difference means that counting
  // and encoding disagreed about some symbol.
  if (256 + table_bits + code_bits != expected)
    return VESK_ERR_BITCOUNT;
  if (compressedsize != nullptr)
    *compressedsize = (expected + 7) / 8;
  return 0;
}

VESK_API int vesk_decompress_canonical(void *destination, size_t elsize, int elsign, size_t nelem,
                                       size_t *nelem_read, unsigned int compression,
                                       int data_bits, int data_sign, vesk_file *file,
                                       int realarray, const char *byteorder, size_t dimover,
                                       size_t dimfast, size_t dimmid, size_t dimslow,
                                       size_t padding) {
  (void)compression, (void)data_bits, (void)data_sign, (void)byteorder, (void)dimover, (void)dimfast,
      (void)dimmid, (void)dimslow, (void)padding;
  // The file must stand at the fourth 64-bit header field: the element count and the two extremes
  // before it are not read here.
  if (file == nullptr || (destination == nullptr && nelem != 0))
    return VESK_ERR_ARGUMENT;
  VESK_TRY(codec::check_elements(elsize, realarray));
  if (elsize != 1 && elsize != 2 && elsize != 4)
    return VESK_ERR_ARGUMENT;
  if (nelem_read != nullptr)
    *nelem_read = 0;

  // The reserved field; its content does not matter.
  const int reserved = vesk_get_integer(file, nullptr, 0, 64);
  // The value is discarded, so a field too large for an int is no error. The other error bits are
  // still returned.
  if ((reserved & ~VESK_ERR_OVERFLOW) != 0)
    return reserved & ~VESK_ERR_OVERFLOW;
  StateOwner state;
  VESK_TRY(vesk_make_compressdata(&state.data, file));
  vesk_compress_data *data = state.data;
  VESK_TRY(vesk_get_table(data));
  // An empty array's table holds only the stop code, of length 0: there
  // is nothing to decode and no tree to build.
  if (empty_table(data))
    return nelem == 0 ? 0 : VESK_ERR_ENDOFDATA;
  // build_tables depends on this: only a complete code fills the lookup index without gaps or
  // clashes.
  if (!complete_code(data))
    return VESK_ERR_FORMAT;
  VESK_TRY(vesk_generate_canonicalcodes(data));
  if (nelem == 0)
    return 0;
  Tables tables;
  VESK_TRY(build_tables(data, tables));

  // Starts at 0 because decode_file leaves it untouched if its window cannot be allocated.
  size_t produced = 0;
  int err;
  const bool sign = elsign != 0;
  switch (elsize) {
    case 1: err = decode_elements<uint8_t>(destination, nelem, &produced, sign, tables.t, file); break;
    case 2: err = decode_elements<uint16_t>(destination, nelem, &produced, sign, tables.t, file); break;
    default: err = decode_elements<uint32_t>(destination, nelem, &produced, sign, tables.t, file); break;
  }
  // Reported on errors too, so the caller knows how many elements were decoded before the failure.
  if (nelem_read != nullptr)
    *nelem_read = produced;
  return err;
}

}  // extern "C"
