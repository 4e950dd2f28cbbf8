// slice_writer.h -- our own slice-set writer, for tests and the shipped sample.
//
// A set is planned first (one record per slice: its header and its data),
// so a test can break any part of a well-formed plan before writing it.
#ifndef KNITPACK_TESTS_SLICE_WRITER_H
#define KNITPACK_TESTS_SLICE_WRITER_H

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "format/slice_format.h"

struct planned_slice {
    std::string name;       // file name of the slice
    uint8_t last_slice = 0;
    uint32_t attributes = 0;
    FILETIME creation_time = {0, 0};
    FILETIME last_access_time = {0, 0};
    FILETIME last_write_time = {0, 0};
    uint32_t total_size = 0;
    uint8_t reserved[4] = {0, 0, 0, 0};
    std::string file_name;         // written into the header's name field
    bool terminate_name = true;    // false: the field holds no NUL at all
    std::string data;              // the slice's piece of the original
    size_t truncate_to = SIZE_MAX; // write only this many bytes of the slice
    // Not 0: the reserved bytes and every byte after the name's NUL are
    // random from this seed, as another tool may leave them; `reserved`
    // is not used then.
    uint32_t filler_seed = 0;
};

struct original_file {
    std::string name;      // the name the set restores to
    std::string content;
    uint32_t attributes = FILE_ATTRIBUTE_ARCHIVE;
    FILETIME creation_time = {0, 0};
    FILETIME last_access_time = {0, 0};
    FILETIME last_write_time = {0, 0};
};

// encode_slice_header -- the 309 header bytes of a planned slice.
void encode_slice_header(const planned_slice &slice, unsigned char *bytes);

// slice_name_for -- the original's name with its last two characters
// replaced by the two digits of `index` (BIG.DAT, 1 -> BIG.D01).
std::string slice_name_for(const std::string &original_name, uint32_t index);

// plan_slice_header -- slice `index` of `count`, its header filled from the
// original (the data left empty), for a set of `total_size` bytes.
planned_slice plan_slice_header(const original_file &original, uint32_t index, size_t count,
                                uint32_t total_size);

// plan_slice_set -- a well-formed set: one slice per entry of `data_sizes`
// (which must add up to the content's size), the last one marked last.
std::vector<planned_slice> plan_slice_set(const original_file &original,
                                          const std::vector<size_t> &data_sizes);

// plan_even_slice_set -- slices of `slice_data_size` data bytes, the last one
// shorter; one header-only slice for an empty original.
std::vector<planned_slice> plan_even_slice_set(const original_file &original,
                                               size_t slice_data_size);

// write_slices -- write each planned slice into `folder`; false with a reason
// in *error when a file cannot be written.
bool write_slices(const std::string &folder, const std::vector<planned_slice> &slices,
                  std::string *error);

// read_original -- the name, bytes, read-only bit and times of a real file.
bool read_original(const std::string &path, original_file *original, std::string *error);

// FILETIME helpers: 100 ns steps since 1601-01-01 UTC.
FILETIME filetime_from_unix(int64_t seconds, uint32_t nanoseconds);
uint64_t filetime_value(const FILETIME &time);
// The same moment as utimensat takes it: times from 1970 on.
struct timespec timespec_of(const FILETIME &time);

#endif  // KNITPACK_TESTS_SLICE_WRITER_H
