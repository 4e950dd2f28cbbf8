// find.cpp -- the first match of a search.
#include "platform/windows/internal.h"

namespace backend {

static char fold(char c)
{
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

// Whether the whole of `name` matches `pattern`, letters without regard to
// case: '?' is one character (both bytes of a double-byte one), '*' any run.
static bool long_name_matches(const char *pattern, const char *name)
{
    if (*pattern == '\0')
        return *name == '\0';
    if (*pattern == '*') {
        for (const char *rest = name;; rest += path_character_length(rest)) {
            if (long_name_matches(pattern + 1, rest))
                return true;
            if (*rest == '\0')
                return false;
        }
    }
    if (*name == '\0')
        return false;
    size_t name_step = path_character_length(name);
    if (*pattern == '?')
        return long_name_matches(pattern + 1, name + name_step);
    size_t pattern_step = path_character_length(pattern);
    if (pattern_step != name_step)
        return false;
    for (size_t i = 0; i < name_step; ++i) {
        if (fold(pattern[i]) != fold(name[i]))
            return false;
    }
    return long_name_matches(pattern + pattern_step, name + name_step);
}

// FindFirstFileA also matches each name's 8.3 alias (ANNUAL.1002 is found
// as ANNUA~1.100 by *00), and matches folders; the search goes on to the
// first file whose own name matches, or failing that the first such folder.
HANDLE find_first_file(const char *pattern, WIN32_FIND_DATAA *found)
{
    WIN32_FIND_DATAA entry;
    HANDLE search = ::FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE)
        return search;
    const char *name_pattern = pattern + name_offset(pattern);
    bool have_folder = false;
    WIN32_FIND_DATAA folder;
    do {
        if (!long_name_matches(name_pattern, entry.cFileName))
            continue;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            *found = entry;
            return search;
        }
        if (!have_folder) {
            folder = entry;
            have_folder = true;
        }
    } while (::FindNextFileA(search, &entry));
    if (have_folder) {
        *found = folder;
        return search;
    }
    ::FindClose(search);
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

BOOL find_close(HANDLE search)
{
    return ::FindClose(search);
}

}  // namespace backend
