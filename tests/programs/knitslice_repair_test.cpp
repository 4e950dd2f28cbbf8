// knitslice_repair_test.cpp -- knitslice --repair as one crash-safe step: a
// damaged file is replaced only with -f, never a read-only one; a run
// killed at any of its calls leaves, once the next run has finished its
// journal, exactly the set as it was or exactly the set rebuilt; beside a
// lost slice 00, recovery files of two cuts are told apart by the data
// slices, or neither is taken; the journal names what a repair writes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "format/cut_journal.h"
#include "format/slice_format.h"
#include "knitinfo/knitinfo.h"
#include "knitpack/front_end.h"
#include "knitslice/knitslice.h"
#include "tests/support/basics.h"
#include "tests/support/fault_modes.h"
#include "tests/support/faulty_platform.h"
#include "tests/support/recovery_writer.h"

namespace {

namespace fs = std::filesystem;

using folder_state = std::map<std::string, std::string>;

void put_back(const std::string &folder, const folder_state &state)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto &file : state)
        ASSERT_TRUE(write_file(folder + "/" + file.first, file.second));
}

class KnitsliceRepair : public ScratchDrives {
  protected:
    std::string set;

    void SetUp() override
    {
        ScratchDrives::SetUp();
        set = sets + "/set";
    }

    // Cuts `content` as BIG.DAT into five slices and `recovery` recovery
    // files in `folder`; the folder's files as cut.
    folder_state cut(const std::string &content, const std::string &folder,
                     const char *recovery = "2")
    {
        std::string file = root + "/BIG.DAT";
        EXPECT_TRUE(write_file(file, content));
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::string output;
        EXPECT_EQ(run_in_process(run_knitslice,
                                 {"knitslice", "-s", "1309", "-r", recovery, file, folder},
                                 &output),
                  0)
            << output;
        return folder_contents(folder);
    }
};

TEST_F(KnitsliceRepair, ADamagedFileGoesOnlyWithForceAndAReadOnlyOneNever)
{
    folder_state as_cut = cut(pattern_bytes(4700, 3), set);
    fs::remove(set + "/BIG.D01");
    ASSERT_TRUE(flip_byte(set + "/BIG.D03", SLICE_HEADER_SIZE + 7));
    folder_state damaged = folder_contents(set);

    std::string output;
    EXPECT_EQ(run_in_process(run_knitslice, {"knitslice", "--repair", set}, &output),
              KNITSLICE_FAILED);
    EXPECT_TRUE(contains(output, set + "/BIG.D03 is damaged; knitslice --repair -f replaces it.\n"))
        << output;
    EXPECT_TRUE(folder_contents(set) == damaged) << "the folder changed without -f";

    chmod((set + "/BIG.D03").c_str(), 0444);
    output.clear();
    EXPECT_EQ(run_in_process(run_knitslice, {"knitslice", "--repair", "-f", set}, &output),
              KNITSLICE_FAILED);
    EXPECT_TRUE(contains(output, "BIG.D03 is read-only")) << output;
    EXPECT_TRUE(folder_contents(set) == damaged) << "a read-only file was replaced";

    chmod((set + "/BIG.D03").c_str(), 0644);
    output.clear();
    EXPECT_EQ(run_in_process(run_knitslice, {"knitslice", "--repair", "-f", set}, &output), 0)
        << output;
    EXPECT_TRUE(folder_contents(set) == as_cut);
    EXPECT_TRUE(contains(output, "2 slices and 0 recovery files rebuilt")) << output;
}

// On a removable drive each disk holds one slice: --repair asks for a folder.
TEST_F(KnitsliceRepair, ARemovableDriveIsRefusedBeforeAnythingIsRead)
{
    folder_state as_cut = cut(pattern_bytes(900, 4), set);
    map_removable_drive();
    insert_disk(set + "/BIG.D00");
    std::string output;
    EXPECT_EQ(run_in_process(run_knitslice, {"knitslice", "--repair", "-f", "A:"}, &output),
              KNITSLICE_FAILED);
    EXPECT_TRUE(contains(output, "Recovery files repair a set only in a folder: copy the disks "
                                 "into one folder and repair the set there.\n"))
        << output;
    EXPECT_TRUE(folder_contents(set) == as_cut);
}

