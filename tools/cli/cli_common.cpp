// The `vesk` tool: error names, command lines, reading, walking the tree,
// describing and decoding binary cells, and files that appear only whole.
#include "cli_common.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <thread>

namespace vesk_cli {

namespace {

// Held while writing to stderr, so that a status and a whole line cannot interleave. It is not
// recursive: a function that holds it must not call another one that takes it, which is why
// report_error and report_usage build their text first and leave the locking to print_stderr_line.
std::mutex stderr_lock;

struct FlagName {
  int flag;
  const char *name;
};

// error_names joins the names in the order of this table; a bit with no entry here comes out in
// hexadecimal.
constexpr FlagName kErrorNames[] = {
    {VESK_ERR_FORMAT, "VESK_ERR_FORMAT"},
    {VESK_ERR_ALLOC, "VESK_ERR_ALLOC"},
    {VESK_ERR_ARGUMENT, "VESK_ERR_ARGUMENT"},
    {VESK_ERR_ASCII, "VESK_ERR_ASCII"},
    {VESK_ERR_BINARY, "VESK_ERR_BINARY"},
    {VESK_ERR_BITCOUNT, "VESK_ERR_BITCOUNT"},
    {VESK_ERR_ENDOFDATA, "VESK_ERR_ENDOFDATA"},
    {VESK_ERR_FILECLOSE, "VESK_ERR_FILECLOSE"},
    {VESK_ERR_FILEOPEN, "VESK_ERR_FILEOPEN"},
    {VESK_ERR_FILEREAD, "VESK_ERR_FILEREAD"},
    {VESK_ERR_FILESEEK, "VESK_ERR_FILESEEK"},
    {VESK_ERR_FILETELL, "VESK_ERR_FILETELL"},
    {VESK_ERR_FILEWRITE, "VESK_ERR_FILEWRITE"},
    {VESK_ERR_IDENTICAL, "VESK_ERR_IDENTICAL"},
    {VESK_ERR_NOTFOUND, "VESK_ERR_NOTFOUND"},
    {VESK_ERR_OVERFLOW, "VESK_ERR_OVERFLOW"},
    {VESK_ERR_UNDEFINED, "VESK_ERR_UNDEFINED"},
    {VESK_ERR_NOTIMPLEMENTED, "VESK_ERR_NOTIMPLEMENTED"},
    {VESK_ERR_NOCOMPRESSION, "VESK_ERR_NOCOMPRESSION"},
};

struct CompressionName {
  unsigned int scheme;
  const char *name;
};

// Read in both directions: compression_name looks up the scheme, parse_compression the name. The
// scheme is compared after the flag bits above the low byte are masked off.
constexpr CompressionName kCompressions[] = {
    {VESK_COMPRESS_NONE, "none"},
    {VESK_COMPRESS_BYTE_OFFSET, "byte-offset"},
    {VESK_COMPRESS_PACKED, "packed"},
    {VESK_COMPRESS_PACKED_V2, "packed-v2"},
    {VESK_COMPRESS_CANONICAL, "canonical"},
    {VESK_COMPRESS_PREDICTOR, "predictor"},
};

struct EncodingName {
  int flag;
  const char *name;
};

// The VESK_ENC_NONE entry serves for display; parse_encoding passes over it, so "binary" cannot be
// asked for by name.
constexpr EncodingName kEncodings[] = {
    {VESK_ENC_NONE, "binary"}, {VESK_ENC_BASE64, "base64"}, {VESK_ENC_QP, "qp"},
    {VESK_ENC_BASE8, "base8"}, {VESK_ENC_BASE10, "base10"}, {VESK_ENC_BASE16, "base16"},
    {VESK_ENC_BASE32K, "base32k"},
};

// One line of the reader's log made readable: without the "Vesk: " prefix
// and its severity word, "input line 45 (3) -- message" as "line 45, column
// 3: message".  *is_error / *is_warning say what the line was.
std::string readable_log_line(std::string line, bool *is_error, bool *is_warning) {
  if (line.rfind("Vesk: ", 0) == 0)
    line.erase(0, 6);
  *is_error = line.rfind("error ", 0) == 0;
  *is_warning = line.rfind("warning ", 0) == 0;
  if (*is_error || *is_warning)
    line.erase(0, line.find(' ') + 1);
  unsigned int at_line = 0, at_column = 0;
  int used = 0;
  if (std::sscanf(line.c_str(), "input line %u (%u) -- %n", &at_line, &at_column, &used) == 2 && used > 0)
    line = "line " + std::to_string(at_line) + ", column " + std::to_string(at_column) + ": " + line.substr(used);
  else if (std::sscanf(line.c_str(), "input line %u -- %n", &at_line, &used) == 1 && used > 0)
    line = "line " + std::to_string(at_line) + ": " + line.substr(used);
  else if (line.rfind("-- ", 0) == 0)
    line.erase(0, 3);
  return line;
}

}  // namespace

std::string error_names(int flags) {
  std::string out;
  // Unsigned, so that masking and the hexadecimal output work on plain bits even if the sign bit
  // is set.
  unsigned int rest = static_cast<unsigned int>(flags);
  for (const FlagName &f : kErrorNames) {
    if (rest & static_cast<unsigned int>(f.flag)) {
      if (!out.empty())
        out += '|';
      out += f.name;
      // Clearing the named bits leaves in rest just those that the table does not know, which are
      // printed together as one number.
      rest &= ~static_cast<unsigned int>(f.flag);
    }
  }
  if (rest != 0) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%x", rest);
    if (!out.empty())
      out += '|';
    out += text;
  }
  return out.empty() ? "no error" : out;
}

namespace {
// True while a status without a newline stands on the terminal's current line, so that the next
// writer knows it has to erase it.
bool progress_shown = false;  // guarded by stderr_lock
}  // namespace

// Goes back to the start of the line, erases it and writes the status without a newline, so that
// the next status or message takes its place.
void print_progress(const std::string &status) {
  std::lock_guard<std::mutex> guard(stderr_lock);
  std::fputs("\r\033[K", stderr);
  std::fputs(status.c_str(), stderr);
  std::fflush(stderr);
  progress_shown = true;
}

void end_progress() {
  std::lock_guard<std::mutex> guard(stderr_lock);
  // Without a status on display no escape sequence is written, which keeps a redirected stderr
  // free of them.
  if (progress_shown)
    std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  progress_shown = false;
}

