// set_walk.h -- what knitinfo's walk over a set and its report share: the
// walk's record, and the lines printed of it.
#ifndef KNITPACK_KNITINFO_SET_WALK_H
#define KNITPACK_KNITINFO_SET_WALK_H

#include <stddef.h>
#include <stdint.h>

#include "format/set_rules.h"
#include "format/slice_format.h"
#include "platform/platform.h"
#include "restore/repair.h"

// What ends the walk: the set's rules, or a slice they cannot be asked about.
enum walk_end {
    WALK_BY_RULES,    // the rules' verdict is in `verdict`
    WALK_BAD_HEADER,  // a slice's header or size cannot be read
    WALK_BAD_NAME,    // the file's name cannot be a file's name
    WALK_LONG_NAME,   // the file's name is longer than any file's here
    WALK_BAD_DATA,    // a sealed slice's data cannot be read to its end
    WALK_DAMAGED,     // a sealed slice's data does not fit its seal
};

struct set_walk {
    char *slice_path;     // owned; only its last two characters change
    size_t name_offset;   // where the slice's own name starts in it
    slice_header header;  // the header read last
    uint64_t data_bytes;  // of the slice read last
    bool missing;         // the slice judged last is not there
    set_progress set;     // what the rules have counted in
    set_verdict verdict;  // with WALK_BY_RULES
    const char *problem;  // what is wrong with a bad header
    DWORD error;          // with the problem or a missing slice, when a call failed
};

// print_set -- the set's own facts from slice 00's header, then "Slices:".
void print_set(const slice_header &first);

// print_slice_line -- the line of the slice the walk read last.
void print_slice_line(const set_walk *walk);

// print_verdict -- whether the set is whole, or what stops it first.
void print_verdict(walk_end end, const set_walk *walk);

// report_recovery -- a sealed set's recovery files, if it has any: which
// data slices and recovery files are good, and whether knitpack can rebuild
// what is lost. Reads every slice and recovery file in full; says nothing
// without them.
void report_recovery(const set_walk *walk, const slice_header &first);

// print_survey -- the lines report_recovery prints of what the survey
// found; `path` is any slice's path of the set, and is left at slice 00's.
void print_survey(char *path, const slice_header &first, const repair_survey &survey);

// report_lost_first -- when slice 00 is missing (`first_path` null: looked
// for here as knitpack looks), or its header at `first_path` cannot be read
// or no longer fits its seal (`lost` says which), and recovery files beside
// it keep the set: the set as they tell it, its slices, the verdict and what
// the recovery files can do. False, with nothing said but a note on
// recovery files of several cuts, when no such set is there.
bool report_lost_first(const char *source, const char *first_path, const char *lost);

#endif  // KNITPACK_KNITINFO_SET_WALK_H
