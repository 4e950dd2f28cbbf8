// words.cpp -- the common operations every program uses, over the platform
// table, so each is written once.
#include <string.h>

#include "platform/platform.h"

// Wraps the platform table in whole-buffer reads and writes, file sizes, and path joining and
// splitting. The file functions return false with a system error code in *error and leave *error
// untouched on success, so the result must be checked first. The path functions report no failure.
bool read_in_full(HANDLE file, void *buffer, DWORD count, DWORD *error)
{
    DWORD done = 0;
    if (!platform.ReadFile(file, buffer, count, &done, nullptr)) {
        *error = platform.GetLastError();
        return false;
    }
    // A read that meets the end of the file succeeds with a smaller count, so the shortfall is
    // turned into an error here.
    if (done < count) {
        *error = ERROR_HANDLE_EOF;
        return false;
    }
    return true;
}

bool write_in_full(HANDLE file, const void *buffer, DWORD count, DWORD *error)
{
    DWORD done = 0;
    if (!platform.WriteFile(file, buffer, count, &done, nullptr)) {
        *error = platform.GetLastError();
        return false;
    }
    if (done < count) {
        *error = ERROR_DISK_FULL;
        return false;
    }
    return true;
}

bool file_size(HANDLE file, uint64_t *size, DWORD *error)
{
    DWORD high = 0;
    DWORD low = platform.GetFileSize(file, &high);
    if (low == INVALID_FILE_SIZE) {
        // That low half is also a size's: the last error tells them apart.
        DWORD last = platform.GetLastError();
        if (last != ERROR_SUCCESS) {
            *error = last;
            return false;
        }
    }
    *size = ((uint64_t)high << 32) | low;
    return true;
}

// out needs room for both strings, one separator and the NUL; an empty folder gives the name
// alone.
void join_folder_and_name(char *out, const char *folder, const char *name)
{
    size_t length = strlen(folder);
    memcpy(out, folder, length);
    if (length > 0 && !ends_with_separator(folder, length))
        out[length++] = PATH_SEPARATOR;
    strcpy(out + length, name);
}

size_t name_offset(const char *path)
{
    size_t name = 0;
    // Stepping by characters keeps a double-byte character's second byte from passing for a
    // backslash. C:\SETS\A.1 gives 8.
    for (size_t at = 0; path[at] != '\0'; at += path_character_length(path + at)) {
        char c = path[at];
        if (c == '/' || c == PATH_SEPARATOR || c == ':')
            name = at + 1;
    }
    return name;
}
