// recovery_repair_test.cpp -- sets with recovery files, written by the
// tests' own writer beside sets knitslice cut: knitpack rebuilds what is
// lost or fails cleanly, knitinfo's verdict agrees with it on every drawn
// set, a whole set restores without a look at its recovery files, and
// recovery files of another cut are refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "format/slice_format.h"
#include "knitinfo/knitinfo.h"
#include "knitpack/front_end.h"
#include "knitslice/knitslice.h"
#include "recovery/recovery_file.h"
#include "tests/support/basics.h"
#include "tests/support/fault_modes.h"
#include "tests/support/faulty_platform.h"
#include "tests/support/recovery_writer.h"

namespace {

namespace fs = std::filesystem;

// In utimensat's order: access time first, modification time second. The nanoseconds are whole
// multiples of 100, the unit of a FILETIME, so the modification time can come back exactly; finer
// digits would be lost on the way.
const struct timespec ORIGINAL_TIMES[2] = {{1234567890, 987654300}, {1111111111, 222222200}};

// The extension is always two decimal digits: index 7 gives BIG.D07, index 42 gives BIG.D42. Only
// 0 to 99 work, since the tens digit of 100 would be the character after '9'. The property test
// stays inside this with at most 100 slices.
std::string slice_name(const std::string &folder, uint32_t index)
{
    char digits[3] = {(char)('0' + index / 10), (char)('0' + index % 10), '\0'};
    return folder + "/BIG.D" + digits;
}

// Shared steps of the tests below: make an original, cut it with recovery files beside it, and
// check what knitpack restored. The folders root, sets and out come from ScratchDrives.
class RecoveryRepair : public ScratchDrives {
  protected:
    std::string make_original(const std::string &content)
    {
        // EXPECT, not ASSERT, because a fatal assertion returns without a value and so compiles
        // only in a function returning void.
        std::string path = root + "/BIG.DAT";
        EXPECT_TRUE(write_file(path, content));
        EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), ORIGINAL_TIMES, 0), 0);
        return path;
    }

    // Cuts BIG.DAT into `folder` with -s `size` and writes `count` recovery
    // files beside the set.
    void cut_with_recovery(const std::string &file, uint64_t size, const std::string &folder,
                           uint32_t count)
    {
        // The property test cuts every draw into the same folder. Slices left over from a longer
        // earlier draw would otherwise lie among those of the new set.
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::string output;
        int status = run_in_process(
            run_knitslice, {"knitslice", "-s", std::to_string(size), file, folder}, &output);
        ASSERT_EQ(status, 0) << output;
        // Comes after the cut because the recovery files are made for the slices already in the
        // folder, found through the path of slice 00. A fatal assertion here leaves this helper
        // only; the calling test goes on.
        ASSERT_TRUE(add_recovery_files(folder + "/BIG.D00", count));
    }

    void expect_restored(const std::string &content, int status, const std::string &output)
    {
        // Fatal, so that after a failed run the tool's own output is reported and not a string of
        // follow-on mismatches about the restored file.
        ASSERT_EQ(status, 0) << output;
        // Compared inside EXPECT_TRUE so that a mismatch prints one sentence rather than thousands
        // of raw bytes, as EXPECT_EQ would.
        EXPECT_TRUE(read_file(out + "/BIG.DAT") == content) << "the restored bytes differ";
        struct stat st;
        ASSERT_EQ(stat((out + "/BIG.DAT").c_str(), &st), 0);
        // Only the modification time is checked. The access time is no use here, as reading the
        // file just above may already have moved it.
        EXPECT_EQ(st.st_mtim.tv_sec, ORIGINAL_TIMES[1].tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, ORIGINAL_TIMES[1].tv_nsec);
    }
};

// ------------------------------------------------------------- the messages

