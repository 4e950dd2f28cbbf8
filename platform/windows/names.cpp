// names.cpp -- what is done to a file by its name: removed, renamed, its
// attributes read and set, its identity, and its folder flushed.
#include "platform/windows/internal.h"

namespace backend {

BOOL delete_file(const char *path)
{
    return ::DeleteFileA(path);
}

BOOL move_file(const char *from, const char *to, DWORD flags)
{
    return ::MoveFileExA(from, to, flags);
}

DWORD get_file_attributes(const char *path)
{
    return ::GetFileAttributesA(path);
}

BOOL identify_file(const char *path, file_identity *identity)
{
    // Access 0 touches no data, so no holder's share mode can refuse it;
    // backup semantics let a folder be identified as well.
    HANDLE file = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return FALSE;
    BY_HANDLE_FILE_INFORMATION information;
    BOOL known = ::GetFileInformationByHandle(file, &information);
    DWORD error = ::GetLastError();
    ::CloseHandle(file);
    if (!known) {
        ::SetLastError(error);
        return FALSE;
    }
    identity->volume = information.dwVolumeSerialNumber;
    identity->index = ((uint64_t)information.nFileIndexHigh << 32) | information.nFileIndexLow;
    return TRUE;
}

BOOL set_file_attributes(const char *path, DWORD attributes)
{
    return ::SetFileAttributesA(path, attributes);
}
// FlushFileBuffers on a folder needs a handle opened for writing with
// backup semantics, which FAT and network folders refuse: nothing is done.
BOOL flush_folder(const char *)
{
    return TRUE;
}

}  // namespace backend