void print_stderr_line(const std::string &line) {
  std::lock_guard<std::mutex> guard(stderr_lock);
  // The message would otherwise be appended to the status. The status is not drawn again here;
  // that waits for the next print_progress.
  if (progress_shown)
    std::fputs("\r\033[K", stderr);
  progress_shown = false;
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void report_error(std::string_view command, std::string_view file, int flags,
                  std::string_view detail) {
  std::string line = "vesk ";
  line += command;
  line += ": ";
  line += file;
  line += ": ";
  line += error_names(flags);
  if (!detail.empty()) {
    line += " (";
    // One line, whatever the detail holds.
    for (char c : detail)
      line += (c == '\n' || c == '\r') ? ' ' : c;
    line += ')';
  }
  print_stderr_line(line);
}

// With an empty command the line starts "vesk: ", otherwise for example "vesk convert: ".
void report_usage(std::string_view command, std::string_view message) {
  std::string line = "vesk";
  if (!command.empty()) {
    line += ' ';
    line += command;
  }
  line += ": ";
  line += message;
  print_stderr_line(line);
}

// ---- Command lines ----

bool CommandLine::has(int index) const { return last(index) != nullptr; }

// Scans to the end without stopping, so that the last of several repeated options wins. The result
// points into options and is valid until that vector changes.
const CommandLine::Option *CommandLine::last(int index) const {
  const Option *found = nullptr;
  for (const Option &o : options)
    if (o.index == index)
      found = &o;
  return found;
}

namespace {

// One declaration of an option string: "c(name):" and its parts.
struct Declaration {
  char letter = 0;  // 0 for a long option alone
  std::string name;
  bool takes_value = false;
};

// Splits the option string into its declarations: "j(jobs):(help)" gives letter j, name "jobs"
// with a value, then letter 0, name "help" without one. Each pass consumes at least one character,
// so the loop ends on malformed strings too.
std::vector<Declaration> declarations(std::string_view options) {
  std::vector<Declaration> out;
  size_t i = 0;
  while (i < options.size()) {
    Declaration d;
    if (options[i] != '(' && options[i] != ':')
      d.letter = options[i++];
    if (i < options.size() && options[i] == '(') {
      const size_t close = options.find(')', i);
      // A name without its closing parenthesis runs to the end of the string.
      const size_t end = close == std::string_view::npos ? options.size() : close;
      d.name = options.substr(i + 1, end - i - 1);
      i = close == std::string_view::npos ? options.size() : close + 1;
    }
    if (i < options.size() && options[i] == ':') {
      d.takes_value = true;
      // A run of colons counts as one.
      while (i < options.size() && options[i] == ':')
        ++i;
    }
    out.push_back(std::move(d));
  }
  return out;
}

// The parser has no "--name=value" form and reads "-jv" as -j with the
// value "v"; people type both all the same.  So "--name=value" is split in
// two when the name takes a value, and "-jv" becomes "-j -v" while the
// letters are options that take none.
std::vector<std::string> normalise_arguments(int argc, char **argv, const char *options) {
  const auto decls = declarations(options);
  // The lookups return pointers into decls, which must therefore not change while they are in use.
  auto find_long = [&](std::string_view name) -> const Declaration * {
    for (const auto &d : decls)
      if (!d.name.empty() && d.name == name)
        return &d;
    return nullptr;
  };
  auto find_letter = [&](char c) -> const Declaration * {
    for (const auto &d : decls)
      if (d.letter == c)
        return &d;
    return nullptr;
  };
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // From "--" on the arguments are copied as they are, so a file called "-jv" after it is not
    // split.
    if (arg == "--") {
      args.insert(args.end(), argv + i, argv + argc);
      break;
    }
    const size_t eq = arg.find('=');
    // Element 0 is the command's name and is left alone, here and in the letter case below.
    if (i > 0 && arg.rfind("--", 0) == 0 && eq != std::string_view::npos) {
      const Declaration *d = find_long(arg.substr(2, eq - 2));
      // The split is at the first equals sign: "--out=a=b" gives "--out" and "a=b". With an
      // unknown name, or one that takes no value, the argument is passed on in one piece.
      if (d && d->takes_value) {
        args.emplace_back(arg.substr(0, eq));
        args.emplace_back(arg.substr(eq + 1));
        continue;
      }
    }
    // The length test leaves "-" and a single letter such as "-j" unchanged.
    if (i > 0 && arg.size() > 2 && arg[0] == '-' && arg[1] != '-') {
      // Peel off leading letters that take no value; the rest (a letter
      // that takes one, with its value) stays as one argument.
      size_t k = 1;
      // Stops while one letter is still left for the push after the loop. If q and v take no value
      // and j takes one, "-qvj4" becomes "-q", "-v", "-j4". An unknown letter ends the peeling as
      // well and keeps what follows it.
      while (k + 1 < arg.size()) {
        const Declaration *d = find_letter(arg[k]);
        if (!d || d->takes_value)
          break;
        args.push_back(std::string("-") + arg[k]);
        ++k;
      }
      args.push_back("-" + std::string(arg.substr(k)));
      continue;
    }
    args.emplace_back(arg);
  }
  return args;
}

}  // namespace

// Parses a normalised copy of the arguments and sorts the result into options, unknown options and
// plain arguments. Entries are appended to *out, which is not cleared first. Returns 0 or
// VESK_ERR_ flags.
int parse_command_line(int argc, char **argv, const char *options, CommandLine *out) {
  std::vector<std::string> args;
  std::vector<char *> pointers;
  try {
    args = normalise_arguments(argc, argv, options);
    // The pointers are taken once args is complete, because a growing vector moves its strings.
    // args has to outlive the parsing that uses them.
    for (auto &a : args)
      pointers.push_back(a.data());
    // The closing null imitates main's argv; it is not part of the count passed to the parser.
    pointers.push_back(nullptr);
  } catch (const std::bad_alloc &) {
    return VESK_ERR_ALLOC;
  }
  vesk_getopt_handle getopt = nullptr;
  int err = vesk_make_getopt_handle(&getopt);
  if (err)
    return err;
  err = vesk_getopt_parse(getopt, static_cast<int>(args.size()), pointers.data(), options);
  if (err == 0) {
    try {
      // Unknown options come back as plain arguments that begin with a
      // dash; after "--" every argument is plain, dash or not.
      bool after_end = false;
      // A nonzero step ends the loop and is not reported as an error, as that is also how the end
      // of the entries shows.
      for (int step = vesk_rewind_getopt_option(getopt); step == 0;
           step = vesk_next_getopt_option(getopt)) {
        int optopt = 0, optord = -1;
        const char *optstr = nullptr, *optval = nullptr;
        if (vesk_get_getopt_data(getopt, &optopt, &optord, &optstr, &optval) != 0)
          break;
        // An ordinal of 0 or more marks a declared option. Whether a value was present is stored
        // apart from its text, so that check_command_line can tell a missing value from an empty
        // one.
        if (optord >= 0) {
          out->options.push_back({optord, optstr ? optstr : "", optval != nullptr,
                                  optval ? optval : ""});
        } else if (!optstr && !optval) {
          after_end = true;  // the "--" entry
        } else if (!after_end && optval && optval[0] == '-' && optval[1] != '\0') {
          out->unknown.emplace_back(optval);
        } else if (optval) {
          out->arguments.emplace_back(optval);
        }
      }
    } catch (const std::bad_alloc &) {
      err = VESK_ERR_ALLOC;
    }
  }
  // Reached on failures of the parser and of memory alike, so the handle is released in each case;
  // its own error is added to the flags.
  err |= vesk_free_getopt_handle(getopt);
  return err;
}

// Prints the first problem found and returns false, so the caller has nothing left to report. The
// numbers in needs_value are the same option indices that Option::index holds.
bool check_command_line(std::string_view command, const CommandLine &line,
                        const std::vector<int> &needs_value) {
  if (!line.unknown.empty()) {
    report_usage(command, "unknown option " + line.unknown.front() + " (see --help)");
    return false;
  }
  for (const auto &o : line.options) {
    for (int index : needs_value) {
      if (o.index == index && !o.has_value) {
        report_usage(command, std::string("option ") + (o.name.size() == 1 ? "-" : "--") + o.name +
                                  " needs a value (see --help)");
        return false;
      }
    }
  }
  return true;
}

