// texts.h -- the fixed texts the programs print.
#ifndef KNITPACK_TEXTS_H
#define KNITPACK_TEXTS_H

// print_banner -- knitpack's opening lines, printed before every run.
void print_banner(void);
// print_usage -- knitpack's usage text, after a wildcard argument or when no
// first slice was found.
void print_usage(void);
// print_knitslice_usage_line, print_knitinfo_usage_line -- the one line
// printed with a usage error, and first in the help.
void print_knitslice_usage_line(void);
void print_knitinfo_usage_line(void);
// print_knitslice_help, print_knitinfo_help -- the text --help prints.
void print_knitslice_help(void);
void print_knitinfo_help(void);
// print_version -- the program's name (KNITPACK, KNITSLICE, KNITINFO), the
// version, the copyright and the licence, for --version.
void print_version(const char *program);

#endif  // KNITPACK_TEXTS_H
