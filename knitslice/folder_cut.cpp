// folder_cut.cpp -- a cut into a folder as one transaction: every slice
// under a temporary name, then the commit through the folder's journal,
// or the undo.
#include "knitslice/slice_run.h"

#include <string.h>

#include "console/console_text.h"
#include "console/progress.h"
#include "restore/slice_reading.h"

// Tags tried before giving up on a folder whose temporary names are taken.
static const int TEMP_TAG_TRIES = 26;

static bool make_temp_path(slice_run *run)
{
    const char *folder = run->options.dest_folder;
    run->temp_path = (char *)platform.allocate_zeroed(strlen(folder) + TEMP_NAME_LENGTH + 2);
    if (run->temp_path == nullptr) {
        print_message("Error allocating the slice path\n");
        return false;
    }
    join_folder_and_name(run->temp_path, folder, "");
    run->temp_name = run->temp_path + strlen(run->temp_path);
    memcpy(run->temp_name, TEMP_NAME_FORM, TEMP_NAME_LENGTH);
    uint64_t seed = platform.GetTickCount64();
    for (size_t i = 0; i < 3; i++) {
        run->temp_name[TEMP_TAG_OFFSET + i] = (char)('A' + seed % 26);
        seed /= 26;
    }
    return true;
}

static void next_temp_tag(slice_run *run)
{
    char *tag = run->temp_name + TEMP_TAG_OFFSET;
    tag[0] = tag[0] == 'Z' ? 'A' : (char)(tag[0] + 1);
    // The commit's record names the tag the slices are written under.
    memcpy(run->journal.record.tag, tag, TEMP_TAG_LENGTH);
}

// Points temp_path at the temporary name of slice `index`: its new data
// (kind 'T') or the old file set aside from its place (kind 'O').
static const char *temp_name_of(slice_run *run, char kind, uint32_t index)
{
    run->temp_name[TEMP_KIND_OFFSET] = kind;
    run->temp_name[TEMP_INDEX_OFFSET] = (char)('0' + index / 10);
    run->temp_name[TEMP_INDEX_OFFSET + 1] = (char)('0' + index % 10);
    return run->temp_path;
}

// Slices left open for a later flush are given up unflushed: they are
// removed with the rest.
static void close_written_slices(slice_run *run)
{
    for (uint32_t index = 0; index < MOST_SLICES; index++) {
        if (run->written[index] != nullptr)
            platform.CloseHandle(run->written[index]);
        run->written[index] = nullptr;
    }
}

// Each slice left open while the recovery files were made from it,
// flushed and closed; every one is closed, even after a failure.
static bool flush_written_slices(slice_run *run, uint32_t count)
{
    for (uint32_t index = 0; index < count; index++) {
        HANDLE out = run->written[index];
        run->written[index] = nullptr;
        const char *failed = nullptr;
        DWORD error = 0;
        finish_slice_file(out, &failed, &error);
        if (failed != nullptr) {
            next_slice_name(run->slice_path, index);
            print_message("Error %s %s = %ld\n", failed, run->slice_path, (long)error);
            close_written_slices(run);
            return false;
        }
    }
    return true;
}

// Takes back a run in a folder: new slices out of their places, old ones
// back into them, every temporary file removed. Names whatever it cannot
// put right, and then leaves the journal for the next run to finish from.
static void undo_folder_run(slice_run *run)
{
    close_written_slices(run);
    bool whole = true;
    for (uint32_t index = run->recovery_moved_in; index-- > 0;) {
        recovery_path(run, index);
        if (!platform.DeleteFileA(run->slice_path)) {
            print_message("Error removing %s = %ld\n", run->slice_path,
                          (long)platform.GetLastError());
            whole = false;
        }
    }
    for (uint32_t index = run->moved_in; index-- > 0;) {
        next_slice_name(run->slice_path, index);
        if (!platform.DeleteFileA(run->slice_path)) {
            print_message("Error removing %s = %ld\n", run->slice_path,
                          (long)platform.GetLastError());
            whole = false;
        }
    }
    for (uint32_t index = run->set_aside; index-- > 0;) {
        if (!run->taken[index])
            continue;
        next_slice_name(run->slice_path, index);
        const char *kept = temp_name_of(run, TEMP_OLD, index);
        if (!platform.MoveFileExA(kept, run->slice_path, 0)) {
            print_message("Error putting %s back from %s = %ld\n", run->slice_path, kept,
                          (long)platform.GetLastError());
            whole = false;
        }
    }
    for (uint32_t index = run->recovery_set_aside; index-- > 0;) {
        if (!run->recovery_taken[index])
            continue;
        recovery_path(run, index);
        const char *kept = temp_name_of(run, TEMP_OLD_RECOVERY, index);
        if (!platform.MoveFileExA(kept, run->slice_path, 0)) {
            print_message("Error putting %s back from %s = %ld\n", run->slice_path, kept,
                          (long)platform.GetLastError());
            whole = false;
        }
    }
    for (uint32_t index = run->recovery_moved_in; index < run->recovery_temps; index++) {
        const char *temp = temp_name_of(run, TEMP_NEW_RECOVERY, index);
        if (!platform.DeleteFileA(temp)) {
            print_message("Error removing %s = %ld\n", temp, (long)platform.GetLastError());
            whole = false;
        }
    }
    for (uint32_t index = 0; index < run->recovery_temps; index++)
        platform.keep_on_signal(temp_name_of(run, TEMP_NEW_RECOVERY, index));
    run->recovery_temps = run->recovery_moved_in = run->recovery_set_aside = 0;
    for (uint32_t index = run->moved_in; index < run->temps_made; index++) {
        const char *temp = temp_name_of(run, TEMP_NEW, index);
        if (!platform.DeleteFileA(temp)) {
            print_message("Error removing %s = %ld\n", temp, (long)platform.GetLastError());
            whole = false;
        }
    }
    for (uint32_t index = 0; index < run->temps_made; index++)
        platform.keep_on_signal(temp_name_of(run, TEMP_NEW, index));
    run->temps_made = run->moved_in = run->set_aside = 0;
    if (run->journaled) {
        if (!whole)
            print_message("%s is left for the next run: knitslice --recover %s finishes what "
                          "is left.\n",
                          run->journal.path,
                          run->options.dest_folder[0] != '\0' ? run->options.dest_folder : ".");
        end_journal(&run->journal, whole);
        run->journaled = false;
    }
    if (whole && run->slices_done > 0)
        print_message("%s is left as it was.\n", folder_shown(run->options.dest_folder));
}