// Runs knitslice in a child that a fault ends, as a kill does, at its
// `call`th platform call; true when it died there.
bool run_killed_at(int call, const std::vector<std::string> &args)
{
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        if (freopen("/dev/null", "w", stdout) == nullptr)
            _exit(100);
        fault_plan plan;
        plan.failing_call = call;
        plan.kind = FAULT_DIE;
        install_faulty_platform(plan);
        std::vector<std::string> argv = args;
        argv.insert(argv.begin(), "knitslice");
        std::vector<char *> pointers;
        for (std::string &arg : argv)
            pointers.push_back(&arg[0]);
        pointers.push_back(nullptr);
        int result = run_knitslice((int)argv.size(), pointers.data());
        fflush(stdout);
        _exit(result);
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == FAULT_DIE_STATUS;
}

// Slice 00 and one of three recovery files lost, slice 03 damaged: a repair killed at
// each of its calls in turn, then --recover. The folder is then the set as
// it was or the set rebuilt, byte for byte, and nothing else: the slices
// the repair did not write are never taken for its own.
TEST_F(KnitsliceRepair, AKillAtAnyStepLeavesTheSetAsItWasOrRebuilt)
{
    folder_state as_cut = cut(pattern_bytes(4800, 5), set, "3");
    fs::remove(set + "/BIG.D00");
    fs::remove(set + "/BIG.DRB");
    ASSERT_TRUE(flip_byte(set + "/BIG.D03", SLICE_HEADER_SIZE + 11));
    folder_state damaged = folder_contents(set);

    // One whole run, its calls logged: the new files reach the device
    // before the first rename, the renames before the folder's flush, and
    // the damaged file and the journal go only after it.
    fault_plan logged;
    install_faulty_platform(logged);
    std::string output;
    int status = run_in_process(run_knitslice, {"knitslice", "--repair", "-f", set}, &output);
    fault_record record = remove_faulty_platform();
    ASSERT_EQ(status, 0) << output;
    EXPECT_TRUE(folder_contents(set) == as_cut);
    int journal_start = 0, last_flush = 0, first_move = 0, last_move = 0, folder_flush = 0;
    int removals_after = 0;
    for (size_t i = 0; i < record.events.size(); i++) {
        int at = (int)i + 1;
        platform_call call = record.events[i].call;
        // The journal is the first file opened for writing.
        if (call == CALL_CreateFileA && (record.events[i].access & GENERIC_WRITE) != 0 &&
            journal_start == 0)
            journal_start = at;
        if (call == CALL_FlushFileBuffers)
            last_flush = at;
        if (call == CALL_MoveFileExA) {
            first_move = first_move == 0 ? at : first_move;
            last_move = at;
        }
        if (call == CALL_flush_folder)
            folder_flush = at;
        if (call == CALL_DeleteFileA && folder_flush > 0)
            removals_after++;
    }
    EXPECT_GT(journal_start, 0);
    EXPECT_LT(journal_start, last_flush);
    EXPECT_LT(last_flush, first_move);
    EXPECT_EQ(last_move - first_move, 3);  // 03 aside; 00, 03 and RB in
    EXPECT_LT(last_move, folder_flush);
    EXPECT_EQ(removals_after, 2);  // the damaged 03 set aside, the journal

    // Killed at each call from its journal's start on.
    int as_was = 0, rebuilt = 0, call = journal_start;
    for (; call < journal_start + 2000; call++) {
        put_back(set, damaged);
        if (!run_killed_at(call, {"--repair", "-f", set}))
            break;
        output.clear();
        ASSERT_EQ(run_in_process(run_knitslice, {"knitslice", "--recover", set}, &output), 0)
            << "killed at call " << call << ":\n"
            << output;
        folder_state now = folder_contents(set);
        if (now == damaged) {
            as_was++;
        } else {
            EXPECT_TRUE(now == as_cut) << "killed at call " << call << ": neither set";
            rebuilt += now == as_cut ? 1 : 0;
        }
    }
    EXPECT_LT(call, journal_start + 2000) << "the repair never got past its calls";
    EXPECT_GT(as_was, 0);
    EXPECT_GT(rebuilt, 0);  // killed after its renames, before its clean-up
}

