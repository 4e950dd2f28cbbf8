// folder_journal.h -- the journal that makes a cut into a folder one
// crash-safe step, and the finishing of a cut whose run died.
//
// A run holds the folder's journal, without sharing, from before its first
// temporary file to after its last rename: a journal nobody holds is a dead
// run's. Before the first rename the journal records the commit (the new
// slices waiting under temporary names, the old files to be set aside) and
// is flushed; after the renames the folder is flushed, and only then is the
// journal removed. From a dead run's journal the next run puts the folder
// back to the old set, or forward to the new one when all of it is in place.
#ifndef KNITPACK_KNITSLICE_FOLDER_JOURNAL_H
#define KNITPACK_KNITSLICE_FOLDER_JOURNAL_H

#include <stdint.h>

#include "format/cut_journal.h"
#include "platform/platform.h"

struct folder_journal {
    const char *folder;  // as given; "" for the current directory
    char *path;          // owned; the journal's path
    HANDLE file;         // held for the run's life
    cut_journal record;
};

enum folder_readiness {
    FOLDER_READY,   // no cut left unfinished there, none under way
    FOLDER_BUSY,    // another knitslice is cutting into it now (said)
    FOLDER_FAILED,  // a dead run's cut could not be finished (said)
};

// finish_dead_cut -- a journal a dead run left in `folder` is carried out
// (rolled back, or forward), with every new slice's temporary file
// removed; says what was done. *found tells whether there was a journal.
folder_readiness finish_dead_cut(const char *folder, bool *found);

// begin_journal -- makes and holds the journal of a run in `folder` whose
// temporary names carry `tag`, for the set whose slice 00 is `slice_name`;
// false (said) when it cannot, or another run holds one. Holding it, it
// removes the new slices' temporary files that killed runs left (said).
bool begin_journal(folder_journal *journal, const char *folder, const char *tag,
                   const char *slice_name, uint32_t *orphans);

// record_commit -- the journal records that slices 0 .. new_slices-1 and
// recovery files 0 .. new_recovery-1 wait under their temporary names, and
// which old files (old[i], old_recovery[r]) are to be set aside, and
// reaches the device; false (said) when it cannot.
bool record_commit(folder_journal *journal, uint32_t new_slices, const bool *old,
                   uint32_t new_recovery, const bool *old_recovery,
                   const char (*recovery_endings)[2]);

// end_journal -- lets the journal go: removed when `remove`, else left for
// the next run to finish from. Says a failure to remove it.
void end_journal(folder_journal *journal, bool remove);

// folder_shown -- the folder as messages name it.
const char *folder_shown(const char *folder);

// What a run's journal and the finishing of a dead run's cut share.

// path_in -- `folder` and `name` as one path, in memory the caller
// releases; null (said) when there is none.
char *path_in(const char *folder, const char *name);

// is_absent -- true when nothing is at `path`; false with *error 0 when
// something is, or with the error when that cannot be told.
bool is_absent(const char *path, DWORD *error);

// remove_new_temps -- removes the new slices and recovery files under
// temporary names of any run, counted in *removed; false (said) when one
// cannot be.
bool remove_new_temps(const char *folder, uint32_t *removed);

#endif  // KNITPACK_KNITSLICE_FOLDER_JOURNAL_H