TEST_F(RecoveryRepair, RebuildsMissingAndDamagedSlicesAndSaysWhich)
{
    std::string content = pattern_bytes(5000, 7);
    std::string file = make_original(content);
    std::string set = sets + "/set";
    cut_with_recovery(file, 309 + 1000, set, 2);  // five slices, two recovery files
    // Slices 01 and 03 are lost, one missing and one damaged, against two recovery files: exactly
    // the limit, with none to spare. The byte flipped in 03 is the last of its 1000 data bytes, so
    // a check that stopped short would miss it.
    fs::remove(slice_name(set, 1));
    ASSERT_TRUE(flip_byte(slice_name(set, 3), SLICE_HEADER_SIZE + 999));

    std::string info_output;
    EXPECT_EQ(run_in_process(run_knitinfo, {"knitinfo", set}, &info_output), KNITINFO_NOT_WHOLE);
    for (const std::string &line : {set + "/BIG.D01 is missing.\n", set + "/BIG.D03 is damaged.\n",
                                    std::string("Recovery files: 2 of 2 good.\n"),
                                    std::string("Repairable: 2 of 2 recovery slices needed")})
        EXPECT_NE(info_output.find(line), std::string::npos) << line << " not in:\n" << info_output;

    std::string output;
    int status = run_in_process(run_front_end, {"knitpack", set, out}, &output);
    expect_restored(content, status, output);
    size_t first = output.find(set + "/BIG.D01 rebuilt from the recovery files.\n");
    size_t second = output.find(set + "/BIG.D03 rebuilt from the recovery files.\n");
    EXPECT_NE(first, std::string::npos) << output;
    EXPECT_NE(second, std::string::npos) << output;
    // Rebuilt slices are reported in index order. The two checks above have to hold as well,
    // because npos is the largest value and would pass as a later position.
    EXPECT_LT(first, second) << output;
    EXPECT_NE(output.find("Successfully restored"), std::string::npos) << output;
}

TEST_F(RecoveryRepair, TooFewGoodSlicesFailsSayingHowManyMore)
{
    std::string content = pattern_bytes(5000, 8);
    std::string file = make_original(content);
    std::string set = sets + "/set";
    cut_with_recovery(file, 309 + 1000, set, 2);
    // Three slices are lost (01, 02 and 04) and one of the two recovery files is damaged. That
    // leaves one good recovery file for three losses, so both tools must say 3 - 1 = 2 more.
    fs::remove(slice_name(set, 1));
    fs::remove(slice_name(set, 2));
    ASSERT_TRUE(flip_byte(slice_name(set, 4), SLICE_HEADER_SIZE));
    ASSERT_TRUE(flip_byte(recovery_path(set + "/BIG.D00", 1), 100));  // its header

    std::string info_output;
    EXPECT_EQ(run_in_process(run_knitinfo, {"knitinfo", set}, &info_output), KNITINFO_NOT_WHOLE);
    EXPECT_NE(info_output.find("Not repairable: 2 more slices needed.\n"), std::string::npos)
        << info_output;
    EXPECT_NE(info_output.find(set + "/BIG.DRB is damaged.\n"), std::string::npos) << info_output;
    EXPECT_NE(info_output.find("Recovery files: 1 of 2 good.\n"), std::string::npos) << info_output;

    std::string output;
    int status = run_in_process(run_front_end, {"knitpack", set, out}, &output);
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find("Too few good slices to repair the set: 2 more slices needed.\n"),
              std::string::npos)
        << output;
    // With too few slices nothing is rebuilt, not even the one slice that a single good recovery
    // file could have made good in a smaller loss.
    EXPECT_EQ(output.find("rebuilt"), std::string::npos) << output;
}

TEST_F(RecoveryRepair, WholeSetSaysHowManyRecoveryFilesAreGood)
{
    std::string content = pattern_bytes(3000, 9);
    std::string file = make_original(content);
    std::string set = sets + "/set";
    cut_with_recovery(file, 309 + 1000, set, 3);
    std::string damaged = recovery_path(set + "/BIG.D00", 2);
    ASSERT_TRUE(flip_byte(damaged, fs::file_size(damaged) - 1));  // its data's last stripe
    std::string info_output;
    // The verdict rests on the data slices alone: a damaged recovery file is reported, yet the set
    // still counts as whole.
    EXPECT_EQ(run_in_process(run_knitinfo, {"knitinfo", set}, &info_output), KNITINFO_WHOLE)
        << info_output;
    EXPECT_NE(info_output.find("Recovery files: 2 of 3 good.\n"), std::string::npos) << info_output;
    EXPECT_NE(info_output.find(set + "/BIG.DRC is damaged.\n"), std::string::npos) << info_output;
    // Without its first letter the word matches both "Repairable" and "Not repairable", so this
    // rules out either verdict. A set that has lost nothing gets none.
    EXPECT_EQ(info_output.find("epairable"), std::string::npos) << info_output;
}

// ------------------------------------------------- another cut's recovery

