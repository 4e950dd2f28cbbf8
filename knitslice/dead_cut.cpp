// dead_cut.cpp -- finishing the cut of a run that died: from its journal the
// folder is put back to the old set, or forward to the new one.
#include "knitslice/folder_journal.h"

#include <string.h>

#include "console/console_text.h"

// One temporary name, or one slice name, of a dead run's set, in `folder`.
struct dead_run {
    const char *folder;
    cut_journal record;
    char *temp;   // owned; only its kind and index change
    char *slice;  // owned; only its last two characters change
};

static const char *temp_of(dead_run *run, char kind, uint32_t index)
{
    char name[TEMP_NAME_LENGTH + 1];
    temp_name(run->record.tag, kind, index, name);
    memcpy(run->temp + strlen(run->temp) - TEMP_NAME_LENGTH, name, TEMP_NAME_LENGTH);
    return run->temp;
}

static const char *slice_of(dead_run *run, uint32_t index)
{
    next_slice_name(run->slice, index);
    return run->slice;
}

static const char *recovery_of(dead_run *run, uint32_t index)
{
    size_t length = strlen(run->slice);
    memcpy(run->slice + length - 2, run->record.recovery_endings[index], 2);
    return run->slice;
}

// The new file (a slice, or a recovery file) and the old one of one place.
struct dead_place {
    char new_kind;
    char old_kind;
    const bool *fresh;  // written anew by the run
    const bool *old;
    uint32_t places;
    const char *(*name_of)(dead_run *, uint32_t);
};

static dead_place slice_places(dead_run *run)
{
    dead_place place = {TEMP_NEW,        TEMP_OLD,    run->record.fresh,
                        run->record.old, MOST_SLICES, slice_of};
    return place;
}

static dead_place recovery_places(dead_run *run)
{
    dead_place place = {TEMP_NEW_RECOVERY,           TEMP_OLD_RECOVERY,
                        run->record.fresh_recovery,  run->record.old_recovery,
                        MOST_JOURNAL_RECOVERY_FILES, recovery_of};
    return place;
}

// Every new slice moved into place: the old files set aside go.
static bool roll_forward_places(dead_run *run, const dead_place &place, uint32_t *removed)
{
    for (uint32_t index = 0; index < place.places; index++) {
        if (!place.old[index])
            continue;
        const char *old = temp_of(run, place.old_kind, index);
        DWORD error;
        if (is_absent(old, &error))
            continue;
        if (error != 0 || !platform.DeleteFileA(old)) {
            print_message("Error removing %s = %ld\n", old,
                          (long)(error != 0 ? error : platform.GetLastError()));
            return false;
        }
        (*removed)++;
    }
    return true;
}

static bool roll_forward(dead_run *run, uint32_t *removed)
{
    return roll_forward_places(run, slice_places(run), removed) &&
           roll_forward_places(run, recovery_places(run), removed);
}

// Part of the new set in place: each new slice out of its place, each old
// file back into it. Each step can be taken again after a crash: an old
// file that is back is never taken for a new slice.
static bool roll_back_places(dead_run *run, const dead_place &place)
{
    for (uint32_t index = 0; index < place.places; index++) {
        bool is_new = place.fresh[index];
        DWORD error = 0;
        // A new slice that still waits under its temporary name was never
        // moved in: its place holds the old file, or nothing.
        if (is_new && !is_absent(temp_of(run, place.new_kind, index), &error) && error == 0)
            is_new = false;
        if (error != 0) {
            print_message("Error reading the attributes of %s = %ld\n", run->temp, (long)error);
            return false;
        }
        if (place.old[index]) {
            const char *old = temp_of(run, place.old_kind, index);
            if (is_absent(old, &error) && error == 0)
                continue;  // never set aside, or put back already
            if (error != 0 ||
                !platform.MoveFileExA(old, place.name_of(run, index), MOVEFILE_REPLACE_EXISTING)) {
                print_message("Error putting %s back from %s = %ld\n", place.name_of(run, index),
                              old, (long)(error != 0 ? error : platform.GetLastError()));
                return false;
            }
        } else if (is_new) {
            const char *slice = place.name_of(run, index);
            if (!platform.DeleteFileA(slice) && platform.GetLastError() != ERROR_FILE_NOT_FOUND) {
                print_message("Error removing %s = %ld\n", slice, (long)platform.GetLastError());
                return false;
            }
        }
    }
    return true;
}

static bool roll_back(dead_run *run)
{
    return roll_back_places(run, slice_places(run)) && roll_back_places(run, recovery_places(run));
}

