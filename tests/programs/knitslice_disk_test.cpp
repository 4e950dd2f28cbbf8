// knitslice_disk_test.cpp -- knitslice filling a removable drive disk by
// disk: drive A: mapped to a small tmpfs, whose contents the test changes
// between prompts as a user changes floppies, the recovery files' disks
// after the data disks'. Mounting needs root.
#include <gtest/gtest.h>
#include <errno.h>
#include <string.h>
#include <sys/mount.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/basics.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

const int RUN_TIMEOUT_MS = 30000;
const int PROMPT_TIMEOUT_MS = 10000;
const size_t DISK_BYTES = 65536;

// A run with no terminal: `input` and then the end of input.
process_result run_program(const std::vector<std::string> &argv,
                           const std::vector<std::string> &env = {},
                           const std::string &input = "")
{
    process_options options;
    options.argv = argv;
    options.env = env;
    options.input_bytes = input;
    process_result result = run_process(options, RUN_TIMEOUT_MS);
    result.output += result.error;
    return result;
}

std::string prompt(int disk)
{
    return "Please insert disk #" + std::to_string(disk) +
           " in drive A:. Press any key when ready.\n";
}

bool wait_until_raw(process *child)
{
    return process_wait_until_raw(child, PROMPT_TIMEOUT_MS);
}

// A prompt awaited, and what is done to the disk before a key answers it.
struct disk_step {
    std::string wait_for;
    std::function<void()> change_disk;
};

class KnitsliceDisks : public ::testing::Test {
protected:
    std::string root, disk, stock;
    bool mounted = false;
    std::string original;

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to mount a small tmpfs as the disk";
        root = make_scratch_folder("knitslice-disks");
        ASSERT_FALSE(root.empty());
        disk = root + "/floppy";
        stock = root + "/stock";
        fs::create_directories(disk);
        fs::create_directories(stock);
        if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
        mounted = true;
        for (size_t i = 0; i < 150000; i++)
            original.push_back((char)(i * 131 + i / 253));
        write_file(root + "/BIG.DAT", original);
    }

    void TearDown() override
    {
        if (mounted)
            umount(disk.c_str());
        if (!root.empty())
            remove_scratch_folder(root);
    }

    // Takes every file off the disk; the slices go to the stock of disks.
    void take_disk_out()
    {
        for (const auto &entry : fs::directory_iterator(disk)) {
            std::string name = entry.path().filename().string();
            if (name.rfind("BIG.D", 0) == 0)
                fs::copy_file(entry.path(), stock + "/" + name, fs::copy_options::overwrite_existing);
            fs::remove(entry.path());
        }
    }

    std::vector<std::string> environment() const
    {
        return {"KNITPACK_DRIVE_A=" + disk, "KNITPACK_DRIVE_A_TYPE=removable"};
    }

    // knitslice run in a terminal onto drive A:, each step's text awaited,
    // its disk change made and a key pressed; then the disk taken out. The
    // exit status, and the terminal's text (bells kept) in `output`.
    int cut_onto_disks(const std::vector<std::string> &arguments,
                       const std::vector<disk_step> &steps, std::string *output)
    {
        process_options options;
        options.terminal = true;
        options.input = INPUT_TERMINAL;
        options.output = OUTPUT_TERMINAL;
        options.argv = {KNITSLICE_PROGRAM};
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        options.env = environment();
        process child;
        if (!process_start(&child, options)) {
            ADD_FAILURE() << child.error;
            return -1;
        }
        size_t seen = 0;
        for (const disk_step &step : steps) {
            std::string shown = step.wait_for;
            for (size_t at = 0; (at = shown.find('\n', at)) != std::string::npos; at += 2)
                shown.replace(at, 1, "\r\n");
            if (!process_wait_for(&child, shown, PROMPT_TIMEOUT_MS, seen)) {
                ADD_FAILURE() << "never saw: " << step.wait_for << "\noutput:\n"
                              << normalized_text(child.terminal_output);
                break;
            }
            seen = child.terminal_output.size();
            if (!wait_until_raw(&child)) {
                ADD_FAILURE() << "the terminal was never made raw for a key";
                break;
            }
            step.change_disk();
            EXPECT_TRUE(process_send(&child, " "));
        }
        int status = process_wait_exit(&child, RUN_TIMEOUT_MS);
        // A slow run (a loaded machine) may show the progress line, drawn and
        // erased; its own tests check it.
        *output = without_progress(normalized_text(child.terminal_output));
        process_finish(&child);
        take_disk_out();
        return status;
    }
};

