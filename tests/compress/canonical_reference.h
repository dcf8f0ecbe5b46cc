// A plain canonical Huffman writer and reader for the tests and the fuzz
// target, built only from the exported one-step operations: the codes go
// through the bit stream one difference at a time (vesk_put_code) and are
// read back by walking the decoding tree one bit at a time (vesk_get_code).
// The library's table-driven kernels must agree with them bit for bit.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "vesk_alloc.h"
#include "vesk_canonical.h"
#include "vesk_compress.h"
#include "vesk_file.h"
#include "vesk_flags.h"

namespace vesk_test {

struct ReferenceStream {
  int err = 0;
  std::vector<uint8_t> bytes;
};

// The bytes a memory file holds, pending output included.
inline std::vector<uint8_t> content_of(vesk_file *file) {
  const auto *base = reinterpret_cast<const uint8_t *>(file->characters_base);
  const size_t size = static_cast<size_t>(file->characters - file->characters_base) + file->characters_used;
  return {base, base + size};
}

// The stream of the elements of raw (elsize bytes each, little-endian).
// The values differenced are x + s, kept to the element width for 1- and
// 2-byte elements.
inline ReferenceStream reference_canonical_encode(const std::vector<uint8_t> &raw, size_t elsize, bool elsign) {
  ReferenceStream r;
  const size_t nelem = raw.size() / elsize;
  vesk_file *file = nullptr;
  vesk_compress_data *data = nullptr;
  if ((r.err = vesk_make_file(&file, nullptr)) != 0)
    return r;
  auto fail = [&](int err) {
    r.err = err;
    vesk_free_compressdata(data);
    vesk_free_file(&file);
    return r;
  };
  int err, minelem = 0, maxelem = 0;
  vesk_compress_node *list = nullptr;
  if ((err = vesk_make_compressdata(&data, file)) || (err = vesk_initialise_compressdata(data, 8, 33)) ||
      (err = vesk_count_values(data, const_cast<uint8_t *>(raw.data()), elsize, elsign, nelem, &minelem, &maxelem)) ||
      (err = vesk_create_list(data, &list)))
    return fail(err);
  while (list != nullptr && list->next != nullptr)
    if ((err = vesk_reduce_list(data, &list)) != 0)
      return fail(err);
  if ((err = vesk_generate_codelengths(list, 0)) ||
      (err = vesk_put_integer(file, static_cast<int>(static_cast<uint32_t>(nelem)), 0, 64)) ||
      (err = vesk_put_integer(file, minelem, elsign, 64)) || (err = vesk_put_integer(file, maxelem, elsign, 64)) ||
      (err = vesk_put_integer(file, 0, 0, 64)) || (err = vesk_put_table(data, nullptr)) ||
      (err = vesk_generate_canonicalcodes(data)))
    return fail(err);
  const unsigned n = static_cast<unsigned>(8 * elsize);
  const uint32_t s = elsign ? uint32_t{1} << (n - 1) : 0;
  const uint64_t keep = elsize == 4 ? 0xFFFFFFFFu : (uint64_t{1} << n) - 1;
  uint32_t prev = s;
  for (size_t i = 0; i < nelem; ++i) {
    uint32_t x = 0;
    std::memcpy(&x, raw.data() + i * elsize, elsize);
    const uint32_t v = static_cast<uint32_t>((uint64_t{x} + s) & keep);
    const int64_t t = static_cast<int64_t>(v) - static_cast<int64_t>(prev);
    const unsigned overflow = t < INT32_MIN || t > INT32_MAX ? 1 : 0;
    if ((err = vesk_put_code(data, static_cast<int>(static_cast<uint32_t>(t)), overflow, nullptr)) != 0)
      return fail(err);
    prev = v;
  }
  if ((err = vesk_put_stopcode(data, nullptr)) || (err = vesk_flush_bits(file)))
    return fail(err);
  r.bytes = content_of(file);
  vesk_free_compressdata(data);
  vesk_free_file(&file);
  return r;
}

struct ReferenceValues {
  int err = 0;  // the first error met
  std::vector<uint32_t> values;
};

// Decodes up to nelem elements of elsize bytes from file, positioned after
// the stream header, by the tree.  An empty table gives no elements.
inline ReferenceValues reference_canonical_decode(vesk_file *file, size_t nelem, size_t elsize, bool elsign) {
  ReferenceValues r;
  vesk_compress_data *data = nullptr;
  const int reserved = vesk_get_integer(file, nullptr, 0, 64) & ~VESK_ERR_OVERFLOW;
  if (reserved != 0) {
    r.err = reserved;
    return r;
  }
  if ((r.err = vesk_make_compressdata(&data, file)) != 0)
    return r;
  vesk_compress_node *root = nullptr;
  r.err = vesk_get_table(data);
  bool empty = r.err == 0;
  for (size_t i = 0; empty && i < data->endcode + data->maxbits + 1; ++i)
    empty = data->node[i].bitcount == 0;
  if (empty) {
    r.err = nelem == 0 ? 0 : VESK_ERR_ENDOFDATA;
  } else if (r.err == 0) {
    r.err = vesk_setup_decode(data, &root);
  }
  const unsigned n = static_cast<unsigned>(8 * elsize);
  const uint32_t s = elsign ? uint32_t{1} << (n - 1) : 0;
  uint32_t run = s;
  for (size_t i = 0; r.err == 0 && !empty && i < nelem; ++i) {
    unsigned code = 0;
    if ((r.err = vesk_get_code(data, root, &code, nullptr)) != 0)
      break;
    run += code;
    uint32_t v = run - s;
    if (n < 32) {
      const uint32_t top = (uint32_t{1} << n) - 1;
      v = elsign ? v & top : (run > top ? top : run);
    }
    r.values.push_back(v);
  }
  vesk_free_compressdata(data);
  return r;
}

}  // namespace vesk_test
