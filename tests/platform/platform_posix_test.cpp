// platform_posix_test.cpp -- the POSIX backend's files, drives, errors,
// priority and environment services, run against the real system.
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/posix/internal.h"
#include "tests/support/basics.h"
#include "tests/support/child_body.h"

// Drives the backend through its function table the way a program would, then checks the outcome
// with plain system calls such as lstat, fcntl and stat, so that the backend is not judged by its
// own answers. Much of it is table-driven: a test sets up a scratch folder, runs rows of input and
// expected result, and reads the last error right after the failing call. The working directory,
// the environment, the umask, the I/O priority and the list of files to remove on a signal belong
// to the whole process, so fixtures and tests put them back for the tests that follow. Steps that
// cannot be undone, may block or end the process run in a child, which sends back a short list of
// numbers.
extern char **environ;

namespace {

// Calls go through this table and not to the backend's functions directly, so the entries
// themselves are tested too.
const platform_table &native = platform_native;

// Any nonzero share mode opens without the exclusive lock.
const DWORD SHARE_READ = 1;

// The C library has no wrapper for the I/O priority calls, so the kernel's numbers are written out
// here. A priority value holds the class from bit 13 up and the level within the class below it:
// idle at level 0 is 3 << 13 = 24576.
const int IOPRIO_WHO_PROCESS = 1;
const int IOPRIO_CLASS_SHIFT = 13;
const int IOPRIO_CLASS_BEST_EFFORT = 2;
const int IOPRIO_CLASS_IDLE = 3;

// Devices, pipes and sockets are no files to CreateFileA: a test hands their
// descriptors to the other calls as the backend's own handles for them.
HANDLE handle_of(int fd) { return backend::handle_from_fd(fd); }

// With 0 as the id the kernel takes the calling thread. A failure gives -1, which no valid
// priority equals, so callers can test for a negative value.
long io_priority() { return syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, 0); }

// Sets the raw value, class and level together, for the calling thread alone, and is false when
// the kernel refuses it.
bool set_io_priority(long value) {
    return syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, value) == 0;
}

// The content, or "<missing>" when the file cannot be read.
std::string content_of(const std::string &path) {
    // The separate flag keeps a missing file apart from an empty one: both would otherwise come
    // back as an empty string.
    bool found = false;
    std::string content = read_file(path, &found);
    return found ? content : "<missing>";
}

// Uses lstat, so a link counts as present even when its target is gone. The tests on dangling
// links depend on that.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Permission bits of the path itself, a link not followed. On failure the result has all bits set,
// which no value masked with 07777 can equal, so a comparison with a real mode fails.
mode_t mode_of(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : (mode_t)-1;
}

// The one descriptor `open_something` added to this process: found by its
// arrival, so nothing depends on what a handle holds.
int descriptor_added_by(const std::function<void()> &open_something) {
    // Compares the sets of open descriptors before and after the call. The result is -1 both when
    // nothing was added and when more than one was, so a caller has to check it before using it as
    // a descriptor.
    std::set<int> before = open_descriptors();
    open_something();
    int added = -1;
    for (int fd : open_descriptors()) {
        if (before.count(fd) == 0) {
            // A second newcomer makes the answer ambiguous, so none is given.
            if (added >= 0) return -1;
            added = fd;
        }
    }
    return added;
}

// Limit handed to run_child_body, so that a child that hangs ends in a failed test and not in a
// stuck suite.
const int CHILD_TIMEOUT_MS = 10000;

// Saves the named variables and puts them back afterwards.
class env_guard {
public:
    // Call this before changing the variable. The same name may be saved more than once, as
    // restore() lets the earliest value win.
    void save(const std::string &name) {
        const char *value = getenv(name.c_str());
        saved_.push_back({name, value != nullptr ? std::string(value) : std::string()});
        present_.push_back(value != nullptr);
    }
    void restore() {
        // Runs from the last entry to the first, so that the first saved value is the one that
        // stays. With TEMP saved as "/x" and later again as unset, the walk first unsets it and
        // then sets "/x"; the other direction would leave it unset.
        for (size_t i = saved_.size(); i-- > 0;) {
            if (present_[i]) setenv(saved_[i].first.c_str(), saved_[i].second.c_str(), 1);
            else unsetenv(saved_[i].first.c_str());
        }
        // Emptied so that a second restore() does nothing and the guard can be used afresh.
        saved_.clear();
        present_.clear();
    }

private:
    // Runs in step with present_: entry i of one belongs to entry i of the other, so both must
    // grow and be cleared together.
    std::vector<std::pair<std::string, std::string>> saved_;
    // Tells an unset variable from one set to the empty string, which look alike in saved_.
    std::vector<bool> present_;
};

// A scratch folder, a clean drive mapping and the cwd put back afterwards.
class ScratchTest : public ::testing::Test {
public:
    // The steps go from the scratch folder to the working directory to the drive variables. An
    // early ASSERT stops the test body but TearDown still runs, and then finds saved_cwd empty if
    // the directory was not read.
    void SetUp() override {
        dir = make_scratch_folder("platform");
        ASSERT_FALSE(dir.empty());
        // Passing null with size 0 makes the C library allocate a buffer of the right length,
        // which the caller must free.
        char *cwd = getcwd(nullptr, 0);
        ASSERT_NE(cwd, nullptr);
        saved_cwd = cwd;
        free(cwd);
        // Clears the mapping for every letter, so a drive set in the user's own environment cannot
        // change what a path such as "A:X" or an unmapped "Q:name" means in a test.
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            std::string name = std::string("KNITPACK_DRIVE_") + letter;
            env.save(name);
            env.save(name + "_TYPE");
            unsetenv(name.c_str());
            unsetenv((name + "_TYPE").c_str());
        }
    }
    void TearDown() override {
        // Leaves the scratch folder before it is removed, as some tests change into it. The check
        // covers a SetUp that stopped before it had read the directory.
        if (!saved_cwd.empty()) {
            EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
        }
        env.restore();
        remove_scratch_folder(dir);
    }
    std::string at(const std::string &name) const { return dir + "/" + name; }
    // A failed ASSERT in this helper and in make_file returns from the helper alone: the test is
    // marked as failed, but its body goes on.
    void make_folder(const std::string &name) { ASSERT_EQ(mkdir(at(name).c_str(), 0755), 0); }
    void make_file(const std::string &name, const std::string &content, mode_t mode = 0644) {
        ASSERT_TRUE(write_file(at(name), content, mode)) << at(name) << ": " << strerror(errno);
    }
    // With type null the _TYPE variable is not touched, and SetUp has unset it, so the drive then
    // has no stated type.
    void map_drive(char letter, const std::string &folder, const char *type = nullptr) {
        std::string name = std::string("KNITPACK_DRIVE_") + letter;
        setenv(name.c_str(), folder.c_str(), 1);
        if (type != nullptr) setenv((name + "_TYPE").c_str(), type, 1);
    }

    std::string dir;
    std::string saved_cwd;
    env_guard env;
};

// ---------------------------------------------------------------- errors

HANDLE open_at(const std::string &path, DWORD access, DWORD disposition, DWORD share = SHARE_READ) {
    // Shares by default, which takes no lock. Tests about exclusive opens pass 0 as share.
    return native.CreateFileA(path.c_str(), access, share, nullptr, disposition, 0, nullptr);
}

// What an error row's call returns when it did not fail at all.
const DWORD DID_NOT_FAIL = 0xFFFF0000u;

// The argument is the failing call itself, so it runs before this body reads the last error. Rows
// return DID_NOT_FAIL for a failed preparation as well; no row expects that value, so such a row
// fails and cannot pass by chance.
DWORD error_unless(bool failed) { return failed ? native.GetLastError() : DID_NOT_FAIL; }

// One row of the error table. The function is a plain pointer, so its lambda can capture nothing
// and gets the scratch folder as an argument.
struct error_case {
    const char *what;
    // Makes the failing call in `dir` and returns the last error it left.
    DWORD (*error_of)(const std::string &dir);
    DWORD error;
};

