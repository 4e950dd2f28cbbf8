// times.cpp -- a file's times set, and told with the rest of its facts.
#include "platform/windows/internal.h"

namespace backend {

BOOL set_file_time(HANDLE file, const FILETIME *creation, const FILETIME *last_access,
                   const FILETIME *last_write)
{
    return ::SetFileTime(file, creation, last_access, last_write);
}

BOOL describe_file(HANDLE file, file_facts *facts)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!::GetFileInformationByHandle(file, &information))
        return FALSE;
    facts->attributes = information.dwFileAttributes;
    facts->creation_time = information.ftCreationTime;
    facts->last_access_time = information.ftLastAccessTime;
    facts->last_write_time = information.ftLastWriteTime;
    facts->size = ((uint64_t)information.nFileSizeHigh << 32) | information.nFileSizeLow;
    facts->identity.volume = information.dwVolumeSerialNumber;
    facts->identity.index =
        ((uint64_t)information.nFileIndexHigh << 32) | information.nFileIndexLow;
    // kernel32 of XP tells no change time; the share mode keeps writers out.
    facts->change_time.dwLowDateTime = 0;
    facts->change_time.dwHighDateTime = 0;
    return TRUE;
}

}  // namespace backend
