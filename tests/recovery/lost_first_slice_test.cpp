// lost_first_slice_test.cpp -- sets that lost slice 00, their last slice,
// a recovery file, a header or data, named in each of the three source
// forms: knitpack restores them from the recovery files, knitinfo reports
// them repairable, and knitslice --repair writes the lost files anew, after
// which the data slices alone restore the file without a recovery file
// being opened. Without recovery files everything is as it always was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "format/slice_format.h"
#include "knitinfo/knitinfo.h"
#include "knitpack/front_end.h"
#include "knitslice/knitslice.h"
#include "recovery/recovery_file.h"
#include "tests/support/basics.h"
#include "tests/support/fault_modes.h"
#include "tests/support/recovery_writer.h"

namespace {

namespace fs = std::filesystem;

// utimensat order: access time first, then modification time. expect_restored() compares only
// index 1, and only its whole seconds, 1111111111.
const struct timespec ORIGINAL_TIMES[2] = {{1234567890, 987654300}, {1111111111, 222222200}};

// What happens to one file of the set: slice j (0..4) or recovery file r
// (5 + r).
enum loss_kind {
    GONE,
    HEADER_FLIPPED,
    DATA_FLIPPED,
    HEADER_ZEROED
};

struct loss {
    // 0 to 4 is a slice, 5 and 6 are recovery files 0 and 1; file_of() turns the number into a
    // path.
    uint32_t file;
    loss_kind kind;
};

struct loss_case {
    const char *label;
    std::vector<loss> losses;
};

// With 1000 data bytes to a slice, the 4700 bytes that SetUp() makes give four full slices and a
// last one of 700. cut() asserts the resulting number of files, so a change here has to fit the -s
// value there.
const uint32_t SLICES = 5;
const uint32_t RECOVERY = 2;

// Each row stays within what two recovery files can make good: the slices lost never outnumber the
// recovery files left. Slice 00 and the last slice gone is two lost against two left; slice 00 and
// recovery file 0 gone is one against one. A row beyond that belongs in the test for too many
// losses.
const loss_case LOSS_CASES[] = {
    {"slice 00 missing", {{0, GONE}}},
    {"slice 00's header damaged", {{0, HEADER_FLIPPED}}},
    {"slice 00's header zeroed", {{0, HEADER_ZEROED}}},
    {"slice 00's data damaged", {{0, DATA_FLIPPED}}},
    {"slice 00 and the last slice missing", {{0, GONE}, {4, GONE}}},
    {"slice 00 missing, a recovery file too", {{0, GONE}, {5, GONE}}},
    {"slice 00's header and a recovery file's data damaged",
     {{0, HEADER_FLIPPED}, {6, DATA_FLIPPED}}},
    {"the last slice's header damaged", {{4, HEADER_FLIPPED}}},
    {"a middle slice's data damaged, a recovery file missing", {{3, DATA_FLIPPED}, {6, GONE}}},
};

// Each round of a test goes cut(), then lose() for every loss, then the programs, then the expect_
// helpers. An ASSERT that fails inside a helper returns from that helper only; the test that
// called it carries on.
class LostSlices : public ScratchDrives {
  protected:
    std::string content;
    std::string set;
    std::map<std::string, std::string> as_cut;  // every file of the set, by name

    void SetUp() override
    {
        // The base class goes first, because the path of the set is built from its member.
        ScratchDrives::SetUp();
        content = pattern_bytes(SLICES * 1000 - 300, 27);
        set = sets + "/set";
    }

    std::string slice(uint32_t index) const
    {
        // Index 4 gives "04" and so BIG.D04. Two digits hold indices up to 99.
        char digits[3] = {(char)('0' + index / 10), (char)('0' + index % 10), '\0'};
        return set + "/BIG.D" + digits;
    }

    std::string file_of(uint32_t file) const
    {
        // Recovery paths are derived from slice 00's name alone, so this works after slice 00
        // itself is gone. File 6 is recovery file 1.
        return file < SLICES ? slice(file) : recovery_path(slice(0), file - SLICES);
    }

