// companion_wine_test.cpp -- the 32- and 64-bit Windows builds of the
// companion tools, each under a Wine of its bits: a folder round trip through KNITSLICE.EXE, KNITINFO.EXE and
// KNITPACK.EXE, with Windows paths, attributes and times.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/basics.h"
#include "tests/support/process.h"
#include "tests/support/wine.h"

namespace {

namespace fs = std::filesystem;

// The limit, in milliseconds, on one run_process call, whether it starts Wine or a Linux program.
// A test does not share it out among its runs: the round trip below makes three, so it may wait up
// to three times as long.
const int RUN_TIMEOUT_MS = 60000;


// The parameter is the builds' bits.
class CompanionsUnderWine : public ::testing::TestWithParam<int> {
protected:
    // Null until SetUp has found all three programs runnable. It points at the setup that
    // shared_wine_setup hands out, which the fixture neither changes nor frees, and run
    // dereferences it without a check.
    const wine_setup *wine = nullptr;
    // The test's own scratch folder, as a host path; windows_path turns paths under it into the
    // form the Windows programs are given. While it is empty there is nothing to remove.
    std::string root;
    std::string knitpack_exe, knitslice_exe, knitinfo_exe;

    // The first program that cannot run skips the test: GTEST_SKIP returns from here, and Google
    // Test leaves out the test body but still calls TearDown. By then wine is null and root is
    // empty, which is why TearDown looks at root before removing anything.
    void SetUp() override
    {
        for (const char *name : {"KNITPACK.EXE", "KNITSLICE.EXE", "KNITINFO.EXE"}) {
            std::string skip = why_not_runnable(GetParam(), name);
            if (!skip.empty())
                GTEST_SKIP() << skip;
        }
        wine = &shared_wine_setup(GetParam());
        knitpack_exe = windows_exe(GetParam(), "KNITPACK.EXE");
        knitslice_exe = windows_exe(GetParam(), "KNITSLICE.EXE");
        knitinfo_exe = windows_exe(GetParam(), "KNITINFO.EXE");
        root = make_scratch_folder("companions-wine");
        // With an empty root the tests would go on to build paths such as "/from" at the top of
        // the file system, so the test ends here.
        ASSERT_FALSE(root.empty());
    }

    void TearDown() override
    {
        if (!root.empty())
            remove_scratch_folder(root);
    }

