// recovery_writer.h -- recovery files for a sealed set, written by the
// tests from the format alone: the recovery library's header, names and
// coding, and nothing of the programs', so the programs' reading of them
// is checked against an independent writer.
#ifndef KNITPACK_TESTS_RECOVERY_WRITER_H
#define KNITPACK_TESTS_RECOVERY_WRITER_H

#include <stdint.h>

#include <string>

// add_recovery_files -- beside the sealed set whose first slice is at
// `first_slice` (its data slices all there and whole), recovery files 0 to
// `count` - 1; false when the set cannot be read or has no seal.
bool add_recovery_files(const std::string &first_slice, uint32_t count);

// recovery_path -- the path of recovery file `index` of that set.
std::string recovery_path(const std::string &first_slice, uint32_t index);

#endif  // KNITPACK_TESTS_RECOVERY_WRITER_H
