// vesk dump: the text of a file with every binary section shown as one
// line, so that the metadata of a frame can be read on a terminal.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli_commands.h"
#include "cli_common.h"

namespace vesk_cli {

namespace {

// Prints CIF text with each binary section replaced by one line built from its MIME header.
// run_dump first lets the reader check a file, then fetches the same bytes again and passes them
// to summarise. That function copies the text between sections, finds where each section's header
// and data end, and calls summary, which picks its values out with field. A file's result is
// complete before any of it is printed, and a bad file does not stop the ones after it.
const char kHelp[] =
    "usage: vesk dump [OPTIONS] FILE...\n"
    "\n"
    "Prints the text of each FILE as it is, with every binary section (from\n"
    "its opening to its closing boundary line) shown as one line:\n"
    "  [binary section id 1: signed 32-bit integer, 2463x2527, 6224001\n"
    "   elements, x-CBF_BYTE_OFFSET, binary, 6230012 bytes]\n"
    "(dimensions fastest first).  The file is checked first with the reader, so\n"
    "that a damaged file is an error line naming it and the cause.  A\n"
    "compressed FILE (gzip, bzip2, xz) is shown decompressed.\n"
    "\n"
    "options:\n"
    "      --wide         read lines of up to 2048 columns\n"
    "  -h, --help         this text\n";

// In the same order as the options in kOptions, which must be kept when one is added.
enum { kOptHelp, kOptWide };
constexpr const char *kOptions = "h(help)(wide)";

// Also the beginning of kClose, so a closing line would match it; summarise avoids that by
// resuming its search after the closing boundary.
constexpr std::string_view kOpen = "--CIF-BINARY-FORMAT-SECTION--";
constexpr std::string_view kClose = "--CIF-BINARY-FORMAT-SECTION----";
constexpr std::string_view kMarker = "\x0c\x1a\x04\xd5";

// The value of a MIME header field in the header text, without quotes.
std::string field(std::string_view header, std::string_view name) {
  // Looks for the name at the start of a line and takes the first one that fits; the match depends
  // on upper and lower case.
  size_t at = 0;
  while ((at = header.find(name, at)) != std::string_view::npos) {
    if (at == 0 || header[at - 1] == '\n') {
      size_t begin = at + name.size();
      // The colon must follow at once, which keeps X-Binary-Size from matching
      // X-Binary-Size-Fastest-Dimension.
      if (begin < header.size() && header[begin] == ':') {
        ++begin;
        // The value goes on over continuation lines (that begin with a
        // blank), joined with a space.
        std::string v;
        for (;;) {
          size_t end = header.find_first_of("\r\n", begin);
          if (end == std::string_view::npos)
            end = header.size();
          v.append(header.substr(begin, end - begin));
          size_t next = end;
          while (next < header.size() && (header[next] == '\r' || header[next] == '\n'))
            ++next;
          // A line that does not start with a blank is the next field, and ends the value.
          if (next >= header.size() || (header[next] != ' ' && header[next] != '\t'))
            break;
          v += ' ';
          begin = next;
        }
        // Trims blanks and quotes from both ends only; quotes inside the value remain.
        const size_t first = v.find_first_not_of(" \t\"");
        const size_t last = v.find_last_not_of(" \t\"");
        return first == std::string::npos ? std::string() : v.substr(first, last - first + 1);
      }
    }
    at += name.size();
  }
  return {};
}

// Fields that are absent are left out, so a sparse header gives a shorter line rather than an
// error.
std::string summary(std::string_view header) {
  std::string s = "[binary section";
  const std::string id = field(header, "X-Binary-ID");
  if (!id.empty())
    s += " id " + id;
  s += ":";
  std::string parts;
  // Puts a space before the first part and a comma before later ones, and skips empty parts so
  // that no stray commas appear.
  auto add = [&](const std::string &p) {
    if (!p.empty())
      parts += (parts.empty() ? " " : ", ") + p;
  };
  add(field(header, "X-Binary-Element-Type"));
  std::string dims = field(header, "X-Binary-Size-Fastest-Dimension");
  const std::string second = field(header, "X-Binary-Size-Second-Dimension");
  const std::string third = field(header, "X-Binary-Size-Third-Dimension");
  // Joined fastest first, as in 2463x2527; without the fastest dimension the others are not shown.
  if (!dims.empty() && !second.empty())
    dims += "x" + second;
  if (!dims.empty() && !third.empty())
    dims += "x" + third;
  add(dims);
  const std::string nelem = field(header, "X-Binary-Number-of-Elements");
  if (!nelem.empty())
    add(nelem + " elements");
  std::string conversions = field(header, "Content-Type");
  const size_t c = conversions.find("conversions=");
  // The 12 is the length of "conversions=". All that follows is kept, including any further
  // parameters of the scheme.
  std::string scheme = c == std::string::npos ? std::string() : conversions.substr(c + 12);
  // field has already trimmed a quote at the very end, but the one after the equals sign is inside
  // the value and is removed here.
  scheme.erase(std::remove(scheme.begin(), scheme.end(), '"'), scheme.end());
  add(scheme);
  add(field(header, "Content-Transfer-Encoding"));
  const std::string size = field(header, "X-Binary-Size");
  if (!size.empty())
    add(size + " bytes");
  return s + parts + "]";
}

// The text with its sections summarised; false when a section does not end.
bool summarise(std::string_view text, std::string *out) {
  size_t pos = 0;
  for (;;) {
    // A boundary counts only at the start of the text or of a line; the same characters inside a
    // line are passed over.
    size_t open = text.find(kOpen, pos);
    while (open != std::string_view::npos && open > 0 && text[open - 1] != '\n' && text[open - 1] != '\r')
      open = text.find(kOpen, open + 1);
    if (open == std::string_view::npos) {
      out->append(text.substr(pos));
      return true;
    }
    // The text before the section is copied unchanged, its last line break included.
    out->append(text.substr(pos, open - pos));
    // The header ends at the first empty line.
    size_t header_end = text.find("\n\n", open);
    // Line endings may be of either kind, and the nearer empty line wins, since a later one could
    // lie in the data or in another section.
    const size_t crlf = text.find("\r\n\r\n", open);
    if (crlf != std::string_view::npos && (header_end == std::string_view::npos || crlf < header_end))
      header_end = crlf;
    if (header_end == std::string_view::npos)
      return false;
    // Includes the boundary line itself, which does no harm because field looks for names followed
    // by a colon.
    const std::string_view header = text.substr(open, header_end - open);
    size_t after = header_end;
    // Raw data follow a marker and are skipped by their stated size, for
    // they can hold anything, boundary lines included.
    const size_t marker = text.find(kMarker, header_end);
    // The empty line takes two or four bytes, so the marker of this section lies just after it.
    // One found farther on may belong to another section, and this one is then treated as encoded
    // text.
    if (marker != std::string_view::npos && marker < header_end + 8) {
      const std::string size_text = field(header, "X-Binary-Size");
      char *end = nullptr;
      const unsigned long long size = std::strtoull(size_text.c_str(), &end, 10);
      const size_t data = marker + kMarker.size();
      // The size is used when it is a plain number that stays within the text. An empty string
      // also leaves end at its terminator, hence the separate test. Otherwise the closing boundary
      // is searched for from the end of the header.
      if (!size_text.empty() && *end == '\0' && size <= text.size() - data)
        after = data + static_cast<size_t>(size);
    }
    const size_t close = text.find(kClose, after);
    if (close == std::string_view::npos)
      return false;
    *out += summary(header);
    // Stops right after the boundary, so its line break is copied with the text that follows and
    // ends the summary line.
    pos = close + kClose.size();
  }
}

}  // namespace

// Goes through the files in order and returns failure if any of them failed, while still showing
// the others.
int run_dump(int argc, char **argv) {
  CommandLine line;
  if (int err = parse_command_line(argc, argv, kOptions, &line)) {
    report_usage("dump", "cannot parse the command line: " + error_names(err));
    return kExitFailure;
  }
  if (line.has(kOptHelp)) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!check_command_line("dump", line, {}))
    return kExitUsage;
  if (line.arguments.empty()) {
    report_usage("dump", "no input file (see --help)");
    return kExitUsage;
  }
  int status = kExitOk;
  for (const std::string &path : line.arguments) {
    std::string detail;
    try {
      // Made anew for each file, so nothing from one file's reading carries over to the next.
      Input input;
      int err = input.read(path, 0, line.has(kOptWide), &detail);
      std::string text;
      if (!err) {
        // The check has already consumed the stream, and the text would have to be read a second
        // time.
        if (path == "-") {
          err = VESK_ERR_FILEOPEN;
          detail = "the standard input cannot be dumped";
        } else {
          // Read again, decompressed as the reader had it.
          err = read_input_bytes(path, &text, &detail);
        }
      }
      std::string out;
      // Run only on text that was read without error; out may hold a part of the text when it
      // fails, and is then not printed.
      if (!err && !summarise(text, &out)) {
        err = VESK_ERR_FORMAT;
        detail = "a binary section does not end";
      }
      if (err) {
        report_error("dump", path, err, detail);
        status = kExitFailure;
        continue;
      }
      // Headings tell the files apart when there are several; a single file is printed as bare
      // text.
      if (line.arguments.size() > 1)
        std::printf("==> %s <==\n", path.c_str());
      // Written by length, so a zero byte in the text would not cut the output short.
      std::fwrite(out.data(), 1, out.size(), stdout);
    } catch (const std::bad_alloc &) {
      // Caught inside the loop, so a file too large for memory does not keep the smaller ones from
      // being shown.
      report_error("dump", path, VESK_ERR_ALLOC);
      status = kExitFailure;
    }
  }
  // The results of the writes above are not looked at one by one; ferror still remembers an
  // earlier failure when the flush succeeds.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    report_usage("dump", "cannot write to standard output");
    return kExitFailure;
  }
  return status;
}

}  // namespace vesk_cli
