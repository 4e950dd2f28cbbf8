// names.cpp -- what is done to a file by its name: removed, renamed, its
// attributes read and set, its identity, and its folder flushed.
#include "platform/posix/internal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backend {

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
