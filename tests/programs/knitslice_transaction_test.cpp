// knitslice_transaction_test.cpp -- a set as one crash-safe transaction over
// a snapshot of its file: a file that changes while it is cut gives no set;
// a slice is never written through what stands at its name; -f replaces a
// whole old set; a run killed at any step of its commit leaves the next run
// exactly the old set or exactly the new one, and knitinfo and knitpack
// agree on every state between; the file's own drive is refused.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "tests/support/companion_runs.h"
#include "tests/support/fault_modes.h"

namespace {

namespace fs = std::filesystem;

// Writes `bytes` over the start and the end of the file, its size kept, as
// a program still writing it would.
void write_in_place(const std::string &path, const std::string &bytes)
{
    FILE *file = fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fseek(file, -(long)bytes.size(), SEEK_END);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

class KnitsliceTransaction : public ScratchDrives {};

// ---------------------------------------------------------------- the snapshot

// A file written to while it is cut, past its first slice (its size kept),
// gives no set: the folder is left as it was, an old set included.
TEST_F(KnitsliceTransaction, AFileChangedWhileItIsCutGivesNoSetAndLeavesTheFolderAsItWas)
{
    const std::string file = root + "/BIG.DAT";
    write_file(file, pattern_bytes(5000, 1));
    std::string output;
    ASSERT_EQ(knitslice({"-s", "2309", file, out}, &output), 0) << output;
    std::map<std::string, std::string> before = folder_contents(out);
    write_file(file, pattern_bytes(3 * SLICE_BUFFER_SIZE + 777, 2));

    // After slice 00 is flushed, the start and the end of the file change.
    fault_plan plan;
    int flushes = 0;
    plan.before_call = [&](platform_call call) {
        if (call == CALL_FlushFileBuffers && ++flushes == 1)
            write_in_place(file, "written meanwhile");
    };
    install_faulty_platform(plan);
    int status = knitslice({"-f", "-s", std::to_string(SLICE_BUFFER_SIZE + 2000), file, out},
                           &output);
    remove_faulty_platform();
    EXPECT_EQ(status, KNITSLICE_CHANGED) << output;
    EXPECT_TRUE(contains(output, file + " changed while it was being cut; no set is made of it.\n"))
        << output;
    EXPECT_TRUE(contains(output, out + " is left as it was.\n")) << output;
    EXPECT_FALSE(contains(output, "is cut into")) << output;
    EXPECT_TRUE(folder_contents(out) == before) << "the old set is not as it was";
}

// On disks the file is checked at each slice's end: the slice just written
// is taken off the disk, and the user is told the disks hold no set.
TEST_F(KnitsliceTransaction, OnDisksAChangeIsFoundAtTheSlicesEndAndTheDisksAreSaidToHoldNoSet)
{
    map_removable_drive();
    const std::string file = sets + "/BIG.DAT";
    write_file(file, pattern_bytes(5000, 3));
    fault_plan plan;
    int flushes = 0;
    plan.before_call = [&](platform_call call) {
        if (call == CALL_FlushFileBuffers && ++flushes == 2)
            write_in_place(file, "written meanwhile");
    };
    for (int key = 0; key < 3; key++)
        plan.keys.push_back({' ', [this] { insert_disk(""); }});
    install_faulty_platform(plan);
    std::string output;
    int status = knitslice({"-s", "2309", file, "A:"}, &output);
    remove_faulty_platform();
    EXPECT_EQ(status, KNITSLICE_CHANGED) << output;
    EXPECT_TRUE(contains(output, file + " changed while it was being cut; no set is made of it.\n"
                                        "Removed A:BIG.D01.\n"
                                        "The disks written so far hold no usable set.\n"))
        << output;
    EXPECT_TRUE(fs::is_empty(drive));
}

// An unchanged file is cut in full: the check finds no change in a file
// only read (its access time moves).
TEST_F(KnitsliceTransaction, AFileOnlyReadIsNoChange)
{
    const std::string file = root + "/BIG.DAT";
    write_file(file, pattern_bytes(3 * SLICE_BUFFER_SIZE, 4));
    std::string output;
    EXPECT_EQ(knitslice({"-s", std::to_string(SLICE_BUFFER_SIZE + 2000), file, out}, &output), 0)
        << output;
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"BIG.D00", "BIG.D01", "BIG.D02"}));
}

