/* Vesk: the lexer and the parser beneath the read entry points.
 *
 * The lexer turns the characters of the file being read into tokens and an
 * LALR(1) parser builds the tree from them.  This header is not part of
 * vesk.h: its token codes (DATA, ERROR, STRING, ...) are plain enumerators
 * that would clash with the caller's own names.  It includes vesk_read.h,
 * the read entry points. */
#ifndef VESK_STX_H
#define VESK_STX_H

#include <stddef.h>
#include <stdio.h>

#include "vesk_read.h"
#include "vesk_tree.h"
#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The token codes passed from the lexer to the parser; 0 is the end of the
 * input. */
enum {
  DATA = 258,     /* "data_" heading; text: the name after "data_" */
  FUNCTION = 259, /* "DEFINE_" heading (VESK_PARSE_DEFINES); text: the name */
  SAVE = 260,     /* "save_" heading; text: the name after "save_" */
  SAVEEND = 261,  /* "save_" alone; no text */
  LOOP = 262,     /* "loop_"; no text */
  ITEM = 263,     /* item name without a period; text: the whole name */
  CATEGORY = 264, /* item name up to its first period; text without "_" and "." */
  COLUMN = 265,   /* item name after its first period; text without the period */
  STRING = 266,   /* quoted string, text field or bracketed construct; typed text */
  WORD = 267,     /* unquoted value; typed word, or null for "?" and "." */
  BINARY = 268,   /* binary section inside a text field; binary-cell text */
  COMMENT = 270,  /* comment, when whitespace is not kept; text after "#" */
  ERROR = 271     /* failure inside the lexer; errorcode holds the error */
};

/* The value of a token or of a grammar symbol.  Texts are owned blocks made
 * with vesk_copy_string (typed for values, untyped for names); whoever
 * takes a token takes its text. */
typedef union {
  int errorcode;
  const char *text;
  vesk_node *node;
} YYSTYPE;

/* The record vesk_parse works on. */
typedef struct {
  vesk_file *file;       /* the file object being read (also handle->file) */
  vesk_node *root;       /* the root of the handle's tree */
  vesk_handle handle;    /* the lexer, the logger and the validator work through it */
  vesk_node *category;   /* the category being filled, or null */
} vesk_parse_context;

/* ---- The parser ---- */

/* vesk_parse: runs the parser over a vesk_parse_context whose handle's
 * file is being read, building the tree under its root.  Returns 0, 1
 * after a syntax error (OR-ed with the lexer's error flags when a failure
 * inside the lexer caused it), 2 when the parser's stack is exhausted, or
 * the error flags of the first tree or validation step that failed. */
VESK_API int vesk_parse(void *context);

/* vesk_lex_wrapper: the parser's token source: vesk_lex on the context's
 * handle, with comments skipped (their text released).  val points at a
 * YYSTYPE, vcontext at a vesk_parse_context. */
VESK_API int vesk_lex_wrapper(void *val, void *vcontext);

/* vesk_syntax_error: logs message (borrowed) as an error at the start of
 * the current token.  Returns 0. */
VESK_API int vesk_syntax_error(vesk_handle handle, const char *message);

/* ---- The lexer ---- */

/* vesk_lex: reads the next token from handle->file and returns its code,
 * with its text (owned by the caller from now on) or, for ERROR, the error
 * flags in *val.  The handle's startline and startcolumn receive where the
 * token began.  Under VESK_PARSE_WS, whitespace and comments are collected
 * in handle->commentfile (made when first needed) instead of being
 * returned.  A binary section inside a text field becomes a BINARY token
 * whose text is the binary-cell text. */
VESK_API int vesk_lex(vesk_handle handle, YYSTYPE *val);

/* vesk_return_text: stores in val->text a copy of text (borrowed) with the
 * type byte type (0: untyped) and returns code; when the copy cannot be
 * made, sets val->errorcode to VESK_ERR_ALLOC and returns ERROR. */
VESK_API int vesk_return_text(int code, YYSTYPE *val, const char *text, char type);

/* vesk_lex_unget: pushes c[0] back into file so that it is read next; c is
 * the lexer's window of the current and the four previous characters,
 * which steps back by one (the oldest becoming a space).  The column goes
 * back by one and last_read becomes 0.  Returns 0, or ERROR with
 * val->errorcode set when the character buffer cannot grow. */
VESK_API int vesk_lex_unget(vesk_file *file, YYSTYPE *val, int *c);

#ifdef __cplusplus
}
#endif

#endif
