// front_end_test.cpp -- wildcard refusal, the choice of source and
// destination folder, and the front end's own failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/texts.h"
#include "knitpack/front_end.h"
#include "restore/context.h"
#include "tests/support/fake_platform.h"
#include "tests/support/usage_text.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Each test puts a command line together with set_args and hands argc() and argv.data() to the
// front end, as main would get them, while the fake platform answers and records the calls.
class FrontEnd : public FakePlatformTest {
protected:
    // Owns the characters that argv points into, so changing it after set_args would leave argv
    // with stale pointers.
    std::vector<std::string> words;
    std::vector<char *> argv;

    // Takes the arguments without the program name: {"A:"} becomes KNITPACK, A: and a closing null
    // pointer, and argc() then gives 2.
    void set_args(std::vector<std::string> args)
    {
        words = args;
        words.insert(words.begin(), "KNITPACK");
        argv.clear();
        // The pointers are taken only once words is complete, because the insert above may move
        // the strings.
        for (std::string &word : words)
            argv.push_back(&word[0]);
        argv.push_back(nullptr);
    }
    // Counts words rather than argv, which is one longer for its null pointer.
    int argc() const { return (int)words.size(); }
};

TEST_F(FrontEnd, BannerIsFiveLinesBeginningWithNameAndVersion)
{
    CaptureStdout();
    print_banner();
    std::string banner = GetCapturedStdout();
    // With a start position of 0, rfind can match only at the very beginning, so this is a test
    // for a prefix.
    EXPECT_EQ(banner.rfind("\nKNITPACK " KNITPACK_VERSION, 0), 0u);
    EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), 6);  // the blank line, then five
    EXPECT_EQ(banner.back(), '\n');
}

TEST_F(FrontEnd, WildcardInEitherOfTheFirstTwoArgumentsGivesUsageAndStatusOne)
{
    // The wildcard stands in the first argument alone, in the second alone and in both, so neither
    // place can hide behind the other.
    const std::vector<std::vector<std::string>> cases = {
        {"A:BIG.D?0"}, {"*"}, {"C:\\SE*TS", "D:\\OUT"}, {"C:\\SETS", "D:\\O?T"},
        {"?", "*"},
    };
    for (const auto &args : cases) {
        // A new fake for each case drops the calls recorded before, which the check for an empty
        // list relies on.
        install_fake_platform();
        set_args(args);
        CaptureStdout();
        int status = run_front_end(argc(), argv.data());
        std::string output = GetCapturedStdout();
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(status, EXIT_USAGE);
        size_t usage = output.find("\nUSAGE: KNITPACK [source folder] [destination folder]\n");
        ASSERT_NE(usage, std::string::npos);
        EXPECT_EQ(output.rfind("\nKNITPACK " KNITPACK_VERSION, 0), 0u);
        EXPECT_NE(output.find("may contain wildcards\n"), std::string::npos);
        // Refused before anything is read, allocated or restored.
        EXPECT_EQ(fake_state().calls, std::vector<std::string>{});
    }
}

TEST_F(FrontEnd, ArgumentsAfterTheSecondAreNeverLookedAt)
{
    // The third and fourth words would be refused as wildcards if they stood in one of the first
    // two places.
    set_args({"BIG.DAT", "OUT", "*", "?"});
    CaptureStdout();
    int status = run_front_end(argc(), argv.data());
    std::string output = GetCapturedStdout();
    EXPECT_NE(status, EXIT_USAGE);
    // The double finds no slice, so the restore itself ends the run.
    EXPECT_EQ(status, RESTORE_NO_FIRST_SLICE);
    EXPECT_NE(output.find("There is no slice set corresponding to BIG.DAT in OUT.\n"),
              std::string::npos);
}

