// knitslice_disk_recovery_test.cpp -- knitslice -r onto a removable drive,
// in-process: a recovery file on each disk after the last data disk, coded
// from the file; the disks copied into one folder repair with knitpack; the
// same files as a cut into a folder; the disks it refuses; a file changed
// while its recovery data is read.
#include <sys/time.h>

#include <random>

#include "knitpack/front_end.h"
#include "tests/programs/knitslice_in_process.h"

namespace {

const std::string FILE_NAME = "BIG.DAT";
// 70,000 bytes in slices of 20 KiB with room for a recovery header: four
// data slices, the last one short.
const size_t FILE_SIZE = 70000;
const std::string SIZE = "20k";

BOOL fixed_identity(void *buffer, size_t size)
{
    memset(buffer, 0x5A, size);
    return TRUE;
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::string recovery_name(uint32_t index)
{
    return std::string("BIG.D") + (char)('R' + index / 26) + (char)('A' + index % 26);
}

std::string slice_name(uint32_t index)
{
    std::string name = "BIG.D00";
    next_slice_name(&name[0], index);
    return name;
}

// The same times before every cut, so two cuts of the file make the same
// headers whatever reading it did to its access time.
void reset_times(const std::string &path)
{
    struct timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
}

class KnitsliceDiskRecovery : public ScratchDrives {
protected:
    std::string full_disks;  // every file taken out of the drive: the disks copied into one
    std::string file;
    std::string original;

    void SetUp() override
    {
        ScratchDrives::SetUp();
        full_disks = root + "/full";
        fs::create_directories(full_disks);
        map_removable_drive();
        file = sets + "/" + FILE_NAME;
        original = pattern_bytes(FILE_SIZE);
        write_file(file, original);
    }

    // A blank disk in the drive, the one taken out kept aside.
    void change_disk()
    {
        for (const auto &entry : fs::directory_iterator(drive))
            fs::rename(entry.path(), full_disks + "/" + entry.path().filename().string());
    }

    // knitslice onto A: with `plan`, a blank disk for each of `keys` keys
    // after the plan's own; the last disk taken out after the run.
    run_result cut(std::vector<std::string> args, int keys, fault_plan plan = fault_plan(),
                   bool same_identity = false, fault_record *record_out = nullptr)
    {
        for (int key = 0; key < keys; key++)
            plan.keys.push_back({' ', [this] { change_disk(); }});
        install_faulty_platform(plan);
        if (same_identity)
            platform.random_bytes = fixed_identity;
        args.push_back(file);
        args.push_back("A:");
        run_result run = knitslice(args);
        fault_record record = remove_faulty_platform();
        EXPECT_EQ(record.unreleased_blocks, 0);
        change_disk();
        if (record_out != nullptr)
            *record_out = record;
        return run;
    }

    std::vector<std::string> set_names(uint32_t slices, uint32_t recovery)
    {
        std::vector<std::string> names;
        for (uint32_t index = 0; index < slices; index++)
            names.push_back(slice_name(index));
        for (uint32_t index = 0; index < recovery; index++)
            names.push_back(recovery_name(index));
        std::sort(names.begin(), names.end());
        return names;
    }

    // knitpack from a copy of the disks with `lost` removed and `damaged`
    // changed in one byte of data; its status, the file checked when 0.
    int restore_without(const std::vector<std::string> &lost,
                        const std::vector<std::string> &damaged, std::string *output)
    {
        std::string folder = root + "/copied";
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::copy(full_disks, folder);
        for (const std::string &name : lost)
            fs::remove(folder + "/" + name);
        for (const std::string &name : damaged) {
            std::string bytes = read_file(folder + "/" + name);
            bytes[bytes.size() - 1] ^= 0x40;
            write_file(folder + "/" + name, bytes);
        }
        empty_out();
        int status = run_in_process(run_front_end, {"knitpack", folder, out}, output);
        if (status == 0) {
            EXPECT_TRUE(read_file(out + "/" + FILE_NAME) == original) << "a wrong byte restored";
        }
        return status;
    }
};

// ---------------------------------------------------------------- the disks

// -r 1 and -r 3: four data disks, then one recovery file a disk; copied into
// one folder, the set restores after losing any COUNT of its files, data or
// recovery, missing or damaged (slice 00 only damaged: it is how the set is
// found), and not after losing one more.
TEST_F(KnitsliceDiskRecovery, DisksCopiedIntoOneFolderRepairAfterLosingUpToCountFiles)
{
    std::mt19937 draw(27);
    for (uint32_t count : {1u, 3u}) {
        SCOPED_TRACE("-r " + std::to_string(count));
        fs::remove_all(full_disks);
        fs::create_directories(full_disks);
        run_result run = cut({"-s", SIZE, "-r", std::to_string(count)}, 4 + (int)count);
        ASSERT_EQ(run.status, 0) << run.output;
        std::vector<std::string> names = set_names(4, count);
        ASSERT_EQ(names_in(full_disks), names);
        std::string last_lines =
            "A:" + recovery_name(count - 1) + "  recovery file " + std::to_string(count) + " of " +
            std::to_string(count) + ", 20480 bytes\n" + file + " is cut into 4 slices and " +
            std::to_string(count) + " recovery file" + (count == 1 ? "" : "s") + ".\n";
        EXPECT_TRUE(contains(run.output, last_lines)) << run.output;
        EXPECT_TRUE(contains(run.output,
                             "Please insert disk #" + std::to_string(4 + count) + " in drive A:"))
            << run.output;
        // Each recovery file is as large as SIZE: a disk a full slice fits takes it.
        for (uint32_t index = 0; index < count; index++)
            EXPECT_EQ(fs::file_size(full_disks + "/" + recovery_name(index)), 20480u);

        std::string output;
        EXPECT_EQ(restore_without({}, {}, &output), 0) << output;
        for (int round = 0; round < 12; round++) {
            std::vector<std::string> order = names;
            std::shuffle(order.begin(), order.end(), draw);
            uint32_t lost = round == 0 ? count : 1 + draw() % count;
            std::vector<std::string> missing, damaged;
            // Slice 00 is how the set is found: only its data may be lost.
            for (uint32_t i = 0; i < lost; i++)
                (draw() % 2 == 0 && order[i] != "BIG.D00" ? missing : damaged).push_back(order[i]);
            SCOPED_TRACE(::testing::PrintToString(missing) + " missing, " +
                         ::testing::PrintToString(damaged) + " damaged");
            EXPECT_EQ(restore_without(missing, damaged, &output), 0) << output;
        }
        // One more than the count: too few.
        std::vector<std::string> too_many(names.begin() + 1, names.begin() + count + 2);
        EXPECT_NE(restore_without(too_many, {}, &output), 0) << output;
        EXPECT_TRUE(contains(output, "1 more slice")) << output;
    }
}

// With the same identity and times, the disks hold byte for byte the set a
// cut into a folder makes with slices of the size the disks got: slices of
// 100 KiB less what a recovery file adds (a header of 995 bytes for three
// slices and two stripes, less a slice's 309), the last one short, so the
// recovery data runs over two pieces and pads the last slice.
TEST_F(KnitsliceDiskRecovery, TheDisksHoldTheFilesACutIntoAFolderMakes)
{
    original = pattern_bytes(250000);
    write_file(file, original);
    reset_times(file);
    run_result run = cut({"-s", "100k", "-r", "3"}, 6, fault_plan(), true);
    ASSERT_EQ(run.status, 0) << run.output;
    uintmax_t slice_size = fs::file_size(full_disks + "/BIG.D00");
    EXPECT_EQ(slice_size, 102400u - (995 - 309));

    reset_times(file);
    install_faulty_platform(fault_plan());
    platform.random_bytes = fixed_identity;
    run_result folder_run = knitslice({"-s", std::to_string(slice_size), "-r", "3", file, out});
    remove_faulty_platform();
    ASSERT_EQ(folder_run.status, 0) << folder_run.output;
    std::vector<std::string> names = names_in(out);
    ASSERT_EQ(names, set_names(3, 3));
    EXPECT_EQ(names_in(full_disks), names);
    for (const std::string &name : names)
        EXPECT_TRUE(read_file(out + "/" + name) == read_file(full_disks + "/" + name)) << name;
}

// ---------------------------------------------------------------- refused disks

// A recovery disk is asked for as a data disk is: the last data disk left
// in the drive, and then the first recovery disk, are refused and asked
// for again; a file at the recovery name is refused without -f.
TEST_F(KnitsliceDiskRecovery, DisksThatHoldAFileOfTheSetAreAskedForAgain)
{
    fault_plan plan;
    for (int key = 0; key < 4; key++)
        plan.keys.push_back({' ', [this] { change_disk(); }});
    plan.keys.push_back({' ', nullptr});  // BIG.D03 left in the drive
    plan.keys.push_back({' ', [this] {
                             change_disk();
                             write_file(drive + "/BIG.DRA", "an old recovery file");
                         }});
    plan.keys.push_back({' ', [this] { fs::remove(drive + "/BIG.DRA"); }});
    plan.keys.push_back({' ', nullptr});  // BIG.DRA left in the drive
    run_result run = cut({"-s", SIZE, "-r", "2"}, 1, plan);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string expected =
        "Please insert disk #5 in drive A:. Press any key when ready.\n"
        "The disk in A: already holds A:BIG.D03, a slice of this set; a disk holds one.\n"
        "Please insert disk #5 in drive A:. Press any key when ready.\n"
        "A:BIG.DRA already exists; knitslice -f replaces it.\n"
        "Please insert disk #5 in drive A:. Press any key when ready.\n"
        "A:BIG.DRA  recovery file 1 of 2, 20480 bytes\n"
        "Please insert disk #6 in drive A:. Press any key when ready.\n"
        "The disk in A: already holds A:BIG.DRA, a recovery file of this set; a disk holds "
        "one file of the set.\n"
        "Please insert disk #6 in drive A:. Press any key when ready.\n"
        "A:BIG.DRB  recovery file 2 of 2, 20480 bytes\n" +
        file + " is cut into 4 slices and 2 recovery files.\n";
    std::string text = run.output;
    text.erase(std::remove(text.begin(), text.end(), '\a'), text.end());
    EXPECT_TRUE(contains(text, expected)) << text;
    EXPECT_EQ(names_in(full_disks), set_names(4, 2));
}

// No key for the recovery disk: the data disks stand, nothing is on the
// disk in the drive, and the run fails.
TEST_F(KnitsliceDiskRecovery, NoKeyForARecoveryDiskFails)
{
    run_result run = cut({"-s", SIZE, "-r", "1"}, 4);
    EXPECT_EQ(run.status, KNITSLICE_FAILED) << run.output;
    EXPECT_EQ(names_in(full_disks), set_names(4, 0));
    EXPECT_FALSE(contains(run.output, "is cut into")) << run.output;
}

// A SIZE that leaves no room for data beside a recovery file's header is
// refused before any disk is asked for.
TEST_F(KnitsliceDiskRecovery, ASizeWithNoRoomBesideTheRecoveryHeaderIsRefused)
{
    run_result run = cut({"-s", "2309", "-r", "1"}, 0);
    EXPECT_EQ(run.status, KNITSLICE_FAILED) << run.output;
    EXPECT_TRUE(contains(run.output, "-s 2309 leaves too little room on a disk")) << run.output;
    EXPECT_FALSE(contains(run.output, "Please insert")) << run.output;
    EXPECT_TRUE(fs::is_empty(full_disks));
}

// Each read, write, seek, flush, close, create and allocation failed or cut
// short in turn: a run that fails says so, shows no set as made and leaves
// no recovery file, whole or part, on any disk; one that succeeds made a set
// that repairs.
TEST_F(KnitsliceDiskRecovery, AFailedCallLeavesNoPartOfARecoveryFile)
{
    const call_mask calls = READS_AND_WRITES | mask_of(CALL_SetFilePointer) |
                            mask_of(CALL_FlushFileBuffers) | mask_of(CALL_CloseHandle) |
                            mask_of(CALL_CreateFileA) | mask_of(CALL_allocate_zeroed);
    const injection_mode modes[] = {
        {"EachCallOnce", FAULT_FAIL, false, calls},
        {"EachReadOrWriteCutShort", FAULT_SHORT, false, READS_AND_WRITES},
    };
    for (const injection_mode &mode : modes) {
        int failed_in_recovery = 0;
        fail_each_call_in_turn(mode, [&](const fault_plan &plan) {
            fs::remove_all(full_disks);
            fs::create_directories(full_disks);
            fault_record record;
            run_result run = cut({"-s", SIZE, "-r", "1"}, 5, plan, false, &record);
            if (!record.injected)
                return record;
            SCOPED_TRACE(std::string(mode.name) + ": call " + std::to_string(plan.failing_call) +
                         " (" + record.injected_call + ")");
            if (run.status == 0) {
                EXPECT_EQ(names_in(full_disks), set_names(4, 1));
                std::string output;
                EXPECT_EQ(restore_without({"BIG.D02"}, {}, &output), 0) << output;
                return record;
            }
            EXPECT_EQ(run.status, KNITSLICE_FAILED) << run.output;
            EXPECT_TRUE(contains(run.output, "Error ")) << run.output;
            EXPECT_FALSE(contains(run.output, "is cut into")) << run.output;
            EXPECT_FALSE(fs::exists(full_disks + "/BIG.DRA")) << run.output;
            if (contains(run.output, "A:BIG.D03  "))
                failed_in_recovery++;
            return record;
        });
        EXPECT_GT(failed_in_recovery, 4) << mode.name;
    }
}

// ---------------------------------------------------------------- the snapshot

// The file changed while recovery file 2 is read from it: that file is
// taken off the disk, status 3, and the user told what the disks hold --
// which restores the file as it was.
TEST_F(KnitsliceDiskRecovery, AChangeWhileTheRecoveryDataIsReadIsFound)
{
    for (uint32_t changed_in : {0u, 1u}) {
        SCOPED_TRACE("changed while recovery file " + std::to_string(changed_in + 1) + " is read");
        fs::remove_all(full_disks);
        fs::create_directories(full_disks);
        write_file(file, original);
        fault_plan plan;
        bool armed = false;
        int reads = 0;
        for (uint32_t key = 0; key < 4 + changed_in; key++)
            plan.keys.push_back({' ', [this] { change_disk(); }});
        plan.keys.push_back({' ', [&] {
                                 change_disk();
                                 armed = true;
                             }});
        plan.before_call = [&](platform_call call) {
            // Past the first slice's piece: the change lands mid-coding.
            if (armed && call == CALL_ReadFile && ++reads == 2) {
                std::string bytes = original;
                bytes[100] ^= 1;
                FILE *out_file = fopen(file.c_str(), "r+b");
                fwrite(bytes.data(), 1, bytes.size(), out_file);
                fclose(out_file);
            }
        };
        run_result run = cut({"-s", SIZE, "-r", "2"}, 0, plan);
        EXPECT_EQ(run.status, KNITSLICE_CHANGED) << run.output;
        std::string expected = file + " changed while it was being cut; no set is made of it.\n" +
                               "Removed A:" + recovery_name(changed_in) + ".\n" +
                               "The data disks hold " + file +
                               " as it was when the cut began, with " + std::to_string(changed_in) +
                               " of its 2 recovery files.\n";
        EXPECT_TRUE(contains(run.output, expected)) << run.output;
        EXPECT_EQ(names_in(full_disks), set_names(4, changed_in));
        write_file(file, original);
        std::string output;
        std::vector<std::string> lost;
        if (changed_in == 1)
            lost.push_back("BIG.D02");
        EXPECT_EQ(restore_without(lost, {}, &output), 0) << output;
    }
}

// ---------------------------------------------------------------- knitpack in the drive

class KnitpackOnRecoveryDisks : public KnitsliceDiskRecovery {
protected:
    // The disk that holds `name` in the drive, and nothing else.
    std::function<void()> insert(const std::string &name)
    {
        return [this, name] {
            std::error_code ignored;
            fs::remove_all(drive, ignored);
            fs::create_directories(drive);
            fs::copy_file(full_disks + "/" + name, drive + "/" + name);
        };
    }

    int restore_from_drive(const std::vector<std::function<void()>> &disks, std::string *output)
    {
        fault_plan plan;
        for (const std::function<void()> &disk : disks)
            plan.keys.push_back({' ', disk});
        empty_out();
        install_faulty_platform(plan);
        int status = run_in_process(run_front_end, {"knitpack", "A:", out}, output);
        remove_faulty_platform();
        output->erase(std::remove(output->begin(), output->end(), '\a'), output->end());
        return status;
    }
};

// A disk of recovery files offered for a data disk is a wrong disk, and
// said to be one of recovery files -- not a data disk whose number its
// letters would spell; a file of such a name without a recovery file's
// mark is no slice.
TEST_F(KnitpackOnRecoveryDisks, ARecoveryDiskOfferedForADataDiskIsSaidToBeOne)
{
    ASSERT_EQ(cut({"-s", SIZE, "-r", "1"}, 5).status, 0);
    write_file(root + "/BIG.DRB", "notes, not a recovery file");
    auto notes = [this] {
        insert("BIG.D00")();
        fs::remove(drive + "/BIG.D00");
        fs::copy_file(root + "/BIG.DRB", drive + "/BIG.DRB");
    };
    std::string output;
    int status = restore_from_drive({insert("BIG.D00"), insert("BIG.DRA"), notes,
                                     insert("BIG.D01"), insert("BIG.D02"), insert("BIG.D03")},
                                    &output);
    EXPECT_EQ(status, 0) << output;
    const std::string disk2 = "Please insert disk #2 in drive A:. Press any key when ready.\n";
    EXPECT_TRUE(contains(output, disk2 +
                                     "\nYou need to insert Disk #2.  You inserted a disk of "
                                     "recovery files (A:BIG.DRA): they repair a set only from a "
                                     "folder.\n" +
                                     disk2 +
                                     "\nThe current disk in A: does not have a slice file on "
                                     "it.\n" +
                                     disk2))
        << output;
    EXPECT_TRUE(read_file(out + "/" + FILE_NAME) == original);
}

// A sealed set that stops at a damaged slice in the drive: the join's
// failure, and a word on recovery files that holds whether the set has any
// (a set on disks cannot tell) -- with -r and without.
TEST_F(KnitpackOnRecoveryDisks, ADamagedSliceInTheDriveSaysWhereRecoveryFilesRepair)
{
    for (const char *count : {"1", ""}) {
        SCOPED_TRACE(std::string("-r ") + count);
        fs::remove_all(full_disks);
        fs::create_directories(full_disks);
        std::vector<std::string> args = {"-s", SIZE};
        if (count[0] != '\0') {
            args.push_back("-r");
            args.push_back(count);
        }
        ASSERT_EQ(cut(args, count[0] != '\0' ? 5 : 4).status, 0);
        std::string damaged = read_file(full_disks + "/BIG.D01");
        damaged[SLICE_HEADER_SIZE + 7] ^= 1;
        write_file(full_disks + "/BIG.D01", damaged);
        std::string output;
        int status = restore_from_drive({insert("BIG.D00"), insert("BIG.D01")}, &output);
        EXPECT_NE(status, 0) << output;
        EXPECT_TRUE(contains(output, "If the set has recovery files, they repair it only from a "
                                     "folder: copy every disk, the recovery files' too, into one "
                                     "folder and restore from there.\n"))
            << output;
        EXPECT_FALSE(contains(output, "Successfully")) << output;
    }
}

}  // namespace
