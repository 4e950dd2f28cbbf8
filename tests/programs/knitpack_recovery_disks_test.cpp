// knitpack_recovery_disks_test.cpp -- knitpack in removable mode on a set
// cut onto disks with recovery files: a disk of recovery files offered for a
// data disk, and its word on repair when the join stops at a slice.
#include "tests/programs/disk_recovery_fixture.h"

namespace {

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
