// make_slice_set_main.cpp -- write a slice set from a real file.
//
// usage: make_slice_set ORIGINAL OUTPUT_FOLDER SLICE_DATA_BYTES
#include <stdio.h>
#include <stdlib.h>

#include "tests/support/slice_writer.h"

// Checks the arguments, reads the original, plans the slices and only then writes them, so the
// size, the name and the number of slices have passed before write_slices is called. The slice
// names are printed last, one to a line, once the whole set is written. Status 2 means bad
// arguments, 1 an original that cannot be used or a failed read or write.
int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: make_slice_set ORIGINAL OUTPUT_FOLDER SLICE_DATA_BYTES\n");
        return 2;
    }
    char *end = NULL;
    unsigned long long size = strtoull(argv[3], &end, 10);
    // "12x" stops at the x and is refused, as are an empty argument and 0.
    if (*argv[3] == '\0' || *end != '\0' || size == 0) {
        fprintf(stderr, "make_slice_set: slice size must be a positive number of bytes\n");
        return 2;
    }
    original_file original;
    std::string error;
    if (!read_original(argv[1], &original, &error)) {
        fprintf(stderr, "make_slice_set: %s\n", error.c_str());
        return 1;
    }
    if (original.name.size() < 2 || original.content.size() > 0xFFFFFFFFull) {
        fprintf(stderr, "make_slice_set: the name needs two characters and the file at most 4 GiB - 1\n");
        return 1;
    }
    std::vector<planned_slice> slices = plan_even_slice_set(original, (size_t)size);
    if (slices.size() > 100) {
        fprintf(stderr, "make_slice_set: %zu slices needed; a set holds at most 100\n",
                slices.size());
        return 1;
    }
    if (!write_slices(argv[2], slices, &error)) {
        fprintf(stderr, "make_slice_set: %s\n", error.c_str());
        return 1;
    }
    for (const planned_slice &slice : slices)
        printf("%s\n", slice.name.c_str());
    return 0;
}
