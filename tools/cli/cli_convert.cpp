// vesk convert: CIF, imgCIF and CBF to one another, optionally
// recompressing every array, one file or many in parallel.
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "cli_commands.h"
#include "cli_common.h"

namespace vesk_cli {

namespace {

const char kHelp[] =
    "usage: vesk convert [OPTIONS] IN OUT\n"
    "       vesk convert [OPTIONS] IN... FOLDER\n"
    "\n"
    "Converts CIF, imgCIF and CBF files to one another.  The output appears\n"
    "only whole, when the conversion succeeded: a failed or interrupted run\n"
    "(Ctrl-C, SIGTERM: exit status 130 or 143, with a line saying how many\n"
    "outputs were completed) leaves no partial or temporary file.  A replaced\n"
    "file keeps its mode; a symbolic link is followed and its target replaced;\n"
    "a FIFO or a device is written directly; \"-\" is the standard output, or\n"
    "as IN the standard input.  Digests of the input's binary sections are\n"
    "verified on the way.  A compressed IN (gzip, bzip2 or xz, told by its\n"
    "first bytes) is read as the file it holds (see vesk --help).\n"
    "\n"
    "The output kind is CBF (raw binary sections) or imgCIF (sections in a text\n"
    "encoding): --cbf or --cif, else from OUT's extension (.cbf, or .cif,\n"
    ".icif, .imgcif), else imgCIF when --encoding is given.  With a FOLDER (an\n"
    "existing one, required when there are several inputs) each input IN gives\n"
    "FOLDER/<name of IN>.cbf or .cif, converted in parallel; its kind is given\n"
    "by --cbf/--cif, else by the extension of IN, else it is CBF (imgCIF with\n"
    "--encoding).  Extensions are read past .gz, .bz2 and .xz (frame.cbf.gz\n"
    "is a CBF named frame).\n"
    "\n"
    "options:\n"
    "      --cbf                write CBF\n"
    "      --cif                write imgCIF\n"
    "  -e, --encoding NAME      text encoding of imgCIF sections: base64 (the\n"
    "                           default), qp, base8, base10, base16, base32k\n"
    "  -c, --compression NAME   decode every array and compress it again with\n"
    "                           none, byte-offset, packed, packed-v2 or canonical;\n"
    "                           append ,flat or ,uncorrelated for the packed schemes\n"
    "      --digest             give every section an MD5 digest\n"
    "      --wide               read and write lines of up to 2048 columns\n"
    "      --narrow             write lines of at most 80 columns, folding longer\n"
    "                           values (by default a file with lines over 80\n"
    "                           columns is written with lines of up to 2048)\n"
    "      --keep-comments      keep the comments and layout of IN: every\n"
    "                           comment, blank line and column as it stood\n"
    "      --compress-output NAME  compress the whole output file with gz, bz2\n"
    "                           or xz, or not (none); NAME:1 (fastest) to\n"
    "                           NAME:9 (smallest) choose the level (gz 6, bz2 9,\n"
    "                           xz 6 by default); by default an OUT named .gz, .bz2\n"
    "                           or .xz is compressed so, and outputs into a\n"
    "                           FOLDER are not (with this option they are\n"
    "                           named <name>.cbf.gz, ...)\n"
    "  -j, --jobs N             files converted at once (default: one per core\n"
    "                           this process may run on)\n"
    "  -v, --verbose            also show what the reader logged and the\n"
    "                           library's own warnings\n"
    "  -h, --help               this text\n";

enum {
  kOptHelp,
  kOptCbf,
  kOptCif,
  kOptEncoding,
  kOptCompression,
  kOptDigest,
  kOptWide,
  kOptJobs,
  kOptVerbose,
  kOptNarrow,
  kOptKeepComments,
  kOptCompressOutput
};
constexpr const char *kOptions =
    "h(help)(cbf)(cif)e(encoding):c(compression):(digest)(wide)j(jobs):v(verbose)(narrow)(keep-comments)"
    "(compress-output):";

enum class Width { kSame, kWide, kNarrow };

struct Settings {
  int kind = -1;  // VESK_OUTPUT_CIF, VESK_OUTPUT_CBF, or -1 to decide per file
  int encoding = 0;
  bool recompress = false;
  unsigned int compression = 0;
  bool digest = false;
  Width width = Width::kSame;  // kSame: wide when the input has lines over 80 columns
  bool verbose = false;
  bool keep_comments = false;  // read and write with whitespace retention
  int file_compression = -1;   // VESK_FILE_* of the outputs, -1 from OUT's name
  int file_level = 0;          // the compressor's level, 0 for its usual one
};

struct Job {
  std::string in;
  std::string out;
  int kind;
  int compression;  // VESK_FILE_* of the whole output
};

std::string extension_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder, so "run.1/image" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "";
  std::string ext = path.substr(dot + 1);
  // Only ASCII letters are lowered, whatever the locale, so "A.CBF" gives "cbf".
  for (char &c : ext)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// A name without its compression extension: "frame.cbf.gz" is a CBF.
std::string without_compression(const std::string &path) {
  const int compression = file_compression_of_name(path);
  return path.substr(0, path.size() - std::strlen(file_compression_extension(compression)));
}

// VESK_OUTPUT_CIF or VESK_OUTPUT_CBF for a file name, -1 when it does not say.
int kind_of(const std::string &path) {
  const std::string ext = extension_of(without_compression(path));
  if (ext == "cbf")
    return VESK_OUTPUT_CBF;
  if (ext == "cif" || ext == "icif" || ext == "imgcif")
    return VESK_OUTPUT_CIF;
  return -1;
}

std::string stem_of(const std::string &whole) {
  const std::string path = without_compression(whole);
  const size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0)
    base.erase(dot);
  return base;
}

bool is_folder(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Verifies every section's digest and, when asked, recompresses every
// array in place in the tree.
int prepare_binaries(vesk_node *root, const Settings &settings, std::string *detail) {
  return for_each_binary(root, [&](const BinaryCell &cell) -> int {
    int err = check_section_digest(cell, detail);
    if (err)
      return err;
    if (!settings.recompress)
      return 0;
    BinaryInfo info;
    Bytes data;
    err = load_section(cell, section_name(cell), &info, &data, detail);
    if (err)
      return err;
    err = vesk_set_binary(cell.column, cell.row, settings.compression, info.id, data.data(), info.elsize,
                          info.sign != 0, info.nelem, info.real, "little_endian", info.nelem,
                          info.dimfast, info.dimmid, info.dimslow, info.padding);
    if (err)
      *detail = "cannot compress " + section_name(cell) + " with " + compression_name(settings.compression);
    return err;
  });
}

// The text fields of a file that open with the line-folding protocol's
// ";\\" line.
size_t fold_markers(const std::string &path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return 0;  // a FIFO or device is not read back
  FILE *f = nullptr;
  std::string ignored;
  if (open_input(path, &f, &ignored, nullptr) != 0)
    return 0;
  size_t count = 0;
  int c, last = '\n';
  // Looks for "\n;\\\n" (or ";\\\n" at the start), also with "\r\n".
  int state = 0;  // 0 line start seen, 1 ";" at a line start, 2 ";\\" at a line start
  while ((c = std::fgetc(f)) != EOF) {
    if (state == 2 && (c == '\n' || c == '\r'))
      ++count;
    if (state == 0 && c == ';' && (last == '\n' || last == '\r'))
      state = 1;
    else if (state == 1 && c == '\\')
      state = 2;
    else
      state = 0;
    last = c;
  }
  std::fclose(f);
  return count;
}

int convert_one(const Job &job, const Settings &settings, std::string *detail) {
  Input input;
  const int retention = settings.keep_comments ? VESK_PARSE_WS : 0;
  // A file with lines over 80 columns is of the wide class: it is read as
  // one, and written as one unless a width was asked for, so that its
  // values are not folded onto continuation lines that other readers do
  // not join.  Its class is found in one pass over its bytes before the
  // one read, so that a large or compressed file is not read twice.
  bool wide = settings.width == Width::kWide;
  int err = settings.width == Width::kSame
                ? input.read_by_width(job.in, VESK_DIGEST_CHECK | retention, &wide, detail)
                : input.read(job.in, VESK_DIGEST_CHECK | retention, wide, detail);
  // The pass counts lines as the reader does; should the reader still find
  // one over 80 columns, the file is read again as a wide one.
  if (settings.width == Width::kSame && !wide && input.has_wide_lines()) {
    wide = true;
    err = input.read(job.in, VESK_DIGEST_CHECK | retention, true, detail);
  }
  if (settings.verbose && !input.log().empty())
    print_stderr_line(job.in + ":\n" + input.log().substr(0, input.log().find_last_not_of('\n') + 1));
  if (err)
    return err;
  VESK_TRY_CLI(prepare_binaries(input.root(), settings, detail));

  AtomicOutput output;
  if (!output.open(job.out, detail, job.compression, settings.file_level))
    return VESK_ERR_FILEOPEN;
  // A CIF 2 file stays CIF 2, so that its lists and tables keep their form.
  const int flags = (settings.digest ? VESK_DIGEST_CHECK : 0) | retention | (input.cif2() ? kCif2WriteFlags : 0);
  const int encoding = job.kind == VESK_OUTPUT_CIF ? settings.encoding : 0;
  err = wide ? vesk_write_widefile(input.handle(), output.stream(), 0, job.kind, flags, encoding)
             : vesk_write_file(input.handle(), output.stream(), 0, job.kind, flags, encoding);
  if (err) {
    *detail = "cannot write " + job.out;
    return err;
  }
  if (!output.commit(detail)) {
    *detail = job.out + ": " + *detail;
    return VESK_ERR_FILEWRITE;
  }
  // Values are folded only where lines were over the width, which the
  // reader warned of: only then is the output searched for folded fields
  // that the input did not have, and each one is reported, with -v or not.
  const size_t folded = input.has_wide_lines() && job.out != "-"
                            ? fold_markers(job.out) - std::min(fold_markers(job.out), fold_markers(job.in))
                            : 0;
  if (folded)
    report_usage("convert", job.out + ": warning: " +
                                plural(folded, "value was", "values were") + " folded onto continuation lines" +
                                " (over " + (wide ? "2048" : "80") + " columns), which readers that do not" +
                                " unfold will read differently" + (wide ? "" : "; --wide keeps them"));
  return 0;
}

// Progress on a terminal: one line, rewritten as files finish.
class Progress {
 public:
  Progress(size_t total, bool shown) : total_(total), shown_(shown) {}
  // Called by several workers at once. It changes no member, and the count comes from the caller,
  // so two calls may show their counts out of order.
  void done(size_t finished, const std::string &name) const {
    if (shown_)
      print_progress("vesk convert: " + std::to_string(finished) + "/" + std::to_string(total_) +
                     " files, last " + name);
  }
  void end() const {
    if (shown_)
      end_progress();
  }

 private:
  size_t total_;
  bool shown_;
};

}  // namespace

int run_convert(int argc, char **argv) {
  CommandLine line;
  if (int err = parse_command_line(argc, argv, kOptions, &line)) {
    report_usage("convert", "cannot parse the command line: " + error_names(err));
    return kExitFailure;
  }
  if (line.has(kOptHelp)) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!check_command_line("convert", line, {kOptEncoding, kOptCompression, kOptJobs, kOptCompressOutput}))
    return kExitUsage;

