// vesk create: a CBF image from a NumPy .npy file or from raw pixels, with
// the experiment's metadata taken from a CIF header when one is given.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli_commands.h"
#include "cli_common.h"
#include "cli_npy.h"

namespace vesk_cli {

namespace {

// Turns an .npy file or bare pixels into a CBF image, either inside a copied header tree or in a
// new one. run_create checks the options into a Settings and hands it to create, which loads the
// pixels into an Array (C order, local byte order), obtains a tree, builds the categories around
// the image, stores and re-reads the pixels, and then writes the output. Steps that fail fill a
// Failure, which run_create reports. The tree must have its image structure before the pixels go
// in, because the array name found there is needed to read them back. The output is opened last,
// after the comparison has passed.
const char kHelp[] =
    "usage: vesk create [OPTIONS] --from-npy IN.npy OUT.cbf\n"
    "       vesk create [OPTIONS] --from-raw WIDTHxHEIGHT:TYPE IN OUT.cbf\n"
    "\n"
    "Builds a CBF file holding one image (or a one- or three-dimensional\n"
    "array) as an imgCIF detector image: the experiment, its detector, the\n"
    "detector element and its frame (_diffrn, _diffrn_detector,\n"
    "_diffrn_detector_element, _diffrn_data_frame), the array's axes\n"
    "(_array_structure_list: precedence 1 is the width, the fastest axis),\n"
    "its encoding (_array_structure) and the compressed pixels (_array_data),\n"
    "so that vesk info, vesk extract and the library's image functions read\n"
    "it back with its width and height.\n"
    "\n"
    "--from-npy reads a NumPy .npy file (format 1.0, 2.0 or 3.0) of 1 to 3\n"
    "dimensions, shape slowest first: (HEIGHT, WIDTH) is an image.  Its\n"
    "elements may be '<i1' to '<i8', '<u1' to '<u8', '<f4' or '<f8';\n"
    "elements stored most significant byte first ('>i4', ...) are swapped,\n"
    "and a Fortran-order file (fortran_order True) is transposed into C\n"
    "order, so that the CBF holds the array numpy.load gives.\n"
    "\n"
    "--from-raw reads bare pixels, least significant byte first, row after\n"
    "row with the width varying fastest: WIDTHxHEIGHT (or WIDTH, or\n"
    "WIDTHxHEIGHTxDEPTH) in pixels and the element TYPE, one of int8,\n"
    "uint8, int16, uint16, int32, uint32, int64, uint64, float32, float64\n"
    "(or i8, u8, i16, u16, i32, u32, i64, u64, f32, f64: the number is in\n"
    "bits, so i8 is one byte, unlike NumPy's '<i8').  IN must hold exactly\n"
    "WIDTH x HEIGHT elements.\n"
    "\n"
    "With --header FILE.cif, the output begins as a copy of that file (every\n"
    "data block, category and value; a binary section in it stays too, unless\n"
    "it is the image's own).  The image goes into its first data block, onto\n"
    "the detector element that the header's _diffrn_data_frame gives (the\n"
    "missing links of that chain are added), and the header's\n"
    "_array_structure_list rows for that array keep their axes, directions\n"
    "and axis sets with their dimensions set.  An axis whose direction is\n"
    "\"decreasing\" is stored mirrored, as the imgCIF image functions do.\n"
    "Without --header the data block is named after OUT.\n"
    "\n"
    "The image carries an MD5 digest of its compressed bytes, and is decoded\n"
    "again before it is written and compared with the input, so that a\n"
    "compression that cannot hold the values exactly is an error, not a\n"
    "changed image.  OUT appears only whole, and not at all when anything\n"
    "fails; a replaced file keeps its mode, a symbolic link is followed, a\n"
    "FIFO or a device is written directly; \"-\" is the standard output, and\n"
    "IN \"-\" the standard input.  A compressed IN or header (gzip, bzip2, xz)\n"
    "is read as the file it holds.\n"
    "\n"
    "options:\n"
    "      --from-npy           IN is a NumPy .npy file\n"
    "      --from-raw SPEC      IN holds raw pixels: WIDTHxHEIGHT:TYPE\n"
    "  -c, --compression NAME   byte-offset (the default for integers), none\n"
    "                           (the default for reals), packed, packed-v2,\n"
    "                           or canonical (elements of 1 to 4 bytes); append\n"
    "                           ,flat or ,uncorrelated for the packed schemes;\n"
    "                           byte_offset and packed_v2 are the same names\n"
    "      --header FILE        the metadata to start from, a CIF or CBF file\n"
    "      --compress-output NAME  compress OUT whole with gz, bz2 or xz, or not\n"
    "                           (none); NAME:1 (fastest) to NAME:9 (smallest)\n"
    "                           choose the level; by default an OUT named .gz,\n"
    "                           .bz2 or .xz is compressed so\n"
    "  -v, --verbose            also show what the reader logged and the\n"
    "                           library's own warnings\n"
    "  -h, --help               this text\n";

// These stand in the same order as the options in kOptions; a new option has to be added at the
// same place in both.
enum { kOptHelp, kOptFromNpy, kOptFromRaw, kOptCompression, kOptHeader, kOptVerbose, kOptCompressOutput };
// A colon marks an option that takes a value, and a letter before the parentheses is its short
// form, as with -c and --compression.
constexpr const char *kOptions = "h(help)(from-npy)(from-raw):c(compression):(header):v(verbose)(compress-output):";

// Names given to what the output needs and the header does not hold.
constexpr const char *kExperiment = "EXPERIMENT_1";
constexpr const char *kDetector = "DETECTOR_1";
constexpr const char *kElement = "ELEMENT_1";
constexpr const char *kFrame = "FRAME_1";
// Becomes the array's name when the frame's row has no array_id of its own.
constexpr const char *kArray = "IMAGE_1";

// A failure: the file it concerns, the error flags and the cause.
struct Failure {
  // Usually the input, the header or the output, whichever the user has to look at.
  std::string file;
  int flags = 0;
  // May stay empty, as when rewinding the header fails for a reason other than a missing data
  // block; the flags then carry the cause.
  std::string detail;
};

bool failed(Failure *f, std::string file, int flags, std::string detail) {
  *f = {std::move(file), flags, std::move(detail)};
  // The constant result lets a bool function record the failure and leave in one statement, return
  // failed(...).
  return false;
}

// An array held in memory: C order, local byte order, slowest dimension
// first.
struct Array {
  ElementType type;
  // An image of width 2463 and height 2527 is {2527, 2463} here, the reverse of the order in
  // --from-raw.
  std::vector<size_t> shape;
  // to_c_order and store_image take it to hold the product of the shape times the element size,
  // with no header in front.
  std::string bytes;
};

struct TypeName {
  const char *name;
  const char *short_name;
  ElementType type;
};

// The braces give the size in bytes, then signed, then real. Reals are marked signed as well,
// which agrees with the t.real || t.is_signed passed when the pixels are read back.
constexpr TypeName kTypes[] = {
    {"int8", "i8", {1, true, false}},     {"uint8", "u8", {1, false, false}},
    {"int16", "i16", {2, true, false}},   {"uint16", "u16", {2, false, false}},
    {"int32", "i32", {4, true, false}},   {"uint32", "u32", {4, false, false}},
    {"int64", "i64", {8, true, false}},   {"uint64", "u64", {8, false, false}},
    {"float32", "f32", {4, true, true}},  {"float64", "f64", {8, true, true}},
};

// Parses "WIDTHxHEIGHT:TYPE" (one to three dimensions, fastest first).
bool parse_raw_spec(std::string_view spec, ElementType *type, std::vector<size_t> *shape,
                    std::string *why) {
  // The last colon separates the type, so anything odd before it is left for the dimension check
  // to refuse.
  const size_t colon = spec.rfind(':');
  if (colon == std::string_view::npos) {
    *why = "--from-raw needs WIDTHxHEIGHT:TYPE, for example 2463x2527:int32";
    return false;
  }
  std::string name(spec.substr(colon + 1));
  // Type names match in any case, so INT32 works; the message below quotes the spelling the user
  // gave.
  for (char &c : name)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool known = false;
  for (const TypeName &t : kTypes) {
    // Both spellings count bits, so "i8" gives an element of one byte and "i64" one of eight.
    if (name == t.name || name == t.short_name) {
      *type = t.type;
      known = true;
    }
  }
  if (!known) {
    *why = "unknown element type '" + std::string(spec.substr(colon + 1)) +
           "' (int8, uint8, int16, uint16, int32, uint32, int64, uint64, float32, float64)";
    return false;
  }
  std::vector<size_t> fastest_first;
  std::string_view dims = spec.substr(0, colon);
  for (;;) {
    // At the last dimension x is npos, and substr(0, npos) then takes all that is left.
    const size_t x = dims.find_first_of("xX");
    const std::string_view part = dims.substr(0, x);
    size_t value = 0;
    // INT_MAX has ten digits, so a longer part is refused before any arithmetic and the value
    // stays below 10^10 while it is built. An empty part, as in "10x" or "x10", is refused too.
    bool ok = !part.empty() && part.size() <= 10;
    for (char c : part)
      ok = ok && c >= '0' && c <= '9';
    // The digits are added up after the whole part has been checked; a bad character leaves value
    // at 0.
    for (char c : part)
      if (ok)
        value = value * 10 + static_cast<size_t>(c - '0');
    // Library dimensions have to fit an int, and a zero would make an empty array, so both ends
    // are checked here.
    if (!ok || value == 0 || value > static_cast<size_t>(INT_MAX)) {
      *why = "--from-raw dimensions must be whole numbers from 1 to " + std::to_string(INT_MAX) +
             ", fastest first (WIDTHxHEIGHT): '" + std::string(spec.substr(0, colon)) + "'";
      return false;
    }
    fastest_first.push_back(value);
    if (x == std::string_view::npos)
      break;
    // Drops the part just read and its separator: "2463x2527" becomes "2527" for the next round.
    dims.remove_prefix(x + 1);
  }
  if (fastest_first.size() > 3) {
    *why = "--from-raw takes 1 to 3 dimensions (WIDTHxHEIGHTxDEPTH at most)";
    return false;
  }
  // Reverses the order typed by the user into the Array order: "2463x2527" was collected as {2463,
  // 2527} and becomes {2527, 2463}.
  shape->assign(fastest_first.rbegin(), fastest_first.rend());
  return true;
}

// The whole of a file, or of the standard input for "-", but no more than
// `limit` bytes (beyond which the input is wrong anyway).  Returns 0 or
// error flags, with *why the system's reason.
int read_whole(const std::string &path, size_t limit, std::string *bytes, std::string *why) {
  // Stays stdin for "-", which is also how the end of the function knows not to close it.
  FILE *f = stdin;
  if (path != "-") {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      *why = std::strerror(errno);
      return VESK_ERR_FILEOPEN;
    }
    // Opening a folder for reading can succeed on some systems and fail later with a less clear
    // message, so it is refused by name here.
    if (S_ISDIR(st.st_mode)) {
      *why = "is a folder";
      return VESK_ERR_FILEOPEN;
    }
    // IN.npy.gz (gzip, bzip2, xz) is read as the file it holds.
    if (const int err = open_input(path, &f, why, nullptr))
      return err;
    // The size is a hint that saves reallocations; for a compressed file the bytes read can
    // outnumber it, and append then grows the string. The limit keeps a huge file from reserving
    // more than will be read.
    if (S_ISREG(st.st_mode) && st.st_size > 0)
      bytes->reserve(std::min(static_cast<size_t>(st.st_size), limit));
  }
  char chunk[1 << 16];
  size_t n;
  // Each request is cut to what is left of the limit, so bytes ends at the limit at most. With a
  // limit of 401 and 400 bytes read, the next request is for one byte.
  while (bytes->size() < limit && (n = std::fread(chunk, 1, std::min(sizeof chunk, limit - bytes->size()), f)) > 0)
    bytes->append(chunk, n);
  // A short read can be the end or an error, and ferror tells them apart; it is asked before
  // fclose makes the stream invalid.
  const bool ok = !std::ferror(f);
  if (!ok)
    *why = std::string("read failed: ") + std::strerror(errno);
  if (f != stdin)
    std::fclose(f);
  return ok ? 0 : VESK_ERR_FILEREAD;
}

// Reverses the bytes of every element: most significant byte first to
// least significant first, or the other way.
void swap_elements(std::string *bytes, size_t size) {
  // Elements of one byte have no byte order.
  if (size < 2)
    return;
  // Works on whole elements from offset 0, so the data must begin at the first element; a tail
  // shorter than one element is left as it is.
  for (size_t i = 0; i + size <= bytes->size(); i += size)
    std::reverse(bytes->begin() + static_cast<std::ptrdiff_t>(i),
                 bytes->begin() + static_cast<std::ptrdiff_t>(i + size));
}

// Elements stored least significant byte first, in local byte order.
void from_little_endian(std::string *bytes, size_t size) {
  // Reversal is its own inverse, so the same swap serves here; on a little-endian machine the
  // function does nothing.
  if constexpr (std::endian::native == std::endian::big)
    swap_elements(bytes, size);
}

// A Fortran-order array (first index fastest) rearranged into C order
// (last index fastest), for one to three dimensions.
std::string to_c_order(const std::string &bytes, const std::vector<size_t> &shape, size_t size) {
  // With one dimension both orders are the same.
  if (shape.size() < 2)
    return bytes;
  std::string out(bytes.size(), '\0');
  // A two-dimensional array gets a third dimension of 1, so the one loop below serves both cases.
  const size_t d0 = shape[0], d1 = shape[1], d2 = shape.size() == 3 ? shape[2] : 1;
  size_t to = 0;
  // The loops visit the elements in C order while the source index follows Fortran order, i + d0 *
  // (j + d1 * k). For shape {2, 3}, element (0, 1) is read from position 2 and written to position
  // 1. The source must hold every element the shape states.
  for (size_t i = 0; i < d0; ++i)
    for (size_t j = 0; j < d1; ++j)
      for (size_t k = 0; k < d2; ++k, to += size)
        std::memcpy(&out[to], &bytes[(i + d0 * (j + d1 * k)) * size], size);
  return out;
}

bool check_shape(const std::string &path, const std::vector<size_t> &shape, Failure *f) {
  // An empty shape is NumPy's scalar, which has no axis to describe.
  if (shape.empty() || shape.size() > 3)
    return failed(f, path, VESK_ERR_FORMAT,
                  "shape " + shape_text(shape) + " has " + std::to_string(shape.size()) +
                      " dimensions; a CBF array has 1 to 3");
  for (size_t d : shape) {
    if (d == 0)
      return failed(f, path, VESK_ERR_FORMAT, "shape " + shape_text(shape) + " holds no elements");
    // The library's dimensions are held to the range of an int, the same bound that parse_raw_spec
    // sets for raw input.
    if (d > static_cast<size_t>(INT_MAX))
      return failed(f, path, VESK_ERR_FORMAT,
                    "shape " + shape_text(shape) + ": a CBF dimension is at most " + std::to_string(INT_MAX));
  }
  return true;
}

bool load_npy(const std::string &path, Array *array, Failure *f) {
  std::string why;
  // No limit is set, because the size is known only from the header inside the file.
  if (int err = read_whole(path, SIZE_MAX, &array->bytes, &why))
    return failed(f, path, err, why);
  NpyHeader header;
  if (!read_npy_header(array->bytes, &header, &why))
    return failed(f, path, VESK_ERR_FORMAT, why);
  // The shape is checked before the rearranging, since to_c_order handles no more than three
  // dimensions.
  if (!check_shape(path, header.shape, f))
    return false;
  // The header goes first, so that element 0 lies at offset 0 as the swapping and transposing
  // below expect.
  array->bytes.erase(0, header.data_offset);
  if (header.big_endian)
    swap_elements(&array->bytes, header.type.size);
  else
    from_little_endian(&array->bytes, header.type.size);
  // Only the bytes are rearranged; the shape keeps its order, slowest first, and now describes
  // them in C order.
  if (header.fortran_order)
    array->bytes = to_c_order(array->bytes, header.shape, header.type.size);
  array->type = header.type;
  array->shape = header.shape;
  return true;
}

bool load_raw(const std::string &path, const ElementType &type, const std::vector<size_t> &shape,
              Array *array, Failure *f) {
  // Starts from the element size, so the product is a count of bytes: 2463x2527 int32 needs 4 *
  // 2527 * 2463 = 24896004.
  size_t needed = type.size;
  // Each dimension fits an int, but three of them multiplied can still exceed size_t, so every
  // step is checked.
  for (size_t d : shape)
    if (__builtin_mul_overflow(needed, d, &needed))
      return failed(f, path, VESK_ERR_FORMAT, "the dimensions hold more elements than can be addressed");
  std::string dims;
  // Walked backwards to show the dimensions as the user typed them, fastest first.
  for (auto it = shape.rbegin(); it != shape.rend(); ++it)
    dims += (dims.empty() ? "" : "x") + std::to_string(*it);
  const std::string expected = dims + " " + element_type_text(type) + " needs " + std::to_string(needed) + " bytes";
  struct stat st;
  // A regular file of the wrong size is refused before it is read
  // (a compressed one only once it is decompressed).
  if (path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<unsigned long long>(st.st_size) != needed && file_compression_of(path) == VESK_FILE_PLAIN)
    return failed(f, path, VESK_ERR_FORMAT, "holds " + std::to_string(st.st_size) + " bytes; " + expected);
  std::string why;
  // One byte more than needed is enough to tell that there is too much.
  if (int err = read_whole(path, needed == SIZE_MAX ? needed : needed + 1, &array->bytes, &why))
    return failed(f, path, err, why);
  // The one extra byte shows that there is too much, not how much, hence "more than" here and an
  // exact count for short input below.
  if (array->bytes.size() > needed)
    return failed(f, path, VESK_ERR_FORMAT, "holds more than " + std::to_string(needed) + " bytes; " + expected);
  if (array->bytes.size() != needed)
    return failed(f, path, VESK_ERR_FORMAT, "holds " + std::to_string(array->bytes.size()) + " bytes; " + expected);
  // Swapped after the size check, when the bytes are known to be whole elements.
  from_little_endian(&array->bytes, type.size);
  array->type = type;
  array->shape = shape;
  return true;
}

// ---- The imgCIF structure around the image ----

bool is_missing(const char *v) { return !v || !*v || ((v[0] == '?' || v[0] == '.') && v[1] == '\0'); }

// The current row's text in `column`, empty when the column, the value or
// its text is missing.
std::string row_text(vesk_handle h, const char *column) {
  // The order of the tests matters: the value is asked for only when the column was found, and it
  // is examined only when the call succeeded.
  const char *v = nullptr;
  if (vesk_find_column(h, column) != 0 || vesk_get_value(h, &v) != 0 || is_missing(v))
    return {};
  return v;
}

int set_in_row(vesk_handle h, const char *column, const std::string &value) {
  // Moves the cursor to the column, adding it if needed, and keeps the row; the value then goes
  // into the current row. Callers that still need their former column have to select it again.
  VESK_TRY_CLI(vesk_require_column(h, column));
  return vesk_set_value(h, value.c_str());
}

// Leaves the cursor on the first row of `category` whose `key` is `value`,
// adding the category, the column and the row as needed; *added says
// whether the row is new.
int find_or_add_row(vesk_handle h, const char *category, const char *key, const std::string &value,
                    bool *added) {
  // Asked before vesk_require_category, which would create the category and hide that it was
  // absent.
  const bool fresh = vesk_find_category(h, category) == VESK_ERR_NOTFOUND;
  VESK_TRY_CLI(vesk_require_category(h, category));
  // A category made here lists its own identifier first.
  if (fresh)
    VESK_TRY_CLI(vesk_require_column(h, "id"));
  // Selects the key column, which vesk_find_row then searches and in which the new row's value is
  // set.
  VESK_TRY_CLI(vesk_require_column(h, key));
  const int err = vesk_find_row(h, value.c_str());
  *added = err == VESK_ERR_NOTFOUND;
  // Covers both success, with the cursor on the row found, and any other error; a row is added
  // only when the search says there is none.
  if (err != VESK_ERR_NOTFOUND)
    return err;
  VESK_TRY_CLI(vesk_new_row(h));
  return vesk_set_value(h, value.c_str());
}

// The current row's identifier in column `column`, given `fallback` when it
// has none.
int ensure_id(vesk_handle h, const char *column, const char *fallback, std::string *id) {
  *id = row_text(h, column);
  // An identifier in the header wins over the fallback, so the links other categories make to it
  // still hold.
  if (!id->empty())
    return 0;
  *id = fallback;
  return set_in_row(h, column, *id);
}

// Makes sure that the data block under the cursor leads from its
// experiment to the array of its first detector element, adding what is
// missing of that chain, and that the array has "array_structure_list"
// rows for its `dimensions` axes.  *array_id receives the array's name.
int build_image_structure(vesk_handle h, size_t dimensions, std::string *array_id) {
  // Borrowed from the library and used again for the array's name further down, so the
  // experiment's name is copied before the tree is changed.
  const char *text = nullptr;
  VESK_TRY_CLI(vesk_require_diffrn_id(h, &text, kExperiment));
  const std::string experiment = text;
  bool added = false;
  std::string detector, element;
  // Each link uses the identifier found or set by the one before: experiment to detector by
  // diffrn_id, detector to element by detector_id, element to frame by detector_element_id, and
  // the frame's array_id names the array. The calls depend on the cursor staying on the row just
  // found.
  VESK_TRY_CLI(find_or_add_row(h, "diffrn_detector", "diffrn_id", experiment, &added));
  VESK_TRY_CLI(ensure_id(h, "id", kDetector, &detector));
  VESK_TRY_CLI(find_or_add_row(h, "diffrn_detector_element", "detector_id", detector, &added));
  VESK_TRY_CLI(ensure_id(h, "id", kElement, &element));
  // Older files name the frame category "diffrn_frame_data".
  const char *frames = "diffrn_data_frame";
  // The older name is used only when the newer category is absent and the older one exists; with
  // neither, diffrn_data_frame is created.
  if (vesk_find_category(h, frames) == VESK_ERR_NOTFOUND && vesk_find_category(h, "diffrn_frame_data") == 0)
    frames = "diffrn_frame_data";
  VESK_TRY_CLI(find_or_add_row(h, frames, "detector_element_id", element, &added));
  // A frame row that was already there keeps its own id and binary_id; only a new row is given
  // them.
  if (added) {
    VESK_TRY_CLI(set_in_row(h, "id", kFrame));
    VESK_TRY_CLI(set_in_row(h, "binary_id", "1"));
  }
  std::string array;
  // Applies to old rows as well, since a header may describe a frame without naming its array.
  VESK_TRY_CLI(ensure_id(h, "array_id", kArray, &array));
  // The library's own lookup must now find the same array.
  VESK_TRY_CLI(vesk_get_array_id(h, 0, &text));
  // The call can succeed and still give no usable name, and the rows below need one.
  if (is_missing(text))
    return VESK_ERR_NOTFOUND;
  *array_id = text;

  // The encoding's description comes before the axes and the data.
  VESK_TRY_CLI(vesk_require_category(h, "array_structure"));
  VESK_TRY_CLI(vesk_require_column(h, "id"));
  VESK_TRY_CLI(vesk_require_category(h, "array_structure_list"));
  VESK_TRY_CLI(vesk_require_column(h, "array_id"));
  // Indexed by precedence, 1 to 3; entry 0 is unused.
  bool present[4] = {};
  unsigned int rows = 0;
  VESK_TRY_CLI(vesk_count_rows(h, &rows));
  for (unsigned int r = 0; r < rows; ++r) {
    VESK_TRY_CLI(vesk_select_row(h, r));
    // Rows of other arrays may share this category and must not count as axes of this one.
    if (row_text(h, "array_id") != *array_id)
      continue;
    const std::string p = row_text(h, "precedence");
    // Exact text is compared, so a missing or different precedence does not mark an axis as
    // present.
    if (p == "1" || p == "2" || p == "3")
      present[p[0] - '0'] = true;
  }
  // Fills the gaps only: if a two-dimensional image has a row for precedence 1, just precedence 2
  // is added. For three dimensions the loop runs to 3.
  for (size_t p = 1; p <= dimensions; ++p) {
    if (present[p])
      continue;
    // The scan above and set_in_row leave the cursor on other columns, so array_id is selected
    // again before each new row takes its value.
    VESK_TRY_CLI(vesk_find_column(h, "array_id"));
    VESK_TRY_CLI(vesk_new_row(h));
    VESK_TRY_CLI(vesk_set_value(h, array_id->c_str()));
    VESK_TRY_CLI(set_in_row(h, "index", std::to_string(p)));
    // A placeholder, which is_missing treats as no value; the real sizes are not known in this
    // function and go to the library in store_image.
    VESK_TRY_CLI(set_in_row(h, "dimension", "?"));
    VESK_TRY_CLI(set_in_row(h, "precedence", std::to_string(p)));
    VESK_TRY_CLI(set_in_row(h, "direction", "increasing"));
  }
  return 0;
}

// A data block name from the output's file name: its stem, with anything
// but letters, digits, '_', '-' and '.' made '_'.
std::string block_name(const std::string &out) {
  // Without a slash the whole name is used; with one, what follows the last slash.
  std::string base = out.substr(out.rfind('/') == std::string::npos ? 0 : out.rfind('/') + 1);
  // Cuts at the first dot, so "scan 1.cbf.gz" gives "scan 1" and then "scan_1". A leading dot does
  // not count as the start of an ending.
  const size_t dot = base.find('.');
  if (dot != std::string::npos && dot > 0)
    base.erase(dot);
  for (char &c : base)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
      c = '_';
  // Standard output and a path ending in a slash give no usable stem.
  if (base.empty() || base == "-")
    return "image_1";
  return base.substr(0, 64);
}

struct Settings {
  bool npy = false;
  // Set by parse_raw_spec along with raw_shape, and used only when npy is false.
  ElementType raw_type;
  std::vector<size_t> raw_shape;
  // Told apart from the value because the default depends on the element type, which for an .npy
  // file is known only after loading.
  bool compression_given = false;
  unsigned int compression = 0;
  std::string header;
  bool verbose = false;
  std::string in, out;
  int file_compression = -1;  // VESK_FILE_* of OUT, -1 from its name
  int file_level = 0;         // the compressor's level, 0 for its usual one
};

// Stores the image in the tree, then decodes it again and compares.
int store_image(vesk_handle h, const Array &array, unsigned int compression, const std::string &array_id,
                std::string *detail) {
  // Dimensions the array lacks stay 1, so one three-dimensional call serves all cases: {2527,
  // 2463} becomes slow 1, mid 2527, fast 2463.
  size_t slow = 1, mid = 1, fast = 1;
  if (array.shape.size() == 3) {
    slow = array.shape[0];
    mid = array.shape[1];
    fast = array.shape[2];
  } else if (array.shape.size() == 2) {
    mid = array.shape[0];
    fast = array.shape[1];
  } else {
    fast = array.shape[0];
  }
  // The library's parameter is not const, so the const has to be cast away.
  void *pixels = const_cast<char *>(array.bytes.data());
  const ElementType &t = array.type;
  // Reals and integers go through separate calls; the signed flag exists only for integers.
  int err = t.real ? vesk_set_real_3d_image(h, 0, 0, compression, pixels, t.size, slow, mid, fast)
                   : vesk_set_3d_image(h, 0, 0, compression, pixels, t.size, t.is_signed, slow, mid, fast);
  if (err) {
    *detail = "cannot store " + element_type_text(t) + " pixels with " + compression_name(compression) +
              " compression";
    return err;
  }
  // As large as the input, so the comparison below covers every byte.
  std::string back(array.bytes.size(), '\0');
  int binary_id = 1;
  // Asks for the same type, size and dimensions as were stored, under the array name from
  // build_image_structure; a mismatch in that name would fail here.
  err = vesk_get_3d_array(h, 0, array_id.c_str(), &binary_id, back.data(), t.real ? VESK_FLOAT : VESK_INTEGER,
                          t.size, t.real || t.is_signed, slow, mid, fast);
  // The bytes are compared rather than the numbers, so for reals a NaN must keep its bits and -0.0
  // is not taken for 0.0.
  if (err || back != array.bytes) {
    *detail = compression_name(compression) + " compression does not hold these " + element_type_text(t) +
              " pixels exactly";
    // A read-back that succeeds but differs has no error of its own, so it is given the format
    // error; zero here would report success.
    return err ? err : VESK_ERR_FORMAT;
  }
  return 0;
}

bool create(const Settings &s, Failure *f) {
  Array array;
  // The pixels come first, so a bad input is reported before a header is read or an output opened.
  if (s.npy ? !load_npy(s.in, &array, f) : !load_raw(s.in, s.raw_type, s.raw_shape, &array, f))
    return false;
  unsigned int compression = s.compression;
  // Reals are stored uncompressed and integers with byte offsets, unless the user chose.
  if (!s.compression_given)
    compression = array.type.real ? VESK_COMPRESS_NONE : VESK_COMPRESS_BYTE_OFFSET;

  // The tree: the header's, or a new one with one data block.
  Input header;
  // Set only when there is no header. A tree read from a header is reached through the Input
  // object and must not be freed here.
  vesk_handle own = nullptr;
  bool wide = false;
  // The tree in use, whichever of the two it is; it carries no ownership.
  vesk_handle h = nullptr;
  // Frees the new tree on every way out, early returns and exceptions included. It holds the
  // address of own, so it sees the handle made later.
  struct Release {
    vesk_handle *h;
    ~Release() {
      if (*h)
        (void)vesk_free_handle(*h);
    }
  } release{&own};
  std::string detail;
  if (!s.header.empty()) {
    // Read once, as wide as the header's own lines.
    int err = header.read_by_width(s.header, VESK_DIGEST_CHECK, &wide, &detail);
    // A header that was read narrow but has longer lines is read again as wide, and the second
    // result replaces the first. The flag is kept because it also chooses the writer at the end.
    if (!wide && header.has_wide_lines()) {
      wide = true;
      err = header.read(s.header, VESK_DIGEST_CHECK, true, &detail);
    }
    // Comes before the error check, so that the log is shown for a header that fails too. Trailing
    // newlines are trimmed.
    if (s.verbose && !header.log().empty())
      print_stderr_line(s.header + ":\n" + header.log().substr(0, header.log().find_last_not_of('\n') + 1));
    if (err)
      return failed(f, s.header, err, detail);
    h = header.handle();
    // Puts the cursor on the first data block, where the image goes.
    err = vesk_rewind_datablock(h);
    if (err)
      return failed(f, s.header, err, err == VESK_ERR_NOTFOUND ? "holds no data block" : "");
  } else {
    int err = vesk_make_handle(&own);
    if (!err)
      err = vesk_new_datablock(own, block_name(s.out).c_str());
    if (err)
      return failed(f, s.out, err, "cannot start the output");
    h = own;
  }
  std::string array_id;
  // The structure may have one, two or three axes, so it is told the rank of the loaded array.
  // Failures name the header when there is one, since its links are then the likely cause.
  if (int err = build_image_structure(h, array.shape.size(), &array_id))
    return failed(f, s.header.empty() ? s.out : s.header, err,
                  s.header.empty() ? "cannot build the image's categories"
                                   : "cannot attach the image to the header's detector element and array");
  // Needs the categories built above and the array name they gave.
  if (int err = store_image(h, array, compression, array_id, &detail))
    return failed(f, s.in, err, detail);

  // Opened once the tree is complete and its pixels have been compared, so the failures above
  // leave OUT untouched.
  AtomicOutput output;
  if (!output.open(s.out, &detail,
                   s.file_compression < 0 ? file_compression_of_name(s.out) : s.file_compression, s.file_level))
    return failed(f, s.out, VESK_ERR_FILEOPEN, detail);
  // A CIF 2 header gives a CIF 2 file, whose lists and tables keep their form.
  const int flags = header.cif2() ? kCif2WriteFlags : 0;
  // Both calls take the same arguments; the wide one is for a header with long lines.
  const int err = wide ? vesk_write_widefile(h, output.stream(), 0, VESK_OUTPUT_CBF, flags, 0)
                       : vesk_write_file(h, output.stream(), 0, VESK_OUTPUT_CBF, flags, 0);
  if (err)
    return failed(f, s.out, err, "cannot write the output");
  // Reached only after a write without errors; committing is what completes the output, and it can
  // itself fail.
  if (!output.commit(&detail))
    return failed(f, s.out, VESK_ERR_FILEWRITE, detail);
  // With "-" the CBF itself goes to standard output, and this line would end up inside it.
  if (s.out != "-") {
    std::string dims;
    for (auto it = array.shape.rbegin(); it != array.shape.rend(); ++it)
      dims += (dims.empty() ? "" : "x") + std::to_string(*it);
    std::printf("%s: %s %s %s, %s\n", s.out.c_str(), dims.c_str(), element_type_text(array.type).c_str(),
                array.shape.size() == 2 ? "image" : "array", compression_name(compression).c_str());
  }
  return true;
}

}  // namespace

