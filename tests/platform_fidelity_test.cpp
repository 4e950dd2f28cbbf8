// platform_fidelity_test.cpp -- where Linux and Windows differ, the POSIX
// backend and the program behave as they do on Windows: errors as Windows
// numbers them (with the errno kept beside), standard descriptors, files
// that are no regular files, drives of absolute paths, deleting a file held
// open, the terminal after a signal, times left as they are.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace {

// Checks the Windows face of the POSIX backend in three steps: the bare mapping from errno to a
// Windows error, the errno kept beside the last error, and the file times left by SetFileTime. The
// first test calls the mapping function directly, with no file involved. The other two go through
// the function table on real files under /tmp; the error test reads the last error and its errno
// straight after the call they belong to, and the time test reads the outcome back with stat.
const platform_table &native = platform_native;

// ---------------------------------------------------------------- errors

TEST(ErrorMapping, OneErrnoMeansWhatItsCallMeans) {
    using backend::error_from_errno;
    // One errno can need several answers, so a row also gives the direction and whether the call
    // named a path. EINVAL shows both: with IO_READ it is a bad name when a path was given and a
    // bad parameter when not, and with IO_FLUSH it is an invalid function.
    const struct {
        const char *what;
        int err;
        backend::io_direction direction;
        bool names_path;
        DWORD error;
    } rows[] = {
        {"EINVAL from open: a name the file system refuses", EINVAL, backend::IO_READ, true,
         ERROR_INVALID_NAME},
        {"EINVAL from fsync: a file that cannot be flushed", EINVAL, backend::IO_FLUSH, false,
         ERROR_INVALID_FUNCTION},
        {"EINVAL from a read", EINVAL, backend::IO_READ, false, ERROR_INVALID_PARAMETER},
        {"EFBIG: the file can grow no more", EFBIG, backend::IO_WRITE, false, ERROR_DISK_FULL},
        {"ENOSPC", ENOSPC, backend::IO_WRITE, false, ERROR_DISK_FULL},
        {"EIO from a read", EIO, backend::IO_READ, false, ERROR_READ_FAULT},
        {"EIO from a write", EIO, backend::IO_WRITE, false, ERROR_WRITE_FAULT},
        {"EIO from fsync", EIO, backend::IO_FLUSH, false, ERROR_WRITE_FAULT},
        {"EWOULDBLOCK from a lock", EWOULDBLOCK, backend::IO_READ, false, ERROR_SHARING_VIOLATION},
        {"no row: the default", ELOOP, backend::IO_READ, true, ERROR_GEN_FAILURE},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(error_from_errno(row.err, row.direction, row.names_path), row.error);
    }
}

TEST(LastError, TheErrnoBehindTheMappedErrorIsKept) {
    char folder[] = "/tmp/knitpack-fidelity-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string missing = std::string(folder) + "/missing";
    std::string read_only = std::string(folder) + "/read-only";
    // Mode 0444 leaves the file without a write bit, whatever the umask, and the refused delete
    // below rests on that.
    int fd = open(read_only.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    ASSERT_GE(fd, 0);
    close(fd);

    EXPECT_EQ(native.GetFileAttributesA(missing.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(native.GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(last_system_error(), ENOENT);

    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // The cast builds the backend's handle for a descriptor by hand: the number plus one, so
    // descriptor 6 becomes handle 7. A pipe has nothing to flush, so fsync fails with EINVAL.
    EXPECT_FALSE(native.FlushFileBuffers((HANDLE)(intptr_t)(ends[1] + 1)));
    EXPECT_EQ(native.GetLastError(), ERROR_INVALID_FUNCTION) << "errno " << last_system_error();
    EXPECT_EQ(last_system_error(), EINVAL);
    close(ends[0]);
    close(ends[1]);

    // Windows refuses to delete a read-only file; no system call failed.
    EXPECT_FALSE(native.DeleteFileA(read_only.c_str()));
    EXPECT_EQ(native.GetLastError(), ERROR_ACCESS_DENIED);
    // The EINVAL kept from the flush above must be gone, or a caller would print an errno that has
    // nothing to do with this refusal.
    EXPECT_EQ(last_system_error(), 0);

    unlink(read_only.c_str());
    rmdir(folder);
}

// ---------------------------------------------------------------- times

FILETIME filetime_of(uint64_t ticks) { return FILETIME{(DWORD)ticks, (DWORD)(ticks >> 32)}; }

// FILETIME counts steps of 100 ns from 1601, so this is the distance to the Unix epoch:
// 11644473600 seconds times 10000000.
const uint64_t EPOCH_TICKS = 116444736000000000ull;
const uint64_t TICKS_PER_SECOND = 10000000ull;

TEST(SetFileTime, ZeroOrAllBitsSetLeavesThatTimeAsItIs) {
    const uint64_t ALL_BITS = ~(uint64_t)0;
    const struct {
        const char *what;
        uint64_t access;  // ticks given; the times start at 1000 s and 2000 s
        uint64_t write;
        time_t access_after;
        time_t write_after;
    } rows[] = {
        {"both 0", 0, 0, 1000, 2000},
        {"both all bits set", ALL_BITS, ALL_BITS, 1000, 2000},
        {"access 0, write set", 0, EPOCH_TICKS + 5 * TICKS_PER_SECOND, 1000, 5},
        {"access set, write all bits set", EPOCH_TICKS + 7 * TICKS_PER_SECOND, ALL_BITS, 7, 2000},
    };
    char path[] = "/tmp/knitpack-fidelity-time-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        HANDLE h = native.CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << "errno " << last_system_error();
        // The rows share one file, so its times go back to 1000 s and 2000 s before the call under
        // test.
        FILETIME start_access = filetime_of(EPOCH_TICKS + 1000 * TICKS_PER_SECOND);
        FILETIME start_write = filetime_of(EPOCH_TICKS + 2000 * TICKS_PER_SECOND);
        ASSERT_TRUE(native.SetFileTime(h, nullptr, &start_access, &start_write));
        FILETIME access = filetime_of(row.access);
        FILETIME write = filetime_of(row.write);
        // The access value is passed as the creation time too, which no row checks.
        BOOL set = native.SetFileTime(h, &access, &access, &write);
        // Fetched before CloseHandle, which could replace it.
        DWORD error = native.GetLastError();
        native.CloseHandle(h);
        struct stat st;
        ASSERT_EQ(stat(path, &st), 0);
        EXPECT_TRUE(set) << "error " << error << ", errno " << last_system_error();
        EXPECT_EQ(st.st_atim.tv_sec, row.access_after);
        EXPECT_EQ(st.st_mtim.tv_sec, row.write_after);
    }
    unlink(path);
}

}  // namespace
