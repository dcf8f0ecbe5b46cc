// NumPy's .npy format: a magic string, a version, a header length, and a
// Python dictionary literal describing the array, then the elements.
#include "cli_npy.h"

#include <cctype>
#include <cstdint>
#include <limits>

namespace vesk_cli {

namespace {

// Writes the header that precedes an array's elements and reads such a header back, testing it
// against the bytes behind it. On the reading side, read_npy_header checks the fixed prefix, then
// moves a Literal, one cursor over the dictionary text, from key to key. The type string is kept
// aside until the dictionary has been accepted whole; parse_descr then turns it into an
// ElementType, and the shape is multiplied out and compared with the data size. Refusals go
// through fail, which stores the cause and yields false. On the writing side, npy_header joins the
// texts of npy_descr and shape_text and pads the result.
constexpr char kMagic[] = "\x93NUMPY";
// Given apart from the array because kMagic also holds a terminating NUL, which must enter neither
// the comparison nor a written header.
constexpr size_t kMagicSize = 6;
// NumPy allows 64 dimensions; a longer shape is not a file it wrote.
constexpr size_t kMaxDimensions = 64;

// The header dictionary, read as the small subset of Python literals that
// numpy.save writes: strings, True/False, tuples of integers.
class Literal {
 public:
  explicit Literal(std::string_view text) : text_(text) {}

  size_t position() const { return at_; }
  bool at_end() const { return at_ >= text_.size(); }
  // The '\0' at the end equals none of the characters the parser asks for, so callers need no end
  // test of their own.
  char peek() const { return at_end() ? '\0' : text_[at_]; }

  void skip_space() {
    while (!at_end() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  // Consumes c only on a match, so a caller can try one character and then another; leading space
  // is skipped either way.
  bool take(char c) {
    skip_space();
    if (peek() != c)
      return false;
    ++at_;
    return true;
  }

  bool string(std::string *out) {
    skip_space();
    const char quote = peek();
    if (quote != '\'' && quote != '"')
      return false;
    // The closing quote must be the same character as the opening one. The cursor moves only on
    // success, so an error message points at the opening quote.
    const size_t end = text_.find(quote, at_ + 1);
    if (end == std::string_view::npos)
      return false;
    *out = std::string(text_.substr(at_ + 1, end - at_ - 1));
    // numpy.save never writes escapes; a backslash is a file it did not write.
    if (out->find('\\') != std::string::npos)
      return false;
    at_ = end + 1;
    return true;
  }

  bool word(std::string_view w) {
    skip_space();
    if (text_.substr(at_, w.size()) != w)
      return false;
    // The word must end here: "True1" or "True_x" is not True.
    const size_t next = at_ + w.size();
    if (next < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[next])) || text_[next] == '_'))
      return false;
    at_ = next;
    return true;
  }

  // A non-negative integer (Python 2 wrote a trailing L on longs).
  // *overflow is set when it does not fit a size_t.
  bool integer(size_t *out, bool *overflow) {
    skip_space();
    if (!std::isdigit(static_cast<unsigned char>(peek())))
      return false;
    size_t value = 0;
    while (std::isdigit(static_cast<unsigned char>(peek()))) {
      const size_t digit = static_cast<size_t>(text_[at_] - '0');
      // Tested before multiplying, so value never wraps. With a 64-bit size_t, 1844674407370955161
      // followed by 5 gives exactly the maximum and passes; followed by 6 it sets *overflow. The
      // remaining digits are still consumed, which leaves the cursor behind the number.
      if (value > (std::numeric_limits<size_t>::max() - digit) / 10)
        *overflow = true;
      else
        value = value * 10 + digit;
      ++at_;
    }
    if (peek() == 'L' || peek() == 'l')
      ++at_;
    *out = value;
    return true;
  }

