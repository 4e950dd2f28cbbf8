// platform_posix.cpp -- the POSIX backend of the platform table.
#include "platform/platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

// Carries out the Win32-shaped calls of `platform` with POSIX and Linux calls. Paths go through
// resolve_path, which turns a drive letter mapped in the environment into a host folder, and open
// files travel as descriptors inside a HANDLE. Failures are translated into Win32 numbers and kept
// in last_error for get_last_error. Keys share one console state: key_available and read_key open
// the terminal and enter raw mode, the decode functions turn bytes into key codes, and raw mode
// ends when a whole key has been delivered. The table at the end hands these functions to the
// program.
extern char **environ;

const char PATH_SEPARATOR = '/';

bool ends_with_separator(char c) { return c == '/' || c == ':'; }

namespace {

// One value for the whole process, not one per thread. A success normally leaves it alone, so it
// means something just after a call has failed.
DWORD last_error = ERROR_SUCCESS;

// ---------------------------------------------------------------- errors

enum io_direction { IO_READ, IO_WRITE };

// The one translation from errno to Win32 error numbers.
DWORD error_from_errno(int err, io_direction direction) {
    // The direction matters for EIO alone, which is a read fault or a write fault depending on
    // what was being done.
    switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOMEDIUM: return ERROR_NOT_READY;
    // This is what a non-blocking flock reports when another open file holds the lock, so
    // create_file's refusal reads as a sharing violation.
    case EWOULDBLOCK:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EBUSY: return ERROR_BUSY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EINVAL:
    case EILSEQ: return ERROR_INVALID_NAME;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EIO: return direction == IO_READ ? ERROR_READ_FAULT : ERROR_WRITE_FAULT;
    default: return ERROR_GEN_FAILURE;
    }
}

void fail_with_errno(int err, io_direction direction) {
    last_error = error_from_errno(err, direction);
}

