// fault_modes.cpp -- the fault modes, the loop over calls, the flush order
// and the scratch drives the fault-injecting suites share.
#include "tests/support/fault_modes.h"

#include <stdlib.h>

#include <filesystem>

#include "tests/support/basics.h"

namespace fs = std::filesystem;

// Builds fault plans from a mode, repeats a run with the failing call moved one further each time,
// and gives those runs scratch folders and an in-process way to start a program. The printer lets
// gtest show a mode by its name in parameterised tests.
void PrintTo(const injection_mode &mode, std::ostream *out)
{
    *out << mode.name;
}

fault_plan plan_for(const injection_mode &mode, int call, fault_plan base)
{
    base.kind = mode.kind;
    base.persistent = mode.persistent;
    base.mask = mode.mask;
    base.failing_call = call;
    return base;
}

int fail_each_call_in_turn(const injection_mode &mode,
                           const std::function<fault_record(const fault_plan &)> &run)
{
    // No scenario comes near this many calls; a run that never makes fewer
    // would otherwise loop for ever.
    const int MOST_CALLS = 100000;
    int failed_runs = 0;
    for (int call = 1; call <= MOST_CALLS; call++) {
        fault_record record = run(plan_for(mode, call));
        // Nothing was injected, so the run made fewer calls than the number asked for. A scenario
        // with three matching calls fails in runs 1 to 3, passes untouched in run 4 and returns 3.
        if (!record.injected)
            return failed_runs;
        failed_runs++;
        if (::testing::Test::HasFailure())
            return failed_runs;
    }
    ADD_FAILURE() << mode.name << ": still failing calls after " << MOST_CALLS << " runs";
    return failed_runs;
}

void ScratchDrives::SetUp()
{
    root = make_scratch_folder("faults", true);
    // A failed assertion skips the test body but gtest still calls TearDown, which therefore
    // checks root before removing it.
    ASSERT_FALSE(root.empty());
    sets = root + "/sets";
    out = root + "/out";
    drive = root + "/floppy";
    fs::create_directories(sets);
    fs::create_directories(out);
    fs::create_directories(drive);
}

void ScratchDrives::TearDown()
{
    // Environment variables belong to the whole process, so a mapping left set would leak into
    // later tests.
    if (mapped) {
        unsetenv("KNITPACK_DRIVE_A");
        unsetenv("KNITPACK_DRIVE_A_TYPE");
    }
    if (!root.empty())
        remove_scratch_folder(root);
}

void ScratchDrives::map_removable_drive()
{
    setenv("KNITPACK_DRIVE_A", drive.c_str(), 1);
    setenv("KNITPACK_DRIVE_A_TYPE", "removable", 1);
    mapped = true;
}

void ScratchDrives::empty_out()
{
    std::error_code ignored;
    fs::remove_all(out, ignored);
    fs::create_directories(out);
}

void ScratchDrives::insert_disk(const std::string &file)
{
    std::error_code ignored;
    fs::remove_all(drive, ignored);
    fs::create_directories(drive);
    // The copy keeps only the file's last path component, so it lands in the drive's top folder.
    if (!file.empty())
        fs::copy_file(file, drive + "/" + fs::path(file).filename().string());
}

void ScratchDrives::write_set(const std::vector<planned_slice> &set)
{
    std::error_code ignored;
    fs::remove_all(sets, ignored);
    fs::create_directories(sets);
    std::string error;
    ASSERT_TRUE(write_slices(sets, set, &error)) << error;
}

int run_in_process(int (*program)(int, char **), std::vector<std::string> args,
                   std::string *output)
{
    // The pointers lead into args, this function's own copy, so the program may modify its
    // arguments without touching the caller's strings. The closing null is not counted in argc.
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    int status = program((int)args.size(), argv.data());
    *output = ::testing::internal::GetCapturedStdout();
    return status;
}
