// files.cpp -- the file operations.
#include "platform/windows/internal.h"

namespace backend {

HANDLE create_file(const char *path, DWORD access, DWORD share_mode, void *security,
                   DWORD disposition, DWORD flags, HANDLE template_file)
{
    return ::CreateFileA(path, access, share_mode, (LPSECURITY_ATTRIBUTES)security, disposition,
                         flags, template_file);
}

BOOL read_file(HANDLE file, void *buffer, DWORD count, DWORD *done, void *overlapped)
{
    return ::ReadFile(file, buffer, count, done, (LPOVERLAPPED)overlapped);
}

BOOL write_file(HANDLE file, const void *buffer, DWORD count, DWORD *done, void *overlapped)
{
    return ::WriteFile(file, buffer, count, done, (LPOVERLAPPED)overlapped);
}

BOOL flush_file_buffers(HANDLE file)
{
    return ::FlushFileBuffers(file);
}

// The lazy writer starts within a second of its own accord, and XP has no
// call to start it sooner.
void start_writeback(HANDLE)
{}

BOOL close_handle(HANDLE handle)
{
    return ::CloseHandle(handle);
}

DWORD get_file_size(HANDLE file, DWORD *high)
{
    // A size whose low half is INVALID_FILE_SIZE must leave the last error 0.
    ::SetLastError(ERROR_SUCCESS);
    return ::GetFileSize(file, high);
}

DWORD set_file_pointer(HANDLE file, LONG distance, LONG *distance_high, DWORD method)
{
    // A position whose low half is INVALID_SET_FILE_POINTER must leave 0.
    ::SetLastError(ERROR_SUCCESS);
    return ::SetFilePointer(file, distance, distance_high, method);
}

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

// FlushFileBuffers on a folder needs a handle opened for writing with
// backup semantics, which FAT and network folders refuse: nothing is done.
BOOL flush_folder(const char *)
{
    return TRUE;
}

}  // namespace backend
