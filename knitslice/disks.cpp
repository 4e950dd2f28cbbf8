// disks.cpp -- a cut onto a removable drive, a slice per disk.
#include "knitslice/slice_run.h"

#include <string.h>

#include "console/console_text.h"
#include "console/prompts.h"

static const char RESTORER[] = "KNITPACK.EXE";

// Points slice_path at what disk `disk` (from 0) gets: the data slices in
// turn, then, once the last is written, the recovery files.
static void name_disk_file(slice_run *run, uint32_t disk, bool recovery)
{
    if (recovery && disk >= run->slices_done)
        recovery_path(run, disk - run->slices_done);
    else
        next_slice_name(run->slice_path, disk);
}

// Asks for disk number disk+1 until one is in the drive with room for
// `needed` bytes, no file this run has written, and nothing at the name of
// the file it gets (unless -f); false once no key can come.
static bool insert_disk(slice_run *run, uint32_t disk, bool recovery, uint64_t needed,
                        uint64_t *room)
{
    for (;;) {
        if (!prompt_for_disk((int32_t)disk + 1, run->drive))
            return false;
        uint64_t free_bytes = 0;
        if (!platform.GetDiskFreeSpaceExA(run->options.dest_folder, &free_bytes)) {
            print_message("The disk in %s cannot be used = %ld\n", run->drive,
                          (long)platform.GetLastError());
            continue;
        }
        if (free_bytes < needed) {
            name_disk_file(run, disk, recovery);
            if (recovery)
                print_message("The disk in %s has room for %llu bytes; %s needs %llu.\n",
                              run->drive, (unsigned long long)free_bytes, run->slice_path,
                              (unsigned long long)needed);
            else
                print_message(
                    "The disk in %s has room for %llu bytes; a slice needs at least %lu.\n",
                    run->drive, (unsigned long long)free_bytes, (unsigned long)needed);
            continue;
        }
        // The disk just written, left in the drive, would get two files.
        bool holds_one = false;
        for (uint32_t written = 0; written < disk && !holds_one; written++) {
            name_disk_file(run, written, recovery);
            holds_one = platform.GetFileAttributesA(run->slice_path) != INVALID_FILE_ATTRIBUTES;
            if (holds_one && written < run->slices_done)
                print_message("The disk in %s already holds %s, a slice of this set; a disk "
                              "holds one.\n",
                              run->drive, run->slice_path);
            else if (holds_one)
                print_message("The disk in %s already holds %s, a recovery file of this set; a "
                              "disk holds one file of the set.\n",
                              run->drive, run->slice_path);
        }
        name_disk_file(run, disk, recovery);
        if (holds_one)
            continue;
        bool taken = false;
        if (!slice_place_is_free(run, &taken))
            continue;
        *room = free_bytes;
        return true;
    }
}

