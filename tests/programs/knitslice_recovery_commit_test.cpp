// knitslice_recovery_commit_test.cpp -- knitslice -r in the set's one
// transaction: the recovery files made and renamed in the commit of the
// slices, so that a failure at any call leaves the folder as it was; -f
// replacing an old set's recovery files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "format/cut_journal.h"
#include "format/slice_format.h"
#include "knitslice/knitslice.h"
#include "recovery/recovery_file.h"
#include "tests/support/basics.h"
#include "tests/support/companion_runs.h"
#include "tests/support/fault_modes.h"
#include "tests/programs/knitslice_recovery_checks.h"

namespace {

using namespace recovery_checks;

// ---------------------------------------------------------------- one transaction

// An old set with three recovery files, cut anew with -f -r 2 and each
// call failed in turn: the run either makes the whole new set, its third
// old recovery file gone, or leaves the folder exactly as it was -- at once,
// or, when a step of its commit or its undo failed too, once the next run
// has finished from the journal. Never a temporary file or the journal left,
// but an old file the made set could not remove, which it names.
TEST_F(KnitsliceRecovery, AFailureAtAnyCallLeavesTheFolderAsItWas)
{
    const std::string file = root + "/BIG.DAT";
    std::string size = std::to_string(1000 + SLICE_HEADER_SIZE);
    write_file(file, pattern_bytes(2500, 11));
    std::string output;
    ASSERT_EQ(knitslice({"-s", size, "-r", "3", file, out}, &output), 0) << output;
    write_file(out + "/OTHER.TXT", "kept");
    const std::map<std::string, std::string> before = folder_contents(out);
    std::string original = pattern_bytes(2700, 12);
    write_file(file, original);
    std::vector<std::string> after = set_names(3, 2);
    after.push_back("OTHER.TXT");
    std::sort(after.begin(), after.end());

    for (const injection_mode &mode : INJECTION_MODES) {
        int failures = 0, made = 0;
        fail_each_call_in_turn(mode, [&](const fault_plan &plan) {
            std::error_code ignored;
            fs::remove_all(out, ignored);
            fs::create_directories(out);
            for (const auto &entry : before)
                write_file(out + "/" + entry.first, entry.second);
            install_faulty_platform(plan);
            std::string run_output;
            int status = knitslice({"-f", "-s", size, "-r", "2", file, out}, &run_output);
            fault_record record = remove_faulty_platform();
            if (!record.injected)
                return record;
            SCOPED_TRACE(std::string(mode.name) + ": call " + std::to_string(plan.failing_call) +
                         " (" + record.injected_call + ")");
            for (const std::string &breach : unflushed_outputs(record, status == 0))
                ADD_FAILURE() << breach;
            std::string finish_output;
            if (fs::exists(out + "/" + CUT_JOURNAL_NAME)) {
                EXPECT_EQ(knitslice({"--recover", out}, &finish_output), 0) << finish_output;
            }
            // An old file the made set's commit could not remove is named,
            // and left under its temporary name.
            std::vector<std::string> left;
            for (const std::string &name : names_in(out)) {
                if (!(status == 0 && name.size() == TEMP_NAME_LENGTH && name[0] == '~' &&
                      contains(run_output, "Error removing " + out + "/" + name + ", ")))
                    left.push_back(name);
            }
            if (status == 0 || left == after) {
                made++;
                EXPECT_EQ(left, after) << run_output;
                expect_recovery_files(out, 3, 2);
            } else {
                failures++;
                EXPECT_EQ(status, 2) << run_output;
                EXPECT_TRUE(folder_contents(out) == before)
                    << run_output << finish_output << ::testing::PrintToString(names_in(out));
            }
            return record;
        });
        EXPECT_GT(failures, 0) << mode.name;
    }
}

// The new set's recovery files are renamed in the commit that renames its
// slices: all written, flushed and named in the journal's record before the
// first rename; renamed after the slices, each into its own name.
TEST_F(KnitsliceRecovery, RecoveryFilesAreWrittenBeforeTheCommitAndRenamedInIt)
{
    const std::string file = root + "/BIG.DAT";
    write_file(file, pattern_bytes(2500, 5));
    std::vector<std::vector<std::string>> listings;
    std::string journal_text;
    fault_plan plan;
    plan.before_call = [&](platform_call call) {
        if (call != CALL_MoveFileExA)
            return;
        if (listings.empty())
            journal_text = read_file(out + "/" + CUT_JOURNAL_NAME);
        listings.push_back(names_in(out));
    };
    install_faulty_platform(plan);
    std::string output;
    int status = knitslice({"-s", std::to_string(1000 + SLICE_HEADER_SIZE), "-r", "2", file, out},
                           &output);
    fault_record record = remove_faulty_platform();
    ASSERT_EQ(status, 0) << output;
    EXPECT_TRUE(unflushed_outputs(record, true).empty());
    listings.push_back(names_in(out));
    ASSERT_EQ(listings.size(), 6u);
    EXPECT_TRUE(contains(journal_text, "\ncommit 3\nold\nrecovery 2 RA RB"))
        << journal_text;
    // Before the first rename: three slices and two recovery files under
    // temporary names, and the journal.
    std::vector<std::string> first = listings[0];
    std::vector<std::string> temps;
    for (const std::string &name : first) {
        if (name != CUT_JOURNAL_NAME && name.size() == TEMP_NAME_LENGTH)
            temps.push_back(name.substr(TEMP_KIND_OFFSET));
    }
    std::sort(temps.begin(), temps.end());
    EXPECT_EQ(first.size(), 6u) << ::testing::PrintToString(first);
    EXPECT_TRUE(std::find(first.begin(), first.end(), CUT_JOURNAL_NAME) != first.end());
    EXPECT_EQ(temps, (std::vector<std::string>{"R00.TMP", "R01.TMP", "T00.TMP", "T01.TMP",
                                               "T02.TMP"}));
    const std::string renamed[] = {slice_name(0), slice_name(1), slice_name(2), recovery_name(0),
                                   recovery_name(1)};
    for (size_t i = 0; i < 5; i++) {
        std::vector<std::string> appeared;
        std::set_difference(listings[i + 1].begin(), listings[i + 1].end(), listings[i].begin(),
                            listings[i].end(), std::back_inserter(appeared));
        EXPECT_EQ(appeared, std::vector<std::string>{renamed[i]}) << i;
    }
    EXPECT_EQ(listings.back(), set_names(3, 2));
}

// -f over a set with recovery files: a new count replaces them all, none
// leaves none, and a file at a recovery name that is no recovery file is
// left alone.
TEST_F(KnitsliceRecovery, ForceReplacesAnOldSetsRecoveryFiles)
{
    const std::string file = root + "/BIG.DAT";
    std::string size = std::to_string(1000 + SLICE_HEADER_SIZE);
    write_file(file, pattern_bytes(2500, 1));
    std::string output;
    ASSERT_EQ(knitslice({"-s", size, "-r", "4", file, out}, &output), 0) << output;
    write_file(out + "/BIG.DRF", "not a recovery file");
    std::string old_first = read_file(out + "/BIG.DRA");

    // Without -f the recovery names are as taken as the slices'.
    write_file(file, pattern_bytes(2500, 2));
    EXPECT_EQ(knitslice({"-s", size, "-r", "1", file, out}, &output), 2);
    EXPECT_TRUE(contains(output, "already exists; knitslice -f replaces it.")) << output;

    ASSERT_EQ(knitslice({"-f", "-s", size, "-r", "2", file, out}, &output), 0) << output;
    std::vector<std::string> expected = set_names(3, 2);
    expected.push_back("BIG.DRF");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(out), expected);
    EXPECT_FALSE(read_file(out + "/BIG.DRA") == old_first);
    expect_recovery_files(out, 3, 2);

    ASSERT_EQ(knitslice({"-f", "-s", size, file, out}, &output), 0) << output;
    expected = set_names(3, 0);
    expected.push_back("BIG.DRF");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(out), expected);
    EXPECT_EQ(read_file(out + "/BIG.DRF"), "not a recovery file");
}

}  // namespace
