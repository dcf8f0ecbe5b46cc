// NumPy's .npy files for the `vesk` tool: the header that numpy.load
// expects in front of an array, and a careful reader of the headers that
// numpy.save writes.
#ifndef VESK_CLI_NPY_H
#define VESK_CLI_NPY_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_cli {

// An element type as arrays are held in memory and in Vesk: integers of 1,
// 2, 4 or 8 bytes, signed or not, or IEEE reals of 4 or 8 bytes.
struct ElementType {
  size_t size = 0;
  bool is_signed = true;
  bool real = false;
};

// "int32", "uint16", "float64", ...
std::string element_type_text(const ElementType &type);

// The NumPy type string of the elements stored least significant byte
// first: "<i4", "<u2", "<f8", "|u1" for single bytes.
std::string npy_descr(const ElementType &type);

// The whole header of a version 1.0 file for an array of that type and
// shape (slowest dimension first), padded with spaces to a multiple of 64
// bytes and ended by a newline, as numpy.save writes it; the elements
// follow it in C order, least significant byte first.
std::string npy_header(const ElementType &type, const std::vector<size_t> &shape);

// What a file's header says.
struct NpyHeader {
  ElementType type;
  bool big_endian = false;     // the elements are stored most significant byte first
  bool fortran_order = false;  // the first index varies fastest
  std::vector<size_t> shape;   // slowest dimension first, as written
  size_t elements = 0;         // the product of the shape
  size_t data_offset = 0;      // where the elements begin
};

// Reads the header of the file held in `bytes` (all of it), checking it
// against the file: the magic string and version, a header length within
// the file, a dictionary of exactly 'descr', 'fortran_order' and 'shape',
// an element type Vesk stores, a shape whose element count neither
// overflows nor disagrees with the bytes that follow.  False, with *why a
// short cause, when any of it fails.
bool read_npy_header(std::string_view bytes, NpyHeader *header, std::string *why);

// "(512, 256)", "(7,)": a shape as NumPy prints it.
std::string shape_text(const std::vector<size_t> &shape);

}  // namespace vesk_cli

#endif