// ---------------------------------------------------------------- slices put at their names

// Disk mode with -f: a symbolic link or a hard link at A:BIG.D00 is taken
// off the disk, and what it leads to, or shares its data with, is untouched.
TEST_F(KnitsliceTransaction, OnDisksForceNeverWritesThroughALinkAtTheSlicesName)
{
    map_removable_drive();
    const std::string file = sets + "/BIG.DAT";
    std::string original = pattern_bytes(1500, 5);
    write_file(file, original);
    write_file(root + "/precious.txt", "precious");
    const struct {
        const char *what;
        bool symbolic;
    } rows[] = {{"a symbolic link", true}, {"a hard link", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        insert_disk("");
        std::string link_path = drive + "/BIG.D00";
        if (row.symbolic)
            ASSERT_EQ(symlink((root + "/precious.txt").c_str(), link_path.c_str()), 0);
        else
            ASSERT_EQ(link((root + "/precious.txt").c_str(), link_path.c_str()), 0);
        fault_plan plan;
        plan.keys.push_back({' ', nullptr});
        install_faulty_platform(plan);
        std::string output;
        int status = knitslice({"-f", "-s", "100k", file, "A:"}, &output);
        remove_faulty_platform();
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(read_file(root + "/precious.txt"), "precious");
        EXPECT_FALSE(fs::is_symlink(link_path));
        struct stat st;
        ASSERT_EQ(stat(link_path.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << "the slice shares its data with another name";
        std::string slice = read_file(link_path);
        ASSERT_EQ(slice.size(), SLICE_HEADER_SIZE + original.size());
        EXPECT_TRUE(slice.substr(SLICE_HEADER_SIZE) == original);
    }
}

// ---------------------------------------------------------------- -f and an old set

// -f over a set of six with a cut of two leaves two slices, not the old
// set's last four beside them; a file at a later name that holds no slice
// stays.
TEST_F(KnitsliceTransaction, ForceReplacesTheWholeOldSet)
{
    const std::string file = root + "/BIG.DAT";
    write_file(file, pattern_bytes(6 * 2000, 6));
    std::string output;
    ASSERT_EQ(knitslice({"-s", "2309", file, out}, &output), 0) << output;
    ASSERT_EQ(names_in(out).size(), 6u);
    write_file(out + "/BIG.D07", "not a slice");
    std::string original = pattern_bytes(3000, 7);
    write_file(file, original);
    EXPECT_EQ(knitslice({"-f", "-s", "2309", file, out}, &output), 0) << output;
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"BIG.D00", "BIG.D01", "BIG.D07"}));
    EXPECT_EQ(knitinfo(out, &output), 0) << output;
    EXPECT_FALSE(contains(output, "follow")) << output;
    // And a later cut without -f is refused by nothing of the old set.
    ASSERT_TRUE(fs::remove(out + "/BIG.D07"));
    fs::create_directories(root + "/other");
    EXPECT_EQ(knitslice({"-s", "2309", file, root + "/other"}, &output), 0) << output;
}