  Settings settings;
  settings.digest = line.has(kOptDigest);
  if (line.has(kOptWide) && line.has(kOptNarrow)) {
    report_usage("convert", "--wide and --narrow exclude each other");
    return kExitUsage;
  }
  if (line.has(kOptWide))
    settings.width = Width::kWide;
  if (line.has(kOptNarrow))
    settings.width = Width::kNarrow;
  settings.verbose = line.has(kOptVerbose);
  settings.keep_comments = line.has(kOptKeepComments);
  if (settings.verbose)
    show_library_messages();
  if (line.has(kOptCbf) && line.has(kOptCif)) {
    report_usage("convert", "--cbf and --cif exclude each other");
    return kExitUsage;
  }
  if (line.has(kOptCbf))
    settings.kind = VESK_OUTPUT_CBF;
  if (line.has(kOptCif))
    settings.kind = VESK_OUTPUT_CIF;
  if (const auto *o = line.last(kOptEncoding)) {
    if (!parse_encoding(o->value, &settings.encoding)) {
      report_usage("convert", "unknown encoding '" + o->value +
                                  "' (base64, qp, base8, base10, base16, base32k)");
      return kExitUsage;
    }
    if (settings.kind == VESK_OUTPUT_CBF) {
      report_usage("convert", "--encoding is for imgCIF output; CBF sections are raw");
      return kExitUsage;
    }
  }
  if (const auto *o = line.last(kOptCompression)) {
    if (!parse_compression(o->value, &settings.compression)) {
      report_usage("convert", "unknown compression '" + o->value +
                                  "' (none, byte-offset, packed, packed-v2, canonical)");
      return kExitUsage;
    }
    settings.recompress = true;
  }
  if (const auto *o = line.last(kOptCompressOutput)) {
    if (!parse_file_compression(o->value, &settings.file_compression, &settings.file_level)) {
      report_usage("convert", "unknown output compression '" + o->value + "' (gz, bz2, xz, none; with a level: gz:1 to gz:9)");
      return kExitUsage;
    }
  }
  unsigned int jobs = usable_cores();
  if (const auto *o = line.last(kOptJobs)) {
    char *end = nullptr;
    const long n = std::strtol(o->value.c_str(), &end, 10);
    if (o->value.empty() || *end != '\0' || n < 1 || n > 1024) {
      report_usage("convert", "--jobs needs a number from 1 to 1024");
      return kExitUsage;
    }
    jobs = static_cast<unsigned int>(n);
  }

