// start_up_test.cpp -- the one start that the programs go through, seen from
// outside where it shows: knitslice on disks with standard descriptors
// closed, knitinfo with standard output closed, and the terminal after a
// signal at a disk prompt. (knitpack with
// standard output closed: platform_fidelity_test; the end: console_posix_test.)
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/basics.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

const int RUN_TIMEOUT_MS = 30000;
const int PROMPT_TIMEOUT_MS = 10000;

std::string prompt(int disk)
{
    return "Please insert disk #" + std::to_string(disk) +
           " in drive A:. Press any key when ready.\n";
}

bool wait_until_raw(process *child)
{
    return process_wait_until_raw(child, PROMPT_TIMEOUT_MS);
}

// BIG.DAT (5000 bytes, no run repeating at a slice's distance) and drive A:,
// a removable drive whose disks the test changes by moving what the program
// wrote into `stock`.
class StartUp : public ::testing::Test {
protected:
    std::string root, floppy, stock, original;

    void SetUp() override
    {
        root = make_scratch_folder("start-up");
        ASSERT_FALSE(root.empty());
        floppy = root + "/floppy";
        stock = root + "/stock";
        fs::create_directories(floppy);
        fs::create_directories(stock);
        for (size_t i = 0; i < 5000; i++)
            original.push_back((char)(i * 7 + (i >> 8) + 1));
        ASSERT_TRUE(write_file(root + "/BIG.DAT", original));
    }

    void TearDown() override { remove_scratch_folder(root); }

    std::vector<std::string> drive_a() const
    {
        return {"KNITPACK_DRIVE_A=" + floppy, "KNITPACK_DRIVE_A_TYPE=removable"};
    }

    void take_disk_out()
    {
        for (const auto &entry : fs::directory_iterator(floppy))
            fs::rename(entry.path(), stock / entry.path().filename());
    }

    // The set in `folder`, restored by knitpack run plainly: the original's
    // bytes, or what went wrong.
    std::string restored_from(const std::string &folder)
    {
        std::string out = root + "/out";
        fs::remove_all(out);
        fs::create_directories(out);
        process_options options;
        options.argv = {KNITPACK_PROGRAM, folder, out};
        process_result run = run_process(options, RUN_TIMEOUT_MS);
        if (run.status != 0)
            return "knitpack ended with " + std::to_string(run.status) + ":\n" + run.output;
        return read_file(out + "/BIG.DAT");
    }
};

// With no terminal and standard input closed there is no key to read: the
// cut stops at the first prompt. A file opened in place of standard input
// would give the prompts their keys out of BIG.DAT and shift every slice.
TEST_F(StartUp, KnitsliceOnDisksWithoutTerminalOrStandardInputWritesNothing)
{
    process_options options;
    options.argv = {KNITSLICE_PROGRAM, "-s", "2000", root + "/BIG.DAT", "A:"};
    options.env = drive_a();
    options.closed = {0};
    process_result run = run_process(options, RUN_TIMEOUT_MS);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_EQ(run.output, prompt(1) + "\nNo key can be read: console input has ended.\n");
    EXPECT_TRUE(fs::is_empty(floppy));
    EXPECT_TRUE(read_file(root + "/BIG.DAT") == original);
}

// Keys typed at the terminal, standard input and output closed: the prompts
// go nowhere, each slice holds exactly its part. The bell, which goes to the
// terminal itself, tells when a disk is asked for.
TEST_F(StartUp, KnitsliceOnDisksWithStandardInputAndOutputClosedCutsExactly)
{
    process_options options;
    options.argv = {KNITSLICE_PROGRAM, "-s", "2000", root + "/BIG.DAT", "A:"};
    options.env = drive_a();
    options.terminal = true;
    options.input = INPUT_TERMINAL;
    options.output = OUTPUT_TERMINAL;
    options.closed = {0, 1};
    process child;
    ASSERT_TRUE(process_start(&child, options)) << child.error;
    size_t seen = 0;
    for (int disk = 1; disk <= 3; disk++) {
        SCOPED_TRACE("disk " + std::to_string(disk));
        if (!process_wait_for(&child, "\a", PROMPT_TIMEOUT_MS, seen)) {
            ADD_FAILURE() << "no bell for the disk; the terminal showed:\n"
                          << normalized_text(child.terminal_output);
            break;
        }
        seen = child.terminal_output.find('\a', seen) + 1;
        ASSERT_TRUE(wait_until_raw(&child));
        take_disk_out();
        EXPECT_TRUE(process_send(&child, " "));
    }
    int status = process_wait_exit(&child, RUN_TIMEOUT_MS);
    std::string shown = normalized_text(child.terminal_output);
    process_finish(&child);
    take_disk_out();
    EXPECT_EQ(status, 0) << shown;
    EXPECT_EQ(shown, "\a\a\a") << "only the bells reach the terminal";
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(stock))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"BIG.D00", "BIG.D01", "BIG.D02"}));
    EXPECT_TRUE(restored_from(stock) == original) << restored_from(stock);
}