// Slices past a whole set's last are named by knitinfo (the set is still
// whole) and by knitpack before its success line.
TEST_F(KnitsliceTransaction, SlicesAfterTheLastAreNamedByKnitinfoAndKnitpack)
{
    const std::string file = root + "/BIG.DAT";
    write_file(file, pattern_bytes(6 * 2000, 8));
    std::string output;
    ASSERT_EQ(knitslice({"-s", "2309", file, sets}, &output), 0) << output;
    std::map<std::string, std::string> old_set = folder_contents(sets);
    std::string original = pattern_bytes(3000, 9);
    write_file(file, original);
    fs::create_directories(root + "/new");
    ASSERT_EQ(knitslice({"-s", "2309", file, root + "/new"}, &output), 0) << output;
    for (const char *name : {"BIG.D00", "BIG.D01"})
        fs::copy_file(root + "/new/" + name, sets + "/" + name,
                      fs::copy_options::overwrite_existing);

    const std::string named = sets + "/BIG.D02 to " + sets +
                              "/BIG.D05 follow the last slice; they belong to no set.\n";
    EXPECT_EQ(knitinfo(sets, &output), 0) << output;
    EXPECT_TRUE(contains(output, named)) << output;
    EXPECT_EQ(knitpack(sets, out, &output), 0) << output;
    EXPECT_TRUE(contains(output, named + "BIG.DAT Successfully restored to " + out)) << output;
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original);

    // One alone is named alone.
    for (const char *name : {"BIG.D03", "BIG.D04", "BIG.D05"})
        ASSERT_TRUE(fs::remove(sets + "/" + name));
    EXPECT_EQ(knitinfo(sets, &output), 0) << output;
    EXPECT_TRUE(contains(output, sets + "/BIG.D02 follows the last slice; it belongs to no set.\n"))
        << output;
}

// ---------------------------------------------------------------- the journal

// Runs knitslice in a child that a fault ends, as a kill does, at its
// `call`th platform call; true when it died there, false when the run got
// past all its calls (its status into *status).
bool run_killed_at(int call, const std::vector<std::string> &args, int *status)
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
    *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return *status == FAULT_DIE_STATUS;
}

// The folder holds exactly the set made of `original` under BIG.D00 ..,
// knitinfo finds it whole and knitpack restores it; nothing else is there
// but `others`.
void expect_only_set(const std::string &folder, const std::string &original,
                     const std::vector<std::string> &names, const std::vector<std::string> &others,
                     const std::string &dest)
{
    std::vector<std::string> expected = names;
    expected.insert(expected.end(), others.begin(), others.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(folder), expected);
    std::string output;
    EXPECT_EQ(knitinfo(folder + "/BIG.D00", &output), 0) << output;
    std::error_code ignored;
    fs::remove_all(dest, ignored);
    fs::create_directories(dest);
    EXPECT_EQ(knitpack(folder + "/BIG.D00", dest, &output), 0) << output;
    EXPECT_TRUE(read_file(dest + "/BIG.DAT") == original);
}

