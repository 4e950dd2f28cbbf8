// knitslice.h -- cutting a file into a slice set that knitpack restores.
#ifndef KNITPACK_KNITSLICE_H
#define KNITPACK_KNITSLICE_H

#include <stdint.h>

#include "format/slice_format.h"

const int KNITSLICE_OK = 0;
const int KNITSLICE_USAGE = 1;
const int KNITSLICE_FAILED = 2;
// FILE changed while it was cut: no set is made.
const int KNITSLICE_CHANGED = 3;

// A 1.44 MB floppy disk.
const uint64_t DEFAULT_SLICE_SIZE = 1457664;
// A header and one byte of data.
const uint64_t SMALLEST_SLICE_SIZE = 310;
// What a slice is written in: one read of the file, one write of the slice.
const uint32_t SLICE_BUFFER_SIZE = 262144;

// The largest slice, header included: a slice's size must fit the 32 bits
// a reader of the format takes it in.
const uint64_t LARGEST_SLICE_SIZE = 4294967295u;

enum slice_size_text {
    SIZE_VALID,
    SIZE_NOT_A_SIZE,
    SIZE_TOO_LARGE,  // past LARGEST_SLICE_SIZE, however far
};

// parse_slice_size -- bytes, or a number followed by k, m or g (1024-based,
// either case), into *size when it is SIZE_VALID; never overflows.
slice_size_text parse_slice_size(const char *text, uint64_t *size);

// slices_needed -- the slices a file of total_size bytes is cut into, each
// at most slice_size bytes with its header; an empty file needs one.
uint64_t slices_needed(uint32_t total_size, uint64_t slice_size);

// smallest_fitting_size -- the smallest slice size that cuts total_size
// bytes into at most 100 slices.
uint64_t smallest_fitting_size(uint32_t total_size);

// header_name_problem -- why `name` cannot go into a slice header (fewer
// than two characters, more than 271 bytes, or not a valid file name), or
// null when it can.
const char *header_name_problem(const char *name);

// run_knitslice -- the whole program; returns the exit status.
int run_knitslice(int argc, char **argv);

#endif  // KNITPACK_KNITSLICE_H
