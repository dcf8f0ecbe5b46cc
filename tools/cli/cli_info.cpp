// vesk info: what a file holds, for a person or for a script.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "cli_commands.h"
#include "cli_common.h"

namespace vesk_cli {

namespace {

// Builds a report of each file's structure and then prints it as text or JSON. run_info reads a
// file, collect walks its data blocks, categories and save frames, and collect_category records
// the columns, rows and binary sections, checking digests when asked. The report owns copies of
// all names and values, so the printers work from it alone and do not touch the tree. Digest
// mismatches are counted during the walk and become an error only after it, so the complete
// structure is still shown. Text is printed file by file, while JSON is gathered in one string and
// printed at the end.
const char kHelp[] =
    "usage: vesk info [OPTIONS] FILE...\n"
    "\n"
    "For each file: its data blocks, save frames and categories with their row\n"
    "counts, and for every binary section its element type, dimensions,\n"
    "compression, encoding, size and digest state.\n"
    "\n"
    "options:\n"
    "  -j, --json            one JSON document on standard output, for scripts\n"
    "      --check-digests   verify the MD5 digest of every section that has one\n"
    "                        (a mismatch makes the exit status 1)\n"
    "  -v, --verbose         also show what the reader logged and the\n"
    "                        library's own warnings\n"
    "  -h, --help            this text\n";

// Indexes into kOptions, in its order; check-digests has no short letter but still takes up a
// position.
enum { kOptHelp, kOptJson, kOptCheckDigests, kOptVerbose };
constexpr const char *kOptions = "h(help)j(json)(check-digests)v(verbose)";

// kUnverified covers both a digest nobody asked to check and one whose check did not leave the
// section marked as checked.
enum class DigestState { kNone, kUnverified, kVerified, kMismatch };

struct Binary {
  std::string column;
  unsigned int row = 0;
  BinaryInfo info;
  // The state to show. info.digest_checked keeps the value it had when the header was read and is
  // not updated by a later check.
  DigestState digest = DigestState::kNone;
};

// Rows and columns describe the whole category, while binaries lists only the cells that hold
// binary data.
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

struct Block {
  std::string name;
  // Separates a block without a name from one whose name is empty, which `name` alone cannot do.
  // It becomes null in the JSON.
  bool named = false;
  std::vector<Item> items;
};

struct FileReport {
  std::string path;
  // Error flags from reading or from the walk, or VESK_ERR_FORMAT when a digest did not match.
  // blocks may hold data even when this is set.
  int error = 0;
  std::string detail;
  std::vector<Block> blocks;
  unsigned int mismatches = 0;
};

// Used for categories directly in a data block and for those inside save frames. It returns at the
// first error that stops the walk; a digest mismatch is not one of them, and is only counted in
// the report.
int collect_category(vesk_node *category, bool check_digests, FileReport *report, Category *out) {
  out->name = category->name ? category->name : "";
  unsigned int columns = 0;
  VESK_TRY_CLI(vesk_count_children(&columns, category));
  for (unsigned int c = 0; c < columns; ++c) {
    vesk_node *column = nullptr;
    VESK_TRY_CLI(vesk_get_child(&column, category, c));
    // A child can be a link to another node, so it is resolved before its type is tested.
    column = vesk_get_link(column);
    if (!column || column->type != VESK_COLUMN)
      continue;
    ++out->columns;
    // The row count is that of the longest column: columns of 3, 3 and 2 cells give 3.
    if (column->children > out->rows)
      out->rows = column->children;
    for (unsigned int row = 0; row < column->children; ++row) {
      if (!vesk_is_binary(column, row))
        continue;
      Binary b;
      b.column = column->name ? column->name : "";
      b.row = row;
      // The block and frame names are left null, as the messages below name the section by
      // category and column.
      const BinaryCell cell{column, row, nullptr, nullptr, category->name, column->name};
      int err = describe_binary(cell, &b.info);
      if (err) {
        report->detail = "cannot read the header of section " + out->name + "." + b.column +
                         " row " + std::to_string(row + 1);
        return err;
      }
      b.digest = !b.info.has_digest       ? DigestState::kNone
                 : b.info.digest_checked ? DigestState::kVerified
                                         : DigestState::kUnverified;
      // A section already marked as checked is not checked again, and one without a digest has
      // nothing to compare.
      if (check_digests && b.digest == DigestState::kUnverified) {
        err = vesk_check_digest(column, row);
        // A mismatch is a finding about the file, so the walk goes on and later sections are
        // examined too. Any other error means that the check itself could not be done.
        if (err == VESK_ERR_FORMAT) {
          b.digest = DigestState::kMismatch;
          ++report->mismatches;
        } else if (err) {
          report->detail = "cannot check the digest of section " + out->name + "." + b.column +
                           " row " + std::to_string(row + 1);
          return err;
        } else {
          // b.info was filled before the check, so the flag is asked for again. The null arguments
          // are fields not wanted here. The state becomes verified only if the library now reports
          // the section as checked.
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

int collect(vesk_node *root, bool check_digests, FileReport *report) {
  unsigned int blocks = 0;
  VESK_TRY_CLI(vesk_count_children(&blocks, root));
  for (unsigned int i = 0; i < blocks; ++i) {
    vesk_node *block = nullptr;
    VESK_TRY_CLI(vesk_get_child(&block, root, i));
    block = vesk_get_link(block);
    if (!block || block->type != VESK_DATABLOCK)
      continue;
    // Filled locally and added to the report only when complete. After an error in the third
    // block, the report holds the first two and nothing of the third.
    Block b;
    b.named = block->name != nullptr;
    b.name = block->name ? block->name : "";
    unsigned int children = 0;
    VESK_TRY_CLI(vesk_count_children(&children, block));
    for (unsigned int j = 0; j < children; ++j) {
      vesk_node *child = nullptr;
      VESK_TRY_CLI(vesk_get_child(&child, block, j));
      // Children that are neither categories nor save frames are passed over and do not show up in
      // the counts.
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
  // The switch has no default, so a compiler can warn when a new state is not handled. This line
  // serves only values outside the enumeration.
  return "";
}

// These words are part of the output that scripts read, so they are kept apart from the wording
// meant for people.
const char *digest_json(DigestState d) {
  switch (d) {
    case DigestState::kNone: return "none";
    case DigestState::kUnverified: return "unverified";
    case DigestState::kVerified: return "verified";
    case DigestState::kMismatch: return "mismatch";
  }
  return "";
}

// Fastest dimension first, ending at the first one that is not stated: fast 2048, mid 1024 and
// slow 0 give {2048, 1024}. Both printers use this order, which is the reverse of the shape in the
// sidecar of vesk extract.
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
  // The row is named only when the category has more than one, counted from 1 as in the error
  // messages.
  if (c.rows > 1)
    line += " row " + std::to_string(b.row + 1);
  line += ": " + element_type_name(i);
  const auto dims = dimensions(i);
  if (!dims.empty()) {
    line += ", ";
    for (size_t k = 0; k < dims.size(); ++k)
      line += (k ? "x" : "") + std::to_string(dims[k]);
  }
  // An element count of 0 means unknown in BinaryInfo, so it is not printed as a number.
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

void print_text(const FileReport &r) {
  std::printf("%s: %s\n", r.path.c_str(), plural(r.blocks.size(), "data block", "data blocks").c_str());
  for (const Block &b : r.blocks) {
    size_t frames = 0, categories = 0;
    // The conditional picks one of the two counters, and the increment applies to that one.
    for (const Item &it : b.items)
      (it.is_frame ? frames : categories)++;
    std::printf("  data_%s: %s, %s\n", b.named ? b.name.c_str() : "(none: content before any data_)",
                plural(categories, "category", "categories").c_str(),
                plural(frames, "save frame", "save frames").c_str());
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
  // row_index counts from 0 here, while the text output counts rows from 1. "signed" has three
  // values: true, false, and null when the section does not state it (-1).
  const BinaryInfo &i = b.info;
  *out += "{\"column\":" + json_string(b.column) + ",\"row_index\":" + std::to_string(b.row) +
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

// Appends one complete object to *out and no separator; the commas between elements are the
// caller's task, here and in the other JSON printers.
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

void print_json(const FileReport &r, std::string *out) {
  *out += "{\"file\":" + json_string(r.path);
  // "error" and "datablocks" are written in either case, so a script can look them up without
  // testing for them. "message" comes only with an error, and the blocks are then those collected
  // before it.
  if (r.error) {
    *out += ",\"error\":" + json_string(error_names(r.error)) + ",\"message\":" + json_string(r.detail);
  } else {
    *out += ",\"error\":null";
  }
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
      // Each item is an object with a single key, "category" or "saveframe", which tells a script
      // the kind.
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
    *out += "]}";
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
  // No option of this command takes a value, hence the empty list.
  if (!check_command_line("info", line, {}))
    return kExitUsage;
  if (line.arguments.empty()) {
    report_usage("info", "no input file (see --help)");
    return kExitUsage;
  }
  const bool json = line.has(kOptJson);
  const bool check_digests = line.has(kOptCheckDigests);
  const bool verbose = line.has(kOptVerbose);
  if (verbose)
    show_library_messages();

  int status = kExitOk;
  // Everything is collected into this one string, so that several files still make a single valid
  // document. Error messages go to the standard error stream and do not mix with it.
  std::string json_out = "{\"files\":[";
  for (size_t n = 0; n < line.arguments.size(); ++n) {
    FileReport report;
    report.path = line.arguments[n];
    Input input;
    try {
      // Without --check-digests the file is read with no flags, and digests are reported as they
      // stand.
      report.error = input.read(report.path, check_digests ? VESK_DIGEST_CHECK : 0, false, &report.detail);
      if (verbose && !input.log().empty())
        print_stderr_line(report.path + ":\n" + input.log().substr(0, input.log().find_last_not_of('\n') + 1));
      if (!report.error) {
        report.error = collect(input.root(), check_digests, &report);
        // A real error keeps its own flags and detail; mismatches set the error only when the walk
        // itself succeeded.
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
    // Reported before the listing is printed, and the loop goes on to the next file; one failure
    // is enough for exit status 1.
    if (report.error) {
      report_error("info", report.path, report.error, report.detail);
      status = kExitFailure;
    }
    // In JSON every file gets an entry, failed or not. In text a failed file is listed only if at
    // least one block was collected, since the error line has already said the rest.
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
  // Checked at the very end because buffered output may fail only when it is flushed, and a script
  // must not take a cut-off document for a success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    report_usage("info", "cannot write to standard output");
    return kExitFailure;
  }
  return status;
}

}  // namespace vesk_cli
