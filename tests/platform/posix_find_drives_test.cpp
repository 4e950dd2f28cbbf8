// posix_find_drives_test.cpp -- the POSIX backend's search for files, its
// drive letters and its current folder, against the real system.
#include "tests/platform/posix_scratch.h"

namespace {

// ---------------------------------------------------------------- FindFirstFile

class FindFirstFile : public ScratchTest {};

// The expected name is the smallest match in byte order, not the first the folder lists. Since '.'
// (0x2E) sorts before 'B' (0x42), '[' (0x5B) and 'b' (0x62), "*" must give .a. Matching is
// case-sensitive, so "Big.D00" finds nothing although BIG.D00 exists. Brackets are plain
// characters: as a shell-style set, "[x]" would match only a file called x.
TEST_F(FindFirstFile, FirstMatchInByteOrderOfTheLastComponent) {
    // Made in reverse, so directory order is unlikely to be byte order.
    for (const char *name : {"big.d02", "BIG.DAT", "BIG.D10", "BIG.D01", "BIG.D00", "[x]", ".a"}) {
        make_file(name, "x");
    }
    // A mode without write bits is what has to come back as FILE_ATTRIBUTE_READONLY; the other
    // files keep the default mode and report NORMAL.
    make_file("RO.D00", "x", 0444);
    make_folder("SUB");
    make_folder("SUB/DIR.D00");
    make_file("SUB/Z.D00", "x");
    const struct {
        const char *pattern;
        const char *name;  // null: no match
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

// An empty folder still holds "." and "..", and both would match "*". ERROR_FILE_NOT_FOUND
// therefore shows that they are skipped rather than that nothing was listed.
TEST_F(FindFirstFile, DotEntriesAreNeverReturnedAndBareNamesSearchTheCwd) {
    make_folder("empty");
    WIN32_FIND_DATAA found = {};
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

// What follows the colon is taken from the root of the mapped folder, with or without a slash or
// backslash: "A:BIG.D00" lands at drive/BIG.D00. Only the drive letter ignores case; big.d01 keeps
// its spelling on disk.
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
        HANDLE h = native.CreateFileA(row.path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        native.CloseHandle(h);
        // The result is looked up by its real path, not through the drive, so a wrong translation
        // that is merely consistent with itself would still show.
        EXPECT_TRUE(exists(at(row.lands_at)));
    }
    WIN32_FIND_DATAA found = {};
    // Relies on X and Y, which the last two rows left in SETS; X comes first in byte order.
    HANDLE search = native.FindFirstFileA("A:\\SETS\\*", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(found.cFileName, "X");
    native.FindClose(search);
    EXPECT_TRUE(native.DeleteFileA("A:\\SETS\\X"));
    EXPECT_FALSE(exists(at("drive/SETS/X")));
}

// A colon is an ordinary character in a POSIX file name, so without a mapping "Q:name" is a file
// in the current folder, hence the chdir. A missing one gives ERROR_FILE_NOT_FOUND, not the
// ERROR_NOT_READY of a mapped drive whose folder is absent.
TEST_F(DrivePath, UnmappedLetterIsAPlainRelativeName) {
    ASSERT_EQ(chdir(dir.c_str()), 0);
    make_file("Q:name", "x");
    EXPECT_EQ(native.GetFileAttributesA("Q:name"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(native.GetFileAttributesA("Q:other"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(native.GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(DrivePath, MissingMappedFolderMeansNoMediumForEveryOperation) {
    // The folder "gone" is deliberately not made until the end of the test, so the letter is
    // mapped but leads nowhere.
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
        // The last error has to be read straight after the failing call, before another backend
        // call can replace it.
        EXPECT_EQ(native.GetLastError(), ERROR_NOT_READY);
    }
    // The medium arrives: the same drive works at once.
    make_folder("gone");
    EXPECT_EQ(native.GetFileAttributesA("B:"), FILE_ATTRIBUTE_DIRECTORY);
}

// The type depends on the letter's mapping alone. The folder "any" is never made, yet A: is
// removable, and the rest of the path is ignored. Without a third argument the mapping counts as
// fixed. An unmapped letter gives DRIVE_NO_ROOT_DIR here, although file calls treat such a path as
// a plain name.
TEST_F(DrivePath, DriveTypeFollowsTheMapping) {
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
        EXPECT_EQ(native.GetDriveTypeA(row.path), row.type);
    }
}

class GetCurrentDirectory : public ScratchTest {};

// Folders are compared by their resolved paths, so a drive mapped through the link "alias" still
// covers a cwd below "drive". The comparison must go by whole components: "dri" is a textual
// prefix of "drive" but does not contain it. When two drives fit, the earlier letter wins, B
// before C, whatever order they were mapped in.
TEST_F(GetCurrentDirectory, CwdInsideAMappedFolderIsShownInDriveForm) {
    make_folder("drive");
    make_folder("drive/sub");
    make_folder("drive/sub/dir");
    make_folder("elsewhere");
    make_folder("dri");
    ASSERT_EQ(symlink(at("drive").c_str(), at("alias").c_str()), 0);
    // The system reports the cwd with links resolved, so the expected text must start from the
    // resolved scratch folder. With a null second argument realpath allocates its result, which is
    // freed here once copied.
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
        // Drops the mappings of the row before. If B stayed mapped to "alias", the last row would
        // show "B:" instead of the full path.
        for (char letter : {'A', 'B', 'C'}) unsetenv((std::string("KNITPACK_DRIVE_") + letter).c_str());
        for (const auto &drive : row.drives) map_drive(drive.first, at(drive.second));
        ASSERT_EQ(chdir(at(row.cwd).c_str()), 0);
        char buffer[CURRENT_DIRECTORY_BUFFER_SIZE];
        DWORD length = native.GetCurrentDirectoryA(CURRENT_DIRECTORY_BUFFER_SIZE - 1, buffer);
        // On success the length leaves out the NUL: "A:/sub/dir" gives 10.
        EXPECT_EQ(length, row.shown.size());
        EXPECT_EQ(std::string(buffer), row.shown);
    }
}

// The return value has two meanings. On success it is the length without the NUL; when the buffer
// is too small it is the size needed with the NUL. For "A:", a size of 2 returns 3 and a size of 3
// returns 2, so a result larger than the size passed in means nothing was written.
TEST_F(GetCurrentDirectory, TooSmallBufferGetsTheSizeNeededAndStaysUntouched) {
    make_folder("drive");
    map_drive('A', at("drive"));
    ASSERT_EQ(chdir(at("drive").c_str()), 0);
    char buffer[8];
    // The filler reveals a partial write. It leaves the buffer without a NUL, so the comparison
    // below passes an explicit length.
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(native.GetCurrentDirectoryA(2, buffer), 3u);  // "A:" needs its NUL too
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(8, '#'));
    EXPECT_EQ(native.GetCurrentDirectoryA(3, buffer), 2u);
    EXPECT_STREQ(buffer, "A:");
}

TEST_F(GetCurrentDirectory, DeletedCwdFailsWithLastError) {
    make_folder("doomed");
    ASSERT_EQ(chdir(at("doomed").c_str()), 0);
    // The process can remove the folder it stands in; after that its cwd has no path, and the call
    // must return 0 and set an error.
    ASSERT_EQ(rmdir(at("doomed").c_str()), 0);
    char buffer[CURRENT_DIRECTORY_BUFFER_SIZE];
    EXPECT_EQ(native.GetCurrentDirectoryA(CURRENT_DIRECTORY_BUFFER_SIZE - 1, buffer), 0u);
    EXPECT_EQ(native.GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
