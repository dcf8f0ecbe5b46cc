// The bit packing of the base-32K encoding, without allocation, for the
// stream encoder and decoder and for the exported block operations.
#pragma once

#include <cstddef>

namespace vesk::detail {

// Writes the 2 x ceil(8 x size / 15) bytes of the code units of the size
// bytes at in to out, each unit most significant byte first.
void encode32k_units(const unsigned char *in, size_t size, unsigned char *out);

// Writes the floor(15 x units / 8) whole bytes carried by `units` code units
// (most significant byte first) at in to out; returns their number.
size_t decode32k_units(const unsigned char *in, size_t units, unsigned char *out);

}  // namespace vesk::detail
