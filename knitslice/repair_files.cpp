// repair_files.cpp -- knitslice --repair: a set's lost slice files, and its
// lost recovery files, written anew from its recovery files and good
// slices, and put in place through the folder's journal as a cut's are.
#include "knitslice/repair_files.h"

#include <string.h>

#include "console/console_text.h"

// Tags tried before giving up on a folder whose temporary names are taken.
static const int TEMP_TAG_TRIES = 26;

// Whether a file stands where one is to be written anew, and may go: a
// damaged one only with -f, never a folder or a read-only file.
static bool place_may_be_taken(repair_work *work, bool recovery, uint32_t index, bool *taken)
{
    // look_at_place sets *taken. With nothing there the answer is yes at once, and commit_repair
    // later sets aside only the places marked as taken.
    const char *path = place_of(work, recovery, index);
    DWORD attributes;
    if (!look_at_place(path, &attributes, taken))
        return false;
    if (!*taken)
        return true;
    // Tested before -f, so forcing does not override a read-only file.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        print_message("%s is read-only; knitslice replaces no read-only file.\n", path);
        return false;
    }
    if (!work->run->options.force) {
        print_message("%s is damaged; knitslice --repair -f replaces it.\n", path);
        return false;
    }
    return true;
}

// What is to be written anew, and whether what stands there may go; false
// (said) when nothing is to be written or something may not go.
static bool choose_files(repair_work *work, bool *nothing_lost)
{
    // With nothing lost it returns true and sets *nothing_lost, so the caller must look at both. A
    // false result means that at least one place may not be taken.
    const repair_survey &survey = work->survey;
    bool fine = true;
    uint32_t lost = 0;
    for (uint32_t j = 0; j < survey.data_count; j++) {
        // Any state other than good counts as lost, so a damaged slice is rebuilt just like a
        // missing one.
        work->rebuild[j] = survey.data[j] != DATA_GOOD;
        if (work->rebuild[j]) {
            lost++;
            // The call stands left of `&& fine` so that it runs even after an earlier refusal.
            // With two damaged slices and no -f, both are named in one run.
            fine = place_may_be_taken(work, false, j, &work->taken[j]) && fine;
        }
    }
    for (uint32_t r = 0; r < survey.recovery_count; r++) {
        char *path = work->target.slice_path;
        next_slice_name(path, 0);
        recovery_file_name(path, work->target.first.file_name, r);
        // Kept for good recovery files too, not just the lost ones: place_of needs them, and
        // record_commit is handed the whole table.
        memcpy(work->endings[r], path + strlen(path) - 2, 2);
        work->rebuild_recovery[r] = survey.recovery[r] != RECOVERY_GOOD;
        if (work->rebuild_recovery[r]) {
            lost++;
            fine = place_may_be_taken(work, true, r, &work->recovery_taken[r]) && fine;
        }
    }
    next_slice_name(work->target.slice_path, 0);
    *nothing_lost = lost == 0;
    return fine;
}

// Called by rebuild_into with a slice's rebuilt bytes. The offset goes unused, because the file is
// written in sequence after the header start_files put there; the bytes must therefore arrive in
// order.
static bool write_slice_data(void *context, uint32_t index, uint32_t, const unsigned char *bytes,
                             DWORD count, DWORD *error)
{
    repair_work *work = (repair_work *)context;
    return write_in_full(work->data_out[index], bytes, count, error);
}

// `which` counts only the recovery files being rebuilt; recovery_rows turns it into the file's
// index in the set.
static bool write_recovery_data(void *context, uint32_t which, uint32_t offset,
                                const unsigned char *bytes, DWORD count, DWORD *error)
{
    repair_work *work = (repair_work *)context;
    // The whole call is counted towards the stripe its offset lies in, so one call must not cross
    // a stripe's end.
    uint32_t stripe = offset / work->survey.header->stripe_size;
    uint32_t *check = &work->stripe_checks[which][stripe];
    *check = checksum_data(*check, bytes, count);
    return write_in_full(work->recovery_out[work->output.recovery_rows[which]], bytes, count,
                         error);
}

