// drives.cpp -- drive letters, mapped to folders by KNITPACK_DRIVE_<letter>
// (and KNITPACK_DRIVE_<letter>_TYPE=removable), and the current directory.
#include "platform/posix/internal.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

const char PATH_SEPARATOR = '/';
const bool C1_BYTES_ARE_CONTROLS = true;

bool ends_with_separator(const char *folder, size_t length)
{
    return length > 0 && (folder[length - 1] == '/' || folder[length - 1] == ':');
}

size_t path_character_length(const char *at)
{
    return *at == '\0' ? 0 : 1;
}

namespace backend {

static bool is_ascii_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

static char upper_letter(char c)
{
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

// Read at every call, so a change to the environment takes effect at once.
static bool mapped_drive_folder(char letter, std::string *folder)
{
    if (!is_ascii_letter(letter))
        return false;
    char name[] = "KNITPACK_DRIVE_?";
    name[sizeof name - 2] = upper_letter(letter);
    const char *value = getenv(name);
    if (value == nullptr || value[0] == '\0')
        return false;
    *folder = value;
    return true;
}

static bool mapped_drive_is_removable(char letter)
{
    char name[] = "KNITPACK_DRIVE_?_TYPE";
    name[15] = upper_letter(letter);
    const char *value = getenv(name);
    return value != nullptr && strcasecmp(value, "removable") == 0;
}

static bool has_drive_prefix(const char *path)
{
    return is_ascii_letter(path[0]) && path[1] == ':';
}

// The host path for a program path; ERROR_SUCCESS, or the error that stops
// every operation on it (a mapped drive whose folder is gone holds no medium).
static DWORD resolve_path(const char *path, std::string *host)
{
    if (path == nullptr)
        return ERROR_INVALID_NAME;
    std::string folder;
    if (!has_drive_prefix(path) || !mapped_drive_folder(path[0], &folder)) {
        *host = path;
        return ERROR_SUCCESS;
    }
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ERROR_NOT_READY;
    std::string rest = path + 2;
    for (char &c : rest) {
        if (c == '\\')
            c = '/';
    }
    size_t start = rest.find_first_not_of('/');
    *host = folder;
    if (start != std::string::npos) {
        if (host->back() != '/')
            host->push_back('/');
        host->append(rest, start, std::string::npos);
    }
    return ERROR_SUCCESS;
}

// A resolved host path in drive form when it lies in a mapped folder: "A:"
// for the folder itself, "A:/sub" below it; empty when it lies in none.
static std::string drive_form(const std::string &real)
{
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string folder;
        if (!mapped_drive_folder(letter, &folder))
            continue;
        char *real_folder = realpath(folder.c_str(), nullptr);
        if (real_folder == nullptr)
            continue;
        std::string root(real_folder);
        free(real_folder);
        std::string drive = std::string(1, letter) + ":";
        if (real == root)
            return drive;
        std::string prefix = root.back() == '/' ? root : root + "/";
        if (real.compare(0, prefix.size(), prefix) == 0) {
            return drive + "/" + real.substr(prefix.size());
        }
    }
    return "";
}

// An absolute host path with its links resolved as far as it exists; the
// names below that (a file not made yet) stay as given.
static std::string resolved(const std::string &absolute)
{
    char *real = realpath(absolute.c_str(), nullptr);
    if (real != nullptr) {
        std::string whole(real);
        free(real);
        return whole;
    }
    size_t slash = absolute.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return absolute;
    std::string parent = resolved(absolute.substr(0, slash));
    return (parent == "/" ? std::string() : parent) + absolute.substr(slash);
}

// The text in `buffer` as GetCurrentDirectoryA and GetFullPathNameA give it.
static DWORD give_path(const std::string &text, DWORD size, char *buffer)
{
    DWORD length = (DWORD)text.size();
    if (buffer == nullptr || length + 1 > size)
        return length + 1;
    memcpy(buffer, text.c_str(), text.size() + 1);
    return length;
}

bool resolve_or_fail(const char *path, std::string *host)
{
    DWORD error = resolve_path(path, host);
    if (error == ERROR_SUCCESS)
        return true;
    set_last_error(error);
    return false;
}

UINT get_drive_type(const char *path)
{
    if (path == nullptr || path[0] == '\0')
        return DRIVE_NO_ROOT_DIR;
    if (!has_drive_prefix(path))
        return DRIVE_FIXED;
    std::string folder;
    if (!mapped_drive_folder(path[0], &folder))
        return DRIVE_NO_ROOT_DIR;
    return mapped_drive_is_removable(path[0]) ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

DWORD get_current_directory(DWORD size, char *buffer)
{
    char *cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) {
        fail_with_errno(errno, IO_READ);
        return 0;
    }
    std::string shown(cwd);
    free(cwd);
    char *real = realpath(shown.c_str(), nullptr);
    if (real != nullptr) {
        std::string in_drive = drive_form(real);
        free(real);
        if (!in_drive.empty())
            shown = in_drive;
    }
    return give_path(shown, size, buffer);
}

// A path on a mapped drive keeps its letter; any other is made absolute and
// given the drive it lies in, or none, whatever the current directory is.
DWORD get_full_path_name(const char *path, DWORD size, char *buffer, char **file_part)
{
    if (file_part != nullptr)
        *file_part = nullptr;
    if (path == nullptr || path[0] == '\0') {
        set_last_error(ERROR_INVALID_NAME);
        return 0;
    }
    std::string full;
    std::string folder;
    if (has_drive_prefix(path) && mapped_drive_folder(path[0], &folder)) {
        std::string rest = path + 2;
        for (char &c : rest) {
            if (c == '\\')
                c = '/';
        }
        size_t start = rest.find_first_not_of('/');
        full.assign(1, upper_letter(path[0]));
        full += ':';
        // Appended piece by piece: GCC 12 at -O3 takes "/" + a string for an
        // overlapping copy (-Wrestrict).
        if (start != std::string::npos) {
            full += '/';
            full.append(rest, start, std::string::npos);
        }
    } else {
        std::string absolute = path;
        if (path[0] != '/') {
            char *cwd = getcwd(nullptr, 0);
            if (cwd == nullptr) {
                fail_with_errno(errno, IO_READ);
                return 0;
            }
            absolute = std::string(cwd) + (cwd[1] == '\0' ? "" : "/") + path;
            free(cwd);
        }
        std::string in_drive = drive_form(resolved(absolute));
        full = in_drive.empty() ? absolute : in_drive;
    }
    DWORD length = give_path(full, size, buffer);
    size_t slash = full.find_last_of('/');
    if (length < size && file_part != nullptr && slash != std::string::npos &&
        slash + 1 < full.size()) {
        *file_part = buffer + slash + 1;
    }
    return length;
}

BOOL get_disk_free_space(const char *folder, uint64_t *free_to_caller)
{
    std::string host;
    if (!resolve_or_fail(folder, &host))
        return FALSE;
    if (host.empty())
        host.push_back('.');  // the current folder
    struct statvfs vfs;
    int result;
    do {
        result = statvfs(host.c_str(), &vfs);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        fail_on_path(host, errno, IO_READ);
        return FALSE;
    }
    *free_to_caller = (uint64_t)vfs.f_bavail * (uint64_t)vfs.f_frsize;
    return TRUE;
}

}  // namespace backend
