// restore_oracle.h -- what a restore must have done, worked out from the
// slice files alone.
//
// The answer is read straight from the slices' bytes (none of the program's
// own code is used, so the two can disagree): slices 00, 01, ... in turn,
// their data joined up to the first slice marked last. A set is whole when
// each of those slices is there with a full header and a terminated name,
// carries slice 00's file name, size, creation and last-write time, and
// their data adds up to that size; once it does, the next slice is the
// last.
//
// What a user relies on, checked after a run:
//   - exit 0: the set was whole, and the restored file holds exactly its
//     data, so its length is the header's size, with the last header's
//     last-write and last-access times and its read-only bit;
//   - any exit: every slice as it was; a file that was at the destination
//     untouched unless the answer to the question was yes, and every other
//     file in the destination folder untouched; a destination written
//     otherwise holds the slices' data in order, or a part of it from the
//     start.
#ifndef KNITPACK_TESTS_RESTORE_ORACLE_H
#define KNITPACK_TESTS_RESTORE_ORACLE_H

#include <stdint.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

// The right answer for one set.
struct set_model {
    bool whole = false;
    std::string why_not;    // what keeps it from being whole
    bool has_first = false;  // slice 00 is there with a header that can be read
    std::string file_name;  // slice 00's
    uint32_t total_size = 0;  // slice 00's
    // The data of slices 00, 01, ... in order, up to the first slice missing,
    // unreadable or marked last; for a whole set, exactly the original.
    std::string data;
    // The header of the last slice read: its times and attributes finish the
    // file. Times in 100 ns steps since 1601.
    uint64_t last_access_time = 0;
    uint64_t last_write_time = 0;
    uint32_t attributes = 0;
};

// model_slice_set -- the answer for the set whose slice 00 is at
// `first_slice` (a path ending in "00").
set_model model_slice_set(const std::string &first_slice);

struct file_state {
    std::string content;
    struct timespec last_write = {0, 0};
};

// What there was before a run, and the answer it should give.
struct restore_scene {
    std::string first_slice;
    std::string dest_path;  // destination folder and slice 00's name; empty without one
    std::map<std::string, std::string> slices;  // every file of the set's names, with its bytes
    std::map<std::string, file_state> dest_folder_files;  // the regular files there
    bool had_dest = false;  // one of them is at dest_path
    set_model model;
};

// take_scene -- call just before the run. The slices are the files next to
// `first_slice` whose names differ from it only in their last two digits.
restore_scene take_scene(const std::string &first_slice, const std::string &dest_folder);

// check_restore -- every way the run's outcome breaks the rules above; none
// when it keeps them all. `answered_yes`: a Y was given to the question.
std::vector<std::string> check_restore(const restore_scene &scene, int status,
                                       bool answered_yes);

#endif  // KNITPACK_TESTS_RESTORE_ORACLE_H
