// vesk extract: every array of a file as a raw little-endian file with a
// small text sidecar giving its shape and element type, or as a NumPy .npy
// file.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli_commands.h"
#include "cli_common.h"
#include "cli_npy.h"

namespace vesk_cli {

namespace {

const char kHelp[] =
    "usage: vesk extract [OPTIONS] FILE...\n"
    "\n"
    "Decodes every binary section of each FILE and writes it as NAME_N.raw,\n"
    "the elements one after the other, least significant byte first, with a\n"
    "sidecar NAME_N.txt giving the element type, the element count and the\n"
    "shape.  NAME is the file's name without its extension and N counts the\n"
    "sections from 1 in file order.  The shape lists the slowest dimension\n"
    "first (C order), as --npy gives it (below), so that for example\n"
    "numpy.fromfile(\"NAME_1.raw\", \"<i4\").reshape(shape) rebuilds an int32\n"
    "image.  A file's arrays are put in place together, once every one of\n"
    "them was decoded and written, so a damaged file leaves none of its\n"
    "files behind.\n"
    "\n"
    "With --npy each section is written as NAME_N.npy instead, a NumPy file\n"
    "(format 1.0) that numpy.load reads with its element type ('<i4', '<u2',\n"
    "'<f8', ...) and shape (slowest dimension first: an image of WIDTHxHEIGHT\n"
    "is (HEIGHT, WIDTH)); the slowest dimension of 1 that a two-dimensional\n"
    "image's section header gives is left out unless the array's\n"
    "_array_structure_list declares a third axis.  With --npy, -o - writes\n"
    "the arrays one after the other to the standard output, once all of\n"
    "them were decoded (numpy.load reads them in turn from an open file).\n"
    "\n"
    "options:\n"
    "  -o, --output FOLDER   where to write (default: the current folder)\n"
    "      --npy             write NumPy .npy files\n"
    "      --compress-output NAME  compress each array file (.raw or .npy,\n"
    "                        or the standard output) with gz, bz2 or xz, or\n"
    "                        not (none, the default); NAME:1 (fastest) to\n"
    "                        NAME:9 (smallest) choose the level; the array\n"
    "                        files get .gz, .bz2 or .xz after .raw or .npy,\n"
    "                        and each sidecar, left plain, names its file\n"
    "  -v, --verbose         also show what the reader logged and the\n"
    "                        library's own warnings\n"
    "  -h, --help            this text\n";

enum { kOptHelp, kOptOutput, kOptVerbose, kOptNpy, kOptCompressOutput };
constexpr const char *kOptions = "h(help)o(output):v(verbose)(npy)(compress-output):";

// How the array files are written: VESK_FILE_* and the compressor's level
// (0 for its usual one).
struct Packing {
  int compression = VESK_FILE_PLAIN;
  int level = 0;
};

std::string stem_of(const std::string &whole) {
  // "frame.cbf.gz" gives frame_1.raw, as "frame.cbf" does.
  const std::string path =
      whole.substr(0, whole.size() - std::strlen(file_compression_extension(file_compression_of_name(whole))));
  const size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0)
    base.erase(dot);
  return base;
}

std::string base_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The elements as they go to disk: least significant byte first.
void to_little_endian(Bytes *data, size_t elsize) {
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i + elsize <= data->size(); i += elsize)
      std::reverse(data->begin() + static_cast<std::ptrdiff_t>(i),
                   data->begin() + static_cast<std::ptrdiff_t>(i + elsize));
  } else {
    (void)data;
    (void)elsize;
  }
}

// The text of a cell, without the type byte a stored value begins with.
std::string cell_text(vesk_node *column, unsigned int row) {
  const char *value = nullptr;
  if (vesk_get_columnrow(&value, column, row) != 0 || !value)
    return {};
  if (static_cast<unsigned char>(value[0]) >= 0x80)
    ++value;
  return value;
}

bool same_name(const char *a, const char *b) { return a && b && ::strcasecmp(a, b) == 0; }

