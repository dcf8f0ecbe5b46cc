// Text values in their CIF forms, within the line width, and the line
// cutting of the folding protocol.
//
// A folded text field opens with the line ";\" and every one of its lines
// that ends in a backslash continues on the next line; a reader that knows
// the protocol joins them again.  Folding is how a value that fits no other
// form (too long, both quote kinds, a line that would close the field) is
// written whole: nothing is ever cut.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "detail/cif_write_out.h"
#include "internal/vesk_value_type.h"
#include "vesk_alloc.h"
#include "vesk_ascii.h"
#include "vesk_context.h"
#include "vesk_flags.h"
#include "vesk_handle.h"
#include "vesk_string.h"
#include "vesk_stx.h"

namespace {

using namespace vesk::detail;

// The widest line of a wide file; the line buffer holds one such line, a
// marker and the terminator.
constexpr unsigned kMaxLimit = 2048;
// Below this width the folding rules cannot keep their margins.
constexpr unsigned kMinLimit = 16;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Length of the line end at s (NUL-terminated): 2 for CR LF, 1 for LF or a
// lone CR, 0 otherwise.  CIF has no bare carriage return: a reader takes it
// for a line end, so the writer treats it as one too.
size_t line_end_at(const char *s) {
  if (*s == '\n')
    return 1;
  if (*s == '\r')
    return s[1] == '\n' ? 2 : 1;
  return 0;
}

unsigned limit_of(const vesk_file *file) {
  return std::clamp(file->columnlimit, kMinLimit, kMaxLimit);
}

unsigned advance(unsigned column, char c) { return c == '\t' ? (column & ~7u) + 8 : column + 1; }

// An upper bound of the printed width of a text on one line: a tab takes at
// most 8 places wherever it starts.
size_t width_bound(std::string_view text) {
  return text.size() + 7 * static_cast<size_t>(std::count(text.begin(), text.end(), '\t'));
}

// A line of the text after the first that begins with ";" and a blank (or
// the end) would close a text field; under the CIF 2 delimiter rules
// (strict) any ";" that begins a line does.
bool closes_field(std::string_view text, size_t i, bool strict) {
  return i < text.size() && text[i] == ';' &&
         (strict || i + 1 == text.size() || is_blank(text[i + 1]));
}

// Where the text goes on at s once its fold markers are dropped: a
// backslash before a line end, or at the end, joins its line to the next.
const char *past_markers(const char *s) {
  while (s[0] == '\\' && (s[1] == '\0' || line_end_at(s + 1) != 0))
    s += 1 + line_end_at(s + 1);
  return s;
}

// The character that follows s[0] in the output: a text folded before
// (unfold) is written joined, so it is the one past the markers after it.
char next_written(const char *s, bool unfold) { return unfold ? *past_markers(s + 1) : s[1]; }

// The same test at the start of a NUL-terminated rest of text.  Only the
// next characters are looked at: measuring the rest for every output line
// made folding a long text field quadratic in its size.
bool closes_field_at(const char *s, bool strict, bool unfold) {
  if (s[0] != ';')
    return false;
  const char next = next_written(s, unfold);
  return strict || next == '\0' || is_blank(next);
}

// The file is written for readers that apply the CIF 2 delimiter rules.
bool strict_of(const vesk_file *file) { return (file->write_headers & VESK_PARSE_DELIMS) != 0; }

// The printed extent of a text's lines.
struct Lines {
  unsigned first = 0;         // end column of the first line, from the start given
  unsigned longest = 0;       // widest later line
  unsigned last = 0;          // width of the last line (same as first for one line)
  bool single = true;         // no line end in the text
  bool closing_line = false;  // a later line begins with ";" and a blank
  bool trailing_blank = false;  // a line ends in a blank, which a reader drops
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

Lines scan_lines(std::string_view text, unsigned first_start, bool strict = false) {
  Lines r;
  unsigned column = first_start;
  bool first = true;
  for (size_t i = 0; i < text.size();) {
    const size_t end = line_end_at(text.data() + i);
    if (end == 0) {
      column = advance(column, text[i]);
      ++i;
      continue;
    }
    if (first)
      r.first = column;
    else
      r.longest = std::max(r.longest, column);
    r.trailing_blank = r.trailing_blank || (i > 0 && is_space(text[i - 1]));
    first = false;
    r.single = false;
    column = 0;
    i += end;
    r.closing_line = r.closing_line || closes_field(text, i, strict);
  }
  if (first)
    r.first = column;
  else
    r.longest = std::max(r.longest, column);
  r.last = column;
  r.trailing_blank = r.trailing_blank || (!text.empty() && is_space(text.back()));
  return r;
}

// Set while a value is written to scratch memory to see how it reads back:
// its warnings are left for the real write.
thread_local bool rehearsing = false;

void warn_folded(const vesk_file *file) {
  if (rehearsing)
    return;
  char message[64];
  std::snprintf(message, sizeof message, "output line %u(%u) folded", file->line + 1,
                file->column + 1);
  vesk_warning(message);
}

// The value being written follows the layout kept for it, which ends in a
// blank or a line end (write_separated_ascii_value).
thread_local bool layout_before = false;

// A value that the layout kept before it already separates: it needs no
// blank of its own.
bool kept_line_start(const vesk_file *file) {
  return layout_before || (file->column == 0 && (file->write_headers & VESK_PARSE_WS) != 0);
}

// The separating line feed before a value that would not end within the
// line.
int break_before(vesk_file *file, size_t need, unsigned limit) {
  if (file->column != 0 && file->column + need > limit)
    return out_char(file, '\n');
  return 0;
}

// How cut_line cuts a text into output lines.
struct CutOptions {
  // The text was folded before: a backslash that ends one of its lines is a
  // fold marker, and the lines it joins are taken as one.
  bool unfold = false;
  // A line wider than the width is cut where it may break and ends in a
  // backslash fold marker; without it, such a line is cut before the
  // character that does not fit, with no marker.
  bool fold = false;
  // The delimiter that closes the value: ";" for a text field, a quote for
  // a quoted value (two places of a folded line are kept for it), or the
  // closer of a list or table.  In a list ("]" or ")") a line may also
  // break after a comma or a closer.
  char termc = ';';
  // The file is written for readers that apply the CIF 2 delimiter rules,
  // where any ";" that begins a line closes a text field.
  bool strict = false;
};

int cut_line(const char **string, char *fline, int fline_size, const CutOptions &options) {
  const bool unfold = options.unfold;
  const bool fold = options.fold;
  const char termc = options.termc;
  const bool strict = options.strict;
  const char *s = *string;
  int room = fline_size;
  if (fold && (termc == '\'' || termc == '"'))
    room -= 2;
  room = std::max(room, fold ? 2 : 1);
  const bool comma_breaks = termc == ')' || termc == ']' || termc == ',';
  int n = 0;
  unsigned column = 0;
  int brk = 0;  // characters before the best break point; 0 when unset
  const char *brk_at = nullptr;
  // Where each character placed came from, for the lines the writer cuts
  // (a caller of vesk_foldtextline may give a wider line).
  constexpr int kFrom = static_cast<int>(kMaxLimit) + 8;
  const char *from[kFrom];

  const auto finish = [&](int result) {
    fline[n] = '\0';
    *string = s;
    return result;
  };
  const auto fold_here = [&]() {
    fline[n++] = '\\';
    return finish(0);
  };

  if (fold && termc == ';' && closes_field_at(s, strict, unfold)) {
    // The rest of this text line follows on the next output line.
    fline[n++] = ';';
    ++s;
    return fold_here();
  }
  // Where a folded line would end in a backslash of the text (which would
  // read as a marker) or in a blank (which a reader drops), a marker
  // follows it and the line end (or the end of the text) is left for the
  // next call, which gives it as an empty line.
  const auto needs_guard = [](char c) { return c == '\\' || is_space(c); };
  const auto ends_in_backslash = [&]() { return fold && n > 0 && needs_guard(fline[n - 1]); };
  for (;;) {
    const char c = *s;
    if (c == '\0')
      return ends_in_backslash() ? fold_here() : finish(1);
    if (const size_t end = line_end_at(s); end != 0) {
      if (ends_in_backslash())
        return fold_here();
      s += end;
      return finish(0);
    }
    const size_t next_end = line_end_at(s + 1);
    if (unfold && c == '\\' && (s[1] == '\0' || next_end != 0)) {
      s += 1 + next_end;  // a fold marker of the text: the lines join
      continue;
    }
    if ((c == ' ' || c == '\t') && n > 0) {
      brk = n;
      brk_at = s;
    }
    const int w = static_cast<int>(advance(column, c) - column);
    const bool line_final = s[1] == '\0' || next_end != 0;
    if (fold && !strict && n > 0 && room == 2 && c == ';' && is_blank(next_written(s, unfold)))
      return fold_here();  // so that no output line begins with ";" and a blank
    if (fold && line_final && needs_guard(c)) {
      // The backslash or blank is kept and a marker follows it, so that
      // the line end of the text comes out as an empty continuation line.
      if (room - w >= 1) {
        fline[n++] = c;
        ++s;
      }
      return fold_here();
    }
    if (line_final && w <= room) {
      fline[n++] = c;
      const int result = s[1] == '\0' ? 1 : 0;
      s += 1 + next_end;
      return finish(result);
    }
    if (fold && room - w < 1) {
      // Under the CIF 2 rules no continuation line may begin with ";".
      if (brk > 0 && !(strict && *brk_at == ';')) {
        n = brk;
        s = brk_at;
      } else if (strict && c == ';' && n > 1 && n <= kFrom) {
        // The next line starts before the run of ";" that would begin it.
        int m = n - 1;
        while (m > 1 && fline[m] == ';')
          --m;
        if (fline[m] != ';') {
          n = m;
          s = from[m];
        }
      } else if (n == 0) {
        fline[n++] = c;  // nothing fits: one character anyway, so the text advances
        ++s;
      }
      return fold_here();
    }
    if (!fold && w > room && n > 0)
      return finish(0);
    if (n < kFrom)
      from[n] = s;
    fline[n++] = c;
    room -= w;
    column += static_cast<unsigned>(w);
    ++s;
    if (comma_breaks && (c == termc || c == ',')) {
      brk = n;
      brk_at = s;
    }
  }
}

// Writes the text line by line as cut_line gives it, a line feed after
// every line but the last.
int write_lines(vesk_file *file, const char *text, int width, const CutOptions &options) {
  char fline[kMaxLimit + 8];
  width = std::clamp(width, 2, static_cast<int>(kMaxLimit));
  for (;;) {
    const int done = cut_line(&text, fline, width, options);
    VESK_TRY(out_text(file, fline));
    if (done)
      return 0;
    VESK_TRY(out_char(file, '\n'));
  }
}

bool starts_folded(std::string_view text) {
  return text.size() >= 2 && text[0] == '\\' && text[1] == '\n';
}

// What a text holds of a quote, as it goes between triple quotes: a text
// folded before is written refolded, so it is the text its markers join
// (the opening marker dropped, each backslash before a line end or at the
// end joining its line to the next) that counts.
struct QuoteScan {
  bool holds = false;          // three of the quote in a row
  bool holds_closing = false;  // three of them followed by a blank
  char last = '\0';            // the final character; NUL when empty
};

QuoteScan scan_quotes(std::string_view text, char quote) {
  QuoteScan scan;
  const bool refold = starts_folded(text);
  size_t run = 0;
  for (size_t i = refold ? 2 : 0; i < text.size(); ++i) {
    const char c = text[i];
    if (refold && c == '\\' && (i + 1 == text.size() || text[i + 1] == '\n' || text[i + 1] == '\r')) {
      i += i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n' ? 2 : 1;
      continue;
    }
    if (run >= 3 && is_blank(c))
      scan.holds_closing = true;
    run = c == quote ? run + 1 : 0;
    scan.holds = scan.holds || run >= 3;
    scan.last = c;
  }
  return scan;
}

int write_delimited(vesk_file *file, std::string_view text, ValueType type, bool routed);

// Under the CIF 2 rules any line beginning with ";" closes a text field, so
// a text with such a line (or one that would begin a folded field's first
// line) goes in triple quotes, which may span lines, when they are allowed
// and the text does not hold them.  Sets *done when it wrote the value.
int write_in_triple_quotes(vesk_file *file, std::string_view text, bool *done) {
  *done = false;
  if ((file->write_headers & VESK_PARSE_TRIPLE_QUOTES) == 0)
    return 0;
  for (const auto &[quotes, type] : {std::pair<std::string_view, ValueType>{"'''", ValueType::tsqs},
                                     std::pair<std::string_view, ValueType>{"\"\"\"", ValueType::tdqs}}) {
    // The text may not hold the closing quotes, nor end in a quote that
    // would run into them.
    const QuoteScan scan = scan_quotes(text, quotes[0]);
    if (!scan.holds && scan.last != quotes[0]) {
      *done = true;
      return write_delimited(file, text, type, true);
    }
  }
  return 0;
}

bool needs_triple_quotes(const vesk_file *file, std::string_view text) {
  return strict_of(file) && !text.empty() &&
         (text[0] == ';' || scan_lines(text, 1, true).closing_line);
}

// A reader takes the bytes 0x04 and 0x1A, and a line beginning with the
// MIME boundary, inside a text field for the start of a binary section, so
// a text holding one (where folding may begin a line with it) has no text
// field form.  Nor,
// under the CIF 2 rules, has a text with a run of ";" too long for a
// continuation line to hold after a character of another kind: folding
// would begin a line with ";", which closes the field there.
bool holds_section_boundary(std::string_view text) {
  constexpr std::string_view boundary = "--CIF-BINARY-FORMAT-SECTION--";
  for (size_t i = text.find("--"); i != std::string_view::npos; i = text.find("--", i + 1)) {
    if (text.size() - i < boundary.size())
      return false;
    if (vesk_cistrncmp(text.data() + i, boundary.data(), boundary.size()) == 0)
      return true;
  }
  return false;
}

bool has_no_field_form(const vesk_file *file, std::string_view text) {
  if (text.find_first_of("\x04\x1a") != std::string_view::npos || holds_section_boundary(text))
    return true;
  if (!strict_of(file))
    return false;
  // The character before the run goes on its line; a tab there takes up
  // to 8 places.
  const size_t most = limit_of(file) > 4 ? limit_of(file) - 4 : 0;
  const size_t most_after_tab = most > 7 ? most - 7 : 0;
  size_t run = 0;
  char before = '\0';
  for (const char c : text) {
    if (c != ';') {
      run = 0;
      before = c;
    } else if (++run > (before == '\t' ? most_after_tab : most)) {
      return true;
    }
  }
  return false;
}

// A folded text field: ";\" opens it; the text, refolded to the width,
// follows; a text folded before (it begins with a backslash and a line
// feed) has its old markers removed first.
int write_folded_field(vesk_file *file, std::string_view text) {
  if (needs_triple_quotes(file, text)) {
    bool done = false;
    VESK_TRY(write_in_triple_quotes(file, text, &done));
    if (done)
      return 0;
    // No folding keeps such a line from beginning with ";" under the CIF 2
    // rules, where any ";" that begins a line closes the field.
    return VESK_ERR_FORMAT;
  }
  if (has_no_field_form(file, text))
    return VESK_ERR_FORMAT;
  const unsigned limit = limit_of(file);
  warn_folded(file);
  VESK_TRY(out_line_end(file));
  VESK_TRY(out_text(file, ";\\\n"));
  const bool refold = starts_folded(text);
  VESK_TRY(write_lines(file, text.data() + (refold ? 2 : 0), static_cast<int>(limit),
                       {.unfold = refold, .fold = true, .termc = ';', .strict = strict_of(file)}));
  // A refolded text that ended in a marker keeps it: its last line has no
  // line end of its own.  An empty text, or one that ends in a line end,
  // has an empty last line, whose line feed must come before the closing
  // ";" or the reader takes it for the delimiter's.
  const std::string_view body = text.substr(refold ? 2 : 0);
  if (refold && !body.empty() && body.back() == '\\')
    VESK_TRY(out_text(file, "\\\n"));
  else if (body.empty() || body.back() == '\n' || body.back() == '\r')
    VESK_TRY(out_char(file, '\n'));
  else
    VESK_TRY(out_line_end(file));
  return out_text(file, ";\n");
}

int write_textfield(vesk_file *file, std::string_view text) {
  const unsigned limit = limit_of(file);
  // A text field starts a line of its own, before anything else of it.
  VESK_TRY(out_line_end(file));
  const Lines lines = scan_lines(text, 1, strict_of(file));
  if (lines.closing_line || lines.trailing_blank || std::max(lines.first, lines.longest) > limit)
    return write_folded_field(file, text);
  if (text.find_first_of("\x04\x1a") != std::string_view::npos ||
      (text.find("\n--") != std::string_view::npos && holds_section_boundary(text)))
    return VESK_ERR_FORMAT;
  VESK_TRY(out_char(file, ';'));
  VESK_TRY(write_lines(file, text.data(), static_cast<int>(kMaxLimit), {.termc = ';'}));
  // The closing line feed belongs to the delimiter: it is written even
  // after an empty last line, so that a text ending in a line end keeps it.
  return out_text(file, "\n;\n");
}

// A quoted value that cannot be quoted on one line, written as a folded
// text field character by character.
int write_folded_quoted(vesk_file *file, std::string_view text) {
  if (needs_triple_quotes(file, text)) {
    bool done = false;
    VESK_TRY(write_in_triple_quotes(file, text, &done));
    if (done)
      return 0;
    // No folding keeps such a line from beginning with ";" under the CIF 2
    // rules, where any ";" that begins a line closes the field.
    return VESK_ERR_FORMAT;
  }
  if (has_no_field_form(file, text))
    return VESK_ERR_FORMAT;
  const int limit = static_cast<int>(limit_of(file));
  const bool strict = strict_of(file);
  warn_folded(file);
  VESK_TRY(out_line_end(file));
  VESK_TRY(out_text(file, ";\\\n"));
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const int column = static_cast<int>(file->column);
    // Under the CIF 2 rules a ";" may not begin a continuation line: the
    // line is broken before the character ahead of a run of them, when the
    // run would not end within this line.
    size_t run = 0;
    if (strict && c != ';' && column > 0)
      while (i + 1 + run < text.size() && text[i + 1 + run] == ';')
        ++run;
    // A tab takes the places up to the next multiple of 8.
    const int after = static_cast<int>(advance(file->column, c));
    if ((column > limit - 10 && (is_blank(c) || c == '\\')) || after > limit - 1 ||
        (run > 0 && after + static_cast<int>(run) > limit - 2))
      VESK_TRY(out_text(file, "\\\n"));
    VESK_TRY(out_char(file, c));
    if (c == ';' && file->column == 1 && (i + 1 == text.size() || is_blank(text[i + 1])))
      VESK_TRY(out_text(file, "\\\n"));
  }
  return out_text(file, "\\\n;\n");
}

// allowance: the places the line-break rule keeps for the delimiters, 3
// for a word that has to be quoted, 1 for a quoted value.
int write_quoted(vesk_file *file, std::string_view text, char quote, unsigned allowance) {
  // A quoted string cannot span lines.
  if (text.find_first_of("\n\r") != std::string_view::npos)
    return write_textfield(file, text);
  const unsigned limit = limit_of(file);
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  if ((quote == '\'' && has_single) || (quote == '"' && has_double))
    quote = quote == '\'' ? '"' : '\'';
  const size_t width = width_bound(text);
  VESK_TRY(break_before(file, allowance + width, limit));
  // Under the CIF 2 rules a backslash before the closing quote escapes it.
  const bool escapes_close = strict_of(file) && !text.empty() && text.back() == '\\';
  if (width + 2 >= limit)
    return write_folded_quoted(file, text);
  // No quote can hold the text: a text field can, folded only where it
  // has to be.
  if ((has_single && has_double) || escapes_close)
    return write_textfield(file, text);
  if (width + 3 < limit) {
    // The blank and the two quotes need three places, more than the rule
    // above keeps for a quoted value.
    VESK_TRY(break_before(file, width + 3, limit));
    if (!kept_line_start(file))
      VESK_TRY(out_char(file, ' '));
  } else {
    VESK_TRY(out_line_end(file));  // no room for the blank: the value starts a line
  }
  VESK_TRY(out_char(file, quote));
  VESK_TRY(out_text(file, text));
  return out_char(file, quote);
}

// A bare word that a reader would take for a data block or save frame
// heading, a loop, an item name or a comment.
bool reads_as_other_token(std::string_view text) {
  if (text[0] == '_' || text[0] == '#')
    return true;
  const char first = static_cast<char>(text[0] | 0x20);
  if (first != 'd' && first != 's' && first != 'l' && first != 'g')
    return false;
  for (const std::string_view keyword : {"data_", "save_", "loop_", "global_", "stop_"})
    if (text.size() >= keyword.size() &&
        vesk_cistrncmp(text.data(), keyword.data(), keyword.size()) == 0)
      return true;
  return false;
}

// A word with a blank must be quoted; the blank test and the length come
// from one pass, as words are most of a table's values.
// Under the CIF 2 rules a bare word also ends at a brace, a bracket, a
// quote or a comma (a colon ends only a table's key, inside braces).
struct WordTable {
  unsigned char kind[256] = {};  // 1: blank; 2: ends a word under the CIF 2 rules
  constexpr WordTable() {
    for (const char c : {' ', '\t', '\n', '\r', '\v', '\f'})
      kind[static_cast<unsigned char>(c)] = 1;
    for (const char c : {'{', '}', '[', ']', '\'', '"', ','})
      kind[static_cast<unsigned char>(c)] = 2;
  }
};
constexpr WordTable kWordChars;

// A word that opens a bracketed construct the reader is told to expect.
bool opens_construct(char first, int flags) {
  return (first == '{' && (flags & VESK_PARSE_BRACES)) ||
         (first == '(' && (flags & VESK_PARSE_PARENS)) ||
         (first == '[' && (flags & VESK_PARSE_BRACKETS));
}

int write_word(vesk_file *file, const char *word) {
  size_t n = 0;
  unsigned kinds = 0;
  for (; word[n] != '\0'; ++n)
    kinds |= kWordChars.kind[static_cast<unsigned char>(word[n])];
  const bool blank = (kinds & 1) != 0 || ((kinds & 2) != 0 && strict_of(file));
  const std::string_view text(word, n);
  const unsigned limit = limit_of(file);
  // An empty word would vanish between its blanks: it is written as ''.
  if (text.empty())
    return write_quoted(file, text, '\'', 3);
  if (text.size() > limit || text[0] == '\'' || text[0] == '"' || blank ||
      (text[0] == ';' && text.size() == limit) || reads_as_other_token(text) ||
      opens_construct(text[0], file->write_headers))
    return write_quoted(file, text, '"', 3);
  if (text.size() == limit) {
    VESK_TRY(out_line_end(file));
    return out_plain(file, text.data(), text.size());
  }
  VESK_TRY(break_before(file, text.size() + 3, limit));
  // A word that began its line in a file written with its layout kept
  // begins it again (one that begins with ";" would open a text field
  // there, and takes a blank; elsewhere the kept layout separates it).
  if (kept_line_start(file) && (text[0] != ';' || file->column != 0))
    return out_plain(file, text.data(), text.size());
  // The common case, a short word and room for it: the blank and the word
  // go straight into the pending output.
  if (text.size() < 32 && file->characters_size - file->characters_used > text.size()) {
    char *out = file->characters + file->characters_used;
    *out++ = ' ';
    for (const char c : text)
      *out++ = c;
    file->characters_used += text.size() + 1;
    file->column += static_cast<unsigned>(text.size() + 1);
    return 0;
  }
  VESK_TRY(out_plain(file, " ", 1));
  return out_plain(file, text.data(), text.size());
}

struct Delimiters {
  std::string_view open, close;  // empty: written as a folded text field
};

Delimiters delimiters_of(ValueType type, int flags) {
  const Delimiters braces = (flags & VESK_PARSE_BRACES) ? Delimiters{"{", "}"} : Delimiters{};
  switch (type) {
    case ValueType::bkts:
      return (flags & VESK_PARSE_BRACKETS) ? Delimiters{"[", "]"} : braces;
    case ValueType::prns:
      return (flags & VESK_PARSE_PARENS) ? Delimiters{"(", ")"} : braces;
    case ValueType::brcs:
      return braces;
    case ValueType::tdqs:
      return (flags & VESK_PARSE_TRIPLE_QUOTES) ? Delimiters{"\"\"\"", "\"\"\""} : Delimiters{};
    default:
      return (flags & VESK_PARSE_TRIPLE_QUOTES) ? Delimiters{"'''", "'''"} : Delimiters{};
  }
}

// Three quotes followed by a blank inside a triple-quoted text would close
// it early; under the CIF 2 rules three quotes anywhere would, a final
// quote would run into the closing ones, and a final backslash would
// escape them.
bool holds_triple_terminator(std::string_view text, std::string_view quotes, bool strict) {
  const QuoteScan scan = scan_quotes(text, quotes[0]);
  if (strict && (scan.holds || scan.last == '\\' || scan.last == quotes[0]))
    return true;
  return scan.holds_closing;
}

// The places the line-break rule keeps for the delimiters of a bracketed,
// braced, parenthesised or triple-quoted value; never fewer than its blank
// and both delimiters take.
unsigned delimiter_allowance(ValueType type, const Delimiters &d) {
  const unsigned kind = type == ValueType::bkts || type == ValueType::prns ? 5
                        : type == ValueType::brcs                        ? 1
                                                                         : 6;
  const unsigned needed = d.open.empty() ? 0 : 1 + 2 * static_cast<unsigned>(d.open.size());
  return std::max(kind, needed);
}

// A list or table too wide for its line laid out across lines, as CIF 2
// allows: a line break only after an opening bracket, brace or
// parenthesis, before a closing one, or in place of the blanks between
// items.  Items (words, quoted texts, keys with their colon and value
// start) are never cut, so the value keeps its type and its items at any
// depth.  A comment is kept and ends its line, so that what follows it
// (the closing delimiter too) starts the next; a triple-quoted item or a
// text field that spans lines is taken whole.  first is the column after
// the opening delimiter; one place of the last line is kept for the
// closing one.  False, with nothing to write, when the text does not scan
// as items (a quote left open) or some item is wider than a line: the
// caller folds it.
bool lay_out_items(std::string_view text, unsigned first, unsigned limit, std::string &out) {
  const auto is_open = [](char c) { return c == '[' || c == '{' || c == '('; };
  const auto is_close = [](char c) { return c == ']' || c == '}' || c == ')'; };
  const auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  out.clear();
  out.reserve(text.size() + text.size() / 16 + 8);
  unsigned column = first;
  bool may_break = true;  // a line break may come before the next piece
  bool after_comment = false;  // the piece placed last was a comment
  size_t i = 0;
  const size_t n = text.size();
  while (i <= n) {
    // Blanks between items: kept as they are where the next piece fits.
    const size_t blanks = i;
    while (i < n && is_ws(text[i]))
      ++i;
    const std::string_view gap = text.substr(blanks, i - blanks);
    if (!gap.empty())
      may_break = true;
    // The next piece: an opener, a closer, or an item up to a blank, an
    // opener or a closer; quoted texts inside it are taken whole.  At the
    // end, the construct's own closing delimiter.
    size_t end = i;
    unsigned width = 0;
    bool opens = false;
    bool comment = false, text_item = false;
    if (i == n) {
      width = 1;
      may_break = true;  // blanks may come before the closing delimiter
    } else if (is_open(text[i]) || is_close(text[i])) {
      opens = is_open(text[i]);
      end = i + 1;
      width = 1;
    } else if (text[i] == '#') {
      // A comment, to the end of its line.
      end = std::min(text.find_first_of("\r\n", i), n);
      comment = true;
    } else if (text[i] == ';' && i > 0 && (text[i - 1] == '\n' || text[i - 1] == '\r')) {
      // A text field: from its ";" at the start of a line to the ";" that
      // starts a later one.
      const size_t close = text.find("\n;", i + 1);
      if (close == std::string_view::npos)
        return false;
      end = close + 2;
      text_item = true;
    } else {
      while (end < n && !is_ws(text[end]) && !is_close(text[end])) {
        const char c = text[end];
        if (is_open(c)) {
          // A key's value opening right after its colon stays with it.
          ++end;
          ++width;
          opens = true;
          break;
        }
        if (c == '#' && end > i && text[end - 1] == ':')
          return false;  // a comment after a key: left to the folding writer
        if (c == '\'' || c == '"') {
          const bool triple = end + 2 < n && text[end + 1] == c && text[end + 2] == c;
          const size_t close = triple ? text.find(std::string_view(text.data() + end, 3), end + 3)
                                      : text.find(c, end + 1);
          if (close == std::string_view::npos)
            return false;
          const size_t after = close + (triple ? 3 : 1);
          // A quoted text across lines is left to the folding writer, and
          // only a quote that ends where an item may end closes it under
          // either rule for quotes.
          if (!triple && text.substr(end, after - end).find_first_of("\r\n") != std::string_view::npos)
            return false;
          if (after < n && !is_ws(text[after]) && !is_close(text[after]) && text[after] != ':')
            return false;
          width += static_cast<unsigned>(std::min<size_t>(after - end, kMaxLimit + 1));
          end = after;
          continue;
        }
        ++width;
        ++end;
      }
    }
    const unsigned reserve = i < n && end == n ? 1 : 0;  // the closing delimiter follows
    // A piece that spans lines (a triple-quoted item or a text field) is
    // placed by its first line and leaves the writer after its last.
    const std::string_view piece = text.substr(i, end - i);
    const size_t first_end = piece.find('\n');
    const bool spans = first_end != std::string_view::npos;
    unsigned last_width = 0;
    if (spans) {
      width = static_cast<unsigned>(std::min(width_bound(piece.substr(0, first_end)), size_t{kMaxLimit} + 1));
      const size_t last_start = piece.find_last_of('\n') + 1;
      last_width = static_cast<unsigned>(std::min(width_bound(piece.substr(last_start)), size_t{kMaxLimit} + 1));
      for (size_t a = first_end + 1; a < last_start;) {
        const size_t b = piece.find('\n', a);
        if (width_bound(piece.substr(a, b - a)) > limit)
          return false;
        a = b + 1;
      }
      if (last_width + reserve > limit)
        return false;
    } else if (comment) {
      width = static_cast<unsigned>(std::min(width_bound(piece), size_t{kMaxLimit} + 1));
    }
    const bool has_line_end = gap.find('\n') != std::string_view::npos;
    const size_t gap_width = width_bound(gap);
    if (after_comment && !has_line_end) {
      // Only the end of the construct follows a comment on its own line.
      out += '\n';
      column = 0;
    } else if (!has_line_end && column + gap_width + width + reserve <= limit) {
      out.append(gap);
      column += static_cast<unsigned>(gap_width);
    } else if (has_line_end) {
      out.append(gap);
      column = static_cast<unsigned>(width_bound(gap.substr(gap.find_last_of('\n') + 1)));
    } else if (may_break) {
      out += '\n';
      column = 0;
    } else if (column + width + reserve > limit) {
      return false;  // no place to break before a piece that does not fit
    }
    if (width + (spans ? 0 : reserve) > limit)
      return false;
    if (i == n)
      break;
    // A text field starts its line; any other line that began with ";"
    // would open one.
    if (text_item && column != 0)
      return false;
    if (!text_item && column == 0 && text[i] == ';') {
      out += ' ';
      column = 1;
    }
    out.append(piece);
    column = spans ? last_width : column + width;
    may_break = opens || comment || (end < n && is_close(text[end]));
    after_comment = comment;
    i = end;
  }
  // A value that began with a backslash and a line end would read as one
  // folded before.
  return !(out.size() >= 2 && out[0] == '\\' && (out[1] == '\n' || out[1] == '\r'));
}

// How write_construct writes a delimited value.
struct ConstructForm {
  // The text was folded before (it begins with a backslash and a line
  // feed): its old markers are removed and it is folded again.
  bool refold = false;
  // A text field written in triple quotes for a CIF 2 reader, the quotes
  // already chosen to suit the text.
  bool routed = false;
  // Receives the text written between the delimiters when it is laid out
  // across lines (and so differs from the value's own), else is cleared.
  std::string *laid_out = nullptr;
};

int write_construct(vesk_file *file, std::string_view text, const Delimiters &d,
                    const ConstructForm &form);

// A bracketed value read from a file that ended inside it, or one made by a
// caller, need not be a whole construct, and folding a long one may break
// a line inside a quoted item: it could read back as less, or as more.  The
// value is written to scratch memory at the writer's column and read there
// with the reader's own lexer; it keeps its delimiters only when that gives
// one construct of its kind holding exactly the text.  Sets *same.
int rehearse_construct(const vesk_file *file, std::string_view text, const Delimiters &d,
                       bool *same) {
  *same = false;
  vesk_file *scratch = nullptr;
  VESK_TRY(vesk_make_file(&scratch, nullptr));
  scratch->columnlimit = file->columnlimit;
  scratch->column = file->column;
  scratch->write_headers = file->write_headers;
  scratch->write_encoding = VESK_ENC_LFTERM;
  rehearsing = true;
  std::string laid_out;
  int err = write_construct(scratch, text, d, {.laid_out = &laid_out});
  rehearsing = false;
  // A list or table laid out across lines reads back as its layout.
  // (The line end that follows a comment at its end is not part of it.)
  std::string_view expected = laid_out.empty() ? text : std::string_view(laid_out);
  while (!laid_out.empty() && !expected.empty() && is_blank(expected.back()))
    expected.remove_suffix(1);
  if (err == 0)
    err = out_char(scratch, ' ');
  if (err == 0)
    err = vesk_flush_characters(scratch);
  vesk_handle reader = nullptr;
  if (err == 0)
    err = vesk_make_handle(&reader);
  if (err == 0) {
    // The written bytes are read again from the start of the memory file.
    scratch->characters_used += static_cast<size_t>(scratch->characters - scratch->characters_base);
    scratch->characters_size += static_cast<size_t>(scratch->characters - scratch->characters_base);
    scratch->characters = scratch->characters_base;
    scratch->line = 0;
    scratch->column = 0;
    scratch->last_read = 0;
    scratch->read_headers =
        VESK_PARSE_WIDE | (file->write_headers & (VESK_PARSE_BRACES | VESK_PARSE_PARENS |
                                                  VESK_PARSE_BRACKETS | VESK_PARSE_TRIPLE_QUOTES |
                                                  VESK_PARSE_DELIMS));
    reader->file = scratch;
    reader->logfile = nullptr;
    YYSTYPE token;
    token.text = nullptr;
    const int code = vesk_lex(reader, &token);
    reader->file = nullptr;
    if (code == ERROR) {
      err = token.errorcode;
    } else if (code != 0) {
      const ValueType kind = d.open[0] == '[' ? ValueType::bkts
                             : d.open[0] == '{' ? ValueType::brcs
                                                : ValueType::prns;
      *same = code == STRING && token.text != nullptr && type_of(token.text) == kind &&
              expected == token.text + 1;
      vesk_free_string(nullptr, token.text);
    }
  }
  err |= vesk_free_handle(reader);
  err |= vesk_free_file(&scratch);
  return err;
}

// Bracketed lists and tables, parenthesised lists and triple-quoted values.
// routed: a text field written in triple quotes for a CIF 2 reader, the
// quotes already chosen to suit the text.
int write_delimited(vesk_file *file, std::string_view text, ValueType type, bool routed) {
  const Delimiters d = delimiters_of(type, file->write_headers);
  const unsigned limit = limit_of(file);
  const bool refold = starts_folded(text);
  // The line break before the value, by the width of its first line; a
  // text folded before is measured without its opening marker.
  {
    const std::string_view body = refold ? text.substr(2) : text;
    const unsigned from = file->column + delimiter_allowance(type, d);
    VESK_TRY(break_before(file, scan_lines(body, from).first - file->column, limit));
  }
  if (d.open.empty() ||
      (!routed && d.open.size() == 3 && holds_triple_terminator(text, d.open, strict_of(file))))
    return write_folded_field(file, text);
  if (d.open.size() == 1 && !refold) {
    bool same = false;
    VESK_TRY(rehearse_construct(file, text, d, &same));
    if (!same)
      return write_folded_field(file, text);
  }
  return write_construct(file, text, d, {.refold = refold, .routed = routed});
}

// The delimited form of write_delimited, from the writer's place on.
int write_construct(vesk_file *file, std::string_view text, const Delimiters &d,
                    const ConstructForm &form) {
  const bool refold = form.refold;
  const unsigned limit = limit_of(file);
  const unsigned dl = static_cast<unsigned>(d.open.size());
  const char termc = d.close[0];
  const unsigned start = file->column == 0 ? 0 : file->column + 1;
  const Lines lines = scan_lines(text, start + dl);
  // Every line, delimiters included, within the width: the first holds the
  // opening one, the last the closing one.
  const bool fits = lines.single ? lines.first + dl <= limit
                                 : lines.first <= limit && lines.longest <= limit &&
                                       lines.last + dl <= limit;
  // A final backslash, which would escape the closing quotes, is followed
  // by a marker when folded.  (Triple-quoted text keeps the blanks that
  // end its lines as it stands: they are no reason to fold.)
  const bool escapes_close = form.routed && !text.empty() && text.back() == '\\';
  // A comment in a list or table ends at a line end that its raw text may
  // not have (after the last item): such a value is laid out by its items.
  const bool comment = dl == 1 && !refold && text.find('#') != std::string_view::npos;
  const bool plain = fits && !refold && !escapes_close;
  const auto write_plain = [&]() -> int {
    if (file->column != 0 && !kept_line_start(file))
      VESK_TRY(out_char(file, ' '));
    VESK_TRY(out_text(file, d.open));
    VESK_TRY(write_lines(file, text.data(), static_cast<int>(kMaxLimit), {.termc = termc}));
    return out_text(file, d.close);
  };
  if (plain && !comment)
    return write_plain();
  if (form.laid_out != nullptr)
    form.laid_out->clear();
  if (dl == 1 && !refold) {
    std::string laid;
    if (lay_out_items(text, start + dl, limit, laid)) {
      if (file->column != 0 && !kept_line_start(file))
        VESK_TRY(out_char(file, ' '));
      VESK_TRY(out_text(file, d.open));
      VESK_TRY(out_text(file, laid));
      VESK_TRY(out_text(file, d.close));
      if (form.laid_out != nullptr)
        *form.laid_out = std::move(laid);
      return 0;
    }
  }
  if (plain)
    return write_plain();  // a comment the layout could not place
  warn_folded(file);
  if (file->column != 0 && !kept_line_start(file))
    VESK_TRY(out_char(file, ' '));
  VESK_TRY(out_text(file, d.open));
  VESK_TRY(out_text(file, "\\\n"));
  // One place of every line is kept for the closing delimiter, which ends
  // the last one.
  VESK_TRY(write_lines(file, text.data() + (refold ? 2 : 0), static_cast<int>(limit) - 1,
                       {.unfold = refold, .fold = true, .termc = termc}));
  return out_text(file, d.close);
}

}  // namespace

