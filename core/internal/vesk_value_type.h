// The type byte that begins every stored cell value, shared by the tree,
// the reader, the writers and the binary cells.
#pragma once

namespace vesk::detail {

// What a stored value is and how it is written.  The byte is part of the
// interface: callers hold values by the pointer to it, and the binary type
// bytes are also public as VESK_BINTEXT_FILE, VESK_BINTEXT_MIME and
// VESK_BINTEXT_TEMPORARY.  A first byte below 0x80 is no value at all.
enum class ValueType : unsigned char {
  untyped = 0x80,            // 0x80 to 0xBF: the form is chosen when it is first needed
  word = 0xC0,               // bare word
  sglq = 0xC1,               // in single quotes
  dblq = 0xC2,               // in double quotes
  text = 0xC3,               // text field between lines beginning with ";"
  bintext_file = 0xC4,       // binary section, raw in a file object
  bintext_mime = 0xC5,       // binary section, still text-encoded in the file being read
  bintext_temporary = 0xC6,  // binary section, raw in the tree's temporary file
  bkts = 0xC9,               // bracketed list
  brcs = 0xCA,               // braced table
  prns = 0xCB,               // parenthesised list
  tdqs = 0xCC,               // in triple double quotes
  tsqs = 0xCD,               // in triple single quotes
  null = 0xFF,               // the bare null markers "." and "?"
};

constexpr unsigned char type_byte(ValueType type) { return static_cast<unsigned char>(type); }
constexpr char type_char(ValueType type) { return static_cast<char>(type); }

// The type of a stored value (a pointer to its type byte, not null).
inline ValueType type_of(const char *value) {
  return static_cast<ValueType>(static_cast<unsigned char>(value[0]));
}

// A classified value (from 0xC0 on); an untyped one still needs its form.
constexpr bool is_typed(ValueType type) { return type >= ValueType::word; }

constexpr bool is_binary_type(ValueType type) {
  return type >= ValueType::bintext_file && type <= ValueType::bintext_temporary;
}

// The ten types a value written as CIF text can have.
constexpr bool is_text_type(ValueType type) {
  switch (type) {
    case ValueType::word: case ValueType::sglq: case ValueType::dblq: case ValueType::text:
    case ValueType::bkts: case ValueType::brcs: case ValueType::prns: case ValueType::tdqs:
    case ValueType::tsqs: case ValueType::null:
      return true;
    default:
      return false;
  }
}

// True for a stored value (null, or a pointer to its type byte) that is a
// binary cell.
inline bool is_binary_value(const char *value) {
  return value != nullptr && is_binary_type(type_of(value));
}

}  // namespace vesk::detail