  if (line.arguments.size() < 2) {
    report_usage("convert", "needs an input and an output (see --help)");
    return kExitUsage;
  }
  std::vector<std::string> inputs(line.arguments.begin(), line.arguments.end() - 1);
  const std::string target = line.arguments.back();
  std::vector<Job> work;
  if (inputs.size() > 1 || is_folder(target)) {
    if (!is_folder(target)) {
      report_usage("convert", "with several inputs the last argument must be an existing folder: " + target);
      return kExitUsage;
    }
    std::map<std::string, std::string> claimed;  // output -> input
    for (const std::string &in : inputs) {
      int kind = settings.kind;
      if (kind < 0)
        kind = kind_of(in);
      if (kind < 0)
        kind = settings.encoding ? VESK_OUTPUT_CIF : VESK_OUTPUT_CBF;
      std::string out = target;
      if (out.back() != '/')
        out += '/';
      const int compression = settings.file_compression < 0 ? VESK_FILE_PLAIN : settings.file_compression;
      out += stem_of(in) + (kind == VESK_OUTPUT_CIF ? ".cif" : ".cbf") + file_compression_extension(compression);
      auto [it, fresh] = claimed.emplace(out, in);
      if (!fresh) {
        report_usage("convert", in + " and " + it->second + " would both be written to " + out);
        return kExitUsage;
      }
      work.push_back({in, out, kind, compression});
    }
  } else {
    int kind = settings.kind;
    if (kind < 0)
      kind = kind_of(target);
    if (kind < 0 && settings.encoding)
      kind = VESK_OUTPUT_CIF;
    if (kind < 0) {
      report_usage("convert", "cannot tell from '" + target + "' whether to write CBF or imgCIF: use --cbf or --cif");
      return kExitUsage;
    }
    // "out.cbf.gz" is compressed unless --compress-output says otherwise.
    const int compression = settings.file_compression < 0 ? file_compression_of_name(target)
                                                           : settings.file_compression;
    work.push_back({inputs.front(), target, kind, compression});
  }
  for (const Job &job : work) {
    if (settings.encoding && job.kind == VESK_OUTPUT_CBF) {
      report_usage("convert", "--encoding is for imgCIF output; " + job.out + " is CBF");
      return kExitUsage;
    }
  }

