// vesk info: what a file holds, for a person or for a script.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cli_commands.h"
#include "cli_common.h"

namespace vesk_cli {

namespace {

const char kHelp[] =
    "usage: vesk info [OPTIONS] FILE...\n"
    "\n"
    "For each file: its data blocks, save frames and categories with their row\n"
    "counts, for every binary section its element type, dimensions,\n"
    "compression, encoding, size and digest state, and for a data block that\n"
    "describes an experiment the metadata it holds: identifiers, wavelength,\n"
    "detector elements with their array sizes, pixel sizes, gain and overload,\n"
    "and the frame's integration time and date.\n"
    "\n"
    "The reader's warnings and every inconsistency found (a loop whose values\n"
    "do not fill its rows, content before any data_ line, an empty file, a\n"
    "section whose element count does not fit its bytes or its dimensions) are\n"
    "reported on the standard error stream (the first 10 of a file, all with\n"
    "-v) and listed whole in --json.\n"
    "\n"
    "Conventions: dimensions are listed fastest first (an image is WIDTHxHEIGHT),\n"
    "and rows, lines and columns are counted from 1, in the text, in messages\n"
    "and in --json (\"row\").\n"
    "\n"
    "options:\n"
    "  -j, --json            one JSON document on standard output, for scripts\n"
    "      --strict          any warning makes the exit status 1\n"
    "      --wide            read lines of up to 2048 columns without a warning\n"
    "      --check-digests   verify the MD5 digest of every section that has one\n"
    "                        (a mismatch makes the exit status 1)\n"
    "  -v, --verbose         also show what the reader logged and the\n"
    "                        library's own warnings\n"
    "  -h, --help            this text\n";

enum { kOptHelp, kOptJson, kOptCheckDigests, kOptVerbose, kOptStrict, kOptWide };
constexpr const char *kOptions = "h(help)j(json)(check-digests)v(verbose)(strict)(wide)";

// Warnings shown per file without -v; --json and -v show them all.
constexpr size_t kWarningsShown = 10;

enum class DigestState { kNone, kUnverified, kVerified, kMismatch };

struct Binary {
  std::string column;
  unsigned int row = 0;
  BinaryInfo info;
  DigestState digest = DigestState::kNone;
};

struct Category {
  std::string name;
  unsigned int rows = 0;
  unsigned int columns = 0;
  std::vector<Binary> binaries;
};

struct Frame {
  std::string name;
  std::vector<Category> categories;
};

// A data block's children in their order: categories and save frames.
struct Item {
  bool is_frame = false;
  Category category;
  Frame frame;
};

// A value the file may or may not hold.
template <typename T>
struct Maybe {
  bool known = false;
  T value{};
  void set(int err, T v) {
    known = err == 0;
    if (known)
      value = v;
  }
};

struct Element {
  std::string id;
  Maybe<std::string> array_id;
  Maybe<size_t> slow, mid, fast;
  Maybe<double> pixel_fast, pixel_slow;  // millimetres
  Maybe<double> gain, gain_esd, overload;
};

// The experiment a data block describes, as the imgCIF layer reads it.
struct Experiment {
  Maybe<std::string> diffrn_id, crystal_id;
  Maybe<double> wavelength, integration_time;
  Maybe<std::string> date;
  Maybe<double> timestamp;
  int timezone = VESK_NO_TIMEZONE;
  std::vector<Element> elements;