// Does the array that a cell of "array_data" holds declare an axis of
// precedence 3 in "array_structure_list"?
bool declares_third_axis(const BinaryCell &cell) {
  vesk_node *category = cell.column ? cell.column->parent : nullptr;
  if (!category || !same_name(category->name, "array_data") || !category->parent)
    return false;
  vesk_node *id_column = nullptr;
  if (vesk_find_typed_child(&id_column, category, "array_id", VESK_COLUMN) != 0)
    return false;
  const std::string array_id = cell_text(vesk_get_link(id_column), cell.row);
  vesk_node *list = nullptr, *ids = nullptr, *precedences = nullptr;
  if (array_id.empty() ||
      vesk_find_typed_child(&list, category->parent, "array_structure_list", VESK_CATEGORY) != 0 ||
      vesk_find_typed_child(&ids, vesk_get_link(list), "array_id", VESK_COLUMN) != 0 ||
      vesk_find_typed_child(&precedences, vesk_get_link(list), "precedence", VESK_COLUMN) != 0)
    return false;
  ids = vesk_get_link(ids);
  precedences = vesk_get_link(precedences);
  for (unsigned int row = 0; ids && precedences && row < ids->children; ++row)
    if (cell_text(ids, row) == array_id && cell_text(precedences, row) == "3")
      return true;
  return false;
}

// The NumPy shape of a section, slowest dimension first.  A
// two-dimensional image is stored as an array whose slowest dimension is
// 1; that dimension is left out unless the array declares a third axis.
// Dimensions that do not account for every element are not a shape.
std::vector<size_t> npy_shape(const BinaryCell &cell, const BinaryInfo &info) {
  std::vector<size_t> shape;
  size_t product = 1;
  for (size_t d : {info.dimslow, info.dimmid, info.dimfast}) {
    if (d == 0)
      continue;
    shape.push_back(d);
    if (__builtin_mul_overflow(product, d, &product))
      product = 0;
  }
  if (shape.empty() || product != info.nelem)
    return {info.nelem};
  if (shape.size() == 3 && shape[0] == 1 && !declares_third_axis(cell))
    shape.erase(shape.begin());
  return shape;
}

// The sidecar of a raw array; its shape is the one the .npy file of the
// same section has.
std::string sidecar_text(const std::string &source, const std::string &raw_name, const BinaryCell &cell,
                         const BinaryInfo &info, const std::vector<size_t> &dims) {
  std::string shape;
  for (size_t d : dims)
    shape += (shape.empty() ? "" : " ") + std::to_string(d);
  std::string t;
  t += "# Array extracted by vesk from " + base_of(source) + "\n";
  t += "# shape: the NumPy shape, slowest dimension first (C order); dimensions:\n";
  t += "# fastest first, as vesk info lists them; data: least significant byte first\n";
  t += "data: " + raw_name + "\n";
  t += "element_type: " + element_type_name(info) + "\n";
  t += "element_size: " + std::to_string(info.elsize) + "\n";
  t += "elements: " + std::to_string(info.nelem) + "\n";
  t += "shape: " + shape + "\n";
  if (shape.find(' ') != std::string::npos || info.dimfast == info.nelem) {
    std::string fastest;
    for (size_t d : {info.dimfast, info.dimmid, info.dimslow})
      if (d != 0)
        fastest += (fastest.empty() ? "" : " ") + std::to_string(d);
    t += "dimensions: " + fastest + "\n";
  }
  t += "byte_order: little_endian\n";
  t += "datablock: " + display_name(cell.datablock) + "\n";
  if (cell.saveframe)
    t += "saveframe: " + display_name(cell.saveframe) + "\n";
  t += "category: " + display_name(cell.category) + "\n";
  t += "column: " + display_name(cell.column_name) + "\n";
  t += "row: " + std::to_string(cell.row + 1) + "\n";
  t += "id: " + std::to_string(info.id) + "\n";
  t += "compression: " + compression_name(info.compression) + "\n";
  return t;
}

