// knitinfo.h -- showing a slice set and whether knitpack can restore it whole.
#ifndef KNITPACK_KNITINFO_H
#define KNITPACK_KNITINFO_H

#include <stddef.h>

#include "platform/platform.h"

const int KNITINFO_WHOLE = 0;
const int KNITINFO_NOT_WHOLE = 1;
const int KNITINFO_NO_SET = 2;  // also a usage error

// Room for what format_filetime writes ("yyyyy-mm-ddThh:mm:ss.fffffffZ",
// at most 30 bytes and a NUL) with the margin the compiler asks for.
const size_t FILETIME_TEXT_SIZE = 48;

// format_filetime -- the time as ISO 8601 in UTC, to 100 ns
// ("2009-02-13T23:31:30.0000000Z").
void format_filetime(const FILETIME &time, char *text);

// run_knitinfo -- the whole program; returns the exit status.
int run_knitinfo(int argc, char **argv);

#endif  // KNITPACK_KNITINFO_H
