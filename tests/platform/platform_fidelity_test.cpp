// platform_fidelity_test.cpp -- where Linux and Windows differ, the POSIX
// backend and the program behave as they do on Windows: errors as Windows
// numbers them (with the errno kept beside), standard descriptors, files
// that are no regular files, drives of absolute paths, deleting a file held
// open, the terminal after a signal, times left as they are.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/posix/internal.h"
#include "tests/support/banner.h"
#include "tests/support/basics.h"
#include "tests/support/child_body.h"
#include "tests/support/process.h"
#include "tests/support/slice_writer.h"

#ifndef KNITPACK_PROGRAM
#error "KNITPACK_PROGRAM must name the program"
#endif

namespace {

namespace fs = std::filesystem;

// The table of calls named after the Windows ones. The tests reach the backend through it, as a
// caller of the platform layer would, and use backend:: names only for what the table does not
// offer.
const platform_table &native = platform_native;

const int RUN_TIMEOUT_MS = 10000;

std::string file_text(const std::string &path) { return read_file(path); }

// ---------------------------------------------------------------- the program

struct program_run {
    // The program's own name is not among these: run_program puts it in front.
    std::vector<std::string> args;
    std::string cwd;                 // empty: the test's own
    std::vector<std::string> env;    // "NAME=value", over the inherited ones
    std::string input;               // standard input: these bytes, then its end
    std::vector<int> closed;         // descriptors closed when the program starts
};

// The default status of -1 lies outside the range of real exit statuses, so no EXPECT_EQ on an
// expected status can pass by accident after a failed run.
struct program_result {
    int status = -1;     // exit status; -1 when it had to be killed
    std::string output;  // standard output and standard error together
};

// The program in a session of its own (no controlling terminal, so keys are
// standard input's bytes); a run that outlasts the timeout fails the test.
program_result run_program(const program_run &run) {
    process_options options;
    options.argv = {KNITPACK_PROGRAM};
    options.argv.insert(options.argv.end(), run.args.begin(), run.args.end());
    options.cwd = run.cwd;
    options.env = run.env;
    options.input_bytes = run.input;
    options.closed = run.closed;
    process_result ran = run_process(options, RUN_TIMEOUT_MS);
    // ADD_FAILURE records the failure without leaving the function, so the caller still gets a
    // result with a negative status and its own checks add the output to the report.
    if (ran.status < 0) ADD_FAILURE() << "the program did not run to its end: " << ran.error;
    program_result result;
    result.status = ran.status;
    result.output = ran.output;
    return result;
}

// The output without the banner it begins with.
std::string without_banner(const std::string &output) {
    // strip_banner edits its argument in place, so it gets a copy and the message can still show
    // the whole output.
    std::string text = output;
    EXPECT_TRUE(strip_banner(&text)) << "no banner in:\n" << output;
    return text;
}

// A scratch folder with a three-slice set of BIG.DAT in sets/ and an empty
// out/, each test's own.
class ProgramFidelity : public ::testing::Test {
protected:
    std::string root, sets, out;
    // The file and its planned slices stay in memory for the whole test, so write_set can lay the
    // same set down again in another folder or after a test has spoilt one.
    original_file original;
    std::vector<planned_slice> slices;