// One slice per disk, each no larger than the disk's room; a full disk and a
// disk that already holds the slice are refused and asked for again.
TEST_F(KnitsliceDisks, OneSlicePerDiskWithinItsRoom)
{
    std::vector<disk_step> steps = {
        {prompt(1), [] {}},
        {prompt(2),
         [&] {
             take_disk_out();
             write_file(disk + "/FULL", std::string(DISK_BYTES, 'f'));
         }},
        {"The disk in A: has room for 0 bytes; a slice needs at least 310.\n" + prompt(2),
         [&] {
             take_disk_out();
             write_file(disk + "/BIG.D01", "an older set's slice");
         }},
        {"A:BIG.D01 already exists; knitslice -f replaces it.\n" + prompt(2),
         [&] {
             fs::remove(disk + "/BIG.D01");
             write_file(disk + "/OTHER", std::string(16384, 'o'));
         }},
        {prompt(3), [&] { take_disk_out(); }},
    };
    std::string output;
    int status = cut_onto_disks({"-s", "100k", root + "/BIG.DAT", "A:"}, steps, &output);

    EXPECT_EQ(status, 0) << output;
    // A whole disk of 65536 bytes, then what is left beside a 16 KiB file.
    const std::string expected = prompt(1) + "A:BIG.D00  65227 data bytes\n" + prompt(2) +
                                 "The disk in A: has room for 0 bytes; a slice needs at least 310.\n" +
                                 prompt(2) + "A:BIG.D01 already exists; knitslice -f replaces it.\n" +
                                 prompt(2) + "A:BIG.D01  48843 data bytes\n" + prompt(3) +
                                 "A:BIG.D02  35930 data bytes, last\n" + root +
                                 "/BIG.DAT is cut into 3 slices.\n";
    std::string text = output;
    text.erase(std::remove(text.begin(), text.end(), '\a'), text.end());
    EXPECT_EQ(text, expected);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\a'), 5) << "one bell per prompt";

    process_result info = run_program({KNITINFO_PROGRAM, stock});
    EXPECT_EQ(info.status, 0) << info.output;
    std::string out = root + "/out";
    fs::create_directories(out);
    process_result restore = run_program({KNITPACK_PROGRAM, stock, out});
    EXPECT_EQ(restore.status, 0) << restore.output;
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original);
}

// The disk just written, left in the drive when the next is asked for, is
// refused though it has room: one disk holds one slice of the set.
TEST_F(KnitsliceDisks, ADiskHoldingASliceOfTheSetIsAskedForAgain)
{
    const std::string refused =
        "The disk in A: already holds A:BIG.D00, a slice of this set; a disk holds one.\n";
    std::vector<disk_step> steps = {
        {prompt(1), [] {}},
        {prompt(2), [] {}},
        {refused + prompt(2), [&] { take_disk_out(); }},
        {prompt(3), [&] { take_disk_out(); }},
    };
    std::string output;
    int status = cut_onto_disks({"-s", "60k", root + "/BIG.DAT", "A:"}, steps, &output);
    output.erase(std::remove(output.begin(), output.end(), '\a'), output.end());
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, prompt(1) + "A:BIG.D00  61131 data bytes\n" + prompt(2) + refused +
                          prompt(2) + "A:BIG.D01  61131 data bytes\n" + prompt(3) +
                          "A:BIG.D02  27738 data bytes, last\n" + root +
                          "/BIG.DAT is cut into 3 slices.\n");
}

TEST_F(KnitsliceDisks, InputThatHasEndedStopsAtThePromptWithNothingWritten)
{
    process_result run = run_program({KNITSLICE_PROGRAM, root + "/BIG.DAT", "A:"}, environment());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output, prompt(1) + "\nNo key can be read: console input has ended.\n");
    EXPECT_TRUE(fs::is_empty(disk));
}

TEST_F(KnitsliceDisks, TheFileOnTheDriveBeingFilledIsRefused)
{
    write_file(disk + "/SRC.DAT", "data");
    process_result run =
        run_program({KNITSLICE_PROGRAM, "A:SRC.DAT", "A:"}, environment(), "x");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output,
              "A:SRC.DAT is on drive A: itself, whose disks are to be changed; copy it elsewhere first.\n");
}

}  // namespace

// -r 1: the recovery file goes on the disk after the last data disk, asked
// for as they are; a disk without room for the whole file is refused and
// asked for again. Each data slice leaves room for what a recovery file
// adds (its 1942-byte header less a slice's 309), so the file is SIZE
// long. The disks copied into one folder repair a lost slice.
TEST_F(KnitsliceDisks, TheRecoveryFileGoesOnADiskWithRoomForIt)
{
    std::vector<disk_step> steps;
    for (int number = 1; number <= 6; number++)
        steps.push_back({prompt(number), [&] { take_disk_out(); }});
    steps.push_back({prompt(7), [&] {
                         take_disk_out();
                         write_file(disk + "/OTHER", std::string(40000, 'o'));
                     }});
    const std::string refused = "The disk in A: has room for 24576 bytes; A:BIG.DRA needs 30720.\n";
    steps.push_back({refused + prompt(7), [&] { take_disk_out(); }});
    std::string output;
    int status = cut_onto_disks({"-s", "30k", "-r", "1", root + "/BIG.DAT", "A:"}, steps, &output);
    output.erase(std::remove(output.begin(), output.end(), '\a'), output.end());
    EXPECT_EQ(status, 0) << output;
    std::string expected;
    for (int index = 0; index < 6; index++)
        expected += prompt(index + 1) + "A:BIG.D0" + std::to_string(index) +
                    (index < 5 ? "  28778 data bytes\n" : "  6110 data bytes, last\n");
    expected += prompt(7) + refused + prompt(7) + "A:BIG.DRA  recovery file 1 of 1, 30720 bytes\n" +
                root + "/BIG.DAT is cut into 6 slices and 1 recovery file.\n";
    EXPECT_EQ(output, expected);
    ASSERT_EQ(fs::file_size(stock + "/BIG.DRA"), 30720u);

    fs::remove(stock + "/BIG.D03");
    std::string out = root + "/out";
    fs::create_directories(out);
    process_result restore = run_program({KNITPACK_PROGRAM, stock, out});
    EXPECT_EQ(restore.status, 0) << restore.output;
    EXPECT_TRUE(restore.output.find("BIG.D03 rebuilt from the recovery files.") !=
                std::string::npos)
        << restore.output;
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original);
}