// Writes `pieces` one after the other to a temporary file beside `path`,
// finished but not yet in place; the caller commits it with the others of
// its input.
bool stage_file(const std::string &path, std::initializer_list<std::string_view> pieces, const Packing &packing,
                std::vector<std::unique_ptr<AtomicOutput>> *staged, std::string *detail) {
  auto out = std::make_unique<AtomicOutput>();
  if (!out->open(path, detail, packing.compression, packing.level))
    return false;
  for (std::string_view piece : pieces) {
    if (!piece.empty() && std::fwrite(piece.data(), 1, piece.size(), out->stream()) != piece.size()) {
      *detail = path + ": write failed";
      return false;
    }
  }
  if (!out->finish(detail)) {
    *detail = path + ": " + *detail;
    return false;
  }
  staged->push_back(std::move(out));
  return true;
}

// Every array of one input, all or nothing: the files are staged under
// temporary names and put in place only when every section was decoded
// and written, so a failure halfway leaves no partial set behind.
// With `npy` each section becomes one .npy file; with `to_stdout` (npy
// only) the files are gathered there instead, to be written once every
// section was decoded.
int extract_one(const std::string &path, const std::string &folder, bool verbose, bool npy,
                const Packing &packing, std::string *to_stdout, size_t *count, std::string *detail) {
  Input input;
  int err = input.read(path, VESK_DIGEST_CHECK, false, detail);
  if (verbose && !input.log().empty())
    print_stderr_line(path + ":\n" + input.log().substr(0, input.log().find_last_not_of('\n') + 1));
  if (err)
    return err;
  const std::string stem = folder + stem_of(path);
  const std::string extension = file_compression_extension(packing.compression);
  std::vector<std::unique_ptr<AtomicOutput>> staged;
  size_t n = 0;
  err = for_each_binary(input.root(), [&](const BinaryCell &cell) -> int {
    ++n;
    const std::string where = "section " + std::to_string(n) + " (" + section_name(cell) + ")";
    int e = check_section_digest(cell, detail);
    if (e)
      return e;
    BinaryInfo info;
    Bytes data;
    e = load_section(cell, where, &info, &data, detail);
    if (e)
      return e;
    // Dimensions that do not account for the elements give no shape: the
    // array is written flat, and said so.
    if (const std::string odd = section_inconsistency(info); !odd.empty())
      print_stderr_line("vesk extract: " + path + ": warning: " + where + ": " + odd +
                        "; written flat");
    to_little_endian(&data, info.elsize);
    const std::string_view bytes(reinterpret_cast<const char *>(data.data()), data.size());
    if (npy) {
      if (info.real && info.elsize != 4 && info.elsize != 8) {
        *detail = where + ": reals of " + std::to_string(info.elsize) + " bytes have no NumPy type";
        return VESK_ERR_FORMAT;
      }
      const ElementType type{info.elsize, info.sign != 0, info.real != 0};
      const std::string header = npy_header(type, npy_shape(cell, info));
      if (to_stdout) {
        to_stdout->append(header);
        to_stdout->append(bytes);
        return 0;
      }
      const std::string name = stem + "_" + std::to_string(n) + ".npy" + extension;
      return stage_file(name, {header, bytes}, packing, &staged, detail) ? 0 : VESK_ERR_FILEWRITE;
    }
    const std::string raw = stem + "_" + std::to_string(n) + ".raw" + extension;
    const std::string side = stem + "_" + std::to_string(n) + ".txt";
    if (!stage_file(raw, {bytes}, packing, &staged, detail))
      return VESK_ERR_FILEWRITE;
    const std::string text = sidecar_text(path, base_of(raw), cell, info, npy_shape(cell, info));
    if (!stage_file(side, {text}, Packing{}, &staged, detail))
      return VESK_ERR_FILEWRITE;
    return 0;
  });
  if (err)
    return err;  // the staged files are removed with `staged`
  for (auto &out : staged)
    if (!out->commit(detail))
      return VESK_ERR_FILEWRITE;
  *count = n;
  return 0;
}

}  // namespace

