// posix_errors_handles_test.cpp -- the POSIX backend's last error for every
// failing call, and what its handles refuse, against the real system.
#include "tests/platform/posix_scratch.h"

namespace {

// ---------------------------------------------------------------- errors

// What an error row's call returns when it did not fail at all.
const DWORD DID_NOT_FAIL = 0xFFFF0000u;

// The failing call is made while the argument is worked out, so it has finished before
// GetLastError is asked. Rows also return DID_NOT_FAIL when their preparation fails, which matches
// no expected error and so fails the row.
DWORD error_unless(bool failed) { return failed ? native.GetLastError() : DID_NOT_FAIL; }

struct error_case {
    // Shown in the trace when the row fails.
    const char *what;
    // Makes the failing call in `dir` and returns the last error it left.
    DWORD (*error_of)(const std::string &dir);
    DWORD error;
};

// All rows run in the same folder, one after another. A new row must not create "nope" or "nodir",
// which others need to be missing.
const error_case ERROR_CASES[] = {
    {"missing file", [](const std::string &dir) {
         return error_unless(open_at(dir + "/nope", GENERIC_READ, OPEN_EXISTING) == INVALID_HANDLE_VALUE);
     }, ERROR_FILE_NOT_FOUND},
    {"missing folder", [](const std::string &dir) {
         return error_unless(open_at(dir + "/nodir/new", GENERIC_WRITE, CREATE_NEW) == INVALID_HANDLE_VALUE);
     }, ERROR_PATH_NOT_FOUND},
    {"existing file for CREATE_NEW", [](const std::string &dir) {
         // The file has to be there first, or CREATE_NEW would succeed.
         if (!write_file(dir + "/old", "x")) return DID_NOT_FAIL;
         return error_unless(open_at(dir + "/old", GENERIC_WRITE, CREATE_NEW) == INVALID_HANDLE_VALUE);
     }, ERROR_FILE_EXISTS},
    {"folder opened for writing", [](const std::string &dir) {
         return error_unless(open_at(dir, GENERIC_WRITE, OPEN_EXISTING) == INVALID_HANDLE_VALUE);
     }, ERROR_ACCESS_DENIED},
    {"name too long", [](const std::string &dir) {
         // 300 characters are more than the 255 that common file systems allow for one name, so
         // the name itself is refused before any question of whether it exists.
         return error_unless(open_at(dir + "/" + std::string(300, 'n'), GENERIC_READ, OPEN_EXISTING) ==
                             INVALID_HANDLE_VALUE);
     }, ERROR_FILENAME_EXCED_RANGE},
    // Devices are no files to CreateFileA: their handles come from open().
    {"full device", [](const std::string &) {
         // Linux opens this device normally and fails each write to it with "no space left", which
         // gives a full disk without filling one.
         int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
         if (fd < 0) return DID_NOT_FAIL;
         HANDLE h = handle_of(fd);
         // Starts at a value the call could not leave by writing three bytes. The row passes only
         // if the failing write also set the count to 0.
         DWORD done = 99;
         // The error is kept in a variable because the CloseHandle that follows may change the
         // last error.
         DWORD error = error_unless(!native.WriteFile(h, "abc", 3, &done, nullptr));
         native.CloseHandle(h);
         return done == 0 ? error : DID_NOT_FAIL;
     }, ERROR_DISK_FULL},
    {"read from a terminal whose other side closed", [](const std::string &) {
         // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
         // process.
         int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
         if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return DID_NOT_FAIL;
         // The other side is opened and closed at once, so that it counts as hung up. Linux then
         // fails a read from the master with an I/O error, where a read from a terminal still in
         // use would wait for input.
         close(open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC));
         char byte;
         DWORD done = 0;
         DWORD error = error_unless(!native.ReadFile(handle_of(master), &byte, 1, &done, nullptr));
         close(master);
         return error;
     }, ERROR_READ_FAULT},
    {"write to a terminal whose other side closed", [](const std::string &) {
         int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
         if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return DID_NOT_FAIL;
         // The other side must be opened while the master is still open, since its name is of no
         // use once the master is gone.
         int fd = open(ptsname(master), O_WRONLY | O_NOCTTY | O_CLOEXEC);
         // Closed before fd is checked, so the early return below leaves no descriptor open.
         close(master);
         if (fd < 0) return DID_NOT_FAIL;
         HANDLE h = handle_of(fd);
         DWORD done = 0;
         DWORD error = error_unless(!native.WriteFile(h, "x", 1, &done, nullptr));
         native.CloseHandle(h);
         return error;
     }, ERROR_WRITE_FAULT},
    {"flush of a pipe", [](const std::string &) {
         int ends[2];
         if (pipe(ends) != 0) return DID_NOT_FAIL;
         // A pipe has no storage behind it, and the system refuses to sync one.
         DWORD error = error_unless(!native.FlushFileBuffers(handle_of(ends[1])));
         close(ends[0]);
         close(ends[1]);
         return error;
     }, ERROR_INVALID_FUNCTION},
    {"symbolic link loop (no row: the default)", [](const std::string &dir) {
         // The link's target is the relative name "loop", which resolves in the link's own folder
         // and so leads back to the link without end.
         if (symlink("loop", (dir + "/loop").c_str()) != 0) return DID_NOT_FAIL;
         return error_unless(open_at(dir + "/loop", GENERIC_READ, OPEN_EXISTING) == INVALID_HANDLE_VALUE);
     }, ERROR_GEN_FAILURE},
};

