// slice_output.cpp -- a slice put at its name: always a new file, created
// exclusively, written, sealed, flushed and closed; the one way for a
// folder's temporary names and a disk's slice names alike.
#include "knitslice/slice_run.h"

#include <string.h>

#include "console/console_text.h"
#include "console/progress.h"
#include "format/seal.h"

bool make_slice_path(slice_run *run)
{
    const char *folder = run->options.dest_folder;
    const char *name = run->header.file_name;
    size_t folder_length = strlen(folder);
    run->slice_path = (char *)platform.allocate_zeroed(folder_length + strlen(name) + 2);
    if (run->slice_path == nullptr) {
        print_message("Error allocating the slice path\n");
        return false;
    }
    join_folder_and_name(run->slice_path, folder, name);
    next_slice_name(run->slice_path, 0);
    return true;
}

// A folder is never replaced, whoever asks.
bool look_at_place(const char *path, DWORD *attributes, bool *taken)
{
    *taken = false;
    *attributes = platform.GetFileAttributesA(path);
    if (*attributes == INVALID_FILE_ATTRIBUTES) {
        // Only "nothing there" frees the place: any other failure could hide
        // the file itself, which -f would empty.
        DWORD error = platform.GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return true;
        print_message("Error reading the attributes of %s = %ld\n", path, (long)error);
        return false;
    }
    *taken = true;
    if ((*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        print_message("%s is a folder, where a slice would go.\n", path);
        return false;
    }
    return true;
}

// True when nothing stands where the slice at slice_path goes, or -f allows
// replacing what does; never when it is a folder, read-only, or the file
// being cut. *taken tells whether something stands there.
bool slice_place_is_free(slice_run *run, bool *taken)
{
    const char *path = run->slice_path;
    DWORD attributes;
    if (!look_at_place(path, &attributes, taken))
        return false;
    if (!*taken)
        return true;
    // Unknown is never taken for another file: -f would empty the file itself.
    file_identity place, file;
    if (!platform.identify_file(path, &place)) {
        print_message("Error identifying %s = %ld\n", path, (long)platform.GetLastError());
        return false;
    }
    if (!platform.identify_file(run->options.file_path, &file)) {
        print_message("Error identifying %s = %ld\n", run->options.file_path,
                      (long)platform.GetLastError());
        return false;
    }
    if (place.volume == file.volume && place.index == file.index) {
        print_message("%s is %s itself: a slice cannot take its place. Cut it into another "
                      "folder.\n",
                      path, run->options.file_path);
        return false;
    }
    if (!run->options.force) {
        print_message("%s already exists; knitslice -f replaces it.\n", path);
        return false;
    }
    // A read-only file is one its owner meant to keep.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        print_message("%s is read-only; knitslice replaces no read-only file.\n", path);
        return false;
    }
    return true;
}

void say_cut(slice_run *run)
{
    if (run->recovery_count > 0)
        print_message("%s is cut into %lu slice%s and %lu recovery file%s.\n",
                      run->options.file_path, (unsigned long)run->slices_done,
                      run->slices_done == 1 ? "" : "s", (unsigned long)run->recovery_count,
                      run->recovery_count == 1 ? "" : "s");
    else
        print_message("%s is cut into %lu slice%s.\n", run->options.file_path,
                      (unsigned long)run->slices_done, run->slices_done == 1 ? "" : "s");
}

// True when everything printed so far has reached standard output; else
// says so on standard error, where it can still be read.
bool output_is_written(void)
{
    return standard_output_is_written("knitslice", "; no set is made");
}

// Creates the file at `path` -- always anew, so nothing standing at the
// name (a link, a file another name shares) is ever written through or
// emptied. Held from the start to the end, so a signal finds it either not
// yet there or known to be removed.
HANDLE create_slice_file(slice_run *run, const char *path)
{
    platform.hold_signals(true);
    // FILE_SHARE_DELETE lets a signal's handler remove it while it is open.
    DWORD access = GENERIC_WRITE | (run->flush_later ? GENERIC_READ : 0);
    HANDLE out = platform.CreateFileA(path, access, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out != INVALID_HANDLE_VALUE && !platform.remove_on_signal(path)) {
        print_message("Error keeping track of %s = %ld\n", path, (long)platform.GetLastError());
        platform.CloseHandle(out);
        if (!platform.DeleteFileA(path))
            print_message("Error removing %s = %ld\n", path, (long)platform.GetLastError());
        platform.hold_signals(false);
        run->reported = true;
        return INVALID_HANDLE_VALUE;
    }
    platform.hold_signals(false);
    return out;
}

