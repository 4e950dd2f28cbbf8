// knitslice.cpp -- one run: the file cut into a folder or disk by disk, or
// a dead run's cut finished.
#include "knitslice/slice_run.h"

#include <string.h>

#include "console/console_text.h"
#include "console/progress.h"

// Runs before any slice is written. The count stays 64-bit until it is compared, since a tiny
// slice size on a large file could overflow 32 bits; cut_into_folder narrows it to uint32_t
// relying on this check.
static bool count_fits(slice_run *run)
{
    uint64_t count = slices_needed(run->total_size, run->options.slice_size);
    if (count <= MOST_SLICES)
        return true;
    uint64_t fits = smallest_fitting_size(run->total_size);
    print_message("%s needs %llu slices of %llu bytes; a set holds at most %lu. "
                  "The smallest size that fits is %llu (-s %llu).\n",
                  run->options.file_path, (unsigned long long)count,
                  (unsigned long long)run->options.slice_size, (unsigned long)MOST_SLICES,
                  (unsigned long long)fits, (unsigned long long)fits);
    return false;
}

// The count -r asks for, once the data slices' count is known; false (said)
// when the set cannot have it.
static bool choose_recovery_count(slice_run *run)
{
    const slice_options &options = run->options;
    if (options.recovery_files == 0)
        return true;
    uint64_t slice_size = options.slice_size;
    // On disks the slice size is worked out again, and a smaller size means more slices than
    // count_fits allowed for, so the limit is tested a second time. A size of 0 means no usable
    // slice is left.
    if (run->removable) {
        slice_size = slice_size_on_disks(run->total_size, slice_size);
        if (slice_size == 0 || slices_needed(run->total_size, slice_size) > MOST_SLICES) {
            print_message("-s %llu leaves too little room on a disk for a slice beside what a "
                          "recovery file adds to it; give -s a larger size.\n",
                          (unsigned long long)options.slice_size);
            return false;
        }
    }
    uint32_t data_count = (uint32_t)slices_needed(run->total_size, slice_size);
    uint32_t count = options.recovery_files;
    // A percentage rounds up, so a small set still gets a recovery file: 10 percent of 31 slices
    // is (310 + 99) / 100 = 4, and of 3 slices (30 + 99) / 100 = 1.
    if (options.recovery_percent)
        count = (data_count * count + 99) / 100;
    if (!is_code_shape(data_count, count)) {
        print_message("%lu data slices and %lu recovery files make more than %lu slices; "
                      "give -r a smaller count.\n",
                      (unsigned long)data_count, (unsigned long)count,
                      (unsigned long)MOST_CODE_ROWS);
        return false;
    }
    run->recovery = (recovery_header *)platform.allocate_zeroed(sizeof(recovery_header));
    if (run->recovery == nullptr) {
        print_message("Error allocating the recovery header\n");
        return false;
    }
    // Set only once the header exists, because a count above zero is what makes cut_into_folder
    // write recovery files.
    run->recovery_count = count;
    return true;
}

// The order of the checks matters: both counts are worked out from the size of the opened file. A
// failure returns without releasing anything; run_knitslice does that for every outcome.
static bool cut_file(slice_run *run)
{
    // On disks too: a disk holds at most a full slice, so this many at least.
    if (!open_original(run) || !count_fits(run) || !choose_recovery_count(run))
        return false;
    if (!make_slice_path(run))
        return false;
    run->buffer = (unsigned char *)platform.allocate_zeroed(SLICE_BUFFER_SIZE);
    if (run->buffer == nullptr) {
        print_message("Error allocating the transfer buffer\n");
        return false;
    }
    progress_start(run->total_size);
    bool cut = run->removable ? cut_onto_disks(run) : cut_into_folder(run);
    progress_finish();
    return cut;
}

int run_knitslice(int argc, char **argv)
{
    slice_run run;
    // The cleanup at the end relies on this: a pointer still null was never allocated. It also
    // ends the drive string, of which only two characters are set below.
    memset(&run, 0, sizeof run);
    // A negative status means the run goes on; any other is already the exit status.
    int status = parse_arguments(argc, argv, &run.options);
    if (status >= 0) {
        // Help or a usage message that cannot be read is a failure too.
        if (!standard_output_is_written("knitslice", ""))
            return KNITSLICE_FAILED;
        return status;
    }
    // Zero is not the invalid handle, so the memset alone would have the cleanup close a file
    // never opened, as with --recover.
    run.input = INVALID_HANDLE_VALUE;
    const char *dest = run.options.dest_folder;
    if (has_drive_letter(dest)) {
        run.drive[0] = dest[0];
        run.drive[1] = ':';
        run.removable = platform.GetDriveTypeA(run.drive) == DRIVE_REMOVABLE;
    }

    bool made;
    if (run.options.recover) {
        bool found = false;
        made = finish_dead_cut(dest, &found) == FOLDER_READY;
        uint32_t orphans = 0;
        // Held for a moment, so no live run's temporary files are taken.
        made = made && begin_journal(&run.journal, dest, "AAA", "", &orphans);
        // The journal was made only to claim the folder while begin_journal cleared orphans, so it
        // is removed at once.
        if (made)
            end_journal(&run.journal, true);
        if (made && !found && orphans == 0)
            print_message("%s holds no unfinished cut.\n", folder_shown(dest));
    } else {
        made = cut_file(&run);
    }
    if (run.input != INVALID_HANDLE_VALUE)
        platform.CloseHandle(run.input);
    if (run.slice_path != nullptr)
        platform.release_memory(run.slice_path);
    if (run.temp_path != nullptr)
        platform.release_memory(run.temp_path);
    if (run.buffer != nullptr)
        platform.release_memory(run.buffer);
    if (run.recovery != nullptr)
        platform.release_memory(run.recovery);
    flush_messages();
    // A changed file has its own exit status, which takes precedence over made.
    if (run.changed)
        return KNITSLICE_CHANGED;
    return made ? KNITSLICE_OK : KNITSLICE_FAILED;
}
