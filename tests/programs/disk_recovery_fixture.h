// disk_recovery_fixture.h -- knitslice -r cut onto a removable drive
// in-process, the disks changed at each scripted key and kept aside in one
// folder, as a user who copies the disks into one; knitpack run on that
// folder with files lost or damaged.
#pragma once

#include <sys/time.h>

#include <random>

#include "knitpack/front_end.h"
#include "tests/programs/knitslice_in_process.h"

const std::string FILE_NAME = "BIG.DAT";
// 70,000 bytes in slices of 20 KiB with room for a recovery header: four
// data slices, the last one short.
const size_t FILE_SIZE = 70000;
const std::string SIZE = "20k";

inline BOOL fixed_identity(void *buffer, size_t size)
{
    memset(buffer, 0x5A, size);
    return TRUE;
}

inline std::string recovery_name(uint32_t index)
{
    return std::string("BIG.D") + (char)('R' + index / 26) + (char)('A' + index % 26);
}

inline std::string slice_name(uint32_t index)
{
    std::string name = "BIG.D00";
    next_slice_name(&name[0], index);
    return name;
}

// The same times before every cut, so two cuts of the file make the same
// headers whatever reading it did to its access time.
inline void reset_times(const std::string &path)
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