  // Each file is read into its own handle by one thread: handles are not
  // shared, so the library needs no locks.
  Progress progress(work.size(), work.size() > 1 && stderr_is_terminal());
  std::atomic<size_t> next{0}, finished{0};
  std::atomic<bool> failed{false};
  std::atomic<size_t> failed_count{0};
  auto worker = [&] {
    for (size_t i = next++; i < work.size(); i = next++) {
      std::string detail;
      int err = 0;
      try {
        err = convert_one(work[i], settings, &detail);
      } catch (const std::bad_alloc &) {
        err = VESK_ERR_ALLOC;
      }
      if (err) {
        failed = true;
        ++failed_count;
        report_error("convert", work[i].in, err, detail);
      }
      progress.done(++finished, work[i].in);
    }
  };
  jobs = static_cast<unsigned int>(std::min<size_t>(jobs, work.size()));
  if (jobs <= 1) {
    worker();
  } else {
    std::vector<std::thread> threads;
    try {
      for (unsigned int t = 0; t < jobs; ++t)
        threads.emplace_back(worker);
    } catch (const std::exception &) {
      // Fewer threads than asked for: those started do all the work.
      if (threads.empty())
        worker();
    }
    for (auto &t : threads)
      t.join();
  }
  progress.end();
  if (work.size() > 1) {
    const size_t failures = failed_count.load();
    std::string summary = std::to_string(work.size() - failures) + " of " +
                          plural(work.size(), "file", "files") + " converted";
    if (failures)
      summary += ", " + std::to_string(failures) + " failed";
    summary += " (" + std::to_string(jobs) + " at once)";
    report_usage("convert", summary);
  }
  return failed ? kExitFailure : kExitOk;
}

}  // namespace vesk_cli