// Copies the file `from` to `to`, which must not exist yet, through the
// run's buffer; the error value on failure, with nothing left at `to`.
static DWORD copy_file(slice_run *run, const char *from, const char *to)
{
    HANDLE in = platform.CreateFileA(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return platform.GetLastError();
    HANDLE out = platform.CreateFileA(to, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        DWORD error = platform.GetLastError();
        platform.CloseHandle(in);
        return error;
    }
    DWORD error = 0;
    for (;;) {
        DWORD done = 0;
        if (!platform.ReadFile(in, run->buffer, SLICE_BUFFER_SIZE, &done, nullptr)) {
            error = platform.GetLastError();
            break;
        }
        if (done == 0 || !write_in_full(out, run->buffer, done, &error))
            break;
    }
    if (error == 0 && !platform.FlushFileBuffers(out))
        error = platform.GetLastError();
    if (!platform.CloseHandle(out) && error == 0)
        error = platform.GetLastError();
    platform.CloseHandle(in);
    if (error != 0)
        platform.DeleteFileA(to);
    return error;
}

// Puts the restorer beside slice 00 on disk #1, so that the set carries the
// program that restores it; the slice then gets the room that is left. A
// restorer that cannot go there is said, and the cut goes on without it.
static void place_restorer(slice_run *run, uint64_t *room)
{
    char from[MAX_PATH + 1];
    if (!platform_program_beside(RESTORER, from, sizeof from))
        return;
    HANDLE probe = platform.CreateFileA(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        print_message("There is no %s beside this program to put on disk #1; the set goes "
                      "without it.\n",
                      RESTORER);
        return;
    }
    uint64_t size = 0;
    DWORD size_error = 0;
    bool sized = file_size(probe, &size, &size_error);
    platform.CloseHandle(probe);
    if (!sized) {
        print_message("Error reading %s = %ld; the set goes without it.\n", from, (long)size_error);
        return;
    }
    size_t folder_length = strlen(run->options.dest_folder);
    char to[MAX_PATH + 1];
    if (folder_length + sizeof RESTORER + 1 > sizeof to)
        return;
    join_folder_and_name(to, run->options.dest_folder, RESTORER);
    if (platform.GetFileAttributesA(to) != INVALID_FILE_ATTRIBUTES) {
        print_message("Disk #1 already holds %s; it is left as it is.\n", to);
        return;
    }
    if (*room < size + SMALLEST_SLICE_SIZE) {
        print_message("Disk #1 has no room for %s beside a slice; the set goes without it.\n",
                      RESTORER);
        return;
    }
    DWORD error = copy_file(run, from, to);
    if (error != 0) {
        print_message("Error copying %s to %s = %ld; the set goes without it.\n", from, to,
                      (long)error);
        return;
    }
    print_message("Copied %s to %s, to restore the set with.\n", RESTORER, to);
    uint64_t free_bytes = 0;
    *room = platform.GetDiskFreeSpaceExA(run->options.dest_folder, &free_bytes) ? free_bytes
                                                                                : *room - size;
}

// True when the file lies on the drive being filled, however its path is
// spelled: the drive of its full path decides (a relative path started on
// the drive, an absolute one into the folder a drive stands for).
static bool file_is_on_drive(slice_run *run)
{
    const char *path = run->options.file_path;
    char letter = has_drive_letter(path) ? path[0] : '\0';
    DWORD needed = platform.GetFullPathNameA(path, 0, nullptr, nullptr);
    char *full = needed > 0 ? (char *)platform.allocate_zeroed(needed) : nullptr;
    if (full != nullptr) {
        if (platform.GetFullPathNameA(path, needed, full, nullptr) > 0 && has_drive_letter(full))
            letter = full[0];
        platform.release_memory(full);
    }
    return letter != '\0' && (letter | 0x20) == (run->drive[0] | 0x20);
}

// With -f whatever stands at the slice's name on the disk goes first --
// the name itself, a link's or a shared file's, never what it leads to.
static bool clear_disk_place(slice_run *run)
{
    if (!run->options.force)
        return true;
    if (platform.DeleteFileA(run->slice_path))
        return true;
    DWORD error = platform.GetLastError();
    if (error == ERROR_FILE_NOT_FOUND)
        return true;
    print_message("Error removing %s = %ld\n", run->slice_path, (long)error);
    return false;
}

// Takes the file just written off the disk in the drive.
static void remove_disk_file(slice_run *run)
{
    if (platform.DeleteFileA(run->slice_path))
        print_message("Removed %s.\n", run->slice_path);
    platform.keep_on_signal(run->slice_path);
}

// After the last data disk, a recovery file on each disk that follows: one
// a disk, as a slice, so that losing any COUNT disks loses at most COUNT
// files of the set.
static bool write_recovery_disks(slice_run *run)
{
    uint32_t data_count = run->slices_done;
    prepare_recovery_header(run, data_count);
    uint64_t needed = recovery_file_size(run);
    for (uint32_t file = 0; file < run->recovery_count; file++) {
        uint32_t disk = data_count + file;
        uint64_t room = 0;
        if (!insert_disk(run, disk, true, needed, &room))
            return false;
        if (!clear_disk_place(run) || !write_disk_recovery_file(run, file))
            return false;
        // The recovery data is read from the file after the data disks
        // are out: a change meanwhile makes it another version's.
        if (!file_is_unchanged(run)) {
            remove_disk_file(run);
            print_message("The data disks hold %s as it was when the cut began, with %lu of its "
                          "%lu recovery files.\n",
                          run->options.file_path, (unsigned long)file,
                          (unsigned long)run->recovery_count);
            return false;
        }
        print_message("%s  recovery file %lu of %lu, %llu bytes\n", run->slice_path,
                      (unsigned long)file + 1, (unsigned long)run->recovery_count,
                      (unsigned long long)needed);
        if (file + 1 == run->recovery_count)
            say_cut(run);
        if (!output_is_written()) {
            remove_disk_file(run);
            return false;
        }
        platform.keep_on_signal(run->slice_path);
    }
    return true;
}

bool cut_onto_disks(slice_run *run)
{
    if (file_is_on_drive(run)) {
        print_message("%s is on drive %s itself, whose disks are to be changed; copy it elsewhere "
                      "first.\n",
                      run->options.file_path, run->drive);
        return false;
    }
    // Known before the first disk, so that a name none can be made for
    // ends the run before anything is written.
    if (run->recovery_count > 0 && !name_recovery_files(run))
        return false;
    uint64_t largest = run->options.slice_size;
    if (run->recovery_count > 0)
        largest = slice_size_on_disks(run->total_size, largest);
    uint32_t index = 0;
    for (;;) {
        if (index >= MOST_SLICES) {
            print_message("The set needs more than %lu slices; slice names end at 99.\n",
                          (unsigned long)MOST_SLICES);
            return false;
        }
        next_slice_name(run->slice_path, index);
        uint64_t room = 0;
        if (!insert_disk(run, index, false, SMALLEST_SLICE_SIZE, &room))
            return false;
        if (index == 0)
            place_restorer(run, &room);
        uint64_t size = room < largest ? room : largest;
        uint32_t data = data_per_slice(size);
        uint32_t left = run->total_size - run->bytes_cut;
        // Only the slice on the disk in the drive can still be taken back.
        if (!clear_disk_place(run) ||
            !write_slice(run, run->slice_path, index, left < data ? left : data))
            return false;
        // The disks taken out hold what was read before; a change since
        // makes them two versions' pieces.
        if (!file_is_unchanged(run)) {
            remove_disk_file(run);
            if (index > 0)
                print_message("The disks written so far hold no usable set.\n");
            return false;
        }
        bool last = run->header.last_slice == 1;
        if (last && run->recovery_count == 0)
            say_cut(run);
        if (!output_is_written()) {
            remove_disk_file(run);
            return false;
        }
        // Written whole: the disk may be changed now.
        platform.keep_on_signal(run->slice_path);
        if (last)
            return run->recovery_count == 0 || write_recovery_disks(run);
        index++;
    }
}