TEST_F(FrontEnd, HelpAndVersionAreOnlyTheExactWordsAsArgumentOne)
{
    CaptureStdout();
    print_banner();
    // The expected text is built from the real banner, and its capture ends here because gtest
    // allows one capture of standard output at a time.
    const std::string help = GetCapturedStdout() + USAGE_TEXT;
    const std::string version = version_text("KNITPACK");
    const struct {
        std::vector<std::string> args;
        std::string output;
    } options[] = {
        {{"--help"}, help},
        {{"-h"}, help},
        {{"--help", "OUT"}, help},
        {{"-h", "*"}, help},  // the option comes before the wildcard test
        {{"--version"}, version},
        {{"--version", "?"}, version},
    };
    for (const auto &row : options) {
        install_fake_platform();
        set_args(row.args);
        CaptureStdout();
        int status = run_front_end(argc(), argv.data());
        SCOPED_TRACE(row.args[0]);
        EXPECT_EQ(GetCapturedStdout(), row.output);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(fake_state().calls, std::vector<std::string>{});
    }

    // Anything else is a source, or a destination, as always.
    const std::vector<std::vector<std::string>> sources = {
        {"--HELP"}, {"-help"}, {"--help "}, {"-H"}, {"--h"}, {"-v"}, {"-V"},
        {"--Version"}, {"--version=1"}, {"--"}, {"SETS", "--help"}, {"SETS", "--version"},
    };
    // The words differ from the options in case, dashes, a trailing blank or a suffix, or stand
    // second. All of them get as far as the restore, which finds no slice.
    for (const auto &args : sources) {
        install_fake_platform();
        set_args(args);
        CaptureStdout();
        int status = run_front_end(argc(), argv.data());
        std::string output = GetCapturedStdout();
        // The last word is traced because the two rows that begin with SETS differ only there.
        SCOPED_TRACE(args.back());
        EXPECT_EQ(status, RESTORE_NO_FIRST_SLICE);
        EXPECT_EQ(output.rfind("\nKNITPACK " KNITPACK_VERSION " ", 0), 0u);
        EXPECT_NE(output.find("There is no slice set corresponding to " + args[0]),
                  std::string::npos) << output;
    }
}

struct choice_row {
    std::vector<std::string> args;
    // What the fake reports for the current directory's drive. It matters only when the
    // destination is left out.
    UINT current_drive_type;
    std::string source, dest;
    bool reads_current_directory;
};

TEST_F(FrontEnd, SourceAndDestinationFollowTheArgumentsAndTheCurrentDrive)
{
    // Neither path is set by this test, so both must equal what a newly installed fake reports.
    const std::string cwd = "/work/sets";
    const std::string temp = "/tmp/knitpack-temp";
    // A missing source becomes the current directory. A missing destination does too, unless that
    // drive is removable, when it becomes the temp folder. An empty argument still counts as
    // given: two of them stay empty and the current directory is not read.
    const choice_row rows[] = {
        {{}, DRIVE_FIXED, cwd, cwd, true},
        {{}, DRIVE_REMOVABLE, cwd, temp, true},
        {{"A:"}, DRIVE_FIXED, "A:", cwd, true},
        {{"C:\\SETS"}, DRIVE_REMOVABLE, "C:\\SETS", temp, true},
        {{"A:", "rel/out"}, DRIVE_REMOVABLE, "A:", "rel/out", false},
        {{"", ""}, DRIVE_FIXED, "", "", false},
    };
    for (const choice_row &row : rows) {
        install_fake_platform();
        fake_state().drive_types[cwd] = row.current_drive_type;
        set_args(row.args);
        restore_arguments chosen;
        // A fatal check, because chosen can be read and released only after a success.
        ASSERT_EQ(choose_restore_arguments(argc(), argv.data(), &chosen), 0);
        SCOPED_TRACE(std::to_string(row.args.size()) + " argument(s)");
        EXPECT_EQ(std::string(chosen.source), row.source);
        EXPECT_EQ(std::string(chosen.dest_folder), row.dest);
        EXPECT_EQ(call_count("GetCurrentDirectoryA") > 0, row.reads_current_directory);
        if (row.reads_current_directory) {
            // The drive is asked about exactly once, and by the current directory's own path, even
            // when source and destination are both missing.
            EXPECT_EQ(fake_state().drive_type_queries, std::vector<std::string>{cwd});
        } else {
            EXPECT_EQ(call_count("GetDriveTypeA"), 0);
        }
        if (row.args.size() >= 2) {  // a copy, not the argument itself
            // Compares addresses, not text: the destination must be the structure's own memory,
            // which the release below gives back.
            EXPECT_NE(chosen.dest_folder, argv[2]);
        }
        release_restore_arguments(&chosen);
    }
}

