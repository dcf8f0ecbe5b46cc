// Helpers of the reader tests: reading a text into a handle with the log
// captured, a compact picture of the tree read, and the tokens of a text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <vesk/vesk.h>
#include <vesk/vesk_stx.h>
#include <vesk/vesk_validate.h>

namespace vesk_read_test {

// The letter that stands for a value's type in tree pictures.
inline char type_letter(unsigned char type) {
  switch (type) {
    case 0xC0: return 'w';
    case 0xC1: return 's';
    case 0xC2: return 'd';
    case 0xC3: return 't';
    case 0xC4: case 0xC5: case 0xC6: return 'b';
    case 0xC9: return '[';
    case 0xCA: return '{';
    case 0xCB: return '(';
    case 0xCC: return 'D';
    case 0xCD: return 'S';
    case 0xFF: return 'n';
    default: return '?';
  }
}

inline std::string escaped(const char *text) {
  std::string out;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '\n')
      out += "\\n";
    else if (*p == '"' || *p == '\\')
      out += std::string("\\") + *p;
    else
      out += *p;
  }
  return out;
}

// A value as type letter and quoted text: w"1", t"a\nb"; "-" for a cell
// without value.
inline std::string picture_value(const char *value) {
  if (value == nullptr)
    return "-";
  return type_letter(static_cast<unsigned char>(value[0])) + std::string("\"") + escaped(value + 1) + "\"";
}

// The tree below node, compactly: data_x{a{b[w"1" w"3"] c[w"2"]}}; save
// frames as save_s{...}, functions as fn_f{...}, an unnamed node as ~.
inline std::string picture(const vesk_node *node) {
  if (node == nullptr)
    return "null";
  const std::string name = node->name != nullptr ? node->name : "~";
  std::string out;
  switch (node->type) {
    case VESK_ROOT: break;
    case VESK_DATABLOCK: out = "data_" + name; break;
    case VESK_SAVEFRAME: out = "save_" + name; break;
    case VESK_FUNCTION: out = "fn_" + name; break;
    default: out = name; break;
  }
  if (node->type == VESK_COLUMN) {
    out += "[";
    for (unsigned int i = 0; i < node->children; ++i) {
      if (i > 0)
        out += " ";
      out += picture_value(reinterpret_cast<const char *>(node->child[i]));
    }
    return out + "]";
  }
  if (node->type != VESK_ROOT)
    out += "{";
  for (unsigned int i = 0; i < node->children; ++i) {
    if (i > 0)
      out += node->type == VESK_ROOT ? " " : " ";
    out += picture(node->child[i]);
  }
  if (node->type != VESK_ROOT)
    out += "}";
  return out;
}

// The lines of a log stream, without the "Vesk: " prefix and line end.
inline std::vector<std::string> log_lines(FILE *log) {
  std::fflush(log);
  std::rewind(log);
  std::vector<std::string> lines;
  std::string line;
  for (int c; (c = std::fgetc(log)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    if (line.rfind("Vesk: ", 0) == 0)
      line = line.substr(6);
    lines.push_back(line);
    line.clear();
  }
  if (!line.empty())
    lines.push_back(line);
  return lines;
}

// A handle whose log goes to a temporary stream.
class Reader {
 public:
  Reader() {
    EXPECT_EQ(vesk_make_handle(&handle_), 0);
    log_ = std::tmpfile();
    vesk_set_vesk_logfile(handle_, log_);
  }
  ~Reader() {
    vesk_free_handle(handle_);
    std::fclose(log_);
  }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  // Reads text from memory; the log starts afresh.
  int read(const std::string &text, int flags = 0) {
    clear_log();
    if (text.empty())
      return vesk_read_buffered_file(handle_, std::tmpfile(), flags, nullptr, 0);
    return vesk_read_buffered_file(handle_, nullptr, flags, text.data(), text.size());
  }
  // Reads text through a stream, as a file on disk is read.
  int read_stream(const std::string &text, int flags = 0, bool wide = false) {
    clear_log();
    FILE *stream = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), stream);
    std::rewind(stream);
    return wide ? vesk_read_widefile(handle_, stream, flags) : vesk_read_file(handle_, stream, flags);
  }

  vesk_handle handle() { return handle_; }
  vesk_node *root() {
    vesk_node *root = nullptr;
    vesk_find_parent(&root, handle_->node, VESK_ROOT);
    return root;
  }
  std::string tree() { return picture(root()); }
  std::vector<std::string> log() { return log_lines(log_); }
  // The messages of the log without severity and position.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const std::string &line : log()) {
      const size_t dash = line.find(" -- ");
      out.push_back(dash == std::string::npos ? line : line.substr(dash + 4));
    }
    return out;
  }
  void clear_log() {
    std::fflush(log_);
    std::fclose(log_);
    log_ = std::tmpfile();
    vesk_set_vesk_logfile(handle_, log_);
    handle_->errors = 0;
    handle_->warnings = 0;
  }

 private:
  vesk_handle handle_ = nullptr;
  FILE *log_ = nullptr;
};

