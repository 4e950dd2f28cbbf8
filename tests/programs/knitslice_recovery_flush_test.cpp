// knitslice_recovery_flush_test.cpp -- knitslice -r in a folder: each data
// slice's writing out is started as soon as it is written, the recovery
// files are made from the slices while the device writes them, and every
// slice and recovery file is flushed and closed before the commit's first
// rename. Without -r each slice is flushed before the next is made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/slice_format.h"
#include "knitslice/knitslice.h"
#include "tests/support/basics.h"
#include "tests/support/fault_modes.h"

namespace {

class KnitsliceRecoveryFlush : public ScratchDrives {
  protected:
    // One run of knitslice on 2,500 bytes in slices of 1,000, under the
    // faulty platform with no fault, and what it called.
    fault_record cut(const std::vector<std::string> &options)
    {
        const std::string file = root + "/BIG.DAT";
        write_file(file, pattern_bytes(2500, 0x2545F491u));
        std::vector<std::string> args = {"knitslice", "-s",
                                         std::to_string(1000 + SLICE_HEADER_SIZE)};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(file);
        args.push_back(out);
        install_faulty_platform(fault_plan());
        std::string output;
        int status = run_in_process(run_knitslice, args, &output);
        fault_record record = remove_faulty_platform();
        EXPECT_EQ(status, 0) << output;
        return record;
    }
};

// Where each call to each file opened for writing stands in the log.
struct output_log {
    std::vector<std::vector<size_t>> at;  // by output: the log's positions of its calls
    std::vector<std::vector<platform_call>> calls;
};

output_log outputs_of(const fault_record &record)
{
    output_log log;
    std::vector<std::pair<HANDLE, size_t>> open;
    for (size_t i = 0; i < record.events.size(); i++) {
        const call_event &event = record.events[i];
        if (event.call == CALL_CreateFileA) {
            if (event.handle != INVALID_HANDLE_VALUE && (event.access & GENERIC_WRITE) != 0) {
                open.push_back({event.handle, log.at.size()});
                log.at.push_back({i});
                log.calls.push_back({CALL_CreateFileA});
            }
            continue;
        }
        for (size_t o = 0; o < open.size(); o++) {
            if (open[o].first != event.handle || event.handle == nullptr)
                continue;
            log.at[open[o].second].push_back(i);
            log.calls[open[o].second].push_back(event.call);
            if (event.call == CALL_CloseHandle)
                open.erase(open.begin() + (long)o);
            break;
        }
    }
    return log;
}

size_t first_of(const fault_record &record, platform_call call)
{
    for (size_t i = 0; i < record.events.size(); i++) {
        if (record.events[i].call == call)
            return i;
    }
    return record.events.size();
}

// The position of `call` in one output's calls, or the log's end.
size_t where(const output_log &log, size_t output, platform_call call, size_t after = 0)
{
    for (size_t k = 0; k < log.calls[output].size(); k++) {
        if (log.calls[output][k] == call && log.at[output][k] >= after)
            return log.at[output][k];
    }
    return SIZE_MAX;
}

TEST_F(KnitsliceRecoveryFlush, SlicesGoOutWhileTheRecoveryFilesAreMadeAndAreFlushedBeforeTheCommit)
{
    fault_record record = cut({"-r", "2"});
    EXPECT_TRUE(unflushed_outputs(record, true).empty());
    output_log log = outputs_of(record);
    // The journal, three slices, two recovery files.
    ASSERT_EQ(log.calls.size(), 6u);
    size_t rename = first_of(record, CALL_MoveFileExA);
    ASSERT_LT(rename, record.events.size());
    // The last write of coded data into a recovery file, before its header.
    size_t coded = where(log, 4, CALL_SetFilePointer);
    ASSERT_NE(coded, SIZE_MAX);
    for (size_t slice = 1; slice <= 3; slice++) {
        SCOPED_TRACE("slice " + std::to_string(slice - 1));
        size_t started = where(log, slice, CALL_start_writeback);
        size_t flushed = where(log, slice, CALL_FlushFileBuffers);
        size_t closed = where(log, slice, CALL_CloseHandle);
        ASSERT_NE(started, SIZE_MAX);
        ASSERT_NE(flushed, SIZE_MAX);
        // Written out while the next slice is made and the coding runs;
        // read back through the same handle; flushed only after the coding.
        EXPECT_LT(started, where(log, slice + 1, CALL_CreateFileA));
        EXPECT_NE(where(log, slice, CALL_ReadFile, started), SIZE_MAX);
        EXPECT_GT(flushed, coded);
        EXPECT_LT(flushed, closed);
        EXPECT_LT(closed, rename);
    }
    for (size_t file = 4; file <= 5; file++) {
        SCOPED_TRACE("recovery file " + std::to_string(file - 4));
        EXPECT_LT(where(log, file, CALL_start_writeback), where(log, file, CALL_FlushFileBuffers));
        EXPECT_LT(where(log, file, CALL_CloseHandle), rename);
    }
}

TEST_F(KnitsliceRecoveryFlush, WithoutRecoveryFilesEachSliceIsFlushedAndClosedBeforeTheNext)
{
    fault_record record = cut({});
    EXPECT_TRUE(unflushed_outputs(record, true).empty());
    output_log log = outputs_of(record);
    ASSERT_EQ(log.calls.size(), 4u);
    for (size_t slice = 1; slice <= 3; slice++) {
        SCOPED_TRACE("slice " + std::to_string(slice - 1));
        EXPECT_EQ(calls_text(log.calls[slice]),
                  "CreateFileA WriteFile SetFilePointer WriteFile FlushFileBuffers CloseHandle");
    }
}

}  // namespace