void show_library_messages() {
  vesk_set_warning_messages_enabled(1);
  vesk_set_error_messages_enabled(1);
}

// ---- Reading files ----

namespace {

// Detector images are megabytes: a large stream buffer turns thousands of
// small reads and writes per file into a few.  Without memory for it the
// stream keeps its own.
void use_large_buffer(FILE *stream, std::unique_ptr<char[]> *buffer) {
  // 1 MiB. setvbuf has to come before any other operation on the stream, and the buffer must
  // outlive the stream, which is why the callers keep it as a member.
  constexpr size_t kSize = size_t{1} << 20;
  // A buffer left from an earlier file is used again.
  if (!*buffer)
    buffer->reset(new (std::nothrow) char[kSize]);
  if (*buffer)
    (void)std::setvbuf(stream, buffer->get(), _IOFBF, kSize);
}

}  // namespace

bool parse_size(const std::string &text, unsigned long long *size) {
  return text.find('\0') == std::string::npos && vesk_parse_decompressed_limit(text.c_str(), size) == 0;
}

bool decompression_limit(unsigned long long *limit, std::string *detail) {
  *limit = VESK_DECOMPRESSED_LIMIT_DEFAULT;
  const char *text = std::getenv(kLimitVariable);
  if (!text || !*text)
    return true;
  if (!parse_size(text, limit)) {
    *detail = std::string(kLimitVariable) + " is not a size in bytes ('" + text + "'; 1048576, 512M, 64G, ...)";
    return false;
  }
  return true;
}

namespace {

// "16 GiB" for a limit in messages.
std::string size_text(unsigned long long bytes) {
  const char *units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (u < 4 && bytes >= 1024 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++u;
  }
  return std::to_string(bytes) + " " + units[u];
}

}  // namespace

// An input that can be read only once, the standard input or a pipe given
// by name (a FIFO, bash's <(...)), copied once into an unnamed file.  A
// command may read its input twice (convert reads a file again as a wide
// one when it finds long lines): each later opening reads the copy again,
// through a file description of its own so that its position is its own.
// `what` names the input in messages.
static int open_held(const std::string &path, const std::string &what, FILE **out, std::string *detail) {
  static std::mutex mutex;
  static std::map<std::string, int> held_copies;  // -2: read once, not kept
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = held_copies.find(path);
  if (found != held_copies.end() && found->second == -2) {
    *detail = what + " was read once and could not be kept for reading again";
    return VESK_ERR_FILEREAD;
  }
  if (found != held_copies.end()) {
    const std::string self = "/proc/self/fd/" + std::to_string(found->second);
    int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      fd = ::fcntl(found->second, F_DUPFD_CLOEXEC, 0);
    FILE *stream = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!stream) {
      *detail = "cannot read " + what + " again: " + std::strerror(errno);
      if (fd >= 0)
        ::close(fd);
      return VESK_ERR_FILEOPEN;
    }
    std::rewind(stream);
    *out = stream;
    return 0;
  }
  int source = STDIN_FILENO;
  if (path != "-") {
    source = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
      *detail = std::strerror(errno);
      return VESK_ERR_FILEOPEN;
    }
  }
  struct Source {
    int fd;
    ~Source() {
      if (fd != STDIN_FILENO)
        ::close(fd);
    }
  } closer{source};
  FILE *stream = std::tmpfile();
  if (!stream) {
    *detail = "cannot hold " + what + ": " + std::strerror(errno);
    return VESK_ERR_FILEOPEN;
  }
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(source, chunk, sizeof chunk);
    if (n == 0)
      break;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      *detail = "cannot read " + what + ": " + std::strerror(errno);
      std::fclose(stream);
      return VESK_ERR_FILEREAD;
    }
    if (std::fwrite(chunk, 1, static_cast<size_t>(n), stream) != static_cast<size_t>(n)) {
      *detail = "cannot hold " + what + ": " + std::strerror(errno);
      std::fclose(stream);
      return VESK_ERR_FILEWRITE;
    }
  }
  if (std::fflush(stream) != 0) {
    *detail = "cannot hold " + what + ": " + std::strerror(errno);
    std::fclose(stream);
    return VESK_ERR_FILEWRITE;
  }
  // Without a copy kept, the input is read this once; a second read then
  // fails with a cause rather than finding the input empty.
  const int copy = ::fcntl(fileno(stream), F_DUPFD_CLOEXEC, 0);
  try {
    held_copies[path] = copy >= 0 ? copy : -2;
  } catch (...) {
    if (copy >= 0)
      ::close(copy);
  }
  std::rewind(stream);
  *out = stream;
  return 0;
}

int open_input(const std::string &path, FILE **out, std::string *detail, std::unique_ptr<char[]> *buffer) {
  *out = nullptr;
  unsigned long long limit = 0;
  if (!decompression_limit(&limit, detail))
    return VESK_ERR_ARGUMENT;
  // Binary cells point back into the file by position, so the input must
  // be a file that can be sought, not a folder.  The standard input ("-")
  // is copied into an unnamed file first when it is a pipe or a terminal.
  FILE *stream = nullptr;
  struct stat st;
  if (path != "-" && ::stat(path.c_str(), &st) != 0) {
    *detail = std::strerror(errno);
    return VESK_ERR_FILEOPEN;
  }
  if (path == "-" || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    if (const int err = open_held(path, path == "-" ? "the standard input" : path, &stream, detail))
      return err;
  } else {
    if (!S_ISREG(st.st_mode)) {
      *detail = S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file";
      return VESK_ERR_FILEOPEN;
    }
    stream = std::fopen(path.c_str(), "rb");
    if (!stream) {
      *detail = std::strerror(errno);
      return VESK_ERR_FILEOPEN;
    }
  }
  if (buffer)
    use_large_buffer(stream, buffer);
  // A compressed file (told by its first bytes, whatever its name) is read
  // whole into memory, up to the limit.
  int compression = VESK_FILE_PLAIN;
  const char *cause = nullptr;
  if (const int err = vesk_open_decompressed(&stream, limit, &compression, &cause)) {
    *detail = cause ? cause : "cannot read it";
    if (err & VESK_ERR_OVERFLOW)
      *detail += " of " + size_text(limit) + "; " + kLimitVariable + " raises it";
    return err;
  }
  *out = stream;
  return 0;
}

int cif2_read_flags(FILE *stream) {
  // The magic line, after a UTF-8 byte-order mark where there is one.
  static constexpr char kMagic[] = "#\\#CIF_2.0";
  constexpr size_t kMagicLength = sizeof kMagic - 1;
  char head[3 + kMagicLength + 1];
  const size_t n = std::fread(head, 1, sizeof head, stream);
  const bool rewound = std::fseek(stream, 0, SEEK_SET) == 0;
  std::clearerr(stream);
  if (!rewound)
    return -1;
  std::string_view text(head, n);
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    text.remove_prefix(3);
  if (text.substr(0, kMagicLength) != kMagic)
    return 0;
  // The magic must end at a blank or the line's end ("#\#CIF_2.0x" is a comment).
  if (text.size() > kMagicLength && std::string_view(" \t\r\n").find(text[kMagicLength]) == std::string_view::npos)
    return 0;
  return kCif2ReadFlags;
}

