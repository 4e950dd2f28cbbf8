// times.cpp -- a file's times set, and told with the rest of its facts.
#include "platform/posix/internal.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>

namespace backend {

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

}  // namespace backend
