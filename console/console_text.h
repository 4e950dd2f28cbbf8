// console_text.h -- names from files and headers, printed so that no byte of
// them can act on the terminal; the one way all three programs show them.
#ifndef KNITPACK_CONSOLE_TEXT_H
#define KNITPACK_CONSOLE_TEXT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

// write_name -- at most `most` bytes of `name` (up to its NUL) on `stream`,
// each control shown as \xNN: the bytes below 32 and 127, and with
// c1_controls the bytes 0x80 to 0x9F alone and the UTF-8 of U+0080 to
// U+009F (C2 80 to C2 9F, shown as \xC2\xNN). A name may hold escape
// sequences that would re-title or clear the terminal.
void write_name(FILE *stream, const char *name, size_t most, bool c1_controls);

// print_name -- `name` on standard output as write_name shows it, with the
// C1 controls of this platform's terminal.
void print_name(const char *name);

// print_message -- printf to standard output, but every string argument
// (%s, with a precision if given) is a name or a path, shown as
// print_name shows it. Takes the flags, width and precision of d, i, u, x,
// X, c and p with the h, l, ll and z sizes; a '*' only in %.*s, and a width
// on %s is not taken.
void print_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vprint_message(const char *format, va_list arguments)
    __attribute__((format(printf, 1, 0)));

// standard_output_is_written -- true when every message so far has reached
// standard output; else says so on standard error, where it can still be
// read: "PROGRAM: standard output cannot be written" and `consequence`
// (such as "; no set is made", or "") and a full stop.
bool standard_output_is_written(const char *program, const char *consequence);

// flush_messages -- every message so far handed on to standard output.
void flush_messages(void);

#endif  // KNITPACK_CONSOLE_TEXT_H