static bool read_journal(HANDLE file, char *text, size_t *length)
{
    DWORD done = 0;
    if (!platform.ReadFile(file, text, (DWORD)CUT_JOURNAL_MOST_BYTES, &done, nullptr))
        return false;
    *length = done;
    return true;
}

// Carries out the journal at `path`, held in `file`.
static bool finish_from_journal(const char *folder, const char *path, HANDLE file)
{
    char text[CUT_JOURNAL_MOST_BYTES];
    size_t length = 0;
    if (!read_journal(file, text, &length)) {
        print_message("Error reading %s = %ld\n", path, (long)platform.GetLastError());
        return false;
    }
    dead_run run;
    memset(&run, 0, sizeof run);
    run.folder = folder;
    // A journal written in part: its run never got to a rename.
    bool known = decode_cut_journal(text, length, &run.record);
    bool committing = known && run.record.committing;
    bool forward = false;
    uint32_t removed = 0, temps = 0;
    bool done = true;
    if (committing) {
        run.temp = path_in(folder, TEMP_NAME_FORM);
        run.slice = path_in(folder, run.record.slice_name);
        done = run.temp != nullptr && run.slice != nullptr;
        forward = done;
        uint32_t new_files = run.record.new_slices + run.record.new_recovery;
        for (uint32_t file = 0; done && forward && file < new_files; file++) {
            DWORD error = 0;
            bool slice = file < run.record.new_slices;
            // A repair leaves the files it does not write as they stand.
            if (slice ? !run.record.fresh[file]
                      : !run.record.fresh_recovery[file - run.record.new_slices])
                continue;
            forward =
                is_absent(slice ? temp_of(&run, TEMP_NEW, file)
                                : temp_of(&run, TEMP_NEW_RECOVERY, file - run.record.new_slices),
                          &error);
            if (error != 0) {
                print_message("Error reading the attributes of %s = %ld\n", run.temp, (long)error);
                done = false;
            }
        }
        if (done)
            done = forward ? roll_forward(&run, &removed) : roll_back(&run);
    }
    if (done)
        done = remove_new_temps(folder, &temps);
    if (done && !platform.flush_folder(folder)) {
        print_message("Error flushing %s = %ld\n", folder_shown(folder),
                      (long)platform.GetLastError());
        done = false;
    }
    if (done && committing && forward)
        print_message("%s held a cut that ended before it was finished: all its new slices were "
                      "in place, so it is finished (%lu old file%s removed).\n",
                      folder_shown(folder), (unsigned long)removed, removed == 1 ? "" : "s");
    else if (done && committing)
        print_message("%s held a cut that ended before it was finished: the set it was to "
                      "replace is put back, and its new slices are removed.\n",
                      folder_shown(folder));
    else if (done)
        print_message("%s held a cut that ended before its slices were renamed: its %lu "
                      "temporary file%s removed, and the folder is as it was.\n",
                      folder_shown(folder), (unsigned long)temps, temps == 1 ? " is" : "s are");
    if (run.temp != nullptr)
        platform.release_memory(run.temp);
    if (run.slice != nullptr)
        platform.release_memory(run.slice);
    return done;
}

folder_readiness finish_dead_cut(const char *folder, bool *found)
{
    *found = false;
    char *path = path_in(folder, CUT_JOURNAL_NAME);
    if (path == nullptr)
        return FOLDER_FAILED;
    folder_readiness readiness = FOLDER_READY;
    DWORD error = 0;
    if (is_absent(path, &error)) {
        platform.release_memory(path);
        return readiness;
    }
    *found = true;
    HANDLE file = error != 0 ? INVALID_HANDLE_VALUE
                             : platform.CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (error == 0)
            error = platform.GetLastError();
        if (error == ERROR_SHARING_VIOLATION) {
            print_message("A knitslice is cutting a set into %s now (it holds %s); try again "
                          "once it has ended.\n",
                          folder_shown(folder), path);
            readiness = FOLDER_BUSY;
        } else {
            print_message("Error opening %s = %ld\n", path, (long)error);
            readiness = FOLDER_FAILED;
        }
        platform.release_memory(path);
        return readiness;
    }
    bool done = finish_from_journal(folder, path, file);
    platform.CloseHandle(file);
    if (done && !platform.DeleteFileA(path)) {
        print_message("Error removing %s = %ld\n", path, (long)platform.GetLastError());
        done = false;
    }
    platform.release_memory(path);
    return done ? FOLDER_READY : FOLDER_FAILED;
}