    // A run with no terminal and no input; Windows line ends read as "\n".
    process_result run(const std::string &exe, const std::vector<std::string> &args)
    {
        process_options options;
        // The process started is the Wine loader; the .EXE is its first argument, and the tool's
        // own arguments follow in their order.
        options.argv = {wine->loader, exe};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.env = wine_environment(*wine);
        process_result result = run_process(options, RUN_TIMEOUT_MS);
        // The error text goes behind the normalized output, so a test can search one string for a
        // message whichever of the two carried it. result.error itself keeps its text.
        result.output = normalized_text(result.output) + result.error;
        return result;
    }
};

TEST_P(CompanionsUnderWine, FolderRoundTripKeepsBytesTimesAndReadOnlyBit)
{
    std::string from = root + "/from", set = root + "/set", out = root + "/out";
    for (const std::string &folder : {from, set, out})
        fs::create_directories(folder);
    std::string content;
    // The cast keeps the low 8 bits. i * 7 alone would repeat every 256 bytes; i / 509 shifts the
    // pattern slowly, so slices put back in the wrong order show. Bytes one slice (65227) apart
    // differ by 13 or 14 modulo 256.
    for (size_t i = 0; i < 200000; i++)
        content.push_back((char)(i * 7 + i / 509));
    std::string original = from + "/REPORT.BIN";
    ASSERT_TRUE(write_file(original, content));
    // Access time first, then write time, as utimensat takes them. The nanoseconds are multiples
    // of 100 because Windows file times count in steps of 100 ns; a finer value could not come
    // back equal.
    struct timespec times[2] = {{1234567890, 987654300}, {1111111111, 222222200}};
    ASSERT_EQ(utimensat(AT_FDCWD, original.c_str(), times, 0), 0);
    // The write bits go last, once the content is in the file. A file without them is what Wine
    // shows to Windows programs as read-only.
    ASSERT_EQ(chmod(original.c_str(), 0444), 0);

    process_result cut = run(knitslice_exe, {"-s", "64k", windows_path(original), windows_path(set)});
    EXPECT_EQ(cut.status, 0) << cut.output;
    std::string shown_set = windows_path(set);
    // A slice of 64k is 65536 bytes, of which 309 are not data, leaving 65227. Three full slices
    // hold 195681 of the 200000 bytes, and the fourth takes the remaining 4319.
    EXPECT_EQ(cut.output, shown_set + "\\REPORT.B00  65227 data bytes\n" + shown_set +
                              "\\REPORT.B01  65227 data bytes\n" + shown_set +
                              "\\REPORT.B02  65227 data bytes\n" + shown_set +
                              "\\REPORT.B03  4319 data bytes, last\n" + windows_path(original) +
                              " is cut into 4 slices.\n");

    // The set folder holds REPORT.B00 to REPORT.B03 and no REPORT.BIN; the original's name in that
    // folder is enough to pick the set.
    process_result info = run(knitinfo_exe, {windows_path(set + "/REPORT.BIN")});
    EXPECT_EQ(info.status, 0) << info.output;
    // The creation time is left open, since utimensat sets just the access and write times.
    EXPECT_NE(info.output.find("Set:         REPORT.BIN\nSize:        200000 bytes\n"
                               "Created:     "),
              std::string::npos)
        << info.output;
    // These are times[0] and times[1] in UTC with seven decimals, one for each 100 ns step:
    // 987654300 ns reads as .9876543.
    EXPECT_NE(info.output.find("Last access: 2009-02-13T23:31:30.9876543Z\n"
                               "Last write:  2005-03-18T01:58:31.2222222Z\n"),
              std::string::npos)
        << info.output;
    EXPECT_NE(info.output.find("Whole: 4 slices hold all 200000 bytes; sealed: every byte "
                               "checked.\n"),
              std::string::npos)
        << info.output;

    process_result restore = run(knitpack_exe, {windows_path(set), windows_path(out)});
    EXPECT_EQ(restore.status, 0) << restore.output;
    std::string restored = out + "/REPORT.BIN";
    struct stat status;
    // The times are taken before read_file opens the restored file, because reading it can move
    // its access time.
    ASSERT_EQ(stat(restored.c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(status.st_mtim.tv_nsec, times[1].tv_nsec);
    EXPECT_EQ(status.st_atim.tv_sec, times[0].tv_sec);
    EXPECT_EQ(status.st_atim.tv_nsec, times[0].tv_nsec);
    EXPECT_EQ(status.st_mode & 0222, 0u);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both 200000-byte strings.
    EXPECT_TRUE(read_file(restored) == content) << "restored bytes differ";
}

// A sealed set made on one system is checked on the other, byte for byte:
// whole as made, and with one bit of a slice's data flipped, that slice
// named as damaged by knitinfo and by knitpack, which leaves the file
// without the original's times.
TEST_P(CompanionsUnderWine, SealedSetsCrossBetweenLinuxAndWindows)
{
    struct direction {
        const char *label;
        bool made_by_windows;
    } directions[] = {{"cut on Linux, checked on Windows", false},
                      {"cut on Windows, checked on Linux", true}};
    std::string content;
    for (size_t i = 0; i < 150000; i++)
        content.push_back((char)(i * 13 + i / 251));
    // Each direction works in its own folder under root, so the two sets cannot mix. A failed
    // ASSERT leaves the whole test, so a direction that fails this way also ends the ones after
    // it.
    for (const direction &d : directions) {
        SCOPED_TRACE(d.label);
        std::string base = root + (d.made_by_windows ? "/by-windows" : "/by-linux");
        std::string from = base + "/from", set = base + "/set";
        for (const std::string &folder : {from, set, base + "/out", base + "/out2"})
            fs::create_directories(folder);
        std::string original = from + "/DATA.BIN";
        ASSERT_TRUE(write_file(original, content));
        struct timespec times[2] = {{1234567890, 0}, {1111111111, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, original.c_str(), times, 0), 0);

        // Each program of the system that did not cut the set.
        auto check = [&](const char *program, const std::vector<std::string> &host_args) {
            // Callers pass host paths for both systems. They stay as they are for the Linux
            // programs and are converted for the Windows ones.
            std::vector<std::string> args;
            for (const std::string &arg : host_args)
                args.push_back(d.made_by_windows ? arg : windows_path(arg));
            if (!d.made_by_windows)
                return run(std::string(program) == "knitinfo" ? knitinfo_exe : knitpack_exe, args);
            process_options options;
            options.argv = {std::string(program) == "knitinfo" ? KNITINFO_PROGRAM
                                                               : KNITPACK_PROGRAM};
            options.argv.insert(options.argv.end(), args.begin(), args.end());
            // Unlike run, this leaves output and error text apart and does not normalize line
            // ends, so a caller looking for a message that may be in either has to join them
            // itself.
            return run_process(options, RUN_TIMEOUT_MS);
        };
        process_result cut;
        if (d.made_by_windows) {
            cut = run(knitslice_exe, {"-s", "64k", windows_path(original), windows_path(set)});
        } else {
            process_options options;
            options.argv = {KNITSLICE_PROGRAM, "-s", "64k", original, set};
            cut = run_process(options, RUN_TIMEOUT_MS);
        }
        ASSERT_EQ(cut.status, 0) << cut.output << cut.error;
        if (d.made_by_windows) {
            // Two cuts of one file are two sets; the slices of one share its identity.
            std::string again = base + "/again";
            fs::create_directories(again);
            process_result second =
                run(knitslice_exe, {"-s", "64k", windows_path(original), windows_path(again)});
            ASSERT_EQ(second.status, 0) << second.output;
            // The identity is the 8 bytes at offsets 288 to 295, within the 309 that are not data.
            // substr throws if a slice is shorter than 288 bytes.
            auto identity = [](const std::string &slice) { return read_file(slice).substr(288, 8); };
            // Content, times and slice size are the same in both cuts, so the identity cannot be
            // derived from these alone.
            EXPECT_NE(identity(set + "/DATA.B00"), identity(again + "/DATA.B00"));
            EXPECT_EQ(identity(set + "/DATA.B00"), identity(set + "/DATA.B02"));
            EXPECT_EQ(identity(again + "/DATA.B00"), identity(again + "/DATA.B01"));
        }

        process_result info = check("knitinfo", {set});
        EXPECT_EQ(info.status, 0) << info.output;
        EXPECT_NE(info.output.find("Seal:        set "), std::string::npos) << info.output;
        EXPECT_NE(info.output.find("Whole: 3 slices hold all 150000 bytes; sealed: every byte "
                                   "checked."),
                  std::string::npos)
            << info.output;
        process_result restore = check("knitpack", {set, base + "/out"});
        EXPECT_EQ(restore.status, 0) << restore.output;
        EXPECT_TRUE(read_file(base + "/out/DATA.BIN") == content) << "restored bytes differ";

        std::string slice = set + "/DATA.B01";
        std::string bytes = read_file(slice);
        // Writing past the end of the string would be undefined. DATA.B01 is a full slice: 150000
        // bytes are cut into 65227, 65227 and 19546.
        ASSERT_GT(bytes.size(), 309u + 40000u);
        // Skipping 309 bytes lands on data byte 40000 of the slice. The XOR changes one bit and
        // leaves the length as it was, so the size cannot give the damage away.
        bytes[309 + 40000] ^= 0x10;
        ASSERT_TRUE(write_file(slice, bytes));
        const std::string damaged = "DATA.B01 is damaged: its data does not match its seal.\n";
        process_result flipped_info = check("knitinfo", {set});
        EXPECT_EQ(flipped_info.status, 1) << flipped_info.output;
        EXPECT_NE(flipped_info.output.find("Not whole: "), std::string::npos)
            << flipped_info.output;
        EXPECT_NE(flipped_info.output.find(damaged), std::string::npos) << flipped_info.output;
        // A second, empty output folder keeps the good file restored into out from being taken for
        // the result of this run.
        process_result flipped = check("knitpack", {set, base + "/out2"});
        EXPECT_EQ(flipped.status, 246) << flipped.output;
        EXPECT_NE((normalized_text(flipped.output) + flipped.error).find(damaged),
                  std::string::npos)
            << flipped.output << flipped.error;
        // The damaged restore still has to leave a file; the stat fails the test if there is none.
        struct stat status;
        ASSERT_EQ(stat((base + "/out2/DATA.BIN").c_str(), &status), 0);
        EXPECT_NE(status.st_mtim.tv_sec, times[1].tv_sec) << "stamped as the original";
    }
}

// Three refusals, two by knitslice and one by knitinfo, share one set folder that has to be empty
// at the end.
TEST_P(CompanionsUnderWine, RefusalsWriteNothing)
{
    std::string set = root + "/set";
    fs::create_directories(set);
    ASSERT_TRUE(write_file(root + "/BIG.DAT", std::string(30000, 'x')));
    process_result too_many = run(knitslice_exe, {"-s", "500", windows_path(root + "/BIG.DAT"),
                                                         windows_path(set)});
    EXPECT_EQ(too_many.status, 2);
    // A slice of 500 bytes has 500 - 309 = 191 for data, and 30000 / 191 rounds up to 158. With
    // 100 slices each must hold 300 data bytes, hence 609.
    EXPECT_EQ(too_many.output, windows_path(root + "/BIG.DAT") +
                                   " needs 158 slices of 500 bytes; a set holds at most 100. The "
                                   "smallest size that fits is 609 (-s 609).\n");
    // A malformed size ends with status 1, apart from the 2 of a well-formed size that cannot hold
    // the file.
    process_result usage = run(knitslice_exe, {"-s", "1x", "BIG.DAT"});
    EXPECT_EQ(usage.status, 1);
    process_result none = run(knitinfo_exe, {windows_path(set)});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.output, "There is no slice set in " + windows_path(set) + ": no name there ends in 00.\n");
    EXPECT_TRUE(fs::is_empty(set));
}

// A folder whose path fits MAX_PATH but whose search pattern ("\\*00"
// added) does not: the search fails with 206, and KNITINFO.EXE names that
// error rather than finding no slice set there.
TEST_P(CompanionsUnderWine, FolderWhoseSearchPatternPassesMaxPathIsNamedWithItsError)
{
    const size_t folder_length = 257;  // 261 with "\\*00"; MAX_PATH is 260 with its NUL
    size_t base_length = windows_path(root).size();
    // The lengths are unsigned: with a base path too long, the subtraction below would wrap to a
    // huge count of letters instead of going negative.
    ASSERT_LT(base_length + 2, folder_length);
    // One character goes to the separator. If the base takes 40 characters, 216 letters make 257
    // in all.
    std::string folder = root + "/" + std::string(folder_length - base_length - 1, 'f');
    fs::create_directories(folder);
    std::string shown = windows_path(folder);
    // Confirms that windows_path added nothing to the length; one character less and the search
    // pattern would fit.
    ASSERT_EQ(shown.size(), folder_length);
    process_result info = run(knitinfo_exe, {shown});
    EXPECT_EQ(info.status, 2) << info.output;
    EXPECT_EQ(info.output, "The folder " + shown + " cannot be searched = 206 (name too long).\n");
}

// Google Test needs a distinct name for each parameter, made of letters, digits and underscores.
// Any value but 32 is named Win64, so a third entry in WINDOWS_BITS would need a name here.
INSTANTIATE_TEST_SUITE_P(Builds, CompanionsUnderWine, ::testing::ValuesIn(WINDOWS_BITS),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == 32 ? "Win32" : "Win64");
                         });

}  // namespace