// Beside a lost slice 00, recovery files of two cuts of the same file: the
// cut whose headers the data slices there carry is the set's; when the
// slices tell neither, neither is taken.
TEST_F(KnitsliceRepair, RecoveryFilesOfTwoCutsAreToldApartByTheSlices)
{
    std::string content = pattern_bytes(4600, 9);
    std::string other = sets + "/other";
    folder_state as_cut = cut(content, set);
    folder_state other_cut = cut(content, other);
    // The other cut's recovery files at names this one's do not take.
    ASSERT_TRUE(add_recovery_files(other + "/BIG.D00", 4));
    for (uint32_t r = 2; r < 4; r++)
        fs::copy_file(recovery_path(other + "/BIG.D00", r), recovery_path(set + "/BIG.D00", r));
    fs::remove(set + "/BIG.D00");

    std::string output;
    EXPECT_EQ(run_in_process(run_front_end, {"knitpack", set, out}, &output), 0) << output;
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == content);
    output.clear();
    EXPECT_EQ(run_in_process(run_knitslice, {"knitslice", "--repair", set}, &output), 0) << output;
    EXPECT_TRUE(read_file(set + "/BIG.D00") == as_cut["BIG.D00"]);

    // Two slices of each cut: no cut fits more.
    fs::remove(set + "/BIG.D00");
    for (const char *name : {"/BIG.D01", "/BIG.D02"})
        fs::copy_file(other + name, set + name, fs::copy_options::overwrite_existing);
    empty_out();
    output.clear();
    EXPECT_EQ(run_in_process(run_front_end, {"knitpack", set, out}, &output), 253) << output;
    EXPECT_TRUE(contains(output, "Recovery files of 2 cuts of a set stand beside " + set +
                                     "/BIG.D00, and as many of its slices fit each: none of "
                                     "them is taken.\n"))
        << output;
    std::string info;
    EXPECT_EQ(run_in_process(run_knitinfo, {"knitinfo", set}, &info), KNITINFO_NO_SET);
    EXPECT_TRUE(contains(info, "Recovery files of 2 cuts")) << info;
    output.clear();
    EXPECT_EQ(run_in_process(run_knitslice, {"knitslice", "--repair", set}, &output),
              KNITSLICE_FAILED);
    EXPECT_TRUE(contains(output, "Recovery files of 2 cuts")) << output;
}

// The journal of a repair names the files it writes anew, so a dead run's
// roll back leaves every other file of the set where it stands.
TEST(RepairJournal, NamesTheFilesWrittenAnewAndACutsJournalAllOfThem)
{
    cut_journal repair;
    memset(&repair, 0, sizeof repair);
    memcpy(repair.tag, "ABC", 3);
    strcpy(repair.slice_name, "BIG.D00");
    repair.committing = true;
    repair.new_slices = 5;
    repair.old[3] = true;
    repair.new_recovery = 2;
    memcpy(repair.recovery_endings[0], "RA", 2);
    memcpy(repair.recovery_endings[1], "RB", 2);
    repair.repair = true;
    repair.fresh[0] = repair.fresh[3] = true;
    repair.fresh_recovery[1] = true;
    char text[CUT_JOURNAL_MOST_BYTES];
    size_t length = encode_cut_journal(repair, text);
    EXPECT_EQ(std::string(text, length),
              "KNITSLICE CUT 1\ntag ABC\nset BIG.D00\ncommit 5\nold 03\nrecovery 2 RA RB\n"
              "recovery-old\nnew 00 03\nrecovery-new 01\nend\n");
    cut_journal decoded;
    ASSERT_TRUE(decode_cut_journal(text, length, &decoded));
    EXPECT_TRUE(decoded.committing);
    EXPECT_TRUE(decoded.repair);
    for (uint32_t j = 0; j < 5; j++)
        EXPECT_EQ(decoded.fresh[j], j == 0 || j == 3) << j;
    EXPECT_FALSE(decoded.fresh_recovery[0]);
    EXPECT_TRUE(decoded.fresh_recovery[1]);
    // Cut short before its end, the commit does not count.
    ASSERT_TRUE(decode_cut_journal(text, length - 4, &decoded));
    EXPECT_FALSE(decoded.committing);
    // An index past the set's files is no journal's.
    std::string bad(text, length);
    bad.replace(bad.find("new 00 03"), 9, "new 00 05");
    ASSERT_TRUE(decode_cut_journal(bad.data(), bad.size(), &decoded));
    EXPECT_FALSE(decoded.committing);

    // A cut's journal: every slice and recovery file is new.
    repair.repair = false;
    length = encode_cut_journal(repair, text);
    EXPECT_EQ(std::string(text, length).find("new 0"), std::string::npos);
    ASSERT_TRUE(decode_cut_journal(text, length, &decoded));
    EXPECT_FALSE(decoded.repair);
    for (uint32_t j = 0; j < MOST_SLICES; j++)
        EXPECT_EQ(decoded.fresh[j], j < 5) << j;
    EXPECT_TRUE(decoded.fresh_recovery[0] && decoded.fresh_recovery[1]);
    EXPECT_FALSE(decoded.fresh_recovery[2]);
}

}  // namespace
