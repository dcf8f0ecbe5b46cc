// The `vesk` command-line tool: what its commands share.  The tool is a
// user of the library like any other: it sees only <vesk/vesk.h> and the
// shared library.
#ifndef VESK_CLI_COMMON_H
#define VESK_CLI_COMMON_H

#include <vesk/vesk.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Returns early from a function that returns error flags.
#define VESK_TRY_CLI(expr)          \
  do {                              \
    const int vesk_cli_err_ = (expr); \
    if (vesk_cli_err_ != 0)         \
      return vesk_cli_err_;         \
  } while (0)

namespace vesk_cli {

// Exit statuses: 0 success, 1 a file failed, 2 the command line was wrong.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// "VESK_ERR_FORMAT|VESK_ERR_FILEREAD" for an OR of error flags; unknown bits
// are given in hexadecimal so that nothing is hidden.
std::string error_names(int flags);

// Writes "vesk COMMAND: FILE: FLAGS (detail)" as one line on the standard
// error stream.  Safe to call from several threads.
void report_error(std::string_view command, std::string_view file, int flags,
                  std::string_view detail = {});
// Writes "vesk COMMAND: message" as one line on the standard error stream.
void report_usage(std::string_view command, std::string_view message);
// Prints a line to the standard error stream under the output lock, so that
// it does not tear a progress line or another thread's message.
void print_stderr_line(const std::string &line);
// The progress line of a terminal: drawn in place at the bottom, cleared
// before any message line and redrawn by the next call.
void print_progress(const std::string &status);
void end_progress();

// ---- Command lines ----

// One parsed command line: the options that were given, by declaration
// index, and the plain arguments in order.  Unknown options ("-x" before
// any "--") are collected so that the command can refuse them.
struct CommandLine {
  struct Option {
    int index;
    std::string name;  // as written, without dashes
    bool has_value;
    std::string value;
  };
  std::vector<Option> options;
  std::vector<std::string> arguments;
  std::vector<std::string> unknown;

  bool has(int index) const;
  const Option *last(int index) const;
};

// Parses argv[1..argc-1] with vesk_getopt_parse and the given option
// string; returns 0 or the library's error flags.
int parse_command_line(int argc, char **argv, const char *options, CommandLine *out);

// Checks a parsed command line: no unknown options, every option that
// requires a value (listed in `needs_value`) has one.  Reports the first
// fault and returns false.
bool check_command_line(std::string_view command, const CommandLine &line,
                        const std::vector<int> &needs_value);

// Lets the library's own warnings and errors through to the standard error
// stream (they are off unless -v is given).  Called before any thread starts.
void show_library_messages();

// ---- Reading files ----

// Compressed inputs (gzip, bzip2, xz: told by their first bytes) are read
// whole into memory, up to a limit on their decompressed size: 16 GiB, or
// the size the environment variable VESK_MAX_DECOMPRESSED gives (bytes, or
// with K, M, G or T for binary multiples).
constexpr const char *kLimitVariable = "VESK_MAX_DECOMPRESSED";
// Parses "1048576", "512M", "64GiB" (binary multiples); false when it is
// not a size above 0.
bool parse_size(const std::string &text, unsigned long long *size);
// The decompressed-size limit; false (with *detail) when the environment
// gives one that is not a size.
bool decompression_limit(unsigned long long *limit, std::string *detail);

// Opens `path` for reading ("-": the standard input; it and a FIFO or
// character device given by name are copied into an unnamed file) as a
// stream that can be sought, decompressed when it is
// compressed.  `buffer`, when given, becomes the stream's large buffer and
// must outlive it.  Returns 0 or error flags, with *detail naming the
// cause ("truncated gzip stream", "is a folder", ...).
int open_input(const std::string &path, FILE **stream, std::string *detail,
               std::unique_ptr<char[]> *buffer);
// The read flags of a CIF 2 file: lists, tables, triple-quoted strings,
// the CIF 2 delimiter rules and UTF-8 text.
constexpr int kCif2ReadFlags = VESK_PARSE_BRACKETS | VESK_PARSE_BRACES | VESK_PARSE_TRIPLE_QUOTES |
                               VESK_PARSE_DELIMS | VESK_PARSE_UTF8;
// The same forms on writing, with the "#\#CIF_2.0" line that CIF 2
// readers require.
constexpr int kCif2WriteFlags = VESK_PARSE_BRACKETS | VESK_PARSE_BRACES | VESK_PARSE_TRIPLE_QUOTES |
                                VESK_PARSE_DELIMS;
// kCif2ReadFlags when the stream begins with the "#\#CIF_2.0" line (after a
// byte-order mark, if any), else 0; -1 when the stream cannot be put back
// at its start.  The stream is left at its start.
int cif2_read_flags(FILE *stream);
// The VESK_FILE_* compression that a file's first bytes announce;
// VESK_FILE_PLAIN when it cannot be read.
int file_compression_of(const std::string &path);
// The whole content of `path`, decompressed.
int read_input_bytes(const std::string &path, std::string *bytes, std::string *detail);

// A handle with a file read into it, and what the reader logged.
class Input {
 public:
  Input() = default;
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;
  ~Input();