// Turns the command line into Settings and an exit code: kExitUsage for most mistakes in the
// options, kExitFailure when parsing or the work itself fails.
int run_create(int argc, char **argv) {
  CommandLine line;
  if (int err = parse_command_line(argc, argv, kOptions, &line)) {
    report_usage("create", "cannot parse the command line: " + error_names(err));
    return kExitFailure;
  }
  // Answered before the other checks, so --help works without files or an input kind.
  if (line.has(kOptHelp)) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  // The list holds the options that take a value according to kOptions.
  if (!check_command_line("create", line, {kOptFromRaw, kOptCompression, kOptHeader, kOptCompressOutput}))
    return kExitUsage;
  Settings s;
  s.npy = line.has(kOptFromNpy);
  // Equal flags mean that neither or both were given, and either is refused.
  if (s.npy == line.has(kOptFromRaw)) {
    report_usage("create", "give one of --from-npy and --from-raw WIDTHxHEIGHT:TYPE (see --help)");
    return kExitUsage;
  }
  // Parsed before any file is touched, so a bad specification is a usage error and not a failed
  // conversion.
  if (const auto *o = line.last(kOptFromRaw)) {
    std::string why;
    if (!parse_raw_spec(o->value, &s.raw_type, &s.raw_shape, &why)) {
      report_usage("create", why);
      return kExitUsage;
    }
  }
  if (const auto *o = line.last(kOptCompression)) {
    if (!parse_compression(o->value, &s.compression)) {
      report_usage("create", "unknown compression '" + o->value +
                                 "' (none, byte-offset, packed, packed-v2, canonical)");
      return kExitUsage;
    }
    s.compression_given = true;
  }
  if (const auto *o = line.last(kOptHeader)) {
    if (o->value.empty()) {
      report_usage("create", "--header needs a file");
      return kExitUsage;
    }
    s.header = o->value;
  }
  if (const auto *o = line.last(kOptCompressOutput)) {
    if (!parse_file_compression(o->value, &s.file_compression, &s.file_level)) {
      report_usage("create", "unknown output compression '" + o->value + "' (gz, bz2, xz, none; with a level: gz:1 to gz:9)");
      return kExitUsage;
    }
  }
  s.verbose = line.has(kOptVerbose);
  // Turned on before create, so that warnings from the whole run are shown.
  if (s.verbose)
    show_library_messages();
  if (line.arguments.size() != 2) {
    report_usage("create", "needs an input and an output (see --help)");
    return kExitUsage;
  }
  s.in = line.arguments[0];
  s.out = line.arguments[1];
  // The stream can be read through only once, so it cannot serve as both.
  if (s.in == "-" && s.header == "-") {
    report_usage("create", "the input and the header cannot both be the standard input");
    return kExitUsage;
  }
  // "-" for both is fine, since that reads standard input and writes standard output.
  if (s.in == s.out && s.in != "-") {
    report_usage("create", "the output would replace the input " + s.in);
    return kExitUsage;
  }
  Failure failure;
  bool ok = false;
  // The arrays can be very large, and running out of memory is reported as an ordinary failure of
  // the input. By then the objects in create have been released by unwinding.
  try {
    ok = create(s, &failure);
  } catch (const std::bad_alloc &) {
    failure = {s.in, VESK_ERR_ALLOC, "not enough memory"};
  }
  if (!ok) {
    report_error("create", failure.file, failure.flags, failure.detail);
    return kExitFailure;
  }
  // The summary line may still be buffered, so a full disk or closed pipe shows up only on
  // flushing. With "-" no summary was printed.
  if (s.out != "-" && std::fflush(stdout) != 0) {
    report_usage("create", "cannot write to standard output");
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace vesk_cli