    // Cuts BIG.DAT into five slices and two recovery files with knitslice -r.
    void cut(uint32_t recovery = RECOVERY)
    {
        std::string file = root + "/BIG.DAT";
        ASSERT_TRUE(write_file(file, content));
        // The times are set after the write, which would otherwise replace them, and before the
        // cut, so that the program meets them on the file it reads.
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), ORIGINAL_TIMES, 0), 0);
        // Damage from the round before must not carry over, nor recovery files into a cut made
        // without them.
        fs::remove_all(set);
        fs::create_directories(set);
        std::vector<std::string> args = {"knitslice", "-s", "1309", file, set};
        if (recovery > 0)
            args = {"knitslice", "-s", "1309", "-r", std::to_string(recovery), file, set};
        std::string output;
        ASSERT_EQ(run_in_process(run_knitslice, args, &output), 0) << output;
        // Taken before any loss, this is the reference that expect_as_cut() holds a repaired set
        // against.
        as_cut = folder_contents(set);
        ASSERT_EQ(as_cut.size(), SLICES + recovery);
    }

    // The file must still exist when this is called: its size is read first, even for GONE. A test
    // therefore names a file in one loss at most once it is removed.
    void lose(const loss &l)
    {
        std::string path = file_of(l.file);
        // Where the data begins. A slice's header has a fixed size; a recovery file's is whatever
        // precedes its last 1000 bytes, the data of one full slice.
        size_t header = l.file < SLICES ? SLICE_HEADER_SIZE : fs::file_size(path) - 1000;
        switch (l.kind) {
        case GONE:
            fs::remove(path);
            break;
        case HEADER_FLIPPED:
            ASSERT_TRUE(flip_byte(path, l.file < SLICES ? 20 : 40));  // the size; a recovery header's entry
            break;
        case DATA_FLIPPED:
            // Byte 500 of the data lies inside every file of the set, the last slice with its 700
            // bytes included.
            ASSERT_TRUE(flip_byte(path, header + 500));
            break;
        case HEADER_ZEROED: {
            std::string bytes = read_file(path);
            // Clears a slice header's length whatever the file is, so this kind is meant for
            // slices; the table uses it on slice 00 only.
            memset(&bytes[0], 0, SLICE_HEADER_SIZE);
            ASSERT_TRUE(write_file(path, bytes));
            break;
        }
        }
    }

    // knitpack restores the exact bytes with the original's times.
    void expect_restored(int status, const std::string &output)
    {
        ASSERT_EQ(status, 0) << output;
        EXPECT_TRUE(read_file(out + "/BIG.DAT") == content) << "the restored bytes differ";
        struct stat st;
        ASSERT_EQ(stat((out + "/BIG.DAT").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, ORIGINAL_TIMES[1].tv_sec);
    }

    // The folder holds exactly the files the cut made, byte for byte.
    void expect_as_cut()
    {
        // The count is compared before the loop, since looking up an absent name in the map adds
        // it. An absent file then compares as an empty string and differs, so equal counts cannot
        // hide one file swapped for another.
        std::map<std::string, std::string> now;
        for (const auto &entry : fs::directory_iterator(set))
            now[entry.path().filename().string()] = read_file(entry.path().string());
        EXPECT_EQ(now.size(), as_cut.size());
        for (const auto &file : as_cut)
            EXPECT_TRUE(now[file.first] == file.second) << file.first << " differs";
    }
};

// The source in each form: the folder, slice 00's name (which may be gone),
// another slice's name, and the original's.
std::vector<std::string> source_forms(const std::string &set)
{
    // The original lives in the scratch root, not in the set's folder, so the last form names a
    // file that does not exist there and serves only to point at the set.
    return {set, set + "/BIG.D00", set + "/BIG.D02", set + "/BIG.DAT"};
}

// Globals, because the replacement below is a plain function in the platform table and can carry
// no state of its own.
platform_table saved_table;
std::vector<std::string> *opened_paths = nullptr;

// Passes each call on through the saved table. Going through the live table would call this
// function again without end.
HANDLE logging_create_file(const char *path, DWORD access, DWORD share, void *security,
                           DWORD disposition, DWORD flags, HANDLE model)
{
    if (opened_paths != nullptr)
        opened_paths->push_back(path);
    return saved_table.CreateFileA(path, access, share, security, disposition, flags, model);
}