  bool any() const {
    return diffrn_id.known || wavelength.known || integration_time.known || date.known ||
           !elements.empty();
  }
};

struct Block {
  std::string name;
  bool named = false;
  std::vector<Item> items;
  Experiment experiment;
};

struct FileReport {
  std::string path;
  int error = 0;
  std::string detail;
  std::vector<Block> blocks;
  unsigned int mismatches = 0;
  std::vector<std::string> warnings;
};

int collect_category(vesk_node *category, bool check_digests, FileReport *report, Category *out) {
  out->name = category->name ? category->name : "";
  unsigned int columns = 0;
  VESK_TRY_CLI(vesk_count_children(&columns, category));
  for (unsigned int c = 0; c < columns; ++c) {
    vesk_node *column = nullptr;
    VESK_TRY_CLI(vesk_get_child(&column, category, c));
    column = vesk_get_link(column);
    if (!column || column->type != VESK_COLUMN)
      continue;
    ++out->columns;
    if (column->children > out->rows)
      out->rows = column->children;
    for (unsigned int row = 0; row < column->children; ++row) {
      if (!vesk_is_binary(column, row))
        continue;
      Binary b;
      b.column = column->name ? column->name : "";
      b.row = row;
      const BinaryCell cell{column, row, nullptr, nullptr, category->name, column->name};
      int err = describe_binary(cell, &b.info);
      if (err) {
        report->detail = "cannot read the header of section " + out->name + "." + b.column +
                         " row " + std::to_string(row + 1);
        return err;
      }
      const std::string odd = section_inconsistency(b.info);
      if (!odd.empty())
        report->warnings.push_back("section " + out->name + "." + b.column + " row " +
                                   std::to_string(row + 1) + ": " + odd);
      b.digest = !b.info.has_digest       ? DigestState::kNone
                 : b.info.digest_checked ? DigestState::kVerified
                                         : DigestState::kUnverified;
      if (check_digests && b.digest == DigestState::kUnverified) {
        err = vesk_check_digest(column, row);
        if (err == VESK_ERR_FORMAT) {
          b.digest = DigestState::kMismatch;
          ++report->mismatches;
        } else if (err) {
          report->detail = "cannot check the digest of section " + out->name + "." + b.column +
                           " row " + std::to_string(row + 1);
          return err;
        } else {
          int checked = 0;
          if (vesk_get_bintext(column, row, nullptr, nullptr, nullptr, nullptr, nullptr, &checked,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr) == 0 &&
              checked)
            b.digest = DigestState::kVerified;
        }
      }
      out->binaries.push_back(std::move(b));
    }
  }
  return 0;
}

std::string text_of(int err, const char *text) { return err == 0 && text ? text : ""; }

// The getters read "?" and "." as 0, as every number reader does; a
// template's unfilled items must not show as zeros, so the cell itself is
// asked.  key_column null means the category's first row.
bool is_null_marker(vesk_handle handle, const char *category, const char *key_column,
                    const char *key, const char *column) {
  if (vesk_find_category(handle, category) != 0)
    return false;
  if (key_column != nullptr &&
      (key == nullptr || vesk_find_column(handle, key_column) != 0 || vesk_find_row(handle, key) != 0))
    return false;
  const char *text = nullptr;
  if (vesk_find_column(handle, column) != 0 || vesk_get_value(handle, &text) != 0 || text == nullptr)
    return false;
  return std::string_view(text) == "?" || std::string_view(text) == ".";
}

// The wavelength's cell: the row of "diffrn_radiation_wavelength" named by
// the first row of "diffrn_radiation".
bool wavelength_is_null(vesk_handle handle) {
  const char *id = nullptr;
  if (vesk_find_category(handle, "diffrn_radiation") != 0 ||
      vesk_find_column(handle, "wavelength_id") != 0 || vesk_get_value(handle, &id) != 0 ||
      id == nullptr)
    return false;
  const std::string key = id;
  return is_null_marker(handle, "diffrn_radiation_wavelength", "id", key.c_str(), "wavelength");
}

// Reads the experiment metadata of data block `index` through the imgCIF
// layer's getters; what a getter cannot find is simply not known.
void collect_experiment(vesk_handle handle, unsigned int index, Experiment *out) {
  if (vesk_select_datablock(handle, index) != 0)
    return;
  const char *text = nullptr;
  int err = vesk_get_diffrn_id(handle, &text);
  out->diffrn_id.set(err == 0 && text ? 0 : 1, text_of(err, text));
  err = vesk_get_crystal_id(handle, &text);
  out->crystal_id.set(err == 0 && text ? 0 : 1, text_of(err, text));
  double v = 0;
  err = vesk_get_wavelength(handle, &v);
  out->wavelength.set(err == 0 && wavelength_is_null(handle) ? 1 : err, v);
  err = vesk_get_integration_time(handle, 0, &v);
  out->integration_time.set(
      err == 0 && is_null_marker(handle, "diffrn_scan_frame", nullptr, nullptr, "integration_time")
          ? 1
          : err,
      v);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, timezone = VESK_NO_TIMEZONE;
  double second = 0;
  if (vesk_get_datestamp(handle, 0, &year, &month, &day, &hour, &minute, &second, &timezone) == 0 &&
      vesk_get_timestamp(handle, 0, &v, nullptr) == 0) {
    char date[80];
    std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%s%.15g", year, month, day, hour,
                  minute, second < 10 ? "0" : "", second);
    std::string text_date = date;
    if (timezone != VESK_NO_TIMEZONE) {
      const int m = timezone < 0 ? -timezone : timezone;
      std::snprintf(date, sizeof date, "%c%02d:%02d", timezone < 0 ? '-' : '+', m / 60, m % 60);
      text_date += date;
    }
    out->date.set(0, text_date);
    out->timestamp.set(0, v);
    out->timezone = timezone;
  }
  unsigned int elements = 0;
  if (vesk_count_elements(handle, &elements) != 0)
    return;
  // Far more elements than any detector has would only flood the report.
  for (unsigned int e = 0; e < elements && e < 1000; ++e) {
    Element element;
    if (vesk_get_element_id(handle, e, &text) == 0 && text)
      element.id = text;
    err = vesk_get_array_id(handle, e, &text);
    element.array_id.set(err == 0 && text ? 0 : 1, text_of(err, text));
    size_t slow = 0, mid = 0, fast = 0;
    err = vesk_get_3d_image_size(handle, 0, e, &slow, &mid, &fast);
    if (err == 0 && (slow == 0 || mid == 0 || fast == 0))
      err = 1;  // a template's dimensions not filled in yet
    element.slow.set(err, slow);
    element.mid.set(err, mid);
    element.fast.set(err, fast);
    // A size of 0 is no size: it is what an unfilled "?" reads as.
    err = vesk_get_pixel_size(handle, e, 1, &v);
    element.pixel_fast.set(err == 0 && v == 0 ? 1 : err, v);
    err = vesk_get_pixel_size(handle, e, 2, &v);
    element.pixel_slow.set(err == 0 && v == 0 ? 1 : err, v);
    const std::string array = element.array_id.value;
    const auto intensity_null = [&](const char *column) {
      return element.array_id.known &&
             is_null_marker(handle, "array_intensities", "array_id", array.c_str(), column);
    };
    double gain = 0, esd = 0;
    err = vesk_get_gain(handle, e, &gain, &esd);
    element.gain.set(err == 0 && intensity_null("gain") ? 1 : err, gain);
    element.gain_esd.set(err == 0 && intensity_null("gain_esd") ? 1 : err, esd);
    err = vesk_get_overload(handle, e, &v);
    element.overload.set(err == 0 && intensity_null("overload") ? 1 : err, v);
    out->elements.push_back(std::move(element));
  }
}

int collect(vesk_handle handle, vesk_node *root, bool check_digests, FileReport *report) {
  unsigned int blocks = 0, block_index = 0;
  VESK_TRY_CLI(vesk_count_children(&blocks, root));
  for (unsigned int i = 0; i < blocks; ++i) {
    vesk_node *block = nullptr;
    VESK_TRY_CLI(vesk_get_child(&block, root, i));
    block = vesk_get_link(block);
    if (!block || block->type != VESK_DATABLOCK)
      continue;
    Block b;
    collect_experiment(handle, block_index++, &b.experiment);
    b.named = block->name != nullptr;
    b.name = block->name ? block->name : "";
    unsigned int children = 0;
    VESK_TRY_CLI(vesk_count_children(&children, block));
    for (unsigned int j = 0; j < children; ++j) {
      vesk_node *child = nullptr;
      VESK_TRY_CLI(vesk_get_child(&child, block, j));
      child = vesk_get_link(child);
      if (!child)
        continue;
      Item item;
      if (child->type == VESK_CATEGORY) {
        VESK_TRY_CLI(collect_category(child, check_digests, report, &item.category));
      } else if (child->type == VESK_SAVEFRAME) {
        item.is_frame = true;
        item.frame.name = child->name ? child->name : "";
        unsigned int cats = 0;
        VESK_TRY_CLI(vesk_count_children(&cats, child));
        for (unsigned int k = 0; k < cats; ++k) {
          vesk_node *cat = nullptr;
          VESK_TRY_CLI(vesk_get_child(&cat, child, k));
          cat = vesk_get_link(cat);
          if (!cat || cat->type != VESK_CATEGORY)
            continue;
          Category c;
          VESK_TRY_CLI(collect_category(cat, check_digests, report, &c));
          item.frame.categories.push_back(std::move(c));
        }
      } else {
        continue;
      }
      b.items.push_back(std::move(item));
    }
    report->blocks.push_back(std::move(b));
  }
  return 0;
}

const char *digest_text(DigestState d) {
  switch (d) {
    case DigestState::kNone: return "no digest";
    case DigestState::kUnverified: return "digest not verified";
    case DigestState::kVerified: return "digest verified";
    case DigestState::kMismatch: return "DIGEST MISMATCH";
  }
  return "";
}

const char *digest_json(DigestState d) {
  switch (d) {
    case DigestState::kNone: return "none";
    case DigestState::kUnverified: return "unverified";
    case DigestState::kVerified: return "verified";
    case DigestState::kMismatch: return "mismatch";
  }
  return "";
}

std::vector<size_t> dimensions(const BinaryInfo &info) {
  std::vector<size_t> dims;
  for (size_t d : {info.dimfast, info.dimmid, info.dimslow}) {
    if (d == 0)
      break;
    dims.push_back(d);
  }
  return dims;
}

// ---- Text ----

void print_binary_text(const Category &c, const Binary &b, const char *indent) {
  const BinaryInfo &i = b.info;
  std::string line = indent;
  line += "binary " + c.name + "." + b.column;
  if (c.rows > 1)
    line += " row " + std::to_string(b.row + 1);
  line += ": " + element_type_name(i);
  const auto dims = dimensions(i);
  if (!dims.empty()) {
    line += ", ";
    for (size_t k = 0; k < dims.size(); ++k)
      line += (k ? "x" : "") + std::to_string(dims[k]);
  }
  line += ", " + (i.nelem ? plural(i.nelem, "element", "elements") : std::string("elements unknown"));
  line += ", " + compression_name(i.compression);
  line += ", " + encoding_name(i.encoding);
  line += ", " + plural(i.size, "byte", "bytes");
  line += ", id " + std::to_string(i.id);
  line += ", ";
  line += digest_text(b.digest);
  std::puts(line.c_str());
}

void print_category_text(const Category &c, const char *indent) {
  std::printf("%scategory %s: %s, %s\n", indent, display_name(c.name.c_str()).c_str(),
              plural(c.rows, "row", "rows").c_str(), plural(c.columns, "column", "columns").c_str());
  const std::string inner = std::string(indent) + "  ";
  for (const Binary &b : c.binaries)
    print_binary_text(c, b, inner.c_str());
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

std::string sizes_text(const Element &e) {
  std::string t = std::to_string(e.fast.value) + "x" + std::to_string(e.mid.value);
  if (e.slow.value != 1)
    t += "x" + std::to_string(e.slow.value);
  return t;
}

void print_experiment_text(const Experiment &x, const char *indent) {
  if (!x.any())
    return;
  std::string line = std::string(indent) + "experiment";
  std::string sep = " ";
  if (x.diffrn_id.known) {
    line += " " + x.diffrn_id.value;
    sep = ", ";
  }
  if (x.crystal_id.known) {
    line += sep + "crystal " + x.crystal_id.value;
    sep = ", ";
  }
  if (x.wavelength.known)
    line += sep + "wavelength " + number(x.wavelength.value) + " A";
  std::puts(line.c_str());
  for (size_t n = 0; n < x.elements.size(); ++n) {
    const Element &e = x.elements[n];
    line = std::string(indent) + "  element " + std::to_string(n) + " " + e.id;
    sep = ": ";
    auto add = [&](const std::string &piece) {
      line += sep + piece;
      sep = ", ";
    };
    if (e.array_id.known)
      add("array " + e.array_id.value);
    if (e.fast.known)
      add(sizes_text(e));
    if (e.pixel_fast.known && e.pixel_slow.known)
      add("pixels " + number(e.pixel_fast.value) + " x " + number(e.pixel_slow.value) + " mm");
    else if (e.pixel_fast.known)
      add("pixels " + number(e.pixel_fast.value) + " mm");
    if (e.gain.known)
      add("gain " + number(e.gain.value) +
          (e.gain_esd.known ? " (esd " + number(e.gain_esd.value) + ")" : std::string()));
    if (e.overload.known)
      add("overload " + number(e.overload.value));
    std::puts(line.c_str());
  }
  if (x.integration_time.known || x.date.known) {
    line = std::string(indent) + "  frame";
    sep = ": ";
    if (x.integration_time.known) {
      line += sep + "integration time " + number(x.integration_time.value) + " s";
      sep = ", ";
    }
    if (x.date.known)
      line += sep + "date " + x.date.value;
    std::puts(line.c_str());
  }
}

void print_text(const FileReport &r) {
  std::printf("%s: %s\n", r.path.c_str(), plural(r.blocks.size(), "data block", "data blocks").c_str());
  for (const Block &b : r.blocks) {
    size_t frames = 0, categories = 0;
    for (const Item &it : b.items)
      (it.is_frame ? frames : categories)++;
    std::printf("  data_%s: %s, %s\n", b.named ? b.name.c_str() : "(none: content before any data_)",
                plural(categories, "category", "categories").c_str(),
                plural(frames, "save frame", "save frames").c_str());
    print_experiment_text(b.experiment, "    ");
    for (const Item &it : b.items) {
      if (!it.is_frame) {
        print_category_text(it.category, "    ");
        continue;
      }
      std::printf("    save_%s: %s\n", it.frame.name.c_str(),
                  plural(it.frame.categories.size(), "category", "categories").c_str());
      for (const Category &c : it.frame.categories)
        print_category_text(c, "      ");
    }
  }
}

// ---- JSON ----

void print_binary_json(const Binary &b, std::string *out) {
  const BinaryInfo &i = b.info;
  *out += "{\"column\":" + json_string(b.column) + ",\"row\":" + std::to_string(b.row + 1) +
          ",\"id\":" + std::to_string(i.id) + ",\"element_type\":" + json_string(element_type_name(i)) +
          ",\"element_size\":" + std::to_string(i.elsize) + ",\"signed\":" +
          (i.sign < 0 ? "null" : i.sign ? "true" : "false") + ",\"real\":" + (i.real ? "true" : "false") +
          ",\"byte_order\":" + json_string(i.byteorder) + ",\"elements\":" + std::to_string(i.nelem) +
          ",\"dimensions\":[";
  const auto dims = dimensions(i);
  for (size_t k = 0; k < dims.size(); ++k)
    *out += (k ? "," : "") + std::to_string(dims[k]);
  *out += "],\"padding\":" + std::to_string(i.padding) + ",\"compression\":" +
          json_string(compression_name(i.compression)) + ",\"encoding\":" +
          json_string(encoding_name(i.encoding)) + ",\"size\":" + std::to_string(i.size) +
          ",\"digest\":" + (i.has_digest ? json_string(i.digest) : std::string("null")) +
          ",\"digest_state\":\"" + digest_json(b.digest) + "\"}";
}

void print_category_json(const Category &c, std::string *out) {
  *out += "{\"name\":" + json_string(c.name) + ",\"rows\":" + std::to_string(c.rows) +
          ",\"columns\":" + std::to_string(c.columns) + ",\"binaries\":[";
  for (size_t k = 0; k < c.binaries.size(); ++k) {
    if (k)
      *out += ',';
    print_binary_json(c.binaries[k], out);
  }
  *out += "]}";
}

template <typename T>
std::string json_of(const Maybe<T> &m) {
  if (!m.known)
    return "null";
  if constexpr (std::is_same_v<T, std::string>)
    return json_string(m.value);
  else if constexpr (std::is_same_v<T, double>)
    return std::isfinite(m.value) ? number(m.value) : std::string("null");
  else
    return std::to_string(m.value);
}

void print_experiment_json(const Experiment &x, std::string *out) {
  if (!x.any()) {
    *out += "null";
    return;
  }
  *out += "{\"diffrn_id\":" + json_of(x.diffrn_id) + ",\"crystal_id\":" + json_of(x.crystal_id) +
          ",\"wavelength\":" + json_of(x.wavelength) + ",\"elements\":[";
  for (size_t n = 0; n < x.elements.size(); ++n) {
    const Element &e = x.elements[n];
    if (n)
      *out += ',';
    *out += "{\"id\":" + json_string(e.id) + ",\"array_id\":" + json_of(e.array_id) +
            ",\"dimensions\":";
    if (e.fast.known)
      *out += "[" + std::to_string(e.fast.value) + "," + std::to_string(e.mid.value) + "," +
              std::to_string(e.slow.value) + "]";
    else
      *out += "null";
    *out += ",\"pixel_size_mm\":[" + json_of(e.pixel_fast) + "," + json_of(e.pixel_slow) +
            "],\"gain\":" + json_of(e.gain) + ",\"gain_esd\":" + json_of(e.gain_esd) +
            ",\"overload\":" + json_of(e.overload) + "}";
  }
  *out += "],\"integration_time\":" + json_of(x.integration_time) + ",\"date\":" +
          json_of(x.date) + ",\"timestamp\":" + json_of(x.timestamp) + ",\"timezone_minutes\":" +
          (x.date.known && x.timezone != VESK_NO_TIMEZONE ? std::to_string(x.timezone)
                                                           : std::string("null")) +
          "}";
}

void print_json(const FileReport &r, std::string *out) {
  *out += "{\"file\":" + json_string(r.path);
  if (r.error) {
    *out += ",\"error\":" + json_string(error_names(r.error)) + ",\"message\":" + json_string(r.detail);
  } else {
    *out += ",\"error\":null";
  }
  *out += ",\"warnings\":[";
  for (size_t k = 0; k < r.warnings.size(); ++k)
    *out += (k ? "," : "") + json_string(r.warnings[k]);
  *out += ']';
  *out += ",\"datablocks\":[";
  for (size_t bi = 0; bi < r.blocks.size(); ++bi) {
    const Block &b = r.blocks[bi];
    if (bi)
      *out += ',';
    *out += "{\"name\":" + (b.named ? json_string(b.name) : std::string("null")) + ",\"items\":[";
    for (size_t k = 0; k < b.items.size(); ++k) {
      const Item &it = b.items[k];
      if (k)
        *out += ',';
      if (!it.is_frame) {
        *out += "{\"category\":";
        print_category_json(it.category, out);
        *out += '}';
        continue;
      }
      *out += "{\"saveframe\":{\"name\":" + json_string(it.frame.name) + ",\"categories\":[";
      for (size_t c = 0; c < it.frame.categories.size(); ++c) {
        if (c)
          *out += ',';
        print_category_json(it.frame.categories[c], out);
      }
      *out += "]}}";
    }
    *out += "],\"experiment\":";
    print_experiment_json(b.experiment, out);
    *out += "}";
  }
  *out += "]}";
}

}  // namespace

int run_info(int argc, char **argv) {
  CommandLine line;
  if (int err = parse_command_line(argc, argv, kOptions, &line)) {
    report_usage("info", "cannot parse the command line: " + error_names(err));
    return kExitFailure;
  }
  if (line.has(kOptHelp)) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!check_command_line("info", line, {}))
    return kExitUsage;
  if (line.arguments.empty()) {
    report_usage("info", "no input file (see --help)");
    return kExitUsage;
  }
  const bool json = line.has(kOptJson);
  const bool check_digests = line.has(kOptCheckDigests);
  const bool verbose = line.has(kOptVerbose);
  const bool strict = line.has(kOptStrict);
  const bool wide = line.has(kOptWide);
  if (verbose)
    show_library_messages();

