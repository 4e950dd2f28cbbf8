// fault_injection_test.cpp -- whole restores with every platform call, and
// every allocation, made to fail in turn; the run must always end cleanly.
//
// After each run: a known exit status with exactly its message (one, at
// most), no leak, no descriptor left open, the I/O priority as it was, the
// slices untouched, and a destination that is absent, the file that was
// there before, or a prefix of the original.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/front_end.h"
#include "tests/support/faulty_platform.h"
#include "tests/support/slice_writer.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// The recoverable check returns non-zero on a leak and lets the process go on, so check_invariants
// can make it after every run.
#define KNITPACK_LEAK_CHECK() __lsan_do_recoverable_leak_check()
#else
#define KNITPACK_LEAK_CHECK() 0
#endif

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The count takes in "." and ".." and the descriptor opendir itself holds, so only the comparison
// of two counts means anything.
int open_descriptors()
{
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    while (readdir(dir) != nullptr)
        count++;
    closedir(dir);
    return count;
}

long io_priority()
{
    return syscall(SYS_ioprio_get, 1, 0);
}

// Lines a run may print besides its one message.
bool is_dialogue_line(const std::string &line)
{
    // The empty first alternative lets blank lines pass as dialogue. A whole line has to match, so
    // a message printed on the same line as a prompt still counts as a message.
    static const std::regex dialogue(
        "|Please insert disk #[0-9]+ in drive ..\\. Press any key when ready\\."
        "|You need to insert Disk #[0-9]+\\.  You inserted Disk #[0-9]+\\."
        "|The current disk in .* does not have a slice file on it\\."
        "|.* already exists\\.  Overwrite\\? \\(Y/N\\): ");
    return std::regex_match(line, dialogue);
}

// The messages each exit status may end with.
const std::map<int, std::string> &message_rules()
{
    // Each rule must match the whole message. An error number has to start with 1 to 9, so a
    // message that ends in "= 0" and so names no cause fails. A new exit status or a changed
    // wording has to be entered here too.
    static const std::map<int, std::string> rules = {
        {0, ".* Successfully restored to .*"},
        {1, "Error reading the current directory = [1-9][0-9]*|TEMP is not set\\."},
        {243, "Error setting attributes on .* = [1-9][0-9]*"},
        {244, "Error closing .* = [1-9][0-9]*|Error writing .* = [1-9][0-9]*"},
        {245, "Error setting date/time on .* = [1-9][0-9]*"},
        {246, "Error reading header from .* = [1-9][0-9]*|Error reading data from .* = [1-9][0-9]*"
              "|.* is marked as the last slice, but the set holds only .*"
              "|.* holds [0-9]+ data bytes, but the set lacks only [0-9]+ of its [0-9]+ bytes\\."},
        {247, "The file, .*, could not be opened\\.|No key can be read: console input has ended\\."},
        {248, "Error allocating transfer buffer"},
        {249, "Error opening .* = [1-9][0-9]*"
              "|No key can be read: console input has ended\\. .* is left as it was\\."},
        {250, "Error allocating dest file path buffer|Error allocating current directory buffer"
              "|Error allocating destination folder buffer"},
        {251, "Error closing .* = [1-9][0-9]*"},
        {252, "Error reading header from .* = [1-9][0-9]*"},
        {253, "Could not find the first file of a slice set in .*\\."
              "|There is no slice set corresponding to .* in .*\\."
              "|In .*, .* is not a valid starting file for Knitpack\\."
              "|No key can be read: console input has ended\\."},
        {254, "Error allocating source file path buffer|Error allocating current directory buffer"},
    };
    return rules;
}

// The lines of a run's output that are neither banner, dialogue nor the
// usage text after a missing first slice.
std::vector<std::string> message_lines(const std::string &output)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string line;
    int banner = 6;  // the blank line and the five lines of the banner
    bool usage = false;
    while (std::getline(in, line)) {
        if (banner > 0) {
            banner--;
            continue;
        }
        if (line.rfind("Could not find the first file", 0) == 0 ||
            line.rfind("Name the ", 0) == 0 || line.rfind("The current directory is", 0) == 0) {
            // Only the missing-first-slice message turns skipping on; the other two openings turn
            // it off. That message itself falls through to the dialogue check and is kept, while
            // the usage text after it is dropped.
            usage = line.rfind("Could not", 0) == 0;
            if (line.rfind("Name the ", 0) == 0)
                continue;  // the advice line that follows a front-end message
        } else if (usage) {
            continue;
        }
        if (!is_dialogue_line(line))
            lines.push_back(line);
    }
    return lines;
}