int run_extract(int argc, char **argv) {
  CommandLine line;
  if (int err = parse_command_line(argc, argv, kOptions, &line)) {
    report_usage("extract", "cannot parse the command line: " + error_names(err));
    return kExitFailure;
  }
  if (line.has(kOptHelp)) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!check_command_line("extract", line, {kOptOutput, kOptCompressOutput}))
    return kExitUsage;
  Packing packing;
  if (const auto *o = line.last(kOptCompressOutput)) {
    if (!parse_file_compression(o->value, &packing.compression, &packing.level)) {
      report_usage("extract", "unknown output compression '" + o->value +
                                  "' (gz, bz2, xz, none; with a level: gz:1 to gz:9)");
      return kExitUsage;
    }
  }
  if (line.arguments.empty()) {
    report_usage("extract", "no input file (see --help)");
    return kExitUsage;
  }
  const bool npy = line.has(kOptNpy);
  bool to_stdout = false;
  std::string folder;
  if (const auto *o = line.last(kOptOutput); o && o->value == "-") {
    if (!npy) {
      report_usage("extract", "-o - (the standard output) is for --npy; raw arrays need a folder for their sidecars");
      return kExitUsage;
    }
    to_stdout = true;
  } else if (o) {
    struct stat st;
    if (o->value.empty() || ::stat(o->value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      report_usage("extract", "--output needs an existing folder: " + o->value);
      return kExitUsage;
    }
    folder = o->value;
    if (folder.back() != '/')
      folder += '/';
  }
  // Inputs of the same name from different folders would overwrite each
  // other's arrays.
  std::map<std::string, std::string> claimed;  // output stem -> input
  for (const std::string &path : to_stdout ? std::vector<std::string>{} : line.arguments) {
    auto [it, fresh] = claimed.emplace(stem_of(path), path);
    if (!fresh && it->second != path) {
      report_usage("extract", path + " and " + it->second + " would both be written to " + folder +
                                  stem_of(path) + (npy ? "_N.npy" : "_N.raw") +
                                  file_compression_extension(packing.compression));
      return kExitUsage;
    }
  }
  const bool verbose = line.has(kOptVerbose);
  if (verbose)
    show_library_messages();
  int status = kExitOk;
  bool stdout_failed = false;  // and said so
  for (const std::string &path : line.arguments) {
    size_t count = 0;
    std::string detail;
    std::string gathered;
    int err = 0;
    try {
      err = extract_one(path, folder, verbose, npy, packing, to_stdout ? &gathered : nullptr, &count, &detail);
    } catch (const std::bad_alloc &) {
      err = VESK_ERR_ALLOC;
    }
    // Flushed at once, so that the summary line never claims arrays that a
    // full disk refused.  Compressed, each input's arrays are one whole
    // compressed stream; the streams follow one another, as concatenated
    // gzip members (or bzip2 or xz streams) that decompressors read as one.
    if (!err && to_stdout && !gathered.empty()) {
      AtomicOutput out;
      std::string why;
      if (!out.open("-", &why, packing.compression, packing.level) ||
          std::fwrite(gathered.data(), 1, gathered.size(), out.stream()) != gathered.size() || !out.commit(&why)) {
        err = VESK_ERR_FILEWRITE;
        detail = "cannot write to standard output";
        stdout_failed = true;
      }
    }
    if (err) {
      report_error("extract", path, err, detail);
      status = kExitFailure;
    } else {
      // The standard output carries the arrays; the summary goes beside it.
      const std::string summary = path + ": " + plural(count, "array extracted", "arrays extracted");
      if (to_stdout)
        print_stderr_line(summary);
      else
        std::printf("%s\n", summary.c_str());
    }
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    if (!stdout_failed)
      report_usage("extract", "cannot write to standard output");
    return kExitFailure;
  }
  return status;
}

}  // namespace vesk_cli
