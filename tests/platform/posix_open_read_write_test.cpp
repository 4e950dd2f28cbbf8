// posix_open_read_write_test.cpp -- the POSIX backend opening, holding,
// reading, writing and sizing files, against the real system.
#include "tests/platform/posix_scratch.h"

namespace {

// ---------------------------------------------------------------- CreateFile

class CreateFile : public ScratchTest {};

// Handles do not show their descriptor, so it is found by watching which one the open adds. A
// failed read or write is the expected result where the access was not asked for.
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
        // The lambda stores the handle in h by reference, because the helper's own result is the
        // descriptor.
        int fd = descriptor_added_by([&] { h = open_at(at("f"), row.access, OPEN_EXISTING); });
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        char buffer[4];
        DWORD done = 0;
        EXPECT_EQ(native.ReadFile(h, buffer, 1, &done, nullptr) != FALSE, row.reads);
        EXPECT_EQ(native.WriteFile(h, "w", 1, &done, nullptr) != FALSE, row.writes);
        // Programs the user's process starts later must not inherit it.
        ASSERT_GE(fd, 0) << "the open added no single descriptor";
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_TRUE(native.CloseHandle(h));
    }
}

// Each disposition is tried on a missing and on a present file. The present one starts as "old",
// so an empty result means it was truncated and "old" means it was left alone. "<missing>" is what
// content_of reports when there is no file. The error column is read only for rows that must fail;
// its 0 elsewhere is a filler.
TEST_F(CreateFile, DispositionDecidesCreationAndTruncation) {
    const struct {
        const char *what;
        DWORD disposition;
        bool exists_before;
        bool opens;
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
        // Each row needs a fresh start, since the row before may have left the file behind. The
        // result is ignored because there may be nothing to remove.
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

// The link dangles, as "target" is not created. A plain creating open would follow it and make the
// target; an exclusive create (O_CREAT with O_EXCL) fails because the link's own name already
// exists. The last check makes sure that nothing appeared at the far end.
TEST_F(CreateFile, CreateNewNeverFollowsASymbolicLink) {
    ASSERT_EQ(symlink(at("target").c_str(), at("link").c_str()), 0);
    EXPECT_EQ(open_at(at("link"), GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(native.GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_FALSE(exists(at("target")));
}

// The usual mode is 0666, and 0666 with the bits of 027 cleared is 0640.
TEST_F(CreateFile, NewFileModeIsTheUsualModeLessTheUmask) {
    mode_t previous = umask(027);
    HANDLE h = open_at(at("new"), GENERIC_WRITE, CREATE_NEW);
    // The umask belongs to the whole process, so it is put back before the assertion below can
    // leave the test.
    umask(previous);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(native.CloseHandle(h));
    EXPECT_EQ(mode_of(at("new")), (mode_t)0640);
}

// POSIX lets a folder be opened for reading, so in the read-only case the open itself succeeds and
// the backend has to refuse afterwards and close the descriptor. Opening for writing already fails
// in the system. Comparing the counts catches a descriptor kept on the refusal path.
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

// A share mode of 0 asks for an exclusive hold. Both opens come from this one process, so the hold
// must belong to the open file and not to the process: classic fcntl record locks would let the
// second open through.
TEST_F(CreateFile, SecondExclusiveOpenGetsSharingViolation) {
    make_file("f", "data");
    HANDLE first = open_at(at("f"), GENERIC_READ, OPEN_EXISTING, 0);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // The whole set is compared, not its size, so one descriptor closed and another left open
    // would also be noticed.
    std::set<int> before = open_descriptors();
    EXPECT_EQ(open_at(at("f"), GENERIC_READ, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(native.GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(open_descriptors(), before) << "the refused open kept its descriptor";
    ASSERT_TRUE(native.CloseHandle(first));
    HANDLE again = open_at(at("f"), GENERIC_READ, OPEN_EXISTING, 0);
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << "closing did not release the lock";
    native.CloseHandle(again);
}

// CREATE_ALWAYS empties an existing file, but it may do so only once the hold has been won.
// Truncating as part of the open call would wipe "precious" before the sharing conflict was found.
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
    // SOCK_SEQPACKET keeps message boundaries, so one read returns at most one message. Asking for
    // 6 bytes must therefore join "abc" and "def", and asking for 10 then yields the 2 bytes of
    // "gh".
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(write(pair[1], "abc", 3), 3);
    ASSERT_EQ(write(pair[1], "def", 3), 3);
    ASSERT_EQ(write(pair[1], "gh", 2), 2);
    // Marks the end of the data. Without it the second ReadFile would wait for more instead of
    // returning 2 bytes.
    shutdown(pair[1], SHUT_WR);
    char buffer[16] = {};
    DWORD done = 0;
    EXPECT_TRUE(native.ReadFile(handle_of(pair[0]), buffer, 6, &done, nullptr));
    EXPECT_EQ(done, 6u);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    EXPECT_TRUE(native.ReadFile(handle_of(pair[0]), buffer, 10, &done, nullptr));
    EXPECT_EQ(done, 2u) << "short only at the end";
    // Reading at the end is a success with a count of 0, not a failure.
    EXPECT_TRUE(native.ReadFile(handle_of(pair[0]), buffer, 10, &done, nullptr));
    EXPECT_EQ(done, 0u);
    close(pair[0]);
    close(pair[1]);
}

class WriteFile : public ScratchTest {};

// A file size limit lets the first write through in part only.
const child_body write_past_size_limit("write-past-size-limit", [](const std::vector<std::string> &args) {
    // By default SIGXFSZ kills the process; ignored, it lets the write past the limit fail with
    // EFBIG, which the backend can report.
    signal(SIGXFSZ, SIG_IGN);
    // Both the soft and the hard limit are 60 bytes. Of the 100 bytes offered, the first write
    // takes 60 and the next one fails. The limit applies to the whole process, which is why this
    // runs in a child.
    struct rlimit limit = {60, 60};
    setrlimit(RLIMIT_FSIZE, &limit);
    HANDLE h = open_at(args.at(0), GENERIC_WRITE, CREATE_ALWAYS);
    char data[100];
    memset(data, 'w', sizeof data);
    // A value that no correct result could have, so a count left unset would show in the report.
    DWORD done = 12345;
    BOOL ok = native.WriteFile(h, data, sizeof data, &done, nullptr);
    // Taken before CloseHandle, which might change the last error.
    long error = native.GetLastError();
    native.CloseHandle(h);
    // The parent reads these by position: opened, write result, bytes done, last error.
    return std::vector<long>{h != INVALID_HANDLE_VALUE, ok, (long)done, error};
});

TEST_F(WriteFile, FailureReportsTheBytesWrittenSoFar) {
    std::string error;
    std::vector<long> report = run_child_body("write-past-size-limit", {at("limited")},
                                              CHILD_TIMEOUT_MS, &error);
    // The size is asserted first because a failed child may leave too few entries to index; the
    // error text then explains why.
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
    EXPECT_TRUE(native.ReadFile(h, buffer, 4, nullptr, nullptr)) << "done may be null";
    // Continues at offset 4, where the read without a count stopped, so 20 bytes asked for yield
    // the remaining 6. The zeroed 32-byte buffer keeps the 10 characters terminated.
    EXPECT_TRUE(native.ReadFile(h, buffer + 4, 20, &done, nullptr));
    EXPECT_EQ(done, 6u);
    EXPECT_EQ(std::string(buffer), "0123456789");
    EXPECT_TRUE(native.CloseHandle(h));
}

// ---------------------------------------------------------------- GetFileSize

class GetFileSize : public ScratchTest {};

// The size is high * 2^32 + low, so 0x100000005 splits into high 1 and low 5. The size 0xFFFFFFFF
// is the awkward one: its low half equals INVALID_FILE_SIZE, the value that also signals failure.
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
        // Grows the file by path while the handle is open, so the size must come from the file at
        // the time of the call. The file is sparse and needs no 4 GiB of disk.
        ASSERT_EQ(truncate(at("sparse").c_str(), (off_t)row.size), 0);
        native.GetFileAttributesA(at("missing").c_str());  // leaves a last error behind
        // An odd start value shows that the high half is written even when it is 0.
        DWORD high = 77;
        EXPECT_EQ(native.GetFileSize(h, &high), row.low);
        EXPECT_EQ(high, row.high);
        // All ones is a size here, told from a failure by a clear last error.
        if (row.low == INVALID_FILE_SIZE) {
            EXPECT_EQ(native.GetLastError(), ERROR_SUCCESS);
        }
        EXPECT_EQ(native.GetFileSize(h, nullptr), row.low);
        native.CloseHandle(h);
    }
}

// ---------------------------------------------------------------- a run's hold

// A file held for a run's life tells a live run from a dead one: held while
// the process lives, free once it is killed, with no close of its own.
TEST_F(CreateFile, AnExclusiveHoldEndsWithTheProcessThatHeldIt) {
    // The pipe tells the parent when the child has tried its open. Without it the parent could try
    // first and find the file free or absent.
    int told[2];
    ASSERT_EQ(pipe(told), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE h = native.CreateFileA(at("journal").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        char held = h != INVALID_HANDLE_VALUE ? 'h' : 'n';
        // The child must not return into the test runner it was copied from, so it either leaves
        // by _exit or waits in the loop below, still holding the file.
        if (write(told[1], &held, 1) != 1) _exit(1);
        for (;;) pause();
    }
    // With the parent's copy of the write end closed, a child that dies before writing makes the
    // read return 0 instead of blocking.
    close(told[1]);
    char held = 0;
    ASSERT_EQ(read(told[0], &held, 1), 1);
    close(told[0]);
    ASSERT_EQ(held, 'h');
    EXPECT_EQ(open_at(at("journal"), GENERIC_READ, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(native.GetLastError(), ERROR_SHARING_VIOLATION);
    kill(child, SIGKILL);
    int status = 0;
    // kill only sends the signal. Waiting for the child makes sure that it has ended and its
    // descriptors are closed before the file is tried again.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    HANDLE after = open_at(at("journal"), GENERIC_READ, OPEN_EXISTING, 0);
    EXPECT_NE(after, INVALID_HANDLE_VALUE) << "a killed run still holds its file";
    native.CloseHandle(after);
}

}  // namespace
