// drives.cpp -- drive types, the current directory and the path separator.
#include "platform/windows/internal.h"

#include <string>

const char PATH_SEPARATOR = '\\';
const bool C1_BYTES_ARE_CONTROLS = false;

// Windows takes '/' for a backslash in a path, so a folder ending in either
// needs no other before a name.
bool ends_with_separator(const char *folder, size_t length)
{
    if (length == 0)
        return false;
    size_t last = backend::last_character(folder, length);
    if (length - last != 1)
        return false;
    char c = folder[last];
    return c == '\\' || c == '/' || c == ':';
}

size_t path_character_length(const char *at)
{
    if (at[0] == '\0')
        return 0;
    if (at[1] != '\0' && ::IsDBCSLeadByteEx(CP_ACP, (BYTE)at[0]))
        return 2;
    return 1;
}

namespace backend {

// Only a walk from the start knows which bytes begin characters.
size_t last_character(const char *path, size_t length)
{
    size_t last = length;
    for (size_t at = 0; at < length;) {
        last = at;
        size_t step = path_character_length(path + at);
        at += step == 0 ? 1 : step;
    }
    return last;
}

static bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// The root of a path, ending in a backslash: A: and a backslash for a drive
// path, the server and share of a UNC path, empty for a path on the current
// drive.
static std::string root_of(const char *path)
{
    if (path[0] != '\0' && path[1] == ':')
        return std::string(path, 2) + "\\";
    if (!is_separator(path[0]) || !is_separator(path[1]))
        return "";
    std::string root = "\\\\";
    const char *at = path + 2;
    for (int part = 0; part < 2 && *at != '\0'; ++part) {
        while (*at != '\0' && !is_separator(*at))
            root.push_back(*at++);
        root.push_back('\\');
        while (is_separator(*at))
            ++at;
    }
    return root;
}

// GetDriveTypeA answers for a root with its backslash only: for A:\SETS (as
// the current directory may be) it answers DRIVE_NO_ROOT_DIR, though A: is
// a floppy drive.
UINT get_drive_type(const char *path)
{
    if (path == nullptr)
        return ::GetDriveTypeA(nullptr);
    std::string root = root_of(path);
    return ::GetDriveTypeA(root.empty() ? nullptr : root.c_str());
}

DWORD get_current_directory(DWORD size, char *buffer)
{
    return ::GetCurrentDirectoryA(size, buffer);
}

DWORD get_full_path_name(const char *path, DWORD size, char *buffer, char **file_part)
{
    return ::GetFullPathNameA(path, size, buffer, file_part);
}

BOOL get_disk_free_space(const char *folder, uint64_t *free_to_caller)
{
    ULARGE_INTEGER available;
    if (!::GetDiskFreeSpaceExA(folder, &available, nullptr, nullptr))
        return FALSE;
    *free_to_caller = available.QuadPart;
    return TRUE;
}

}  // namespace backend
