// fault_modes.h -- what the suites that fail platform calls share: the
// modes they fail calls in, the loop that fails each call in turn, the
// order a run's outputs must reach the device in, and a fixture of scratch
// folders with a removable drive A:.
#ifndef KNITPACK_TESTS_FAULT_MODES_H
#define KNITPACK_TESTS_FAULT_MODES_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/faulty_platform.h"
#include "tests/support/slice_writer.h"

// How the calls are made to fail in turn.
struct injection_mode {
    const char *name;
    fault_kind kind;
    bool persistent;  // the failing call and every later one in the mask
    call_mask mask;
};

void PrintTo(const injection_mode &mode, std::ostream *out);

const call_mask READS_AND_WRITES = mask_of(CALL_ReadFile) | mask_of(CALL_WriteFile);

// A key that never comes is a wait, not a failure: key_available refused
// for good would be a user who never types.
const call_mask PERSISTENT_FAULTS = EVERY_CALL & ~mask_of(CALL_key_available);

// Every call failed once; every read and write cut short once; every call
// failed with every later one, as a disk that has gone away fails all
// that follows.
const injection_mode INJECTION_MODES[] = {
    {"EachCallOnce", FAULT_FAIL, false, EVERY_CALL},
    {"EachReadOrWriteCutShort", FAULT_SHORT, false, READS_AND_WRITES},
    {"EachCallAndAllAfter", FAULT_FAIL, true, PERSISTENT_FAULTS},
};

// `base` (its keys kept) with the mode's way of failing, failing the
// `call`th call of the mode's mask; 0 fails none but counts.
fault_plan plan_for(const injection_mode &mode, int call, fault_plan base = fault_plan());

// Makes one run with each call of the mode's mask failed in turn -- the
// 1st, 2nd, 3rd ... (from it on, when persistent) -- until a run makes
// fewer calls than that. `run` makes and checks one run with the plan
// given (adding its keys) and returns what the faulty platform recorded.
// Stops at the first run that fails a check: the rest would repeat it.
// Returns the number of runs with a failed call.
int fail_each_call_in_turn(const injection_mode &mode,
                           const std::function<fault_record(const fault_plan &)> &run);

// Scratch folders for one test -- `sets`, `out` and `drive` under `root` --
// and drive A: mapped as a removable drive on `drive` for the test's length.
// Runs a program's entry (run_knitinfo, run_front_end, ...) in this process
// with `args` as its argv, argv[0] included; its status, and what it wrote
// to standard output in `output`.
int run_in_process(int (*program)(int, char **), std::vector<std::string> args,
                   std::string *output);

class ScratchDrives : public ::testing::Test {
protected:
    std::string root, sets, out, drive;

    void SetUp() override;
    void TearDown() override;

    // Makes A: the removable drive whose disk is `drive`.
    void map_removable_drive();
    // Empties `out` (or makes it), as before each run.
    void empty_out();
    // The disk in A: holds only `file`, a copy of a file; none when empty.
    void insert_disk(const std::string &file);
    // Writes `set` into `sets`, which held nothing else.
    void write_set(const std::vector<planned_slice> &set);

private:
    bool mapped = false;
};

#endif  // KNITPACK_TESTS_FAULT_MODES_H