int file_compression_of(const std::string &path) {
  unsigned char head[6];
  size_t n = 0;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
  }
  return vesk_file_compression(head, n);
}

int read_input_bytes(const std::string &path, std::string *bytes, std::string *detail) {
  FILE *stream = nullptr;
  VESK_TRY_CLI(open_input(path, &stream, detail, nullptr));
  char chunk[1 << 16];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, stream)) > 0)
    bytes->append(chunk, n);
  const bool failed = std::ferror(stream) != 0;
  std::fclose(stream);
  if (failed) {
    *detail = "cannot read it again";
    return VESK_ERR_FILEREAD;
  }
  return 0;
}

namespace {

// Whether a text has a line over the 80 columns of a narrow file, counted
// as the reader counts them: a tab to the next multiple of 8, NUL bytes
// not at all, CR, LF and their pairs ending a line.  The raw data of a
// binary section (from its "\x0C\x1A\x04\xD5" marker, which starts a line,
// to the section's closing boundary) is not text and is passed over, so
// that a frame of data does not make its file wide.  Fed in pieces of any
// size.
class LongLineScan {
 public:
  // True once a long line was seen; the rest need not be fed.
  bool feed(const char *p, size_t n) {
    const char *end = p + n;
    while (p < end && !found_) {
      if (binary_)
        p = pass_binary(p, end);
      else
        p = pass_text(p, end);
    }
    return found_;
  }
  bool found() const { return found_; }

 private:
  static constexpr unsigned kLimit = 80;
  static constexpr char kMarker[] = "\x0C\x1A\x04\xD5";
  static constexpr std::string_view kCloses[] = {"--CIF-BINARY-FORMAT-SECTION----", "END OF BINARY SECTION"};
  static constexpr size_t kLongestClose = kCloses[0].size();

  const char *pass_text(const char *p, const char *end) {
    if (line_start_ && *p == kMarker[0] && starts_marker(p, end)) {
      binary_ = true;
      carried_.clear();
      return p;
    }
    line_start_ = false;
    const char *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char *stop = lf ? lf : end;
    const size_t n = static_cast<size_t>(stop - p);
    // Most lines are short and hold no tab: their count is their length.
    if (column_ + n <= kLimit && !std::memchr(p, '\t', n)) {
      column_ += static_cast<unsigned>(n);
    } else {
      for (const char *q = p; q < stop; ++q) {
        const char c = *q;
        if (c == '\r') {
          column_ = 0;
        } else if (c == '\t') {
          column_ = (column_ & ~7u) + 8;
        } else if (c != '\0') {
          ++column_;
        }
        if (column_ > kLimit) {
          found_ = true;
          return end;
        }
      }
    }
    if (lf) {
      column_ = 0;
      line_start_ = true;
      return lf + 1;
    }
    return end;
  }

  // The marker's bytes that are here (a piece may end inside it).
  static bool starts_marker(const char *p, const char *end) {
    const size_t n = std::min<size_t>(4, static_cast<size_t>(end - p));
    return std::memcmp(p, kMarker, n) == 0;
  }

  // Looks for the section's end (the closing MIME boundary, or the line
  // that ends a section without a MIME header), also across pieces.
  const char *pass_binary(const char *p, const char *end) {
    const size_t n = static_cast<size_t>(end - p);
    if (!carried_.empty()) {
      // The end may begin in the bytes kept from the last piece.
      const std::string joined = carried_ + std::string(p, std::min(n, kLongestClose - 1));
      for (const std::string_view close : kCloses) {
        const size_t at = joined.find(close);
        if (at != std::string::npos) {
          const size_t past = at + close.size() - carried_.size();
          leave_binary();
          return p + past;
        }
      }
      carried_.clear();
    }
    const char *first = nullptr;
    size_t first_length = 0;
    for (const std::string_view close : kCloses) {
      const char *hit = static_cast<const char *>(::memmem(p, n, close.data(), close.size()));
      if (hit && (!first || hit < first)) {
        first = hit;
        first_length = close.size();
      }
    }
    if (first) {
      leave_binary();
      return first + first_length;
    }
    const size_t keep = std::min(n, kLongestClose - 1);
    carried_.assign(end - keep, keep);
    return end;
  }

  void leave_binary() {
    binary_ = false;
    carried_.clear();
    column_ = 0;
    line_start_ = false;
  }

  unsigned column_ = 0;
  bool line_start_ = true;
  bool binary_ = false;
  bool found_ = false;
  std::string carried_;  // the last bytes of a piece that ended in binary data
};

// Reads the stream to its end (or its first long line) and puts it back at
// its start.  False when it cannot be read or put back.
bool scan_for_long_lines(FILE *stream, bool *found) {
  LongLineScan scan;
  std::unique_ptr<char[]> chunk(new char[1 << 16]);
  size_t n;
  while (!scan.found() && (n = std::fread(chunk.get(), 1, 1 << 16, stream)) > 0)
    scan.feed(chunk.get(), n);
  const bool failed = std::ferror(stream) != 0;
  if (failed || std::fseek(stream, 0, SEEK_SET) != 0)
    return false;
  std::clearerr(stream);
  *found = scan.found();
  return true;
}

}  // namespace

Input::~Input() {
  // This body runs before the members are destroyed, so buffer_ still exists while the handle that
  // was given the stream is released.
  if (handle_)
    (void)vesk_free_handle(handle_);
}

vesk_node *Input::root() const {
  // Null before the first read. for_each_binary turns a null root into VESK_ERR_ARGUMENT, so the
  // result can be passed straight on.
  if (!handle_)
    return nullptr;
  vesk_node *root = nullptr;
  if (vesk_find_parent(&root, handle_->node, VESK_ROOT) != 0)
    return nullptr;
  return root;
}

int Input::read(const std::string &path, int flags, bool wide, std::string *detail) {
  return read_as(path, flags, wide ? Width::kWide : Width::kNarrow, nullptr, detail);
}

bool Input::has_wide_lines() const {
  for (const std::string &w : warnings_)
    if (w.find("over line size limit") != std::string::npos)
      return true;
  return false;
}

int Input::read_by_width(const std::string &path, int flags, bool *wide, std::string *detail) {
  return read_as(path, flags, Width::kByLines, wide, detail);
}

