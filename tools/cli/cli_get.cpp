// vesk get: the values of named items, for a person or a script.
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli_commands.h"
#include "cli_common.h"

namespace vesk_cli {

namespace {

const char kHelp[] =
    "usage: vesk get [OPTIONS] FILE [TAG...]\n"
    "\n"
    "Prints the values of the items named, such as\n"
    "_diffrn_radiation_wavelength.wavelength or _array_data.header_contents,\n"
    "one value a line, in row order, from every data block that has the item.\n"
    "With one TAG the values stand alone; with several, or none (every item of\n"
    "the file), each line begins with the item's name.  A value that spans\n"
    "lines is printed as it is, a CIF 2 list or table with its brackets; a\n"
    "binary section is shown as one line, \"(binary section, N bytes)\"; a\n"
    "null value as \".\" or \"?\" as written.\n"
    "An item found nowhere is an error (exit status 1), named with the file.\n"
    "A compressed FILE (gzip, bzip2, xz) is read decompressed.\n"
    "\n"
    "options:\n"
    "  -b, --block NAME   only the data block NAME\n"
    "      --wide         read lines of up to 2048 columns\n"
    "  -v, --verbose      also show what the reader logged\n"
    "  -h, --help         this text\n";

enum { kOptHelp, kOptBlock, kOptWide, kOptVerbose };
// The entries stand in the same order as the enumerators above, and has() and last() are asked by
// enumerator, so a new option goes at the same place in both. The colon marks an option that takes
// a value, here only the block's name.
constexpr const char *kOptions = "h(help)b(block):(wide)v(verbose)";

// Folds only A to Z, so the result does not depend on the locale and the bytes of UTF-8 characters
// pass through unchanged.
std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The text of one cell, as printed.
std::string cell_text(vesk_node *column, unsigned int row) {
  // Tested before the cell is read as text, so that a section appears as one line and its bytes
  // never reach the output.
  if (vesk_is_binary(column, row)) {
    // Only the size is wanted here, so the names of the block, save frame and category are left
    // null.
    BinaryCell cell{column, row, nullptr, nullptr, nullptr, column->name};
    BinaryInfo info;
    // A section whose header cannot be described still takes its line, without a size, and the
    // command goes on.
    if (describe_binary(cell, &info) == 0)
      return "(binary section, " + plural(info.size, "byte", "bytes") + ")";
    return "(binary section)";
  }
  const char *value = nullptr;
  // A cell that cannot be read is shown as unknown and does not end the listing.
  if (vesk_get_columnrow(&value, column, row) != 0 || !value)
    return "?";
  // A stored value begins with its type byte (0x80 and above).
  if (static_cast<unsigned char>(value[0]) < 0x80)
    return value;
  // A CIF 2 list or table keeps only the text inside its brackets.
  const char *type = nullptr;
  // The brackets are put back by type: a list stored as its type byte and the text 1 2 3 is
  // printed as [1 2 3]. Other types fall through to the return below, which only drops the type
  // byte.
  if (vesk_get_value_type(value, &type) == 0 && type != nullptr) {
    const std::string_view t = type;
    if (t == "bkts")
      return std::string("[") + (value + 1) + "]";
    if (t == "brcs")
      return std::string("{") + (value + 1) + "}";
    if (t == "prns")
      return std::string("(") + (value + 1) + ")";
  }
  return value + 1;
}

// One output line or more. The tag is kept with each value because run_get decides only at the end
// whether to print it.
struct Found {
  std::string tag;
  std::string value;
};

// The item name of a column as the file writes it: "_cell.length_a", or an
// item without a period ("_cell_length_a", kept as a category of its own
// name) as it stands.
std::string item_name(vesk_handle handle, vesk_node *column) {
  // The vector starts zeroed and the call is given one byte less than its size, which leaves room
  // for the terminating zero.
  std::vector<char> name(4096);
  const int err = vesk_compose_itemname(handle, column, name.data(), name.size() - 1);
  // A name too long for the format is composed all the same.
  if ((err & ~VESK_ERR_FORMAT) != 0)
    return std::string("_") + (column->name ? column->name : "");
  return name.data();
}

// Every item (or the ones named) of a container's categories, in order.
int collect(vesk_handle handle, vesk_node *container, const std::vector<std::string> &wanted,
            std::vector<bool> *seen, std::vector<Found> *out) {
  // An empty `wanted` takes every item. `seen` runs parallel to `wanted` and is only ever set, so
  // it adds up over the blocks and save frames visited, as `out` does.
  unsigned int children = 0;
  VESK_TRY_CLI(vesk_count_children(&children, container));
  for (unsigned int i = 0; i < children; ++i) {
    vesk_node *child = nullptr;
    VESK_TRY_CLI(vesk_get_child(&child, container, i));
    // The type is tested on the node the link leads to, not on the child itself.
    child = vesk_get_link(child);
    if (!child)
      continue;
    if (child->type == VESK_SAVEFRAME) {
      // The recursion shares `seen` and `out`, so a save frame's values come where the frame
      // stands among the block's children.
      VESK_TRY_CLI(collect(handle, child, wanted, seen, out));
      continue;
    }
    if (child->type != VESK_CATEGORY)
      continue;
    unsigned int columns = 0;
    VESK_TRY_CLI(vesk_count_children(&columns, child));
    for (unsigned int c = 0; c < columns; ++c) {
      vesk_node *column = nullptr;
      VESK_TRY_CLI(vesk_get_child(&column, child, c));
      column = vesk_get_link(column);
      if (!column || column->type != VESK_COLUMN)
        continue;
      const std::string tag = item_name(handle, column);
      if (!wanted.empty()) {
        // A name given twice is found twice, and its values printed once.
        const std::string key = lower(tag);
        bool match = false;
        // The loop runs to the end after a match: if _cell.length_a is asked for twice, both
        // entries of `seen` must be set, or the second would be reported as missing.
        for (size_t k = 0; k < wanted.size(); ++k) {
          if (lower(wanted[k]) == key) {
            (*seen)[k] = true;
            match = true;
          }
        }
        if (!match)
          continue;
      }
      // A column without rows adds no value, yet its item counts as found, because `seen` was set
      // above.
      for (unsigned int row = 0; row < column->children; ++row)
        out->push_back({tag, cell_text(column, row)});
    }
  }
  return 0;
}

}  // namespace

int run_get(int argc, char **argv) {
  CommandLine line;
  if (int err = parse_command_line(argc, argv, kOptions, &line)) {
    report_usage("get", "cannot parse the command line: " + error_names(err));
    return kExitFailure;
  }
  if (line.has(kOptHelp)) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!check_command_line("get", line, {kOptBlock}))
    return kExitUsage;
  if (line.arguments.empty()) {
    report_usage("get", "no input file (see --help)");
    return kExitUsage;
  }
  const bool verbose = line.has(kOptVerbose);
  if (verbose)
    show_library_messages();
  // Only the first argument is a file; what follows it is taken as item names, even if it looks
  // like a path.
  const std::string path = line.arguments.front();
  std::vector<std::string> wanted(line.arguments.begin() + 1, line.arguments.end());
  for (const std::string &tag : wanted) {
    // A lone underscore is refused too, since a name needs at least one character after it. This
    // happens before the file is read.
    if (tag.size() < 2 || tag[0] != '_') {
      report_usage("get", "'" + tag + "' is not an item name (they begin with _, as _cell.length_a)");
      return kExitUsage;
    }
  }

