// recovery_wine_test.cpp -- sets with recovery files crossing between the
// systems: cut with -r by the Linux knitslice and repaired by KNITPACK.EXE
// of each Windows build under a Wine of its bits, and cut by KNITSLICE.EXE
// and repaired by the Linux knitpack. On each side both knitinfos judge the
// set alike: as many files lost as there are recovery files (data slices
// missing and damaged, a recovery file missing) is repaired byte for byte,
// one more is refused naming the slice still needed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/basics.h"
#include "tests/support/process.h"
#include "tests/support/wine.h"

namespace {

namespace fs = std::filesystem;

const int RUN_TIMEOUT_MS = 120000;
const struct timespec ORIGINAL_TIMES[2] = {{1234567890, 987654300}, {1111111111, 222222200}};

// 100k slices: 102,091 bytes of data each, more than a 64 KiB chunk, so
// the recovery data has two stripes.
const char *const SLICE_SIZE = "100k";
const size_t ORIGINAL_SIZE = 450000;  // four whole slices and one of 41,636 bytes

// The parameter is the Windows builds' bits.
class RecoveryUnderWine : public ::testing::TestWithParam<int> {
  protected:
    const wine_setup *wine = nullptr;
    std::string root;

    void SetUp() override
    {
        for (const char *name : {"KNITPACK.EXE", "KNITSLICE.EXE", "KNITINFO.EXE"}) {
            std::string skip = why_not_runnable(GetParam(), name);
            if (!skip.empty())
                GTEST_SKIP() << skip;
        }
        wine = &shared_wine_setup(GetParam());
        root = make_scratch_folder("recovery-wine");
        ASSERT_FALSE(root.empty());
    }

    void TearDown() override
    {
        if (!root.empty())
            remove_scratch_folder(root);
    }

    // A program of one system with host paths; the Windows one sees them
    // as Windows paths. Its output with "\n" line ends, its errors after.
    process_result run(bool windows, const std::string &program,
                       const std::vector<std::string> &args)
    {
        process_options options;
        if (windows) {
            options.argv = {wine->loader, windows_exe(GetParam(), program + ".EXE")};
            for (const std::string &arg : args)
                options.argv.push_back(arg[0] == '/' ? windows_path(arg) : arg);
            options.env = wine_environment(*wine);
        } else {
            std::string native = program == "KNITPACK"    ? KNITPACK_PROGRAM
                                 : program == "KNITSLICE" ? KNITSLICE_PROGRAM
                                                          : KNITINFO_PROGRAM;
            options.argv = {native};
            options.argv.insert(options.argv.end(), args.begin(), args.end());
        }
        process_result result = run_process(options, RUN_TIMEOUT_MS);
        result.output = normalized_text(result.output) + result.error;
        return result;
    }

    // A path as the program of that system prints it.
    static std::string shown(bool windows, const std::string &path)
    {
        return windows ? windows_path(path) : path;
    }