TEST_F(RecoveryRepair, RecoveryFilesOfAnotherCutAreRefused)
{
    std::string content = pattern_bytes(4000, 10);
    std::string file = make_original(content);
    std::string set = sets + "/set";
    std::string other = sets + "/other";
    cut_with_recovery(file, 309 + 1000, set, 2);
    // File, slice size and recovery count are the same in both sets, so contents, sizes and names
    // cannot tell them apart. The refusal must rest on something that marks the single cut.
    cut_with_recovery(file, 309 + 1000, other, 2);  // the same file, cut again
    std::string first = set + "/BIG.D00";
    fs::remove(slice_name(set, 2));

    // One of them another cut's: the other, this cut's, repairs alone.
    fs::copy_file(recovery_path(other + "/BIG.D00", 1), recovery_path(first, 1),
                  fs::copy_options::overwrite_existing);
    std::string info_output;
    EXPECT_EQ(run_in_process(run_knitinfo, {"knitinfo", set}, &info_output), KNITINFO_NOT_WHOLE);
    EXPECT_NE(info_output.find(set + "/BIG.DRB is a recovery file of another set or cut: "
                                     "refused.\n"),
              std::string::npos)
        << info_output;
    // One lost slice needs one recovery slice. The total is still 2, although only one of the two
    // files belongs to this cut.
    EXPECT_NE(info_output.find("Repairable: 1 of 2"), std::string::npos) << info_output;
    std::string output;
    int status = run_in_process(run_front_end, {"knitpack", set, out}, &output);
    expect_restored(content, status, output);

    // Both another cut's: nothing to repair with.
    fs::copy_file(recovery_path(other + "/BIG.D00", 0), recovery_path(first, 0),
                  fs::copy_options::overwrite_existing);
    info_output.clear();
    EXPECT_EQ(run_in_process(run_knitinfo, {"knitinfo", set}, &info_output), KNITINFO_NOT_WHOLE);
    // With no recovery file of this cut left, knitinfo gives no verdict on repair at all, neither
    // "Repairable" nor "Not repairable".
    EXPECT_EQ(info_output.find("epairable"), std::string::npos) << info_output;
    // The first run restored BIG.DAT here, and the second must not find it.
    empty_out();
    output.clear();
    status = run_in_process(run_front_end, {"knitpack", set, out}, &output);
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find("2 recovery files of another set or cut: refused.\n"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("rebuilt"), std::string::npos) << output;
}

// --------------------------------------------------- a whole set: no cost

platform_table saved_table;
// Where logging_create_file records paths; null means that nothing is recorded. It is a global
// because the platform table calls a plain function, which cannot carry a pointer to a test's
// local vector.
std::vector<std::string> *opened_paths = nullptr;

// Stands in for the table's CreateFileA. It passes the call on through saved_table, since going
// through platform would call this function again without end.
HANDLE logging_create_file(const char *path, DWORD access, DWORD share, void *security,
                           DWORD disposition, DWORD flags, HANDLE model)
{
    // The path is noted before the open is tried, so failed opens are counted too.
    if (opened_paths != nullptr)
        opened_paths->push_back(path);
    return saved_table.CreateFileA(path, access, share, security, disposition, flags, model);
}

TEST_F(RecoveryRepair, WholeSetOpensNoRecoveryFileAndARepairOpensThem)
{
    std::string content = pattern_bytes(6000, 11);
    std::string file = make_original(content);
    std::string set = sets + "/set";
    cut_with_recovery(file, 309 + 1000, set, 3);
    std::string first = set + "/BIG.D00";

    // The order of the cases matters: the slice removed for the second is never put back, so the
    // whole set must be tried first.
    struct run_case {
        const char *label;
        bool lose_slice;
        bool opens_recovery;
    } cases[] = {{"whole", false, false}, {"slice 04 missing", true, true}};
    for (const run_case &c : cases) {
        SCOPED_TRACE(c.label);
        empty_out();
        if (c.lose_slice)
            fs::remove(slice_name(set, 4));
        std::vector<std::string> paths;
        // The copy must be taken before the hook goes in; taken afterwards, it would hold the hook
        // itself, which would then call itself.
        saved_table = platform;
        opened_paths = &paths;
        platform.CreateFileA = logging_create_file;
        std::string output;
        int status = run_in_process(run_front_end, {"knitpack", set, out}, &output);
        // Undone before any check. The vector of paths ends with this pass of the loop, so
        // opened_paths must not outlive it.
        platform = saved_table;
        opened_paths = nullptr;
        expect_restored(content, status, output);
        int recovery_opens = 0;
        for (const std::string &path : paths)
            if (is_recovery_name(first.c_str(), path.c_str()))
                recovery_opens++;
        if (c.opens_recovery)
            EXPECT_GE(recovery_opens, 3) << output;  // the survey reads every one
        else
            EXPECT_EQ(recovery_opens, 0) << output;
        // 6000 bytes at 1000 a slice make six slices. This also shows that the hook was in use,
        // without which a count of zero recovery opens would prove nothing.
        EXPECT_GE(paths.size(), 6u);  // the data slices themselves were opened
    }
}

