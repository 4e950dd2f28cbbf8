// usage_text.h -- the usage text as the program prints it, for comparing
// whole outputs.
#ifndef KNITPACK_TESTS_USAGE_TEXT_H
#define KNITPACK_TESTS_USAGE_TEXT_H

#include <string>

inline const std::string USAGE_TEXT =
    "\nUSAGE: KNITPACK [source folder] [destination folder]\n"
    "KNITPACK.EXE will be on the first disk of a slice set\n"
    "If a destination folder is not specified, TEMP will be used.\n"
    "If a source folder is not specified, will try to find first file in current directory.\n"
    "\nOR\n"
    "\nUSAGE: KNITPACK name_of_first_file_of_slice_set [destination folder]\n"
    "The last two characters of the first file of a slice set will be 00, i.e. BIG.D00.\n"
    "If a destination folder is not specified, TEMP will be used.\n"
    "\nOR\n"
    "\nUSAGE: KNITPACK destination_filename [destination folder]\n"
    "Destination name is original name of the sliced file, i.e. BIG.DAT.\n"
    "If a destination folder is not specified, TEMP will be used.\n"
    "\nNeither the source nor the destination may contain wildcards\n";

#endif  // KNITPACK_TESTS_USAGE_TEXT_H
