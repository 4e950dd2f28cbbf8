// set_lookup.h -- a sealed set found through its recovery files when its
// slice 00 is missing or its header damaged: each recovery file keeps
// every data slice's sealed header, slice 00's too, and the set's identity.
#ifndef KNITPACK_RESTORE_SET_LOOKUP_H
#define KNITPACK_RESTORE_SET_LOOKUP_H

#include <stdint.h>

#include "format/slice_format.h"

enum set_lookup_outcome {
    LOOKUP_FOUND,      // slice_path and first hold the set
    LOOKUP_NONE,       // no recovery file of a set stands at the names looked at
    LOOKUP_AMBIGUOUS,  // recovery files of several cuts, and no data slice tells which
    LOOKUP_NO_MEMORY,
};

struct set_lookup {
    char *slice_path;    // owned: slice 00's path, whether it exists or not (also
                         // with LOOKUP_AMBIGUOUS)
    slice_header first;  // slice 00's header as the recovery files keep it
    uint32_t cuts;       // with LOOKUP_AMBIGUOUS: how many cuts are there
};

// find_set_by_recovery -- the set whose recovery files stand beside slice
// 00's path `first_path`; with none given, `source` is a folder, and the
// first recovery file a search of it returns, ending by ending (RA, RB,
// ... in either case), names slice 00's path. Recovery files at those
// names that keep another cut are told apart by the data slices there:
// the cut whose headers the most of them carry is taken, and a tie takes
// none. A file counts only at the name its own header gives it.
set_lookup_outcome find_set_by_recovery(const char *source, const char *first_path,
                                        set_lookup *found);

// release_lookup -- what find_set_by_recovery holds.
void release_lookup(set_lookup *found);

// say_ambiguous_lookup -- the message for LOOKUP_AMBIGUOUS.
void say_ambiguous_lookup(const set_lookup &found);

#endif  // KNITPACK_RESTORE_SET_LOOKUP_H