 private:
  // A view, not a copy: the bytes must outlive the Literal.
  std::string_view text_;
  // Stays at or below text_.size(); word() relies on this, since substr throws for a start beyond
  // the end.
  size_t at_ = 0;
};

// Returns false in every case, so that a caller can store the cause and refuse in one statement.
bool fail(std::string *why, std::string text) {
  *why = std::move(text);
  return false;
}

// The element type a NumPy type string names, when Vesk can store it.
bool parse_descr(const std::string &descr, NpyHeader *header, std::string *why) {
  const std::string refusal = "element type '" + descr +
                              "' is not supported (integers of 1, 2, 4 or 8 bytes and IEEE reals of 4 or 8 bytes are)";
  // Order, kind and a one-digit size, as in "<i4"; longer strings such as "<c16" stop here.
  if (descr.size() != 3)
    return fail(why, refusal);
  const char order = descr[0], kind = descr[1], size = descr[2];
  ElementType type;
  if (size < '1' || size > '8')
    return fail(why, refusal);
  type.size = static_cast<size_t>(size - '0');
  if (kind == 'i') {
    type.is_signed = true;
  } else if (kind == 'u') {
    type.is_signed = false;
  } else if (kind == 'f') {
    type.real = true;
    if (type.size != 4 && type.size != 8)
      return fail(why, refusal);
  } else {
    return fail(why, refusal);
  }
  // Sizes 3, 5, 6 and 7 pass the digit range test above and are refused here.
  if (type.size != 1 && type.size != 2 && type.size != 4 && type.size != 8)
    return fail(why, refusal);
  // '|' (no byte order) is for single bytes; '<' and '>' are the two orders.
  if (order == '<' || (order == '|' && type.size == 1)) {
    header->big_endian = false;
  } else if (order == '>') {
    // A single byte has no order, so ">u1" is read like "|u1".
    header->big_endian = type.size > 1;
  } else {
    return fail(why, "element type '" + descr + "' has no byte order that can be read ('<' or '>')");
  }
  header->type = type;
  return true;
}

}  // namespace

std::string element_type_text(const ElementType &type) {
  std::string name = type.real ? "float" : (type.is_signed ? "int" : "uint");
  return name + std::to_string(type.size * 8);
}

std::string npy_descr(const ElementType &type) {
  std::string descr = type.size == 1 ? "|" : "<";
  descr += type.real ? 'f' : (type.is_signed ? 'i' : 'u');
  descr += std::to_string(type.size);
  return descr;
}

std::string shape_text(const std::vector<size_t> &shape) {
  std::string text = "(";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i)
      text += ", ";
    text += std::to_string(shape[i]);
  }
  // Python reads "(7)" as a plain integer; the comma makes it a tuple. An empty shape gives "()".
  if (shape.size() == 1)
    text += ',';
  return text + ")";
}

std::string npy_header(const ElementType &type, const std::vector<size_t> &shape) {
  std::string dict = "{'descr': '" + npy_descr(type) + "', 'fortran_order': False, 'shape': " + shape_text(shape) + ", }";
  // Magic, version and length take 10 bytes; the dictionary with its
  // padding and newline fills the rest up to a multiple of 64, so that the
  // elements begin aligned.
  const size_t unpadded = kMagicSize + 4 + dict.size() + 1;
  // For "<i4" and shape (512, 256) the dictionary has 63 characters, so unpadded is 6 + 4 + 63 + 1
  // = 74 and 54 spaces bring the header to 128 bytes. The outer % 64 adds nothing when the size
  // already fits.
  dict.append((64 - unpadded % 64) % 64, ' ');
  dict += '\n';
  std::string header(kMagic, kMagicSize);
  header += '\x01';
  header += '\x00';
  // Low byte first. The length counts padding and newline but not the 10 bytes before them: 118 in
  // the example above.
  header += static_cast<char>(dict.size() & 0xFF);
  header += static_cast<char>((dict.size() >> 8) & 0xFF);
  return header + dict;
}