  int status = kExitOk;
  std::string json_out = "{\"files\":[";
  for (size_t n = 0; n < line.arguments.size(); ++n) {
    FileReport report;
    report.path = line.arguments[n];
    Input input;
    try {
      report.error = input.read(report.path, check_digests ? VESK_DIGEST_CHECK : 0, wide, &report.detail);
      report.warnings = input.warnings();
      if (verbose && !input.log().empty())
        print_stderr_line(report.path + ":\n" + input.log().substr(0, input.log().find_last_not_of('\n') + 1));
      if (!report.error) {
        report.error = collect(input.handle(), input.root(), check_digests, &report);
        if (!report.error && report.mismatches) {
          report.error = VESK_ERR_FORMAT;
          report.detail = report.mismatches == 1 ? std::string("1 section does not match its digest")
                                                 : std::to_string(report.mismatches) +
                                                       " sections do not match their digests";
        }
      }
    } catch (const std::bad_alloc &) {
      report.error = VESK_ERR_ALLOC;
    }
    // The reader's warnings were shown with its log under -v; the ones
    // found here are shown in any case.
    const size_t from_reader = std::min(input.warnings().size(), report.warnings.size());
    size_t shown = 0;
    for (size_t k = verbose ? from_reader : 0; k < report.warnings.size(); ++k) {
      if (!verbose && shown == kWarningsShown) {
        report_usage("info", report.path + ": " +
                                 plural(report.warnings.size() - shown, "more warning", "more warnings") +
                                 ", use -v or --json");
        break;
      }
      report_usage("info", report.path + ": warning: " + report.warnings[k]);
      ++shown;
    }
    if (report.error) {
      report_error("info", report.path, report.error, report.detail);
      status = kExitFailure;
    }
    if (strict && !report.warnings.empty())
      status = kExitFailure;
    if (json) {
      if (n)
        json_out += ',';
      print_json(report, &json_out);
    } else if (!report.blocks.empty() || !report.error) {
      print_text(report);
    }
  }
  if (json) {
    json_out += "]}";
    std::puts(json_out.c_str());
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    report_usage("info", "cannot write to standard output");
    return kExitFailure;
  }
  return status;
}

}  // namespace vesk_cli