    void SetUp() override {
        root = make_scratch_folder("fidelity");
        ASSERT_FALSE(root.empty());
        sets = root + "/sets";
        out = root + "/out";
        fs::create_directories(sets);
        fs::create_directories(out);
        original.name = "BIG.DAT";
        // i * 7 alone repeats every 256 bytes; adding i >> 8 shifts each block of 256 by one, so
        // byte 0 is 0 and byte 256 is 1. The slices of 1000 bytes start with 0, 91 and 183, so
        // slices joined in the wrong order or at the wrong offset change the content.
        for (size_t i = 0; i < 3000; ++i) original.content.push_back((char)(i * 7 + (i >> 8)));
        original.last_write_time = filetime_from_unix(1111111111, 0);
        original.last_access_time = filetime_from_unix(1234567890, 0);
        slices = plan_even_slice_set(original, 1000);
        write_set(sets);
    }
    void TearDown() override {
        // TearDown runs even when SetUp stopped at its first assertion, and then there is no
        // folder to remove.
        if (!root.empty()) remove_scratch_folder(root);
    }
    void write_set(const std::string &folder) {
        std::string error;
        // The ASSERT macros need a function that returns void, and they leave only this helper,
        // not the test that called it.
        ASSERT_TRUE(write_slices(folder, slices, &error)) << error;
    }
    std::string restored() const { return file_text(out + "/BIG.DAT"); }
};

// ---------------------------------------------------------------- errors

TEST(ErrorMapping, OneErrnoMeansWhatItsCallMeans) {
    using backend::error_from_errno;
    // EINVAL stands in three rows because the errno alone does not decide: with names_path set it
    // is ERROR_INVALID_NAME, without it a flush gives ERROR_INVALID_FUNCTION and a read
    // ERROR_INVALID_PARAMETER. EIO likewise changes with the direction, and a flush counts as a
    // write there.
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
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/knitpack-fidelity-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string missing = std::string(folder) + "/missing";
    std::string read_only = std::string(folder) + "/read-only";
    // Mode 0444 leaves the file without write permission, which is what makes it read-only for
    // DeleteFileA below. O_EXCL makes sure that the file is a new one.
    int fd = open(read_only.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    ASSERT_GE(fd, 0);
    close(fd);

    // Both error values are read straight after the call they belong to, since a later call may
    // replace them.
    EXPECT_EQ(native.GetFileAttributesA(missing.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(native.GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(last_system_error(), ENOENT);

    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // A pipe cannot be flushed: fsync fails on it with EINVAL. This takes the flush row of the
    // table above through a real call. The descriptors stay the test's own and are closed with
    // close.
    EXPECT_FALSE(native.FlushFileBuffers(backend::handle_from_fd(ends[1])));
    EXPECT_EQ(native.GetLastError(), ERROR_INVALID_FUNCTION) << "errno " << last_system_error();
    EXPECT_EQ(last_system_error(), EINVAL);
    close(ends[0]);
    close(ends[1]);

    // Windows refuses to delete a read-only file; no system call failed.
    EXPECT_FALSE(native.DeleteFileA(read_only.c_str()));
    EXPECT_EQ(native.GetLastError(), ERROR_ACCESS_DENIED);
    // The failed flush above left EINVAL here. Zero shows that a refusal made without a failing
    // system call also clears the old errno instead of letting it pass as the cause.
    EXPECT_EQ(last_system_error(), 0);

    // Removing a name needs write permission on its folder, not on the file, so the read-only file
    // goes without a chmod.
    unlink(read_only.c_str());
    rmdir(folder);
}

// ---------------------------------------------------------------- times

FILETIME filetime_of(uint64_t ticks) { return FILETIME{(DWORD)ticks, (DWORD)(ticks >> 32)}; }

// A FILETIME counts ticks of 100 nanoseconds from 1601, while stat counts seconds from 1970; this
// is the distance between the two. EPOCH_TICKS + 5 * TICKS_PER_SECOND therefore reads back from
// stat as 5.
const uint64_t EPOCH_TICKS = 116444736000000000ull;
const uint64_t TICKS_PER_SECOND = 10000000ull;

TEST(SetFileTime, ZeroOrAllBitsSetLeavesThatTimeAsItIs) {
    // filetime_of splits this into two halves of 0xFFFFFFFF; a zero gives two zero halves.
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
        // Each row first puts the times back to 1000 s and 2000 s. Without that, the 5 and 7
        // written by one row would be the starting point of the next, and a time left alone could
        // not be told from one that was set.
        FILETIME start_access = filetime_of(EPOCH_TICKS + 1000 * TICKS_PER_SECOND);
        FILETIME start_write = filetime_of(EPOCH_TICKS + 2000 * TICKS_PER_SECOND);
        ASSERT_TRUE(native.SetFileTime(h, nullptr, &start_access, &start_write));
        FILETIME access = filetime_of(row.access);
        FILETIME write = filetime_of(row.write);
        // The creation time gets the access value too, but only the access and write times are
        // checked afterwards. In the third row access is 0 and stays at 1000, while write becomes
        // 5.
        BOOL set = native.SetFileTime(h, &access, &access, &write);
        // The error is taken before CloseHandle, which may set one of its own.
        DWORD error = native.GetLastError();
        // The handle is closed before stat looks, so the check also covers whatever closing does
        // to the times.
        native.CloseHandle(h);
        struct stat st;
        ASSERT_EQ(stat(path, &st), 0);
        EXPECT_TRUE(set) << "error " << error << ", errno " << last_system_error();
        EXPECT_EQ(st.st_atim.tv_sec, row.access_after);
        EXPECT_EQ(st.st_mtim.tv_sec, row.write_after);
    }
    unlink(path);
}

// ---------------------------------------------------------------- standard descriptors

TEST(StartUp, ClosedStandardDescriptorsAreOpenedOnDevNullAndOpenOnesKept) {
    struct stat null_device;
    ASSERT_EQ(stat("/dev/null", &null_device), 0);
    // Four rounds: -1 closes all three descriptors, and 0, 1 and 2 each leave that one open.
    for (int kept = -1; kept <= 2; ++kept) {
        SCOPED_TRACE(kept < 0 ? std::string("all closed") : "descriptor " + std::to_string(kept) + " kept");
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        // The child closes descriptors 0 to 2 and still has to report through this pipe, so its
        // writing end must lie above them.
        ASSERT_GT(report[1], 2);
        // The descriptors are closed in a child because the test process needs its own for its
        // output.
        pid_t child = fork();
        if (child == 0) {
            // The duplicate outlives the loop that closes 0 to 2 and is then put back in its old
            // place. For kept 1 this leaves 0 and 2 closed and 1 open when platform_start_up runs.
            int keeper = kept >= 0 ? dup(kept) : -1;
            for (int fd = 0; fd <= 2; ++fd) close(fd);
            if (keeper >= 0) dup2(keeper, kept);
            platform_start_up();
            // Per descriptor: 1 on /dev/null, 2 the one kept, 0 anything else.
            char seen[3];
            for (int fd = 0; fd <= 2; ++fd) {
                struct stat st;
                bool open_now = fstat(fd, &st) == 0;
                // /dev/null is recognised by its device number and by being a character device,
                // not by its path, which a descriptor does not carry.
                bool on_null = open_now && st.st_rdev == null_device.st_rdev && S_ISCHR(st.st_mode);
                struct stat keeper_st;
                // The duplicate still refers to the file that was kept, so an equal inode and
                // device show that start-up left the descriptor on it.
                bool same_as_kept = fd == kept && open_now && fstat(keeper, &keeper_st) == 0 &&
                                    keeper_st.st_ino == st.st_ino && keeper_st.st_dev == st.st_dev;
                // The kept test comes first: when the suite itself runs with that descriptor on
                // /dev/null, it still counts as '2'.
                seen[fd] = same_as_kept ? '2' : on_null ? '1' : '0';
            }
            ssize_t written = write(report[1], seen, 3);
            // _exit leaves without running the exit handlers or flushing the stream buffers that
            // the child copied from the test process.
            _exit(written == 3 ? 0 : 1);
        }
        // The parent must give up its own writing end, or the read below would wait for ever if
        // the child died without a report.
        close(report[1]);
        char seen[4] = {};
        ssize_t got = read(report[0], seen, 3);
        close(report[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_EQ(got, 3);
        // For kept 1 this becomes "121".
        std::string expected = "111";
        if (kept >= 0) expected[kept] = '2';
        EXPECT_EQ(std::string(seen), expected);
    }
}

// Started with standard output closed, the program must not take descriptor
// 1 for the restored file and write its prompts into it.
TEST_F(ProgramFidelity, ClosedStandardOutputNeverReceivesTheRestoredFileOrTheText) {
    const std::vector<int> closings[] = {{1}, {1, 2}};
    for (const std::vector<int> &closed : closings) {
        SCOPED_TRACE(closed.size() == 1 ? "stdout closed" : "stdout and stderr closed");
        // Each round needs an empty folder: a BIG.DAT left by the first would make the second ask
        // whether to overwrite it.
        fs::remove_all(out);
        fs::create_directories(out);
        program_run run;
        run.args = {"A:", out};
        // These make the folder of the set the removable drive A:, so the program asks for disks
        // and has prompts to write, which is what could end up in the restored file.
        run.env = {"KNITPACK_DRIVE_A=" + sets, "KNITPACK_DRIVE_A_TYPE=removable"};
        run.input = "abc";  // one key for each of the three disks
        run.closed = closed;
        program_result result = run_program(run);
        EXPECT_EQ(result.status, 0) << result.output;
        std::string restored_text = restored();
        EXPECT_EQ(restored_text.size(), original.content.size());
        // EXPECT_TRUE on the comparison, instead of EXPECT_EQ, keeps 3000 binary bytes out of a
        // failure message; the size check before it gives the useful numbers.
        EXPECT_TRUE(restored_text == original.content) << "the restored file differs";
    }
}

// ---------------------------------------------------------------- not regular files

// Makes a FIFO, a link to a device, or a listening socket at a path.
typedef std::function<bool(const std::string &)> special_maker;

bool make_fifo(const std::string &path) { return mkfifo(path.c_str(), 0644) == 0; }

// The path itself is a link; what it leads to is a character device, so a check has to look at the
// target to see that this is no regular file.
bool make_device_link(const std::string &path) { return symlink("/dev/zero", path.c_str()) == 0; }

bool make_socket(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // sun_path has a fixed size and must also hold the closing zero, so a path of exactly that
    // size is refused as well.
    if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
    // The extra byte copies the closing zero.
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    bool made = bind(fd, (struct sockaddr *)&address, sizeof address) == 0 && listen(fd, 1) == 0;
    close(fd);  // the name stays, a socket nobody answers
    return made;
}

// The tests for opening a file and for restoring a set both run through this table, so a kind of
// file added here is tried in both.
const struct {
    const char *what;
    special_maker make;
} SPECIAL_FILES[] = {
    {"FIFO", make_fifo},
    {"link to /dev/zero", make_device_link},
    {"socket", make_socket},
};

// CreateFileA of args[0] with access args[1] and disposition args[2]:
// whether it opened, and the last error.
const child_body create_file_body("create-file", [](const std::vector<std::string> &args) {
    // Arguments reach the child as text, so the access and the disposition come as decimal
    // numbers. A missing argument makes at() throw instead of reading past the end.
    HANDLE h = native.CreateFileA(args.at(0).c_str(), (DWORD)std::stoul(args.at(1)), 0, nullptr,
                                  (DWORD)std::stoul(args.at(2)), 0, nullptr);
    // The error is read before CloseHandle can change it.
    long error = native.GetLastError();
    if (h != INVALID_HANDLE_VALUE) native.CloseHandle(h);
    // The report is always two numbers, 1 or 0 for opened and then the error, so the test takes
    // any other count as a child that did not finish.
    return std::vector<long>{h != INVALID_HANDLE_VALUE, error};
});

TEST_F(ProgramFidelity, CreateFileRefusesWhatIsNoRegularFileWithoutOpeningIt) {
    for (const auto &special : SPECIAL_FILES) {
        SCOPED_TRACE(special.what);
        std::string path = root + "/special";
        // The three kinds take turns at one path, and none of the makers replaces a name that is
        // there. In the first round there is nothing to remove and the failure does not matter.
        unlink(path.c_str());
        ASSERT_TRUE(special.make(path)) << strerror(errno);
        const struct {
            DWORD access;
            DWORD disposition;
            DWORD error;
        } opens[] = {
            {GENERIC_READ, OPEN_EXISTING, ERROR_NOT_SUPPORTED},
            {GENERIC_WRITE, OPEN_EXISTING, ERROR_NOT_SUPPORTED},
            {GENERIC_WRITE, CREATE_ALWAYS, ERROR_NOT_SUPPORTED},
            {GENERIC_WRITE, OPEN_ALWAYS, ERROR_NOT_SUPPORTED},
            {GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
        };
        for (const auto &row : opens) {
            SCOPED_TRACE(::testing::Message() << "access " << std::hex << row.access << " disposition "
                                              << row.disposition);
            // A FIFO's open without a writer would block: in a child, with a deadline.
            std::string error;
            std::vector<long> report =
                run_child_body("create-file", {path, std::to_string(row.access), std::to_string(row.disposition)},
                               5000, &error);
            ASSERT_EQ(report.size(), 2u) << "the open hung, or the child died: " << error;
            EXPECT_EQ(report[0], 0) << "opened";
            EXPECT_EQ(report[1], (long)row.error);
        }
        // lstat looks at the name itself without following the link. A CREATE_ALWAYS that removed
        // the file before refusing would show here.
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << "the special file is gone";
    }
}

TEST_F(ProgramFidelity, NoRegularFileAsASliceEndsTheRestoreAtOnce) {
    const std::string not_found = "Could not find the first file of a slice set in ";
    for (const auto &special : SPECIAL_FILES) {
        // The slice decides the message and the status: a bad BIG.D00 means that no set is found
        // (253), whether the folder or the file was named, while a bad BIG.D01 is met only after
        // the first slice was accepted (247).
        const struct {
            const char *slice;
            bool file_form;
            int status;
            std::string expected;  // SETS/ stands for the folder of the set
        } rows[] = {
            {"BIG.D00", false, 253, not_found + "SETS."},
            {"BIG.D00", true, 253, not_found + "SETS/BIG.D00."},
            {"BIG.D01", false, 247, "The file, SETS/BIG.D01, could not be opened.\n"},
        };
        for (const auto &row : rows) {
            SCOPED_TRACE(std::string(special.what) + " as " + row.slice +
                         (row.file_form ? ", named" : ", found in the folder"));
            // Both folders are rebuilt for every row, since the row before replaced a slice with a
            // special file and may have left output behind.
            fs::remove_all(sets);
            fs::remove_all(out);
            fs::create_directories(sets);
            fs::create_directories(out);
            write_set(sets);
            std::string slice = sets + "/" + row.slice;
            // The real slice has to go first, because the maker needs a free name.
            ASSERT_EQ(unlink(slice.c_str()), 0);
            ASSERT_TRUE(special.make(slice)) << strerror(errno);
            program_run run;
            run.args = {row.file_form ? slice : sets, out};
            program_result result = run_program(run);
            std::string expected = row.expected;
            // Every expected text holds SETS once, so the search always finds it. "SETS/BIG.D01"
            // becomes the real folder followed by "/BIG.D01".
            size_t at = expected.find("SETS");
            expected.replace(at, 4, sets);
            EXPECT_EQ(result.status, row.status);
            // Only the beginning is compared; the program may print more after it.
            EXPECT_EQ(without_banner(result.output).substr(0, expected.size()), expected);
        }
    }
}

// ---------------------------------------------------------------- drive of a path

class FullPath : public ProgramFidelity {
protected:
    void SetUp() override {
        ProgramFidelity::SetUp();
        // A mapping inherited from the environment would change which drive a path belongs to, so
        // both letters start without one.
        unsetenv("KNITPACK_DRIVE_A");
        unsetenv("KNITPACK_DRIVE_B");
        // With a null buffer getcwd allocates the text itself, so it is copied and then freed.
        char *cwd = getcwd(nullptr, 0);
        saved_cwd = cwd;
        free(cwd);
    }
    void TearDown() override {
        unsetenv("KNITPACK_DRIVE_A");
        unsetenv("KNITPACK_DRIVE_B");
        // The test has moved into the scratch folder, so the process must leave before the base
        // class removes it. Otherwise later tests would run from a folder that no longer exists.
        EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
        ProgramFidelity::TearDown();
    }
    std::string saved_cwd;
};

TEST_F(FullPath, AHostPathTakesTheDriveItLiesInNotTheCurrentOnes) {
    fs::create_directories(root + "/floppy/SUB");
    fs::create_directory_symlink(root + "/floppy", root + "/alias");
    setenv("KNITPACK_DRIVE_A", (root + "/floppy").c_str(), 1);
    // Nothing ever creates this folder: a letter mapped to a missing folder must not disturb the
    // answers for the other paths.
    setenv("KNITPACK_DRIVE_B", (root + "/unmade").c_str(), 1);
    // A relative path is completed from the current folder, which the system reports with its
    // links resolved, while an absolute path outside every drive keeps the spelling it was given.
    // The two differ when the scratch folder is itself reached through a link, hence ROOT and REAL
    // in the table.
    char *real_root_text = realpath(root.c_str(), nullptr);
    std::string real_root = real_root_text;
    free(real_root_text);
    // The first two rows cross over: the current folder lies in A: while the path does not, and
    // then the reverse, so an answer taken from the current folder fails both. The files named
    // need not exist; NEW.DAT reaches A: through the linked folder alone. The mapped letter row
    // also shows a lower-case letter and backslashes coming out as "A:/SUB/X".
    const struct {
        const char *what;
        std::string cwd;
        std::string path;
        std::string full;  // ROOT/ stands for the scratch folder as given
        const char *file_part;
    } rows[] = {
        {"absolute, outside every drive, from inside A:", "floppy/SUB", "ROOT/sets", "ROOT/sets", "sets"},
        {"absolute, inside A:", "sets", "ROOT/floppy/SUB/BIG.D00", "A:/SUB/BIG.D00", "BIG.D00"},
        {"absolute, A:'s folder itself", "sets", "ROOT/floppy", "A:", nullptr},
        {"absolute, through a link into A:", "sets", "ROOT/alias/NEW.DAT", "A:/NEW.DAT", "NEW.DAT"},
        {"relative, inside A:", "floppy", "SUB/X", "A:/SUB/X", "X"},
        {"relative, outside", "sets", "BIG.D00", "REAL/sets/BIG.D00", "BIG.D00"},
        {"mapped letter", "sets", "a:\\SUB\\X", "A:/SUB/X", "X"},
        {"letter without a mapping: a plain name", "sets", "Q:X", "REAL/sets/Q:X", "Q:X"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(chdir((root + "/" + row.cwd).c_str()), 0);
        std::string path = row.path, full = row.full;
        if (path.rfind("ROOT", 0) == 0) path.replace(0, 4, root);
        if (full.rfind("ROOT", 0) == 0) full.replace(0, 4, root);
        if (full.rfind("REAL", 0) == 0) full.replace(0, 4, real_root);
        char buffer[CURRENT_DIRECTORY_BUFFER_SIZE] = {};
        // The pointer starts out non-null, so the null expected for "A:" can come only from the
        // call.
        char *file_part = buffer + 1000;
        DWORD length = native.GetFullPathNameA(path.c_str(), sizeof buffer, buffer, &file_part);
        EXPECT_EQ(std::string(buffer), full);
        // The length leaves out the closing zero: "A:/SUB/X" gives 8.
        EXPECT_EQ(length, full.size());
        if (row.file_part == nullptr) {
            EXPECT_EQ(file_part, nullptr);
        } else {
            ASSERT_NE(file_part, nullptr);
            EXPECT_STREQ(file_part, row.file_part);
        }
    }
    // Too small a buffer: the size needed, the buffer untouched.
    char small[4] = {'#', '#', '#', '#'};
    // The full path is "A:", two characters and a closing zero, so the call needs 3 and was given
    // 2. On success the length would be 2 instead, so a result larger than the size passed in
    // means that nothing was written.
    EXPECT_EQ(native.GetFullPathNameA((root + "/floppy").c_str(), 2, small, nullptr), 3u);
    EXPECT_EQ(std::string(small, 4), "####");
    // An empty path is an error rather than the current folder, and 0 is told apart from a needed
    // size by being no possible length.
    EXPECT_EQ(native.GetFullPathNameA("", sizeof small, small, nullptr), 0u);
    EXPECT_EQ(native.GetLastError(), ERROR_INVALID_NAME);
}

// Started inside a removable drive's folder, a set named by its host path
// elsewhere is restored without asking for a disk; a set named by its host
// path inside the drive is asked for disk by disk.
TEST_F(ProgramFidelity, AnAbsoluteSourceTakesItsDriveFromWhereItLies) {
    std::string floppy = root + "/floppy";
    fs::create_directories(floppy + "/SETS");
    std::vector<std::string> env = {"KNITPACK_DRIVE_A=" + floppy, "KNITPACK_DRIVE_A_TYPE=removable"};

    program_run elsewhere;
    elsewhere.args = {sets, out};
    // The current folder lies on the removable drive while the set does not; a drive taken from
    // the current folder would ask for a disk here.
    elsewhere.cwd = floppy + "/SETS";
    elsewhere.env = env;
    program_result result = run_program(elsewhere);
    EXPECT_EQ(result.status, 0);
    // The whole output is compared, so a single prompt for a disk would fail the test.
    EXPECT_EQ(without_banner(result.output), "BIG.DAT Successfully restored to " + out + "\n");
    EXPECT_TRUE(restored() == original.content);

    // Without this the second run would find the restored file and have reason to ask about
    // overwriting it.
    fs::remove(out + "/BIG.DAT");
    write_set(floppy + "/SETS");
    program_run on_the_drive;
    on_the_drive.args = {floppy + "/SETS", out};
    on_the_drive.env = env;
    on_the_drive.input = "k";  // one disk for the first; its search finds no separator
    result = run_program(on_the_drive);
    // rfind with position 0 can match only at the start, so the prompt must be the first thing
    // after the banner. How the run ends is not checked.
    EXPECT_EQ(without_banner(result.output).rfind("Please insert disk #1 in drive A:.", 0), 0u)
        << result.output;
}

// ---------------------------------------------------------------- a file in use

TEST_F(ProgramFidelity, DeleteFileRefusesAFileHeldOpenExclusively) {
    std::string held = out + "/held", link = out + "/link";
    // The unnamed stream is closed at the end of this statement, so the handle opened below is the
    // only holder.
    std::ofstream(held) << "data";
    ASSERT_EQ(symlink(held.c_str(), link.c_str()), 0);
    // The third argument is the share mode; 0 shares nothing, which makes this handle exclusive.
    HANDLE holder = native.CreateFileA(held.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE) << "errno " << last_system_error();

    EXPECT_FALSE(native.DeleteFileA(held.c_str()));
    EXPECT_EQ(native.GetLastError(), ERROR_SHARING_VIOLATION) << "errno " << last_system_error();
    EXPECT_EQ(file_text(held), "data");
    // A link is a name of its own: it goes, whoever holds its target.
    EXPECT_TRUE(native.DeleteFileA(link.c_str())) << "errno " << last_system_error();

    // A holder that shares the file takes no lock and keeps nothing from going.
    ASSERT_TRUE(native.CloseHandle(holder));
    // The share mode is now 1 instead of 0, and that alone turns the refusal above into a success.
    HANDLE sharing = native.CreateFileA(held.c_str(), GENERIC_READ, 1, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(sharing, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(native.DeleteFileA(held.c_str())) << "errno " << last_system_error();
    // The name is gone while the handle is still open: on POSIX the file itself lasts until its
    // last descriptor is closed.
    EXPECT_FALSE(fs::exists(held));
    native.CloseHandle(sharing);
}

// A first run writes BIG.DAT; a second run into the same folder is told yes:
// the file in use stays the first run's.
TEST_F(ProgramFidelity, YesToOverwriteLeavesAFileAnotherRunIsWriting) {
    std::string dest = out + "/BIG.DAT";
    // The test process plays the first run, holding the file with share mode 0 throughout the
    // second run.
    HANDLE first_run = native.CreateFileA(dest.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(first_run, INVALID_HANDLE_VALUE) << "errno " << last_system_error();
    DWORD done = 0;
    ASSERT_TRUE(native.WriteFile(first_run, "first run", 9, &done, nullptr));

    program_run second;
    second.args = {sets, out};
    second.input = "y";
    program_result result = run_program(second);
    EXPECT_EQ(result.status, 249);
    // 80 is ERROR_FILE_EXISTS: after the yes, the name is still there when the program tries to
    // create its file.
    EXPECT_EQ(without_banner(result.output),
              dest + " already exists.  Overwrite? (Y/N): \nError opening " + dest + " = 80\n");
    // Writing on through the old handle shows more than an unchanged file would. Had the second
    // run put a new file under the name, these 8 bytes would have gone to the old one, and the
    // text read below would not be the 17 bytes of both writes.
    ASSERT_TRUE(native.WriteFile(first_run, " goes on", 8, &done, nullptr));
    ASSERT_TRUE(native.CloseHandle(first_run));
    EXPECT_TRUE(file_text(dest) == "first run goes on") << "the first run's file was replaced";
}

}  // namespace