// Every slice written and flushed under its temporary name: the journal
// records the commit and reaches the device, each old file at a slice's
// name is set aside, each slice is renamed into place, the folder is
// flushed, the last line is printed, and only then are the old files and
// the journal removed. Signals wait meanwhile, so none cuts this in two; a
// kill is finished by the next run from the journal.
static bool commit_folder_run(slice_run *run, uint32_t count)
{
    if (!record_commit(&run->journal, count, run->taken, run->recovery_count, run->recovery_taken,
                       run->recovery_endings))
        return false;
    for (uint32_t index = 0; index < MOST_SLICES; index++) {
        if (!run->taken[index]) {
            run->set_aside = index + 1;
            continue;
        }
        next_slice_name(run->slice_path, index);
        const char *kept = temp_name_of(run, TEMP_OLD, index);
        if (!platform.MoveFileExA(run->slice_path, kept, 0)) {
            print_message("Error moving %s aside = %ld\n", run->slice_path,
                          (long)platform.GetLastError());
            return false;
        }
        run->set_aside = index + 1;
    }
    for (uint32_t index = 0; index < MOST_RECOVERY_FILES; index++) {
        if (run->recovery_taken[index]) {
            recovery_path(run, index);
            const char *kept = temp_name_of(run, TEMP_OLD_RECOVERY, index);
            if (!platform.MoveFileExA(run->slice_path, kept, 0)) {
                print_message("Error moving %s aside = %ld\n", run->slice_path,
                              (long)platform.GetLastError());
                return false;
            }
        }
        run->recovery_set_aside = index + 1;
    }
    for (uint32_t index = 0; index < count; index++) {
        next_slice_name(run->slice_path, index);
        const char *temp = temp_name_of(run, TEMP_NEW, index);
        if (!platform.MoveFileExA(temp, run->slice_path, 0)) {
            print_message("Error renaming %s to %s = %ld\n", temp, run->slice_path,
                          (long)platform.GetLastError());
            return false;
        }
        run->moved_in = index + 1;
    }
    for (uint32_t index = 0; index < run->recovery_count; index++) {
        recovery_path(run, index);
        const char *temp = temp_name_of(run, TEMP_NEW_RECOVERY, index);
        if (!platform.MoveFileExA(temp, run->slice_path, 0)) {
            print_message("Error renaming %s to %s = %ld\n", temp, run->slice_path,
                          (long)platform.GetLastError());
            return false;
        }
        run->recovery_moved_in = index + 1;
    }
    // Until the names reach the device, a power cut can undo the renames.
    if (!platform.flush_folder(run->options.dest_folder)) {
        print_message("Error flushing %s = %ld\n", folder_shown(run->options.dest_folder),
                      (long)platform.GetLastError());
        return false;
    }
    say_cut(run);
    if (!output_is_written())
        return false;
    for (uint32_t index = 0; index < count; index++)
        platform.keep_on_signal(temp_name_of(run, TEMP_NEW, index));
    for (uint32_t index = 0; index < run->recovery_count; index++)
        platform.keep_on_signal(temp_name_of(run, TEMP_NEW_RECOVERY, index));
    for (uint32_t index = 0; index < MOST_RECOVERY_FILES; index++) {
        if (!run->recovery_taken[index])
            continue;
        const char *kept = temp_name_of(run, TEMP_OLD_RECOVERY, index);
        if (!platform.DeleteFileA(kept))
            print_message("Error removing %s, an old recovery file = %ld\n", kept,
                          (long)platform.GetLastError());
    }
    for (uint32_t index = 0; index < MOST_SLICES; index++) {
        if (!run->taken[index])
            continue;
        const char *kept = temp_name_of(run, TEMP_OLD, index);
        if (!platform.DeleteFileA(kept))
            print_message("Error removing %s, the old slice %02lu = %ld\n", kept,
                          (unsigned long)index, (long)platform.GetLastError());
    }
    run->temps_made = run->moved_in = run->set_aside = 0;
    run->recovery_temps = run->recovery_moved_in = run->recovery_set_aside = 0;
    end_journal(&run->journal, true);
    run->journaled = false;
    return true;
}

