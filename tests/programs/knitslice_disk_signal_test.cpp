// knitslice_disk_signal_test.cpp -- knitslice in-process onto a removable
// drive disk by disk, and the slices it lists for removal on a signal.
#include "tests/programs/knitslice_in_process.h"

namespace {

// knitslice in-process onto a removable drive A:, whose "disk" is changed
// for a blank one before each key is read: the full disks are kept aside.
class KnitsliceOnDisks : public ScratchDrives {
protected:
    std::string full_disks;  // every slice taken out of the drive

    void SetUp() override
    {
        ScratchDrives::SetUp();
        full_disks = root + "/full";
        fs::create_directories(full_disks);
        map_removable_drive();
    }

    // A blank disk in the drive, the one taken out kept aside.
    void change_disk()
    {
        for (const auto &entry : fs::directory_iterator(drive))
            fs::rename(entry.path(), full_disks + "/" + entry.path().filename().string());
    }

    run_result cut(const std::string &size, int keys, fault_plan plan, fault_record *record)
    {
        for (int key = 0; key < keys; key++)
            plan.keys.push_back({' ', [this] { change_disk(); }});
        install_faulty_platform(plan);
        run_result run = knitslice({"-s", size, sets + "/BIG.DAT", "A:"});
        *record = remove_faulty_platform();
        change_disk();
        return run;
    }
};

// Each slice is flushed before it is closed and before the next disk is
// asked for: once the user changes the disk, what was not flushed is lost.
TEST_F(KnitsliceOnDisks, EachSliceIsFlushedBeforeTheNextDiskIsAskedFor)
{
    std::string original = pattern_bytes(5000);
    write_file(sets + "/BIG.DAT", original);
    fault_record record;
    run_result run = cut("2309", 3, fault_plan(), &record);
    ASSERT_EQ(run.status, 0) << run.output;
    size_t count = 0;
    EXPECT_TRUE(join_set(full_disks, "BIG.DAT", &count) == original);
    EXPECT_EQ(count, 3u);
    std::vector<std::vector<platform_call>> outputs = output_calls(record);
    ASSERT_EQ(outputs.size(), 3u);
    for (const std::vector<platform_call> &calls : outputs)
        EXPECT_EQ(calls_text(calls),
                  "CreateFileA WriteFile SetFilePointer WriteFile FlushFileBuffers CloseHandle");
    for (const std::string &breach : unflushed_outputs(record, true))
        ADD_FAILURE() << breach;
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

void logged_hold_signals(bool hold)
{
    signal_log.push_back(hold ? "hold" : "release");
    platform_under_log.hold_signals(hold);
}

// In a folder each temporary slice is listed from its creation on, and let
// go only once the set is renamed into place, all of it in one held step.
TEST_F(ScratchDrives, InAFolderEachTemporarySliceGoesOnASignalUntilTheSetStands)
{
    write_file(sets + "/BIG.DAT", pattern_bytes(5000));
    install_faulty_platform(fault_plan());
    platform_under_log = platform;
    platform.remove_on_signal = logged_remove_on_signal;
    platform.keep_on_signal = logged_keep_on_signal;
    platform.hold_signals = logged_hold_signals;
    signal_log.clear();
    run_result run = knitslice({"-s", "2309", sets + "/BIG.DAT", out});
    remove_faulty_platform();
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(signal_log.size(), 18u);
    std::string temp = signal_log[4].substr(signal_log[4].find(' ') + 1);
    ASSERT_EQ(temp.rfind(out + "/~KS", 0), 0u) << temp;
    // The journal goes on a signal too: the folder is then as it was.
    const std::string journal = out + "/~KSCUT.TMP";
    std::vector<std::string> expected = {"hold", "remove " + journal, "release"};
    for (char index : {'0', '1', '2'}) {
        temp[temp.size() - 5] = index;
        expected.insert(expected.end(), {"hold", "remove " + temp, "release"});
    }
    expected.push_back("hold");
    for (char index : {'0', '1', '2'}) {
        temp[temp.size() - 5] = index;
        expected.push_back("keep " + temp);
    }
    expected.push_back("keep " + journal);
    expected.push_back("release");
    EXPECT_EQ(signal_log, expected);
}

// A signal removes the slice being written on the disk in the drive, and
// only that one: each slice is listed from its creation until it is whole,
// and let go before the next disk is asked for.
TEST_F(KnitsliceOnDisks, OnlyTheSliceBeingWrittenGoesOnASignal)
{
    write_file(sets + "/BIG.DAT", pattern_bytes(5000));
    fault_plan plan;
    for (int key = 0; key < 3; key++)
        plan.keys.push_back({' ', [this] { change_disk(); }});
    install_faulty_platform(plan);
    platform_under_log = platform;
    platform.remove_on_signal = logged_remove_on_signal;
    platform.keep_on_signal = logged_keep_on_signal;
    platform.Beep = logged_beep;
    signal_log.clear();
    run_result run = knitslice({"-s", "2309", sets + "/BIG.DAT", "A:"});
    remove_faulty_platform();
    change_disk();
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::string> expected;
    for (const char *slice : {"A:BIG.D00", "A:BIG.D01", "A:BIG.D02"}) {
        expected.push_back("prompt");
        expected.push_back(std::string("remove ") + slice);
        expected.push_back(std::string("keep ") + slice);
    }
    EXPECT_EQ(signal_log, expected);
}

// A failed flush ends the cut before the next disk is asked for, and takes
// back the slice on the disk in the drive.
TEST_F(KnitsliceOnDisks, AFailedFlushEndsTheCutBeforeTheNextDisk)
{
    std::string original = pattern_bytes(5000);
    write_file(sets + "/BIG.DAT", original);
    for (int flush = 1; flush <= 3; flush++) {
        SCOPED_TRACE("flush " + std::to_string(flush));
        fs::remove_all(full_disks);
        fs::create_directories(full_disks);
        fault_plan plan;
        plan.mask = mask_of(CALL_FlushFileBuffers);
        plan.failing_call = flush;
        fault_record record;
        run_result run = cut("2309", 3, plan, &record);
        ASSERT_TRUE(record.injected) << "fewer than three flushes";
        EXPECT_EQ(run.status, 2);
        std::string slice = "BIG.D0" + std::to_string(flush - 1);
        EXPECT_NE(run.output.find("Error flushing A:" + slice + " = 29\n"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("disk #" + std::to_string(flush + 1)), std::string::npos)
            << run.output;
        // The disks taken out earlier keep their slices; the one in the drive is blank.
        EXPECT_EQ(names_in(full_disks).size(), (size_t)flush - 1);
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

// A disk needs room for a header and one byte: 309 bytes are refused and
// the disk asked for again, 310 take a slice of one data byte.
TEST_F(KnitsliceOnDisks, ADiskTakesASliceFromRoomForAHeaderAndOneByte)
{
    std::string original = pattern_bytes(2);
    write_file(sets + "/BIG.DAT", original);
    scripted_room = {309, 310, 310};
    fault_plan plan;
    for (int key = 0; key < 3; key++)
        plan.keys.push_back({' ', [this] { change_disk(); }});
    install_faulty_platform(plan);
    platform.GetDiskFreeSpaceExA = scripted_free_space;
    run_result run = knitslice({"-s", "1000", sets + "/BIG.DAT", "A:"});
    remove_faulty_platform();
    change_disk();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "Please insert disk #1 in drive A:. Press any key when ready.\n"
                          "The disk in A: has room for 309 bytes; a slice needs at least 310.\n"
                          "Please insert disk #1 in drive A:. Press any key when ready.\n"
                          "A:BIG.D00  1 data bytes\n"
                          "Please insert disk #2 in drive A:. Press any key when ready.\n"
                          "A:BIG.D01  1 data bytes, last\n" +
                              sets + "/BIG.DAT is cut into 2 slices.\n");
    EXPECT_EQ(names_in(full_disks), (std::vector<std::string>{"BIG.D00", "BIG.D01"}));
    size_t count = 0;
    EXPECT_TRUE(join_set(full_disks, "BIG.DAT", &count) == original);
    EXPECT_TRUE(scripted_room.empty());
}

// A set holds 100 slices: the hundredth disk is the last one asked for, and
// a file that needs 101 even of full-size slices is refused before the
// first disk is.
TEST_F(KnitsliceOnDisks, OneHundredDisksAreCutAndAHundredAndFirstIsNeverAskedFor)
{
    for (size_t size : {100, 101}) {
        SCOPED_TRACE(std::to_string(size) + " bytes, one a disk");
        fs::remove_all(full_disks);
        fs::create_directories(full_disks);
        std::string original = pattern_bytes(size);
        write_file(sets + "/BIG.DAT", original);
        fault_record record;
        run_result run = cut("310", 101, fault_plan(), &record);
        EXPECT_EQ(run.output.find("disk #101"), std::string::npos) << run.output;
        if (size == 100) {
            EXPECT_NE(run.output.find("Please insert disk #100 "), std::string::npos) << run.output;
            EXPECT_EQ(run.status, 0) << run.output;
            size_t count = 0;
            EXPECT_TRUE(join_set(full_disks, "BIG.DAT", &count) == original);
            EXPECT_EQ(count, 100u);
        } else {
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.output, sets + "/BIG.DAT needs 101 slices of 310 bytes; a set holds at "
                                         "most 100. The smallest size that fits is 311 (-s 311).\n");
            for (const call_event &event : record.events) {
                EXPECT_NE(event.call, CALL_Beep) << "a disk was asked for";
                EXPECT_NE(event.call, CALL_read_key) << "a key was awaited";
            }
            EXPECT_TRUE(names_in(full_disks).empty());
        }
    }
}

}  // namespace
