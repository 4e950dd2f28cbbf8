// messages_test.cpp -- what the three real programs print, seen from
// outside: names in UTF-8 shown as the user wrote them, through a cut, a
// check and a restore; help and version texts that cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/basics.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

class Messages : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override
    {
        root = make_scratch_folder("messages");
        ASSERT_FALSE(root.empty());
    }

    void TearDown() override { remove_scratch_folder(root); }
};

// Every line each program prints about the set, its names as they are: no
// byte of a multibyte character escaped, and the file restored whole.
TEST_F(Messages, NamesInUtf8ReachEveryMessageAsTheyAre)
{
    struct row {
        std::string file;   // the original's name
        std::string slice;  // its slice 00
        std::string folder;
    } rows[] = {
        {"日本語.txt", "日本語.t00", "ő"},
        {"Привет.txt", "Привет.t00", "Привет"},
        {"ő", "00", "ő ő"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.file);
        std::string from = root + "/" + r.folder;
        std::string set = from + "/set", out = from + "/out";
        fs::create_directories(set);
        fs::create_directories(out);
        std::string content;
        for (size_t i = 0; i < 5000; i++)
            content.push_back((char)(i * 13 + (i >> 7)));
        ASSERT_TRUE(write_file(from + "/" + r.file, content));

        process_result cut =
            run_without_terminal({KNITSLICE_PROGRAM, "-s", "2000", from + "/" + r.file, set});
        ASSERT_EQ(cut.status, 0) << cut.output;
        EXPECT_NE(cut.output.find(set + "/" + r.slice + "  1691 data bytes\n"), std::string::npos)
            << cut.output;
        EXPECT_NE(cut.output.find(from + "/" + r.file + " is cut into 3 slices.\n"),
                  std::string::npos)
            << cut.output;

        process_result check = run_without_terminal({KNITINFO_PROGRAM, set});
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_NE(check.output.find("Set:         " + r.file + "\n"), std::string::npos)
            << check.output;
        EXPECT_NE(check.output.find("  " + r.slice + "  1691 data bytes\n"), std::string::npos)
            << check.output;

        process_result restore = run_without_terminal({KNITPACK_PROGRAM, set + "/" + r.slice, out});
        EXPECT_EQ(restore.status, 0) << restore.output;
        EXPECT_NE(restore.output.find(r.file + " Successfully restored to " + out + "\n"),
                  std::string::npos)
            << restore.output;
        EXPECT_TRUE(read_file(out + "/" + r.file) == content);

        for (const std::string &output : {cut.output, check.output, restore.output})
            EXPECT_EQ(output.find("\\x"), std::string::npos) << output;
    }
}

// Help or version text that never reached its reader is a failure: a
// message on standard error and a status other than 0, in each program.
TEST_F(Messages, HelpAndVersionOnAFullDeviceFailWithAMessage)
{
    struct row {
        const char *program;
        const char *name;
        int status;
    } rows[] = {
        {KNITPACK_PROGRAM, "knitpack", 1},
        {KNITSLICE_PROGRAM, "knitslice", 2},
        {KNITINFO_PROGRAM, "knitinfo", 2},
    };
    for (const row &r : rows) {
        for (const char *option : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(r.name) + " " + option);
            // The shell puts standard output on the full device; standard
            // error stays on the pipe the test reads.
            process_result run = run_without_terminal(
                {"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/full", r.program, option});
            EXPECT_EQ(run.status, r.status) << run.output;
            EXPECT_EQ(run.output, std::string(r.name) + ": standard output cannot be written.\n");
        }
    }
}

}  // namespace