// A recovery name that is there but will not open is named, by knitpack
// and by knitinfo alike, rather than taken for a set without recovery files.
TEST_F(RecoveryRepair, ARecoveryFileThatWillNotOpenIsNamed)
{
    std::string content = pattern_bytes(3000, 13);
    std::string file = make_original(content);
    std::string set = sets + "/set";
    cut_with_recovery(file, 309 + 1000, set, 2);
    // A lost slice makes the recovery files matter: knitpack opens none of them for a whole set.
    fs::remove(slice_name(set, 1));
    std::string first = recovery_path(set + "/BIG.D00", 0);
    fs::remove(first);
    fs::remove(recovery_path(set + "/BIG.D00", 1));
    ASSERT_EQ(mkfifo(first.c_str(), 0644), 0);  // no regular file: it does not open
    // One string serves both checks below, so the two tools must word the error alike.
    std::string said = "Error opening " + first + " = 50\n";

    std::string info_output;
    EXPECT_EQ(run_in_process(run_knitinfo, {"knitinfo", set}, &info_output), KNITINFO_NOT_WHOLE);
    EXPECT_TRUE(contains(info_output, said)) << info_output;
    std::string output;
    int status = run_in_process(run_front_end, {"knitpack", set, out}, &output);
    EXPECT_EQ(status, 247) << output;
    size_t at = output.find(said);
    EXPECT_NE(at, std::string::npos) << output;
    // The cause comes first: the recovery file that would not open is named before the message
    // about the slice that stays missing.
    EXPECT_LT(at, output.find("could not be opened.")) << output;
}

// ------------------------------------------------------------- removable

TEST_F(RecoveryRepair, RemovableModeSaysRepairWorksFromAFolder)
{
    std::string content = pattern_bytes(500, 12);
    std::string file = make_original(content);
    std::string set = sets + "/set";
    cut_with_recovery(file, 309 + 1000, set, 1);  // one slice
    // The damage lies past the header, so the slice is still recognised and only its data fails.
    // It is done before the slice goes into the drive.
    ASSERT_TRUE(flip_byte(slice_name(set, 0), SLICE_HEADER_SIZE + 10));
    map_removable_drive();
    empty_out();
    insert_disk(slice_name(set, 0));
    fault_plan plan;
    plan.keys = {{'1', [] {}}};
    install_faulty_platform(plan);
    std::string output;
    int status = run_in_process(run_front_end, {"knitpack", "A:", out}, &output);
    remove_faulty_platform();
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find("copy every disk, the recovery files' too, into one folder"),
              std::string::npos)
        << output;
}

// ------------------------------------------------------ the property test