void finish_slice_file(HANDLE out, const char **failed, DWORD *error)
{
    if (*failed == nullptr && !platform.FlushFileBuffers(out)) {
        *failed = "flushing";
        *error = platform.GetLastError();
    }
    if (!platform.CloseHandle(out) && *failed == nullptr) {
        *failed = "closing";
        *error = platform.GetLastError();
    }
}

// Writes slice `index` with `data_bytes` of the file into a new file at
// `path`, flushed and closed: the one way a slice is written, in a folder
// and on a disk. On failure prints what failed, naming the slice, and
// removes the file it was writing.
bool write_slice(slice_run *run, const char *path, uint32_t index, uint32_t data_bytes)
{
    run->reported = false;
    HANDLE out = create_slice_file(run, path);
    if (out == INVALID_HANDLE_VALUE) {
        run->create_error = platform.GetLastError();
        if (run->reported)
            return false;
        if (path == run->slice_path)
            print_message("Error creating %s = %ld\n", path, (long)run->create_error);
        else
            print_message("Error creating %s for %s = %ld\n", path, run->slice_path,
                          (long)run->create_error);
        return false;
    }

    run->header.last_slice = run->bytes_cut + data_bytes == run->total_size ? 1 : 0;
    unsigned char header_bytes[SLICE_HEADER_SIZE];
    encode_slice_header(run->header, header_bytes);
    DWORD error = 0;
    const char *failed = nullptr;
    if (!write_in_full(out, header_bytes, (DWORD)SLICE_HEADER_SIZE, &error))
        failed = "writing";
    uint32_t left = data_bytes;
    uint32_t checksum = 0;
    bool read_failed = false;
    while (failed == nullptr && left > 0) {
        DWORD count = left < SLICE_BUFFER_SIZE ? left : SLICE_BUFFER_SIZE;
        // A short read means the file has shrunk since its size was taken.
        if (!read_in_full(run->input, run->buffer, count, &error)) {
            read_failed = true;
            failed = "reading";
            break;
        }
        if (run->sealed)
            checksum = checksum_data(checksum, run->buffer, count);
        if (!write_in_full(out, run->buffer, count, &error))
            failed = "writing";
        left -= count;
        progress_update(run->bytes_cut + (data_bytes - left), index);
    }
    // The seal needs the data's checksum, so the header is written again
    // once the data is; a slice is only ever kept whole, sealed or not.
    if (failed == nullptr && run->sealed) {
        slice_seal seal;
        memcpy(seal.set_identity, run->set_identity, SET_IDENTITY_SIZE);
        seal.slice_index = (uint8_t)index;
        seal.data_offset = run->bytes_cut;
        seal.data_checksum = checksum;
        put_seal(header_bytes, seal);
        LONG high = 0;
        if (platform.SetFilePointer(out, 0, &high, FILE_BEGIN) != 0 || high != 0) {
            failed = "writing";
            error = platform.GetLastError();
        } else if (!write_in_full(out, header_bytes, (DWORD)SLICE_HEADER_SIZE, &error)) {
            failed = "writing";
        }
        if (run->recovery != nullptr) {
            recovery_slice &facts = run->recovery->slices[index];
            memcpy(facts.header, header_bytes, SLICE_HEADER_SIZE);
            facts.data_length = data_bytes;
            facts.data_checksum = checksum;
        }
    }
    if (failed == nullptr && run->flush_later) {
        platform.start_writeback(out);
        run->written[index] = out;
    } else {
        finish_slice_file(out, &failed, &error);
    }
    if (failed != nullptr) {
        progress_erase();
        if (read_failed)
            print_message("Error reading %s for %s = %ld\n", run->options.file_path,
                          run->slice_path, (long)error);
        else
            print_message("Error %s %s = %ld\n", failed, run->slice_path, (long)error);
        if (!platform.DeleteFileA(path))
            print_message("Error removing %s = %ld\n", path, (long)platform.GetLastError());
        platform.keep_on_signal(path);
        return false;
    }
    run->bytes_cut += data_bytes;
    run->slices_done++;
    progress_make_room();
    print_message("%s  %lu data bytes%s\n", run->slice_path, (unsigned long)data_bytes,
                  run->header.last_slice == 1 ? ", last" : "");
    return true;
}

uint32_t data_per_slice(uint64_t slice_size)
{
    uint64_t data = slice_size - SLICE_HEADER_SIZE;
    return data > LARGEST_TOTAL ? (uint32_t)LARGEST_TOTAL : (uint32_t)data;
}