int Input::read_as(const std::string &path, int flags, Width width, bool *wide, std::string *detail) {
  if (handle_) {
    (void)vesk_free_handle(handle_);
    handle_ = nullptr;
  }
  log_.clear();
  warnings_.clear();

  FILE *stream = nullptr;
  if (const int err = open_input(path, &stream, detail, &buffer_))
    return err;
  int err = vesk_make_handle(&handle_);
  if (err) {
    std::fclose(stream);
    return err;
  }

  // The reader's messages go to a scratch stream, so that the tool can say
  // in one line what went wrong, or show them all when asked.
  FILE *log = std::tmpfile();
  if (log)
    (void)vesk_set_vesk_logfile(handle_, log);
  else
    (void)vesk_set_vesk_logfile(handle_, nullptr);

  // A file that declares itself CIF 2 is read by the CIF 2 rules: lists,
  // tables, triple-quoted strings, UTF-8 text.  Read by the CIF 1.1 rules
  // its lists would be stray words and its triple quotes part of the value.
  const int cif2 = cif2_read_flags(stream);
  if (cif2 < 0) {
    std::fclose(stream);
    *detail = "cannot go back to its start";
    return VESK_ERR_FILESEEK;
  }
  cif2_ = cif2 != 0;
  // The width class is the text's: one pass over its bytes, then one read.
  bool long_lines = width == Width::kWide;
  if (width == Width::kByLines && !scan_for_long_lines(stream, &long_lines)) {
    std::fclose(stream);
    *detail = "cannot go back to its start";
    return VESK_ERR_FILESEEK;
  }
  if (wide)
    *wide = long_lines;
  err = long_lines ? vesk_read_widefile(handle_, stream, flags | cif2) : vesk_read_file(handle_, stream, flags | cif2);

  (void)vesk_set_vesk_logfile(handle_, nullptr);
  if (log) {
    std::rewind(log);
    char chunk[4096];
    size_t n;
    try {
      // The whole log is kept: it grows with the input like the tree does,
      // and cutting it could hide the one error among many warnings.
      while ((n = std::fread(chunk, 1, sizeof chunk, log)) > 0)
        log_.append(chunk, n);
    } catch (const std::bad_alloc &) {
      log_ = "(the reader's log did not fit in memory)\n";
    }
    std::fclose(log);
  }
  std::string first_error, first_other;
  size_t begin = 0;
  while (begin < log_.size()) {
    size_t end = log_.find('\n', begin);
    if (end == std::string::npos)
      end = log_.size();
    std::string raw = log_.substr(begin, end - begin);
    begin = end + 1;
    if (raw.empty())
      continue;
    bool is_error = false, is_warning = false;
    std::string text = readable_log_line(std::move(raw), &is_error, &is_warning);
    if (is_warning)
      warnings_.push_back(text);
    if (is_error && first_error.empty())
      first_error = text;
    else if (!is_warning && first_other.empty())
      first_other = text;
  }
  if (err) {
    // The cause is the first error-severity message; warnings only count.
    *detail = !first_error.empty() ? first_error : first_other;
    if (!warnings_.empty()) {
      if (!detail->empty())
        *detail += "; ";
      *detail += plural(warnings_.size(), "warning", "warnings") + ", use -v";
    }
  }
  return err;
}

// ---- The tree ----

namespace {

// Takes the cell by value, completes it with the category, column and row, and passes it on for
// each binary value. The caller's copy stays unchanged.
int visit_category(vesk_node *category, BinaryCell cell,
                   const std::function<int(const BinaryCell &)> &visit) {
  cell.category = category->name;
  unsigned int columns = 0;
  VESK_TRY_CLI(vesk_count_children(&columns, category));
  for (unsigned int c = 0; c < columns; ++c) {
    vesk_node *column = nullptr;
    VESK_TRY_CLI(vesk_get_child(&column, category, c));
    // Follows a link to the node it stands for; the type is tested afterwards, on the target.
    column = vesk_get_link(column);
    if (!column || column->type != VESK_COLUMN)
      continue;
    cell.column = column;
    cell.column_name = column->name;
    for (unsigned int row = 0; row < column->children; ++row) {
      if (!vesk_is_binary(column, row))
        continue;
      // The same cell object is used for the next row, so a visitor that wants to keep it must
      // copy it. Its pointers lead into the tree, and a copy is good only as long as the tree.
      cell.row = row;
      VESK_TRY_CLI(visit(cell));
    }
  }
  return 0;
}

// Handles data blocks and save frames alike and calls itself for a frame inside either.
int visit_container(vesk_node *node, BinaryCell cell,
                    const std::function<int(const BinaryCell &)> &visit) {
  unsigned int children = 0;
  VESK_TRY_CLI(vesk_count_children(&children, node));
  for (unsigned int i = 0; i < children; ++i) {
    vesk_node *child = nullptr;
    VESK_TRY_CLI(vesk_get_child(&child, node, i));
    child = vesk_get_link(child);
    if (!child)
      continue;
    if (child->type == VESK_CATEGORY) {
      VESK_TRY_CLI(visit_category(child, cell, visit));
    } else if (child->type == VESK_SAVEFRAME) {
      // Works on a copy, so that categories after the frame do not carry its name. In nested
      // frames the innermost name is the one kept.
      BinaryCell inner = cell;
      inner.saveframe = child->name;
      VESK_TRY_CLI(visit_container(child, inner, visit));
    }
  }
  return 0;
}

}  // namespace

// Walks the tree in its own order: block, then category or save frame, then column, then row.
// Children of other types are skipped.
int for_each_binary(vesk_node *root, const std::function<int(const BinaryCell &)> &visit) {
  if (!root)
    return VESK_ERR_ARGUMENT;
  unsigned int blocks = 0;
  VESK_TRY_CLI(vesk_count_children(&blocks, root));
  for (unsigned int b = 0; b < blocks; ++b) {
    vesk_node *block = nullptr;
    VESK_TRY_CLI(vesk_get_child(&block, root, b));
    block = vesk_get_link(block);
    if (!block || block->type != VESK_DATABLOCK)
      continue;
    // Just the block's name is known at this point. The null save frame remains for categories
    // directly in the block, and section_name then leaves out the "save_" part.
    BinaryCell cell{nullptr, 0, block->name, nullptr, nullptr, nullptr};
    VESK_TRY_CLI(visit_container(block, cell, visit));
  }
  return 0;
}

int describe_binary(const BinaryCell &cell, BinaryInfo *info) {
  *info = BinaryInfo{};
  vesk_file *file = nullptr;
  long start = 0;
  int checked = 0;
  // Room for 24 characters and the terminating zero. Zeroed first, so it reads as an empty string
  // if nothing is stored.
  char digest[25] = {0};
  const char *byteorder = nullptr;
  size_t dimover = 0;
  VESK_TRY_CLI(vesk_get_bintext(cell.column, cell.row, &info->type, &info->id, &file, &start,
                                &info->size, &checked, digest, &info->bits, &info->sign,
                                &info->real, &byteorder, &dimover, &info->dimfast, &info->dimmid,
                                &info->dimslow, &info->padding, &info->compression));
  info->digest = digest;
  // Whether there is a digest is judged by its form; the checked mark counts only together with a
  // digest of valid form.
  info->has_digest = vesk_is_base64digest(digest) != 0;
  info->digest_checked = info->has_digest && checked != 0;
  info->byteorder = byteorder ? byteorder : "unknown";
  info->nelem = dimover;
  // Rounds up to whole bytes: 12 bits give (12 + 7) / 8 = 2. Without a bit count elsize is left
  // for the raw data fallback below.
  if (info->bits > 0)
    info->elsize = static_cast<size_t>(info->bits + 7) / 8;

  if (info->type == VESK_BINTEXT_MIME) {
    // Still text-encoded in the input: its header lines say how.  Reading
    // them moves the input's file object, which every later use of a cell
    // positions again.
    info->encoding = 0;
    int err = vesk_set_fileposition(file, start, SEEK_SET);
    if (err == 0)
      err = vesk_parse_mimeheader(file, &info->encoding, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr);
    // A cell that is still encoded ends here, so its element count and size are just what the cell
    // records.
    return err;
  }
  info->encoding = VESK_ENC_NONE;

  // Raw data: the stream's own header (packed and canonical schemes) may
  // know the element count and width that the cell does not record.
  if (info->nelem == 0 || info->elsize == 0) {
    unsigned int compression = 0;
    size_t elsize = 0, nelem = 0;
    int elsigned = 0, elunsigned = 0;
    if (vesk_binary_parameters(cell.column, cell.row, &compression, nullptr, nullptr, &elsize,
                               &elsigned, &elunsigned, &nelem, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr) == 0) {
      if (info->nelem == 0)
        info->nelem = nelem;
      if (info->elsize == 0)
        info->elsize = elsize;
      // A negative sign means unstated, and only then does the answer from the stream count.
      if (info->sign < 0 && (elsigned || elunsigned))
        info->sign = elsigned ? 1 : 0;
    }
  }
  return 0;
}