    // Cuts DATA.BIN with -r 3 on one system, loses three files and repairs
    // on the other, then loses one more and is refused there; both
    // knitinfos judge each state.
    void cross(bool cut_on_windows)
    {
        bool repair_on_windows = !cut_on_windows;
        std::string from = root + "/from", set = root + "/set";
        std::string out = root + "/out", refused = root + "/refused";
        for (const std::string &folder : {from, set, out, refused})
            fs::create_directories(folder);
        std::string content(ORIGINAL_SIZE, '\0');
        for (size_t i = 0; i < content.size(); i++)
            content[i] = (char)(i * 13 + i / 251 + i / 70001);
        std::string original = from + "/DATA.BIN";
        ASSERT_TRUE(write_file(original, content));
        ASSERT_EQ(utimensat(AT_FDCWD, original.c_str(), ORIGINAL_TIMES, 0), 0);

        process_result cut =
            run(cut_on_windows, "KNITSLICE", {"-s", SLICE_SIZE, "-r", "3", original, set});
        ASSERT_EQ(cut.status, 0) << cut.output;
        std::string shown_set = shown(cut_on_windows, set) + (cut_on_windows ? "\\" : "/");
        for (const char *name : {"DATA.BRA", "DATA.BRB", "DATA.BRC"})
            EXPECT_NE(cut.output.find(shown_set + name + "  recovery file "), std::string::npos)
                << name << " in:\n"
                << cut.output;
        EXPECT_NE(cut.output.find(" is cut into 5 slices and 3 recovery files.\n"),
                  std::string::npos)
            << cut.output;

        // Three lost: a data slice missing, one damaged, a recovery file missing.
        fs::remove(set + "/DATA.B01");
        std::string damaged = set + "/DATA.B03";
        std::string bytes = read_file(damaged);
        ASSERT_EQ(bytes.size(), 309u + 102091u);
        bytes[309 + 90000] ^= 0x04;
        ASSERT_TRUE(write_file(damaged, bytes));
        fs::remove(set + "/DATA.BRA");

        for (bool windows : {false, true}) {
            SCOPED_TRACE(windows ? "KNITINFO.EXE" : "knitinfo");
            process_result info = run(windows, "KNITINFO", {set});
            std::string at = shown(windows, set) + (windows ? "\\" : "/");
            EXPECT_EQ(info.status, 1) << info.output;
            for (const std::string &line :
                 {at + "DATA.B01 is missing.\n", at + "DATA.B03 is damaged.\n",
                  at + "DATA.BRA is missing.\n", std::string("Recovery files: 2 of 3 good.\n"),
                  std::string("Repairable: 2 of 3 recovery slices needed; knitpack rebuilds "
                              "the lost data from a folder.\n")})
                EXPECT_NE(info.output.find(line), std::string::npos) << line << "not in:\n"
                                                                     << info.output;
        }
        process_result repair = run(repair_on_windows, "KNITPACK", {set, out});
        EXPECT_EQ(repair.status, 0) << repair.output;
        std::string at = shown(repair_on_windows, set) + (repair_on_windows ? "\\" : "/");
        size_t first = repair.output.find(at + "DATA.B01 rebuilt from the recovery files.\n");
        size_t second = repair.output.find(at + "DATA.B03 rebuilt from the recovery files.\n");
        EXPECT_NE(first, std::string::npos) << repair.output;
        EXPECT_NE(second, std::string::npos) << repair.output;
        EXPECT_LT(first, second) << repair.output;
        std::string restored = out + "/DATA.BIN";
        EXPECT_TRUE(read_file(restored) == content) << "the repaired bytes differ";
        struct stat st;
        ASSERT_EQ(stat(restored.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, ORIGINAL_TIMES[1].tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, ORIGINAL_TIMES[1].tv_nsec);

        // One more lost than there are recovery files.
        fs::remove(set + "/DATA.BRC");
        for (bool windows : {false, true}) {
            SCOPED_TRACE(windows ? "KNITINFO.EXE" : "knitinfo");
            process_result info = run(windows, "KNITINFO", {set});
            EXPECT_EQ(info.status, 1) << info.output;
            EXPECT_NE(info.output.find("Recovery files: 1 of 3 good.\nNot repairable: 1 more "
                                       "slice needed.\n"),
                      std::string::npos)
                << info.output;
        }
        process_result too_few = run(repair_on_windows, "KNITPACK", {set, refused});
        EXPECT_NE(too_few.status, 0) << too_few.output;
        EXPECT_NE(too_few.output.find("Too few good slices to repair the set: 1 more slice "
                                      "needed.\n"),
                  std::string::npos)
            << too_few.output;
        EXPECT_EQ(too_few.output.find("rebuilt"), std::string::npos) << too_few.output;
        if (stat((refused + "/DATA.BIN").c_str(), &st) == 0) {
            EXPECT_NE(st.st_mtim.tv_sec, ORIGINAL_TIMES[1].tv_sec) << "stamped as the original";
        }
    }
};

TEST_P(RecoveryUnderWine, CutOnLinuxRepairedOnWindows)
{
    cross(false);
}

TEST_P(RecoveryUnderWine, CutOnWindowsRepairedOnLinux)
{
    cross(true);
}

INSTANTIATE_TEST_SUITE_P(Builds, RecoveryUnderWine, ::testing::ValuesIn(WINDOWS_BITS),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == 32 ? "Win32" : "Win64");
                         });

}  // namespace