// A forced cut of two slices over a set of four, killed before each of its
// calls in turn -- every temporary slice's write, the journal's, each
// rename, the folder's flush, each removal. Between the kill and the next
// run knitinfo and knitpack agree: the old set whole, or an unfinished cut
// that neither judges whole nor restores. The next run -- knitslice
// --recover, or a cut of another file into the folder -- leaves exactly
// the old set or exactly the new one, no temporary file and no journal.
TEST_F(KnitsliceTransaction, AKillAtAnyStepLeavesTheNextRunExactlyTheOldSetOrTheNew)
{
    const std::string file = root + "/BIG.DAT";
    std::string old_original = pattern_bytes(4 * 2000, 11);
    write_file(file, old_original);
    std::string output;
    ASSERT_EQ(knitslice({"-s", "2309", file, out}, &output), 0) << output;
    std::map<std::string, std::string> before = folder_contents(out);
    ASSERT_EQ(before.size(), 4u);
    std::string original = pattern_bytes(2 * 2000, 12);
    write_file(file, original);
    write_file(root + "/OTHER.DAT", "another file");
    const std::vector<std::string> old_names = {"BIG.D00", "BIG.D01", "BIG.D02", "BIG.D03"};
    const std::vector<std::string> new_names = {"BIG.D00", "BIG.D01"};

    int back = 0, forward = 0, unfinished = 0;
    for (int call = 1;; call++) {
        SCOPED_TRACE("killed at call " + std::to_string(call));
        std::error_code ignored;
        fs::remove_all(out, ignored);
        fs::create_directories(out);
        for (const auto &entry : before)
            write_file(out + "/" + entry.first, entry.second);
        int status = 0;
        if (!run_killed_at(call, {"-f", "-s", "2309", file, out}, &status)) {
            EXPECT_EQ(status, 0);
            expect_only_set(out, original, new_names, {}, root + "/restored");
            EXPECT_GT(call, 20);
            break;
        }
        // Between the kill and the next run: both refuse, or both take the
        // old set, which is then as it was.
        int info = knitinfo(out, &output);
        std::string restored = root + "/restored";
        fs::remove_all(restored, ignored);
        fs::create_directories(restored);
        std::string pack_output;
        int pack = knitpack(out, restored, &pack_output);
        bool left_unfinished = contains(output, "An unfinished cut is in " + out);
        EXPECT_EQ(left_unfinished, contains(pack_output, "An unfinished cut is in " + out))
            << output << pack_output;
        if (left_unfinished) {
            unfinished++;
            EXPECT_EQ(info, 1) << output;
            EXPECT_EQ(pack, 253) << pack_output;
            EXPECT_TRUE(contains(output, "knitslice --recover " + out + " puts one set back."))
                << output;
            EXPECT_TRUE(fs::is_empty(restored)) << "restored from a mix";
        } else {
            EXPECT_EQ(info, 0) << output;
            EXPECT_EQ(pack, 0) << pack_output;
            EXPECT_TRUE(read_file(restored + "/BIG.DAT") == old_original ||
                        read_file(restored + "/BIG.DAT") == original);
        }

        // The next run: --recover, or a cut of another file.
        std::vector<std::string> others;
        if (call % 2 == 0) {
            EXPECT_EQ(knitslice({"--recover", out}, &output), 0) << output;
        } else {
            EXPECT_EQ(knitslice({root + "/OTHER.DAT", out}, &output), 0) << output;
            others.push_back("OTHER.D00");
        }
        bool is_new = names_in(out).size() == new_names.size() + others.size();
        if (is_new) {
            forward++;
            expect_only_set(out, original, new_names, others, restored);
        } else {
            back++;
            for (const std::string &name : others)
                fs::remove(out + "/" + name);
            EXPECT_TRUE(folder_contents(out) == before) << "not the old set as it was";
        }
        if (left_unfinished) {
            EXPECT_TRUE(contains(output, out + " held a cut that ended before")) << output;
        }
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_GT(back, 10);
    EXPECT_GT(forward, 0);
    EXPECT_GT(unfinished, 10);
}

// What a kill at each call cannot show, a call left out: the journal's
// commit record reaches the device before the first rename, the folder is
// flushed after the last, and only then is the journal removed.
TEST_F(KnitsliceTransaction, TheCommitIsRecordedBeforeTheRenamesAndTheFolderFlushedAfter)
{
    const std::string file = root + "/BIG.DAT";
    write_file(file, pattern_bytes(4000, 14));
    std::string output;
    ASSERT_EQ(knitslice({"-s", "2309", file, out}, &output), 0) << output;
    install_faulty_platform(fault_plan());
    int status = knitslice({"-f", "-s", "2309", file, out}, &output);
    fault_record record = remove_faulty_platform();
    ASSERT_EQ(status, 0) << output;
    std::vector<platform_call> commit;
    bool renaming = false;
    for (size_t i = record.events.size(); i-- > 0;) {
        platform_call call = record.events[i].call;
        renaming = renaming || call == CALL_MoveFileExA;
        // From the commit record's flush, the last before any rename.
        if (renaming && call == CALL_FlushFileBuffers) {
            commit.insert(commit.begin(), call);
            break;
        }
        if (call == CALL_MoveFileExA || call == CALL_flush_folder || call == CALL_DeleteFileA ||
            call == CALL_CloseHandle || call == CALL_WriteFile)
            commit.insert(commit.begin(), call);
    }
    // Two old slices set aside, two new ones moved in; then the two old
    // ones and the journal removed, the journal closed first; last, the
    // file that was cut is closed.
    EXPECT_EQ(calls_text(commit), "FlushFileBuffers MoveFileExA flush_folder DeleteFileA "
                                  "CloseHandle DeleteFileA CloseHandle");
    int moves = 0;
    for (const call_event &event : record.events)
        moves += event.call == CALL_MoveFileExA ? 1 : 0;
    EXPECT_EQ(moves, 4);
}

// Temporary slices with no journal are a killed run's and go with the next
// run into the folder; those of a run that holds its journal stay, and the
// folder is refused while it is held.
TEST_F(KnitsliceTransaction, TemporariesWithoutAJournalGoButALiveRunsStay)
{
    const std::string file = root + "/BIG.DAT";
    write_file(file, pattern_bytes(3000, 13));
    write_file(out + "/~KSQRST00.TMP", "a killed run's slice");
    write_file(out + "/~KSQRST01.TMP", "a killed run's slice");
    write_file(out + "/~KSQRSO00.TMP", "an old file set aside");
    std::string output;
    EXPECT_EQ(knitslice({"-s", "2309", file, out}, &output), 0) << output;
    EXPECT_TRUE(contains(output, out + " held 2 temporary files of a knitslice that ended before "
                                       "its set stood; removed.\n"))
        << output;
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"BIG.D00", "BIG.D01", "~KSQRSO00.TMP"}));

    // A live run: its journal held, as the run holds it.
    write_file(out + "/~KSLIVT00.TMP", "a live run's slice");
    write_file(out + "/" + CUT_JOURNAL_NAME, "");
    HANDLE held = platform.CreateFileA((out + "/" + CUT_JOURNAL_NAME).c_str(), GENERIC_READ, 0,
                                       NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    int status = knitslice({"-f", "-s", "2309", file, out}, &output);
    int recover = knitslice({"--recover", out}, &output);
    std::string info_output, slice_output;
    int info = knitinfo(out, &info_output);
    // Named by a slice, the set's folder is the one looked in.
    int info_by_slice = knitinfo(out + "/BIG.D00", &slice_output);
    platform.CloseHandle(held);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(recover, 2);
    EXPECT_TRUE(contains(output, "A knitslice is cutting a set into " + out + " now")) << output;
    EXPECT_EQ(info, 1);
    EXPECT_TRUE(contains(info_output, "A knitslice is cutting a set into " + out + " now"))
        << info_output;
    EXPECT_EQ(info_by_slice, 1);
    EXPECT_TRUE(contains(slice_output, "A knitslice is cutting a set into " + out + " now"))
        << slice_output;
    EXPECT_EQ(read_file(out + "/~KSLIVT00.TMP"), "a live run's slice");

    // Once it is let go, it is a dead run's: finished, and nothing left.
    EXPECT_EQ(knitslice({"--recover", out}, &output), 0) << output;
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"BIG.D00", "BIG.D01", "~KSQRSO00.TMP"}));
    EXPECT_EQ(knitslice({"--recover", out}, &output), 0) << output;
    EXPECT_EQ(output, out + " holds no unfinished cut.\n");
}

