// repair_files.h -- knitslice --repair: a set's lost slice files and
// recovery files written anew, so that any joiner restores it again.
//   repair_target.cpp  the set SOURCE names, found as knitpack finds it
//   repair_files.cpp   the files rebuilt under temporary names
//   repair_commit.cpp  the files' names; the files put in place through the
//                      journal, or taken back
#ifndef KNITPACK_KNITSLICE_REPAIR_FILES_H
#define KNITPACK_KNITSLICE_REPAIR_FILES_H

#include "format/slice_format.h"
#include "knitslice/slice_run.h"
#include "restore/repair.h"

struct repair_target {
    char *folder;        // owned: the set's folder, "" for the current one
    char *slice_path;    // owned: slice 00's path; only its last two characters change
    slice_header first;  // slice 00's header, as read or as the recovery files keep it
};

// start_repair_target -- the folder `source` names or lies in; false
// (said) when there is no memory for it.
bool start_repair_target(const char *source, repair_target *target);

// find_repair_target -- the sealed set `source` names, found as knitpack
// finds it, through its recovery files when slice 00 is missing or its
// header damaged; false (said) when there is none to repair.
bool find_repair_target(const char *source, repair_target *target);

// say_repair_outlook -- false, with the reason said, when the survey
// leaves nothing to rebuild from.
bool say_repair_outlook(const repair_target &target, const repair_survey &survey);

// release_repair_target -- what the target holds.
void release_repair_target(repair_target *target);

// One --repair run's files: what is written anew, what stands in the way,
// and how far the run has come with each.
struct repair_work {
    slice_run *run;
    repair_target target;
    repair_survey survey;
    bool surveyed;
    bool rebuild[MOST_SLICES];  // data slice j is written anew
    bool rebuild_recovery[MOST_RECOVERY_FILES];
    bool taken[MOST_SLICES];  // a file stands at its name: set aside at the commit
    bool recovery_taken[MOST_RECOVERY_FILES];
    char endings[MOST_RECOVERY_FILES][2];
    char *temp_path;  // owned; the folder and a temporary name
    char tag[TEMP_TAG_LENGTH + 1];
    HANDLE data_out[MOST_SLICES];
    HANDLE recovery_out[MOST_RECOVERY_FILES];
    uint32_t *stripe_checks[MOST_RECOVERY_FILES];  // owned, by recovery file made
    rebuild_output output;
    bool made[MOST_SLICES];  // its temporary file exists
    bool recovery_made[MOST_RECOVERY_FILES];
    bool set_aside[MOST_SLICES];
    bool recovery_set_aside[MOST_RECOVERY_FILES];
    bool moved_in[MOST_SLICES];
    bool recovery_moved_in[MOST_RECOVERY_FILES];
};

// temp_of -- work->temp_path at the temporary name of `kind` and `index`.
const char *temp_of(repair_work *work, char kind, uint32_t index);

// place_of -- the target's slice_path at data slice `index`'s name, or at
// recovery file `index`'s.
const char *place_of(repair_work *work, bool recovery, uint32_t index);

// commit_repair -- the journal records the commit; each file in the way is
// set aside, each new file renamed into place, the folder flushed, the
// lines printed, and only then are the files set aside removed. False
// (said) when a step fails; undo_repair then takes the run back.
bool commit_repair(repair_work *work);

// undo_repair -- whatever the run did in the folder taken back, and its
// journal let go once all is undone; else left, named, for the next run.
void undo_repair(repair_work *work);

// repair_set_files -- the whole of --repair for the set run->options.file_path names.
bool repair_set_files(slice_run *run);

#endif  // KNITPACK_KNITSLICE_REPAIR_FILES_H
