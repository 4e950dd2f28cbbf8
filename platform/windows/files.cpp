// files.cpp -- handles and what is done through them: open, read, write,
// flush, close, the position and the size.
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

}  // namespace backend