std::string element_type_name(const BinaryInfo &info) {
  if (info.elsize == 0)
    return info.real ? "real" : "integer";
  // Only a sign of 0 gives "uint"; an unstated, negative one is named "int", in line with
  // decode_binary, which decodes it as signed. Size 2 with sign 0 gives "uint16", a real of size 4
  // "float32".
  std::string name = info.real ? "float" : (info.sign == 0 ? "uint" : "int");
  name += std::to_string(info.elsize * 8);
  return name;
}

std::string compression_name(unsigned int compression) {
  // The low byte holds the scheme; the flags are tested on the full value further down and
  // appended after commas, as in "packed,flat".
  const unsigned int scheme = compression & 0xFFu;
  std::string name;
  for (const CompressionName &c : kCompressions)
    if (c.scheme == scheme)
      name = c.name;
  if (scheme == 0)
    name = "packed";  // an identifier of 0 is read as packed
  if (name.empty()) {
    char text[32];
    std::snprintf(text, sizeof text, "unknown-0x%02x", scheme);
    name = text;
  }
  if (compression & VESK_UNCORRELATED_SECTIONS)
    name += ",uncorrelated";
  if (compression & VESK_FLAT_IMAGE)
    name += ",flat";
  if (compression & VESK_NO_EXPAND)
    name += ",no-expand";
  return name;
}

std::string encoding_name(int encoding) {
  for (const EncodingName &e : kEncodings)
    if (e.flag == encoding)
      return e.name;
  // describe_binary sets 0 before it reads a text header, so 0 here means that the header named no
  // encoding. The match is exact, so a combination of flags is "unknown".
  return encoding == 0 ? "unstated" : "unknown";
}

bool parse_compression(std::string_view text, unsigned int *compression) {
  const size_t comma = text.find(',');
  // The names as imgCIF writes them (byte_offsets, packed_v2) are the
  // same schemes.
  std::string scheme(text.substr(0, comma));
  std::replace(scheme.begin(), scheme.end(), '_', '-');
  if (scheme == "byte-offsets")
    scheme = "byte-offset";
  unsigned int value = 0;
  bool found = false;
  for (const CompressionName &c : kCompressions) {
    if (scheme == c.name && c.scheme != VESK_COMPRESS_PREDICTOR) {
      value = c.scheme;
      found = true;
    }
  }
  if (!found)
    return false;
  std::string_view rest = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  while (!rest.empty()) {
    const size_t next = rest.find(',');
    const std::string_view flag = rest.substr(0, next);
    if (flag == "uncorrelated")
      value |= VESK_UNCORRELATED_SECTIONS;
    else if (flag == "flat")
      value |= VESK_FLAT_IMAGE;
    else
      return false;
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
  }
  *compression = value;
  return true;
}

// Returns false for an unknown name and leaves *encoding as it was.
bool parse_encoding(std::string_view text, int *encoding) {
  for (const EncodingName &e : kEncodings) {
    if (e.flag != VESK_ENC_NONE && text == e.name) {
      *encoding = e.flag;
      return true;
    }
  }
  return false;
}

int check_section_digest(const BinaryCell &cell, std::string *detail) {
  // VESK_ERR_FORMAT is reported as a digest that does not match, other errors as a check that
  // could not be made. *detail is set in these two cases only.
  const int err = vesk_check_digest(cell.column, cell.row);
  if (err)
    *detail = (err == VESK_ERR_FORMAT ? "digest mismatch in " : "cannot check the digest of ") + section_name(cell);
  return err;
}

std::string section_name(const BinaryCell &cell) {
  // Rows count from 0 in the tree and from 1 in messages. The prefixes are put in front from the
  // inside out: block "img", category "array_data", column "data", row 0 give "data_img
  // array_data.data row 1".
  std::string name = display_name(cell.category) + "." + display_name(cell.column_name) + " row " +
                     std::to_string(cell.row + 1);
  if (cell.saveframe)
    name = "save_" + display_name(cell.saveframe) + " " + name;
  if (cell.datablock)
    name = "data_" + std::string(cell.datablock) + " " + name;
  return name;
}

int load_section(const BinaryCell &cell, const std::string &where, BinaryInfo *info, Bytes *data,
                 std::string *detail) {
  int err = describe_binary(cell, info);
  if (err) {
    *detail = "cannot read the header of " + where;
    return err;
  }
  std::string why;
  err = decode_binary(cell, *info, data, &why);
  if (err)
    *detail = "cannot decode " + where + (why.empty() ? "" : ": " + why);
  return err;
}

std::string implausible_count(const BinaryInfo &info) {
  if (info.elsize == 0 || info.nelem == 0)
    return {};
  // A damaged header can claim any count.  Every scheme stores at least
  // some bits per element, so a count far beyond the stored bytes is a lie
  // that must not turn into a huge allocation.
  const unsigned int scheme = info.compression & 0xFFu;
  const size_t limit = scheme == VESK_COMPRESS_NONE          ? info.size / info.elsize
                       : scheme == VESK_COMPRESS_BYTE_OFFSET ? info.size
                       : info.size > std::numeric_limits<size_t>::max() / 1024
                           ? std::numeric_limits<size_t>::max()
                           : info.size * 1024 + 4096;
  if (info.nelem > limit || info.nelem > std::numeric_limits<size_t>::max() / info.elsize)
    return "section claims " + std::to_string(info.nelem) + " elements in " +
           std::to_string(info.size) + " bytes";
  return {};
}

std::string section_inconsistency(const BinaryInfo &info) {
  std::string lie = implausible_count(info);
  if (!lie.empty())
    return lie;
  if (info.nelem == 0 || info.dimfast == 0)
    return {};
  // The dimensions stated must account for the elements stated.
  size_t product = 1;
  bool overflow = false;
  for (size_t d : {info.dimfast, info.dimmid, info.dimslow}) {
    if (d == 0)
      break;
    if (product > std::numeric_limits<size_t>::max() / d)
      overflow = true;
    else
      product *= d;
  }
  if (overflow || product != info.nelem) {
    std::string dims = std::to_string(info.dimfast);
    if (info.dimmid)
      dims += " x " + std::to_string(info.dimmid);
    if (info.dimslow)
      dims += " x " + std::to_string(info.dimslow);
    return "dimensions " + dims + " (fastest first) do not match the " +
           plural(info.nelem, "element", "elements") + " stated";
  }
  return {};
}