class LastError : public ScratchTest {};

TEST_F(LastError, FailingCallsSetTheMappedWin32Error) {
    for (const error_case &row : ERROR_CASES) {
        SCOPED_TRACE(row.what);
        // The message adds the system's own error number, which shows whether the call failed in
        // an unexpected way or was only mapped to another error.
        EXPECT_EQ(row.error_of(dir), row.error) << "errno " << last_system_error();
    }
}

// ---------------------------------------------------------------- handles

class Handles : public ScratchTest {};

TEST_F(Handles, InvalidHandleIsRefusedByEveryHandleCall) {
    make_file("f", "data");
    // Opened for both reading and writing, so that a later refusal can only come from the handle
    // being closed and not from missing access.
    HANDLE closed = open_at(at("f"), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(native.CloseHandle(closed));
    FILETIME time = {0, 0};
    char buffer[4];
    DWORD done = 0;
    struct call_case {
        const char *what;
        // True when the call failed, whatever the call's own way of saying so: GetFileSize returns
        // INVALID_FILE_SIZE where the others return FALSE.
        std::function<bool(HANDLE)> fails;
    };
    const call_case calls[] = {
        {"ReadFile", [&](HANDLE h) { return !native.ReadFile(h, buffer, 4, &done, nullptr); }},
        {"WriteFile", [&](HANDLE h) { return !native.WriteFile(h, "ab", 2, &done, nullptr); }},
        {"FlushFileBuffers", [&](HANDLE h) { return !native.FlushFileBuffers(h); }},
        {"GetFileSize", [&](HANDLE h) { return native.GetFileSize(h, nullptr) == INVALID_FILE_SIZE; }},
        {"SetFileTime", [&](HANDLE h) { return !native.SetFileTime(h, nullptr, &time, &time); }},
        {"CloseHandle", [&](HANDLE h) { return !native.CloseHandle(h); }},
    };
    // "closed" keeps its old value after CloseHandle, and each call must recognise that it no
    // longer stands for an open file. For CloseHandle this means that a second close fails.
    for (HANDLE bad : {INVALID_HANDLE_VALUE, closed}) {
        for (const call_case &call : calls) {
            SCOPED_TRACE(std::string(call.what) + (bad == closed ? " on a closed handle" : " on INVALID"));
            EXPECT_TRUE(call.fails(bad));
            EXPECT_EQ(native.GetLastError(), ERROR_INVALID_HANDLE);
        }
    }
    // Search handles have their own closing call, so it is tried apart from the file calls.
    EXPECT_FALSE(native.FindClose(INVALID_HANDLE_VALUE));
    EXPECT_EQ(native.GetLastError(), ERROR_INVALID_HANDLE);
}

// The thread's handle names this thread at every call, is never closed,
// and is no file.
TEST_F(Handles, CurrentThreadHandleIsTheSameEveryTimeAndHoldsNoFile) {
    // Taken before the first call, so that a descriptor opened by GetCurrentThread would show as a
    // difference.
    std::set<int> before = open_descriptors();
    HANDLE thread = native.GetCurrentThread();
    EXPECT_EQ(native.GetCurrentThread(), thread);
    EXPECT_NE(thread, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open_descriptors(), before) << "the handle opened something";
    char buffer[4];
    DWORD done = 0;
    EXPECT_FALSE(native.ReadFile(thread, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(native.GetLastError(), ERROR_INVALID_HANDLE);
    // The value that ReadFile refuses must still be accepted where a thread is asked for.
    EXPECT_NE(native.GetThreadPriority(thread), THREAD_PRIORITY_ERROR_RETURN);
}

}  // namespace