// A new file under its temporary name, started with `bytes` (a header).
static HANDLE start_file(repair_work *work, const char *path, const unsigned char *bytes,
                         DWORD count)
{
    // Returns INVALID_HANDLE_VALUE on failure with the error already printed. On success the
    // handle stands right after `bytes`, where the rebuilt data goes on.
    HANDLE out = create_slice_file(work->run, path);
    DWORD error = 0;
    if (out == INVALID_HANDLE_VALUE) {
        if (!work->run->reported)
            print_message("Error creating %s = %ld\n", path, (long)platform.GetLastError());
        return out;
    }
    if (!write_in_full(out, bytes, count, &error)) {
        print_message("Error writing %s = %ld\n", path, (long)error);
        platform.CloseHandle(out);
        return INVALID_HANDLE_VALUE;
    }
    return out;
}

// Every file to write anew started under its temporary name: a data
// slice with its header, a recovery file with room for its own.
static bool start_files(repair_work *work)
{
    const recovery_header &reference = *work->survey.header;
    size_t header_length = recovery_header_length(
        reference.data_count, stripe_count(reference.recovery_length, reference.stripe_size));
    // Zeros that hold the place of every recovery header; finish_files writes over them once the
    // stripe checks are known.
    unsigned char *room = (unsigned char *)platform.allocate_zeroed(header_length);
    if (room == nullptr) {
        print_message("Error allocating repair buffers\n");
        return false;
    }
    bool started = true;
    for (uint32_t j = 0; j < reference.data_count && started; j++) {
        if (!work->rebuild[j])
            continue;
        // A lost slice's own header cannot be read, so it comes from the copy that the set's
        // recovery header keeps for each slice.
        work->data_out[j] = start_file(work, temp_of(work, TEMP_NEW, j), reference.slices[j].header,
                                       SLICE_HEADER_SIZE);
        // Recorded straight away, so that undo_repair knows which temporary files to delete if a
        // later step fails.
        work->made[j] = work->data_out[j] != INVALID_HANDLE_VALUE;
        started = work->made[j];
    }
    for (uint32_t r = 0; r < reference.recovery_count && started; r++) {
        if (!work->rebuild_recovery[r])
            continue;
        work->recovery_out[r] =
            start_file(work, temp_of(work, TEMP_NEW_RECOVERY, r), room, (DWORD)header_length);
        work->recovery_made[r] = work->recovery_out[r] != INVALID_HANDLE_VALUE;
        started = work->recovery_made[r];
        // Numbers the rebuilt files without gaps: if recovery files 1 and 3 are lost,
        // recovery_rows becomes 1, 3 and `which` runs 0, 1.
        uint32_t which = work->output.recovery_made++;
        work->output.recovery_rows[which] = r;
        // Room for the most stripes there can be, not just this set's, because finish_files copies
        // that many. The zeros are the starting value of each check.
        work->stripe_checks[which] =
            (uint32_t *)platform.allocate_zeroed(MOST_STRIPES * sizeof(uint32_t));
        if (started && work->stripe_checks[which] == nullptr) {
            print_message("Error allocating repair buffers\n");
            started = false;
        }
    }
    platform.release_memory(room);
    return started;
}