// The rows share one scratch folder and therefore use different names in it, such as "old" and
// "loop", to keep out of each other's way.
const error_case ERROR_CASES[] = {
    {"missing file", [](const std::string &dir) {
         return error_unless(open_at(dir + "/nope", GENERIC_READ, OPEN_EXISTING) == INVALID_HANDLE_VALUE);
     }, ERROR_FILE_NOT_FOUND},
    {"missing folder", [](const std::string &dir) {
         // The system reports the same ENOENT here as for the missing file above. The two Win32
         // codes differ by whether the parent folder is there.
         return error_unless(open_at(dir + "/nodir/new", GENERIC_WRITE, CREATE_NEW) == INVALID_HANDLE_VALUE);
     }, ERROR_PATH_NOT_FOUND},
    {"existing file for CREATE_NEW", [](const std::string &dir) {
         if (!write_file(dir + "/old", "x")) return DID_NOT_FAIL;
         return error_unless(open_at(dir + "/old", GENERIC_WRITE, CREATE_NEW) == INVALID_HANDLE_VALUE);
     }, ERROR_FILE_EXISTS},
    {"folder opened for writing", [](const std::string &dir) {
         return error_unless(open_at(dir, GENERIC_WRITE, OPEN_EXISTING) == INVALID_HANDLE_VALUE);
     }, ERROR_ACCESS_DENIED},
    {"name too long", [](const std::string &dir) {
         // 300 bytes is more than the usual limit of 255 for one name, so the system refuses the
         // name itself before looking for a file.
         return error_unless(open_at(dir + "/" + std::string(300, 'n'), GENERIC_READ, OPEN_EXISTING) ==
                             INVALID_HANDLE_VALUE);
     }, ERROR_FILENAME_EXCED_RANGE},
    // Devices are no files to CreateFileA: their handles come from open().
    {"full device", [](const std::string &) {
         // Writes to this device fail with ENOSPC, which gives a full disk without filling one.
         int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
         if (fd < 0) return DID_NOT_FAIL;
         HANDLE h = handle_of(fd);
         // Starts at a value the call could not produce for 3 bytes, so that the later check for 0
         // proves the count was written on failure too.
         DWORD done = 99;
         DWORD error = error_unless(!native.WriteFile(h, "abc", 3, &done, nullptr));
         native.CloseHandle(h);
         return done == 0 ? error : DID_NOT_FAIL;
     }, ERROR_DISK_FULL},
    {"read from a terminal whose other side closed", [](const std::string &) {
         int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
         if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return DID_NOT_FAIL;
         // The other side has to be opened once and closed again: that is what makes a read on
         // this side fail with EIO instead of waiting for data.
         close(open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC));
         char byte;
         DWORD done = 0;
         DWORD error = error_unless(!native.ReadFile(handle_of(master), &byte, 1, &done, nullptr));
         close(master);
         return error;
     }, ERROR_READ_FAULT},
    {"write to a terminal whose other side closed", [](const std::string &) {
         // Here too the system's error is EIO. A read turns it into one code and a write into
         // another, so the number alone does not decide the result.
         int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
         if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return DID_NOT_FAIL;
         // The name is only to be had while the first side is open, so this side is opened before
         // that one is closed.
         int fd = open(ptsname(master), O_WRONLY | O_NOCTTY | O_CLOEXEC);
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
         // A pipe has nothing to sync, and fsync refuses it with EINVAL.
         DWORD error = error_unless(!native.FlushFileBuffers(handle_of(ends[1])));
         close(ends[0]);
         close(ends[1]);
         return error;
     }, ERROR_INVALID_FUNCTION},
    {"symbolic link loop (no row: the default)", [](const std::string &dir) {
         // The link names itself, so following it ends in ELOOP.
         if (symlink("loop", (dir + "/loop").c_str()) != 0) return DID_NOT_FAIL;
         return error_unless(open_at(dir + "/loop", GENERIC_READ, OPEN_EXISTING) == INVALID_HANDLE_VALUE);
     }, ERROR_GEN_FAILURE},
};

class LastError : public ScratchTest {};

// The trace names the row, and the message adds the system's own error number, so a wrong mapping
// shows both ends of the translation.
TEST_F(LastError, FailingCallsSetTheMappedWin32Error) {
    for (const error_case &row : ERROR_CASES) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.error_of(dir), row.error) << "errno " << last_system_error();
    }
}

// ---------------------------------------------------------------- handles

class Handles : public ScratchTest {};

