// repair_commit.cpp -- the names of the files knitslice --repair writes, and
// those files put in place as one step through the folder's journal, or all
// of it taken back.
#include "knitslice/repair_files.h"

#include <string.h>

#include "console/console_text.h"

// temp_path at the temporary name of `kind` and `index` for the run's tag.
const char *temp_of(repair_work *work, char kind, uint32_t index)
{
    // Works in the one temp_path buffer, so a result lasts only until the next call and two
    // temporary names cannot be held at once. begin_repair_journal must have allocated the path,
    // which already ends in a name of this length.
    char name[TEMP_NAME_LENGTH + 1];
    temp_name(work->tag, kind, index, name);
    // Copies no terminator: the new name is exactly as long as the old one, whose terminator stays
    // in place.
    memcpy(work->temp_path + strlen(work->temp_path) - TEMP_NAME_LENGTH, name, TEMP_NAME_LENGTH);
    return work->temp_path;
}

// slice_path at data slice `index`'s name, or recovery file `index`'s.
const char *place_of(repair_work *work, bool recovery, uint32_t index)
{
    // Returns target.slice_path itself, changed in place, so the next call replaces the result.
    // For a recovery file, choose_files must have stored the ending first.
    char *path = work->target.slice_path;
    next_slice_name(path, index);
    if (recovery) {
        size_t length = strlen(path);
        memcpy(path + length - 2, work->endings[index], 2);
    }
    return path;
}

// Takes back whatever the run did in the folder, and lets its journal go
// once all of it is undone; else leaves it, named, for the next run.
void undo_repair(repair_work *work)
{
    // A failed step clears this but does not stop the loop, so one file that cannot be undone does
    // not keep the others from being put back.
    bool whole = true;
    // One loop covers both kinds: numbers below MOST_SLICES are data slices and the rest are
    // recovery files, so MOST_SLICES + 2 is recovery file 2. The commit's loops count the same
    // way.
    for (uint32_t file = 0; file < MOST_SLICES + MOST_RECOVERY_FILES; file++) {
        bool recovery = file >= MOST_SLICES;
        uint32_t index = recovery ? file - MOST_SLICES : file;
        HANDLE *out = recovery ? &work->recovery_out[index] : &work->data_out[index];
        // Closed before anything is deleted, since an open handle can keep Windows from removing
        // the file.
        if (*out != INVALID_HANDLE_VALUE)
            platform.CloseHandle(*out);
        *out = INVALID_HANDLE_VALUE;
        bool *moved = recovery ? &work->recovery_moved_in[index] : &work->moved_in[index];
        bool *aside = recovery ? &work->recovery_set_aside[index] : &work->set_aside[index];
        bool *made = recovery ? &work->recovery_made[index] : &work->made[index];
        const char *place = place_of(work, recovery, index);
        // The new file must go before the old one comes back: the move below is made without a
        // replace flag and fails if the place is still occupied.
        if (*moved && !platform.DeleteFileA(place)) {
            print_message("Error removing %s = %ld\n", place, (long)platform.GetLastError());
            whole = false;
        }
        const char *kept = temp_of(work, recovery ? TEMP_OLD_RECOVERY : TEMP_OLD, index);
        if (*aside && !platform.MoveFileExA(kept, place, 0)) {
            print_message("Error putting %s back from %s = %ld\n", place, kept,
                          (long)platform.GetLastError());
            whole = false;
        }
        const char *temp = temp_of(work, recovery ? TEMP_NEW_RECOVERY : TEMP_NEW, index);
        // A file that was moved in no longer has its temporary name, and was dealt with at its
        // place above.
        if (*made && !*moved && !platform.DeleteFileA(temp)) {
            print_message("Error removing %s = %ld\n", temp, (long)platform.GetLastError());
            whole = false;
        }
        if (*made)
            platform.keep_on_signal(temp);
        *moved = *aside = *made = false;
    }
    next_slice_name(work->target.slice_path, 0);
    folder_journal &journal = work->run->journal;
    if (!whole)
        print_message("%s is left for the next run: knitslice --recover %s finishes what is "
                      "left.\n",
                      journal.path, folder_shown(work->target.folder));
    end_journal(&journal, whole);
    work->run->journaled = false;
}

// One move of the commit, marked done in *done; false (said) when it fails.
static bool move_file(const char *from, const char *to, bool *done)
{
    // With no flags the move does not replace an existing file, so a file that turns up at the
    // destination stops the commit instead of being lost. *done is set only after success, which
    // is how undo_repair knows exactly which moves to reverse.
    if (!platform.MoveFileExA(from, to, 0)) {
        print_message("Error renaming %s to %s = %ld\n", from, to, (long)platform.GetLastError());
        return false;
    }
    *done = true;
    return true;
}

