// folder_state.cpp -- a cut that has not ended, and slices after the last.
#include "restore/folder_state.h"

#include <string.h>

#include "console/console_text.h"
#include "format/cut_journal.h"
#include "format/slice_format.h"
#include "restore/slice_reading.h"

// The folder `source` is or lies in, into `folder` (MAX_PATH + 1 bytes);
// false when it and a separator do not fit.
static bool folder_of(const char *source, char *folder)
{
    size_t length = strlen(source);
    DWORD attributes = platform.GetFileAttributesA(source);
    bool is_folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!is_folder)
        length = name_offset(source);
    if (length + 2 > MAX_PATH)
        return false;
    memcpy(folder, source, length);
    folder[length] = '\0';
    return true;
}

cut_in_folder cut_in_folder_of(const char *source)
{
    char folder[MAX_PATH + 1];
    if (!folder_of(source, folder))
        return CUT_NONE;
    char journal[MAX_PATH + 16];
    join_folder_and_name(journal, folder, CUT_JOURNAL_NAME);
    if (platform.GetFileAttributesA(journal) == INVALID_FILE_ATTRIBUTES)
        return CUT_NONE;
    // Opened without sharing, it is refused while a run holds it.
    HANDLE held = platform.CreateFileA(journal, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return platform.GetLastError() == ERROR_FILE_NOT_FOUND ? CUT_NONE : CUT_LIVE;
    platform.CloseHandle(held);
    return CUT_STALE;
}

void say_cut_in_folder(cut_in_folder cut, const char *source)
{
    char path[MAX_PATH + 1];
    size_t length = folder_of(source, path) ? strlen(path) : 0;
    // The folder as a command takes it: "." for the current one.
    char folder[MAX_PATH + 1] = ".";
    if (length > 0) {
        memcpy(folder, path, length + 1);
        // A trailing separator goes, but not the one that is a drive's root
        // or the root itself, nor a drive's colon.
        if (length > 1 && (folder[length - 1] == '/' || folder[length - 1] == PATH_SEPARATOR) &&
            folder[length - 2] != ':')
            folder[length - 1] = '\0';
    }
    if (cut == CUT_LIVE)
        print_message("A knitslice is cutting a set into %s now; look again once it has ended.\n",
                      folder);
    else if (cut == CUT_STALE)
        print_message("An unfinished cut is in %s: a knitslice ended before its set stood, and "
                      "the slices there may be of two sets. knitslice --recover %s puts one "
                      "set back.\n",
                      folder, folder);
}

// True when `path` holds a slice's whole header, its name terminated.
static bool holds_slice(const char *path)
{
    if (platform.GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES)
        return false;
    return holds_slice_at(path);
}

uint32_t count_slices_after_last(char *slice_path, uint32_t last_index)
{
    size_t length = strlen(slice_path);
    if (length < 2)
        return 0;
    char kept[2] = {slice_path[length - 2], slice_path[length - 1]};
    uint32_t after = last_index + 1;
    while (after < MOST_SLICES) {
        next_slice_name(slice_path, after);
        if (!holds_slice(slice_path))
            break;
        after++;
    }
    slice_path[length - 2] = kept[0];
    slice_path[length - 1] = kept[1];
    return after - (last_index + 1);
}

void say_slices_after_last(char *slice_path, uint32_t last_index, uint32_t count)
{
    size_t length = strlen(slice_path);
    if (length < 2 || count == 0)
        return;
    char kept[2] = {slice_path[length - 2], slice_path[length - 1]};
    next_slice_name(slice_path, last_index + 1);
    if (count == 1) {
        print_message("%s follows the last slice; it belongs to no set.\n", slice_path);
    } else {
        // The first name is printed whole, however long the path.
        print_message("%s to ", slice_path);
        next_slice_name(slice_path, last_index + count);
        print_message("%s follow the last slice; they belong to no set.\n", slice_path);
    }
    slice_path[length - 2] = kept[0];
    slice_path[length - 1] = kept[1];
}
