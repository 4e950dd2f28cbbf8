// files.cpp -- handles (a descriptor plus one) and the file operations.
#include "platform/posix/internal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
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
static int fd_or_fail(HANDLE handle)
{
    int fd = fd_from_handle(handle);
    if (fd < 0)
        set_last_error(ERROR_INVALID_HANDLE);
    return fd;
}

// umask() can only be read by setting it; /proc reads it without a window
// in which a file could be created with the wrong mode.
static mode_t current_umask()
{
    FILE *status = fopen("/proc/self/status", "re");
    if (status != nullptr) {
        char line[256];
        unsigned int mask = 0;
        bool found = false;
        while (!found && fgets(line, sizeof line, status) != nullptr) {
            found = sscanf(line, "Umask: %o", &mask) == 1;
        }
        fclose(status);
        if (found)
            return (mode_t)mask;
    }
    mode_t mask = umask(022);
    umask(mask);
    return mask;
}

static int open_retrying(const char *path, int flags, mode_t mode)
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

// A file another holder has open exclusively (CreateFileA with share mode 0
// holds its lock) is in use, as on Windows: false with 32 set. Otherwise
// *fd holds the lock, so no holder takes the file until it is closed, or is
// -1 when the file cannot be opened to look (the caller goes on unlocked,
// and its own call says what is wrong).
static bool lock_unless_in_use(const std::string &host, const struct stat &st, int *fd)
{
    *fd = -1;
    if (!S_ISREG(st.st_mode))
        return true;
    *fd = open_retrying(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
    if (*fd < 0)
        return true;
    int locked;
    do {
        locked = flock(*fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 && errno == EWOULDBLOCK) {
        close(*fd);
        *fd = -1;
        set_last_error(ERROR_SHARING_VIOLATION, EWOULDBLOCK);
        return false;
    }
    return true;
}

static void unlock(int fd)
{
    if (fd >= 0)
        close(fd);
}

BOOL delete_file(const char *path)
{
    std::string host;
    if (!resolve_or_fail(path, &host))
        return FALSE;
    struct stat st;
    if (lstat(host.c_str(), &st) != 0) {
        fail_on_path(host, errno, IO_WRITE);
        return FALSE;
    }
    // Windows refuses to delete a folder or a read-only file; a link's own
    // mode always has write bits, so a link goes whatever its target is.
    if (S_ISDIR(st.st_mode) || (st.st_mode & 0222) == 0) {
        set_last_error(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    int fd;
    if (!lock_unless_in_use(host, st, &fd))
        return FALSE;
    int err = unlink(host.c_str()) == 0 ? 0 : errno;
    unlock(fd);
    if (err != 0) {
        fail_on_path(host, err, IO_WRITE);
        return FALSE;
    }
    return TRUE;
}

BOOL move_file(const char *from, const char *to, DWORD flags)
{
    std::string host_from, host_to;
    if (!resolve_or_fail(from, &host_from) || !resolve_or_fail(to, &host_to))
        return FALSE;
    struct stat st;
    if (lstat(host_from.c_str(), &st) != 0) {
        fail_on_path(host_from, errno, IO_WRITE);
        return FALSE;
    }
    bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    int from_fd, to_fd = -1;
    if (!lock_unless_in_use(host_from, st, &from_fd))
        return FALSE;
    struct stat target;
    if (replace && lstat(host_to.c_str(), &target) == 0 &&
        !lock_unless_in_use(host_to, target, &to_fd)) {
        unlock(from_fd);
        return FALSE;
    }
    int err = 0;
    if (replace) {
        if (rename(host_from.c_str(), host_to.c_str()) != 0)
            err = errno;
    } else if (renameat2(AT_FDCWD, host_from.c_str(), AT_FDCWD, host_to.c_str(),
                         RENAME_NOREPLACE) != 0) {
        err = errno;
        // A file system without the flag: look, then rename.
        if (err == EINVAL || err == ENOSYS) {
            err = lstat(host_to.c_str(), &target) == 0 ? EEXIST : 0;
            if (err == 0 && rename(host_from.c_str(), host_to.c_str()) != 0)
                err = errno;
        }
    }
    unlock(from_fd);
    unlock(to_fd);
    if (err == EEXIST) {
        set_last_error(ERROR_ALREADY_EXISTS, err);
        return FALSE;
    }
    if (err != 0) {
        // Gone from under the move, or no folder for it to go to.
        bool source_gone = lstat(host_from.c_str(), &st) != 0;
        fail_on_path(source_gone ? host_from : host_to, err, IO_WRITE);
        return FALSE;
    }
    return TRUE;
}

DWORD get_file_attributes(const char *path)
{
    std::string host;
    if (!resolve_or_fail(path, &host))
        return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        fail_on_path(host, errno, IO_READ);
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributes_of(st);
}

BOOL identify_file(const char *path, file_identity *identity)
{
    std::string host;
    if (!resolve_or_fail(path, &host))
        return FALSE;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        fail_on_path(host, errno, IO_READ);
        return FALSE;
    }
    identity->volume = (uint64_t)st.st_dev;
    identity->index = (uint64_t)st.st_ino;
    return TRUE;
}

BOOL set_file_attributes(const char *path, DWORD attributes)
{
    std::string host;
    if (!resolve_or_fail(path, &host))
        return FALSE;
    // O_NOFOLLOW: a link planted at the path must not pass the change on;
    // O_NONBLOCK: a FIFO must not hang the open.
    int fd =
        open_retrying(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) {
        if (errno == ELOOP)
            set_last_error(ERROR_ACCESS_DENIED, ELOOP);
        else
            fail_on_path(host, errno, IO_WRITE);
        return FALSE;
    }
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISDIR(st.st_mode)) {
        // A folder keeps its mode: Windows' read-only flag never stops
        // changes inside a folder, while clearing its write bits would.
        mode_t mode = st.st_mode & 07777;
        mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY) != 0
                            ? mode & ~(mode_t)0222
                            : mode | (0222 & ~current_umask());
        if (wanted != mode && fchmod(fd, wanted) != 0)
            err = errno;
    }
    close(fd);
    if (err != 0) {
        fail_with_errno(err, IO_WRITE);
        return FALSE;
    }
    return TRUE;
}

namespace {

// FILETIME ticks (100 ns since 1601) between 1601-01-01 and 1970-01-01.
const uint64_t UNIX_EPOCH_TICKS = 116444736000000000ull;
const uint64_t TICKS_PER_SECOND = 10000000ull;

}  // namespace

// Floor division, so a time before 1970 keeps a non-negative nanosecond
// part. A null time, and as on Windows a time of 0 or of all bits set,
// leaves that time as it is.
static struct timespec timespec_from_filetime(const FILETIME *time)
{
    struct timespec ts;
    uint64_t ticks =
        time == nullptr ? 0 : ((uint64_t)time->dwHighDateTime << 32) | time->dwLowDateTime;
    if (ticks == 0 || ticks == ~(uint64_t)0) {
        ts.tv_sec = 0;
        ts.tv_nsec = UTIME_OMIT;
        return ts;
    }
    if (ticks >= UNIX_EPOCH_TICKS) {
        uint64_t since = ticks - UNIX_EPOCH_TICKS;
        ts.tv_sec = (time_t)(since / TICKS_PER_SECOND);
        ts.tv_nsec = (long)(since % TICKS_PER_SECOND) * 100;
    } else {
        uint64_t before = UNIX_EPOCH_TICKS - ticks;
        uint64_t remainder = before % TICKS_PER_SECOND;
        ts.tv_sec = -(time_t)(before / TICKS_PER_SECOND);
        ts.tv_nsec = 0;
        if (remainder != 0) {
            ts.tv_sec -= 1;
            ts.tv_nsec = (long)(TICKS_PER_SECOND - remainder) * 100;
        }
    }
    return ts;
}

BOOL set_file_time(HANDLE file, const FILETIME *, const FILETIME *last_access,
                   const FILETIME *last_write)
{
    int fd = fd_or_fail(file);
    if (fd < 0)
        return FALSE;
    struct timespec times[2] = {timespec_from_filetime(last_access),
                                timespec_from_filetime(last_write)};
    // futimens changing nothing never looks at the descriptor; Windows
    // still refuses a handle that is not open.
    bool changes = times[0].tv_nsec != UTIME_OMIT || times[1].tv_nsec != UTIME_OMIT;
    struct stat st;
    if (changes ? futimens(fd, times) != 0 : fstat(fd, &st) != 0) {
        fail_with_errno(errno, IO_WRITE);
        return FALSE;
    }
    return TRUE;
}

static FILETIME filetime_from_timespec(int64_t seconds, uint32_t nanoseconds)
{
    uint64_t ticks =
        (uint64_t)(seconds * (int64_t)TICKS_PER_SECOND + nanoseconds / 100) + UNIX_EPOCH_TICKS;
    FILETIME time;
    time.dwLowDateTime = (DWORD)ticks;
    time.dwHighDateTime = (DWORD)(ticks >> 32);
    return time;
}

BOOL describe_file(HANDLE file, file_facts *facts)
{
    int fd = fd_or_fail(file);
    if (fd < 0)
        return FALSE;
    struct statx sx;
    memset(&sx, 0, sizeof sx);
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        fail_with_errno(errno, IO_READ);
        return FALSE;
    }
    facts->attributes = S_ISDIR(sx.stx_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if ((sx.stx_mode & 0222) == 0)
        facts->attributes |= FILE_ATTRIBUTE_READONLY;
    facts->last_access_time = filetime_from_timespec(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    facts->last_write_time = filetime_from_timespec(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    // Without a birth time the last write is the nearest a file's creation can be said.
    facts->creation_time = (sx.stx_mask & STATX_BTIME) != 0
                               ? filetime_from_timespec(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                               : facts->last_write_time;
    facts->size = sx.stx_size;
    // As stat gives it, so that it equals identify_file's.
    facts->identity.volume = (uint64_t)makedev(sx.stx_dev_major, sx.stx_dev_minor);
    facts->identity.index = sx.stx_ino;
    facts->change_time = filetime_from_timespec(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
    return TRUE;
}

BOOL flush_folder(const char *folder)
{
    std::string host;
    if (!resolve_or_fail(folder[0] == '\0' ? "." : folder, &host))
        return FALSE;
    int fd = open_retrying(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) {
        fail_on_path(host, errno, IO_READ);
        return FALSE;
    }
    int err = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    if (err != 0) {
        fail_with_errno(err, IO_FLUSH);
        return FALSE;
    }
    return TRUE;
}

}  // namespace backend