// ---------------------------------------------------------------- the drive

// The file on the drive being filled is refused before any disk is asked
// for, however its path is spelled.
TEST_F(KnitsliceTransaction, TheFilesOwnDriveIsRefusedWhateverItsSpelling)
{
    map_removable_drive();
    write_file(drive + "/BIG.DAT", pattern_bytes(3000, 10));
    std::string cwd = fs::current_path().string();
    const struct {
        const char *what;
        std::string in;    // the current directory
        std::string path;  // the file as given
    } rows[] = {
        {"the drive's letter", cwd, "A:BIG.DAT"},
        {"an absolute path into the drive's folder", cwd, drive + "/BIG.DAT"},
        {"a relative path started on the drive", drive, "BIG.DAT"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(chdir(row.in.c_str()), 0);
        install_faulty_platform(fault_plan());  // no key: a prompt would end the run
        std::string output;
        int status = knitslice({"-s", "2309", row.path, "A:"}, &output);
        remove_faulty_platform();
        ASSERT_EQ(chdir(cwd.c_str()), 0);
        EXPECT_EQ(status, 2) << output;
        EXPECT_EQ(output, row.path +
                              " is on drive A: itself, whose disks are to be changed; copy it "
                              "elsewhere first.\n");
        EXPECT_EQ(names_in(drive), (std::vector<std::string>{"BIG.DAT"}));
    }
}

}  // namespace