// *header is reset first and filled along the way, so after a false return it may hold part of the
// values and must not be used.
bool read_npy_header(std::string_view bytes, NpyHeader *header, std::string *why) {
  *header = NpyHeader{};
  if (bytes.size() < kMagicSize || bytes.substr(0, kMagicSize) != std::string_view(kMagic, kMagicSize))
    return fail(why, "not a NumPy .npy file (it does not begin with \\x93NUMPY)");
  if (bytes.size() < kMagicSize + 2)
    return fail(why, "NumPy file ends inside its version");
  const unsigned major = static_cast<unsigned char>(bytes[6]), minor = static_cast<unsigned char>(bytes[7]);
  if ((major != 1 && major != 2 && major != 3) || minor != 0)
    return fail(why, "NumPy format version " + std::to_string(major) + "." + std::to_string(minor) +
                         " is not supported (1.0, 2.0 and 3.0 are)");
  // Version 1.0 gives the header length in two bytes, 2.0 and 3.0 in four.
  const size_t length_size = major == 1 ? 2 : 4;
  const size_t start = kMagicSize + 2 + length_size;
  if (bytes.size() < start)
    return fail(why, "NumPy file ends inside its header length");
  size_t length = 0;
  // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the higher
  // ones. The bytes 0x76 0x00 give 118.
  for (size_t k = 0; k < length_size; ++k)
    length |= static_cast<size_t>(static_cast<unsigned char>(bytes[8 + k])) << (8 * k);
  // Subtracting cannot wrap, as the file was just found to hold at least start bytes; start +
  // length might.
  if (length > bytes.size() - start)
    return fail(why, "header length " + std::to_string(length) + " runs past the end of the file (" +
                         std::to_string(bytes.size()) + " bytes)");
  header->data_offset = start + length;

  Literal text(bytes.substr(start, length));
  const auto bad = [&](const std::string &what) {
    return fail(why, "header is not the dictionary numpy.save writes: " + what + " at byte " +
                         std::to_string(start + text.position()));
  };
  if (!text.take('{'))
    return bad("no '{'");
  bool seen_descr = false, seen_order = false, seen_shape = false;
  std::string descr;
  // Closing at the top of the loop accepts the comma that numpy.save leaves before '}'.
  for (;;) {
    if (text.take('}'))
      break;
    std::string key;
    if (!text.string(&key))
      return bad("a key that is not a quoted string");
    if (!text.take(':'))
      return bad("no ':' after '" + key + "'");
    if (key == "descr") {
      if (seen_descr)
        return bad("'descr' given twice");
      seen_descr = true;
      text.skip_space();
      if (text.peek() == '[')
        return fail(why, "structured element types (a 'descr' list of fields) are not supported");
      if (!text.string(&descr))
        return bad("a 'descr' that is not a quoted string");
    } else if (key == "fortran_order") {
      if (seen_order)
        return bad("'fortran_order' given twice");
      seen_order = true;
      if (text.word("True"))
        header->fortran_order = true;
      else if (text.word("False"))
        header->fortran_order = false;
      else
        return bad("a 'fortran_order' that is neither True nor False");
    } else if (key == "shape") {
      if (seen_shape)
        return bad("'shape' given twice");
      seen_shape = true;
      if (!text.take('('))
        return bad("a 'shape' that is not a tuple");
      bool overflow = false;
      // Closing here covers "()", the shape of a single value without dimensions, and the trailing
      // comma of "(7,)".
      while (!text.take(')')) {
        size_t d = 0;
        if (!text.integer(&d, &overflow))
          return bad("a 'shape' entry that is not a non-negative integer");
        if (header->shape.size() == kMaxDimensions)
          return fail(why, "shape has more than " + std::to_string(kMaxDimensions) + " dimensions");
        header->shape.push_back(d);
        if (!text.take(',')) {
          if (!text.take(')'))
            return bad("no ',' or ')' in 'shape'");
          break;
        }
      }
      if (overflow)
        return fail(why, "a dimension of the shape is too large");
    } else {
      return bad("an unexpected key '" + key + "'");
    }
    if (!text.take(',')) {
      if (!text.take('}'))
        return bad("no ',' or '}' after '" + key + "'");
      break;
    }
  }
  // Skips the padding and the newline, which belong to the header length.
  text.skip_space();
  if (!text.at_end())
    return bad("text after the dictionary");
  if (!seen_descr || !seen_order || !seen_shape)
    return fail(why, std::string("header lacks '") + (!seen_descr ? "descr" : !seen_order ? "fortran_order" : "shape") +
                         "'");
  if (!parse_descr(descr, header, why))
    return false;

  // The element count and the bytes it needs must fit in memory's address
  // range before they are compared with what the file holds.
  size_t elements = 1;
  size_t needed = 0;
  // An empty shape leaves the count at 1. A shape of (512, 256) gives 131072 elements, or 524288
  // bytes at 4 bytes each.
  for (size_t d : header->shape)
    if (__builtin_mul_overflow(elements, d, &elements))
      return fail(why, "shape " + shape_text(header->shape) + " holds more elements than can be addressed");
  if (__builtin_mul_overflow(elements, header->type.size, &needed))
    return fail(why, "shape " + shape_text(header->shape) + " holds more elements than can be addressed");
  header->elements = elements;
  const size_t held = bytes.size() - header->data_offset;
  // Equality is required, so a truncated file and one with extra bytes at its end are both
  // refused.
  if (held != needed)
    return fail(why, "shape " + shape_text(header->shape) + " of '" + descr + "' needs " + std::to_string(needed) +
                         " bytes of data; the file holds " + std::to_string(held));
  return true;
}

}  // namespace vesk_cli