// Random sets, random losses up to one more than the recovery files can
// make good: knitpack restores exactly or fails, and knitinfo's verdict
// says beforehand which.
TEST_F(RecoveryRepair, RandomLossesRestoreExactlyOrFailAndKnitinfoAgrees)
{
    // A fixed seed gives the same numbers on every run. The standard fixes mt19937's output but
    // not how std::shuffle uses it, so a draw's number names the same case only with the same
    // standard library.
    std::mt19937 random(20261218);
    const int draws = 60;
    int repaired = 0, refused = 0;
    for (int draw = 0; draw < draws; draw++) {
        uint32_t slices = 1 + random() % 100;
        uint32_t data = 1 + random() % 400;
        // Any size from (slices - 1) * data + 1 to slices * data, so the cut gives exactly
        // `slices` slices and the last is never empty. For 3 slices of 10 bytes that is 21 to 30.
        uint32_t size = (slices - 1) * data + 1 + random() % data;
        uint32_t count = 1 + random() % 10;
        if (slices + count > 200)
            count = 200 - slices;
        std::string content = pattern_bytes(size, (uint32_t)random());
        std::string file = make_original(content);
        std::string set = sets + "/draw";
        cut_with_recovery(file, 309 + data, set, count);
        std::string first = set + "/BIG.D00";

        // Up to one more loss than the recovery files make good; slice 00
        // keeps its header, as the set is found by it.
        uint32_t losses = random() % (count + 2);
        // One numbering for both kinds of file: the slices first, then the recovery files. With 5
        // slices and 2 recovery files, item 4 is slice 04 and item 6 is recovery file 1.
        std::vector<uint32_t> items(slices + count);
        for (uint32_t i = 0; i < items.size(); i++)
            items[i] = i;
        // Taking the first `losses` items of a shuffled list never picks a file twice, so each
        // loss counts once and no flip can undo another.
        std::shuffle(items.begin(), items.end(), random);
        uint32_t data_lost = 0, recovery_lost = 0;
        std::string drawn;
        for (uint32_t n = 0; n < losses && n < items.size(); n++) {
            uint32_t item = items[n];
            // Item 0 is only ever damaged, never removed. The random number is drawn first even
            // for item 0, so each item uses up the same one here.
            bool damage = random() % 2 == 0 || item == 0;
            std::string path =
                item < slices ? slice_name(set, item) : recovery_path(first, item - slices);
            drawn += (damage ? " damaged " : " missing ") + path.substr(set.size() + 1);
            if (item < slices)
                data_lost++;
            else
                recovery_lost++;
            if (!damage) {
                fs::remove(path);
                continue;
            }
            size_t length = fs::file_size(path);
            // A slice is hit in its data only, which is what keeps slice 00's header whole. A
            // recovery file may be hit anywhere, its header included.
            size_t start = item < slices ? SLICE_HEADER_SIZE : 0;
            if (length <= start) {  // no data to damage: it goes
                fs::remove(path);
                continue;
            }
            // A recovery file's header is most of it: half the time its
            // data, the last `data` bytes at most, takes the damage.
            if (item >= slices && random() % 2 == 0)
                start = length - (length < data ? length : data);
            ASSERT_TRUE(flip_byte(path, start + random() % (length - start)));
        }
        losses = losses < items.size() ? losses : (uint32_t)items.size();
        // The good recovery files, count - recovery_lost, must cover data_lost, which is the same
        // as losses <= count. With count 3, two slices and one recovery file lost can be repaired;
        // a third slice makes 4 losses, one too many.
        bool repairable = data_lost > 0 && losses <= count;
        bool restorable = data_lost == 0 || repairable;
        SCOPED_TRACE("draw " + std::to_string(draw) + ": " + std::to_string(slices) + " slices, " +
                     std::to_string(count) + " recovery files," + drawn);

        std::string info_output;
        int info = run_in_process(run_knitinfo, {"knitinfo", set}, &info_output);
        EXPECT_EQ(info, data_lost == 0 ? KNITINFO_WHOLE : KNITINFO_NOT_WHOLE) << info_output;
        EXPECT_EQ(info_output.find("\nRepairable: ") != std::string::npos, repairable)
            << info_output;

        // Otherwise the file restored in an earlier draw would still be there when this one is
        // judged.
        empty_out();
        std::string output;
        int status = run_in_process(run_front_end, {"knitpack", set, out}, &output);
        if (status == 0) {
            // Never a success with a wrong byte.
            EXPECT_TRUE(read_file(out + "/BIG.DAT") == content) << "wrong bytes:\n" << output;
        }
        EXPECT_EQ(status == 0, restorable) << output;
        // Without a recovery file that opens, the set's count of them is unknown.
        if (data_lost > 0 && !repairable && recovery_lost < count) {
            // The subtraction cannot wrap: slices lost beyond repair mean losses > count. The text
            // stops before a plural "s", so it matches "1 more slice" as well as larger numbers.
            EXPECT_NE(output.find(std::to_string(losses - count) + " more slice"),
                      std::string::npos)
                << output;
        }
        if (repairable)
            repaired++;
        if (!restorable)
            refused++;
    }
    // The draws met both sides of the limit.
    EXPECT_GT(repaired, 0);
    // Without these two counts the test could pass on draws that never needed a repair, or never
    // went past what one can do.
    EXPECT_GT(refused, 0);
}

}  // namespace