// Windows tells a missing file (2) from a missing folder (3); errno does not.
bool parent_folder_exists(const std::string &path) {
    // Trailing slashes are skipped first, so "/a/b/" is checked for "/a". A bare name has the
    // current folder as its parent and a path of slashes is the root; both count as existing.
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return true;
    size_t slash = path.rfind('/', end);
    if (slash == std::string::npos) return true;
    std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat st;
    return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void fail_on_path(const std::string &path, int err, io_direction direction) {
    // The error arrives as a copy, because the stat inside parent_folder_exists may overwrite
    // errno. ENOTDIR needs no such test, since the translation already makes it a missing path.
    if (err == ENOENT && !parent_folder_exists(path)) {
        last_error = ERROR_PATH_NOT_FOUND;
    } else {
        fail_with_errno(err, direction);
    }
}

// ---------------------------------------------------------------- handles

HANDLE handle_from_fd(int fd) { return (HANDLE)(intptr_t)(fd + 1); }

// -1 for INVALID_HANDLE_VALUE, null and anything that cannot hold an fd.
int fd_from_handle(HANDLE handle) {
    // Handles hold the descriptor plus one, so descriptor 0 does not look like a null handle:
    // descriptor 3 travels as 4 and comes back as 3. Zero and negative values cover null,
    // INVALID_HANDLE_VALUE and the thread pseudo handle.
    intptr_t value = (intptr_t)handle;
    if (value <= 0 || value > INT_MAX) return -1;
    return (int)(value - 1);
}

// Negative, so fd_from_handle refuses it if it is passed to a file call. The priority functions
// ignore the handle they are given.
const HANDLE CURRENT_THREAD_PSEUDO_HANDLE = (HANDLE)(intptr_t)-2;

// What a search handle points to: allocated by find_first_file and freed by find_close. It holds a
// copy of the one match found.
struct find_record {
    WIN32_FIND_DATAA data;
};

// ---------------------------------------------------------------- drives

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Environment names are case-sensitive, so folding the letter lets "d:" and "D:" share one
// variable.
char upper_letter(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// Read at every call, so a change to the environment takes effect at once.
bool mapped_drive_folder(char letter, std::string *folder) {
    if (!is_ascii_letter(letter)) return false;
    char name[] = "KNITPACK_DRIVE_?";
    // sizeof counts the terminator, so minus two is the index of the '?': 'd' looks up
    // KNITPACK_DRIVE_D.
    name[sizeof name - 2] = upper_letter(letter);
    const char *value = getenv(name);
    // An empty value counts as unmapped, so *folder is never set to an empty string; resolve_path
    // relies on that when it looks at the last character.
    if (value == nullptr || value[0] == '\0') return false;
    *folder = value;
    return true;
}

bool mapped_drive_is_removable(char letter) {
    char name[] = "KNITPACK_DRIVE_?_TYPE";
    // Index 15 is the '?' after the 15 characters of "KNITPACK_DRIVE_". The letter is not checked
    // here; get_drive_type has done so through mapped_drive_folder.
    name[15] = upper_letter(letter);
    const char *value = getenv(name);
    return value != nullptr && strcasecmp(value, "removable") == 0;
}

bool has_drive_prefix(const char *path) {
    // The second byte is read once the first is known to be a letter, so an empty path is not read
    // past its end.
    return is_ascii_letter(path[0]) && path[1] == ':';
}

// The host path for a program path; ERROR_SUCCESS, or the error that stops
// every operation on it (a mapped drive whose folder is gone holds no medium).
DWORD resolve_path(const char *path, std::string *host) {
    if (path == nullptr) return ERROR_INVALID_NAME;
    std::string folder;
    // A letter without a mapping is no drive here: "C:x" is then an ordinary POSIX name and its
    // backslashes stay as they are.
    if (!has_drive_prefix(path) || !mapped_drive_folder(path[0], &folder)) {
        *host = path;
        return ERROR_SUCCESS;
    }
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_NOT_READY;
    std::string rest = path + 2;
    for (char &c : rest) {
        if (c == '\\') c = '/';
    }
    // Leading separators are dropped so the rest can be joined with exactly one. With D mapped to
    // /mnt/d, "D:\sub\f", "D:/sub/f" and "D:sub/f" all become "/mnt/d/sub/f", while "D:" and "D:\"
    // become the folder itself.
    size_t start = rest.find_first_not_of('/');
    *host = folder;
    if (start != std::string::npos) {
        if (host->back() != '/') host->push_back('/');
        host->append(rest, start, std::string::npos);
    }
    return ERROR_SUCCESS;
}

bool resolve_or_fail(const char *path, std::string *host) {
    // On false the error is already recorded, so callers return their own failure value at once.
    DWORD error = resolve_path(path, host);
    if (error == ERROR_SUCCESS) return true;
    last_error = error;
    return false;
}

// ---------------------------------------------------------------- files

DWORD attributes_of(const struct stat &st) {
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    // A file is read-only when nobody has a write bit: 0444 is read-only, 0644 and 0200 are
    // normal. A folder reports just the directory flag, whatever its mode.
    return (st.st_mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

// umask() can only be read by setting it; /proc reads it without a window
// in which a file could be created with the wrong mode.
mode_t current_umask() {
    FILE *status = fopen("/proc/self/status", "re");
    if (status != nullptr) {
        char line[256];
        unsigned int mask = 0;
        bool found = false;
        while (!found && fgets(line, sizeof line, status) != nullptr) {
            found = sscanf(line, "Umask: %o", &mask) == 1;
        }
        fclose(status);
        if (found) return (mode_t)mask;
    }
    // The way out when /proc gives no Umask line. Between these two calls the process runs with
    // mask 022, which files created by another thread would get.
    mode_t mask = umask(022);
    umask(mask);
    return mask;
}

int open_retrying(const char *path, int flags, mode_t mode) {
    int fd;
    do {
        // A signal may interrupt an open that waits, so it is tried again. On failure errno is
        // that of the last attempt, and callers read it straight away.
        fd = open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

HANDLE create_file(const char *path, DWORD access, DWORD share_mode, void *,
                   DWORD disposition, DWORD, HANDLE) {
    std::string host;
    if (!resolve_or_fail(path, &host)) return INVALID_HANDLE_VALUE;
    bool reading = (access & GENERIC_READ) != 0;
    bool writing = (access & GENERIC_WRITE) != 0;
    int flags = O_CLOEXEC | O_NOCTTY;
    // Without write access the file is opened for reading, even when neither access was asked for.
    flags |= reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    // Truncating waits for the lock, so a refused open leaves the file whole.
    bool truncate_when_locked = false;
    switch (disposition) {
    case OPEN_EXISTING: break;
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS:
        flags |= O_CREAT;
        // ftruncate needs a descriptor open for writing, so an open without write access truncates
        // at once instead of after the lock.
        if (writing) truncate_when_locked = true; else flags |= O_TRUNC;
        break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    default:
        last_error = ERROR_NOT_SUPPORTED;
        return INVALID_HANDLE_VALUE;
    }
    // Mode 0666 is what a new file asks for; the umask takes its bits away.
    int fd = open_retrying(host.c_str(), flags, 0666);
    if (fd < 0) {
        fail_on_path(host, errno, IO_READ);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    int err = 0;
    // POSIX lets a folder be opened for reading. Treating it as EISDIR makes the call fail with
    // access denied.
    if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (S_ISDIR(st.st_mode)) {
        err = EISDIR;
    }
    // Share mode 0 is the one value with an effect: it takes an exclusive lock without waiting.
    // The lock is advisory, so it holds off other openers that also use flock, not programs that
    // just write. Closing the file releases it.
    if (err == 0 && share_mode == 0) {
        int locked;
        do {
            locked = flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) err = errno;
    }
    // Devices and pipes have no length to cut, so truncation is for regular files.
    if (err == 0 && truncate_when_locked && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        err = errno;
    }
    // err was saved when the step failed, because close may change errno. The close also drops a
    // lock already taken.
    if (err != 0) {
        close(fd);
        fail_with_errno(err, IO_READ);
        return INVALID_HANDLE_VALUE;
    }
    return handle_from_fd(fd);
}

BOOL read_file(HANDLE file, void *buffer, DWORD count, DWORD *done, void *) {
    if (done != nullptr) *done = 0;
    int fd = fd_from_handle(file);
    if (fd < 0) {
        last_error = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    DWORD total = 0;
    while (total < count) {
        // One read may deliver fewer bytes than asked, from a pipe for example, so the loop goes
        // on until the count is met or the input ends. Success with *done below count therefore
        // means the end was reached.
        ssize_t n = read(fd, (char *)buffer + total, count - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            fail_with_errno(errno, IO_READ);
            // Bytes that arrived before the error are still reported, so the caller knows how much
            // of the buffer is filled.
            if (done != nullptr) *done = total;
            return FALSE;
        }
        if (n == 0) break;
        total += (DWORD)n;
    }
    if (done != nullptr) *done = total;
    return TRUE;
}

BOOL write_file(HANDLE file, const void *buffer, DWORD count, DWORD *done, void *) {
    if (done != nullptr) *done = 0;
    int fd = fd_from_handle(file);
    if (fd < 0) {
        last_error = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    DWORD total = 0;
    while (total < count) {
        // Partial writes are continued from where they stopped, so TRUE means the full count was
        // taken. On failure *done tells how much went out first.
        ssize_t n = write(fd, (const char *)buffer + total, count - total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that moves nothing without an error means no room.
            if (n < 0) fail_with_errno(errno, IO_WRITE); else last_error = ERROR_DISK_FULL;
            if (done != nullptr) *done = total;
            return FALSE;
        }
        total += (DWORD)n;
    }
    if (done != nullptr) *done = total;
    return TRUE;
}

BOOL flush_file_buffers(HANDLE file) {
    int fd = fd_from_handle(file);
    if (fd < 0) {
        last_error = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    // Waits until the system has passed the data to the device. An error from an earlier, delayed
    // write can surface here.
    if (fsync(fd) != 0) {
        fail_with_errno(errno, IO_WRITE);
        return FALSE;
    }
    return TRUE;
}

BOOL close_handle(HANDLE handle) {
    int fd = fd_from_handle(handle);
    if (fd < 0) {
        last_error = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    // On Linux the descriptor is gone even when close reports EINTR.
    if (close(fd) != 0 && errno != EINTR) {
        // A close can bring a late write error, hence the write direction. The descriptor is
        // released even so, and a second close could hit a file opened since.
        fail_with_errno(errno, IO_WRITE);
        return FALSE;
    }
    return TRUE;
}

DWORD get_file_size(HANDLE file, DWORD *high) {
    int fd = fd_from_handle(file);
    if (fd < 0) {
        last_error = ERROR_INVALID_HANDLE;
        return INVALID_FILE_SIZE;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        fail_with_errno(errno, IO_READ);
        return INVALID_FILE_SIZE;
    }
    uint64_t size = (uint64_t)st.st_size;
    // A 5 GiB file, 0x140000000 bytes, gives 1 here and 0x40000000 as the result. With a null
    // `high` the upper half is lost.
    if (high != nullptr) *high = (DWORD)(size >> 32);
    DWORD low = (DWORD)size;
    // A caller can only tell this size from a failure by the last error.
    if (low == INVALID_FILE_SIZE) last_error = ERROR_SUCCESS;
    return low;
}

BOOL delete_file(const char *path) {
    std::string host;
    if (!resolve_or_fail(path, &host)) return FALSE;
    struct stat st;
    // lstat looks at a link itself rather than its target, which is also what unlink removes.
    if (lstat(host.c_str(), &st) != 0) {
        fail_on_path(host, errno, IO_WRITE);
        return FALSE;
    }
    // Windows refuses to delete a folder or a read-only file; a link's own
    // mode always has write bits, so a link goes whatever its target is.
    if (S_ISDIR(st.st_mode) || (st.st_mode & 0222) == 0) {
        last_error = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    if (unlink(host.c_str()) != 0) {
        fail_on_path(host, errno, IO_WRITE);
        return FALSE;
    }
    return TRUE;
}

DWORD get_file_attributes(const char *path) {
    std::string host;
    if (!resolve_or_fail(path, &host)) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    // Links are followed, so a link shows its target's attributes and a dangling one counts as not
    // found.
    if (stat(host.c_str(), &st) != 0) {
        fail_on_path(host, errno, IO_READ);
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributes_of(st);
}

BOOL identify_file(const char *path, file_identity *identity) {
    std::string host;
    if (!resolve_or_fail(path, &host)) return FALSE;
    struct stat st;
    // stat follows links, so a link and its target get the same identity, as do two hard links to
    // one file. On failure *identity is left untouched.
    if (stat(host.c_str(), &st) != 0) {
        fail_on_path(host, errno, IO_READ);
        return FALSE;
    }
    identity->volume = (uint64_t)st.st_dev;
    identity->index = (uint64_t)st.st_ino;
    return TRUE;
}

BOOL set_file_attributes(const char *path, DWORD attributes) {
    std::string host;
    if (!resolve_or_fail(path, &host)) return FALSE;
    // O_NOFOLLOW: a link planted at the path must not pass the change on;
    // O_NONBLOCK: a FIFO must not hang the open.
    int fd = open_retrying(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) {
        // With O_NOFOLLOW, ELOOP is how a link at the end of the path shows itself.
        if (errno == ELOOP) last_error = ERROR_ACCESS_DENIED; else fail_on_path(host, errno, IO_WRITE);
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
        // The read-only flag alone is acted on. Setting it turns 0644 into 0444. Clearing it gives
        // back the write bits the umask allows: with 022, 0444 gains 0200 and becomes 0644.
        mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY) != 0
                            ? mode & ~(mode_t)0222
                            : mode | (0222 & ~current_umask());
        // A mode that is already right is not set again, so the call then succeeds even where the
        // caller does not own the file.
        if (wanted != mode && fchmod(fd, wanted) != 0) err = errno;
    }
    close(fd);
    if (err != 0) {
        fail_with_errno(err, IO_WRITE);
        return FALSE;
    }
    return TRUE;
}

// FILETIME ticks (100 ns since 1601) between 1601-01-01 and 1970-01-01.
const uint64_t UNIX_EPOCH_TICKS = 116444736000000000ull;
// One tick is 100 ns, which is why remainders are multiplied by 100 to get nanoseconds.
const uint64_t TICKS_PER_SECOND = 10000000ull;

// Floor division, so a time before 1970 keeps a non-negative nanosecond part.
struct timespec timespec_from_filetime(const FILETIME *time) {
    struct timespec ts;
    // A null time becomes UTIME_OMIT, which makes futimens leave that timestamp as it is.
    if (time == nullptr) {
        ts.tv_sec = 0;
        ts.tv_nsec = UTIME_OMIT;
        return ts;
    }
    uint64_t ticks = ((uint64_t)time->dwHighDateTime << 32) | time->dwLowDateTime;
    // The ticks are unsigned, so times before 1970 need their own branch; a plain subtraction
    // would wrap round to a huge value.
    if (ticks >= UNIX_EPOCH_TICKS) {
        uint64_t since = ticks - UNIX_EPOCH_TICKS;
        ts.tv_sec = (time_t)(since / TICKS_PER_SECOND);
        ts.tv_nsec = (long)(since % TICKS_PER_SECOND) * 100;
    } else {
        uint64_t before = UNIX_EPOCH_TICKS - ticks;
        uint64_t remainder = before % TICKS_PER_SECOND;
        ts.tv_sec = -(time_t)(before / TICKS_PER_SECOND);
        ts.tv_nsec = 0;
        // Borrows one second so the fraction counts forward. 1.5 seconds before 1970 is 15000000
        // ticks: -1 with 5000000 left over, which becomes -2 seconds plus 500000000 ns.
        if (remainder != 0) {
            ts.tv_sec -= 1;
            ts.tv_nsec = (long)(TICKS_PER_SECOND - remainder) * 100;
        }
    }
    return ts;
}

BOOL set_file_time(HANDLE file, const FILETIME *, const FILETIME *last_access,
                   const FILETIME *last_write) {
    int fd = fd_from_handle(file);
    if (fd < 0) {
        last_error = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    // futimens takes the access time first and the write time second. The creation time is
    // ignored, as futimens has no place for it.
    struct timespec times[2] = {timespec_from_filetime(last_access),
                                timespec_from_filetime(last_write)};
    if (futimens(fd, times) != 0) {
        fail_with_errno(errno, IO_WRITE);
        return FALSE;
    }
    return TRUE;
}

// '?' is one byte, '*' any run; nothing else is special.
bool wildcard_match(const char *pattern, const char *name) {
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*name != '\0') {
        // Remembers the star and where its run began, and first lets it match nothing.
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            // On a mismatch the last star takes one more byte and matching restarts after it. For
            // "*.001" and "a.0.001" the first dot fails at the second one, and the retry from
            // there matches. Going back to an earlier star is not needed.
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    // The name is used up, so the pattern must be too; stars left at its end have matched nothing.
    return *pattern == '\0';
}

HANDLE find_first_file(const char *pattern, WIN32_FIND_DATAA *found) {
    std::string host;
    if (!resolve_or_fail(pattern, &host)) return INVALID_HANDLE_VALUE;
    size_t slash = host.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".")
                         : slash == 0              ? std::string("/")
                                                   : host.substr(0, slash);
    // Wildcards work in the last part alone; the folder part is taken literally. A pattern ending
    // in a slash leaves this empty, which matches no entry.
    std::string name_pattern = slash == std::string::npos ? host : host.substr(slash + 1);
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) {
        if (errno == ENOENT || errno == ENOTDIR) last_error = ERROR_PATH_NOT_FOUND;
        else fail_with_errno(errno, IO_READ);
        return INVALID_HANDLE_VALUE;
    }
    // Directory order is arbitrary; byte order makes every run pick the same.
    std::string best;
    bool any = false;
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        // cFileName holds MAX_PATH bytes with the terminator, so a name of 260 bytes or more is
        // passed over. The copy below relies on this.
        if (strlen(name) >= MAX_PATH) continue;
        if (!wildcard_match(name_pattern.c_str(), name)) continue;
        if (!any || strcmp(name, best.c_str()) < 0) {
            best = name;
            any = true;
        }
    }
    if (!any) {
        closedir(dir);
        last_error = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    // Follows a link first and falls back on the link itself when its target is gone. Both calls
    // use the directory's descriptor, so closedir has to wait until after them.
    if (fstatat(dirfd(dir), best.c_str(), &st, 0) == 0 ||
        fstatat(dirfd(dir), best.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        attributes = attributes_of(st);
    }
    closedir(dir);
    find_record *record = (find_record *)calloc(1, sizeof(find_record));
    if (record == nullptr) {
        last_error = ERROR_NOT_ENOUGH_MEMORY;
        return INVALID_HANDLE_VALUE;
    }
    record->data.dwFileAttributes = attributes;
    memcpy(record->data.cFileName, best.c_str(), best.size() + 1);
    *found = record->data;
    return (HANDLE)record;
}

BOOL find_close(HANDLE search) {
    // Accepts what find_first_file returned on success, once. The block comes from calloc, so free
    // is its match.
    if (search == INVALID_HANDLE_VALUE || search == nullptr) {
        last_error = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    free(search);
    return TRUE;
}

DWORD get_last_error() { return last_error; }

UINT get_drive_type(const char *path) {
    if (path == nullptr || path[0] == '\0') return DRIVE_NO_ROOT_DIR;
    if (!has_drive_prefix(path)) return DRIVE_FIXED;
    std::string folder;
    // An unmapped letter is no drive, which lets callers treat "x:" as part of a name. The mapped
    // folder itself is not looked at here; resolve_path reports a missing one as not ready.
    if (!mapped_drive_folder(path[0], &folder)) return DRIVE_NO_ROOT_DIR;
    return mapped_drive_is_removable(path[0]) ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

// The cwd in drive form when it lies in a mapped folder, else as it is.
std::string shown_directory(const char *cwd) {
    // Both sides are compared as real paths, so a link on the way to either folder does not hide
    // the match.
    char *real_cwd = realpath(cwd, nullptr);
    if (real_cwd == nullptr) return cwd;
    std::string real(real_cwd);
    free(real_cwd);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string folder;
        if (!mapped_drive_folder(letter, &folder)) continue;
        char *real_folder = realpath(folder.c_str(), nullptr);
        if (real_folder == nullptr) continue;
        std::string root(real_folder);
        free(real_folder);
        std::string drive = std::string(1, letter) + ":";
        if (real == root) return drive;
        // The closing slash keeps neighbours apart: with D mapped to /mnt/d, "/mnt/d/work" becomes
        // "D:/work" but "/mnt/data" does not match. The folder itself was handled above as "D:".
        // When several letters fit, the first in the alphabet wins.
        std::string prefix = root.back() == '/' ? root : root + "/";
        if (real.compare(0, prefix.size(), prefix) == 0) {
            return drive + "/" + real.substr(prefix.size());
        }
    }
    return cwd;
}

DWORD get_current_directory(DWORD size, char *buffer) {
    // With a null buffer getcwd allocates one of the right size, freed below once the shown form
    // has been made.
    char *cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) {
        fail_with_errno(errno, IO_READ);
        return 0;
    }
    std::string shown = shown_directory(cwd);
    free(cwd);
    DWORD length = (DWORD)shown.size();
    // A buffer that is too small gets nothing, and the result is the size needed with the
    // terminator. "D:/work" has 7 characters: size 8 returns 7, size 7 returns 8. Zero is a
    // failure.
    if (buffer == nullptr || length + 1 > size) return length + 1;
    memcpy(buffer, shown.c_str(), shown.size() + 1);
    return length;
}

// ---------------------------------------------------------------- priority

// The idle I/O class keeps the copy from starving other programs' disk use;
// unlike a nice value it can be put back without privilege.
const int IOPRIO_WHO_PROCESS = 1;
// The I/O class sits above the 13 bits of its level; class 3 is the idle one.
const int IOPRIO_IDLE = 3 << 13;

// saved_io_priority holds a real value while this is true, and set_thread_priority keeps the two
// in step.
bool io_priority_lowered = false;
long saved_io_priority = 0;

HANDLE get_current_thread() { return CURRENT_THREAD_PSEUDO_HANDLE; }

int get_thread_priority(HANDLE) {
    // Answers from the flag set here, not from the system, so a priority changed by other means
    // does not show.
    return io_priority_lowered ? THREAD_PRIORITY_LOWEST : THREAD_PRIORITY_NORMAL;
}

BOOL set_thread_priority(HANDLE, int priority) {
    if (priority == THREAD_PRIORITY_LOWEST) {
        // The old value is saved on the first lowering. A second request would otherwise save the
        // idle class, and the original could not be put back.
        if (!io_priority_lowered) {
            long current = syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, 0);
            if (current < 0) {
                fail_with_errno(errno, IO_READ);
                return FALSE;
            }
            saved_io_priority = current;
        }
        if (syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, IOPRIO_IDLE) != 0) {
            fail_with_errno(errno, IO_WRITE);
            return FALSE;
        }
        io_priority_lowered = true;
        return TRUE;
    }
    // A priority other than the lowest means "put it back". If that fails the flag stays set, so a
    // later call can try again.
    if (io_priority_lowered) {
        if (syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, saved_io_priority) != 0) {
            fail_with_errno(errno, IO_WRITE);
            return FALSE;
        }
        io_priority_lowered = false;
    }
    return TRUE;
}

BOOL beep(DWORD, DWORD) {
    // O_NONBLOCK: a terminal stopped by Ctrl+S must not hang the program.
    int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    // The pitch and length are ignored. Without a terminal the beep is silently left out, and the
    // call still succeeds.
    if (fd >= 0) {
        ssize_t written = write(fd, "\a", 1);
        (void)written;
        close(fd);
    }
    return TRUE;
}

const char *temp_folder() {
    const char *value = nullptr;
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        // getenv would miss "Temp" or "temp", so the environment is walked and compared without
        // regard to case. The first match ends the search even when empty; TMPDIR and then /tmp
        // follow. The result points into the environment or at a literal and is not to be freed.
        if (strncasecmp(*entry, "TEMP=", 5) == 0) {
            value = *entry + 5;
            break;
        }
    }
    if (value != nullptr && value[0] != '\0') return value;
    const char *tmpdir = getenv("TMPDIR");
    if (tmpdir != nullptr && tmpdir[0] != '\0') return tmpdir;
    return "/tmp";
}

// calloc may return null for zero bytes, which would look like a lack of memory, so at least one
// byte is asked for.
void *allocate_zeroed(size_t size) { return calloc(1, size == 0 ? 1 : size); }

void release_memory(void *block) { free(block); }

// ---------------------------------------------------------------- console

// How long a key's later bytes may lag its first: a terminal sends a whole
// sequence at once, a person cannot type that fast.
const int SEQUENCE_GAP_MS = 30;
// How long key_available waits, so a polling loop does not burn a core.
const int KEY_POLL_MS = 50;

// Both are negative, so they cannot be mistaken for a byte from 0 to 255, and a test for "below
// zero" catches either.
const int BYTE_ENDED = -1;
const int BYTE_TIMEOUT = -2;

const int ENDING_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
const int ENDING_SIGNAL_COUNT = (int)(sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0]);

// The one record of the console, also read by the signal handlers. `saved` and `raw_mode` are
// filled before `raw` is set, and taken[i] and previous[i] belong to ENDING_SIGNALS[i].
struct console_state {
    bool opened;
    int fd;
    bool terminal;
    bool ended;
    int pending;  // second code of an extended key, or -1
    unsigned char unread[8];  // bytes looked at but not yet delivered
    int unread_count;
    bool raw;
    bool exit_hook_set;
    struct termios saved;
    struct termios raw_mode;
    bool taken[ENDING_SIGNAL_COUNT];
    struct sigaction previous[ENDING_SIGNAL_COUNT];
    bool stop_taken;
    struct sigaction previous_stop;
};

console_state console = {};

void open_console() {
    if (console.opened) return;
    console.opened = true;
    // The record starts as zeros, but 0 is a possible second code, so "nothing pending" has to be
    // set here before the first test.
    console.pending = -1;
    // The controlling terminal is reached even when standard input is redirected. Without one,
    // standard input is read instead, and raw mode is entered if that is a terminal.
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        console.fd = fd;
        console.terminal = true;
        return;
    }
    console.fd = 0;
    console.terminal = isatty(0) != 0;
}

void on_ending_signal(int signal_number) {
    // Put back first, since the process normally ends when the handler returns. The calls here are
    // ones POSIX allows inside a handler.
    tcsetattr(console.fd, TCSANOW, &console.saved);
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);  // delivered, with its default effect, on return
}

// Stops with the terminal as found, and takes raw mode up again when continued.
void on_stop_signal(int) {
    // The handler may interrupt code that is about to look at errno, so its value is kept across
    // the stop.
    int saved_errno = errno;
    tcsetattr(console.fd, TCSANOW, &console.saved);
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    struct sigaction own;
    sigaction(SIGTSTP, &default_action, &own);
    raise(SIGTSTP);
    sigset_t stop_set;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, SIGTSTP);
    // The signal is blocked while its handler runs, so the raised one waits until this line and
    // the process stops here. What follows runs after it is continued: the handler is installed
    // again, then raw mode.
    sigprocmask(SIG_UNBLOCK, &stop_set, nullptr);
    sigaction(SIGTSTP, &own, nullptr);
    tcsetattr(console.fd, TCSANOW, &console.raw_mode);
    errno = saved_errno;
}

// Only signals left at their default are taken: an ignored one stays ignored
// and a program's own handler stays in charge.
bool take_signal(int signal_number, void (*handler)(int), struct sigaction *previous) {
    if (sigaction(signal_number, nullptr, previous) != 0) return false;
    if ((previous->sa_flags & SA_SIGINFO) != 0 || previous->sa_handler != SIG_DFL) return false;
    // No flags are set, SA_RESTART included, so an interrupted poll or read can return EINTR. The
    // loops in wait_readable and next_byte retry.
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    return sigaction(signal_number, &action, nullptr) == 0;
}

void leave_raw_mode() {
    // Makes repeated calls harmless, which the exit hook needs, since raw mode has usually ended
    // by then.
    if (!console.raw) return;
    // The terminal goes back before the handlers do, so a signal in between still meets a handler
    // that restores it.
    tcsetattr(console.fd, TCSANOW, &console.saved);
    for (int i = 0; i < ENDING_SIGNAL_COUNT; ++i) {
        if (console.taken[i]) sigaction(ENDING_SIGNALS[i], &console.previous[i], nullptr);
        console.taken[i] = false;
    }
    if (console.stop_taken) sigaction(SIGTSTP, &console.previous_stop, nullptr);
    console.stop_taken = false;
    console.raw = false;
}

void enter_raw_mode() {
    if (console.raw || !console.terminal || console.ended) return;
    // Without the saved settings there is nothing to go back to, so raw mode is not entered.
    if (tcgetattr(console.fd, &console.saved) != 0) return;
    console.raw_mode = console.saved;
    // Bytes arrive one by one and without echo. ISIG is left alone, so Ctrl+C and Ctrl+Z still
    // send their signals and reach the handlers.
    console.raw_mode.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ECHONL | IEXTEN);
    // With the carriage-return mapping off, Enter arrives as 13 and not as 10. With IXON off,
    // Ctrl+S and Ctrl+Q arrive as keys.
    console.raw_mode.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR | IXON);
    console.raw_mode.c_cc[VMIN] = 1;
    console.raw_mode.c_cc[VTIME] = 0;
    // The handlers go in before the terminal is switched, so there is no moment when an ending
    // signal could leave it raw.
    for (int i = 0; i < ENDING_SIGNAL_COUNT; ++i) {
        console.taken[i] = take_signal(ENDING_SIGNALS[i], on_ending_signal, &console.previous[i]);
    }
    console.stop_taken = take_signal(SIGTSTP, on_stop_signal, &console.previous_stop);
    // Registered once per process; after a failure the next call tries again.
    if (!console.exit_hook_set) console.exit_hook_set = atexit(leave_raw_mode) == 0;
    console.raw = true;
    // TCSANOW: keys typed before the wait must survive the switch.
    tcsetattr(console.fd, TCSANOW, &console.raw_mode);
}

void unread_byte(int byte) {
    if (console.unread_count == (int)sizeof console.unread) return;
    // Goes in front of what is waiting, so several bytes must be handed back last one first. One
    // key's decoding returns at most three, well within the eight places.
    memmove(console.unread + 1, console.unread, (size_t)console.unread_count);
    console.unread[0] = (unsigned char)byte;
    ++console.unread_count;
}

// True once input is readable or has ended; false after timeout_ms
// (negative: no limit).
bool wait_readable(int timeout_ms) {
    while (!console.ended) {
        struct pollfd poller = {console.fd, POLLIN, 0};
        int ready = poll(&poller, 1, timeout_ms);
        // The full timeout starts again after a signal.
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return false;
        // Input that arrived before a hang-up is reported with it, so testing for POLLIN first
        // lets those bytes be read.
        if (ready > 0 && (poller.revents & POLLIN) != 0) return true;
        console.ended = true;  // hung up, or an error, with nothing to read
    }
    return true;
}

// The next byte, BYTE_TIMEOUT when none comes within timeout_ms (negative:
// wait as long as it takes), or BYTE_ENDED.
int next_byte(int timeout_ms) {
    // Bytes handed back come before new input and need no waiting, whatever the timeout.
    if (console.unread_count > 0) {
        int byte = console.unread[0];
        --console.unread_count;
        memmove(console.unread, console.unread + 1, (size_t)console.unread_count);
        return byte;
    }
    while (!console.ended) {
        // With a negative timeout the poll is skipped and the read itself does the waiting.
        if (timeout_ms >= 0 && !wait_readable(timeout_ms)) return BYTE_TIMEOUT;
        unsigned char byte;
        ssize_t n = read(console.fd, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) continue;
        // Happens on a descriptor set to non-blocking. An unlimited wait then goes through poll
        // instead of spinning on read.
        if (n < 0 && errno == EAGAIN) {
            if (timeout_ms >= 0) return BYTE_TIMEOUT;
            wait_readable(-1);
            continue;
        }
        console.ended = true;
    }
    return BYTE_ENDED;
}

int extended_key(int prefix, int code) {
    // An extended key is two results of read_key: the prefix now, and this code on the next call.
    console.pending = code;
    return prefix;
}

const int CURSOR_PREFIX = 224;
const int FUNCTION_PREFIX = 0;

int cursor_key_for_letter(int final_byte) {
    switch (final_byte) {
    case 'A': return extended_key(CURSOR_PREFIX, 72);
    case 'B': return extended_key(CURSOR_PREFIX, 80);
    case 'C': return extended_key(CURSOR_PREFIX, 77);
    case 'D': return extended_key(CURSOR_PREFIX, 75);
    case 'H': return extended_key(CURSOR_PREFIX, 71);
    case 'F': return extended_key(CURSOR_PREFIX, 79);
    case 'P':
    case 'Q':
    case 'R':
    // F1 to F4 are P to S, with codes 59 to 62: 'R' gives 59 + 2 = 61, F3.
    case 'S': return extended_key(FUNCTION_PREFIX, 59 + (final_byte - 'P'));
    // Unknown sequences become the pair 224, 0, so their bytes do not turn up as typed characters.
    default: return extended_key(CURSOR_PREFIX, 0);
    }
}

int key_for_number(int number) {
    switch (number) {
    case 1:
    case 7: return extended_key(CURSOR_PREFIX, 71);
    case 2: return extended_key(CURSOR_PREFIX, 82);
    case 3: return extended_key(CURSOR_PREFIX, 83);
    case 4:
    case 8: return extended_key(CURSOR_PREFIX, 79);
    case 5: return extended_key(CURSOR_PREFIX, 73);
    case 6: return extended_key(CURSOR_PREFIX, 81);
    case 11:
    case 12:
    case 13:
    case 14:
    // These numbers have gaps, so F1 to F5 and F6 to F10 are counted from separate starts: 15
    // gives 63 for F5, and 17 gives 64 for F6.
    case 15: return extended_key(FUNCTION_PREFIX, 59 + (number - 11));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return extended_key(FUNCTION_PREFIX, 64 + (number - 17));
    case 23: return extended_key(CURSOR_PREFIX, 133);
    case 24: return extended_key(CURSOR_PREFIX, 134);
    default: return extended_key(CURSOR_PREFIX, 0);
    }
}

// After ESC '['. Modifiers ("1;5") follow the key's number and change nothing.
int decode_csi() {
    int byte = next_byte(SEQUENCE_GAP_MS);
    if (byte < 0) return '[';  // ESC then '[' alone: Alt+[
    if (byte == '[') {
        // The Linux console's F1..F5: ESC [ [ A..E.
        int letter = next_byte(SEQUENCE_GAP_MS);
        if (letter >= 'A' && letter <= 'E') return extended_key(FUNCTION_PREFIX, 59 + (letter - 'A'));
        if (letter >= 0) unread_byte(letter);
        return extended_key(CURSOR_PREFIX, 0);
    }
    int number = 0;
    bool number_done = false;
    bool plain_number = true;  // only digits before the first ';'
    int length = 0;
    // Bytes 0x20 to 0x3F are parameters, and the first one above them ends the sequence. For
    // "1;5C" the number is 1, the 5 is passed over, and 'C' gives the right arrow: 224, then 77.
    while (byte >= 0x20 && byte <= 0x3F) {
        if (!number_done) {
            // The limit keeps the number from overflowing: it can reach 9999, and a further digit
            // marks the sequence as unknown.
            if (byte >= '0' && byte <= '9' && number < 1000) {
                number = number * 10 + (byte - '0');
            } else if (byte == ';') {
                number_done = true;
            } else {
                plain_number = false;
            }
        }
        ++length;
        byte = next_byte(SEQUENCE_GAP_MS);
    }
    // The sequence broke off or met a byte that cannot end it. Such a byte is handed back, as it
    // may begin the next key.
    if (byte < 0x40 || byte > 0x7E) {
        if (byte >= 0) unread_byte(byte);
        return extended_key(CURSOR_PREFIX, 0);
    }
    if (!plain_number) return extended_key(CURSOR_PREFIX, 0);
    if (byte == '~') return key_for_number(number);
    // A letter key carries no number or 1; anything else is a report, not a key.
    if (length > 0 && number != 1) return extended_key(CURSOR_PREFIX, 0);
    return cursor_key_for_letter(byte);
}

// After ESC 'O'.
int decode_ss3() {
    int byte = next_byte(SEQUENCE_GAP_MS);
    if (byte < 0) return 'O';  // Alt+O
    // Modifier digits are skipped, at most eight bytes of them, so a stream of digits cannot hold
    // the decoder here.
    for (int i = 0; i < 8 && ((byte >= '0' && byte <= '9') || byte == ';'); ++i) {
        byte = next_byte(SEQUENCE_GAP_MS);
    }
    if (byte < 0x40 || byte > 0x7E) {
        if (byte >= 0) unread_byte(byte);
        return extended_key(CURSOR_PREFIX, 0);
    }
    return cursor_key_for_letter(byte);
}

// A UTF-8 sequence becomes its code point when that fits a byte, else '?';
// a broken one is read as Latin-1, one byte a key.
int decode_utf8(int lead) {
    int needed;
    uint32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        code = (uint32_t)lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        code = (uint32_t)lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        code = (uint32_t)lead & 0x07;
    } else {
        // Continuation bytes, 0xC0, 0xC1 and values above 0xF4 cannot start a sequence and count
        // as one Latin-1 key.
        return lead;
    }
    int got[3];
    int count = 0;
    while (count < needed) {
        int byte = next_byte(SEQUENCE_GAP_MS);
        if (byte < 0) break;
        if ((byte & 0xC0) != 0x80) {
            unread_byte(byte);
            break;
        }
        got[count++] = byte;
        // Each byte adds six bits. C3 A9 starts with 3 and becomes 3 * 64 + 41 = 233, which fits a
        // byte; E2 82 AC gives 0x20AC and is returned as '?'.
        code = (code << 6) | ((uint32_t)byte & 0x3F);
    }
    // Turns away sequences cut short, values written with more bytes than they need, such as E0 80
    // 80, surrogates, and codes beyond the Unicode range.
    bool valid = count == needed && !(needed == 2 && code < 0x800) &&
                 !(needed == 3 && code < 0x10000) && !(code >= 0xD800 && code <= 0xDFFF) &&
                 code <= 0x10FFFF;
    if (!valid) {
        // Handed back in reverse, so next_byte gives them out in the order they came.
        for (int i = count - 1; i >= 0; --i) unread_byte(got[i]);
        return lead;
    }
    return code <= 0xFF ? (int)code : '?';
}

int decode_plain(int byte) {
    if (byte == 127) return 8;  // the Backspace key sends DEL
    if (byte >= 0x80) return decode_utf8(byte);
    return byte;
}

int decode_escape() {
    // The short wait tells the Esc key from a sequence: with nothing close behind it, it was the
    // key itself.
    int byte = next_byte(SEQUENCE_GAP_MS);
    if (byte < 0 || byte == 0) return 27;
    if (byte == '[') return decode_csi();
    if (byte == 'O') return decode_ss3();
    if (byte == 27) {
        // The second ESC may start a sequence of its own: ESC ESC [ A is read as Esc and then as
        // the up arrow.
        unread_byte(byte);
        return 27;
    }
    return decode_plain(byte);  // Alt+key: the key itself
}

int decode_key() {
    for (;;) {
        int byte = next_byte(-1);
        if (byte == BYTE_ENDED) return KEY_INPUT_ENDED;
        if (byte == 0) continue;  // NUL is not a character
        if (byte == 27) return decode_escape();
        return decode_plain(byte);
    }
}

bool key_available() {
    open_console();
    enter_raw_mode();
    // Ended input counts as available, so a polling loop goes on to read_key and gets
    // KEY_INPUT_ENDED. Raw mode stays on after this returns, so keys typed between polls are not
    // echoed; read_key ends it.
    if (console.pending >= 0 || console.unread_count > 0 || console.ended) return true;
    return wait_readable(KEY_POLL_MS);
}

int read_key() {
    open_console();
    // The second code of an extended key goes out before new input is looked at.
    if (console.pending >= 0) {
        int code = console.pending;
        console.pending = -1;
        leave_raw_mode();
        return code;
    }
    enter_raw_mode();
    int code = decode_key();
    // Raw mode lasts until the whole key, both codes of it, is delivered.
    if (console.pending < 0) leave_raw_mode();
    return code;
}

}  // namespace