struct scenario {
    std::string name;
    std::vector<std::string> args;  // after the program's name
    std::string cwd;                // empty: stay
    std::vector<std::string> env;   // NAME=value for the run
    // A function rather than a list, since a scenario is replayed for each fault and every run
    // needs a fresh queue.
    std::function<std::deque<scripted_key>()> keys;
    std::string existing;           // content of a file already at the destination
};

// SetUp writes the slice set once per test; run_once then rebuilds the destination and the drive
// before each run. So one test can make many runs, with slice_bytes as the yardstick for all of
// them.
class FaultInjection : public ::testing::Test {
protected:
    std::string root, sets, out, drive;
    original_file original;
    std::vector<planned_slice> slices;
    std::map<std::string, std::string> slice_bytes;

    void SetUp() override
    {
        char pattern[] = "/tmp/knitpack-faults-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        sets = root + "/sets";
        out = root + "/out";
        drive = root + "/floppy";
        fs::create_directories(sets);
        original.name = "BIG.DAT";
        // The factor 131 alone would repeat every 256 bytes; i / 977 shifts the pattern slowly.
        // Bytes 65536 apart then differ by 67 or 68, so a 64 KiB block written twice or left out
        // does not pass for the right data.
        for (size_t i = 0; i < 70000 + 65536 + 900; i++)
            original.content.push_back((char)(i * 131 + i / 977));
        original.last_write_time = filetime_from_unix(1300000000, 500);
        original.last_access_time = filetime_from_unix(1300000100, 700);
        slices = plan_slice_set(original, {70000, 65536, 900});
        std::string error;
        ASSERT_TRUE(write_slices(sets, slices, &error)) << error;
        for (const planned_slice &slice : slices)
            slice_bytes[slice.name] = read_file(sets + "/" + slice.name);
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Puts one slice (or none) on the "disk" in drive A:.
    void insert_disk(int index)
    {
        std::error_code ignored;
        fs::remove_all(drive, ignored);
        fs::create_directories(drive);
        if (index >= 0)
            fs::copy_file(sets + "/" + slices[index].name, drive + "/" + slices[index].name);
    }

    struct run_outcome {
        int status;
        std::string output;
        fault_record record;
    };

    // The plan comes by value because the run adds its keys to it. Files, working directory,
    // environment and arguments are prepared before the faulty platform goes in, so that the
    // test's own preparation is not among the calls counted or made to fail.
    run_outcome run_once(const scenario &s, fault_plan plan)
    {
        std::error_code ignored;
        fs::remove_all(out, ignored);
        fs::create_directories(out);
        if (!s.existing.empty())
            std::ofstream(out + "/BIG.DAT", std::ios::binary) << s.existing;
        insert_disk(-1);
        char previous_cwd[4096];
        EXPECT_NE(getcwd(previous_cwd, sizeof previous_cwd), nullptr);
        if (!s.cwd.empty()) {
            EXPECT_EQ(chdir(s.cwd.c_str()), 0);
        }
        for (const std::string &setting : s.env) {
            size_t eq = setting.find('=');
            setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
        }
        std::vector<std::string> words = {"knitpack"};
        words.insert(words.end(), s.args.begin(), s.args.end());
        std::vector<char *> argv;
        // The pointers lead into the strings of words, so words must not change from here until
        // the front end returns.
        for (std::string &word : words)
            argv.push_back(&word[0]);
        argv.push_back(nullptr);
        if (s.keys)
            plan.keys = s.keys();

        install_faulty_platform(plan);
        CaptureStdout();
        int status = run_front_end((int)words.size() - 0, argv.data());
        std::string output = GetCapturedStdout();
        fault_record record = remove_faulty_platform();

        for (const std::string &setting : s.env)
            unsetenv(setting.substr(0, setting.find('=')).c_str());
        // Fixed mode runs inside the out folder, which the next run deletes; without going back
        // the process would be left in a removed folder.
        EXPECT_EQ(chdir(previous_cwd), 0);
        return {status, output, record};
    }

    // Reads the destination from disk, so it has to be called before the next run_once clears that
    // folder. A failed ASSERT leaves only this method; the caller goes on with the next fault.
    void check_invariants(const scenario &s, const run_outcome &run, const std::string &label)
    {
        SCOPED_TRACE(s.name + ": " + label + "\noutput:\n" + run.output);
        ASSERT_EQ(message_rules().count(run.status), 1u) << "unknown status " << run.status;
        std::vector<std::string> messages = message_lines(run.output);
        ASSERT_EQ(messages.size(), 1u) << "a run ends with exactly one message";
        EXPECT_TRUE(std::regex_match(messages[0], std::regex(message_rules().at(run.status))))
            << "status " << run.status << " with message: " << messages[0];

        std::string dest = out + "/BIG.DAT";
        if (fs::exists(dest)) {
            std::string restored = read_file(dest);
            // An empty destination is a prefix too, so a run may end between creating the file and
            // writing to it. Old content is also accepted, but status 0 still asks for the full
            // original, so an untouched older file never passes as a success.
            bool prefix = restored.size() <= original.content.size() &&
                          original.content.compare(0, restored.size(), restored) == 0;
            EXPECT_TRUE(prefix || (!s.existing.empty() && restored == s.existing))
                << "the destination holds bytes that are not the original's";
            if (run.status == 0) {
                EXPECT_TRUE(restored == original.content) << "success with an incomplete file";
            }
        } else {
            EXPECT_NE(run.status, 0) << "success without a restored file";
        }
        for (const auto &slice : slice_bytes)
            EXPECT_TRUE(read_file(sets + "/" + slice.first) == slice.second) << slice.first;
        EXPECT_EQ(KNITPACK_LEAK_CHECK(), 0) << "memory leaked";
    }

    // Fails call 1, 2, 3 … (and, for reads and writes, also shortens them)
    // until a run makes fewer calls than the one to fail.
    void fail_every_call(const scenario &s)
    {
        // Shows that the scenario works without a fault and how many calls there are to fail. The
        // descriptor baseline is taken after it, so anything opened once and kept by the process
        // is already counted.
        run_outcome clean = run_once(s, fault_plan());
        ASSERT_EQ(clean.status, 0) << clean.output;
        int descriptors = open_descriptors();
        long priority = io_priority();
        std::set<std::string> failed_calls;
        // Calls count from 1 and the loop goes one past the clean run's count: after 200 calls,
        // run 201 must find nothing to fail, which confirms the count.
        for (int n = 1; n <= clean.record.calls + 1; n++) {
            for (fault_kind kind : {FAULT_FAIL, FAULT_SHORT}) {
                fault_plan plan;
                plan.failing_call = n;
                plan.kind = kind;
                run_outcome run = run_once(s, plan);
                // Without an injected fault the run made fewer calls than n. Up to the clean count
                // that would mean runs do not repeat, so the EXPECT fails.
                if (!run.record.injected) {
                    EXPECT_GT(n, clean.record.calls);
                    break;
                }
                // Only reads and writes can come up short. Which call was hit is known only after
                // the run, so for the others this second run is made but not judged.
                if (kind == FAULT_SHORT && run.record.injected_call != "ReadFile" &&
                    run.record.injected_call != "WriteFile")
                    break;
                failed_calls.insert(run.record.injected_call);
                check_invariants(s, run, "call " + std::to_string(n) + " (" +
                                             run.record.injected_call +
                                             (kind == FAULT_SHORT ? ", short)" : ")"));
                EXPECT_EQ(open_descriptors(), descriptors) << "a handle was left open";
                EXPECT_EQ(io_priority(), priority) << "I/O priority left changed";
            }
        }
        // A set counts a repeated call once, so at least 11 different ones are needed; a platform
        // that failed only a few kinds would otherwise go unnoticed.
        EXPECT_GT(failed_calls.size(), 10u) << "too few kinds of call were exercised";
    }

    void fail_every_allocation(const scenario &s)
    {
        run_outcome clean = run_once(s, fault_plan());
        ASSERT_EQ(clean.status, 0) << clean.output;
        ASSERT_GT(clean.record.allocations, 0);
        for (int n = 1; n <= clean.record.allocations; n++) {
            fault_plan plan;
            plan.failing_allocation = n;
            run_outcome run = run_once(s, plan);
            // Up to its failing allocation a run does the same as the clean one, so every number
            // up to the clean count must be reached.
            ASSERT_TRUE(run.record.injected);
            check_invariants(s, run, "allocation " + std::to_string(n));
        }
    }

    scenario fixed_mode()
    {
        return {"fixed mode, destination the current folder", {sets}, out, {}, nullptr, ""};
    }

    scenario overwrite_yes()
    {
        return {"overwrite answered yes", {sets, out}, "", {},
                [] { return std::deque<scripted_key>{{'y', nullptr}}; }, "an older file"};
    }

    // The environment presents a plain folder as a removable A:. The keys answer four prompts:
    // disk 1, disk 2 with the third slice put in by mistake, disk 2 again, then disk 3. The
    // actions capture this, so the scenario must not outlive the fixture.
    scenario removable_with_wrong_disk()
    {
        return {"removable mode with one wrong disk",
                {"A:", out},
                "",
                {"KNITPACK_DRIVE_A=" + drive, "KNITPACK_DRIVE_A_TYPE=removable"},
                [this] {
                    return std::deque<scripted_key>{
                        {'1', [this] { insert_disk(0); }},
                        {'2', [this] { insert_disk(2); }},  // the wrong disk
                        {'2', [this] { insert_disk(1); }},
                        {'3', [this] { insert_disk(2); }},
                    };
                },
                ""};
    }
};

TEST_F(FaultInjection, FixedModeRestoreSurvivesEveryFailedCall)
{
    fail_every_call(fixed_mode());
}

TEST_F(FaultInjection, OverwriteAnsweredYesSurvivesEveryFailedCall)
{
    fail_every_call(overwrite_yes());
}

TEST_F(FaultInjection, RemovableRestoreWithAWrongDiskSurvivesEveryFailedCall)
{
    fail_every_call(removable_with_wrong_disk());
}

TEST_F(FaultInjection, EveryAllocationMayFail)
{
    // An ASSERT that fails inside the helper returns only from the helper, so the remaining
    // scenarios are still tried.
    for (const scenario &s : {fixed_mode(), overwrite_yes(), removable_with_wrong_disk()})
        fail_every_allocation(s);
}

// The allocation failures that have an outcome of their own end with it.
TEST_F(FaultInjection, FailedAllocationsEndWithTheirOwnOutcomes)
{
    // Comparing sets asks two things at once: each of the four statuses comes up for at least one
    // allocation, and no other comes up. With no allocations counted the set would be empty and
    // the comparison would fail.
    std::set<int> statuses;
    scenario s = fixed_mode();
    run_outcome clean = run_once(s, fault_plan());
    for (int n = 1; n <= clean.record.allocations; n++) {
        fault_plan plan;
        plan.failing_allocation = n;
        statuses.insert(run_once(s, plan).status);
    }
    // Without memory to read the drive letter the run goes on in fixed mode.
    EXPECT_EQ(statuses, (std::set<int>{0, 248, 250, 254}));
}

// Without memory for the search pattern the wrong disk goes undescribed, but
// the prompt still comes and the restore still finishes.
TEST_F(FaultInjection, NoMemoryToDescribeAWrongDiskStillRestores)
{
    scenario s = removable_with_wrong_disk();
    run_outcome clean = run_once(s, fault_plan());
    ASSERT_EQ(clean.status, 0);
    // The pattern is the one allocation between the second prompt and the next.
    bool seen = false;
    for (int n = 1; n <= clean.record.allocations; n++) {
        fault_plan plan;
        plan.failing_allocation = n;
        run_outcome run = run_once(s, plan);
        // The allocation is found by its effect, not by a fixed number: the restore succeeds but
        // the line about the inserted disk is missing.
        if (run.status == 0 && run.output.find("You inserted Disk") == std::string::npos) {
            seen = true;
            EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content);
            // The clean dialogue holds six '#': four in the prompts for disks 1, 2, 2 and 3, and
            // two in the line naming the needed and the inserted disk. Without that line four are
            // left.
            EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '#'), 4)
                << "every prompt still comes\n" << run.output;
        }
    }
    // Without this the test would pass even if no allocation ever had that effect.
    EXPECT_TRUE(seen);
}

}  // namespace
