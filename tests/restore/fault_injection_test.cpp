// fault_injection_test.cpp -- whole restores with platform calls and
// allocations made to fail: each in turn once, from each on for good, and
// one kind of call at a time from each of its calls on; the run must always
// end cleanly.
//
// After each run: a known exit status with exactly its message (one, at
// most), no leak, no descriptor left open, and what the restore oracle asks
// (the slices untouched; the file that was there before untouched unless
// the answer was yes; after exit 0 the set's data with its last header's
// times, otherwise none of it or a part from its start). The thread's priority is set back after every copy unless
// that very call is refused: no prompt and no end of the run finds it
// lowered otherwise.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "knitpack/front_end.h"
#include "tests/support/banner.h"
#include "tests/support/basics.h"
#include "tests/support/fault_modes.h"
#include "tests/support/restore_oracle.h"
#include "tests/support/slice_writer.h"

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

long io_priority()
{
    return syscall(SYS_ioprio_get, 1, 0);
}

const long IOPRIO_CLASS_IDLE = 3;
const int IOPRIO_CLASS_SHIFT = 13;

// Lines a run may print besides its one message.
bool is_dialogue_line(const std::string &line)
{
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
std::vector<std::string> message_lines(std::string output)
{
    std::vector<std::string> lines;
    if (!strip_banner(&output)) {
        ADD_FAILURE() << "no banner in:\n" << output;
        return lines;
    }
    std::istringstream in(output);
    std::string line;
    bool usage = false;
    while (std::getline(in, line)) {
        if (line.rfind("Could not find the first file", 0) == 0 ||
            line.rfind("Name the ", 0) == 0 || line.rfind("The current directory is", 0) == 0) {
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

enum scenario_kind { FIXED_MODE, OVERWRITE_YES, REMOVABLE_WITH_WRONG_DISK };

std::string scenario_name(scenario_kind kind)
{
    return kind == FIXED_MODE      ? "FixedMode"
           : kind == OVERWRITE_YES ? "OverwriteYes"
                                   : "RemovableWithWrongDisk";
}

struct scenario {
    std::string name;
    std::vector<std::string> args;  // after the program's name
    std::string cwd;                // empty: stay
    std::vector<std::string> env;   // NAME=value for the run
    std::function<std::deque<scripted_key>()> keys;
    std::string existing;           // content of a file already at the destination
};

class RestoreUnderFaults : public ScratchDrives {
protected:
    original_file original;
    std::vector<planned_slice> slices;

    void SetUp() override
    {
        ScratchDrives::SetUp();
        original.name = "BIG.DAT";
        for (size_t i = 0; i < 70000 + 65536 + 900; i++)
            original.content.push_back((char)(i * 131 + i / 977));
        original.last_write_time = filetime_from_unix(1300000000, 500);
        original.last_access_time = filetime_from_unix(1300000100, 700);
        slices = plan_slice_set(original, {70000, 65536, 900});
        write_set(slices);
        // The oracle reads the same answer from the slices as the writer put in.
        set_model model = model_slice_set(sets + "/BIG.D00");
        ASSERT_TRUE(model.whole) << model.why_not;
        ASSERT_TRUE(model.data == original.content);
        ASSERT_EQ(model.last_write_time, filetime_value(original.last_write_time));
    }

    // Puts one slice (or none) on the "disk" in drive A:.
    void insert_slice(int index)
    {
        insert_disk(index < 0 ? "" : sets + "/" + slices[index].name);
    }

    scenario make_scenario(scenario_kind kind)
    {
        switch (kind) {
        case FIXED_MODE:
            return {"fixed mode, destination the current folder", {sets}, out, {}, nullptr, ""};
        case OVERWRITE_YES:
            return {"overwrite answered yes", {sets, out}, "", {},
                    [] { return std::deque<scripted_key>{{'y', nullptr}}; }, "an older file"};
        case REMOVABLE_WITH_WRONG_DISK:
            break;
        }
        return {"removable mode with one wrong disk",
                {"A:", out},
                "",
                {"KNITPACK_DRIVE_A=" + drive, "KNITPACK_DRIVE_A_TYPE=removable"},
                [this] {
                    return std::deque<scripted_key>{
                        {'1', [this] { insert_slice(0); }},
                        {'2', [this] { insert_slice(2); }},  // the wrong disk
                        {'2', [this] { insert_slice(1); }},
                        {'3', [this] { insert_slice(2); }},
                    };
                },
                ""};
    }

    struct run_outcome {
        int status;
        std::string output;
        fault_record record;
        restore_scene scene;  // as it was before the run
    };

    run_outcome run_once(const scenario &s, fault_plan plan)
    {
        empty_out();
        if (!s.existing.empty()) {
            EXPECT_TRUE(write_file(out + "/BIG.DAT", s.existing));
        }
        insert_slice(-1);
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
        for (std::string &word : words)
            argv.push_back(&word[0]);
        argv.push_back(nullptr);
        if (s.keys)
            plan.keys = s.keys();
        restore_scene scene = take_scene(sets + "/BIG.D00", out);

        install_faulty_platform(plan);
        CaptureStdout();
        int status = run_front_end((int)words.size(), argv.data());
        std::string output = GetCapturedStdout();
        fault_record record = remove_faulty_platform();

        for (const std::string &setting : s.env)
            unsetenv(setting.substr(0, setting.find('=')).c_str());
        EXPECT_EQ(chdir(previous_cwd), 0);
        return {status, output, record, std::move(scene)};
    }

    // The join lowers the priority only once it knows the one to go back to,
    // and tries to set that one back after the copy, before any prompt and
    // before the run ends. Only a refusal of that very call may leave the
    // thread lowered; the test then sets it back itself.
    void check_priority(const run_outcome &run, long io_before)
    {
        enum { UNKNOWN, KNOWN, LOWERED } state = UNKNOWN;
        int saved = 0;
        int priority = THREAD_PRIORITY_NORMAL;  // as the calls that went through left it
        bool set_back_refused = false;
        for (const call_event &event : run.record.events) {
            switch (event.call) {
            case CALL_GetThreadPriority:
                EXPECT_NE(state, LOWERED) << "lowered again without setting back";
                saved = event.value;
                state = saved == THREAD_PRIORITY_ERROR_RETURN ? UNKNOWN : KNOWN;
                break;
            case CALL_SetThreadPriority:
                if (state == KNOWN) {
                    EXPECT_EQ(event.value, THREAD_PRIORITY_LOWEST);
                    state = event.failed ? UNKNOWN : LOWERED;
                } else if (state == LOWERED) {
                    EXPECT_EQ(event.value, saved) << "set back to another priority";
                    set_back_refused = set_back_refused || event.failed;
                    state = UNKNOWN;
                } else {
                    ADD_FAILURE() << "priority set with no known priority to go back to";
                }
                if (!event.failed)
                    priority = event.value;
                break;
            case CALL_Beep:
            case CALL_key_available:
            case CALL_read_key:
                EXPECT_NE(state, LOWERED) << "a prompt at the copy's priority";
                break;
            default:
                break;
            }
        }
        EXPECT_NE(state, LOWERED) << "the run ended without trying to set the priority back";
        EXPECT_TRUE(priority == THREAD_PRIORITY_NORMAL || set_back_refused)
            << "left lowered though no call setting it back was refused";
        HANDLE thread = platform_native.GetCurrentThread();
        if (priority == THREAD_PRIORITY_NORMAL) {
            EXPECT_EQ(io_priority(), io_before) << "I/O priority left changed";
        } else {
            EXPECT_EQ(io_priority() >> IOPRIO_CLASS_SHIFT, IOPRIO_CLASS_IDLE);
            EXPECT_TRUE(platform_native.SetThreadPriority(thread, THREAD_PRIORITY_NORMAL));
            EXPECT_EQ(io_priority(), io_before);
        }
    }

    void check_invariants(const scenario &s, const run_outcome &run, const std::string &label,
                          const std::set<int> &descriptors, long io_before)
    {
        SCOPED_TRACE(s.name + ": " + label + "\noutput:\n" + run.output);
        ASSERT_EQ(message_rules().count(run.status), 1u) << "unknown status " << run.status;
        std::vector<std::string> messages = message_lines(run.output);
        ASSERT_EQ(messages.size(), 1u) << "a run ends with exactly one message";
        EXPECT_TRUE(std::regex_match(messages[0], std::regex(message_rules().at(run.status))))
            << "status " << run.status << " with message: " << messages[0];

        for (const std::string &broken :
             check_restore(run.scene, run.status, yes_was_read(run.record)))
            ADD_FAILURE() << broken;
        // Each run's own blocks are counted as it ends; anything else lost
        // is reported by LeakSanitizer when the test program ends (a sweep
        // of the heap after every run would cost more than the run).
        EXPECT_EQ(run.record.unreleased_blocks, 0) << "memory leaked";
        EXPECT_EQ(run.record.foreign_releases, 0) << "a block released twice or never allocated";
        EXPECT_EQ(open_descriptors(), descriptors) << "a handle was left open";
        check_priority(run, io_before);
        for (const std::string &breach : unflushed_outputs(run.record, run.status == 0))
            ADD_FAILURE() << breach;
    }

    // Runs the scenario with each call of the mode's mask failed in turn,
    // checking every run. Returns the names of the calls failed first.
    std::set<std::string> fail_in_turn(const scenario &s, const injection_mode &mode,
                                       const std::string &label)
    {
        run_outcome clean = run_once(s, plan_for(mode, 0));
        EXPECT_EQ(clean.status, 0) << clean.output;
        std::set<int> descriptors = open_descriptors();
        long io_before = io_priority();
        std::set<std::string> failed_calls;
        fail_each_call_in_turn(mode, [&](const fault_plan &plan) {
            run_outcome run = run_once(s, plan);
            if (run.record.injected) {
                failed_calls.insert(run.record.injected_call);
                check_invariants(s, run,
                                 label + ", call " + std::to_string(plan.failing_call) + " (" +
                                     run.record.injected_call + ")" +
                                     (plan.persistent ? " and every later one" : ""),
                                 descriptors, io_before);
            }
            return run.record;
        });
        return failed_calls;
    }
};

// The calls on the destination: what the log shows of how the data
// reached the device.
std::string destination_calls(const fault_record &record)
{
    std::vector<std::vector<platform_call>> outputs = output_calls(record);
    if (outputs.size() != 1)
        return std::to_string(outputs.size()) + " files opened for writing";
    return calls_text(outputs[0]);
}

class FaultInjection : public RestoreUnderFaults,
                       public ::testing::WithParamInterface<std::tuple<scenario_kind, injection_mode>> {
};

TEST_P(FaultInjection, EveryRunEndsCleanly)
{
    scenario s = make_scenario(std::get<0>(GetParam()));
    const injection_mode &mode = std::get<1>(GetParam());
    std::set<std::string> failed = fail_in_turn(s, mode, mode.name);
    if (mode.mask == EVERY_CALL) {
        EXPECT_GT(failed.size(), 10u) << "too few kinds of call were exercised";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, FaultInjection,
    ::testing::Combine(::testing::Values(FIXED_MODE, OVERWRITE_YES, REMOVABLE_WITH_WRONG_DISK),
                       ::testing::ValuesIn(INJECTION_MODES)),
    [](const ::testing::TestParamInfo<std::tuple<scenario_kind, injection_mode>> &info) {
        return scenario_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

class FaultInjectionOfOneKind : public RestoreUnderFaults,
                                public ::testing::WithParamInterface<scenario_kind> {
};

// Each kind of call alone failed from each of its calls on; a kind made
// only once is as in EachCallOnce.
TEST_P(FaultInjectionOfOneKind, EveryRunEndsCleanly)
{
    scenario s = make_scenario(GetParam());
    run_outcome clean = run_once(s, fault_plan());
    std::map<platform_call, int> made;
    for (const call_event &event : clean.record.events)
        made[event.call]++;
    int kinds = 0;
    for (const auto &kind : made) {
        if ((PERSISTENT_FAULTS & mask_of(kind.first)) == 0 || kind.second < 2)
            continue;
        kinds++;
        injection_mode mode = {call_name(kind.first), FAULT_FAIL, true, mask_of(kind.first)};
        fail_in_turn(s, mode, std::string("each call and all after of its kind, ") + mode.name);
        if (HasFailure())
            break;
    }
    EXPECT_GE(kinds, 3) << "too few kinds of call are made more than once";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultInjectionOfOneKind,
                         ::testing::Values(FIXED_MODE, OVERWRITE_YES, REMOVABLE_WITH_WRONG_DISK),
                         [](const ::testing::TestParamInfo<scenario_kind> &info) {
                             return scenario_name(info.param);
                         });

// The calls that leave no trace in the outcome when they are left out: the
// destination is flushed after each slice's data, before the next slice is
// opened or a disk asked for, and finished with its times before it is
// closed and its attributes after. Failing the calls that are made cannot
// show a call that is not.
TEST_F(RestoreUnderFaults, EachSlicesDataIsFlushedBeforeTheNextAndTheFileIsFinishedInOrder)
{
    const std::string each_slice = " WriteFile FlushFileBuffers";
    for (scenario_kind kind : {FIXED_MODE, OVERWRITE_YES, REMOVABLE_WITH_WRONG_DISK}) {
        scenario s = make_scenario(kind);
        run_outcome run = run_once(s, fault_plan());
        SCOPED_TRACE(s.name + "\noutput:\n" + run.output);
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(destination_calls(run.record),
                  "CreateFileA" + each_slice + each_slice + each_slice + " SetFileTime CloseHandle");
        for (const std::string &breach : unflushed_outputs(run.record, true))
            ADD_FAILURE() << breach;
        // The attributes come last: a read-only file could take no times.
        ASSERT_FALSE(run.record.events.empty());
        EXPECT_EQ(run.record.events.back().call, CALL_SetFileAttributesA);
    }
}

// A flush that fails is a write that failed: the run ends at once with the
// write error, the file keeps the data written before it, nothing is
// finished with the original's times, and no later disk is asked for.
TEST_F(RestoreUnderFaults, AFailedFlushEndsTheRestoreWithTheWriteError)
{
    for (scenario_kind kind : {FIXED_MODE, REMOVABLE_WITH_WRONG_DISK}) {
        for (int flush = 1; flush <= 3; flush++) {
            scenario s = make_scenario(kind);
            fault_plan plan;
            plan.mask = mask_of(CALL_FlushFileBuffers);
            plan.failing_call = flush;
            std::set<int> descriptors = open_descriptors();
            run_outcome run = run_once(s, plan);
            SCOPED_TRACE(s.name + ", flush " + std::to_string(flush) + "\noutput:\n" + run.output);
            ASSERT_TRUE(run.record.injected) << "fewer than three flushes";
            EXPECT_EQ(run.status, 244);
            std::vector<std::string> messages = message_lines(run.output);
            EXPECT_EQ(messages, std::vector<std::string>{"Error writing " + out + "/BIG.DAT = 29"});
            size_t written = 0;
            for (int i = 0; i < flush; i++)
                written += slices[i].data.size();
            EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content.substr(0, written));
            EXPECT_EQ(run.output.find("disk #" + std::to_string(flush + 1)), std::string::npos);
            std::string calls = destination_calls(run.record);
            EXPECT_EQ(calls.find("SetFileTime"), std::string::npos) << calls;
            EXPECT_EQ(open_descriptors(), descriptors) << "a handle was left open";
            for (const std::string &broken : check_restore(run.scene, run.status, false))
                ADD_FAILURE() << broken;
        }
    }
}

// Slice names end at 99: a hundred disks restore a set whose slice 99 is
// marked last, and a set that goes on is refused right after disk #100,
// before a disk #101 is asked for.
TEST_F(RestoreUnderFaults, AHundredDisksRestoreAndAHundredAndFirstIsNeverAskedFor)
{
    for (bool ends_at_99 : {true, false}) {
        SCOPED_TRACE(ends_at_99 ? "slice 99 marked last" : "no slice marked last");
        original_file hundred = original;
        hundred.content = original.content.substr(0, 1000);
        uint32_t total = ends_at_99 ? 1000 : 1001;
        slices.clear();
        for (uint32_t i = 0; i < 100; i++) {
            planned_slice slice = plan_slice_header(hundred, i, 101, total);
            slice.data = hundred.content.substr(i * 10, 10);
            slice.last_slice = ends_at_99 && i == 99 ? 1 : 0;
            slices.push_back(slice);
        }
        write_set(slices);
        scenario s = make_scenario(REMOVABLE_WITH_WRONG_DISK);
        s.keys = [this] {
            std::deque<scripted_key> keys;
            for (int i = 0; i <= 100; i++)
                keys.push_back({' ', [this, i] { insert_slice(i < 100 ? i : -1); }});
            return keys;
        };
        run_outcome run = run_once(s, fault_plan());
        int keys_read = 0;
        for (const call_event &event : run.record.events)
            keys_read += event.call == CALL_read_key ? 1 : 0;
        EXPECT_EQ(keys_read, 100);
        EXPECT_NE(run.output.find("Please insert disk #100 in drive A:"), std::string::npos);
        EXPECT_EQ(run.output.find("disk #101"), std::string::npos) << run.output;
        EXPECT_TRUE(read_file(out + "/BIG.DAT") == hundred.content);
        if (ends_at_99) {
            EXPECT_EQ(run.status, 0) << run.output;
        } else {
            EXPECT_EQ(run.status, 247);
            EXPECT_EQ(message_lines(run.output),
                      std::vector<std::string>{"The set needs more than 100 slices; slice names end at 99."});
        }
    }
}

// A source in the file form needs two characters to name a slice by: "AB"
// leads to the slice "00", "B" to none.
TEST_F(RestoreUnderFaults, ASourceOfTwoCharactersNamesTheFirstSliceAndOneDoesNot)
{
    original_file named = original;
    named.name = "AB";
    slices = plan_slice_set(named, {70000, 65536, 900});
    write_set(slices);
    for (const std::string source : {"AB", "B"}) {
        SCOPED_TRACE("source " + source);
        scenario s = {"source in the set's folder", {source, out}, sets, {}, nullptr, ""};
        run_outcome run = run_once(s, fault_plan());
        if (source == "AB") {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_TRUE(read_file(out + "/AB") == original.content);
        } else {
            EXPECT_EQ(run.status, 253);
            EXPECT_EQ(message_lines(run.output),
                      std::vector<std::string>{"In " + out + ", B is not a valid starting file for Knitpack."});
            EXPECT_TRUE(fs::is_empty(out));
        }
    }
}

class FailedAllocation : public RestoreUnderFaults {
protected:
    static fault_plan allocation(int n)
    {
        fault_plan plan;
        plan.mask = mask_of(CALL_allocate_zeroed);
        plan.failing_call = n;
        return plan;
    }
};

// The allocation failures that have an outcome of their own end with it.
TEST_F(FailedAllocation, EndsWithTheOutcomeOfWhatItWasFor)
{
    std::set<int> statuses;
    scenario s = make_scenario(FIXED_MODE);
    run_outcome clean = run_once(s, allocation(0));
    ASSERT_GT(clean.record.calls, 0);
    for (int n = 1; n <= clean.record.calls; n++)
        statuses.insert(run_once(s, allocation(n)).status);
    // Without memory to read the drive letter the run goes on in fixed mode.
    EXPECT_EQ(statuses, (std::set<int>{0, 248, 250, 254}));
}

// Without memory for the search pattern the wrong disk goes undescribed, but
// the prompt still comes and the restore still finishes.
TEST_F(FailedAllocation, OfTheWrongDisksPatternStillRestores)
{
    scenario s = make_scenario(REMOVABLE_WITH_WRONG_DISK);
    run_outcome clean = run_once(s, allocation(0));
    ASSERT_EQ(clean.status, 0);
    // The pattern is the one allocation between the second prompt and the next.
    bool seen = false;
    for (int n = 1; n <= clean.record.calls; n++) {
        run_outcome run = run_once(s, allocation(n));
        if (run.status == 0 && run.output.find("You inserted Disk") == std::string::npos) {
            seen = true;
            EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content);
            EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '#'), 4)
                << "every prompt still comes\n" << run.output;
        }
    }
    EXPECT_TRUE(seen);
}

}  // namespace