TEST_F(Handles, InvalidHandleIsRefusedByEveryHandleCall) {
    make_file("f", "data");
    // Opened for reading and writing, so a refusal further down can come only from the handle
    // being closed and not from missing access.
    HANDLE closed = open_at(at("f"), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(native.CloseHandle(closed));
    FILETIME time = {0, 0};
    char buffer[4];
    DWORD done = 0;
    struct call_case {
        const char *what;
        // Wraps the different ways of reporting failure, FALSE or INVALID_FILE_SIZE, into one yes
        // or no.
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
    // Nothing between the close and this loop opens a file, since a new descriptor could take the
    // freed number and make the stale handle valid again.
    for (HANDLE bad : {INVALID_HANDLE_VALUE, closed}) {
        for (const call_case &call : calls) {
            SCOPED_TRACE(std::string(call.what) + (bad == closed ? " on a closed handle" : " on INVALID"));
            EXPECT_TRUE(call.fails(bad));
            EXPECT_EQ(native.GetLastError(), ERROR_INVALID_HANDLE);
        }
    }
    // Searches have their own close call, so it is checked apart from the file calls and with the
    // invalid value only.
    EXPECT_FALSE(native.FindClose(INVALID_HANDLE_VALUE));
    EXPECT_EQ(native.GetLastError(), ERROR_INVALID_HANDLE);
}

// The thread's handle names this thread at every call, is never closed,
// and is no file.
TEST_F(Handles, CurrentThreadHandleIsTheSameEveryTimeAndHoldsNoFile) {
    // Taken before the first call, so that a handle backed by a descriptor would show up as a
    // difference in the sets.
    std::set<int> before = open_descriptors();
    HANDLE thread = native.GetCurrentThread();
    EXPECT_EQ(native.GetCurrentThread(), thread);
    EXPECT_NE(thread, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open_descriptors(), before) << "the handle opened something";
    char buffer[4];
    DWORD done = 0;
    EXPECT_FALSE(native.ReadFile(thread, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(native.GetLastError(), ERROR_INVALID_HANDLE);
    // Shows that the handle ReadFile just refused is still good for the calls that take a thread.
    EXPECT_NE(native.GetThreadPriority(thread), THREAD_PRIORITY_ERROR_RETURN);
}

// ---------------------------------------------------------------- CreateFile

class CreateFile : public ScratchTest {};

// Both a read and a write are tried on every handle, so a row checks what is refused as well as
// what is allowed. The content does not matter, only whether the call succeeds.
TEST_F(CreateFile, AccessDecidesWhatTheHandleMayDoAndItsDescriptorClosesOnExec) {
    make_file("f", "data");
    const struct {
        DWORD access;
        bool reads;
        bool writes;
    } rows[] = {
        {GENERIC_READ, true, false},
        {GENERIC_WRITE, false, true},
        {GENERIC_READ | GENERIC_WRITE, true, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.access);
        HANDLE h = INVALID_HANDLE_VALUE;
        int fd = descriptor_added_by([&] { h = open_at(at("f"), row.access, OPEN_EXISTING); });
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        char buffer[4];
        DWORD done = 0;
        EXPECT_EQ(native.ReadFile(h, buffer, 1, &done, nullptr) != FALSE, row.reads);
        // Checked before fcntl, because -1 here would make the flag test below meaningless.
        EXPECT_EQ(native.WriteFile(h, "w", 1, &done, nullptr) != FALSE, row.writes);
        // Programs the user's process starts later must not inherit it.
        ASSERT_GE(fd, 0) << "the open added no single descriptor";
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_TRUE(native.CloseHandle(h));
    }
}

// Covers the four dispositions with the file missing and with it present. The content afterwards
// tells the cases apart: "<missing>" means nothing was created, "" a new or emptied file, and
// "old" an untouched one.
TEST_F(CreateFile, DispositionDecidesCreationAndTruncation) {
    const struct {
        const char *what;
        DWORD disposition;
        bool exists_before;
        bool opens;
        // Looked at only in rows that do not open; the 0 in the others is a filler.
        DWORD error;
        const char *content_after;
    } rows[] = {
        {"open existing, missing", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "<missing>"},
        {"open existing, present", OPEN_EXISTING, true, true, 0, "old"},
        {"create new, missing", CREATE_NEW, false, true, 0, ""},
        {"create new, present", CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {"create always, missing", CREATE_ALWAYS, false, true, 0, ""},
        {"create always, present", CREATE_ALWAYS, true, true, 0, ""},
        {"open always, missing", OPEN_ALWAYS, false, true, 0, ""},
        {"open always, present", OPEN_ALWAYS, true, true, 0, "old"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        std::string path = at("d");
        // Removes what the previous row left. The result is ignored, as in the first row there is
        // nothing to remove.
        unlink(path.c_str());
        if (row.exists_before) make_file("d", "old");
        HANDLE h = open_at(path, GENERIC_WRITE, row.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, row.opens);
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(native.CloseHandle(h));
        } else {
            EXPECT_EQ(native.GetLastError(), row.error);
        }
        EXPECT_EQ(content_of(path), row.content_after);
    }
}

TEST_F(CreateFile, CreateNewNeverFollowsASymbolicLink) {
    // The link dangles on purpose: an open that followed it would create the target, which the
    // last check would see.
    ASSERT_EQ(symlink(at("target").c_str(), at("link").c_str()), 0);
    EXPECT_EQ(open_at(at("link"), GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(native.GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_FALSE(exists(at("target")));
}

TEST_F(CreateFile, NewFileModeIsTheUsualModeLessTheUmask) {
    // New files ask for 0666, and 0666 less 027 is 0640. The umask belongs to the process, so it
    // is put back before the first assertion that could leave the test.
    mode_t previous = umask(027);
    HANDLE h = open_at(at("new"), GENERIC_WRITE, CREATE_NEW);
    umask(previous);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(native.CloseHandle(h));
    EXPECT_EQ(mode_of(at("new")), (mode_t)0640);
}

// The system itself lets a folder be opened for reading, so that case has to be found after the
// open and the descriptor closed again. The count of open descriptors shows whether it was.
TEST_F(CreateFile, FolderIsRefusedWithAccessDeniedAndNoDescriptorLeaks) {
    make_folder("sub");
    size_t before = open_descriptors().size();
    for (DWORD access : {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE}) {
        SCOPED_TRACE(access);
        EXPECT_EQ(open_at(at("sub"), access, OPEN_EXISTING), INVALID_HANDLE_VALUE);
        EXPECT_EQ(native.GetLastError(), ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(open_descriptors().size(), before);
}

// Both opens come from one process, so the lock must belong to the open file and not to the
// process, or the second open would get through.
TEST_F(CreateFile, SecondExclusiveOpenGetsSharingViolation) {
    make_file("f", "data");
    HANDLE first = open_at(at("f"), GENERIC_READ, OPEN_EXISTING, 0);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    std::set<int> before = open_descriptors();
    EXPECT_EQ(open_at(at("f"), GENERIC_READ, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(native.GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(open_descriptors(), before) << "the refused open kept its descriptor";
    ASSERT_TRUE(native.CloseHandle(first));
    HANDLE again = open_at(at("f"), GENERIC_READ, OPEN_EXISTING, 0);
    // Closing the handle is the only release there is, so a lock that outlived it would block the
    // file for the rest of the run.
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << "closing did not release the lock";
    native.CloseHandle(again);
}

// Emptying the file has to wait until the lock is held. If the open itself truncated, the holder's
// "precious" would be gone by the time the sharing violation was reported.
TEST_F(CreateFile, RefusedCreateAlwaysLeavesTheHeldFileWhole) {
    make_file("f", "precious");
    HANDLE holder = open_at(at("f"), GENERIC_READ, OPEN_EXISTING, 0);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open_at(at("f"), GENERIC_WRITE, CREATE_ALWAYS, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(native.GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(content_of(at("f")), "precious");
    native.CloseHandle(holder);
}

// ---------------------------------------------------------------- ReadFile / WriteFile

class ReadFile : public ScratchTest {};

TEST_F(ReadFile, GathersShortReadsUntilCountOrEnd) {
    // Each datagram arrives by its own read, as a slow device would deliver.
    int pair[2];
    // This socket type keeps message borders, so one read returns at most one message, and what
    // arrives is cut into pieces of 3, 3 and 2 bytes.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(write(pair[1], "abc", 3), 3);
    ASSERT_EQ(write(pair[1], "def", 3), 3);
    ASSERT_EQ(write(pair[1], "gh", 2), 2);
    // Gives the reader an end of data. Without it the second ReadFile would wait for more after
    // "gh".
    shutdown(pair[1], SHUT_WR);
    char buffer[16] = {};
    DWORD done = 0;
    // Six bytes take two reads, "abc" and "def". The next call asks for 10, gets "gh" and then the
    // end, and so reports 2.
    EXPECT_TRUE(native.ReadFile(handle_of(pair[0]), buffer, 6, &done, nullptr));
    EXPECT_EQ(done, 6u);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    EXPECT_TRUE(native.ReadFile(handle_of(pair[0]), buffer, 10, &done, nullptr));
    EXPECT_EQ(done, 2u) << "short only at the end";
    // At the end the call still succeeds, with a count of 0: that pair is how a caller recognises
    // the end of the data.
    EXPECT_TRUE(native.ReadFile(handle_of(pair[0]), buffer, 10, &done, nullptr));
    EXPECT_EQ(done, 0u);
    close(pair[0]);
    close(pair[1]);
}

class WriteFile : public ScratchTest {};

// A file size limit lets the first write through in part only.
const child_body write_past_size_limit("write-past-size-limit", [](const std::vector<std::string> &args) {
    // Ignored so that passing the limit makes the write fail with EFBIG; by default this signal
    // ends the process.
    signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both lowered, and a process without privilege cannot raise the hard
    // one again, so this is done in a child.
    struct rlimit limit = {60, 60};
    setrlimit(RLIMIT_FSIZE, &limit);
    HANDLE h = open_at(args.at(0), GENERIC_WRITE, CREATE_ALWAYS);
    // Of these 100 bytes the first 60 fit. The write for the other 40 then fails, so the call
    // fails with a count of 60.
    char data[100];
    memset(data, 'w', sizeof data);
    DWORD done = 12345;
    BOOL ok = native.WriteFile(h, data, sizeof data, &done, nullptr);
    // Read before CloseHandle, which might leave a last error of its own.
    long error = native.GetLastError();
    native.CloseHandle(h);
    return std::vector<long>{h != INVALID_HANDLE_VALUE, ok, (long)done, error};
});

TEST_F(WriteFile, FailureReportsTheBytesWrittenSoFar) {
    std::string error;
    // The four numbers are, in order, whether the file opened, the result of WriteFile, the byte
    // count and the last error.
    std::vector<long> report = run_child_body("write-past-size-limit", {at("limited")},
                                              CHILD_TIMEOUT_MS, &error);
    ASSERT_EQ(report.size(), 4u) << error;
    EXPECT_EQ(report[0], 1);
    EXPECT_EQ(report[1], FALSE);
    EXPECT_EQ(report[2], 60);
    EXPECT_EQ(report[3], (long)ERROR_DISK_FULL);  // EFBIG: the file can grow no more
    EXPECT_EQ(content_of(at("limited")).size(), 60u);
}

TEST_F(WriteFile, WrittenDataReadsBackAndShortReadOnlyAtEnd) {
    HANDLE h = open_at(at("f"), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(native.WriteFile(h, "0123456789", 10, &done, nullptr));
    EXPECT_EQ(done, 10u);
    EXPECT_TRUE(native.FlushFileBuffers(h));
    EXPECT_TRUE(native.CloseHandle(h));
    h = open_at(at("f"), GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buffer[32] = {};
    // The count pointer is left out in the first read. The second continues at byte 4, asks for 20
    // and gets the 6 that remain.
    EXPECT_TRUE(native.ReadFile(h, buffer, 4, nullptr, nullptr)) << "done may be null";
    EXPECT_TRUE(native.ReadFile(h, buffer + 4, 20, &done, nullptr));
    EXPECT_EQ(done, 6u);
    // The buffer starts as zeros and is longer than the ten bytes read, so it ends as a string
    // without help.
    EXPECT_EQ(std::string(buffer), "0123456789");
    EXPECT_TRUE(native.CloseHandle(h));
}

// ---------------------------------------------------------------- GetFileSize

class GetFileSize : public ScratchTest {};

// The size is split at bit 32: 0x100000005 gives high 1 and low 5. For 0xFFFFFFFF the low half
// equals INVALID_FILE_SIZE although the call succeeded.
TEST_F(GetFileSize, SplitsTheSizeIntoLowAndHighHalves) {
    const struct {
        uint64_t size;
        DWORD low;
        DWORD high;
    } rows[] = {
        {0, 0, 0},
        {5, 5, 0},
        {0xFFFFFFFFull, 0xFFFFFFFFu, 0},
        {0x100000005ull, 5, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.size);
        HANDLE h = open_at(at("sparse"), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // Extending a file this way writes no data, so a size beyond 4 GiB takes next to no disk
        // space. It is done while the handle is open, which must report the new size.
        ASSERT_EQ(truncate(at("sparse").c_str(), (off_t)row.size), 0);
        native.GetFileAttributesA(at("missing").c_str());  // leaves a last error behind
        // Starts at a value no row expects, so a high half that is not written fails the test.
        DWORD high = 77;
        EXPECT_EQ(native.GetFileSize(h, &high), row.low);
        EXPECT_EQ(high, row.high);
        // All ones is a size here, told from a failure by a clear last error.
        if (row.low == INVALID_FILE_SIZE) {
            EXPECT_EQ(native.GetLastError(), ERROR_SUCCESS);
        }
        // The high half may be left out; the caller then gets the low 32 bits alone, 5 for the
        // largest row.
        EXPECT_EQ(native.GetFileSize(h, nullptr), row.low);
        native.CloseHandle(h);
    }
}

// ---------------------------------------------------------------- attributes

class FileAttributes : public ScratchTest {};

// One write bit for owner, group or others is enough to make a file normal, so 0464 is not
// read-only although its owner may not write. The answer comes from the mode bits, not from what
// the user running the test is allowed to do.
TEST_F(FileAttributes, ReadOnlyMeansNoWriteBitAtAll) {
    const struct {
        mode_t mode;
        DWORD attributes;
    } rows[] = {
        {0644, FILE_ATTRIBUTE_NORMAL}, {0444, FILE_ATTRIBUTE_READONLY},
        {0200, FILE_ATTRIBUTE_NORMAL}, {0464, FILE_ATTRIBUTE_NORMAL},
        {0446, FILE_ATTRIBUTE_NORMAL}, {0555, FILE_ATTRIBUTE_READONLY},
        {0000, FILE_ATTRIBUTE_READONLY},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.mode);
        make_file("f", "x", row.mode);
        EXPECT_EQ(native.GetFileAttributesA(at("f").c_str()), row.attributes);
    }
}

TEST_F(FileAttributes, FolderLinkAndMissingPaths) {
    make_folder("sub");
    make_file("ro", "x", 0444);
    ASSERT_EQ(symlink(at("ro").c_str(), at("link").c_str()), 0);
    EXPECT_EQ(native.GetFileAttributesA(at("sub").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(native.GetFileAttributesA(at("link").c_str()), FILE_ATTRIBUTE_READONLY)
        << "a link reports its target";
    // The last row uses a plain file as if it were a folder. The system has its own error for
    // that, ENOTDIR, and it must end in the same code as a missing folder.
    const struct {
        const char *name;
        DWORD error;
    } missing[] = {{"nope", ERROR_FILE_NOT_FOUND}, {"nodir/nope", ERROR_PATH_NOT_FOUND},
                   {"ro/nope", ERROR_PATH_NOT_FOUND}};
    for (const auto &row : missing) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(native.GetFileAttributesA(at(row.name).c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(native.GetLastError(), row.error);
    }
}

// ---------------------------------------------------------------- identity

class IdentifyFile : public ScratchTest {};

// True only when both paths could be identified and both halves match. An index is unique only
// within its volume, so neither half is enough alone.
bool same_file(const std::string &a, const std::string &b) {
    file_identity first = {0, 0}, second = {0, 0};
    return native.identify_file(a.c_str(), &first) && native.identify_file(b.c_str(), &second) &&
           first.volume == second.volume && first.index == second.index;
}

// Identity follows the file and not its name or bytes: a hard link, a linked folder and a mapped
// drive lead to the same file, while BIG.D01 with equal content is a different one.
TEST_F(IdentifyFile, EveryWayToAFileGivesItsIdentityAndNoOtherFileShareIt) {
    make_folder("sets");
    make_folder("drive");
    ASSERT_TRUE(write_file(at("sets/BIG.D00"), "slice"));
    ASSERT_TRUE(write_file(at("sets/BIG.D01"), "slice"));  // the same bytes, another file
    ASSERT_TRUE(write_file(at("drive/BIG.D00"), "slice"));
    ASSERT_EQ(link(at("sets/BIG.D00").c_str(), at("hard").c_str()), 0);
    ASSERT_EQ(symlink(at("sets").c_str(), at("linked").c_str()), 0);
    map_drive('A', at("sets"), "removable");
    // The relative rows need the scratch folder as the working directory. The mapped drive does
    // not, as its folder is given by a full path.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const struct {
        const char *path;
        bool same;
    } rows[] = {
        {"sets/BIG.D00", true},         {"./sets//BIG.D00", true},  {"hard", true},
        {"linked/BIG.D00", true},       {"A:BIG.D00", true},        {"a:\\BIG.D00", true},
        {"sets/BIG.D01", false},        {"drive/BIG.D00", false},   {"sets", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(same_file(at("sets/BIG.D00"), row.path), row.same);
    }
}

// Identifying must not need the exclusive lock, or a file that someone holds could not be compared
// with another.
TEST_F(IdentifyFile, FileHeldWithoutSharingIsStillIdentified) {
    ASSERT_TRUE(write_file(at("held"), "x"));
    HANDLE held = open_at(at("held"), GENERIC_READ, OPEN_EXISTING, 0);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    file_identity identity = {0, 0};
    EXPECT_TRUE(native.identify_file(at("held").c_str(), &identity));
    native.CloseHandle(held);
}

TEST_F(IdentifyFile, NothingThereFailsWithTheLastErrorOfAnyPathQuery) {
    // The mapped folder is never created, so the drive counts as one without a medium, and that is
    // reported ahead of any missing file.
    map_drive('B', at("gone"), "removable");
    const struct {
        std::string path;
        DWORD error;
    } rows[] = {{at("nope"), ERROR_FILE_NOT_FOUND},
                {at("nodir/nope"), ERROR_PATH_NOT_FOUND},
                {"B:BIG.D00", ERROR_NOT_READY}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        file_identity identity = {0, 0};
        EXPECT_FALSE(native.identify_file(row.path.c_str(), &identity));
        EXPECT_EQ(native.GetLastError(), row.error);
    }
}

// ---------------------------------------------------------------- describe_file

class DescribeFile : public ScratchTest {};

bool same_time(const FILETIME &a, const FILETIME &b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// What a cut compares before and after: the identity is identify_file's,
// and the change time is the one each change leaves, even a change that
// puts the last-write time back.
TEST_F(DescribeFile, IdentityIsIdentifyFilesAndTheChangeTimeIsWhatEachChangeLeft) {
    make_file("f", "data");
    // Opened with sharing and kept open through all the changes below, so the facts are those of a
    // file that changes under a live handle.
    HANDLE h = open_at(at("f"), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    file_facts before, after;
    ASSERT_TRUE(native.describe_file(h, &before));
    file_identity identity = {0, 0};
    ASSERT_TRUE(native.identify_file(at("f").c_str(), &identity));
    EXPECT_EQ(before.identity.volume, identity.volume);
    EXPECT_EQ(before.identity.index, identity.index);
    EXPECT_EQ(before.size, 4u);
    ASSERT_TRUE(native.describe_file(h, &after));
    EXPECT_TRUE(same_time(before.change_time, after.change_time)) << "nothing changed";

    const struct {
        const char *what;
        std::function<void()> change;
    } rows[] = {
        {"a write of the same size, the last-write time put back",
         [&] {
             // The old times are taken first and put back after the write. Size and last-write
             // time then look untouched; the system's own change time still moves, as no call can
             // set it to a chosen value.
             struct stat st;
             ASSERT_EQ(stat(at("f").c_str(), &st), 0);
             int fd = open(at("f").c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(pwrite(fd, "DATA", 4, 0), 4);
             close(fd);
             struct timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, at("f").c_str(), times, 0), 0);
         }},
        {"a mode changed", [&] { ASSERT_EQ(chmod(at("f").c_str(), 0600), 0); }},
        {"a link made", [&] { ASSERT_EQ(link(at("f").c_str(), at("g").c_str()), 0); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        row.change();
        // The file system's clock moves in steps, so two changes may share
        // a time: the change time must be the one the change left.
        struct stat st;
        ASSERT_EQ(stat(at("f").c_str(), &st), 0);
        ASSERT_TRUE(native.describe_file(h, &after));
        // Joins the two halves into one count of 100-nanosecond steps since 1601 and builds the
        // same count from the system's time since 1970. A change at 1 second and 250 nanoseconds
        // gives 116444736000000000 + 10000000 + 2, the odd 50 nanoseconds being dropped.
        uint64_t ticks = ((uint64_t)after.change_time.dwHighDateTime << 32) |
                         after.change_time.dwLowDateTime;
        EXPECT_EQ(ticks, 116444736000000000ull + (uint64_t)st.st_ctim.tv_sec * 10000000ull +
                             (uint64_t)st.st_ctim.tv_nsec / 100);
    }
    native.CloseHandle(h);
}

// ---------------------------------------------------------------- flush_folder

class FlushFolder : public ScratchTest {};

// An empty name stands for the current folder and "A:" for the folder the letter is mapped to. A
// plain file is refused with the path error, so that flushing a file by mistake does not look like
// success.
TEST_F(FlushFolder, AFolderOrTheCurrentOneIsFlushedAndNothingElse) {
    make_folder("sets");
    make_file("file", "x");
    map_drive('A', at("sets"), "removable");
    map_drive('B', at("gone"), "removable");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const struct {
        const char *folder;
        DWORD error;  // 0: flushed
    } rows[] = {
        {"sets", 0}, {"", 0}, {"A:", 0}, {"nope", ERROR_FILE_NOT_FOUND},
        {"nodir/nope", ERROR_PATH_NOT_FOUND}, {"B:", ERROR_NOT_READY},
        {"file", ERROR_PATH_NOT_FOUND},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.folder);
        BOOL flushed = native.flush_folder(row.folder);
        EXPECT_EQ(flushed != FALSE, row.error == 0);
        if (row.error != 0) {
            EXPECT_EQ(native.GetLastError(), row.error);
        }
    }
}

// ---------------------------------------------------------------- a run's hold

// A file held for a run's life tells a live run from a dead one: held while
// the process lives, free once it is killed, with no close of its own.
TEST_F(CreateFile, AnExclusiveHoldEndsWithTheProcessThatHeldIt) {
    // Lets the child tell when it holds the file. Without this the parent might try its own open
    // before the child had made one.
    int told[2];
    ASSERT_EQ(pipe(told), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Opened after the fork, so that the child alone has the file. A handle from before it
        // would be shared with the parent and outlive the child.
        HANDLE h = native.CreateFileA(at("journal").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        char held = h != INVALID_HANDLE_VALUE ? 'h' : 'n';
        if (write(told[1], &held, 1) != 1) _exit(1);
        // Keeps the file open until the kill. The child must not return from here, or it would run
        // the rest of the test suite as a second copy.
        for (;;) pause();
    }
    // Leaves the child as the only writer, so if it dies early the read below ends at once instead
    // of waiting forever.
    close(told[1]);
    char held = 0;
    ASSERT_EQ(read(told[0], &held, 1), 1);
    close(told[0]);
    ASSERT_EQ(held, 'h');
    EXPECT_EQ(open_at(at("journal"), GENERIC_READ, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(native.GetLastError(), ERROR_SHARING_VIOLATION);
    kill(child, SIGKILL);
    int status = 0;
    // Waits for the child to be gone. A try straight after the kill could still meet the lock.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    HANDLE after = open_at(at("journal"), GENERIC_READ, OPEN_EXISTING, 0);
    EXPECT_NE(after, INVALID_HANDLE_VALUE) << "a killed run still holds its file";
    native.CloseHandle(after);
}

class SetFileAttributes : public ScratchTest {};

TEST_F(SetFileAttributes, ReadOnlyFlagClearsOrRestoresWriteBits) {
    // Setting the flag clears all three write bits; leaving it out adds those the umask allows.
    // For 0444 with umask 002 that is 0222 less 002 = 0220, giving 0664. The other attributes have
    // no effect on the mode.
    const struct {
        mode_t before;
        mode_t mask;
        DWORD attributes;
        mode_t after;
    } rows[] = {
        {0644, 022, FILE_ATTRIBUTE_READONLY, 0444},
        {0666, 000, FILE_ATTRIBUTE_READONLY, 0444},
        {0755, 022, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, 0555},
        {0444, 022, FILE_ATTRIBUTE_NORMAL, 0644},
        {0444, 002, 0, 0664},
        {0400, 077, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN, 0600},
        {0440, 000, FILE_ATTRIBUTE_SYSTEM, 0662},
        {0640, 022, FILE_ATTRIBUTE_NORMAL, 0640},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << std::oct << row.before << " umask " << row.mask
                                          << " attrs " << std::hex << row.attributes);
        // The file gets its starting mode before the row's umask is set, so the mask acts on the
        // tested call only.
        make_file("f", "x", row.before);
        mode_t previous = umask(row.mask);
        BOOL ok = native.SetFileAttributesA(at("f").c_str(), row.attributes);
        umask(previous);
        EXPECT_TRUE(ok);
        EXPECT_EQ(mode_of(at("f")), row.after);
    }
}

// Following the link would change the mode of a file the caller did not name, so the call refuses
// and the target keeps 0644.
TEST_F(SetFileAttributes, SymbolicLinkAtThePathIsRefusedAndTargetKept) {
    make_file("target", "x", 0644);
    ASSERT_EQ(symlink(at("target").c_str(), at("link").c_str()), 0);
    EXPECT_FALSE(native.SetFileAttributesA(at("link").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(native.GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(mode_of(at("target")), (mode_t)0644);
}

// The call reports success yet changes nothing. Without write bits, files could no longer be made
// or removed in the folder.
TEST_F(SetFileAttributes, FolderKeepsItsWriteBits) {
    make_folder("sub");
    EXPECT_TRUE(native.SetFileAttributesA(at("sub").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(mode_of(at("sub")), (mode_t)0755);
}

const child_body set_attributes_of_fifo("set-attributes-of-fifo", [](const std::vector<std::string> &args) {
    return std::vector<long>{native.SetFileAttributesA(args.at(0).c_str(), FILE_ATTRIBUTE_READONLY)};
});

// Opening a FIFO normally waits for somebody at the other end, so the mode has to be changed
// without such an open.
TEST_F(SetFileAttributes, FifoDoesNotBlockTheCall) {
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
    // In a child, so a blocking open ends the child, not the suite.
    std::string error;
    std::vector<long> report = run_child_body("set-attributes-of-fifo", {at("fifo")}, 5000, &error);
    ASSERT_EQ(report.size(), 1u) << "the call blocked on the FIFO: " << error;
    EXPECT_TRUE(report[0]);
    EXPECT_EQ(mode_of(at("fifo")), (mode_t)0444);
}

TEST_F(SetFileAttributes, MissingPathFails) {
    EXPECT_FALSE(native.SetFileAttributesA(at("nope").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(native.GetLastError(), ERROR_FILE_NOT_FOUND);
}

// ---------------------------------------------------------------- DeleteFile

class DeleteFile : public ScratchTest {};

// The system decides a removal by the folder's permissions and would delete a read-only file, so
// that refusal is the backend's own. It looks at the named entry and not at a link's target, and
// so a link to a read-only file goes.
TEST_F(DeleteFile, RemovesOnlyWhatWindowsWouldRemove) {
    make_file("target_ro", "x", 0444);
    const struct {
        const char *what;
        std::function<void(DeleteFile *)> prepare;
        const char *name;
        bool deletes;
        DWORD error;
    } rows[] = {
        {"writable file", [](DeleteFile *t) { t->make_file("w", "x", 0644); }, "w", true, 0},
        {"read-only file", [](DeleteFile *t) { t->make_file("r", "x", 0444); }, "r", false,
         ERROR_ACCESS_DENIED},
        {"folder", [](DeleteFile *t) { t->make_folder("sub"); }, "sub", false, ERROR_ACCESS_DENIED},
        {"link to a read-only file", [](DeleteFile *t) {
             ASSERT_EQ(symlink(t->at("target_ro").c_str(), t->at("l").c_str()), 0);
         }, "l", true, 0},
        {"dangling link", [](DeleteFile *t) {
             ASSERT_EQ(symlink(t->at("gone").c_str(), t->at("d").c_str()), 0);
         }, "d", true, 0},
        {"missing file", [](DeleteFile *) {}, "nope", false, ERROR_FILE_NOT_FOUND},
        {"missing folder", [](DeleteFile *) {}, "nodir/nope", false, ERROR_PATH_NOT_FOUND},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // The rows get the fixture as an argument and use different names, so what one row leaves
        // behind does not disturb the next.
        row.prepare(this);
        bool existed = exists(at(row.name));
        BOOL ok = native.DeleteFileA(at(row.name).c_str());
        EXPECT_EQ(ok != FALSE, row.deletes);
        if (!row.deletes) {
            EXPECT_EQ(native.GetLastError(), row.error);
        }
        // Also checks refusals: an entry that was there must still be there, and one that was
        // missing must not have appeared.
        EXPECT_EQ(exists(at(row.name)), existed && !row.deletes);
    }
    EXPECT_TRUE(exists(at("target_ro"))) << "a link's target was removed";
}

// ---------------------------------------------------------------- MoveFileExA

class MoveFile : public ScratchTest {};

// Without the flag nothing at the new name is replaced, a link included;
// with it a link is replaced, never followed; a file held without sharing
// neither moves nor is replaced.
TEST_F(MoveFile, ReplacesOnlyWhenToldAndNeverThroughALink) {
    const struct {
        const char *what;
        std::function<void(MoveFile *)> prepare;
        DWORD flags;
        bool moves;
        DWORD error;
    } rows[] = {
        {"to a free name", [](MoveFile *) {}, 0, true, 0},
        {"onto a file", [](MoveFile *t) { t->make_file("to", "old", 0644); }, 0, false,
         ERROR_ALREADY_EXISTS},
        {"onto a dangling link", [](MoveFile *t) {
             ASSERT_EQ(symlink(t->at("gone").c_str(), t->at("to").c_str()), 0);
         }, 0, false, ERROR_ALREADY_EXISTS},
        {"onto a file, replacing", [](MoveFile *t) { t->make_file("to", "old", 0644); },
         MOVEFILE_REPLACE_EXISTING, true, 0},
        {"onto a link, replacing", [](MoveFile *t) {
             t->make_file("target", "kept", 0644);
             ASSERT_EQ(symlink(t->at("target").c_str(), t->at("to").c_str()), 0);
         }, MOVEFILE_REPLACE_EXISTING, true, 0},
        {"into a missing folder", [](MoveFile *) {}, 0, false, ERROR_PATH_NOT_FOUND},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        std::error_code ignored;
        // The rows reuse both names, so leftovers go first. A link is removed itself and not its
        // target, and the error code stops a missing entry from throwing.
        std::filesystem::remove(at("to"), ignored);
        std::filesystem::remove(at("from"), ignored);
        make_file("from", "new", 0644);
        row.prepare(this);
        std::string to = std::string(row.what) == "into a missing folder" ? at("nodir/to") : at("to");
        BOOL moved = native.MoveFileExA(at("from").c_str(), to.c_str(), row.flags);
        EXPECT_EQ(moved != FALSE, row.moves);
        if (!row.moves) {
            EXPECT_EQ(native.GetLastError(), row.error);
            EXPECT_TRUE(exists(at("from")));
        } else {
            EXPECT_FALSE(exists(at("from")));
            // The new name must now be the moved file itself. Reading "new" alone would not prove
            // it, as a write through the link would read the same.
            EXPECT_FALSE(std::filesystem::is_symlink(to));
            EXPECT_EQ(read_file(to), "new");
        }
    }
    EXPECT_EQ(read_file(at("target")), "kept") << "written through a link";

    make_file("held", "held", 0644);
    make_file("other", "other", 0644);
    HANDLE held = native.CreateFileA(at("held").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Renaming takes no notice of locks in the system, so both refusals, as source and as target,
    // are made by the backend. The contents are compared after the holder has closed.
    EXPECT_FALSE(native.MoveFileExA(at("held").c_str(), at("moved").c_str(), 0));
    EXPECT_EQ(native.GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(native.MoveFileExA(at("other").c_str(), at("held").c_str(),
                                    MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(native.GetLastError(), ERROR_SHARING_VIOLATION);
    native.CloseHandle(held);
    EXPECT_EQ(read_file(at("held")), "held");
    EXPECT_EQ(read_file(at("other")), "other");
}

// ---------------------------------------------------------------- signals

// Takes the signals as the programs do, lists three files and lets one go,
// then raises args[1] while held: the marker shows it waited. Released, the
// signal ends the process unless it was ignored before the start-up.
const child_body end_by_signal("end-by-signal", [](const std::vector<std::string> &args) {
    const std::string &dir = args.at(0);
    int signal_number = atoi(args.at(1).c_str());
    // Has to come before the start-up, which looks at whether the signal is already ignored and
    // then leaves it so.
    if (args.at(2) == "ignored") signal(signal_number, SIG_IGN);
    platform_start_up();
    for (const char *name : {"a", "b", "c"}) {
        write_file(dir + "/" + name, name);
        if (!native.remove_on_signal((dir + "/" + name).c_str())) return std::vector<long>{-1};
    }
    // Takes the third file off the list again, so it must outlive the signal while "a" and "b" do
    // not.
    native.keep_on_signal((dir + "/c").c_str());
    // Holds are counted. The first release leaves one in place, so the raised signal still waits
    // and the marker can be written; the second release lets it through.
    native.hold_signals(true);
    native.hold_signals(true);
    raise(signal_number);
    native.hold_signals(false);
    write_file(dir + "/held", "");
    native.hold_signals(false);
    // Reached only if the process survives, so an empty report means the signal ended it.
    return std::vector<long>{1};
});

class Signals : public ScratchTest {};

TEST_F(Signals, AnEndingSignalRemovesTheListedFilesOnceReleased) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(signal_number));
        for (const char *name : {"a", "b", "c", "held"}) unlink(at(name).c_str());
        std::string error;
        // A child that ends by the signal sends no report, which is the wanted outcome here. The
        // files it leaves in the shared scratch folder tell the rest.
        std::vector<long> report = run_child_body(
            "end-by-signal", {dir, std::to_string(signal_number), "taken"}, CHILD_TIMEOUT_MS, &error);
        EXPECT_TRUE(report.empty()) << "lived on";
        EXPECT_TRUE(exists(at("held"))) << "not held";
        EXPECT_FALSE(exists(at("a")));
        EXPECT_FALSE(exists(at("b")));
        EXPECT_TRUE(exists(at("c"))) << "a file let go was removed";
    }
    // nohup's ignored hang-up stays ignored.
    for (const char *name : {"a", "b", "c", "held"}) unlink(at(name).c_str());
    std::string error;
    std::vector<long> report = run_child_body(
        "end-by-signal", {dir, std::to_string(SIGHUP), "ignored"}, CHILD_TIMEOUT_MS, &error);
    // With the signal ignored the child runs to its end and reports 1, and the listed files stay,
    // as nothing triggered their removal.
    EXPECT_EQ(report, std::vector<long>{1}) << error;
    EXPECT_TRUE(exists(at("a")));
}

TEST(RemoveOnSignal, TheListHoldsItsMostAndNoMore) {
    std::vector<std::string> paths;
    // Makes one path more than the list can hold. They lie in a folder that is not expected to
    // exist, so a real signal during the test would have nothing to remove.
    for (int i = 0; i <= MOST_FILES_REMOVED_ON_SIGNAL; i++)
        paths.push_back("/nonexistent-knitpack/listed-" + std::to_string(i));
    for (int i = 0; i < MOST_FILES_REMOVED_ON_SIGNAL; i++)
        EXPECT_TRUE(native.remove_on_signal(paths[i].c_str())) << i;
    EXPECT_FALSE(native.remove_on_signal(paths.back().c_str()));
    EXPECT_EQ(native.GetLastError(), ERROR_TOO_MANY_OPEN_FILES);
    // Giving up one entry must free its place, which the path refused before then takes.
    native.keep_on_signal(paths[0].c_str());
    EXPECT_TRUE(native.remove_on_signal(paths.back().c_str()));
    // The list belongs to the process and later tests use it too, so it is emptied. Letting go of
    // a path that is no longer listed is harmless.
    for (const std::string &path : paths) native.keep_on_signal(path.c_str());
}

// ---------------------------------------------------------------- SetFileTime

class SetFileTime : public ScratchTest {};

// The first cast keeps the low 32 bits and the shift gives the high ones.
FILETIME filetime(uint64_t ticks) {
    return FILETIME{(DWORD)ticks, (DWORD)(ticks >> 32)};
}

// The start of 1970 counted in 100-nanosecond steps from the start of 1601, where this time format
// begins.
const uint64_t EPOCH_TICKS = 116444736000000000ull;

// The rows before 1970 check the rounding: nanoseconds must lie between 0 and 999999999, so one
// tick before 1970 is second -1 plus 999999900, not second 0 minus 100. Whole seconds in 1955 must
// not slip a second further down.
TEST_F(SetFileTime, SetsAccessAndWriteTimesToTheHundredNanoseconds) {
    const struct {
        const char *what;
        uint64_t ticks;
        time_t seconds;
        long nanoseconds;
    } rows[] = {
        {"1970-01-01", EPOCH_TICKS, 0, 0},
        {"2024, with a sub-second part", EPOCH_TICKS + 17040672001234567ull, 1704067200, 123456700},
        {"one tick before 1970", EPOCH_TICKS - 1, -1, 999999900},
        {"1960, with a sub-second part", EPOCH_TICKS - 3155760000000000ull + 5, -315576000, 500},
        {"1955, whole seconds", EPOCH_TICKS - 4733856000000000ull, -473385600, 0},
    };
    HANDLE h = open_at(at("f"), GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        FILETIME access = filetime(row.ticks);
        // Write time differs from access time by one second, so a call that swapped the two would
        // be caught.
        FILETIME write = filetime(row.ticks + 10000000);  // one second later
        ASSERT_TRUE(native.SetFileTime(h, nullptr, &access, &write));
        struct stat st;
        ASSERT_EQ(stat(at("f").c_str(), &st), 0);
        EXPECT_EQ(st.st_atim.tv_sec, row.seconds);
        EXPECT_EQ(st.st_atim.tv_nsec, row.nanoseconds);
        EXPECT_EQ(st.st_mtim.tv_sec, row.seconds + 1);
        EXPECT_EQ(st.st_mtim.tv_nsec, row.nanoseconds);
    }
    native.CloseHandle(h);
}

TEST_F(SetFileTime, NullTimeIsLeftAsItWasAndCreationIsIgnored) {
    HANDLE h = open_at(at("f"), GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Second 1000 and second 2000 after the start of 1970, far enough apart to show which of the
    // two a field received.
    FILETIME first = filetime(EPOCH_TICKS + 10000000ull * 1000);
    FILETIME second = filetime(EPOCH_TICKS + 10000000ull * 2000);
    ASSERT_TRUE(native.SetFileTime(h, nullptr, &first, &first));
    // The creation time is given but has no field to go to, and the null access time must stay at
    // 1000. The next call leaves out the write time instead.
    ASSERT_TRUE(native.SetFileTime(h, &second, nullptr, &second));
    struct stat st;
    ASSERT_EQ(stat(at("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000);
    EXPECT_EQ(st.st_mtim.tv_sec, 2000);
    ASSERT_TRUE(native.SetFileTime(h, &second, &second, nullptr));
    ASSERT_EQ(stat(at("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 2000);
    EXPECT_EQ(st.st_mtim.tv_sec, 2000);
    native.CloseHandle(h);
}

// ---------------------------------------------------------------- FindFirstFile

class FindFirstFile : public ScratchTest {};

TEST_F(FindFirstFile, FirstMatchInByteOrderOfTheLastComponent) {
    // Made in reverse, so directory order is unlikely to be byte order.
    for (const char *name : {"big.d02", "BIG.DAT", "BIG.D10", "BIG.D01", "BIG.D00", "[x]", ".a"}) {
        make_file(name, "x");
    }
    make_file("RO.D00", "x", 0444);
    make_folder("SUB");
    make_folder("SUB/DIR.D00");
    make_file("SUB/Z.D00", "x");
    const struct {
        const char *pattern;
        const char *name;  // null: no match
        // Holds the attributes in rows with a match and the last error in those without.
        DWORD attributes_or_error;
    } rows[] = {
        {"BIG.D??", "BIG.D00", FILE_ATTRIBUTE_NORMAL},
        {"BIG.D1?", "BIG.D10", FILE_ATTRIBUTE_NORMAL},
        {"big.d*", "big.d02", FILE_ATTRIBUTE_NORMAL},
        {"*.DAT", "BIG.DAT", FILE_ATTRIBUTE_NORMAL},
        {"B*D*1", "BIG.D01", FILE_ATTRIBUTE_NORMAL},
        {"[x]", "[x]", FILE_ATTRIBUTE_NORMAL},
        {"?x?", "[x]", FILE_ATTRIBUTE_NORMAL},
        {"*", ".a", FILE_ATTRIBUTE_NORMAL},
        {"RO.*", "RO.D00", FILE_ATTRIBUTE_READONLY},
        {"SUB/*.D00", "Z.D00", FILE_ATTRIBUTE_NORMAL},
        {"SUB/D*.D00", "DIR.D00", FILE_ATTRIBUTE_DIRECTORY},
        {"SUB/Z*", "Z.D00", FILE_ATTRIBUTE_NORMAL},
        {"BIG.D0", nullptr, ERROR_FILE_NOT_FOUND},
        {"BIG.D???", nullptr, ERROR_FILE_NOT_FOUND},
        {"Big.D00", nullptr, ERROR_FILE_NOT_FOUND},
        {"NODIR/*", nullptr, ERROR_PATH_NOT_FOUND},
        {"S*/Z.D00", nullptr, ERROR_PATH_NOT_FOUND},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.pattern);
        WIN32_FIND_DATAA found = {};
        HANDLE search = native.FindFirstFileA(at(row.pattern).c_str(), &found);
        if (row.name == nullptr) {
            EXPECT_EQ(search, INVALID_HANDLE_VALUE);
            EXPECT_EQ(native.GetLastError(), row.attributes_or_error);
            continue;
        }
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        EXPECT_STREQ(found.cFileName, row.name);
        EXPECT_EQ(found.dwFileAttributes, row.attributes_or_error);
        EXPECT_TRUE(native.FindClose(search));
    }
}

TEST_F(FindFirstFile, DotEntriesAreNeverReturnedAndBareNamesSearchTheCwd) {
    make_folder("empty");
    WIN32_FIND_DATAA found = {};
    // The folder's own "." and ".." would match the pattern, so an empty folder must be reported
    // as no match.
    EXPECT_EQ(native.FindFirstFileA(at("empty/*").c_str(), &found), INVALID_HANDLE_VALUE);
    EXPECT_EQ(native.GetLastError(), ERROR_FILE_NOT_FOUND);
    make_file("empty/only", "x");
    ASSERT_EQ(chdir(at("empty").c_str()), 0);
    HANDLE search = native.FindFirstFileA("*", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(found.cFileName, "only");
    EXPECT_TRUE(native.FindClose(search));
}

// ---------------------------------------------------------------- drives

class DrivePath : public ScratchTest {};

// The letter is taken in either case, but the rest of the name keeps its case, so "a:big.d01"
// makes "big.d01". With or without a separator after the colon the path starts at the mapped
// folder.
TEST_F(DrivePath, MappedLetterInEitherCaseResolvesBelowItsFolder) {
    make_folder("drive");
    make_folder("drive/SETS");
    map_drive('A', at("drive"));
    EXPECT_EQ(native.GetFileAttributesA("A:"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(native.GetFileAttributesA("a:\\SETS"), FILE_ATTRIBUTE_DIRECTORY);
    const struct {
        const char *path;
        const char *lands_at;
    } rows[] = {
        {"A:BIG.D00", "drive/BIG.D00"},
        {"a:big.d01", "drive/big.d01"},
        {"A:\\SETS\\X", "drive/SETS/X"},
        {"a:/SETS/Y", "drive/SETS/Y"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        // CREATE_NEW makes the call fail if the file is there already, so the file found
        // afterwards was made by this row.
        HANDLE h = native.CreateFileA(row.path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        native.CloseHandle(h);
        EXPECT_TRUE(exists(at(row.lands_at)));
    }
    WIN32_FIND_DATAA found = {};
    HANDLE search = native.FindFirstFileA("A:\\SETS\\*", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // The rows above left X and Y in this folder, and X comes first in byte order.
    EXPECT_STREQ(found.cFileName, "X");
    native.FindClose(search);
    EXPECT_TRUE(native.DeleteFileA("A:\\SETS\\X"));
    EXPECT_FALSE(exists(at("drive/SETS/X")));
}

TEST_F(DrivePath, UnmappedLetterIsAPlainRelativeName) {
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // A colon is an ordinary character in a file name here, so without a mapping the whole string
    // names a file in the working directory.
    make_file("Q:name", "x");
    EXPECT_EQ(native.GetFileAttributesA("Q:name"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(native.GetFileAttributesA("Q:other"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(native.GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A drive whose folder is missing acts like a drive with no disk in it. Each path call has to
// check for that before it reports an ordinary missing file.
TEST_F(DrivePath, MissingMappedFolderMeansNoMediumForEveryOperation) {
    map_drive('B', at("gone"), "removable");
    WIN32_FIND_DATAA found = {};
    const struct {
        const char *what;
        std::function<bool()> fails;
    } rows[] = {
        {"CreateFileA", [] {
             return native.CreateFileA("B:X.D00", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                       nullptr) == INVALID_HANDLE_VALUE;
         }},
        {"GetFileAttributesA", [] { return native.GetFileAttributesA("b:") == INVALID_FILE_ATTRIBUTES; }},
        {"SetFileAttributesA", [] { return !native.SetFileAttributesA("B:X", FILE_ATTRIBUTE_NORMAL); }},
        {"DeleteFileA", [] { return !native.DeleteFileA("B:\\X"); }},
        {"FindFirstFileA", [&found] {
             return native.FindFirstFileA("B:*.D00", &found) == INVALID_HANDLE_VALUE;
         }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_TRUE(row.fails());
        EXPECT_EQ(native.GetLastError(), ERROR_NOT_READY);
    }
    // The medium arrives: the same drive works at once.
    make_folder("gone");
    // The folder is looked up anew at each call. A remembered failure would keep the drive
    // unusable after the medium had come.
    EXPECT_EQ(native.GetFileAttributesA("B:"), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(DrivePath, DriveTypeFollowsTheMapping) {
    // This folder does not exist, yet the type is still reported: it comes from the variables, not
    // from what is on disk.
    map_drive('A', at("any"), "removable");
    map_drive('B', dir.c_str());
    map_drive('D', dir.c_str(), "fixed");
    const struct {
        const char *path;
        UINT type;
    } rows[] = {
        {"A:", DRIVE_REMOVABLE}, {"a:\\SETS\\X", DRIVE_REMOVABLE}, {"B:", DRIVE_FIXED},
        {"D:", DRIVE_FIXED},     {"C:", DRIVE_NO_ROOT_DIR},         {"c:x", DRIVE_NO_ROOT_DIR},
        {"", DRIVE_NO_ROOT_DIR}, {"/tmp", DRIVE_FIXED},             {"relative", DRIVE_FIXED},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        // A mapping without a type counts as fixed. An unmapped letter has no root here, although
        // path calls take such a name as a plain file, and paths without a letter count as fixed.
        EXPECT_EQ(native.GetDriveTypeA(row.path), row.type);
    }
}

class GetCurrentDirectory : public ScratchTest {};

TEST_F(GetCurrentDirectory, CwdInsideAMappedFolderIsShownInDriveForm) {
    make_folder("drive");
    make_folder("drive/sub");
    make_folder("drive/sub/dir");
    make_folder("elsewhere");
    make_folder("dri");
    ASSERT_EQ(symlink(at("drive").c_str(), at("alias").c_str()), 0);
    // The system reports the working directory with links resolved, so the expected text must be
    // resolved as well in case the scratch folder lies below a link.
    char *real_dir = realpath(dir.c_str(), nullptr);
    ASSERT_NE(real_dir, nullptr);
    std::string real(real_dir);
    free(real_dir);
    const struct {
        const char *what;
        const char *cwd;
        std::vector<std::pair<char, std::string>> drives;
        std::string shown;
    } rows[] = {
        {"outside", "elsewhere", {{'A', "drive"}}, real + "/elsewhere"},
        {"the folder itself", "drive", {{'A', "drive"}}, "A:"},
        {"below it", "drive/sub/dir", {{'A', "drive"}}, "A:/sub/dir"},
        {"mapped through a link", "drive/sub", {{'A', "alias"}}, "A:/sub"},
        {"first letter wins", "drive", {{'C', "drive"}, {'B', "alias"}}, "B:"},
        {"a folder whose name only starts alike", "drive", {{'A', "dri"}}, real + "/drive"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Clears the three letters the rows use, so a mapping from the row before cannot win over
        // the one under test.
        for (char letter : {'A', 'B', 'C'}) unsetenv((std::string("KNITPACK_DRIVE_") + letter).c_str());
        for (const auto &drive : row.drives) map_drive(drive.first, at(drive.second));
        ASSERT_EQ(chdir(at(row.cwd).c_str()), 0);
        char buffer[CURRENT_DIRECTORY_BUFFER_SIZE];
        // The length returned leaves out the closing NUL. "dri" must not match "drive", so the
        // comparison has to end at a whole folder name, and with B and C on the same folder the
        // earlier letter is shown, whatever the order they were set in.
        DWORD length = native.GetCurrentDirectoryA(CURRENT_DIRECTORY_BUFFER_SIZE - 1, buffer);
        EXPECT_EQ(length, row.shown.size());
        EXPECT_EQ(std::string(buffer), row.shown);
    }
}

TEST_F(GetCurrentDirectory, TooSmallBufferGetsTheSizeNeededAndStaysUntouched) {
    make_folder("drive");
    map_drive('A', at("drive"));
    ASSERT_EQ(chdir(at("drive").c_str()), 0);
    char buffer[8];
    memset(buffer, '#', sizeof buffer);
    // Result and size passed tell the two outcomes apart: 3 for a buffer of 2 is the size needed,
    // while 2 for a buffer of 3 is the length written.
    EXPECT_EQ(native.GetCurrentDirectoryA(2, buffer), 3u);  // "A:" needs its NUL too
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(8, '#'));
    EXPECT_EQ(native.GetCurrentDirectoryA(3, buffer), 2u);
    EXPECT_STREQ(buffer, "A:");
}

TEST_F(GetCurrentDirectory, DeletedCwdFailsWithLastError) {
    make_folder("doomed");
    ASSERT_EQ(chdir(at("doomed").c_str()), 0);
    // A folder may be removed while it is the working directory, which leaves the process in a
    // place without a path. TearDown still gets out, as it returns by the full path.
    ASSERT_EQ(rmdir(at("doomed").c_str()), 0);
    char buffer[CURRENT_DIRECTORY_BUFFER_SIZE];
    EXPECT_EQ(native.GetCurrentDirectoryA(CURRENT_DIRECTORY_BUFFER_SIZE - 1, buffer), 0u);
    EXPECT_EQ(native.GetLastError(), ERROR_FILE_NOT_FOUND);
}

// ---------------------------------------------------------------- thread priority

long io_value(int io_class, int level) { return ((long)io_class << IOPRIO_CLASS_SHIFT) | level; }

// Three different starting points show that going back to normal restores the value found before
// and not some fixed default.
TEST(ThreadPriority, LoweringThenRestoringLeavesIoPriorityAsFound) {
    long original = io_priority();
    ASSERT_GE(original, 0);
    HANDLE thread = native.GetCurrentThread();
    for (long start : {original, io_value(IOPRIO_CLASS_BEST_EFFORT, 7),
                       io_value(IOPRIO_CLASS_BEST_EFFORT, 0)}) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(set_io_priority(start));
        // Read back so that the later comparison uses the system's own form of the value, which
        // need not be the one that was set.
        start = io_priority();
        EXPECT_EQ(native.GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
        ASSERT_TRUE(native.SetThreadPriority(thread, THREAD_PRIORITY_LOWEST));
        // The shift drops the level, as only the class matters here.
        EXPECT_EQ(io_priority() >> IOPRIO_CLASS_SHIFT, IOPRIO_CLASS_IDLE);
        EXPECT_EQ(native.GetThreadPriority(thread), THREAD_PRIORITY_LOWEST);
        ASSERT_TRUE(native.SetThreadPriority(thread, THREAD_PRIORITY_NORMAL));
        EXPECT_EQ(io_priority(), start);
        EXPECT_EQ(native.GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
    }
    EXPECT_TRUE(set_io_priority(original));
}

TEST(ThreadPriority, LoweringTwiceStillRestoresTheFirstPriority) {
    long original = io_priority();
    HANDLE thread = native.GetCurrentThread();
    ASSERT_TRUE(native.SetThreadPriority(thread, THREAD_PRIORITY_LOWEST));
    // The second call finds the idle class already in place. If it saved that as the value to
    // return to, the last call could not bring back the original.
    ASSERT_TRUE(native.SetThreadPriority(thread, THREAD_PRIORITY_LOWEST));
    ASSERT_TRUE(native.SetThreadPriority(thread, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(io_priority(), original);
}

TEST(ThreadPriority, NiceValueIsNeverChanged) {
    // -1 is a valid nice value as well as the failure result, so errno is cleared first and
    // decides which one it was.
    errno = 0;
    int nice_before = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    HANDLE thread = native.GetCurrentThread();
    ASSERT_TRUE(native.SetThreadPriority(thread, THREAD_PRIORITY_LOWEST));
    // Lowering is meant to touch the I/O priority alone. A process without privilege usually
    // cannot take back a raised nice value, so a change here could not be undone for such a user.
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), nice_before);
    ASSERT_TRUE(native.SetThreadPriority(thread, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), nice_before);
}

const child_body priority_as_user("priority-as-user", [](const std::vector<std::string> &args) {
    uid_t uid = (uid_t)std::stol(args.at(0));
    gid_t gid = (gid_t)std::stol(args.at(1));
    // Groups go first and the user last, since after setuid the process no longer has the right to
    // change its groups. It cannot return from this either, and so it runs in a child.
    bool dropped = setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 &&
                   geteuid() == uid;
    long before = io_priority();
    HANDLE thread = native.GetCurrentThread();
    BOOL lowered = native.SetThreadPriority(thread, THREAD_PRIORITY_LOWEST);
    long during = io_priority();
    BOOL restored = native.SetThreadPriority(thread, THREAD_PRIORITY_NORMAL);
    long after = io_priority();
    // In order: whether the user was changed, whether lowering worked, the class while lowered,
    // whether restoring worked, and the priorities before and after.
    return std::vector<long>{dropped, lowered, during >> IOPRIO_CLASS_SHIFT, restored, before, after};
});

TEST(ThreadPriority, UnprivilegedUserCanLowerAndRestore) {
    // Only root can become another user, so elsewhere the test is skipped and not counted as
    // failed.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become the unprivileged user nobody";
    struct passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody on this system";
    std::string error;
    std::vector<long> report =
        run_child_body("priority-as-user",
                       {std::to_string(nobody->pw_uid), std::to_string(nobody->pw_gid)},
                       CHILD_TIMEOUT_MS, &error);
    ASSERT_EQ(report.size(), 6u) << error;
    EXPECT_EQ(report[0], 1) << "could not become nobody";
    EXPECT_EQ(report[1], TRUE);
    EXPECT_EQ(report[2], IOPRIO_CLASS_IDLE);
    EXPECT_EQ(report[3], TRUE);
    // Compared with the child's own starting value, which may differ from that of the test
    // process.
    EXPECT_EQ(report[5], report[4]);
}

// ---------------------------------------------------------------- environment

class TempFolder : public ::testing::Test {
protected:
    // Every spelling of TEMP goes, so each row starts from none.
    void SetUp() override {
        // The names are collected first and unset afterwards, because unsetenv moves the entries
        // of the array this loop walks through.
        std::vector<std::string> names;
        for (char **entry = environ; *entry != nullptr; ++entry) {
            const char *equals = strchr(*entry, '=');
            // The length test keeps out longer names that begin alike, such as TEMPDIR, and the
            // comparison ignores case.
            if (equals != nullptr && equals - *entry == 4 && strncasecmp(*entry, "TEMP", 4) == 0) {
                names.push_back(std::string(*entry, 4));
            }
        }
        names.push_back("TMPDIR");
        for (const std::string &name : names) {
            env.save(name);
            unsetenv(name.c_str());
        }
        // Saves the spellings the rows set, by now all unset, so that TearDown removes them again.
        // One that was set at the start has an earlier entry too, and restore() reaches that one
        // last.
        for (const char *name : {"TEMP", "Temp", "temp", "TeMp"}) env.save(name);
    }
    void TearDown() override { env.restore(); }
    env_guard env;
};

// Looks for TEMP in any case first, then TMPDIR, then falls back to "/tmp". A variable set to the
// empty string counts as not set, so an empty TEMP passes on to TMPDIR.
TEST_F(TempFolder, TempInAnyCaseThenTmpdirThenSlashTmp) {
    const struct {
        const char *what;
        std::vector<std::pair<const char *, const char *>> set;  // in order
        const char *folder;
    } rows[] = {
        {"TEMP", {{"TEMP", "/t/upper"}, {"TMPDIR", "/t/tmpdir"}}, "/t/upper"},
        {"Temp", {{"Temp", "/t/mixed"}}, "/t/mixed"},
        {"temp", {{"temp", "/t/lower"}, {"TMPDIR", "/t/tmpdir"}}, "/t/lower"},
        {"first in environ order", {{"temp", "/t/first"}, {"TeMp", "/t/second"}}, "/t/first"},
        {"empty TEMP", {{"TEMP", ""}, {"TMPDIR", "/t/tmpdir"}}, "/t/tmpdir"},
        {"only TMPDIR", {{"TMPDIR", "/t/tmpdir"}}, "/t/tmpdir"},
        {"empty TMPDIR", {{"TMPDIR", ""}}, "/tmp"},
        {"nothing", {}, "/tmp"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        for (const char *name : {"TEMP", "Temp", "temp", "TeMp", "TMPDIR"}) unsetenv(name);
        // The order matters for the row with two spellings: new variables go to the end of the
        // environment, so "temp" comes before "TeMp" and wins.
        for (const auto &entry : row.set) setenv(entry.first, entry.second, 1);
        const char *folder = native.temp_folder();
        ASSERT_NE(folder, nullptr);
        EXPECT_STREQ(folder, row.folder);
    }
}

TEST(AllocateZeroed, BlocksAreZeroFilledAndZeroSizeStillDistinct) {
    const size_t size = 1 << 20;
    unsigned char *block = (unsigned char *)native.allocate_zeroed(size);
    ASSERT_NE(block, nullptr);
    size_t nonzero = 0;
    // Counts the bytes that are not zero, so one check covers the whole mebibyte and a failure
    // tells how many were wrong.
    for (size_t i = 0; i < size; ++i) nonzero += block[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    // The C library may answer a request for 0 bytes with null, which callers would take for a
    // lack of memory. Two such blocks held at once must also differ, and each is released like any
    // other.
    void *empty_one = native.allocate_zeroed(0);
    void *empty_two = native.allocate_zeroed(0);
    EXPECT_NE(empty_one, nullptr);
    EXPECT_NE(empty_one, empty_two);
    native.release_memory(empty_two);
    native.release_memory(empty_one);
    native.release_memory(block);
}

TEST(PathSeparator, SlashIsAppendedAndSlashOrColonNeedsNone) {
    EXPECT_EQ(PATH_SEPARATOR, '/');
    // Only the last byte counts, and every byte is a character of its own:
    // the UTF-8 of 表 is no separator, nor is a backslash.
    const struct {
        std::string folder;
        bool ends;
    } rows[] = {{"/", true},         {"sets/", true},     {"A:", true},  {"sets\\", false},
                {"sets", false},     {".", false},        {"", false},   {"\xe8\xa1\xa8", false},
                {"/x/\xe8\xa1/", true}};
    for (const auto &row : rows)
        EXPECT_EQ(ends_with_separator(row.folder.c_str(), row.folder.size()), row.ends) << row.folder;
    // In Shift-JIS the first two bytes would be one character whose second byte looks like a
    // backslash. Here each byte stands alone, so the length is 1, and at the closing NUL it is 0.
    const char bytes[] = "\x95\\a";
    EXPECT_EQ(path_character_length(bytes), 1u);
    EXPECT_EQ(path_character_length(bytes + 3), 0u);
}

}  // namespace