// With -f the whole old set goes: a slice at a name past the new set's
// last is set aside with the rest. A file there that holds no slice is
// left, as are names past a gap.
static bool take_old_slices_beyond(slice_run *run, uint32_t count)
{
    for (uint32_t index = count; index < MOST_SLICES; index++) {
        next_slice_name(run->slice_path, index);
        if (platform.GetFileAttributesA(run->slice_path) == INVALID_FILE_ATTRIBUTES)
            return true;
        if (!holds_slice_at(run->slice_path))
            continue;
        if (!slice_place_is_free(run, &run->taken[index]))
            return false;
    }
    return true;
}

// Writes slice `index` under its temporary name; the first picks the run's
// tag, trying another while the name is taken.
static bool write_temp_slice(slice_run *run, uint32_t index, uint32_t data_bytes)
{
    for (int tries = 0;; tries++) {
        const char *temp = temp_name_of(run, TEMP_NEW, index);
        if (write_slice(run, temp, index, data_bytes)) {
            run->temps_made = index + 1;
            return true;
        }
        if (index > 0 || run->create_error != ERROR_FILE_EXISTS || tries + 1 >= TEMP_TAG_TRIES)
            return false;
        next_temp_tag(run);
        run->create_error = 0;
    }
}

bool cut_into_folder(slice_run *run)
{
    const char *folder = run->options.dest_folder;
    if (folder[0] != '\0') {
        DWORD attributes = platform.GetFileAttributesA(folder);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            print_message("Error opening the folder %s = %ld\n", folder,
                          (long)platform.GetLastError());
            return false;
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            print_message("%s is not a folder.\n", folder);
            return false;
        }
    }
    // A dead run's cut first: its set is the one an old set's check sees.
    bool found = false;
    if (finish_dead_cut(folder, &found) != FOLDER_READY)
        return false;
    uint32_t count = (uint32_t)slices_needed(run->total_size, run->options.slice_size);
    for (uint32_t index = 0; index < count; index++) {
        next_slice_name(run->slice_path, index);
        if (!slice_place_is_free(run, &run->taken[index]))
            return false;
    }
    if (run->options.force && !take_old_slices_beyond(run, count))
        return false;
    // Recovery names are looked at only when some are made, or -f clears
    // an old set's.
    if ((run->recovery_count > 0 || run->options.force) && !name_recovery_files(run))
        return false;
    for (uint32_t index = 0; index < run->recovery_count && !run->options.force; index++) {
        recovery_path(run, index);
        if (!slice_place_is_free(run, &run->recovery_taken[index]))
            return false;
    }
    if (run->options.force && !take_old_recovery_files(run))
        return false;
    if (!make_temp_path(run))
        return false;
    uint32_t orphans = 0;
    next_slice_name(run->slice_path, 0);
    const char *slice_name = run->slice_path + (run->temp_name - run->temp_path);
    if (!begin_journal(&run->journal, folder, run->temp_name + TEMP_TAG_OFFSET, slice_name,
                       &orphans))
        return false;
    run->journaled = true;
    uint32_t data = data_per_slice(run->options.slice_size);
    run->flush_later = run->recovery_count > 0;
    for (uint32_t index = 0; index < count; index++) {
        next_slice_name(run->slice_path, index);
        uint32_t left = run->total_size - run->bytes_cut;
        if (!write_temp_slice(run, index, left < data ? left : data) || !output_is_written()) {
            undo_folder_run(run);
            return false;
        }
    }
    if (run->recovery_count > 0 &&
        (!write_recovery_files(run, count, temp_name_of) || !flush_written_slices(run, count))) {
        undo_folder_run(run);
        return false;
    }
    // What was cut is a snapshot only if nothing changed it meanwhile.
    if (!file_is_unchanged(run)) {
        undo_folder_run(run);
        return false;
    }
    progress_finish();
    platform.hold_signals(true);
    bool committed = commit_folder_run(run, count);
    if (!committed)
        undo_folder_run(run);
    platform.hold_signals(false);
    return committed;
}
