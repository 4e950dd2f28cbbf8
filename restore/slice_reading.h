// slice_reading.h -- a slice's header and data length read from its file,
// the one way the restore, knitinfo and knitslice read them.
#ifndef KNITPACK_RESTORE_SLICE_READING_H
#define KNITPACK_RESTORE_SLICE_READING_H

#include <stdint.h>

#include "platform/platform.h"
#include "format/slice_format.h"

// What reading a slice found; the callers word each in their own way.
enum slice_fault {
    SLICE_WHOLE,         // header read, its name terminated
    SLICE_UNREADABLE,    // the read failed; *error is its error
    SLICE_SHORT,         // the file ends first; *error is 38
    SLICE_UNTERMINATED,  // the name field has no NUL; *error is 13
    SLICE_UNSIZED,       // the size cannot be told; *error is its error
};

// read_slice_start -- the 309-byte header at the open file's position into
// `header`; a short file or a name without its NUL gives fields that mean
// nothing, so either is refused.
slice_fault read_slice_start(HANDLE file, slice_header *header, DWORD *error);

// measure_slice_data -- the open slice's data length: its size in full less
// the header, so a slice of 4 GiB or more is never taken for a small one;
// SLICE_SHORT when the file is shorter than a header (shortened since the
// header was read).
slice_fault measure_slice_data(HANDLE file, uint64_t *data_length, DWORD *error);

// holds_slice_at -- true when the file at `path` opens and starts with a
// whole header whose name is terminated.
bool holds_slice_at(const char *path);

#endif  // KNITPACK_RESTORE_SLICE_READING_H