// One token of the lexer: its code and text (type letter and text for
// values, the bare text for names).
struct Token {
  int code;
  std::string text;
  bool operator==(const Token &o) const { return code == o.code && text == o.text; }
};

inline std::string token_name(int code) {
  switch (code) {
    case 0: return "end";
    case DATA: return "DATA";
    case FUNCTION: return "FUNCTION";
    case SAVE: return "SAVE";
    case SAVEEND: return "SAVEEND";
    case LOOP: return "LOOP";
    case ITEM: return "ITEM";
    case CATEGORY: return "CATEGORY";
    case COLUMN: return "COLUMN";
    case STRING: return "STRING";
    case WORD: return "WORD";
    case BINARY: return "BINARY";
    case COMMENT: return "COMMENT";
    case ERROR: return "ERROR";
    default: return std::to_string(code);
  }
}

inline void PrintTo(const Token &t, std::ostream *os) { *os << token_name(t.code) << " " << t.text; }

// Runs the lexer over text with the given read flags, as the reader does:
// a memory file object holding the text, on a handle whose log is kept.
class Lexing {
 public:
  explicit Lexing(const std::string &text, int flags = 0) {
    EXPECT_EQ(vesk_make_handle(&handle_), 0);
    log_ = std::tmpfile();
    vesk_set_vesk_logfile(handle_, log_);
    EXPECT_EQ(vesk_make_file(&file_, nullptr), 0);
    EXPECT_EQ(vesk_set_io_buffersize(file_, text.size() + 1), 0);
    std::memcpy(file_->characters, text.data(), text.size());
    file_->characters_used = text.size();
    file_->read_headers = flags;
    handle_->file = file_;
  }
  ~Lexing() {
    handle_->file = nullptr;
    vesk_free_file(&file_);
    vesk_free_handle(handle_);
    std::fclose(log_);
  }
  Lexing(const Lexing &) = delete;
  Lexing &operator=(const Lexing &) = delete;

  // The next token; texts are released here.
  Token next() {
    YYSTYPE val;
    val.text = nullptr;
    const int code = vesk_lex(handle_, &val);
    Token t{code, ""};
    if (code == ERROR) {
      t.text = std::to_string(val.errorcode);
    } else if (code == STRING || code == WORD || code == BINARY) {
      t.text = picture_value(val.text);
      vesk_free_string(nullptr, val.text);
    } else if (val.text != nullptr && code != LOOP && code != SAVEEND && code != 0) {
      t.text = val.text;
      vesk_free_string(nullptr, val.text);
    }
    return t;
  }
  // Every token up to the end (at most 1000).
  std::vector<Token> all() {
    std::vector<Token> out;
    for (int i = 0; i < 1000; ++i) {
      Token t = next();
      if (t.code == 0 || t.code == ERROR) {
        if (t.code == ERROR)
          out.push_back(t);
        break;
      }
      out.push_back(t);
    }
    return out;
  }
  std::vector<std::string> log() { return log_lines(log_); }
  vesk_handle handle() { return handle_; }
  vesk_file *file() { return file_; }

 private:
  vesk_handle handle_ = nullptr;
  vesk_file *file_ = nullptr;
  FILE *log_ = nullptr;
};

}  // namespace vesk_read_test
