// The CIF lexer: turns the characters of the file being read into the
// tokens of the grammar.  CIF 1.1 syntax always; under the parse flags the
// CIF 2 extensions (triple-quoted strings, bracketed lists and tables, the
// stricter delimiters, UTF-8 bytes).
//
// A token is built in the file object's token buffer and copied once, when
// it is returned.  Characters come through the file object's read-ahead
// buffer, a printable byte without a function call.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "detail/cif_lex.h"
#include "detail/cif_ws.h"
#include "internal/vesk_core_internal.h"
#include "internal/vesk_io_internal.h"
#include "internal/vesk_io_readahead.h"
#include "internal/vesk_slab.h"
#include "internal/vesk_value_type.h"
#include "internal/vesk_wiring.h"
#include "vesk_alloc.h"
#include "vesk_context.h"
#include "vesk_file.h"
#include "vesk_flags.h"
#include "vesk_handle.h"
#include "vesk_string.h"
#include "vesk_stx.h"
#include "vesk_ws.h"

namespace vesk::detail {
namespace {

// Stands in the window for the nearer of two backslashes, so that an
// escaped backslash cannot escape the quote after it.
constexpr int kBackslashMarker = 0x15C;

constexpr int kLogWarnHere = VESK_LOG_WARNING | VESK_LOG_CURRENT_LOCATION;
constexpr int kLogWarnStart = VESK_LOG_WARNING | VESK_LOG_START_LOCATION;
constexpr int kLogErrorStart = VESK_LOG_ERROR | VESK_LOG_START_LOCATION;
constexpr int kLogErrorHere = VESK_LOG_ERROR | VESK_LOG_CURRENT_LOCATION;

// Names longer than this many characters are reported.
constexpr size_t kNameLimit = 75;
constexpr size_t kCategoryLimit = 73;

// Character classes, one table lookup per character.
enum : unsigned char {
  kBlank = 1,      // space, tab, line feed, carriage return, vertical tab, form feed
  kPrintable = 2,  // 0x21 to 0x7E
  kHigh = 4,       // 0x80 to 0xFF
  kDelimiter = 8,  // may not follow a name or word directly under the CIF 2 rules
};

constexpr auto kClass = [] {
  struct Table {
    unsigned char c[256];
  } t{};
  for (int i = 0x21; i <= 0x7E; ++i)
    t.c[i] = kPrintable;
  for (int i = 0x80; i <= 0xFF; ++i)
    t.c[i] = kHigh;
  for (unsigned char b : {' ', '\t', '\n', '\r', '\v', '\f'})
    t.c[b] = kBlank;
  // A colon is not among them: it ends a table's key only inside braces
  // (the bracket scanner's own rule), and elsewhere it is part of a word,
  // as in the ranges 0.0:1.0 of DDLm dictionaries.
  for (unsigned char d : {'{', '}', '\'', '"', ','})
    t.c[d] |= kDelimiter;
  return t;
}();

inline bool is_blank(int c) { return c >= 0 && (kClass.c[c] & kBlank) != 0; }
inline bool is_end(int c) { return c < 0 || (kClass.c[c] & kBlank) != 0; }
inline bool is_delimiter(int c) { return c >= 0 && (kClass.c[c] & kDelimiter) != 0; }
inline int upper(int c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

// The classes that end a run of plain characters: under the CIF 2 rules a
// delimiter also ends a name or word.
constexpr unsigned char run_mask(bool delimiters_end) {
  return delimiters_end ? (kPrintable | kBlank | kHigh | kDelimiter)
                        : (kPrintable | kBlank | kHigh);
}

// The number of plain printable characters at p, at most avail: the run
// ends before a blank, a byte that needs a check, a class in mask, stop1
// or stop2.
inline size_t plain_run(const unsigned char *p, size_t avail, unsigned char mask, int stop1 = -1,
                        int stop2 = -1) {
  size_t k = 0;
  while (k < avail) {
    const unsigned char b = p[k];
    if ((kClass.c[b] & mask) != kPrintable || b == stop1 || b == stop2)
      break;
    ++k;
  }
  return k;
}

// What a character read is checked for.
enum class Check {
  plain,  // names, words, quoted strings, bracketed constructs, between tokens
  text,   // text fields
};

// The kinds of frame on the stack of a bracketed construct.
enum class Frame : unsigned char { bkts, brcs, prns, sglq, dblq, tsqs, tdqs, text, word };

int closer_of(Frame k) {
  switch (k) {
    case Frame::bkts: return ']';
    case Frame::brcs: return '}';
    case Frame::prns: return ')';
    default: return -2;  // never equal to a character
  }
}

Frame container_of(int open) {
  return open == '[' ? Frame::bkts : open == '{' ? Frame::brcs : Frame::prns;
}

bool is_opener(int c) { return c == '[' || c == '{' || c == '('; }

// One open frame of a bracketed construct: a list or table, or one item of
// it.  `count` is the items of a list or table, or the characters of an
// item so far; `quotes` the quote characters at the end of a quoted item;
// `closing` says that a ";" just began a line in a text item.
struct FrameState {
  Frame kind;
  bool closing;
  size_t count;
  size_t quotes;
};

// The stack of frames: a hundred in the call's own storage, doubling on
// the heap when the nesting outgrows them.
class FrameStack {
 public:
  FrameStack() = default;
  FrameStack(const FrameStack &) = delete;
  FrameStack &operator=(const FrameStack &) = delete;
  ~FrameStack() {
    if (heap_ != nullptr) {
      void *block = heap_;
      (void)vesk_free(&block, nullptr);
    }
  }

  [[nodiscard]] int push(FrameState f) {
    if (size_ == capacity_) {
      void *block = heap_;
      size_t n = heap_ != nullptr ? capacity_ : 0;
      VESK_TRY(vesk_realloc(&block, &n, sizeof(FrameState), 2 * capacity_));
      if (heap_ == nullptr)
        std::memcpy(block, inline_, sizeof inline_);
      heap_ = static_cast<FrameState *>(block);
      capacity_ = n;
    }
    data()[size_++] = f;
    return 0;
  }
  void pop() { --size_; }
  FrameState &top() { return data()[size_ - 1]; }
  FrameState &parent() { return data()[size_ - 2]; }
  size_t size() const { return size_; }

 private:
  FrameState *data() { return heap_ != nullptr ? heap_ : inline_; }
  FrameState inline_[100];
  FrameState *heap_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 100;
};

// The current character and the four read before it, for the rules that
// look back: a backslash before a closing quote under the CIF 2 rules.
// When the two characters before the current one are both backslashes the
// nearer one becomes a marker, so that an escaped backslash cannot escape
// a following quote.
struct Window {
  int c[5] = {' ', ' ', ' ', ' ', ' '};
  void push(int ch) {
    c[4] = c[3];
    c[3] = c[2];
    c[2] = c[1];
    c[1] = c[0];
    c[0] = ch;
    if (c[1] == '\\' && c[2] == '\\')
      c[1] = kBackslashMarker;
  }
};

// Marker returned by comment() when scanning goes on for the next token.
constexpr int kContinue = -1000;
// Returned by fast_word() when the general path must read the token.
constexpr int kNoFast = -1001;

// One call of the lexer: reads one token.
class Lexer {
 public:
  Lexer(vesk_handle handle, YYSTYPE *val, vesk_context *values)
      : h_(handle), f_(handle->file), val_(val), values_(values), flags_(handle->file->read_headers) {
    ws_ = (flags_ & VESK_PARSE_WS) != 0;
    delims_ = (flags_ & VESK_PARSE_DELIMS) != 0;
    triple_ = (flags_ & VESK_PARSE_TRIPLE_QUOTES) != 0;
    utf8_ = (flags_ & VESK_PARSE_UTF8) != 0;
  }

  int run();

 private:
  // ---- characters ----

  // The next character, with line ends folded; -1 at the end of the input
  // (and after a failed read, with err_ set).  Makes the checks every
  // character read gets.
  int next(Check check = Check::plain) {
    const unsigned before = f_->column;
    int c = read_character_fast(f_);
    if (c > 255) {
      err_ |= VESK_ERR_FILEREAD;
      c = -1;
    }
    last_ = c;
    if (f_->column > f_->columnlimit && before <= f_->columnlimit)
      log("over line size limit", kLogWarnHere);
    if (c >= 0 && (kClass.c[c] & kPrintable) == 0)
      check_character(c, check);
    return c;
  }

  void check_character(int c, Check check) {
    if (c == '\v' || c == '\f') {
      // The marker bytes of a plain binary section begin with a form feed,
      // on the line after "START OF BINARY SECTION".
      if (c == '\f' && check == Check::text && after_plain_binary_start())
        return;
      log("invalid space character", kLogWarnHere);
      return;
    }
    if (c == ' ' || c == '\t' || c == '\n')
      return;
    if (utf8_ && c >= 0x80)
      return;
    if (check == Check::text) {
      // 0x1A and 0x04 open a plain binary section.
      if (c != 0x1A && c != 0x04)
        log("invalid character in text field", kLogWarnHere);
      return;
    }
    log("invalid character", kLogWarnHere);
  }

  bool after_plain_binary_start() const {
    static constexpr char start[] = "\nSTART OF BINARY SECTION\n";
    constexpr size_t n = sizeof start - 1;
    return f_->buffer != nullptr && f_->buffer_used >= n &&
           std::memcmp(f_->buffer + f_->buffer_used - n, start, n) == 0;
  }

  // Appends c to the token buffer.
  bool save(int c) {
    if (f_->buffer_size >= f_->buffer_used + 4) {
      f_->buffer[f_->buffer_used++] = static_cast<char>(c);
      f_->buffer[f_->buffer_used] = '\0';
      return true;
    }
    const int e = vesk_save_character(f_, c);
    err_ |= e;
    return e == 0;
  }

  // Appends c, dropping the blanks that end the line when c ends it.
  bool save_trim(int c) {
    if (c != '\n')
      return save(c);
    const int e = vesk_save_character_trim(f_, c);
    err_ |= e;
    return e == 0;
  }

  // Takes the run of plain printable characters at the read pointer into
  // the token buffer in one step, as next() and save() would one at a
  // time: it stops before a blank, a byte that needs a check, stop1 or
  // stop2, a CIF 2 delimiter when `delimiters` says they end the token, and
  // before the character that would cross the line's limit.
  bool take_run(int stop1, int stop2, bool delimiters, Window *window = nullptr) {
    const unsigned char *p = readahead_data(f_);
    size_t avail = readahead_size(f_);
    if (f_->column <= f_->columnlimit) {
      const size_t room = f_->columnlimit - f_->column;
      avail = avail < room ? avail : room;
    }
    const size_t k = plain_run(p, avail, run_mask(delimiters && delims_), stop1, stop2);
    if (k == 0)
      return true;
    if (f_->buffer_size < f_->buffer_used + k + 4) {
      const int e = vesk_set_buffersize(f_, 2 * (f_->buffer_used + k) + 6);
      err_ |= e;
      if (e != 0)
        return false;
    }
    std::memcpy(f_->buffer + f_->buffer_used, p, k);
    f_->buffer_used += k;
    f_->buffer[f_->buffer_used] = '\0';
    readahead_consume(f_, k);
    f_->column += static_cast<unsigned>(k);
    last_ = p[k - 1];
    if (window != nullptr)
      for (size_t i = k > 4 ? k - 4 : 0; i < k; ++i)
        window->push(p[i]);
    return true;
  }

  // Appends c to the comment file (whitespace retention only).
  bool keep(int c) {
    if (!ws_)
      return true;
    const int e = vesk_save_character_trim(h_->commentfile, c);
    err_ |= e;
    return e == 0;
  }

  bool keep_column_mark() {
    if (!ws_)
      return true;
    const int e = vesk_set_ws_column(h_->commentfile, f_->column + 1);
    err_ |= e;
    return e == 0;
  }

  void log(const char *message, int logflags) { vesk_log(h_, message, logflags); }

  // Where the token begins.  The two fields are read one at a time: they
  // were just written one at a time, and a combined read of both would
  // wait for the writes to retire.
  void mark_start() {
    h_->startcolumn = static_cast<int>(f_->column);
    asm volatile("" ::: "memory");
    h_->startline = static_cast<int>(f_->line);
  }

  // Pushes the current character back so that the next token starts with it.
  bool unget() {
    YYSTYPE v;
    int window[5] = {last_, ' ', ' ', ' ', ' '};
    if (vesk_lex_unget(f_, &v, window) == ERROR) {
      err_ |= v.errorcode;
      return false;
    }
    return true;
  }

  // ---- results ----

  int fail() {
    val_->errorcode = err_ != 0 ? err_ : VESK_ERR_FILEREAD;
    return ERROR;
  }

  // A token without text.
  int bare_token(int code) {
    val_->text = nullptr;
    return code;
  }

  // A value token: its text is len characters at text after the type byte.
  int give(int code, const char *text, size_t len, ValueType type) {
    return give_block(code, text, len, type_byte(type));
  }

  // A name or comment token: its text is len characters at text, untyped.
  int give_name(int code, const char *text, size_t len) { return give_block(code, text, len, 0); }

  int give_block(int code, const char *text, size_t len, unsigned char type) {
    if (err_ != 0)
      return fail();
    // Values go where the tree keeps them; names are plain blocks.
    const size_t prefix = type != 0 ? 1 : 0;
    char *out = nullptr;
    if (type != 0) {
      out = make_value(values_, type, len);
    } else {
      void *block = nullptr;
      if (vesk_alloc(&block, nullptr, 1, len + 1) == 0)
        out = static_cast<char *>(block);
    }
    if (out == nullptr) {
      val_->errorcode = VESK_ERR_ALLOC;
      return ERROR;
    }
    if (len != 0)
      std::memcpy(out + prefix, text, len);
    out[prefix + len] = '\0';
    val_->text = out;
    return code;
  }

  // ---- tokens ----

  int comment();
  int bare(int c);
  int loop_keyword(int c);
  int column_name();
  int quoted(int q);
  int quoted_cif1(int q, int c);
  int quoted_cif2(int q, int c);
  int triple_quoted(int q);
  int text_field();
  int bracketed(int open);
  int finish_bracketed(Frame outer);
  bool separator(int c);

  vesk_handle h_;
  vesk_file *f_;
  YYSTYPE *val_;
  vesk_context *values_;  // where values are made (null: heap blocks)
  int flags_;
  bool ws_ = false;
  bool delims_ = false;
  bool triple_ = false;
  bool utf8_ = false;
  int err_ = 0;
  int last_ = ' ';  // the character read last
};

// Whether the n characters at p begin like a keyword (in any case).
bool starts_keyword(const unsigned char *p, size_t n, bool defines) {
  auto begins = [&](const char *word, size_t len) {
    if (n < len)
      return false;
    for (size_t i = 0; i < len; ++i)
      if (upper(p[i]) != word[i])
        return false;
    return true;
  };
  return begins("DATA_", 5) || begins("SAVE_", 5) || begins("LOOP_", 5) || (defines && begins("DEFINE_", 7));
}

// The common token of a large file, on its own: blanks, then an unquoted
// word that ends with a space, tab or line feed, all inside the read-ahead
// and within the line limit, with no character that draws a message.  It
// gives the same token and leaves the file as the general path does;
// anything else it leaves untouched for the general path.
//
// The scan works on a copy of the file's place, so that a run of such
// words (the rows of a loop) is read without storing the place between
// them.
struct WordScan {
  const unsigned char *p;    // the next unread byte
  const unsigned char *end;  // the end of the read-ahead
  unsigned line, column;
  unsigned start_line = 0, start_column = 0;  // where the last word began
  const unsigned char *word_start = nullptr;  // the last word's first byte
  unsigned limit;
  unsigned char mask;        // what ends a word
  bool defines;

  explicit WordScan(const vesk_file *f)
      : p(readahead_data(f)), end(readahead_data(f) + readahead_size(f)), line(f->line),
        column(f->column), limit(f->columnlimit),
        mask(run_mask((f->read_headers & VESK_PARSE_DELIMS) != 0)),
        defines((f->read_headers & VESK_PARSE_DEFINES) != 0) {}

  // The next word, made for the tree of `values`, or null (the place then
  // unchanged) when the general path must read the next token.
  // `previous` is the raw byte before p, for line-end pairs.
  const char *word(int previous, vesk_context *values) {
    const unsigned char *q = p;
    unsigned l = line, c = column;
    for (;; ++q) {
      if (q == end)
        return nullptr;
      const unsigned char b = *q;
      if (b == ' ') {
        ++c;
      } else if (b == '\n' && previous != '\r') {
        ++l;
        c = 0;
      } else if (b == '\t') {
        c = (c & ~7u) + 8;
      } else {
        break;
      }
      previous = b;
      if (c > limit)
        return nullptr;
    }
    const unsigned char first = *q;
    switch (first) {
      case '#': case '\'': case '"': case '_': case '[': case ']': case '{': case '(': case ';':
        return nullptr;
      default:
        if ((kClass.c[first] & kPrintable) == 0)
          return nullptr;
    }
    const unsigned char *w = q + 1 + plain_run(q + 1, static_cast<size_t>(end - q - 1), mask);
    if (w == end)
      return nullptr;
    const size_t k = static_cast<size_t>(w - q);
    const unsigned char after = *w;
    unsigned after_column;
    unsigned after_line = l;
    if (after == ' ') {
      after_column = c + static_cast<unsigned>(k) + 1;
    } else if (after == '\t') {
      after_column = ((c + static_cast<unsigned>(k)) & ~7u) + 8;
    } else if (after == '\n') {
      after_column = 0;
      ++after_line;
    } else {
      return nullptr;
    }
    if (c + k > limit || after_column > limit)
      return nullptr;
    if (k >= 5 && starts_keyword(q, k, defines))
      return nullptr;

    char *out = make_value(values, 0, k);
    if (out == nullptr)
      return nullptr;  // the general path reports it
    const bool null = k == 1 && (first == '?' || first == '.');
    out[0] = type_char(null ? ValueType::null : ValueType::word);
    for (size_t i = 0; i < k; ++i)  // short: a call to memcpy costs more
      out[i + 1] = static_cast<char>(q[i]);
    out[k + 1] = '\0';

    start_line = l;
    start_column = c + 1;
    word_start = q;
    p = w + 1;
    line = after_line;
    column = after_column;
    return out;
  }

  // Stores the place reached (after at least one word) in the file and
  // the last word's start in the handle.
  void finish(vesk_handle h, vesk_file *f) const {
    h->startcolumn = static_cast<int>(start_column);
    h->startline = static_cast<int>(start_line);
    readahead_consume(f, static_cast<size_t>(p - readahead_data(f)));
    f->line = line;
    f->column = column;
  }
};

// A token that may start with the look-ahead byte of the previous call
// ("#" or "." after a token that ended without a blank) is the general
// path's.
inline bool word_may_start(const vesk_file *f) {
  return f->column == 0 || (f->last_read != '#' && f->last_read != '.');
}

int fast_word(vesk_handle h, vesk_file *f, YYSTYPE *val, vesk_context *values) {
  if (!word_may_start(f))
    return kNoFast;
  WordScan scan(f);
  const char *word = scan.word(f->last_read, values);
  if (word == nullptr)
    return kNoFast;
  scan.finish(h, f);
  val->text = word;
  return WORD;
}

// Under whitespace retention, what the general path keeps before a token
// that follows the blanks and line feeds from blanks to end: the column
// mark (the column of the blank that ended the previous token, ended, or
// of the token's first character after a line start), ended when it is a
// blank or line end, then the blanks, those that end a line dropped.
// Written to out, which has room for kLayoutExtra characters more than the
// blanks; returns the length.
constexpr size_t kLayoutExtra = 16;
inline size_t blank_layout(char *out, int ended, unsigned column, const unsigned char *blanks,
                           const unsigned char *end) {
  const bool blank = ended == ' ' || ended == '\t' || ended == '\v' || ended == '\f';
  const unsigned v = blank ? column : column + 1;
  size_t n = 0;
  if (v < 10) {
    out[n++] = static_cast<char>('0' + v);
  } else if (v < 100) {
    out[n++] = static_cast<char>('0' + v / 10);
    out[n++] = static_cast<char>('0' + v % 10);
  } else {
    char mark[10];
    int k = 0;
    for (unsigned r = v; r != 0 && k < 10; r /= 10)
      mark[k++] = static_cast<char>('0' + r % 10);
    while (k > 0)
      out[n++] = mark[--k];
  }
  out[n++] = ':';
  // Blanks are dropped back to the mark at most: it ends in ":".
  auto put = [&](int c) {
    if (c == '\n')
      while (out[n - 1] == ' ' || out[n - 1] == '\t' || out[n - 1] == '\v' || out[n - 1] == '\f')
        --n;
    out[n++] = static_cast<char>(c);
  };
  if (blank || ended == '\n')
    put(ended);
  for (const unsigned char *q = blanks; q < end; ++q)
    put(*q);
  return n;
}

// The character that ended the token before a file's place: the blank or
// line end taken as its terminator (0 at the start of the input).
int ending_of(const vesk_file *f) { return f->column == 0 ? (f->line > 0 ? '\n' : 0) : f->last_read; }

// Appends to the comment file the layout before a token (blank_layout),
// after a "," when the comment file holds the records of earlier tokens.
// On failure the comment file is as it was.
int keep_blank_layout(vesk_file *comments, const vesk_file *f, const unsigned char *blanks,
                      const unsigned char *end) {
  const size_t before = comments->buffer_used;
  const size_t most = 1 + kLayoutExtra + static_cast<size_t>(end - blanks) + 1;
  if (comments->buffer_size < before + most + 4) {
    if (before > SIZE_MAX / 4 || most > SIZE_MAX / 4)
      return VESK_ERR_ALLOC;
    VESK_TRY(vesk_set_buffersize(comments, 2 * (before + most) + 6));
  }
  char *b = comments->buffer;
  size_t n = before;
  if (n > 0)
    b[n++] = ',';
  n += blank_layout(b + n, ending_of(f), f->column, blanks, end);
  b[n] = '\0';
  comments->buffer_used = n;
  return 0;
}

// The same under whitespace retention: the blanks before the word go to
// the comment file as the general path would keep them.
int fast_kept_word(vesk_handle h, vesk_file *f, YYSTYPE *val, vesk_context *values) {
  if (h->commentfile == nullptr || !word_may_start(f))
    return kNoFast;
  WordScan scan(f);
  const unsigned char *blanks = scan.p;
  const char *word = scan.word(f->last_read, values);
  if (word == nullptr)
    return kNoFast;
  if (keep_blank_layout(h->commentfile, f, blanks, scan.word_start) != 0) {
    // The general path reads the word again and reports the failure.
    release_value(word);
    return kNoFast;
  }
  scan.finish(h, f);
  val->text = word;
  return WORD;
}

int Lexer::run() {
  f_->buffer_used = 0;
  if (f_->buffer != nullptr)
    f_->buffer[0] = '\0';

  if (ws_) {
    if (h_->commentfile == nullptr) {
      err_ |= vesk_make_file(&h_->commentfile, nullptr);
      if (err_ != 0)
        return fail();
    }
    // Records of successive tokens are separated by ",".
    if (h_->commentfile->buffer_used > 0 && !keep(','))
      return fail();
    // The blank or line end that ended the previous token was taken as its
    // terminator; the layout before this one starts with it, at the
    // blank's column.
    const int ended = f_->column == 0 ? (f_->line > 0 ? '\n' : 0) : f_->last_read;
    const bool blank = ended == ' ' || ended == '\t' || ended == '\v' || ended == '\f';
    err_ |= vesk_set_ws_column(h_->commentfile, blank ? f_->column : f_->column + 1);
    if (err_ != 0)
      return fail();
    if ((blank || ended == '\n') && !keep(ended))
      return fail();
  }

  // The look-ahead character of the previous call: a line start counts as
  // a line feed; a "." (after a category name) or a "#" (after a string
  // that ended without a blank) begins this token.
  int c = f_->last_read;
  bool again = false;
  if (f_->column == 0)
    c = '\n';
  else if (c == '#' || c == '.')
    again = true;

  for (;;) {
    if (!again) {
      c = next();
      if (c < 0)
        return err_ != 0 ? fail() : bare_token(0);
      if (is_blank(c)) {
        if (c == '\v' || c == '\f')
          log("invalid space character", kLogWarnHere);
        if (!keep(c))
          return fail();
        continue;
      }
    }
    mark_start();

    if (c == '#') {
      const int r = comment();
      if (r != kContinue)
        return r;
      again = false;
      continue;
    }
    if (again) {
      again = false;
      if (c == '.')
        return column_name();
    }
    if (c == '\'' || c == '"')
      return quoted(c);
    if ((c == '[' && (flags_ & VESK_PARSE_BRACKETS)) || (c == '{' && (flags_ & VESK_PARSE_BRACES)) ||
        (c == '(' && (flags_ & VESK_PARSE_PARENS)))
      return bracketed(c);
    if (c == ';' && f_->column == 1)
      return text_field();
    return bare(c);
  }
}

// A comment, from "#" to the end of its line.  Kept in the comment file
// under whitespace retention, else returned as COMMENT.
int Lexer::comment() {
  int c;
  while ((c = next()) >= 0 && c != '\n')
    if (!save(c))
      return fail();
  if (err_ != 0)
    return fail();
  if (!ws_)
    return give_name(COMMENT, f_->buffer, f_->buffer_used);
  if (!keep('#'))
    return fail();
  for (size_t i = 0; i < f_->buffer_used; ++i)
    if (!keep(static_cast<unsigned char>(f_->buffer[i])))
      return fail();
  if (!keep('\n'))
    return fail();
  vesk_reset_buffer(f_);
  return kContinue;
}

// Under the CIF 2 rules a delimiter directly after a name or word ends it:
// "," is consumed, the others start the next token.
bool Lexer::separator(int c) {
  log("invalid separator", kLogWarnHere);
  if (c == ',')
    return true;
  return unget();
}

// Names, keywords and unquoted words, whose first character is c.
int Lexer::bare(int c) {
  const bool defines = (flags_ & VESK_PARSE_DEFINES) != 0;
  bool item = c == '_';
  bool data = true, save_kw = true, loop = true, define = defines;
  size_t n = 0;

  for (;;) {
    if (loop && n == 5)
      return loop_keyword(c);
    if (is_end(c))
      break;
    // The name of a data block or save frame runs to the next blank: a
    // brace or quote in it (save_with{2}) is part of the name.
    if (delims_ && n > 0 && is_delimiter(c) && !(n >= 5 && (data || save_kw))) {
      if (!separator(c))
        return fail();
      break;
    }
    if (item && c == '.') {
      if (n >= 2) {
        // The period stays in last_read: the next call starts the column
        // name with it.
        if (n > kCategoryLimit + 1)
          log("category name exceeds 73 characters", kLogErrorStart);
        return give_name(CATEGORY, f_->buffer + 1, n - 1);
      }
      item = false;  // "_." is not an item name
    }
    if (n < 7) {
      // Keywords are recognised in any mix of case.
      const int u = upper(c);
      if (n < 5) {
        data = data && u == "DATA_"[n];
        save_kw = save_kw && u == "SAVE_"[n];
        loop = loop && u == "LOOP_"[n];
      }
      define = define && u == "DEFINE_"[n];
    }
    if (!save(c))
      return fail();
    ++n;
    if (n == 5 + kNameLimit + 1) {
      if (data)
        log("data block name exceeds 75 characters", kLogErrorStart);
      else if (save_kw)
        log("save frame name exceeds 75 characters", kLogErrorStart);
    } else if (define && n == 7 + kNameLimit + 1) {
      log("function name exceeds 75 characters", kLogErrorStart);
    }
    if (!data && !save_kw && !loop && !define) {
      // Not a keyword: the rest of the name or word in one step.
      const size_t before = f_->buffer_used;
      if (!take_run(item ? '.' : -1, -1, true))
        return fail();
      n += f_->buffer_used - before;
    }
    c = next();
  }
  if (err_ != 0)
    return fail();

  const char *t = f_->buffer;
  if (data && n >= 5)
    return give_name(DATA, t + 5, n - 5);
  if (define && n >= 7) {
    if (c < 0)
      log("function has no definition", kLogErrorStart);
    return give_name(FUNCTION, t + 7, n - 7);
  }
  if (save_kw && n >= 5)
    return n == 5 ? bare_token(SAVEEND) : give_name(SAVE, t + 5, n - 5);
  if (item && n >= 2)
    return give_name(ITEM, t, n);
  // CIF 1.1 reserves "[" and "]" at the start of an unquoted value (CIF 2
  // gives them to lists).
  if ((t[0] == '[' || t[0] == ']') && (flags_ & VESK_PARSE_BRACKETS) == 0)
    log("unquoted value begins with a reserved character", kLogWarnStart);
  const bool null = n == 1 && (t[0] == '?' || t[0] == '.');
  return give(WORD, t, n, null ? ValueType::null : ValueType::word);
}

// "loop_" has been read; c follows it.
int Lexer::loop_keyword(int c) {
  if (is_end(c)) {
    // the keyword alone
  } else if (delims_ && is_delimiter(c)) {
    if (!separator(c))
      return fail();
  } else {
    log("\"loop_\" must be followed by white space", kLogErrorStart);
    if (!unget())
      return fail();
  }
  return err_ != 0 ? fail() : bare_token(LOOP);
}

// A column name: the part of an item name after its first period, which
// is the current character.
int Lexer::column_name() {
  for (;;) {
    const int c = next();
    if (is_end(c))
      break;
    if (delims_ && is_delimiter(c)) {
      if (!separator(c))
        return fail();
      break;
    }
    if (!save(c) || !take_run(-1, -1, true))
      return fail();
  }
  return give_name(COLUMN, f_->buffer, f_->buffer_used);
}

// A quoted string opened by the quote q.  Two quotes make the empty
// string; three, with triple quotes enabled, open a triple-quoted one.
int Lexer::quoted(int q) {
  if (!save(q))
    return fail();
  const ValueType type = q == '\'' ? ValueType::sglq : ValueType::dblq;
  int c = next();
  if (c == q) {
    const int after = next();
    if (triple_ && after == q)
      return triple_quoted(q);
    if (delims_) {
      if (!is_end(after))
        log("invalid separator", kLogWarnHere);
      return give(STRING, "", 0, type);
    }
    if (is_end(after))
      return give(STRING, "", 0, type);
    // CIF 1: a quote followed by a non-blank is text.
    if (!save(q))
      return fail();
    c = after;
  }
  return delims_ ? quoted_cif2(q, c) : quoted_cif1(q, c);
}

// CIF 1: the string ends at a quote followed by a blank or the end.
int Lexer::quoted_cif1(int q, int c) {
  const ValueType type = q == '\'' ? ValueType::sglq : ValueType::dblq;
  for (;; c = next()) {
    const size_t n = f_->buffer_used;
    if (is_end(c) && n >= 2 && f_->buffer[n - 1] == q)
      return give(STRING, f_->buffer + 1, n - 2, type);
    if (c < 0 || c == '\n') {
      if (err_ != 0)
        return fail();
      log(q == '\'' ? "premature end of single-quoted string" : "premature end of double-quoted string",
          kLogWarnStart);
      return give(STRING, f_->buffer + 1, n - 1, type);
    }
    if (!save(c) || !take_run(q, -1, false))
      return fail();
  }
}

// CIF 2: the string ends at the first quote not escaped by a backslash; a
// blank must follow it.
int Lexer::quoted_cif2(int q, int c) {
  const ValueType type = q == '\'' ? ValueType::sglq : ValueType::dblq;
  Window window;
  window.push(q);
  for (;; c = next()) {
    window.push(c);
    if (c < 0 || c == '\n') {
      if (err_ != 0)
        return fail();
      log(q == '\'' ? "premature end of single-quoted string" : "premature end of double-quoted string",
          kLogWarnStart);
      return give(STRING, f_->buffer + 1, f_->buffer_used - 1, type);
    }
    if (c == q && window.c[1] != '\\') {
      const int after = next();
      if (!is_end(after))
        log("invalid separator", kLogWarnHere);
      return give(STRING, f_->buffer + 1, f_->buffer_used - 1, type);
    }
    if (!save(c) || !take_run(q, '\\', false, &window))
      return fail();
  }
}

// A triple-quoted string; the three opening quotes have been read.  Line
// ends are part of the text.
int Lexer::triple_quoted(int q) {
  const ValueType type = q == '\'' ? ValueType::tsqs : ValueType::tdqs;
  if (!save(q) || !save(q))
    return fail();
  Window window;
  for (int i = 0; i < 3; ++i)
    window.push(q);
  for (;;) {
    const int c = next();
    window.push(c);
    const size_t n = f_->buffer_used;
    const char *b = f_->buffer;
    const size_t content = n - 3;
    if (!delims_) {
      if (is_end(c) && content >= 3 && b[n - 1] == q && b[n - 2] == q && b[n - 3] == q)
        return give(STRING, b + 3, content - 3, type);
    } else if (c == q && content >= 2 && b[n - 1] == q && b[n - 2] == q && window.c[3] != '\\') {
      const int after = next();
      if (!is_end(after))
        log("invalid separator", kLogWarnHere);
      return give(STRING, b + 3, content - 2, type);
    }
    if (c < 0) {
      if (err_ != 0)
        return fail();
      log("premature end of triple-quoted string", kLogWarnStart);
      return give(STRING, b + 3, content, type);
    }
    // A triple-quoted string keeps its text as it stands, blanks that end
    // a line included.
    if (!save(c))
      return fail();
  }
}

// A text field: from a ";" that begins a line to the next line that begins
// with ";" (and, without the CIF 2 rules, goes on with a blank).
int Lexer::text_field() {
  if (!save(';'))
    return fail();
  for (;;) {
    const int c = next(Check::text);
    const size_t n = f_->buffer_used;
    const char *b = f_->buffer;
    if (n > 2 && b[n - 2] == '\n' && b[n - 1] == ';' && (is_end(c) || delims_)) {
      if (!is_end(c))
        log("invalid separator", kLogWarnHere);
      return give(STRING, b + 1, n - 3, ValueType::text);
    }
    if (c < 0) {
      if (err_ != 0)
        return fail();
      log("text field terminated by EOF", kLogErrorHere);
      // What was read is the text; only the line end before the end of the
      // input is not.
      size_t len = n - 1;
      if (len > 0 && b[n - 1] == '\n')
        --len;
      return give(STRING, b + 1, len, ValueType::text);
    }
    if (!save_trim(c))
      return fail();
    if (c != '-' && c != ';' && !take_run('-', ';', false))
      return fail();
    // A "-" that completes the boundary line "--CIF-BINARY-FORMAT-SECTION--"
    // opens a MIME binary section, a byte 0x1A or 0x04 a plain one: the
    // reader of binary sections passes over it to the end of the field.
    if (c == '-' || c == 0x1A || c == 0x04) {
      const char *binary = nullptr;
      err_ |= hook_read_binary_section(h_, c, &binary);
      if (err_ != 0)
        return fail();
      if (binary != nullptr) {
        val_->text = binary;
        return BINARY;
      }
    }
  }
}

// A bracketed list, braced table or parenthesised list, returned whole as
// the raw text between its outer delimiters.  The scanner only has to find
// where the construct ends: it follows nested constructs and the quoted
// strings, text fields and words inside them.
int Lexer::bracketed(int open) {
  const Frame outer = container_of(open);
  if (!save(open))
    return fail();
  // The layout inside the value is kept apart from the layout before it
  // (the value's own text carries it): a comment just inside the opening
  // bracket is not taken for one before the value.
  if (!keep(','))
    return fail();
  FrameStack stack;
  if ((err_ |= stack.push({outer, false, 0, 0})) != 0)
    return fail();

  // An item has ended: the enclosing frame counts it.
  auto end_item = [&] {
    stack.pop();
    stack.top().count++;
    return keep(',');
  };
  // What ends a quoted or text item: a blank, ",", ":" (between the key and
  // the value of a table) or the closer of the enclosing frame.
  auto ends_item = [&](int ch) {
    return is_end(ch) || ch == ',' || ch == ':' || ch == closer_of(stack.parent().kind);
  };

  int c = next();
  for (;;) {
    if (c < 0) {
      if (err_ != 0)
        return fail();
      switch (stack.top().kind) {
        case Frame::sglq: log("ended before end of single-quoted string", kLogWarnStart); break;
        case Frame::dblq: log("ended before end of double-quoted string", kLogWarnStart); break;
        case Frame::tsqs:
        case Frame::tdqs: log("ended before end of triple double-quoted string", kLogWarnStart); break;
        default: break;
      }
      log("file ended before end of bracketed construct", kLogWarnStart);
      return finish_bracketed(outer);
    }
    FrameState &top = stack.top();
    switch (top.kind) {
      case Frame::bkts:
      case Frame::brcs:
      case Frame::prns: {
        if (is_blank(c)) {
          if (!save_trim(c) || !keep(c))
            return fail();
          break;
        }
        if (c == closer_of(top.kind)) {
          if (stack.size() == 1)
            return finish_bracketed(outer);
          if (!save(c))
            return fail();
          stack.pop();
          stack.top().count++;
          if (!keep(')'))
            return fail();
          break;
        }
        if (!save(c))
          return fail();
        if (c == ',' || c == ':')  // between items, or a table's key and value
          break;
        if (c == '#') {
          // A comment runs to the end of its line; the line end then
          // separates items as usual.
          if (!keep('#'))
            return fail();
          while ((c = next()) >= 0 && c != '\n')
            if (!save(c) || !keep(c))
              return fail();
          continue;
        }
        FrameState item{Frame::word, false, 1, 0};
        if (c == '\'' || c == '"') {
          item = {c == '\'' ? Frame::sglq : Frame::dblq, false, 1, 1};
        } else if (c == ';' && f_->column == 1) {
          item.kind = Frame::text;
        } else if (is_opener(c)) {
          item.kind = container_of(c);
          item.count = 0;
          if (!keep('(') || !keep_column_mark())
            return fail();
        }
        if ((err_ |= stack.push(item)) != 0)
          return fail();
        break;
      }
      case Frame::word:
        if (is_end(c) || c == ',' || c == closer_of(stack.parent().kind) || is_opener(c)) {
          if (!end_item())
            return fail();
          continue;  // the character belongs to the enclosing frame
        }
        if (!save(c))
          return fail();
        break;
      case Frame::sglq:
      case Frame::dblq: {
        const int q = top.kind == Frame::sglq ? '\'' : '"';
        if (top.quotes > 0 && top.count >= 2 && ends_item(c)) {
          if (!end_item())
            return fail();
          continue;
        }
        if (c == '\n') {
          log(q == '\'' ? "ended before end of single-quoted string" : "ended before end of double-quoted string",
              kLogWarnStart);
          if (!end_item())
            return fail();
          continue;
        }
        if (!save(c))
          return fail();
        top.count++;
        top.quotes = c == q ? top.quotes + 1 : 0;
        if (triple_ && top.count == 3 && top.quotes == 3)
          top.kind = q == '\'' ? Frame::tsqs : Frame::tdqs;
        break;
      }
      case Frame::tsqs:
      case Frame::tdqs: {
        const int q = top.kind == Frame::tsqs ? '\'' : '"';
        if (top.quotes >= 3 && top.count >= 6 && ends_item(c)) {
          if (!end_item())
            return fail();
          continue;
        }
        if (!save(c))
          return fail();
        top.count++;
        top.quotes = c == q ? top.quotes + 1 : 0;
        break;
      }
      case Frame::text:
        if (top.closing && (delims_ || ends_item(c))) {
          if (!end_item())
            return fail();
          continue;
        }
        top.closing = c == ';' && f_->column == 1;
        if (!save_trim(c))
          return fail();
        top.count++;
        break;
      default:
        log("unrecognized bracketed construct item", kLogWarnStart);
        if (!end_item())
          return fail();
        continue;
    }
    c = next();
  }
}

// The text of a bracketed construct: what follows the opening character,
// without a line continuation marker (a backslash and line end) directly
// after it and, in a construct that starts with one, without every
// backslash that ends a line; trailing blanks removed.
int Lexer::finish_bracketed(Frame outer) {
  char *b = f_->buffer;
  size_t n = f_->buffer_used;
  size_t start = 1;
  if (n >= 3 && b[1] == '\\' && b[2] == '\n') {
    start = 3;
    size_t out = start;
    for (size_t i = start; i < n; ++i) {
      if (b[i] == '\\' && i + 1 < n && b[i + 1] == '\n') {
        ++i;
        continue;
      }
      b[out++] = b[i];
    }
    n = out;
  }
  while (n > start && is_blank(static_cast<unsigned char>(b[n - 1])))
    --n;
  const ValueType type = outer == Frame::bkts   ? ValueType::bkts
                         : outer == Frame::brcs ? ValueType::brcs
                                                : ValueType::prns;
  return give(STRING, b + start, n - start, type);
}

// CIF 2 files may begin with a UTF-8 byte-order mark (EF BB BF) before
// their "#\\#CIF_2.0" line: at the very start of the input it is passed
// over.  Errors: those of filling the read-ahead from the stream.
int skip_byte_order_mark(vesk_file *file) {
  if (readahead_size(file) == 0) {
    const int err = readahead_refill(file);
    if (err != 0)
      return err < 0 ? 0 : err;
  }
  const unsigned char *p = readahead_data(file);
  if (readahead_size(file) < 3 || p[0] != 0xEF || p[1] != 0xBB || p[2] != 0xBF)
    return 0;
  const int last = file->last_read;
  readahead_consume(file, 3);
  file->last_read = last;
  return 0;
}

}  // namespace

size_t lex_words(vesk_handle handle, vesk_context *values, const char **out, size_t room,
                 ValueStart *starts) {
  vesk_file *f = handle->file;
  if (room == 0 || (f->read_headers & VESK_PARSE_WS) != 0 || !word_may_start(f))
    return 0;
  WordScan scan(f);
  size_t n = 0;
  int previous = f->last_read;
  while (n < room) {
    const char *word = scan.word(previous, values);
    if (word == nullptr)
      break;
    if (starts != nullptr)
      starts[n] = {static_cast<int>(scan.start_line), static_cast<int>(scan.start_column)};
    out[n++] = word;
    previous = scan.p[-1];
  }
  if (n > 0)
    scan.finish(handle, f);
  return n;
}

size_t lex_kept_words(vesk_handle handle, vesk_context *values, const char **out,
                      const char **records, size_t room, RecordCache &cache,
                      std::string &converted) {
  vesk_file *f = handle->file;
  vesk_file *comments = handle->commentfile;
  if (room == 0 || (f->read_headers & VESK_PARSE_WS) == 0 || (f->line == 0 && f->column == 0) ||
      comments == nullptr || comments->buffer_used != 0 || !word_may_start(f))
    return 0;
  WordScan scan(f);
  size_t n = 0;
  int previous = f->last_read;
  int ended = ending_of(f);
  char layout[256];
  while (n < room) {
    const WordScan before = scan;
    const char *word = scan.word(previous, values);
    if (word == nullptr)
      break;
    const char *record = nullptr;
    if (static_cast<size_t>(scan.word_start - before.p) + kLayoutExtra <= sizeof layout) {
      const size_t k = blank_layout(layout, ended, before.column, before.p, scan.word_start);
      record = make_record(std::string_view(layout, k), values, cache, converted);
    }
    if (record == nullptr) {
      // A long run of line ends, or no memory: the general path reads the
      // word again.
      release_value(word);
      scan = before;
      break;
    }
    out[n] = word;
    records[n] = record;
    ++n;
    previous = scan.p[-1];
    ended = scan.column == 0 ? '\n' : previous;
  }
  if (n > 0)
    scan.finish(handle, f);
  return n;
}

int lex_token(vesk_handle handle, YYSTYPE *val, vesk_context *values) {
  if (val == nullptr)
    return ERROR;
  if (handle == nullptr || handle->file == nullptr) {
    val->errorcode = VESK_ERR_ARGUMENT;
    return ERROR;
  }
  if (handle->file->line == 0 && handle->file->column == 0) {
    if (const int err = skip_byte_order_mark(handle->file); err != 0) {
      val->errorcode = err;
      return ERROR;
    }
  }
  const int token = (handle->file->read_headers & VESK_PARSE_WS) == 0
                        ? fast_word(handle, handle->file, val, values)
                        : fast_kept_word(handle, handle->file, val, values);
  if (token != kNoFast)
    return token;
  Lexer lexer(handle, val, values);
  return lexer.run();
}

}  // namespace vesk::detail

extern "C" {

VESK_API int vesk_lex(vesk_handle handle, YYSTYPE *val) {
  return vesk::detail::lex_token(handle, val, nullptr);
}

VESK_API int vesk_return_text(int code, YYSTYPE *val, const char *text, char type) {
  if (val == nullptr)
    return ERROR;
  if (text == nullptr) {
    val->text = nullptr;
    return code;
  }
  const char *copy = vesk_copy_string(nullptr, text, type);
  if (copy == nullptr) {
    val->errorcode = VESK_ERR_ALLOC;
    return ERROR;
  }
  val->text = copy;
  return code;
}

VESK_API int vesk_lex_unget(vesk_file *file, YYSTYPE *val, int *c) {
  if (file == nullptr || c == nullptr) {
    if (val != nullptr)
      val->errorcode = VESK_ERR_ARGUMENT;
    return ERROR;
  }
  const int ch = c[0];
  if (ch >= 0 && ch <= 255) {
    if (file->characters_base != nullptr) {
      if (const int err = vesk::detail::readahead_unget(file, static_cast<unsigned char>(ch)); err != 0) {
        if (val != nullptr)
          val->errorcode = err;
        return ERROR;
      }
    } else if (file->stream != nullptr) {
      std::ungetc(ch, file->stream);
    }
  }
  c[0] = c[1];
  c[1] = c[2];
  c[2] = c[3];
  c[3] = c[4];
  c[4] = ' ';
  if (file->column > 0)
    file->column--;
  file->last_read = 0;
  return 0;
}

}  // extern "C"