TEST_F(LostSlices, EachLossInEachSourceFormIsRepairedByAllThreePrograms)
{
    // Nine rows by four source forms make 36 rounds, each on a freshly cut set.
    for (const loss_case &c : LOSS_CASES) {
        for (const std::string &source : source_forms(set)) {
            SCOPED_TRACE(std::string(c.label) + ", source " + source);
            cut();
            bool damaged = false;
            std::vector<uint32_t> lost_data;
            for (const loss &l : c.losses) {
                lose(l);
                // Tells whether a bad file still occupies its name; if so, the repair further down
                // is run with -f. Rows with only GONE files have to be repaired without it.
                damaged = damaged || l.kind != GONE;
                // Only slices count as lost data. A set that lacks just a recovery file still has
                // all its data and would be reported whole.
                if (l.file < SLICES)
                    lost_data.push_back(l.file);
            }

            std::string info;
            int info_status = run_in_process(run_knitinfo, {"knitinfo", source}, &info);
            EXPECT_EQ(info_status, lost_data.empty() ? KNITINFO_WHOLE : KNITINFO_NOT_WHOLE) << info;
            EXPECT_EQ(contains(info, "\nRepairable: "), !lost_data.empty()) << info;
            EXPECT_TRUE(contains(info, "Set:         BIG.DAT\n")) << info;

            empty_out();
            std::string output;
            int status = run_in_process(run_front_end, {"knitpack", source, out}, &output);
            expect_restored(status, output);
            for (uint32_t j : lost_data)
                EXPECT_TRUE(contains(output, slice(j) + " rebuilt from the recovery files.\n"))
                    << output;

            std::vector<std::string> args = {"knitslice", "--repair", source};
            if (damaged)
                args = {"knitslice", "--repair", "-f", source};
            std::string repair;
            ASSERT_EQ(run_in_process(run_knitslice, args, &repair), 0) << repair;
            // The text stops before naming what the file was rebuilt from, so one check serves
            // slices and recovery files alike.
            for (const loss &l : c.losses)
                EXPECT_TRUE(contains(repair, file_of(l.file) + " rebuilt from the ")) << repair;
            expect_as_cut();

            // A plain join again: the data slices alone, no recovery file opened.
            info.clear();
            EXPECT_EQ(run_in_process(run_knitinfo, {"knitinfo", source}, &info), KNITINFO_WHOLE)
                << info;
            // The BIG.DAT from the first join must not pass for the result of this one.
            empty_out();
            std::vector<std::string> paths;
            // Save first, then replace. No ASSERT stands between here and the restoring line, so
            // the test cannot return with the logging function installed or with opened_paths
            // pointing at a dead local.
            saved_table = platform;
            opened_paths = &paths;
            platform.CreateFileA = logging_create_file;
            // The first join reported its rebuilt slices here; any of that text left over would
            // fail the last check of this round.
            output.clear();
            status = run_in_process(run_front_end, {"knitpack", source, out}, &output);
            platform = saved_table;
            opened_paths = nullptr;
            expect_restored(status, output);
            int recovery_opens = 0;
            for (const std::string &path : paths)
                recovery_opens += is_recovery_name(slice(0).c_str(), path.c_str()) ? 1 : 0;
            EXPECT_EQ(recovery_opens, 0) << output;
            // Shows that the opens were really logged; otherwise a count of zero recovery files
            // would prove nothing.
            EXPECT_GE(paths.size(), (size_t)SLICES);
            EXPECT_FALSE(contains(output, "rebuilt")) << output;
        }
    }
}

