// vesk extract: every array of a file as a raw little-endian file with a
// small text sidecar giving its shape and element type.
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cli_commands.h"
#include "cli_common.h"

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
    "first (C order), so that for example numpy.fromfile(\"NAME_1.raw\", \"<i4\")\n"
    ".reshape(shape) rebuilds an int32 image.  A file's arrays are put in place\n"
    "together, once every one of them was decoded and written, so a damaged\n"
    "file leaves none of its files behind.\n"
    "\n"
    "options:\n"
    "  -o, --output FOLDER   where to write (default: the current folder)\n"
    "  -v, --verbose         also show what the reader logged and the\n"
    "                        library's own warnings\n"
    "  -h, --help            this text\n";

enum { kOptHelp, kOptOutput, kOptVerbose };
constexpr const char *kOptions = "h(help)o(output):v(verbose)";

std::string stem_of(const std::string &path) {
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
void to_little_endian(std::vector<unsigned char> *data, size_t elsize) {
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i + elsize <= data->size(); i += elsize)
      std::reverse(data->begin() + static_cast<std::ptrdiff_t>(i),
                   data->begin() + static_cast<std::ptrdiff_t>(i + elsize));
  } else {
    (void)data;
    (void)elsize;
  }
}

std::string sidecar_text(const std::string &source, const std::string &raw_name, const BinaryCell &cell,
                         const BinaryInfo &info) {
  std::string shape;
  const size_t dims[3] = {info.dimslow, info.dimmid, info.dimfast};
  size_t product = 1;
  for (size_t d : dims) {
    if (d == 0)
      continue;
    shape += (shape.empty() ? "" : " ") + std::to_string(d);
    product *= d;
  }
  // Dimensions that do not account for every element are not a shape.
  if (shape.empty() || product != info.nelem)
    shape = std::to_string(info.nelem);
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

// Writes `data` to a temporary file beside `path`, finished but not yet
// in place; the caller commits it with the others of its input.
bool stage_file(const std::string &path, const void *data, size_t size,
                std::vector<std::unique_ptr<AtomicOutput>> *staged, std::string *detail) {
  auto out = std::make_unique<AtomicOutput>();
  if (!out->open(path, detail))
    return false;
  if (size && std::fwrite(data, 1, size, out->stream()) != size) {
    *detail = path + ": write failed";
    return false;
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
int extract_one(const std::string &path, const std::string &folder, bool verbose, size_t *count,
                std::string *detail) {
  Input input;
  int err = input.read(path, VESK_DIGEST_CHECK, false, detail);
  if (verbose && !input.log().empty())
    print_stderr_line(path + ":\n" + input.log().substr(0, input.log().find_last_not_of('\n') + 1));
  if (err)
    return err;
  const std::string stem = folder + stem_of(path);
  std::vector<std::unique_ptr<AtomicOutput>> staged;
  size_t n = 0;
  err = for_each_binary(input.root(), [&](const BinaryCell &cell) -> int {
    ++n;
    const std::string where = "section " + std::to_string(n) + " (" + section_name(cell) + ")";
    int e = check_section_digest(cell, detail);
    if (e)
      return e;
    BinaryInfo info;
    std::vector<unsigned char> data;
    e = load_section(cell, where, &info, &data, detail);
    if (e)
      return e;
    to_little_endian(&data, info.elsize);
    const std::string raw = stem + "_" + std::to_string(n) + ".raw";
    const std::string side = stem + "_" + std::to_string(n) + ".txt";
    if (!stage_file(raw, data.data(), data.size(), &staged, detail))
      return VESK_ERR_FILEWRITE;
    const std::string text = sidecar_text(path, base_of(raw), cell, info);
    if (!stage_file(side, text.data(), text.size(), &staged, detail))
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
  if (!check_command_line("extract", line, {kOptOutput}))
    return kExitUsage;
  if (line.arguments.empty()) {
    report_usage("extract", "no input file (see --help)");
    return kExitUsage;
  }
  std::string folder;
  if (const auto *o = line.last(kOptOutput)) {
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
  for (const std::string &path : line.arguments) {
    auto [it, fresh] = claimed.emplace(stem_of(path), path);
    if (!fresh && it->second != path) {
      report_usage("extract", path + " and " + it->second + " would both be written to " + folder +
                                  stem_of(path) + "_N.raw");
      return kExitUsage;
    }
  }
  const bool verbose = line.has(kOptVerbose);
  if (verbose)
    show_library_messages();
  int status = kExitOk;
  for (const std::string &path : line.arguments) {
    size_t count = 0;
    std::string detail;
    int err = 0;
    try {
      err = extract_one(path, folder, verbose, &count, &detail);
    } catch (const std::bad_alloc &) {
      err = VESK_ERR_ALLOC;
    }
    if (err) {
      report_error("extract", path, err, detail);
      status = kExitFailure;
    } else {
      std::printf("%s: %s\n", path.c_str(), plural(count, "array extracted", "arrays extracted").c_str());
    }
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    report_usage("extract", "cannot write to standard output");
    return kExitFailure;
  }
  return status;
}

}  // namespace vesk_cli