// A signal that ends a program waiting at a disk prompt leaves the terminal
// cooked and echoing, in both programs that ask for disks.
TEST_F(StartUp, EndingSignalAtADiskPromptLeavesTheTerminalCooked)
{
    std::string set = root + "/set";
    fs::create_directories(set);
    const struct {
        const char *what;
        std::vector<std::string> argv;
        int signal_number;
    } rows[] = {
        {"knitslice, SIGTERM", {KNITSLICE_PROGRAM, root + "/BIG.DAT", "A:"}, SIGTERM},
        {"knitpack, SIGTERM", {KNITPACK_PROGRAM, "A:", set}, SIGTERM},
        {"knitpack, SIGHUP", {KNITPACK_PROGRAM, "A:", set}, SIGHUP},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        process_options options;
        options.argv = row.argv;
        options.env = drive_a();
        options.terminal = true;
        options.input = INPUT_TERMINAL;
        options.output = OUTPUT_TERMINAL;
        process child;
        ASSERT_TRUE(process_start(&child, options)) << child.error;
        EXPECT_TRUE(process_wait_for(&child, "\a", PROMPT_TIMEOUT_MS));
        ASSERT_TRUE(wait_until_raw(&child));
        ASSERT_EQ(kill(child.pid, row.signal_number), 0);
        EXPECT_EQ(process_wait_exit(&child, RUN_TIMEOUT_MS), 128 + row.signal_number);
        struct termios after = {};
        EXPECT_TRUE(process_terminal_mode(&child, &after));
        EXPECT_EQ(after.c_lflag & (ICANON | ECHO), (tcflag_t)(ICANON | ECHO));
        process_finish(&child);
    }
}

}  // namespace

// knitinfo with standard output closed: the start-up puts the null device
// there, so the verdict still reaches the caller as the exit status and the
// set is read as it is. Without it the first slice opened would take
// descriptor 1 and every line would be written into it, or fail.
TEST_F(StartUp, KnitinfoWithStandardOutputClosedGivesItsVerdictAsItsStatus)
{
    std::string set = root + "/set";
    fs::create_directories(set);
    process_options cut;
    cut.argv = {KNITSLICE_PROGRAM, "-s", "2000", root + "/BIG.DAT", set};
    process_result made = run_process(cut, RUN_TIMEOUT_MS);
    ASSERT_EQ(made.status, 0) << made.output;
    std::string first_slice = read_file(set + "/BIG.D00");

    struct row {
        bool remove_last;
        int status;
    };
    for (row r : {row{false, 0}, row{true, 1}}) {
        if (r.remove_last)
            fs::remove(set + "/BIG.D02");
        process_options options;
        options.argv = {KNITINFO_PROGRAM, set};
        options.closed = {1};
        process_result run = run_process(options, RUN_TIMEOUT_MS);
        EXPECT_EQ(run.status, r.status) << "slice 02 removed: " << r.remove_last << "\n"
                                        << run.output;
        EXPECT_EQ(run.output, "");
        EXPECT_TRUE(read_file(set + "/BIG.D00") == first_slice);
    }
}

namespace {

// A file-size limit (ulimit -f, in blocks of 512 bytes) met by knitslice and
// knitpack: the write fails with the documented 112 and its status, not a
// death by SIGXFSZ with no word.
TEST_F(StartUp, AFileSizeLimitIsReportedAsAFullDiskNotADeath)
{
    std::string set = root + "/set", out = root + "/out";
    fs::create_directories(set);
    fs::create_directories(out);
    process_options cut;
    cut.argv = {"/bin/sh", "-c", "ulimit -f 4 && exec \"$0\" \"$@\"", KNITSLICE_PROGRAM, "-s",
                "4000", root + "/BIG.DAT", set};
    process_result limited = run_process(cut, RUN_TIMEOUT_MS);
    EXPECT_EQ(limited.status, 2) << limited.output << limited.error;
    EXPECT_NE(limited.output.find("Error writing " + set + "/BIG.D00 = 112\n"), std::string::npos)
        << limited.output;
    EXPECT_TRUE(fs::is_empty(set));

    cut.argv = {KNITSLICE_PROGRAM, "-s", "4000", root + "/BIG.DAT", set};
    ASSERT_EQ(run_process(cut, RUN_TIMEOUT_MS).status, 0);
    process_options restore;
    restore.argv = {"/bin/sh", "-c", "ulimit -f 4 && exec \"$0\" \"$@\"", KNITPACK_PROGRAM, set,
                    out};
    process_result run = run_process(restore, RUN_TIMEOUT_MS);
    EXPECT_EQ(run.status, 244) << run.output << run.error;
    EXPECT_NE(run.output.find("Error writing " + out + "/BIG.DAT = 112\n"), std::string::npos)
        << run.output;
}

}  // namespace
