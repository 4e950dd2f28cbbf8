// console_text.h -- names from files and headers, printed so that no byte of
// them can act on the terminal; the one way all three programs show them.
#ifndef KNITPACK_CONSOLE_TEXT_H
#define KNITPACK_CONSOLE_TEXT_H

// print_name -- `name` on standard output with each byte below 32 and 127
// shown as \xNN: a name may hold escape sequences that would re-title or
// clear the terminal.
void print_name(const char *name);

#endif  // KNITPACK_CONSOLE_TEXT_H