namespace vesk::detail {

int write_ascii_value(const char *string, vesk_file *file) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  if (string == nullptr)
    return write_word(file, "?");
  const ValueType type = type_of(string);
  if (type == ValueType::word || type == ValueType::null)
    return write_word(file, string + 1);
  const std::string_view text(string + 1);
  switch (type) {
    case ValueType::sglq:
      return write_quoted(file, text, '\'', 1);
    case ValueType::dblq:
      return write_quoted(file, text, '"', 1);
    case ValueType::text:
      return write_textfield(file, text);
    case ValueType::bkts:
    case ValueType::brcs:
    case ValueType::prns:
    case ValueType::tdqs:
    case ValueType::tsqs:
      return write_delimited(file, text, type, false);
    default:
      return VESK_ERR_ARGUMENT;
  }
}

int write_separated_ascii_value(const char *string, vesk_file *file) {
  // Blanks that end the kept layout would end the line when the value
  // starts on a new one (a text field, or a value too wide for what is
  // left of the line); a reader drops blanks there, so they are taken out
  // again, and the file reads back to the same layout.  They are still in
  // the pending output, which is given room for the value so that it is
  // not flushed meanwhile.
  auto trailing_blanks = [file] {
    size_t n = 0;
    const size_t used = file->characters_used;
    // The blanks a reader drops before a line end.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    while (n < used && n < file->column && blank(file->characters[used - 1 - n]))
      ++n;
    return n;
  };
  size_t blanks = 0;
  if (file->digest == nullptr && string != nullptr && file->characters != nullptr &&
      trailing_blanks() > 0) {
    const size_t length = std::strlen(string);
    const size_t room = file->characters_size - file->characters_used;
    if (length <= (SIZE_MAX - 4096) / 4 - file->characters_used &&
        (room >= 4 * length + 4096 ||
         vesk_set_io_buffersize(file, file->characters_used + 4 * length + 4096) == 0))
      blanks = trailing_blanks();
  }
  const size_t mark = file->characters_used;
  const char *const place = file->characters;
  layout_before = true;
  const int err = write_ascii_value(string, file);
  layout_before = false;
  if (err == 0 && blanks > 0 && file->characters == place && file->characters_used > mark &&
      (file->characters[mark] == '\n' || file->characters[mark] == '\r')) {
    std::memmove(file->characters + mark - blanks, file->characters + mark,
                 file->characters_used - mark);
    file->characters_used -= blanks;
  }
  return err;
}

}  // namespace vesk::detail

extern "C" {

VESK_API int vesk_write_ascii(const char *string, vesk_file *file) {
  VESK_TRY(vesk::detail::write_ascii_value(string, file));
  return vesk_flush_characters(file);
}

VESK_API int vesk_foldtextline(const char **string, char *fline, int fline_size, int unfoldme,
                               int foldme, char termc) {
  if (string == nullptr || *string == nullptr || fline == nullptr)
    return 1;
  return cut_line(string, fline, fline_size,
                  {.unfold = unfoldme != 0, .fold = foldme != 0, .termc = termc});
}

}  // extern "C"
