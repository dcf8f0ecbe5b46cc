// vesk validate: each file read with the dictionaries attached, and what
// the reader and the validator found, one line a finding.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cli_commands.h"
#include "cli_common.h"

namespace vesk_cli {

namespace {

// Runs one command from argument parsing to exit status. Each -d file is read into a handle of its
// own, checked for definitions and converted into one shared digest, which is attached to a fresh
// handle for every input file before that file is read. Findings come back only as text: the
// reader writes them to the handle's log, read_logged catches that log in memory, and parse_line
// turns its lines into Finding records. These are counted for the exit status and printed as lines
// or gathered into one JSON document.
const char kHelp[] =
    "usage: vesk validate [OPTIONS] FILE...\n"
    "\n"
    "Reads each FILE and reports what the reader finds (syntax errors, empty\n"
    "blocks, ragged loops, long names) and, with dictionaries, what they do\n"
    "not allow: unknown items, repeated items, missing mandatory items and\n"
    "parents, values of the wrong type or outside their enumerations and\n"
    "ranges.  DICT is a DDL1, DDL2 or DDLm dictionary; several -d add up.\n"
    "One line a finding, FILE:LINE:COLUMN: SEVERITY: MESSAGE (findings about\n"
    "a whole block have no position), then a summary line.  Compressed files\n"
    "and dictionaries (gzip, bzip2, xz) are read decompressed.\n"
    "Exit status: 0 when no file has errors (warnings allowed), 1 when one has\n"
    "or could not be read, 2 for a wrong command line.\n"
    "\n"
    "options:\n"
    "  -d, --dictionary DICT  check against this dictionary\n"
    "  -j, --json             the findings as one JSON document instead\n"
    "  -h, --help             this text\n";

// These follow the order of the entries in kOptions (h, d, j), since a parsed option is told apart
// by its index; a new option goes at the same place in both.
enum { kOptHelp, kOptDictionary, kOptJson };
constexpr const char *kOptions = "h(help)d(dictionary):j(json)";

struct Finding {
  int line = 0, column = 0;  // 0: not given
  std::string severity, message;
};

// One line the reader logged: "Vesk: warning input line 9 (3) -- text",
// "Vesk: error input line 9 -- text" or "Vesk: warning -- text".
bool parse_line(const std::string &text, Finding *f) {
  // rfind with position 0 tests the prefix alone. Lines without it, or without the " -- " below,
  // are no findings and the caller drops them.
  if (text.rfind("Vesk: ", 0) != 0)
    return false;
  // The first " -- " splits the line, so a later one stays part of the message.
  const size_t dash = text.find(" -- ");
  if (dash == std::string::npos)
    return false;
  std::string head = text.substr(6, dash - 6);
  f->message = text.substr(dash + 4);
  const size_t space = head.find(' ');
  f->severity = head.substr(0, space);
  if (f->severity.empty())
    f->severity = "note";
  if (space != std::string::npos) {
    const std::string where = head.substr(space + 1);
    if (std::sscanf(where.c_str(), "input line %d (%d)", &f->line, &f->column) < 1)
      f->line = f->column = 0;
  }
  return true;
}

// The text read with the handle's log captured.  A file that cannot be
// opened (or decompressed) gives its cause in *failure, and no log.
int read_logged(vesk_handle handle, const std::string &path, std::string *log, std::string *failure) {
  FILE *stream = nullptr;
  if (const int err = open_input(path, &stream, failure, nullptr))
    return err;
  char *buffer = nullptr;
  size_t size = 0;
  FILE *capture = open_memstream(&buffer, &size);
  if (capture == nullptr) {
    std::fclose(stream);
    return VESK_ERR_ALLOC;
  }
  vesk_set_vesk_logfile(handle, capture);
  // The result is either negative, for a failure, or flags to be joined to the parse flags below,
  // so the sign has to be tested before it is used.
  const int cif2 = cif2_read_flags(stream);
  if (cif2 < 0) {
    std::fclose(stream);
    std::fclose(capture);
    std::free(buffer);
    *failure = "cannot go back to its start";
    return VESK_ERR_FILESEEK;
  }
  const int err = vesk_read_file(handle, stream, VESK_PARSE_WIDE | cif2);
  // The handle lives on in the caller, so it must let go of the log stream before that stream is
  // closed.
  vesk_set_vesk_logfile(handle, nullptr);
  // Closing comes before the copy: a memory stream's buffer and size are only settled by a flush
  // or a close. The buffer then belongs to this function, which frees it.
  std::fclose(capture);
  log->assign(buffer != nullptr ? buffer : "", size);
  std::free(buffer);
  return err;
}

// Does a data block or save frame of the file read into `source` hold a
// definition: "_name" (DDL1), "_item.name" (DDL2) or "_definition.id"
// (DDLm)?
bool has_definitions(vesk_node *node, int depth = 0) {
  // The depth bounds the recursion: the root is 0, a data block 1, a save frame inside it 2, and
  // anything deeper is not searched. A failed count of children reads as "no definitions".
  unsigned int children = 0;
  if (node == nullptr || depth > 2 || vesk_count_children(&children, node) != 0)
    return false;
  for (unsigned int i = 0; i < children; ++i) {
    vesk_node *child = nullptr;
    if (vesk_get_child(&child, node, i) != 0 || (child = vesk_get_link(child)) == nullptr)
      continue;
    if (child->type == VESK_DATABLOCK || child->type == VESK_SAVEFRAME) {
      if (has_definitions(child, depth + 1))
        return true;
    } else if (child->type == VESK_CATEGORY && child->name != nullptr && depth > 0) {
      // The names are compared without regard to case. "_item.name" is the column "name" of
      // category "item", while DDL1's "_name" has no dot and is looked up under "_name" as both
      // category and column.
      vesk_node *column = nullptr;
      const char *name = vesk_cistrcmp(child->name, "_name") == 0 ? "_name"
                         : vesk_cistrcmp(child->name, "item") == 0 ? "name"
                         : vesk_cistrcmp(child->name, "definition") == 0 ? "id"
                                                                          : nullptr;
      if (name != nullptr && vesk_find_typed_child(&column, child, name, VESK_COLUMN) == 0)
        return true;
    }
  }
  return false;
}

// Owns one reader handle for a scope, so that the early returns and exceptions in run_validate
// free it. Failure to make one is thrown as bad_alloc, which run_validate catches. Copying is
// barred because two owners would free the same handle twice.
struct Handle {
  vesk_handle h = nullptr;
  Handle() {
    if (vesk_make_handle(&h) != 0)
      throw std::bad_alloc();
  }
  ~Handle() { vesk_free_handle(h); }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
};

}  // namespace

int run_validate(int argc, char **argv) {
  CommandLine line;
  if (int err = parse_command_line(argc, argv, kOptions, &line)) {
    report_usage("validate", "cannot parse the command line: " + error_names(err));
    return kExitFailure;
  }
  if (line.has(kOptHelp)) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!check_command_line("validate", line, {kOptDictionary}))
    return kExitUsage;
  if (line.arguments.empty()) {
    report_usage("validate", "no input file (see --help)");
    return kExitUsage;
  }
  const bool json = line.has(kOptJson);
  try {
    // The dictionaries are converted into one digest, held by `holder`.
    Handle holder;
    // Stays null when no -d is given; the files are then read with no dictionary attached.
    vesk_handle dictionary = nullptr;
    for (const auto &o : line.options) {
      if (o.index != kOptDictionary)
        continue;
      Handle source;
      // This log is not reported: findings about the dictionary's own text do not appear among
      // those of the input files.
      std::string log, failure;
      int err = read_logged(source.h, o.value, &log, &failure);
      // A dictionary read with errors (over-long names, say) still gives
      // what it holds; one that cannot be read at all does not.
      if ((err & ~VESK_ERR_FORMAT) != 0 || !failure.empty()) {
        report_error("validate", o.value, err,
                     failure.empty() ? "cannot read the dictionary" : "cannot read the dictionary: " + failure);
        return kExitFailure;
      }
      // A file that defines no item (a data file given by mistake, an
      // empty one) would make every item of the input unknown.
      vesk_node *root = nullptr;
      // The search has to start at the root, so the handle's current node is first traced back to
      // it.
      if (vesk_find_parent(&root, source.h->node, VESK_ROOT) != 0 || !has_definitions(root)) {
        report_error("validate", o.value, VESK_ERR_FORMAT,
                     "not a dictionary: it defines no items (no _name, _item.name or _definition.id)");
        return kExitFailure;
      }
      // Each dictionary is added to the same holder, which is declared outside the loop and so
      // outlives every data handle that uses the digest.
      if ((err = vesk_convert_dictionary(holder.h, source.h)) != 0) {
        report_error("validate", o.value, err, "cannot convert the dictionary");
        return kExitFailure;
      }
      vesk_get_dictionary(holder.h, &dictionary);
    }

    int status = kExitOk;
    size_t total_errors = 0, total_warnings = 0;
    std::string document = "{\"files\": [";
    for (size_t i = 0; i < line.arguments.size(); ++i) {
      const std::string &path = line.arguments[i];
      Handle data;
      // Attached before the read, because the validator's findings are collected from the log
      // written during it.
      if (dictionary != nullptr)
        vesk_set_dictionary(data.h, dictionary);
      std::string log, failure;
      const int err = read_logged(data.h, path, &log, &failure);
      std::vector<Finding> findings;
      size_t start = 0;
      // A last line without a newline ends at the log's size; start then passes that size and the
      // loop stops.
      while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
          end = log.size();
        Finding f;
        if (parse_line(log.substr(start, end - start), &f))
          findings.push_back(f);
        start = end + 1;
      }
      size_t errors = 0, warnings = 0;
      // Everything but "error" counts as a warning, including the "note" given to a line with no
      // severity.
      for (const Finding &f : findings)
        (f.severity == "error" ? errors : warnings)++;
      // Error codes are bit flags. A format error alone does not make the file unreadable; it
      // fails the run only through a logged line of severity "error".
      const bool unreadable = (err & ~VESK_ERR_FORMAT) != 0 || !failure.empty();
      if (unreadable || errors > 0)
        status = kExitFailure;
      total_errors += errors;
      total_warnings += warnings;
      if (json) {
        // Nothing goes to standard output until the document is complete, so running out of memory
        // midway leaves no half-written JSON. "read" gives the reader's own result, apart from the
        // counts.
        document += std::string(i > 0 ? ", " : "") + "{\"file\": " + json_string(path) +
                    ", \"read\": " + json_string(err == 0 ? "ok" : error_names(err)) +
                    ", \"errors\": " + std::to_string(errors) +
                    ", \"warnings\": " + std::to_string(warnings) + ", \"findings\": [";
        for (size_t k = 0; k < findings.size(); ++k) {
          const Finding &f = findings[k];
          // A position that is not known is written as 0 here, while the text form leaves it out.
          document += std::string(k > 0 ? ", " : "") + "{\"line\": " + std::to_string(f.line) +
                      ", \"column\": " + std::to_string(f.column) +
                      ", \"severity\": " + json_string(f.severity) +
                      ", \"message\": " + json_string(f.message) + "}";
        }
        document += "]}";
        continue;
      }
      if (unreadable)
        report_error("validate", path, err, failure);
      for (const Finding &f : findings) {
        std::string where = path;
        if (f.line > 0)
          where += ":" + std::to_string(f.line) + (f.column > 0 ? ":" + std::to_string(f.column) : "");
        std::printf("%s: %s: %s\n", where.c_str(), f.severity.c_str(), f.message.c_str());
      }
    }
    if (json) {
      document += "], \"errors\": " + std::to_string(total_errors) +
                  ", \"warnings\": " + std::to_string(total_warnings) + "}\n";
      std::fputs(document.c_str(), stdout);
    } else {
      std::printf("%s, %s, %s\n", plural(line.arguments.size(), "file", "files").c_str(),
                  plural(total_errors, "error", "errors").c_str(),
                  plural(total_warnings, "warning", "warnings").c_str());
    }
    // Output is buffered, so a full disk may only show at the flush. A failure here overrides the
    // status, lest a truncated report pass for a good one.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      report_usage("validate", "cannot write to standard output");
      return kExitFailure;
    }
    return status;
  } catch (const std::bad_alloc &) {
    report_usage("validate", "out of memory");
    return kExitFailure;
  }
}

}  // namespace vesk_cli