// One more loss than the recovery files make good: knitpack says how many
// more slices it needs, then fails as it fails without recovery files;
// knitinfo calls the set not repairable; --repair writes nothing.
TEST_F(LostSlices, TooManyLossesFailAsBeforeSayingHowManyMore)
{
    const struct {
        const char *source;
        int status;
        const char *message;
    } forms[] = {
        {"", 253, "Could not find the first file of a slice set in "},
        {"/BIG.D02", 253, "is not a valid starting file for Knitpack.\n"},
        {"/BIG.DAT", 253, "There is no slice set corresponding to "},
    };
    for (const auto &form : forms) {
        SCOPED_TRACE(form.source);
        cut();
        // Three of five slices are lost. The two good ones and the two recovery files make four
        // where five are needed, hence "1 more slice" in the messages below.
        lose({0, GONE});
        lose({1, GONE});
        lose({4, DATA_FLIPPED});
        std::string source = set + form.source;
        empty_out();
        std::string output;
        EXPECT_EQ(run_in_process(run_front_end, {"knitpack", source, out}, &output), form.status);
        size_t more = output.find("Too few good slices to repair the set: 1 more slice needed.\n");
        EXPECT_NE(more, std::string::npos) << output;
        EXPECT_LT(more, output.find(form.message)) << output;
        // The failed join leaves no file under the original's name, not even a partial one.
        EXPECT_FALSE(fs::exists(out + "/BIG.DAT"));

        std::string info;
        EXPECT_EQ(run_in_process(run_knitinfo, {"knitinfo", source}, &info), KNITINFO_NOT_WHOLE);
        EXPECT_TRUE(contains(info, "Not repairable: 1 more slice needed.\n")) << info;

        // Taken after the losses: the failed repair is measured against the damaged set, not
        // against the set as cut.
        std::map<std::string, std::string> before;
        for (const auto &entry : fs::directory_iterator(set))
            before[entry.path().filename().string()] = read_file(entry.path().string());
        std::string repair;
        EXPECT_EQ(run_in_process(run_knitslice, {"knitslice", "--repair", "-f", source}, &repair),
                  KNITSLICE_FAILED);
        EXPECT_TRUE(contains(repair, "1 more slice needed")) << repair;
        size_t files = 0;
        for (const auto &entry : fs::directory_iterator(set)) {
            files++;
            EXPECT_TRUE(before[entry.path().filename().string()] ==
                        read_file(entry.path().string()))
                << entry.path();
        }
        // The loop sees only files that are still there; the count shows one that has vanished.
        EXPECT_EQ(files, before.size());
    }
}

// Without recovery files a lost slice 00 ends each program as it always did.
TEST_F(LostSlices, WithoutRecoveryFilesNothingChanges)
{
    const struct {
        const char *label;
        loss_kind kind;
        const char *source;
        int status;
        const char *message;
        int info_status;
        const char *info_message;
    } cases[] = {
        {"missing, folder", GONE, "", 253, "Could not find the first file of a slice set in ", 2,
         "no name there ends in 00.\n"},
        {"missing, slice", GONE, "/BIG.D00", 253, "is not a valid starting file for Knitpack.\n", 2,
         "BIG.D00 does not exist.\n"},
        {"missing, original", GONE, "/BIG.DAT", 253, "There is no slice set corresponding to ", 2,
         "BIG.D00 does not exist.\n"},
        {"header damaged", HEADER_FLIPPED, "", 252,
         "BIG.D00 is damaged: its header does not match its seal.\n", 1, "Not whole: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Zero leaves -r off the command, so the set is the five slices alone.
        cut(0);
        lose({0, c.kind});
        std::string source = set + c.source;
        empty_out();
        std::string output;
        EXPECT_EQ(run_in_process(run_front_end, {"knitpack", source, out}, &output), c.status);
        EXPECT_TRUE(contains(output, c.message)) << output;
        EXPECT_FALSE(contains(output, "recovery")) << output;
        std::string info;
        EXPECT_EQ(run_in_process(run_knitinfo, {"knitinfo", source}, &info), c.info_status);
        EXPECT_TRUE(contains(info, c.info_message)) << info;
        // Without its first letter the word matches both "Recovery" and "recovery".
        EXPECT_FALSE(contains(info, "ecovery")) << info;
        std::string repair;
        EXPECT_EQ(run_in_process(run_knitslice, {"knitslice", "--repair", source}, &repair),
                  KNITSLICE_FAILED);
        EXPECT_TRUE(contains(repair, "no recovery file")) << repair;
    }
}

}  // namespace