  // Opens and reads `path` with the given read flags (wide lines when
  // `wide`).  Returns 0 or error flags; *detail gets a short explanation
  // for the one-line message (the first error the reader logged, or the
  // system's reason when the file could not be opened).
  int read(const std::string &path, int flags, bool wide, std::string *detail);
  // As read(), with the width of the file's own class: wide when a line of
  // its text (binary data aside) is over 80 columns, which *wide tells.
  // The input is passed over once for that before it is read.
  int read_by_width(const std::string &path, int flags, bool *wide, std::string *detail);

  vesk_handle handle() const { return handle_; }
  // Whether the file declared itself CIF 2 and was read by its rules.
  bool cif2() const { return cif2_; }
  vesk_node *root() const;
  // Everything the reader logged, one message per line, never cut.
  const std::string &log() const { return log_; }
  // The reader's warnings, each as "line 5, column 5: message".
  const std::vector<std::string> &warnings() const { return warnings_; }
  // Whether the reader warned of lines over the 80 columns of a narrow
  // file.
  bool has_wide_lines() const;

 private:
  enum class Width { kNarrow, kWide, kByLines };
  int read_as(const std::string &path, int flags, Width width, bool *wide, std::string *detail);

  vesk_handle handle_ = nullptr;
  bool cif2_ = false;
  std::string log_;
  std::vector<std::string> warnings_;
  std::unique_ptr<char[]> buffer_;  // the input stream's buffer; outlives the stream
};

// ---- The tree ----

// One binary cell found by walking the tree.
struct BinaryCell {
  vesk_node *column;
  unsigned int row;
  const char *datablock;  // names point into the tree; may be null
  const char *saveframe;
  const char *category;
  const char *column_name;
};

// Calls `visit` for every binary cell in tree order (data blocks, their
// save frames and categories in order, columns, rows).  Stops at the first
// non-zero result and returns it.
int for_each_binary(vesk_node *root, const std::function<int(const BinaryCell &)> &visit);

// How a binary cell is stored, from its recorded fields and (for a
// text-encoded section) its header lines, without decoding the data.
struct BinaryInfo {
  int type = 0;             // VESK_BINTEXT_*
  int id = 0;
  size_t size = 0;          // bytes of the compressed data
  bool has_digest = false;
  bool digest_checked = false;
  std::string digest;
  int bits = 0;             // stored element width, 0 when not stated
  int sign = -1;            // 1 signed, 0 unsigned, -1 not stated
  int real = 0;             // 1 for IEEE reals
  std::string byteorder;
  size_t elsize = 0;        // bytes per element, 0 when unknown
  size_t nelem = 0;         // element count, 0 when unknown
  size_t dimfast = 0, dimmid = 0, dimslow = 0;
  size_t padding = 0;
  unsigned int compression = 0;
  int encoding = 0;         // VESK_ENC_* of a text-encoded section, VESK_ENC_NONE if raw
};

// Fills *info for a cell.  Returns 0 or error flags.
int describe_binary(const BinaryCell &cell, BinaryInfo *info);

// "int32", "uint16", "float64", ...
std::string element_type_name(const BinaryInfo &info);
// "byte-offset", "packed-v2,uncorrelated-sections", ...
std::string compression_name(unsigned int compression);
// "binary" for raw data, "base64", "qp", ...
std::string encoding_name(int encoding);

// Parses a compression name as given on the command line ("none",
// "byte-offset", "packed", "packed-v2", "canonical", also with '_' for
// '-', with optional ",flat", ",uncorrelated" suffixes); false when
// unknown.
bool parse_compression(std::string_view text, unsigned int *compression);
// Parses an encoding name ("base64", "qp", "base8", "base10", "base16",
// "base32k") into its VESK_ENC_* flag; false when unknown.
bool parse_encoding(std::string_view text, int *encoding);

// "data_image_1 array_data.data row 1": a section, for messages.
std::string section_name(const BinaryCell &cell);

// Verifies the cell's digest when it has one not yet verified (the file
// must have been read with VESK_DIGEST_CHECK).  Returns 0 or error flags
// (VESK_ERR_FORMAT for a mismatch), with *detail naming the section.
int check_section_digest(const BinaryCell &cell, std::string *detail);

// Empty when the element count is plausible for the stored bytes, else a
// short explanation ("section claims N elements in M bytes").
std::string implausible_count(const BinaryInfo &info);
// Empty when the section's header agrees with itself: a plausible element
// count, and dimensions (when stated) whose product is that count.
std::string section_inconsistency(const BinaryInfo &info);

// An allocator that leaves new elements uninitialised (resize() without a
// value does not write them), for buffers that are filled whole before
// they are read: a decoded frame is not zeroed first.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U> &) noexcept {}
  template <typename U>
  void construct(U *p) noexcept {
    ::new (static_cast<void *>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
};
// The bytes of a decoded array.
using Bytes = std::vector<unsigned char, UninitialisedAllocator<unsigned char>>;

// Decodes the cell's whole array into `data` (elsize bytes per element,
// local byte order), after checking that the claimed size is plausible for
// the stored bytes.  Every element is written by the decoder (a section
// that gives fewer is an error), so the buffer is not cleared first.
// Returns 0 or error flags; *detail explains a refusal.
int decode_binary(const BinaryCell &cell, const BinaryInfo &info, Bytes *data, std::string *detail);

// describe_binary then decode_binary, with *detail naming the section as
// `where` when either step fails.
int load_section(const BinaryCell &cell, const std::string &where, BinaryInfo *info, Bytes *data,
                 std::string *detail);

// ---- Output files ----

// Stops the run cleanly on SIGINT, SIGTERM or SIGHUP: the signals are
// blocked in every thread and taken by one watcher thread, which removes
// the temporary names that exist, prints "vesk COMMAND: interrupted by
// SIGINT, N outputs completed" and ends the process with status 128 plus
// the signal's number (130, 143, 129).  Called once, before any thread
// starts.
void watch_interrupts(const std::string &command);

// A file that appears only whole.  A regular file (new, or replacing one,
// whose mode and owner it keeps) is written without a name where the file
// system allows it, else under a temporary name beside its path, and
// renamed into place only when everything succeeded, so that a failed or
// interrupted run leaves no partial file.  A symbolic link is followed and
// its target replaced; a FIFO or a device is written directly; "-" is the
// standard output.
class AtomicOutput {
 public:
  AtomicOutput() = default;
  AtomicOutput(const AtomicOutput &) = delete;
  AtomicOutput &operator=(const AtomicOutput &) = delete;
  ~AtomicOutput();

  // Creates the output for `path`, compressed with `compression`
  // (VESK_FILE_GZIP, _BZIP2, _XZ) unless it is VESK_FILE_PLAIN; false
  // (with *detail) on failure.
  // `level` is the compressor's, 1 to 9, or 0 for the format's usual one.
  bool open(const std::string &path, std::string *detail, int compression = VESK_FILE_PLAIN, int level = 0);
  // Where the data go (through the compressor, when there is one).
  FILE *stream() const { return compressing_ ? compressing_ : stream_; }
  // Flushes and closes the data, which stay out of place until commit().
  // False (with *detail) when any of it fails; the temporary file is then
  // removed.
  bool finish(std::string *detail);
  // Finishes (if not done) and puts the file in place.  False (with
  // *detail) when any of it fails; the temporary file is then removed.
  bool commit(std::string *detail);
  // Closes and removes the temporary file.
  void discard();

 private:
  bool open_plain(const std::string &path, std::string *detail);

  enum class Mode { kNone, kUnnamed, kNamed, kDirect, kStandardOutput };
  Mode mode_ = Mode::kNone;
  std::string path_;
  std::string target_;     // path_ with its symbolic links followed
  std::string temporary_;  // the temporary name, while there is one
  FILE *stream_ = nullptr;
  FILE *compressing_ = nullptr;     // the compressor's stream into stream_, if any
  std::unique_ptr<char[]> buffer_;  // the stream's buffer; outlives the stream
};

// Parses a whole-file compression as given on the command line ("gz",
// "bz2", "xz", "none"; also "gzip", "bzip2"), optionally with a level
// from 1 to 9 ("gz:1"), into VESK_FILE_* and *level (0 when not given);
// false when unknown.
bool parse_file_compression(std::string_view text, int *compression, int *level);
// The whole-file compression a name's extension (.gz, .bz2, .xz) asks for.
int file_compression_of_name(const std::string &path);
// ".gz", ".bz2", ".xz", or "" for VESK_FILE_PLAIN.
const char *file_compression_extension(int compression);

// Small helpers for text output.
std::string json_string(std::string_view text);
std::string display_name(const char *name);  // "(unnamed)" for null or empty
std::string plural(size_t n, const char *one, const char *many);

// Is the standard error stream a terminal?
bool stderr_is_terminal();

// The cores this process may run on (its CPU affinity, which a batch
// system or taskset narrows), not every core of the machine.
unsigned int usable_cores();

}  // namespace vesk_cli

#endif
