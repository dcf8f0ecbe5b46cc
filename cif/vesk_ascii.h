/* Vesk: writing one text value of a CIF file in its form, within the line
 * width.
 *
 * A value is written as a bare word, in quotes, as a text field between
 * lines beginning with ";", or in the brackets, braces, parentheses or
 * triple quotes of CIF 2, as its type byte asks.  Every output line stays
 * within the file object's columnlimit (80, or 2048 for a wide file): a
 * value that does not fit is written in another form, or as a folded text
 * field, which opens with a line holding ";" and a backslash and whose
 * lines ending in a backslash continue on the next line.  Nothing of the
 * text is cut or lost. */
#ifndef VESK_ASCII_H
#define VESK_ASCII_H

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* vesk_write_ascii: writes the typed value string (borrowed; a pointer to
 * its type byte) at the file's current place, preceded by a separating
 * blank or a line feed; a null string is written as the word "?" (a cell
 * without value), an empty text as ''.  The brackets, braces, parentheses
 * and triple quotes are used when the matching VESK_PARSE_* flag is in the
 * file's write_headers, else braces or a text field stand in for them.
 * With VESK_PARSE_DELIMS there the value is written to be read under the
 * CIF 2 delimiter rules (a word holding a delimiter is quoted; a text with
 * a line beginning with ";" goes in triple quotes when they are allowed).
 * A bare word that would read as a keyword, an item name, a comment or an
 * opening bracket is quoted.  Carriage returns are written as line ends.
 * A value that must be folded draws the warning "output line %u(%u)
 * folded".  The pending output is flushed at the end.
 * A bracketed, braced or parenthesised value keeps its delimiters only
 * when they read back as one construct holding exactly its text (it was
 * cut short by the end of its file, say); otherwise it is written as a
 * folded text field.
 * Errors: VESK_ERR_ARGUMENT (null file; a type byte that is not a text
 * type, nothing written), VESK_ERR_FORMAT (a text that no form reads back:
 * one that needs a text field and holds the byte 0x04 or 0x1A or the
 * MIME boundary line, which a reader takes for the start of a binary
 * section, or, under
 * VESK_PARSE_DELIMS, one that needs a folded text field and has a line
 * beginning with ";" that triple quotes cannot hold, or a run of ";" too
 * long for a folded line to hold after another character; nothing
 * written),
 * those of the file object (VESK_ERR_FILEWRITE; the value may then be
 * partly written). */
VESK_API int vesk_write_ascii(const char *string, vesk_file *file);

/* vesk_foldtextline: cuts the next output line from the text at *string
 * into fline, NUL-terminated, and moves *string past what it used.
 * Returns 1 when the text is used up, 0 when more follows (the caller then
 * writes a line feed after fline).
 * fline_size is the width available for the line; fline must hold at
 * least fline_size + 1 bytes, and at least 3.  With foldme non-zero a line
 * that does not fit is broken (at its last blank or, with termc ")", "]" or
 * ",", after its last comma or termc, where there is one) and ends with a
 * backslash, the fold marker; no line begins with ";" and a blank; a text
 * line that ends with a backslash or a blank keeps it, followed by a
 * marker, and its line end comes as an empty next line.  With
 * unfoldme non-zero the fold markers already in the text (a backslash
 * before a line end or the end of the text) are removed.  termc is the
 * closing delimiter of the value (";" for a text field, a quote, ")", "]"
 * or "}"); with a quote, two places are kept free for it.  A carriage
 * return, alone or before a line feed, ends a line as a line feed does.
 * Without folding a line longer than fline_size is cut there.
 * A null string, *string or fline gives 1 with nothing done. */
VESK_API int vesk_foldtextline(const char **string, char *fline, int fline_size, int unfoldme,
                               int foldme, char termc);

#ifdef __cplusplus
}
#endif

#endif