  Input input;
  std::string detail;
  std::vector<Found> found;
  std::vector<bool> seen(wanted.size(), false);
  bool block_seen = false;
  int err = 0;
  // Running out of memory while reading or collecting becomes an ordinary error code, so it is
  // reported with the path like the others.
  try {
    err = input.read(path, 0, line.has(kOptWide), &detail);
    if (verbose && !input.log().empty())
      print_stderr_line(path + ":\n" + input.log().substr(0, input.log().find_last_not_of('\n') + 1));
    if (!err) {
      vesk_node *root = input.root();
      unsigned int blocks = 0;
      err = vesk_count_children(&blocks, root);
      for (unsigned int b = 0; !err && b < blocks; ++b) {
        vesk_node *block = nullptr;
        err = vesk_get_child(&block, root, b);
        if (err)
          break;
        block = vesk_get_link(block);
        if (!block || block->type != VESK_DATABLOCK)
          continue;
        // A block without a name cannot match -b. The comparison ignores case, and the search goes
        // on after a match, so every block of that name is collected.
        if (const auto *o = line.last(kOptBlock)) {
          if (!block->name || lower(block->name) != lower(o->value))
            continue;
        }
        block_seen = true;
        err = collect(input.handle(), block, wanted, &seen, &found);
      }
    }
  } catch (const std::bad_alloc &) {
    err = VESK_ERR_ALLOC;
  }
  // Nothing has been printed yet, so a failure in a later block leaves the standard output empty.
  if (err) {
    report_error("get", path, err, detail);
    return kExitFailure;
  }
  // Tested before the items, since with no block visited each TAG would otherwise be reported as
  // missing as well.
  if (const auto *o = line.last(kOptBlock); o && !block_seen) {
    report_error("get", path, VESK_ERR_NOTFOUND, "no data block data_" + o->value);
    return kExitFailure;
  }
  std::string text;
  for (const Found &f : found) {
    // With exactly one TAG the values stand alone, whatever number of blocks they come from.
    // Otherwise a value 0.97 follows its tag on the same line, while a value holding a newline
    // starts on the line below the tag.
    if (wanted.size() != 1)
      text += f.tag + (f.value.find('\n') == std::string::npos ? " " : "\n");
    text += f.value;
    text += '\n';
  }
  std::fputs(text.c_str(), stdout);
  int status = kExitOk;
  // The values that were found are already printed; each missing name adds its own message and
  // makes the exit status 1.
  for (size_t k = 0; k < wanted.size(); ++k) {
    if (!seen[k]) {
      report_error("get", path, VESK_ERR_NOTFOUND, "no item " + wanted[k]);
      status = kExitFailure;
    }
  }
  // Output is buffered, so a full disk may show only when it is flushed; ferror also catches a
  // write that failed earlier.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    report_usage("get", "cannot write to standard output");
    return kExitFailure;
  }
  return status;
}

}  // namespace vesk_cli
