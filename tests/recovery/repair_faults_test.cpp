// repair_faults_test.cpp -- knitpack repairing a set from its recovery files
// with each platform call and allocation made to fail in turn: every run
// ends with a known status and a message, leaves the set's files as they
// were, leaks nothing, and succeeds only with the original's every byte.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "format/slice_format.h"
#include "knitpack/front_end.h"
#include "knitslice/knitslice.h"
#include "tests/support/banner.h"
#include "tests/support/basics.h"
#include "tests/support/fault_modes.h"
#include "tests/support/faulty_platform.h"

namespace {

namespace fs = std::filesystem;

const struct timespec ORIGINAL_TIMES[2] = {{1234567890, 987654300}, {1111111111, 222222200}};

// The words of a failure: the rebuild's own, or the join's and the front
// end's, which stand when the repair cannot start.
const char *const FAILURE_LINE =
    "Error allocating .*|Error .* = [1-9][0-9]*"
    "|The data of .* does not fit its seal after the repair; the set was not repaired\\."
    "|Too few good slices to repair the set: .*|The file, .*, could not be opened\\."
    "|Could not find the first file of a slice set in .*\\.|There is no slice set .*";

class Repair : public ScratchDrives {
  protected:
    std::string content = pattern_bytes(4700, 41);
    std::string set;
    std::map<std::string, std::string> damaged;  // the set's files before each run

    void SetUp() override
    {
        ScratchDrives::SetUp();
        set = sets + "/set";
        std::string file = root + "/BIG.DAT";
        ASSERT_TRUE(write_file(file, content));
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), ORIGINAL_TIMES, 0), 0);
        fs::create_directories(set);
        std::string output;
        ASSERT_EQ(run_in_process(run_knitslice, {"knitslice", "-s", "1309", "-r", "2", file, set},
                                 &output),
                  0)
            << output;
        // Five slices, two recovery files: one slice lost, one damaged.
        fs::remove(set + "/BIG.D01");
        ASSERT_TRUE(flip_byte(set + "/BIG.D03", SLICE_HEADER_SIZE + 500));
        damaged = folder_contents(set);
    }

    struct run_outcome {
        int status;
        std::string output;
        fault_record record;
    };

    run_outcome run_once(const fault_plan &plan)
    {
        empty_out();
        install_faulty_platform(plan);
        std::string output;
        int status = run_in_process(run_front_end, {"knitpack", set, out}, &output);
        fault_record record = remove_faulty_platform();
        return {status, output, record};
    }

    void check_run(const run_outcome &run, const std::set<int> &descriptors)
    {
        SCOPED_TRACE("output:\n" + run.output);
        EXPECT_TRUE(folder_contents(set) == damaged) << "the set's files changed";
        EXPECT_EQ(run.record.unreleased_blocks, 0) << "memory leaked";
        EXPECT_EQ(run.record.foreign_releases, 0) << "a block released twice or never allocated";
        EXPECT_EQ(open_descriptors(), descriptors) << "a handle was left open";
        for (const std::string &breach : unflushed_outputs(run.record, run.status == 0))
            ADD_FAILURE() << breach;
        bool said_success = contains(run.output, "Successfully restored");
        if (run.status == 0) {
            EXPECT_TRUE(said_success);
            EXPECT_TRUE(read_file(out + "/BIG.DAT") == content) << "a success with wrong bytes";
            EXPECT_TRUE(contains(run.output, set + "/BIG.D01 rebuilt from the recovery files."));
            EXPECT_TRUE(contains(run.output, set + "/BIG.D03 rebuilt from the recovery files."));
            return;
        }
        EXPECT_FALSE(said_success);
        EXPECT_TRUE(run.status >= 243 && run.status <= 254) << "status " << run.status;
        std::string text = run.output;
        ASSERT_TRUE(strip_banner(&text));
        std::istringstream lines(text);
        std::string line;
        bool said = false;
        while (std::getline(lines, line))
            said = said || std::regex_match(line, std::regex(FAILURE_LINE));
        EXPECT_TRUE(said) << "status " << run.status << " without the words of a failure";
        // The set can be repaired: a run that leaves it to the join's
        // message has said first why the repair failed.
        size_t join = text.find(set + "/BIG.D01, could not be opened.");
        if (join != std::string::npos) {
            std::istringstream before(text.substr(0, join));
            bool why = false;
            while (std::getline(before, line))
                why = why || std::regex_match(line, std::regex(FAILURE_LINE));
            EXPECT_TRUE(why) << "the repair failed without a word";
        }
    }
};

class RepairUnderFaults : public Repair, public ::testing::WithParamInterface<injection_mode> {};

TEST_P(RepairUnderFaults, EveryRunEndsCleanlyAndSucceedsOnlyExactly)
{
    const injection_mode &mode = GetParam();
    run_outcome clean = run_once(plan_for(mode, 0));
    ASSERT_EQ(clean.status, 0) << clean.output;
    std::set<int> descriptors = open_descriptors();
    std::set<std::string> said;  // the ways the repair failed, met
    int runs = fail_each_call_in_turn(mode, [&](const fault_plan &plan) {
        run_outcome run = run_once(plan);
        if (run.record.injected) {
            SCOPED_TRACE("call " + std::to_string(plan.failing_call) + " (" +
                         run.record.injected_call + ")" +
                         (plan.persistent ? " and every later one" : ""));
            check_run(run, descriptors);
            // The repair speaks before the join's own message, which
            // stands when the repair fails.
            size_t join = run.output.find(set + "/BIG.D01, could not be opened.");
            for (const std::string &words :
                 {std::string("Error allocating repair buffers"),
                  std::string("Error reading data from"), "Error writing " + out + "/BIG.DAT"}) {
                size_t at = run.output.find(words);
                if (at != std::string::npos && join != std::string::npos && at < join)
                    said.insert(words);
            }
        }
        return run.record;
    });
    EXPECT_GT(runs, 20) << "too few calls were failed to reach the rebuild";
    // The rebuild itself was reached and failed in each of its ways.
    if (mode.kind == FAULT_FAIL && !mode.persistent) {
        EXPECT_EQ(said.size(), 3u) << "not every failure of the rebuild was met";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, RepairUnderFaults, ::testing::ValuesIn(INJECTION_MODES),
                         [](const ::testing::TestParamInfo<injection_mode> &info) {
                             return std::string(info.param.name);
                         });

// A clean repair's calls on the restored file: every byte written before
// the flush, the original's times given before the close, its attributes
// last of all.
TEST_F(Repair, TheRestoredFileIsFlushedThenTimedThenClosed)
{
    run_outcome run = run_once(fault_plan());
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::vector<platform_call>> outputs = output_calls(run.record);
    ASSERT_EQ(outputs.size(), 1u) << "only the restored file is written";
    // The join's slice 00, flushed, then the whole file again with the lost
    // slices rebuilt.
    EXPECT_EQ(calls_text(outputs[0]), "CreateFileA WriteFile FlushFileBuffers SetFilePointer "
                                      "WriteFile SetFilePointer WriteFile SetFilePointer "
                                      "WriteFile SetFilePointer WriteFile SetFilePointer "
                                      "WriteFile FlushFileBuffers SetFileTime CloseHandle");
    ASSERT_FALSE(run.record.events.empty());
    EXPECT_EQ(run.record.events.back().call, CALL_SetFileAttributesA);
}

}  // namespace