// The journal records the commit; each file in the way is set aside, each
// new file renamed into place, the folder flushed, the lines printed, and
// only then are the files set aside removed.
bool commit_repair(repair_work *work)
{
    // Returning false leaves the moves made so far in place, marked in `work`; the caller must
    // then call undo_repair. Nothing that was set aside is deleted until no failure can follow, so
    // the undo can still put it back.
    const repair_survey &survey = work->survey;
    folder_journal &journal = work->run->journal;
    journal.record.repair = true;
    memcpy(journal.record.fresh, work->rebuild, sizeof journal.record.fresh);
    memcpy(journal.record.fresh_recovery, work->rebuild_recovery,
           sizeof journal.record.fresh_recovery);
    // Must come before the first rename. If the program stops partway, the journal is what tells a
    // later run which files were being replaced.
    if (!record_commit(&journal, survey.data_count, work->taken, survey.recovery_count,
                       work->recovery_taken, work->endings))
        return false;
    for (uint32_t file = 0; file < MOST_SLICES + MOST_RECOVERY_FILES; file++) {
        bool recovery = file >= MOST_SLICES;
        uint32_t index = recovery ? file - MOST_SLICES : file;
        bool taken = recovery ? work->recovery_taken[index] : work->taken[index];
        bool *aside = recovery ? &work->recovery_set_aside[index] : &work->set_aside[index];
        // All old files are moved away before any new one comes in, so the second loop finds its
        // places empty.
        if (taken &&
            !move_file(place_of(work, recovery, index),
                       temp_of(work, recovery ? TEMP_OLD_RECOVERY : TEMP_OLD, index), aside))
            return false;
    }
    for (uint32_t file = 0; file < MOST_SLICES + MOST_RECOVERY_FILES; file++) {
        bool recovery = file >= MOST_SLICES;
        uint32_t index = recovery ? file - MOST_SLICES : file;
        bool made = recovery ? work->recovery_made[index] : work->made[index];
        bool *moved = recovery ? &work->recovery_moved_in[index] : &work->moved_in[index];
        if (made && !move_file(temp_of(work, recovery ? TEMP_NEW_RECOVERY : TEMP_NEW, index),
                               place_of(work, recovery, index), moved))
            return false;
    }
    // The renames should reach the device before the old files are deleted; otherwise a power loss
    // could leave neither the old file nor the new one under its name.
    if (!platform.flush_folder(work->target.folder)) {
        print_message("Error flushing %s = %ld\n", folder_shown(work->target.folder),
                      (long)platform.GetLastError());
        return false;
    }
    uint32_t slices = 0;
    for (uint32_t j = 0; j < survey.data_count; j++) {
        if (work->rebuild[j]) {
            print_message("%s rebuilt from the recovery files.\n", place_of(work, false, j));
            slices++;
        }
    }
    for (uint32_t r = 0; r < survey.recovery_count; r++) {
        if (work->rebuild_recovery[r])
            print_message("%s rebuilt from the set's data.\n", place_of(work, true, r));
    }
    uint32_t files = work->output.recovery_made;
    print_message("%lu slice%s and %lu recovery file%s rebuilt: the set of %s is whole again.\n",
                  (unsigned long)slices, slices == 1 ? "" : "s", (unsigned long)files,
                  files == 1 ? "" : "s", work->target.first.file_name);
    // The last point that can fail. Until here the old files still exist under their temporary
    // names; past it the repair stands and the result is true.
    if (!output_is_written())
        return false;
    for (uint32_t file = 0; file < MOST_SLICES + MOST_RECOVERY_FILES; file++) {
        bool recovery = file >= MOST_SLICES;
        uint32_t index = recovery ? file - MOST_SLICES : file;
        if (recovery ? work->recovery_made[index] : work->made[index])
            platform.keep_on_signal(temp_of(work, recovery ? TEMP_NEW_RECOVERY : TEMP_NEW, index));
        // A slice that was simply missing had nothing set aside, so there is nothing to remove.
        if (!(recovery ? work->recovery_set_aside[index] : work->set_aside[index]))
            continue;
        const char *kept = temp_of(work, recovery ? TEMP_OLD_RECOVERY : TEMP_OLD, index);
        // A failure here is only reported, since the rebuilt file is already in place.
        if (!platform.DeleteFileA(kept))
            print_message("Error removing %s, the damaged file set aside = %ld\n", kept,
                          (long)platform.GetLastError());
    }
    end_journal(&journal, true);
    work->run->journaled = false;
    return true;
}