int decode_binary(const BinaryCell &cell, const BinaryInfo &info, Bytes *data, std::string *detail) {
  const size_t elsize = info.elsize;
  const size_t nelem = info.nelem;
  if (elsize != 1 && elsize != 2 && elsize != 4 && elsize != 8) {
    *detail = "element size not stated or not 1, 2, 4 or 8 bytes";
    return VESK_ERR_FORMAT;
  }
  if (nelem == 0) {
    *detail = "element count not stated";
    return VESK_ERR_FORMAT;
  }
  const std::string lie = implausible_count(info);
  if (!lie.empty()) {
    *detail = lie;
    return VESK_ERR_FORMAT;
  }
  try {
    data->resize(nelem * elsize);
  } catch (const std::bad_alloc &) {
    return VESK_ERR_ALLOC;
  }
  int id = 0, realarray = 0;
  const char *byteorder = nullptr;
  size_t nelem_read = 0, dimover = 0, dimfast = 0, dimmid = 0, dimslow = 0, padding = 0;
  const int err = vesk_get_binary(cell.column, cell.row, &id, data->data(), elsize, info.sign != 0,
                                  nelem, &nelem_read, &realarray, &byteorder, &dimover, &dimfast,
                                  &dimmid, &dimslow, &padding);
  if (err)
    return err;
  if (nelem_read != nelem) {
    *detail = "only " + std::to_string(nelem_read) + " of " + std::to_string(nelem) +
              " elements could be decoded";
    return VESK_ERR_ENDOFDATA;
  }
  return 0;
}

// ---- Output files ----

namespace {

// The permissions a file created by open() with mode 0666 would get.  Read
// once: umask can only be read by setting it, which is not thread-safe.
mode_t creation_mode() {
  // A static local is initialised once, even with several threads calling. A umask of 022 gives
  // 0666 & ~022 = 0644.
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// Outputs are written into a file without a name (O_TMPFILE) where the file
// system allows it, so that a run stopped at any point leaves nothing: the
// name appears only when the data are complete, under a temporary name
// that is renamed into place at once.  Those short-lived names, and the
// named temporary files used where unnamed ones are not available, are
// listed here; `naming` is held while a name is given, taken or listed, so
// that the interrupt watcher (which takes it and never gives it back)
// removes exactly the names that exist and no output appears after it.
std::mutex naming;
std::vector<std::string> pending;  // guarded by `naming`
size_t outputs_completed = 0;      // guarded by `naming`
std::string watched_command;       // set once, before any thread starts

void add_pending(const std::string &name) {
  try {
    pending.push_back(name);
  } catch (const std::bad_alloc &) {
    // Not listed: removed on ordinary failures, not on an interrupt.
  }
}

void drop_pending(const std::string &name) {
  auto it = std::find(pending.begin(), pending.end(), name);
  if (it != pending.end())
    pending.erase(it);
}

bool unnamed_files_usable() {
  // Naming an unnamed file goes through its /proc link.
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

// The file a path names after following symbolic links, as far as they
// lead (a link to a file not yet made gives that file's path).  Plain
// paths come back as they are.
std::string follow_links(const std::string &path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return current;
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 256);
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size() - 1);
    if (n < 0)
      return current;
    std::string next(target.data(), static_cast<size_t>(n));
    if (next.empty())
      return current;
    if (next[0] != '/') {
      const size_t slash = current.rfind('/');
      if (slash != std::string::npos)
        next = current.substr(0, slash + 1) + next;
    }
    current = next;
  }
  return current;  // a loop: the open below reports it
}

extern "C" void *interrupt_watcher(void *arg) {
  sigset_t *set = static_cast<sigset_t *>(arg);
  int sig = 0;
  while (::sigwait(set, &sig) != 0) {
  }
  // The watcher keeps the lock: no output appears, and no temporary name
  // is made, after this point.
  naming.lock();
  for (const std::string &name : pending)
    ::unlink(name.c_str());
  const char *signame = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
  std::string line = "vesk";
  if (!watched_command.empty())
    line += " " + watched_command;
  line += std::string(": interrupted by ") + signame + ", " +
          plural(outputs_completed, "output", "outputs") + " completed";
  stderr_lock.lock();
  if (progress_shown)
    std::fputs("\r\033[K", stderr);
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  ::_exit(128 + sig);
}

}  // namespace

void watch_interrupts(const std::string &command) {
  static sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    sigaddset(&set, sig);
  watched_command = command;
  // Every thread started later inherits the mask, so the signals reach
  // only the watcher's sigwait and never interrupt a worker mid-write.
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
    return;
  pthread_t thread;
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0 ||
      ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0 ||
      ::pthread_create(&thread, &attr, interrupt_watcher, &set) != 0) {
    // Without a watcher the signals keep their default action.
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
  ::pthread_attr_destroy(&attr);
}

// An output that was not committed disappears with its object.
AtomicOutput::~AtomicOutput() { discard(); }

bool AtomicOutput::open(const std::string &path, std::string *detail, int compression, int level) {
  if (!open_plain(path, detail))
    return false;
  if (compression != VESK_FILE_PLAIN) {
    if (const int err = vesk_open_compressing(stream_, compression, level, &compressing_)) {
      *detail = "cannot start the compressor: " + error_names(err);
      discard();
      return false;
    }
  }
  return true;
}

bool AtomicOutput::open_plain(const std::string &path, std::string *detail) {
  discard();
  path_ = path;
  mode_ = Mode::kNone;
  // "-" is the standard output, written as it comes.
  if (path == "-") {
    stream_ = stdout;
    mode_ = Mode::kStandardOutput;
    return true;
  }
  // A symbolic link stays one: the file it leads to is replaced.
  target_ = follow_links(path);
  struct stat st;
  // The path itself is asked first: a link such as /dev/stdout may lead
  // to a pipe, whose link text ("pipe:[123]") names no file.
  const bool existing = ::stat(path.c_str(), &st) == 0 || ::stat(target_.c_str(), &st) == 0;
  if (existing && S_ISDIR(st.st_mode)) {
    *detail = "cannot create " + path + ": is a folder";
    return false;
  }
  if (existing && !S_ISREG(st.st_mode)) {
    // A FIFO, a terminal or another device cannot be replaced by a file
    // and has no partial state to avoid: it is written directly.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 || !(stream_ = ::fdopen(fd, "wb"))) {
      *detail = "cannot open " + path + ": " + std::strerror(errno);
      if (fd >= 0)
        ::close(fd);
      return false;
    }
    mode_ = Mode::kDirect;
    use_large_buffer(stream_, &buffer_);
    return true;
  }
  const size_t slash = target_.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/")
                                                                                      : target_.substr(0, slash);
  int fd = -1;
  if (unnamed_files_usable()) {
    fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0)
      mode_ = Mode::kUnnamed;
  }
  if (fd < 0) {
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    const std::string pattern = (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) + "." +
                                base + ".vesk-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    std::lock_guard<std::mutex> guard(naming);
    fd = ::mkstemp(name.data());
    if (fd < 0) {
      *detail = "cannot create " + path + ": " + std::strerror(errno);
      return false;
    }
    temporary_ = name.data();
    add_pending(temporary_);
    mode_ = Mode::kNamed;
    (void)::fchmod(fd, creation_mode());
  }
  if (existing) {
    // A replaced file keeps its owner where that is allowed, and its mode.
    (void)::fchown(fd, st.st_uid, st.st_gid);
    (void)::fchmod(fd, st.st_mode & 07777);
  }
  stream_ = ::fdopen(fd, "wb");
  if (!stream_) {
    *detail = "cannot create " + path + ": " + std::strerror(errno);
    ::close(fd);
    discard();
    return false;
  }
  use_large_buffer(stream_, &buffer_);
  return true;
}

