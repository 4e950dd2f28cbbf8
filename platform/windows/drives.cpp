// drives.cpp -- drive types, the current directory and the path separator.
#include "platform/windows/internal.h"

const char PATH_SEPARATOR = '\\';

bool ends_with_separator(char c) { return c == '\\' || c == ':'; }

namespace backend {

UINT get_drive_type(const char *path) { return ::GetDriveTypeA(path); }

DWORD get_current_directory(DWORD size, char *buffer) {
    return ::GetCurrentDirectoryA(size, buffer);
}

DWORD get_full_path_name(const char *path, DWORD size, char *buffer, char **file_part) {
    return ::GetFullPathNameA(path, size, buffer, file_part);
}

}  // namespace backend
