/* Vesk: the command-line option parser for tools built on the library.
 *
 * One call of vesk_getopt_parse turns a whole argument vector into a list
 * of entries, one per option or plain argument; the tool then walks them
 * with a cursor.  Options come first in the list and plain arguments after
 * them, each group in command-line order.
 *
 * The option string: an optional first character "+" or "-" selects how
 * unknown options and plain arguments are treated (see vesk_getopt_parse);
 * a null option string counts as "-".  Then declarations, each made of an
 * optional option character (any but "(" and ":"), an optional long name
 * "(" name ")", and an optional ":" (a value is required) or "::" (a value
 * is optional).  The colons end a declaration.  Declarations are numbered
 * from 0; the number is the entry's optord.  Example:
 *     "v(verbose)o(output):(level)::"
 * declares -v/--verbose without a value (0), -o/--output with a required
 * value (1) and --level with an optional value (2).  A name without its
 * ")" runs to the end of the string.  When two declarations claim the same
 * character or long name, the first wins.
 *
 * The strings of the entries and the option string copy belong to the
 * handle: they stay valid until the next parse on the handle or its
 * release, whatever becomes of the argument vector.
 *
 * A handle and its entries belong to one thread at a time. */
#ifndef VESK_GETOPT_H
#define VESK_GETOPT_H

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of a parse. */
typedef struct vesk_getopt_optstruct {
  int optopt;         /* option character; 0 for a long option declared without one
                         and for plain arguments; 1 for an unknown option in "-" mode */
  int optord;         /* index of the option's declaration; -1 for plain arguments
                         and unknown options */
  const char *optstr; /* the option without its dashes (the character of a short
                         option, the name of a long one); null for plain arguments; owned */
  const char *optval; /* the option's value or the plain argument's text, or null; owned */
} vesk_getopt_optstruct;

typedef struct vesk_getopt_struct {
  vesk_getopt_optstruct *optstructs; /* the parsed entries; owned */
  size_t optstructs_size;            /* number of entries */
  size_t optstructs_capacity;        /* allocated entries: 10 when made, argc after a parse */
  int optind;                        /* the cursor: index of the current entry */
  const char *options;               /* copy of the last parse's option string; owned */
} vesk_getopt_struct;

typedef vesk_getopt_struct *vesk_getopt_handle;

/* vesk_make_getopt_handle: sets *handle (out) to null, then to a new empty
 * handle with room for 10 entries.
 * Errors: VESK_ERR_ARGUMENT (null handle), VESK_ERR_ALLOC (nothing is left
 * allocated). */
VESK_API int vesk_make_getopt_handle(vesk_getopt_handle *handle);

/* vesk_free_getopt_handle: releases every entry's strings, the option
 * string copy, the entries and the record.  A null handle is success with
 * nothing done. */
VESK_API int vesk_free_getopt_handle(vesk_getopt_handle handle);

/* vesk_getopt_parse: replaces the handle's entries by the parse of
 * argv[1] .. argv[argc - 1]; argv[0], the program name, is not looked at.
 * argv and options are borrowed for the call only: every string kept is
 * copied.  The cursor is left on entry 0.
 *
 * Each argument gives one entry:
 *   "--"            ends option processing; it stays as an entry with
 *                   optopt 0, optord -1 and no strings; all later arguments
 *                   are plain.
 *   "--name"        a long option.  Known: optopt is its character (or 0),
 *                   and a value is taken from the next argument as for a
 *                   short option standing alone.  There is no "=" form.
 *   "-c..."         a short option c.  Known: characters after c in the
 *                   same argument are its value (whatever it declares);
 *                   else a required value takes the next argument whatever
 *                   it is, an optional value takes it unless it begins
 *                   with "-", and an option without a value never takes it.
 *   anything else   ("-" alone included) a plain argument: optval is its
 *                   text; in "+" mode it ends option processing.
 * An unknown option, by the option string's mode (in the "-" and "+"
 * modes optstr of an unknown short option is its one character: what
 * follows it in the same argument is not kept):
 *   default   a plain argument whose text is the whole argument as written;
 *   "-"       optopt 1, optord -1, optstr kept; if the next argument exists
 *             and does not begin with "-" it becomes the value and option
 *             processing ends there;
 *   "+"       optstr kept, no value; option processing ends.
 * Finally every entry with a negative optord (plain arguments, the "--"
 * entry, unknown options) is moved behind the others, keeping the order
 * within each group.  A required value missing at the end of the vector
 * leaves the entry without a value; the tool decides whether that is an
 * error.
 *
 * Errors: VESK_ERR_ARGUMENT (null handle or argv, negative argc, a null
 * argument below argc; the handle is unchanged), VESK_ERR_ALLOC (the handle
 * is left with no entries and no option string). */
VESK_API int vesk_getopt_parse(vesk_getopt_handle handle, int argc, char **argv,
                               const char *options);

/* vesk_rewind_getopt_option: moves the cursor to entry 0.
 * Errors: VESK_ERR_ARGUMENT (null handle), VESK_ERR_NOTFOUND (no entries). */
VESK_API int vesk_rewind_getopt_option(vesk_getopt_handle handle);

/* vesk_next_getopt_option: moves the cursor one entry on.
 * Errors: VESK_ERR_ARGUMENT (null handle), VESK_ERR_NOTFOUND when the cursor
 * is then past the last entry (it has moved all the same). */
VESK_API int vesk_next_getopt_option(vesk_getopt_handle handle);

/* vesk_select_getopt_option: moves the cursor to entry `option`.
 * Errors: VESK_ERR_ARGUMENT (null handle, or option not below the entry
 * count; the cursor is unchanged). */
VESK_API int vesk_select_getopt_option(vesk_getopt_handle handle, unsigned int option);

/* vesk_count_getopt_options: the number of entries into *options (out; a
 * null output is allowed).  Errors: VESK_ERR_ARGUMENT (null handle). */
VESK_API int vesk_count_getopt_options(vesk_getopt_handle handle, unsigned int *options);

/* vesk_get_getopt_data: the fields of the current entry into the non-null
 * outputs (all out).  The strings point into the handle and stay valid
 * until the next parse or the release of the handle.
 * Errors: VESK_ERR_ARGUMENT (null handle), VESK_ERR_NOTFOUND (cursor outside
 * the entries; nothing is written). */
VESK_API int vesk_get_getopt_data(vesk_getopt_handle handle, int *optopt, int *optord,
                                  const char **optstr, const char **optval);

#ifdef __cplusplus
}
#endif

#endif