// Each recovery file made anew gets its header, with its own index and
// stripe checks; then every new file reaches the device and is closed.
static bool finish_files(repair_work *work)
{
    recovery_header *header = (recovery_header *)platform.allocate_zeroed(sizeof(recovery_header));
    unsigned char *bytes = (unsigned char *)platform.allocate_zeroed(LONGEST_RECOVERY_HEADER);
    bool finished = header != nullptr && bytes != nullptr;
    if (!finished)
        print_message("Error allocating repair buffers\n");
    for (uint32_t i = 0; i < work->output.recovery_made && finished; i++) {
        uint32_t r = work->output.recovery_rows[i];
        *header = *work->survey.header;
        // The copy above brings in the index and checks of the file the survey read its header
        // from; both are replaced with this file's own.
        header->recovery_index = r;
        memcpy(header->stripe_checksums, work->stripe_checks[i], MOST_STRIPES * sizeof(uint32_t));
        size_t length = encode_recovery_header(*header, bytes, LONGEST_RECOVERY_HEADER);
        DWORD error = 0;
        // Tested in this order so that nothing is written if the encoding fails, or if the file
        // does not stand at its start.
        finished = length > 0 &&
                   platform.SetFilePointer(work->recovery_out[r], 0, nullptr, FILE_BEGIN) == 0 &&
                   write_in_full(work->recovery_out[r], bytes, (DWORD)length, &error);
        if (!finished)
            print_message("Error writing %s = %ld\n", temp_of(work, TEMP_NEW_RECOVERY, r),
                          (long)(error != 0 ? error : platform.GetLastError()));
    }
    // Runs even after a failure, because the handles must be closed either way; flushing stops
    // once `finished` is false.
    for (uint32_t file = 0; file < MOST_SLICES + MOST_RECOVERY_FILES; file++) {
        bool recovery = file >= MOST_SLICES;
        uint32_t index = recovery ? file - MOST_SLICES : file;
        HANDLE *out = recovery ? &work->recovery_out[index] : &work->data_out[index];
        if (*out == INVALID_HANDLE_VALUE)
            continue;
        if (finished && !platform.FlushFileBuffers(*out)) {
            print_message("Error flushing %s = %ld\n",
                          temp_of(work, recovery ? TEMP_NEW_RECOVERY : TEMP_NEW, index),
                          (long)platform.GetLastError());
            finished = false;
        }
        // Closed here, before commit_repair renames the files.
        platform.CloseHandle(*out);
        *out = INVALID_HANDLE_VALUE;
    }
    if (header != nullptr)
        platform.release_memory(header);
    if (bytes != nullptr)
        platform.release_memory(bytes);
    return finished;
}

// The rebuild into the new files; false (said) when it fails.
static bool rebuild_files(repair_work *work)
{
    // rebuild_into hands its results to the two callbacks, which get `work` back as their context.
    // start_files must have opened the outputs and filled recovery_rows before this.
    work->output.context = work;
    work->output.lost_only = true;
    work->output.slice_data = write_slice_data;
    work->output.recovery_data = write_recovery_data;
    uint32_t failed = 0;
    DWORD error = 0;
    char *path = work->target.slice_path;
    rebuild_outcome outcome = rebuild_into(path, work->survey, work->output, &failed, &error);
    // `failed` numbers data slices first and recovery files after them. With 5 data slices, 3
    // means slice 3 and 7 means recovery file 2.
    uint32_t k = work->survey.data_count;
    if (failed < k)
        next_slice_name(path, failed);
    else if (outcome != REBUILD_DONE)
        place_of(work, true, failed - k);
    say_rebuild_failure(outcome, path, "the new ", path, error, "nothing is rebuilt");
    // The path may stand on the failed file's name, so it is set back to the first slice for
    // whoever uses it next.
    next_slice_name(path, 0);
    return outcome == REBUILD_DONE;
}

// Holds the folder's journal under a tag no temporary file there has yet.
static bool begin_repair_journal(repair_work *work)
{
    const char *folder = work->target.folder;
    // The 2 extra bytes are for a separator and the terminator.
    work->temp_path = (char *)platform.allocate_zeroed(strlen(folder) + TEMP_NAME_LENGTH + 2);
    if (work->temp_path == nullptr) {
        print_message("Error allocating the slice path\n");
        return false;
    }
    // The name joined here only holds the place: temp_of writes the real one over it, which is why
    // the path has to end in a full-length name.
    join_folder_and_name(work->temp_path, folder, TEMP_NAME_FORM);
    uint64_t seed = platform.GetTickCount64();
    // Turns the tick count into letters, lowest base-26 digit first. A count of 1000 gives M (12),
    // M (12), B (1), then A for any letters after that.
    for (size_t i = 0; i < TEMP_TAG_LENGTH; i++) {
        work->tag[i] = (char)('A' + seed % 26);
        seed /= 26;
    }
    // Looks for the TEMP_OLD name of index 0 under each tag, and takes the first tag for which no
    // attributes can be read.
    for (int tries = 1;
         platform.GetFileAttributesA(temp_of(work, TEMP_OLD, 0)) != INVALID_FILE_ATTRIBUTES;
         tries++) {
        // `tries` starts at 1 for the tag already looked at, so by the 26th taken name the first
        // letter has gone through the whole alphabet.
        if (tries >= TEMP_TAG_TRIES) {
            print_message("%s holds the temporary names of %d runs.\n", folder_shown(folder),
                          TEMP_TAG_TRIES);
            return false;
        }
        // Only the first letter changes, going from Z back to A.
        work->tag[0] = work->tag[0] == 'Z' ? 'A' : (char)(work->tag[0] + 1);
    }
    const char *path = work->target.slice_path;
    uint32_t orphans = 0;
    if (!begin_journal(&work->run->journal, folder, work->tag, path + name_offset(path), &orphans))
        return false;
    // Set only once the journal is held; commit_repair and undo_repair clear it when they end the
    // journal.
    work->run->journaled = true;
    return true;
}

