// console_text.h -- the one way the three programs print: every message,
// help and usage text, with every name and path in it shown so that no
// byte of it can act on the terminal.
//
// A message names a file only through a %s (or %c) of print_message, and
// every one of those goes through write_name. The format itself is a
// literal in the program (the build makes any other format an error), and
// nothing outside console/ writes to standard output or standard error
// (the build checks the programs' libraries for it).
#ifndef KNITPACK_CONSOLE_TEXT_H
#define KNITPACK_CONSOLE_TEXT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

// write_name -- at most `most` bytes of `name` (up to its NUL) on `stream`,
// each of these shown as \xNN: the bytes below 32 and 127; and with
// c1_controls, the C1 controls U+0080 to U+009F written in UTF-8 (C2 80 to
// C2 9F, both bytes shown) and every byte 0x80 to 0x9F that is not part of
// a valid UTF-8 sequence. Valid UTF-8 is shown as it is. Valid means as
// Unicode defines it: no overlong form, no surrogate (U+D800 to U+DFFF),
// nothing past U+10FFFF, and the sequence whole before the NUL and within
// `most` bytes; a byte of anything else is judged alone. A name may hold
// escape sequences that would re-title or clear the terminal.
void write_name(FILE *stream, const char *name, size_t most, bool c1_controls);

// print_message -- printf to standard output, but every string argument
// (%s, with a precision if given) is a name or a path, shown as write_name
// shows it with the C1 controls of this platform's terminal; so is the
// byte of a %c. Takes the flags, width and precision of d, i, u, x, X, c
// and p with the h, l, ll and z sizes; a '*' only in %.*s, and a width on
// %s is not taken. On a Windows console all of it reaches the screen as
// characters of the ANSI code page, as the file system means them.
void print_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vprint_message(const char *format, va_list arguments) __attribute__((format(printf, 1, 0)));

// standard_output_is_written -- true when every message so far has reached
// standard output; else says so on standard error, where it can still be
// read: "PROGRAM: standard output cannot be written", then `consequence`
// (such as "; no set is made", or "") and a full stop.
bool standard_output_is_written(const char *program, const char *consequence);

// flush_messages -- every message so far handed on to standard output, as
// before a beep, a wait or the end.
void flush_messages(void);

#endif  // KNITPACK_CONSOLE_TEXT_H
