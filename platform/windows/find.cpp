// find.cpp -- the first match of a search.
#include "platform/windows/internal.h"

namespace backend {

HANDLE find_first_file(const char *pattern, WIN32_FIND_DATAA *found) {
    return ::FindFirstFileA(pattern, found);
}

BOOL find_close(HANDLE search) { return ::FindClose(search); }

}  // namespace backend
