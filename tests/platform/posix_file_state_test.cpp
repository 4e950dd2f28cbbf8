// posix_file_state_test.cpp -- the POSIX backend's attributes, identities,
// times and folder flushes, against the real system.
#include "tests/platform/posix_scratch.h"

namespace {

// ---------------------------------------------------------------- attributes

class FileAttributes : public ScratchTest {};

// A file is read-only when mode & 0222 is 0. For 0464 that is 0020, so group write alone makes it
// normal, though its owner may not write; 0555 gives 0 and is read-only. What the caller itself
// may do plays no part.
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
    // The target is read-only so that the answer for the link can be told from that of an ordinary
    // writable file.
    ASSERT_EQ(symlink(at("ro").c_str(), at("link").c_str()), 0);
    EXPECT_EQ(native.GetFileAttributesA(at("sub").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(native.GetFileAttributesA(at("link").c_str()), FILE_ATTRIBUTE_READONLY)
        << "a link reports its target";
    // "nope" lacks only its last part, while "nodir/nope" lacks the folder. "ro/nope" goes through
    // a file as if it were a folder, which counts as a missing path too.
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

// Both parts of the identity must match, since an index is unique only within its volume. The
// result is also false when either path cannot be identified.
bool same_file(const std::string &a, const std::string &b) {
    file_identity first = {0, 0}, second = {0, 0};
    return native.identify_file(a.c_str(), &first) && native.identify_file(b.c_str(), &second) &&
           first.volume == second.volume && first.index == second.index;
}

// Each row compares one path with "sets/BIG.D00". The equal ones reach it by another spelling, a
// hard link, a linked folder or a drive letter; the others differ in name, in folder or in being a
// folder.
TEST_F(IdentifyFile, EveryWayToAFileGivesItsIdentityAndNoOtherFileShareIt) {
    make_folder("sets");
    make_folder("drive");
    ASSERT_TRUE(write_file(at("sets/BIG.D00"), "slice"));
    ASSERT_TRUE(write_file(at("sets/BIG.D01"), "slice"));  // the same bytes, another file
    ASSERT_TRUE(write_file(at("drive/BIG.D00"), "slice"));
    // A hard link is a second name for the same file, so it has to give the same identity.
    ASSERT_EQ(link(at("sets/BIG.D00").c_str(), at("hard").c_str()), 0);
    ASSERT_EQ(symlink(at("sets").c_str(), at("linked").c_str()), 0);
    map_drive('A', at("sets"), "removable");
    // The rows hold relative paths, which resolve only once the scratch folder is the current one.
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

TEST_F(IdentifyFile, FileHeldWithoutSharingIsStillIdentified) {
    ASSERT_TRUE(write_file(at("held"), "x"));
    // The last argument is the share mode: 0 shares nothing.
    HANDLE held = open_at(at("held"), GENERIC_READ, OPEN_EXISTING, 0);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    file_identity identity = {0, 0};
    // Asking for the identity must not count as a use of the file that the open handle forbids.
    EXPECT_TRUE(native.identify_file(at("held").c_str(), &identity));
    native.CloseHandle(held);
}

TEST_F(IdentifyFile, NothingThereFailsWithTheLastErrorOfAnyPathQuery) {
    // The drive is mapped to a folder that does not exist, which stands for a drive with no disk
    // in it: the error is "not ready" and not a missing file or path.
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

// A FILETIME is one 64-bit number in two halves, so both must be equal.
bool same_time(const FILETIME &a, const FILETIME &b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// What a cut compares before and after: the identity is identify_file's,
// and the change time is the one each change leaves, even a change that
// puts the last-write time back.
TEST_F(DescribeFile, IdentityIsIdentifyFilesAndTheChangeTimeIsWhatEachChangeLeft) {
    make_file("f", "data");
    // The handle stays open through all the changes below, which are made by path through system
    // calls and not through the backend.
    HANDLE h = open_at(at("f"), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    file_facts before, after;
    ASSERT_TRUE(native.describe_file(h, &before));
    file_identity identity = {0, 0};
    ASSERT_TRUE(native.identify_file(at("f").c_str(), &identity));
    EXPECT_EQ(before.identity.volume, identity.volume);
    EXPECT_EQ(before.identity.index, identity.index);
    EXPECT_EQ(before.size, 4u);
    // A second look with nothing changed in between must give the same change time, so describing
    // a file does not itself count as a change.
    ASSERT_TRUE(native.describe_file(h, &after));
    EXPECT_TRUE(same_time(before.change_time, after.change_time)) << "nothing changed";

    const struct {
        const char *what;
        std::function<void()> change;
    } rows[] = {
        {"a write of the same size, the last-write time put back",
         [&] {
             // The old times are read before the write, as the write moves the last-write time.
             struct stat st;
             ASSERT_EQ(stat(at("f").c_str(), &st), 0);
             int fd = open(at("f").c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             // Four bytes over the four of "data", so the size stays 4 and cannot give the change
             // away.
             ASSERT_EQ(pwrite(fd, "DATA", 4, 0), 4);
             close(fd);
             // The order is fixed by utimensat: access time first, then last-write time.
             struct timespec times[2] = {st.st_atim, st.st_mtim};
             // Puts both times back, but the system sets the change time anew on this very call
             // and offers no argument for it. That time is thus the one trace the change leaves.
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
        // The system's own change time, read after the change, is what the backend's value is held
        // against.
        ASSERT_EQ(stat(at("f").c_str(), &st), 0);
        ASSERT_TRUE(native.describe_file(h, &after));
        // The high half is widened before the shift; as a 32-bit value it could not be shifted by
        // 32.
        uint64_t ticks = ((uint64_t)after.change_time.dwHighDateTime << 32) |
                         after.change_time.dwLowDateTime;
        // A FILETIME counts 100-nanosecond ticks from 1601, so the ticks up to 1970 are added to
        // the system's time. A change time of 2 s and 350 ns adds 20000000 + 3, as the division
        // drops the rest.
        EXPECT_EQ(ticks, 116444736000000000ull + (uint64_t)st.st_ctim.tv_sec * 10000000ull +
                             (uint64_t)st.st_ctim.tv_nsec / 100);
    }
    native.CloseHandle(h);
}

// ---------------------------------------------------------------- flush_folder

class FlushFolder : public ScratchTest {};

// An empty name means the current folder and a bare "A:" the folder the drive is mapped to. An
// existing file is refused with the error of a missing path, since it is no folder.
TEST_F(FlushFolder, AFolderOrTheCurrentOneIsFlushedAndNothingElse) {
    make_folder("sets");
    make_file("file", "x");
    map_drive('A', at("sets"), "removable");
    map_drive('B', at("gone"), "removable");
    // Makes the scratch folder the one that the empty name and the relative names stand for.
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

class SetFileAttributes : public ScratchTest {};

// Setting the flag clears all write bits: 0755 becomes 0555. Without it, the write bits the umask
// allows are added: 0444 with umask 002 gains 0222 & ~002 = 0220 and becomes 0664. Bits already
// set are kept, and the archive, hidden and system flags change nothing.
TEST_F(SetFileAttributes, ReadOnlyFlagClearsOrRestoresWriteBits) {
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
        make_file("f", "x", row.before);
        // Set only after the file is made, so that it acts on the call under test and not on the
        // starting mode. The umask belongs to the whole process, so it is put back before anything
        // is checked.
        mode_t previous = umask(row.mask);
        BOOL ok = native.SetFileAttributesA(at("f").c_str(), row.attributes);
        umask(previous);
        EXPECT_TRUE(ok);
        EXPECT_EQ(mode_of(at("f")), row.after);
    }
}

// Reading attributes follows a link, but setting them does not: the call fails, and the target's
// mode shows that nothing was changed through the link.
TEST_F(SetFileAttributes, SymbolicLinkAtThePathIsRefusedAndTargetKept) {
    make_file("target", "x", 0644);
    ASSERT_EQ(symlink(at("target").c_str(), at("link").c_str()), 0);
    EXPECT_FALSE(native.SetFileAttributesA(at("link").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(native.GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(mode_of(at("target")), (mode_t)0644);
}

// The call succeeds without doing anything to the mode. Without its write bits a folder would take
// no new files, whereas the read-only flag on a Windows folder does not prevent that.
TEST_F(SetFileAttributes, FolderKeepsItsWriteBits) {
    make_folder("sub");
    EXPECT_TRUE(native.SetFileAttributesA(at("sub").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(mode_of(at("sub")), (mode_t)0755);
}

// Runs in the child and reports the call's result as its one value.
const child_body set_attributes_of_fifo("set-attributes-of-fifo", [](const std::vector<std::string> &args) {
    return std::vector<long>{native.SetFileAttributesA(args.at(0).c_str(), FILE_ATTRIBUTE_READONLY)};
});

TEST_F(SetFileAttributes, FifoDoesNotBlockTheCall) {
    // Opening a FIFO for one direction normally waits until someone opens the other, and here no
    // one does.
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
    // In a child, so a blocking open ends the child, not the suite.
    std::string error;
    std::vector<long> report = run_child_body("set-attributes-of-fifo", {at("fifo")}, 5000, &error);
    // Must stop the test when the report is empty, as the next line reads its first value.
    ASSERT_EQ(report.size(), 1u) << "the call blocked on the FIFO: " << error;
    EXPECT_TRUE(report[0]);
    // The write bits are cleared as for a file: 0644 becomes 0444.
    EXPECT_EQ(mode_of(at("fifo")), (mode_t)0444);
}

TEST_F(SetFileAttributes, MissingPathFails) {
    EXPECT_FALSE(native.SetFileAttributesA(at("nope").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(native.GetLastError(), ERROR_FILE_NOT_FOUND);
}

// ---------------------------------------------------------------- SetFileTime

class SetFileTime : public ScratchTest {};

// The first cast keeps the low 32 bits, and the shift brings down the high ones.
FILETIME filetime(uint64_t ticks) {
    return FILETIME{(DWORD)ticks, (DWORD)(ticks >> 32)};
}

// The ticks from 1601, where a FILETIME begins, to 1970, where time_t begins.
const uint64_t EPOCH_TICKS = 116444736000000000ull;

// Times before 1970 must round down, since the nanoseconds may not be negative. One tick before
// 1970 is -1 s plus 999999900 ns; a division that cuts toward zero would give 0 s and -100 ns
// instead.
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
        // The two times differ by a second, so a call that swapped them or used one for both would
        // be noticed.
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

// The first call sets both times to 1000 s. The second gives a creation time, no access time and a
// write time of 2000 s, so access stays at 1000. The third gives no write time, so only access
// moves to 2000.
TEST_F(SetFileTime, NullTimeIsLeftAsItWasAndCreationIsIgnored) {
    HANDLE h = open_at(at("f"), GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME first = filetime(EPOCH_TICKS + 10000000ull * 1000);
    FILETIME second = filetime(EPOCH_TICKS + 10000000ull * 2000);
    ASSERT_TRUE(native.SetFileTime(h, nullptr, &first, &first));
    ASSERT_TRUE(native.SetFileTime(h, &second, nullptr, &second));
    struct stat st;
    ASSERT_EQ(stat(at("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000);
    EXPECT_EQ(st.st_mtim.tv_sec, 2000);
    // The write time already is 2000 s, so this call shows that a null one is not reset to
    // something else, such as the current time.
    ASSERT_TRUE(native.SetFileTime(h, &second, &second, nullptr));
    ASSERT_EQ(stat(at("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 2000);
    EXPECT_EQ(st.st_mtim.tv_sec, 2000);
    native.CloseHandle(h);
}

}  // namespace
