// files.cpp -- handles (a descriptor plus one) and what is done through them:
// open, read, write, flush, close, the position and the size.
#include "platform/posix/internal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backend {

HANDLE handle_from_fd(int fd)
{
    return (HANDLE)(intptr_t)(fd + 1);
}

// -1 for INVALID_HANDLE_VALUE, null and anything that cannot hold an fd.
static int fd_from_handle(HANDLE handle)
{
    intptr_t value = (intptr_t)handle;
    if (value <= 0 || value > INT_MAX)
        return -1;
    return (int)(value - 1);
}

// The handle's descriptor, or -1 with ERROR_INVALID_HANDLE as the last error.
int fd_or_fail(HANDLE handle)
{
    int fd = fd_from_handle(handle);
    if (fd < 0)
        set_last_error(ERROR_INVALID_HANDLE);
    return fd;
}

int open_retrying(const char *path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

static bool is_file_or_folder(const struct stat &st)
{
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

DWORD attributes_of(const struct stat &st)
{
    if (S_ISDIR(st.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    return (st.st_mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

HANDLE create_file(const char *path, DWORD access, DWORD share_mode, void *, DWORD disposition,
                   DWORD, HANDLE)
{
    std::string host;
    if (!resolve_or_fail(path, &host))
        return INVALID_HANDLE_VALUE;
    bool reading = (access & GENERIC_READ) != 0;
    bool writing = (access & GENERIC_WRITE) != 0;
    int flags = O_CLOEXEC | O_NOCTTY;
    flags |= reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    // Truncating waits for the lock, so a refused open leaves the file whole.
    bool truncate_when_locked = false;
    switch (disposition) {
    case OPEN_EXISTING:
        break;
    // O_EXCL alone already refuses a link; O_NOFOLLOW says so.
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT;
        if (writing)
            truncate_when_locked = true;
        else
            flags |= O_TRUNC;
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    default:
        set_last_error(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    // A file here is a regular file (or a folder, refused below as Windows
    // does): a FIFO, device or socket is refused before it is opened, so no
    // open hangs and no device is touched. CREATE_NEW fails on any name that
    // exists, so it needs no look first.
    struct stat st;
    if (disposition != CREATE_NEW && stat(host.c_str(), &st) == 0 && !is_file_or_folder(st)) {
        set_last_error(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    // O_NONBLOCK: a FIFO put at the path meanwhile must not hang the open.
    int fd = open_retrying(host.c_str(), flags | O_NONBLOCK, 0666);
    if (fd < 0) {
        fail_on_path(host, errno, IO_READ);
        return INVALID_HANDLE_VALUE;
    }
    int err = 0;
    if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (S_ISDIR(st.st_mode)) {
        err = EISDIR;
    } else if (!is_file_or_folder(st)) {
        close(fd);
        set_last_error(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    } else {
        int status = fcntl(fd, F_GETFL);
        if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
            err = errno;
    }
    if (err == 0 && share_mode == 0) {
        int locked;
        do {
            locked = flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0)
            err = errno;
    }
    if (err == 0 && truncate_when_locked && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        err = errno;
    }
    if (err != 0) {
        close(fd);
        fail_with_errno(err, IO_READ);
        return INVALID_HANDLE_VALUE;
    }
    return handle_from_fd(fd);
}

BOOL read_file(HANDLE file, void *buffer, DWORD count, DWORD *done, void *)
{
    if (done != nullptr)
        *done = 0;
    int fd = fd_or_fail(file);
    if (fd < 0)
        return FALSE;
    DWORD total = 0;
    while (total < count) {
        ssize_t n = read(fd, (char *)buffer + total, count - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fail_with_errno(errno, IO_READ);
            if (done != nullptr)
                *done = total;
            return FALSE;
        }
        if (n == 0)
            break;
        total += (DWORD)n;
    }
    if (done != nullptr)
        *done = total;
    return TRUE;
}

BOOL write_file(HANDLE file, const void *buffer, DWORD count, DWORD *done, void *)
{
    if (done != nullptr)
        *done = 0;
    int fd = fd_or_fail(file);
    if (fd < 0)
        return FALSE;
    DWORD total = 0;
    while (total < count) {
        ssize_t n = write(fd, (const char *)buffer + total, count - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that moves nothing without an error means no room.
            if (n < 0)
                fail_with_errno(errno, IO_WRITE);
            else
                set_last_error(ERROR_DISK_FULL);
            if (done != nullptr)
                *done = total;
            return FALSE;
        }
        total += (DWORD)n;
    }
    if (done != nullptr)
        *done = total;
    return TRUE;
}

BOOL flush_file_buffers(HANDLE file)
{
    int fd = fd_or_fail(file);
    if (fd < 0)
        return FALSE;
    if (fsync(fd) != 0) {
        fail_with_errno(errno, IO_FLUSH);
        return FALSE;
    }
    return TRUE;
}

void start_writeback(HANDLE file)
{
    int fd = fd_from_handle(file);
    // Its failure shows in the fsync that follows; the last error is left.
    if (fd >= 0)
        sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

BOOL close_handle(HANDLE handle)
{
    int fd = fd_or_fail(handle);
    if (fd < 0)
        return FALSE;
    // On Linux the descriptor is gone even when close reports EINTR.
    if (close(fd) != 0 && errno != EINTR) {
        fail_with_errno(errno, IO_WRITE);
        return FALSE;
    }
    return TRUE;
}

DWORD set_file_pointer(HANDLE file, LONG distance, LONG *distance_high, DWORD method)
{
    int fd = fd_or_fail(file);
    if (fd < 0)
        return INVALID_SET_FILE_POINTER;
    if (method > FILE_END) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    int64_t move = distance;
    if (distance_high != nullptr)
        move = (int64_t)(((uint64_t)(uint32_t)*distance_high << 32) | (uint32_t)distance);
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    off_t at = lseek(fd, (off_t)move, whence);
    if (at < 0) {
        // Before the start of the file, as Windows calls it.
        DWORD error =
            errno == EINVAL ? ERROR_NEGATIVE_SEEK : error_from_errno(errno, IO_READ, false);
        set_last_error(error, errno);
        return INVALID_SET_FILE_POINTER;
    }
    if (distance_high != nullptr)
        *distance_high = (LONG)((uint64_t)at >> 32);
    DWORD low = (DWORD)at;
    if (low == INVALID_SET_FILE_POINTER)
        set_last_error(ERROR_SUCCESS);
    return low;
}

DWORD get_file_size(HANDLE file, DWORD *high)
{
    int fd = fd_or_fail(file);
    if (fd < 0)
        return INVALID_FILE_SIZE;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        fail_with_errno(errno, IO_READ);
        return INVALID_FILE_SIZE;
    }
    uint64_t size = (uint64_t)st.st_size;
    if (high != nullptr)
        *high = (DWORD)(size >> 32);
    DWORD low = (DWORD)size;
    // A caller can only tell this size from a failure by the last error.
    if (low == INVALID_FILE_SIZE)
        set_last_error(ERROR_SUCCESS);
    return low;
}

}  // namespace backend