static bool repair_in_folder(repair_work *work)
{
    bool found = false;
    // Comes before the target is looked for, because finishing an earlier run can change which
    // files the folder holds.
    if (finish_dead_cut(work->target.folder, &found) != FOLDER_READY)
        return false;
    if (!find_repair_target(work->run->options.file_path, &work->target))
        return false;
    if (survey_set(work->target.slice_path, work->target.first, &work->survey) ==
        SURVEY_NO_MEMORY) {
        // Set even when memory ran out, so that repair_set_files still releases whatever the
        // survey had got.
        work->surveyed = true;
        print_message("Error allocating repair buffers\n");
        return false;
    }
    work->surveyed = true;
    if (!say_repair_outlook(work->target, work->survey))
        return false;
    bool nothing_lost = false;
    if (!choose_files(work, &nothing_lost))
        return false;
    if (nothing_lost) {
        print_message("The set of %s and its %lu recovery file%s are whole: nothing to "
                      "rebuild.\n",
                      work->target.first.file_name, (unsigned long)work->survey.recovery_count,
                      work->survey.recovery_count == 1 ? "" : "s");
        return true;
    }
    // Only recovery files lost: every data slice is its own source.
    repair_plan &plan = *work->survey.plan;
    // The plan maps each slice to itself: with 3 slices, source_rows is 0, 1, 2. rebuild_into can
    // then make the recovery files from the data as it stands.
    if (work->survey.outcome == REPAIR_NOTHING_LOST) {
        plan.lost_count = 0;
        for (uint32_t j = 0; j < work->survey.data_count; j++)
            plan.source_rows[j] = (uint8_t)j;
    }
    // Held before the first temporary file is made. The returns above this line need no undo,
    // since nothing has been written for the repair yet.
    if (!begin_repair_journal(work))
        return false;
    bool done = start_files(work) && rebuild_files(work) && finish_files(work);
    if (done) {
        // Signals stay held through the commit and, if it fails, its undo, so that neither is
        // interrupted between two moves.
        platform.hold_signals(true);
        done = commit_repair(work);
        if (!done)
            undo_repair(work);
        platform.hold_signals(false);
    } else {
        // No file has been moved yet on this path, so the undo only closes and deletes the
        // temporary files and ends the journal.
        undo_repair(work);
    }
    return done;
}

bool repair_set_files(slice_run *run)
{
    // The zeros matter: flags start false and pointers null, which the cleanup below tests to see
    // what there is to release.
    repair_work *work = (repair_work *)platform.allocate_zeroed(sizeof(repair_work));
    if (work == nullptr) {
        print_message("Error allocating repair buffers\n");
        return false;
    }
    work->run = run;
    // Zero does not mean "not open" for these handles, and undo_repair and finish_files compare
    // every entry with INVALID_HANDLE_VALUE, so all must be set before any file is opened.
    for (uint32_t i = 0; i < MOST_SLICES; i++)
        work->data_out[i] = INVALID_HANDLE_VALUE;
    for (uint32_t i = 0; i < MOST_RECOVERY_FILES; i++)
        work->recovery_out[i] = INVALID_HANDLE_VALUE;
    // A failure in either call falls through to the same cleanup, so the target is released even
    // when starting it failed.
    bool done =
        start_repair_target(run->options.file_path, &work->target) && repair_in_folder(work);
    for (uint32_t i = 0; i < MOST_RECOVERY_FILES; i++) {
        if (work->stripe_checks[i] != nullptr)
            platform.release_memory(work->stripe_checks[i]);
    }
    if (work->surveyed)
        release_survey(&work->survey);
    release_repair_target(&work->target);
    if (work->temp_path != nullptr)
        platform.release_memory(work->temp_path);
    // Released last, as the steps above still read their pointers from it.
    platform.release_memory(work);
    return done;
}
