// folder_state.h -- what besides a set stands in its folder, as knitpack
// and knitinfo tell it: a cut that has not ended, and slices that follow
// a set's last one.
#ifndef KNITPACK_RESTORE_FOLDER_STATE_H
#define KNITPACK_RESTORE_FOLDER_STATE_H

#include <stdint.h>

#include "platform/platform.h"

enum cut_in_folder {
    CUT_NONE,   // no journal of knitslice's in the folder
    CUT_LIVE,   // a knitslice holds it: a cut into the folder is under way
    CUT_STALE,  // no run holds it: a cut ended before its set stood
};

// cut_in_folder_of -- whether the folder `source` is, or the folder that
// holds the file `source` names, has a knitslice journal, and whether a
// live run holds it. A journal that cannot be opened counts as a live run's.
cut_in_folder cut_in_folder_of(const char *source);

// say_cut_in_folder -- the message for CUT_LIVE or CUT_STALE, naming the
// folder and, for a stale journal, how to finish the cut.
void say_cut_in_folder(cut_in_folder cut, const char *source);

// count_slices_after_last -- how many slices follow slice `last_index` at
// `slice_path` (whose last two characters change, and are put back) one
// after another with no gap: names that hold a slice's 309-byte header.
uint32_t count_slices_after_last(char *slice_path, uint32_t last_index);

// say_slices_after_last -- names those `count` slices, if any.
void say_slices_after_last(char *slice_path, uint32_t last_index, uint32_t count);

#endif  // KNITPACK_RESTORE_FOLDER_STATE_H
