// knitslice_disk_recovery_test.cpp -- knitslice -r onto a removable drive,
// in-process: a recovery file on each disk after the last data disk, coded
// from the file; the disks copied into one folder repair with knitpack; the
// same files as a cut into a folder; the disks it refuses; a failed call; a
// file changed while its recovery data is read.
#include "tests/programs/disk_recovery_fixture.h"

#include "knitslice/slice_run.h"

namespace {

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

// The slice size on disks with recovery files, over random files and
// sizes: a recovery file of a set cut at it is at most SIZE (the limit's
// one side), and, for a file of more than one slice, one byte more or any
// larger size would make it larger than SIZE (the other); 0 only when no
// size leaves data room beside the header.
TEST(SliceSizeOnDisks, ARecoveryFileFitsSizeAndOneByteMoreWouldNot)
{
    auto recovery_size = [](uint32_t total, uint64_t size) {
        uint64_t count = slices_needed(total, size);
        uint32_t longest = std::min<uint64_t>(size - SLICE_HEADER_SIZE, total);
        uint32_t stripes = stripe_count(longest, choose_stripe_size(longest));
        return count > MOST_DATA_SLICES ? UINT64_MAX
                                        : recovery_header_length((uint32_t)count, stripes) +
                                              longest;
    };
    std::mt19937 draw(2027);
    for (int round = 0; round < 3000; round++) {
        uint32_t total = draw() % 4 == 0 ? draw() % 5000 : draw();
        uint64_t size = 310 + (draw() % 3 == 0 ? draw() % 60000 : draw() % 4000000);
        SCOPED_TRACE(std::to_string(total) + " bytes, -s " + std::to_string(size));
        uint64_t fits = slice_size_on_disks(total, size);
        if (fits == 0) {
            for (uint64_t any = 310; any <= size; any += 1 + (size - 310) / 64) {
                ASSERT_GT(recovery_size(total, any), size) << any;
            }
            continue;
        }
        ASSERT_LE(fits, size);
        if (slices_needed(total, fits) > MOST_DATA_SLICES)
            continue;
        ASSERT_LE(recovery_size(total, fits), size);
        // Larger slices matter only to a file that spans more than one.
        if (fits < size && total > fits - SLICE_HEADER_SIZE) {
            for (uint64_t more = fits + 1; more <= size; more += 1 + draw() % 97)
                ASSERT_GT(recovery_size(total, more), size) << more;
        }
    }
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

std::deque<uint64_t> scripted_room;

// The room on each disk in turn, as the script gives it.
BOOL scripted_free_space(const char *, uint64_t *free_to_caller)
{
    if (scripted_room.empty())
        return FALSE;
    *free_to_caller = scripted_room.front();
    scripted_room.pop_front();
    return TRUE;
}

// A recovery disk needs room for the whole file: one byte less is refused
// and the disk asked for again; exactly its size takes it.
TEST_F(KnitsliceDiskRecovery, ARecoveryDiskTakesTheFileFromRoomForAllOfIt)
{
    scripted_room = {1 << 20, 1 << 20, 1 << 20, 1 << 20, 20479, 20480};
    fault_plan plan;
    for (int key = 0; key < 6; key++)
        plan.keys.push_back({' ', [this] { change_disk(); }});
    install_faulty_platform(plan);
    platform.GetDiskFreeSpaceExA = scripted_free_space;
    run_result run = knitslice({"-s", SIZE, "-r", "1", file, "A:"});
    remove_faulty_platform();
    change_disk();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output,
                         "Please insert disk #5 in drive A:. Press any key when ready.\n"
                         "The disk in A: has room for 20479 bytes; A:BIG.DRA needs 20480.\n"
                         "Please insert disk #5 in drive A:. Press any key when ready.\n"
                         "A:BIG.DRA  recovery file 1 of 1, 20480 bytes\n"))
        << run.output;
    EXPECT_EQ(names_in(full_disks), set_names(4, 1));
    EXPECT_TRUE(scripted_room.empty());
}

std::vector<std::string> signal_log;
platform_table platform_under_log;

BOOL logged_remove_on_signal(const char *path)
{
    signal_log.push_back(std::string("remove ") + path);
    return platform_under_log.remove_on_signal(path);
}

void logged_keep_on_signal(const char *path)
{
    signal_log.push_back(std::string("keep ") + path);
    platform_under_log.keep_on_signal(path);
}

BOOL logged_beep(DWORD frequency, DWORD duration)
{
    signal_log.push_back("prompt");
    return platform_under_log.Beep(frequency, duration);
}

// A recovery file is written as a slice is: created, written, its header
// written again, flushed and closed before the next disk is asked for; a
// signal removes it only while it is written. An empty file gets recovery
// files without data, which restore it.
TEST_F(KnitsliceDiskRecovery, EachRecoveryFileIsFlushedAndLetGoBeforeTheNextDisk)
{
    for (size_t size : {FILE_SIZE, (size_t)0}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        fs::remove_all(full_disks);
        fs::create_directories(full_disks);
        original = pattern_bytes(size);
        write_file(file, original);
        uint32_t slices = size == 0 ? 1 : 4;
        fault_plan plan;
        for (uint32_t key = 0; key < slices + 2; key++)
            plan.keys.push_back({' ', [this] { change_disk(); }});
        install_faulty_platform(plan);
        platform_under_log = platform;
        platform.remove_on_signal = logged_remove_on_signal;
        platform.keep_on_signal = logged_keep_on_signal;
        platform.Beep = logged_beep;
        signal_log.clear();
        run_result run = knitslice({"-s", SIZE, "-r", "2", file, "A:"});
        fault_record record = remove_faulty_platform();
        change_disk();
        ASSERT_EQ(run.status, 0) << run.output;
        std::vector<std::string> expected;
        std::vector<std::string> names = {"BIG.D00", "BIG.D01", "BIG.D02", "BIG.D03"};
        names.resize(slices);
        names.push_back("BIG.DRA");
        names.push_back("BIG.DRB");
        for (const std::string &name : names)
            expected.insert(expected.end(), {"prompt", "remove A:" + name, "keep A:" + name});
        EXPECT_EQ(signal_log, expected);
        std::vector<std::vector<platform_call>> outputs = output_calls(record);
        ASSERT_EQ(outputs.size(), names.size());
        for (size_t index = slices; index < outputs.size(); index++)
            EXPECT_EQ(calls_text(outputs[index]), "CreateFileA WriteFile SetFilePointer WriteFile "
                                                  "FlushFileBuffers CloseHandle");
        for (const std::string &breach : unflushed_outputs(record, true))
            ADD_FAILURE() << breach;
        EXPECT_EQ(names_in(full_disks), set_names(slices, 2));
        std::string output;
        EXPECT_EQ(restore_without({}, {}, &output), 0) << output;
        EXPECT_EQ(restore_without({"BIG.DRA"}, {"BIG.DRB"}, &output), 0) << output;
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

}  // namespace
