// repair.h -- a sealed set's recovery files: what they and the data slices
// beside them are worth, and the lost data rebuilt from them.
//
// Only a set whose first slice carries an intact seal is looked at: the
// seal's identity is what tells this set's recovery files from another's.
// A recovery file counts only when its header is intact, of this set and
// cut, and agrees with the first good one's; it counts as good when every
// stripe of its data fits its check. A data slice counts as good when its
// header is byte for byte the one every recovery file keeps and its data
// has the length and checksum they list.
#ifndef KNITPACK_RESTORE_REPAIR_H
#define KNITPACK_RESTORE_REPAIR_H

#include <stdint.h>

#include "format/slice_format.h"
#include "platform/platform.h"
#include "recovery/matrix.h"
#include "recovery/recovery_file.h"

enum data_slice_state {
    DATA_GOOD,
    DATA_MISSING,  // no file of its name, or one that cannot be opened
    DATA_DAMAGED,  // its header, length or data differ from what is kept
};

enum recovery_state {
    RECOVERY_GOOD,
    RECOVERY_MISSING,
    RECOVERY_DAMAGED,    // its header or a stripe of its data fails its check
    RECOVERY_OTHER_SET,  // intact, but of another set or another cut
};

struct repair_survey {
    bool found;               // a recovery file of this set was read: the rest holds
    recovery_header *header;  // owned: the first good one's
    uint32_t data_count;
    uint32_t recovery_count;
    data_slice_state data[MOST_DATA_SLICES];
    recovery_state recovery[MOST_RECOVERY_FILES];
    // Recovery file names beyond the count, or before one of this set was
    // found, that hold another set's or cut's recovery file.
    uint32_t refused_elsewhere;
    // A recovery name that is there but would not open, before one of this
    // set was found: its index, and the error (0: none such).
    uint32_t unopened_index;
    DWORD unopened_error;
    repair_outcome outcome;
    uint32_t more_needed;
    repair_plan *plan;  // owned
};

const int SURVEY_DONE = 0;
const int SURVEY_NO_MEMORY = 1;

// survey_set -- look for the recovery files of the set whose first slice
// is at `slice_path` (its last two characters change, and are put back)
// with header `first`, and judge them and every data slice. `found` stays
// false, and no file is read beyond the names tried, when `first` is not
// sealed or no recovery file of the set is there.
int survey_set(char *slice_path, const slice_header &first, repair_survey *survey);

// release_survey -- what survey_set holds.
void release_survey(repair_survey *survey);

// say_unopened -- when no recovery file of the set was found but a name of
// one would not open, that name and its error (`path` the set's first
// slice's, left so).
void say_unopened(char *path, const slice_header &first, const repair_survey &survey);

// say_more_needed -- how many more good slices the set needs, "1 more
// slice", "3 more slices".
void say_more_needed(uint32_t more);

enum rebuild_outcome {
    REBUILD_DONE,
    REBUILD_NO_MEMORY,
    REBUILD_READ_FAILED,   // a source could not be opened or read
    REBUILD_WRITE_FAILED,  // the destination could not be written
    REBUILD_WRONG_DATA,    // a rebuilt or read slice's data fits no check
};

// rebuild_set -- the whole file's data into `dest` (open for writing,
// from its start), every slice at its place: the good ones copied, the
// lost ones rebuilt by the survey's plan, chunk by chunk. Every slice's
// data, rebuilt or read, is checked against the checksum the recovery
// files keep, and the file is flushed; *failed_index names the slice
// whose data failed (or the source that could not be read: k + r for
// recovery file r), *error the platform's error.
rebuild_outcome rebuild_set(char *slice_path, const repair_survey &survey, HANDLE dest,
                            uint32_t *failed_index, DWORD *error);

// Where a rebuild's bytes go, chunk by chunk in order of their offsets.
struct rebuild_output {
    void *context;
    bool lost_only;  // only the lost data slices' data is passed on
    // `count` bytes of data slice `index`'s data at `offset` within it.
    bool (*slice_data)(void *context, uint32_t index, uint32_t offset, const unsigned char *bytes,
                       DWORD count, DWORD *error);
    // Recovery files made anew from the data: `recovery_made` of them,
    // recovery file recovery_rows[i] the i-th, whose `count` bytes of
    // recovery data at `offset` go to recovery_data.
    uint32_t recovery_made;
    uint32_t recovery_rows[MOST_RECOVERY_FILES];
    bool (*recovery_data)(void *context, uint32_t which, uint32_t offset,
                          const unsigned char *bytes, DWORD count, DWORD *error);
};

// rebuild_into -- rebuild_set's work with the bytes going to `output`;
// a write that fails names data slice j as j, recovery file r as k + r.
rebuild_outcome rebuild_into(char *slice_path, const repair_survey &survey,
                             const rebuild_output &output, uint32_t *failed_index, DWORD *error);

// say_rebuild_failure -- why a rebuild stopped: `source` the slice or
// recovery file it names, `written` the file it was writing (after
// `written_words`, "" or "the new "), `unrepaired` what is then left.
void say_rebuild_failure(rebuild_outcome outcome, const char *source, const char *written_words,
                         const char *written, DWORD error, const char *unrepaired);

#endif  // KNITPACK_RESTORE_REPAIR_H
