// find.cpp -- FindFirstFileA over one folder, with '?' and '*' in the last
// component of the pattern.
#include "platform/posix/internal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace backend {

namespace {

// Resolves a pattern to a host path, scans the one folder it names and reports a single best
// match, chosen in full before anything is returned. The directory is closed by then, so the
// handle is just a heap block holding a copy of the result, owned by the caller until find_close
// frees it. Failures return INVALID_HANDLE_VALUE with the last error set.
struct find_record {
    WIN32_FIND_DATAA data;
};

}  // namespace

// '?' is one byte, '*' any run; nothing else is special.
static bool wildcard_match(const char *pattern, const char *name)
{
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

HANDLE find_first_file(const char *pattern, WIN32_FIND_DATAA *found)
{
    std::string host;
    if (!resolve_or_fail(pattern, &host))
        return INVALID_HANDLE_VALUE;
    size_t slash = host.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".")
                         : slash == 0               ? std::string("/")
                                                    : host.substr(0, slash);
    std::string name_pattern = slash == std::string::npos ? host : host.substr(slash + 1);
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) {
        if (errno == ENOENT || errno == ENOTDIR)
            set_last_error(ERROR_PATH_NOT_FOUND, errno);
        else
            fail_on_path(folder, errno, IO_READ);
        return INVALID_HANDLE_VALUE;
    }
    // Directory order is arbitrary; byte order makes every run pick the same.
    // A file goes before any folder.
    std::string best;
    bool any = false;
    bool best_is_file = false;
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        if (strlen(name) >= MAX_PATH)
            continue;
        if (!wildcard_match(name_pattern.c_str(), name))
            continue;
        struct stat entry_status;
        bool is_file =
            !(fstatat(dirfd(dir), name, &entry_status, 0) == 0 && S_ISDIR(entry_status.st_mode));
        if (best_is_file && !is_file)
            continue;
        if (!any || (is_file && !best_is_file) || strcmp(name, best.c_str()) < 0) {
            best = name;
            any = true;
            best_is_file = is_file;
        }
    }
    if (!any) {
        closedir(dir);
        set_last_error(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (fstatat(dirfd(dir), best.c_str(), &st, 0) == 0 ||
        fstatat(dirfd(dir), best.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        attributes = attributes_of(st);
    }
    closedir(dir);
    find_record *record = (find_record *)calloc(1, sizeof(find_record));
    if (record == nullptr) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    record->data.dwFileAttributes = attributes;
    memcpy(record->data.cFileName, best.c_str(), best.size() + 1);
    *found = record->data;
    return (HANDLE)record;
}

BOOL find_close(HANDLE search)
{
    if (search == INVALID_HANDLE_VALUE || search == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    free(search);
    return TRUE;
}

}  // namespace backend