bool AtomicOutput::finish(std::string *detail) {
  if (mode_ == Mode::kNone) {
    *detail = "no output open";
    return false;
  }
  if (!stream_)
    return true;  // finished before
  bool ok = true;
  if (compressing_) {
    // Closing the compressor ends the compressed data in stream_; after a
    // failed write they are left cut instead.
    if (std::ferror(compressing_)) {
      (void)vesk_abandon_compressing(compressing_);
      ok = false;
      *detail = "cannot compress the output";
    } else if (std::fclose(compressing_) != 0) {
      ok = false;
      *detail = std::string("cannot compress the output: ") + std::strerror(errno);
    }
    compressing_ = nullptr;
  }
  if (ok && !(std::fflush(stream_) == 0 && !std::ferror(stream_))) {
    ok = false;
    *detail = std::strerror(errno);
  }
  if (mode_ == Mode::kStandardOutput) {
    stream_ = nullptr;
    if (!ok)
      mode_ = Mode::kNone;
    return ok;
  }
  // A full disk may only show when the data reach it.
  if (ok && mode_ != Mode::kDirect && ::fsync(::fileno(stream_)) != 0 && errno != EINVAL) {
    *detail = std::strerror(errno);
    ok = false;
  }
  if (ok && mode_ == Mode::kUnnamed) {
    // The data are complete: the file gets a temporary name beside its
    // final one, to be renamed into place by commit().
    const std::string proc = "/proc/self/fd/" + std::to_string(::fileno(stream_));
    std::lock_guard<std::mutex> guard(naming);
    static unsigned long serial = 0;
    const size_t slash = target_.rfind('/');
    const std::string prefix = (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) + "." +
                               (slash == std::string::npos ? target_ : target_.substr(slash + 1)) + ".vesk-" +
                               std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = prefix + std::to_string(++serial);
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temporary_ = name;
        add_pending(temporary_);
        break;
      }
      if (errno != EEXIST)
        break;
    }
    if (temporary_.empty()) {
      *detail = std::string("cannot name the output: ") + std::strerror(errno);
      ok = false;
    }
  }
  if (std::fclose(stream_) != 0 && ok) {
    *detail = std::strerror(errno);
    ok = false;
  }
  stream_ = nullptr;
  buffer_.reset();
  if (!ok)
    discard();
  return ok;
}

bool AtomicOutput::commit(std::string *detail) {
  if (!finish(detail))
    return false;
  std::lock_guard<std::mutex> guard(naming);
  bool ok = true;
  if (mode_ == Mode::kNamed || mode_ == Mode::kUnnamed) {
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
      *detail = std::string("cannot rename into place: ") + std::strerror(errno);
      ok = false;
      ::unlink(temporary_.c_str());
    }
    drop_pending(temporary_);
    temporary_.clear();
  }
  if (ok)
    ++outputs_completed;
  mode_ = Mode::kNone;
  return ok;
}

void AtomicOutput::discard() {
  if (compressing_) {
    // Output already sent (to the standard output, a FIFO) stays a cut
    // stream rather than one that looks whole.
    (void)vesk_abandon_compressing(compressing_);
    compressing_ = nullptr;
  }
  if (stream_) {
    if (mode_ != Mode::kStandardOutput)
      std::fclose(stream_);
    stream_ = nullptr;
  }
  buffer_.reset();
  if (!temporary_.empty()) {
    std::lock_guard<std::mutex> guard(naming);
    ::unlink(temporary_.c_str());
    drop_pending(temporary_);
    temporary_.clear();
  }
  mode_ = Mode::kNone;
}

bool parse_file_compression(std::string_view text, int *compression, int *level) {
  *level = 0;
  if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
    const std::string_view digits = text.substr(colon + 1);
    if (digits.size() != 1 || digits[0] < '1' || digits[0] > '9')
      return false;
    *level = digits[0] - '0';
    text = text.substr(0, colon);
    if (text == "none")
      return false;
  }
  struct Name {
    const char *name;
    int compression;
  };
  static const Name names[] = {{"none", VESK_FILE_PLAIN}, {"gz", VESK_FILE_GZIP},   {"gzip", VESK_FILE_GZIP},
                               {"bz2", VESK_FILE_BZIP2},  {"bzip2", VESK_FILE_BZIP2}, {"xz", VESK_FILE_XZ}};
  for (const Name &n : names) {
    if (text == n.name) {
      *compression = n.compression;
      return true;
    }
  }
  return false;
}

int file_compression_of_name(const std::string &path) {
  const auto ends = [&](const char *suffix) {
    const size_t n = std::strlen(suffix);
    if (path.size() <= n)
      return false;
    for (size_t i = 0; i < n; ++i) {
      char c = path[path.size() - n + i];
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
      if (c != suffix[i])
        return false;
    }
    return true;
  };
  if (ends(".gz"))
    return VESK_FILE_GZIP;
  if (ends(".bz2"))
    return VESK_FILE_BZIP2;
  if (ends(".xz"))
    return VESK_FILE_XZ;
  return VESK_FILE_PLAIN;
}

const char *file_compression_extension(int compression) {
  switch (compression) {
    case VESK_FILE_GZIP: return ".gz";
    case VESK_FILE_BZIP2: return ".bz2";
    case VESK_FILE_XZ: return ".xz";
    default: return "";
  }
}

// ---- Text helpers ----

namespace {

// The length of the well-formed UTF-8 sequence at text[i] (no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0.
size_t utf8_sequence(std::string_view text, size_t i) {
  // char may be signed, and the range tests need values from 0 to 255.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  // Leads C0 and C1 could only begin overlong forms and are left out. The bytes C3 A9 give 2, C3
  // 28 gives 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After E0 a second byte below A0 would be overlong; after ED one above 9F would be a
    // surrogate, from U+D800 on.
    if (lead == 0xE0)
      low = 0xA0;
    if (lead == 0xED)
      high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
    // U+10FFFF.
    if (lead == 0xF0)
      low = 0x90;
    if (lead == 0xF4)
      high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read. The
  // caller must pass an i inside the text.
  if (text.size() - i < length)
    return 0;
  if (byte(i + 1) < low || byte(i + 1) > high)
    return 0;
  for (size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
      return 0;
  return length;
}

}  // namespace

// Returns the text as a JSON string, with the surrounding quotes included.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else if (c >= 0x80) {
          // CIF 2 names and file names are UTF-8 and go through as they
          // are; a byte that is not part of a well-formed sequence is shown
          // as its Latin-1 character, so that the output stays valid JSON.
          if (const size_t n = utf8_sequence(text, i)) {
            out.append(text.substr(i, n));
            // The loop's own increment adds the last step: after a sequence of 3 bytes, i moves by
            // 2 here and by 1 there.
            i += n - 1;
          } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
          }
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string display_name(const char *name) {
  // A null and an empty name look the same to the user.
  return (name && *name) ? std::string(name) : std::string("(unnamed)");
}

// A count of 1 takes the first form and others the second, 0 included: "1 row", "0 rows".
std::string plural(size_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

unsigned int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0)
      return static_cast<unsigned int>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace vesk_cli