// ---------------------------------------------------------------- file facts
// For the companion tools.

namespace {

FILETIME filetime_from_timespec(int64_t seconds, uint32_t nanoseconds) {
    // The reverse of timespec_from_filetime, dropping what is below 100 ns. A time before 1970
    // gives a negative count, and adding the epoch wraps it back into range: -1 second plus
    // 999999900 ns is one tick before the epoch.
    uint64_t ticks = (uint64_t)(seconds * (int64_t)TICKS_PER_SECOND + nanoseconds / 100) +
                     UNIX_EPOCH_TICKS;
    FILETIME time;
    time.dwLowDateTime = (DWORD)ticks;
    time.dwHighDateTime = (DWORD)(ticks >> 32);
    return time;
}

BOOL describe_file(HANDLE file, file_facts *facts) {
    int fd = fd_from_handle(file);
    if (fd < 0) {
        last_error = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    struct statx sx;
    memset(&sx, 0, sizeof sx);
    // The empty path with AT_EMPTY_PATH asks about the open descriptor itself, so the answer stays
    // with this file even if its name now leads elsewhere.
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        fail_with_errno(errno, IO_READ);
        return FALSE;
    }
    // A plain file is marked "archive" here, where attributes_of says "normal", and a folder can
    // also be read-only.
    facts->attributes = S_ISDIR(sx.stx_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if ((sx.stx_mode & 0222) == 0) facts->attributes |= FILE_ATTRIBUTE_READONLY;
    facts->last_access_time = filetime_from_timespec(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    facts->last_write_time = filetime_from_timespec(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    // Not every file system records a birth time, and the mask tells whether one was given. The
    // last write time stands in for it.
    facts->creation_time = (sx.stx_mask & STATX_BTIME) != 0
                               ? filetime_from_timespec(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                               : facts->last_write_time;
    facts->size = sx.stx_size;
    return TRUE;
}

BOOL get_disk_free_space(const char *folder, uint64_t *free_to_caller) {
    std::string host;
    if (!resolve_or_fail(folder, &host)) return FALSE;
    // An empty string is no valid path for statvfs, so it is taken as the current folder.
    if (host.empty()) host = ".";
    struct statvfs vfs;
    int result;
    do {
        result = statvfs(host.c_str(), &vfs);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        fail_on_path(host, errno, IO_READ);
        return FALSE;
    }
    *free_to_caller = (uint64_t)vfs.f_bavail * (uint64_t)vfs.f_frsize;
    return TRUE;
}

}  // namespace

// Filled by position, so the order must follow the rows of calls.def. Several entries share a
// signature, close_handle and find_close among them, and swapping two of those would still
// compile.
const platform_table platform_native = {
    create_file,
    read_file,
    write_file,
    flush_file_buffers,
    close_handle,
    get_file_size,
    delete_file,
    get_file_attributes,
    identify_file,
    set_file_attributes,
    set_file_time,
    find_first_file,
    find_close,
    get_last_error,
    get_drive_type,
    get_current_directory,
    get_current_thread,
    get_thread_priority,
    set_thread_priority,
    beep,
    key_available,
    read_key,
    temp_folder,
    allocate_zeroed,
    release_memory,
    describe_file,
    get_disk_free_space,
};

// Placed after platform_native in the same source, so the copy is made from a table that is
// already filled.
platform_table platform = platform_native;
