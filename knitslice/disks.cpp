// disks.cpp -- a cut onto a removable drive, a slice per disk.
#include "knitslice/slice_run.h"

#include <string.h>

#include "console/console_text.h"
#include "console/prompts.h"

static const char RESTORER[] = "KNITPACK.EXE";

// Asks for disk index+1 until one is in the drive with room for a header and
// a byte, no slice this run has written, and no slice of that name (unless
// -f); false once no key can come.
static bool insert_disk(slice_run *run, uint32_t index, uint64_t *room)
{
    for (;;) {
        if (!prompt_for_disk((int32_t)index + 1, run->drive))
            return false;
        uint64_t free_bytes = 0;
        if (!platform.GetDiskFreeSpaceExA(run->options.dest_folder, &free_bytes)) {
            print_message("The disk in %s cannot be used = %ld\n", run->drive,
                          (long)platform.GetLastError());
            continue;
        }
        if (free_bytes < SMALLEST_SLICE_SIZE) {
            print_message("The disk in %s has room for %llu bytes; a slice needs at least %lu.\n",
                          run->drive, (unsigned long long)free_bytes,
                          (unsigned long)SMALLEST_SLICE_SIZE);
            continue;
        }
        // The disk just written, left in the drive, would get two slices.
        bool holds_one = false;
        for (uint32_t written = 0; written < index && !holds_one; written++) {
            next_slice_name(run->slice_path, written);
            holds_one = platform.GetFileAttributesA(run->slice_path) != INVALID_FILE_ATTRIBUTES;
            if (holds_one)
                print_message("The disk in %s already holds %s, a slice of this set; a disk "
                              "holds one.\n",
                              run->drive, run->slice_path);
        }
        next_slice_name(run->slice_path, index);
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

bool cut_onto_disks(slice_run *run)
{
    if (file_is_on_drive(run)) {
        print_message("%s is on drive %s itself, whose disks are to be changed; copy it elsewhere "
                      "first.\n",
                      run->options.file_path, run->drive);
        return false;
    }
    uint32_t index = 0;
    for (;;) {
        if (index >= MOST_SLICES) {
            print_message("The set needs more than %lu slices; slice names end at 99.\n",
                          (unsigned long)MOST_SLICES);
            return false;
        }
        next_slice_name(run->slice_path, index);
        uint64_t room = 0;
        if (!insert_disk(run, index, &room))
            return false;
        if (index == 0)
            place_restorer(run, &room);
        uint64_t size = room < run->options.slice_size ? room : run->options.slice_size;
        uint32_t data = data_per_slice(size);
        uint32_t left = run->total_size - run->bytes_cut;
        // Only the slice on the disk in the drive can still be taken back.
        if (!clear_disk_place(run) ||
            !write_slice(run, run->slice_path, index, left < data ? left : data))
            return false;
        // The disks taken out hold what was read before; a change since
        // makes them two versions' pieces.
        if (!file_is_unchanged(run)) {
            if (platform.DeleteFileA(run->slice_path))
                print_message("Removed %s.\n", run->slice_path);
            platform.keep_on_signal(run->slice_path);
            if (index > 0)
                print_message("The disks written so far hold no usable set.\n");
            return false;
        }
        bool last = run->header.last_slice == 1;
        if (last)
            print_message("%s is cut into %lu slice%s.\n", run->options.file_path,
                          (unsigned long)run->slices_done, run->slices_done == 1 ? "" : "s");
        if (!output_is_written()) {
            if (platform.DeleteFileA(run->slice_path))
                print_message("Removed %s.\n", run->slice_path);
            platform.keep_on_signal(run->slice_path);
            return false;
        }
        // Written whole: the disk may be changed now.
        platform.keep_on_signal(run->slice_path);
        if (last)
            return true;
        index++;
    }
}
