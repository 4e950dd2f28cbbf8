// usage_text.h -- the usage and version texts as the programs print them,
// for comparing whole outputs.
#ifndef KNITPACK_TESTS_USAGE_TEXT_H
#define KNITPACK_TESTS_USAGE_TEXT_H

#include <string>

#include "console/version.h"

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

// What `--version` prints for the program named `name` ("KNITPACK", ...),
// the version and copyright taken from the build as the programs take them.
inline std::string version_text(const std::string &name)
{
    return name + " " KNITPACK_VERSION "\n" KNITPACK_COPYRIGHT "\n"
                  "Free software under the MIT License; there is NO WARRANTY.\n";
}

#endif  // KNITPACK_TESTS_USAGE_TEXT_H