TEST_F(FrontEnd, CurrentDirectoryThatCannotServeIsNamedNotUsed)
{
    // 259 characters are the most that fit a MAX_PATH buffer of 260 with its final null, so 259 is
    // used and 260 refused. The last row makes the call itself fail, and its error number is
    // shown.
    struct row {
        std::string cwd;
        DWORD error;
        int status;
        std::string message;
    } rows[] = {
        {std::string(259, 'd'), 0, 0, ""},
        {std::string(260, 'd'), 0, EXIT_USAGE,
         "The current directory is longer than 259 characters.\n"
         "Name the source and the destination folder on the command line.\n"},
        {"", 2, EXIT_USAGE,
         "Error reading the current directory = 2\n"
         "Name the source and the destination folder on the command line.\n"},
    };
    for (const row &r : rows) {
        install_fake_platform();
        fake_state().current_directory = r.cwd;
        fake_state().current_directory_error = r.error;
        // Only the source is named, so the current directory is still needed for the destination.
        set_args({"A:"});
        restore_arguments chosen;
        CaptureStdout();
        int status = choose_restore_arguments(argc(), argv.data(), &chosen);
        EXPECT_EQ(GetCapturedStdout(), r.message);
        EXPECT_EQ(status, r.status);
        if (status == 0) {
            EXPECT_EQ(std::string(chosen.dest_folder), r.cwd);
            release_restore_arguments(&chosen);
        }
        // Holds on both ways out: after a success the release has emptied the list, and after a
        // failure the function must have done so itself.
        EXPECT_TRUE(fake_state().live_blocks.empty());
    }
}

TEST_F(FrontEnd, NoTempFolderForARemovableStartIsNamed)
{
    // A removable current drive rules out the current directory as destination, which leaves the
    // temp folder, and the next line takes that away.
    fake_state().drive_types["/work/sets"] = DRIVE_REMOVABLE;
    fake_state().temp = nullptr;
    set_args({});
    restore_arguments chosen;
    CaptureStdout();
    EXPECT_EQ(choose_restore_arguments(argc(), argv.data(), &chosen), EXIT_USAGE);
    EXPECT_EQ(GetCapturedStdout(),
              "TEMP is not set.\nName the destination folder on the command line.\n");
}

TEST_F(FrontEnd, FailedAllocationEndsWithTheCodeOfTheStringItWasFor)
{
    struct row {
        std::vector<std::string> args;
        // Counted from 1. With no arguments the destination is allocated first and the source
        // second, so failing 1 gives the destination's code and failing 2 the source's, though the
        // message is the same.
        int failing_allocation;
        int status;
        std::string message;
    } rows[] = {
        {{"A:", "OUT"}, 1, RESTORE_NO_DEST_PATH, "Error allocating destination folder buffer\n"},
        {{}, 1, RESTORE_NO_DEST_PATH, "Error allocating current directory buffer\n"},
        {{}, 2, RESTORE_NO_SOURCE_PATH, "Error allocating current directory buffer\n"},
    };
    for (const row &r : rows) {
        install_fake_platform();
        fake_state().fail_allocation_number = r.failing_allocation;
        set_args(r.args);
        CaptureStdout();
        int status = run_front_end(argc(), argv.data());
        std::string output = GetCapturedStdout();
        EXPECT_EQ(status, r.status);
        EXPECT_NE(output.find(r.message), std::string::npos) << output;
        EXPECT_EQ(call_count("GetFileAttributesA"), 0) << "the restore must not run";
        // When the second allocation fails, the destination from the first is already held and
        // must still be given back.
        EXPECT_TRUE(fake_state().live_blocks.empty());
    }
}

}  // namespace
