// banner.h -- the banner every run of the program begins with, as the front
// end prints it, so no test counts its lines.
#ifndef KNITPACK_TESTS_BANNER_H
#define KNITPACK_TESTS_BANNER_H

#include <string>

// What print_banner writes.
const std::string &banner_text();

// Drops the banner from the start of a run's output; false (output left as
// it was) when the output does not begin with it.
bool strip_banner(std::string *output);

#endif  // KNITPACK_TESTS_BANNER_H
