// fault_modes.cpp -- the fault modes, the loop over calls, the flush order
// and the scratch drives the fault-injecting suites share.
#include "tests/support/fault_modes.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "tests/support/basics.h"

namespace fs = std::filesystem;

void PrintTo(const injection_mode &mode, std::ostream *out)
{
    *out << mode.name;
}

fault_plan plan_for(const injection_mode &mode, int call, fault_plan base)
{
    base.kind = mode.kind;
    base.persistent = mode.persistent;
    base.mask = mode.mask;
    base.failing_call = call;
    return base;
}

int fail_each_call_in_turn(const injection_mode &mode,
                           const std::function<fault_record(const fault_plan &)> &run)
{
    // No scenario comes near this many calls; a run that never makes fewer
    // would otherwise loop for ever.
    const int MOST_CALLS = 100000;
    int failed_runs = 0;
    for (int call = 1; call <= MOST_CALLS; call++) {
        fault_record record = run(plan_for(mode, call));
        if (!record.injected)
            return failed_runs;
        failed_runs++;
        if (::testing::Test::HasFailure())
            return failed_runs;
    }
    ADD_FAILURE() << mode.name << ": still failing calls after " << MOST_CALLS << " runs";
    return failed_runs;
}

std::vector<std::string> unflushed_outputs(const fault_record &record, bool closes_too)
{
    std::vector<std::string> breaches;
    std::map<HANDLE, bool> written;  // by output: written since its last good flush
    auto any_written = [&]() {
        return std::any_of(written.begin(), written.end(), [](const auto &o) { return o.second; });
    };
    for (size_t at = 0; at < record.events.size(); at++) {
        const call_event &event = record.events[at];
        std::string where = std::string(call_name(event.call)) + " (call " + std::to_string(at + 1) +
                            " of the log)";
        switch (event.call) {
        case CALL_CreateFileA:
            if (any_written())
                breaches.push_back("a file opened while an output waits for its flush: " + where);
            if (event.handle != INVALID_HANDLE_VALUE && (event.access & GENERIC_WRITE) != 0)
                written[event.handle] = false;
            break;
        case CALL_WriteFile:
            if (written.count(event.handle) != 0)
                written[event.handle] = true;
            break;
        case CALL_FlushFileBuffers:
            if (written.count(event.handle) != 0 && !event.failed)
                written[event.handle] = false;
            break;
        case CALL_CloseHandle: {
            auto output = written.find(event.handle);
            if (output == written.end())
                break;
            if (output->second && closes_too)
                breaches.push_back("an output closed before its flush: " + where);
            written.erase(output);
            break;
        }
        case CALL_Beep:
        case CALL_key_available:
        case CALL_read_key:
            if (any_written())
                breaches.push_back("a prompt while an output waits for its flush: " + where);
            break;
        default:
            break;
        }
    }
    return breaches;
}

std::vector<std::vector<platform_call>> output_calls(const fault_record &record)
{
    std::vector<std::vector<platform_call>> outputs;
    std::map<HANDLE, size_t> open;  // a handle's value is used again once it is closed
    for (const call_event &event : record.events) {
        if (event.call == CALL_CreateFileA) {
            if (event.handle != INVALID_HANDLE_VALUE && (event.access & GENERIC_WRITE) != 0) {
                open[event.handle] = outputs.size();
                outputs.push_back({CALL_CreateFileA});
            }
            continue;
        }
        auto output = open.find(event.handle);
        if (event.handle == nullptr || output == open.end())
            continue;
        outputs[output->second].push_back(event.call);
        if (event.call == CALL_CloseHandle)
            open.erase(output);
    }
    return outputs;
}

std::string calls_text(const std::vector<platform_call> &calls)
{
    std::string text;
    for (size_t i = 0; i < calls.size(); i++) {
        if (i > 0 && calls[i] == calls[i - 1])
            continue;
        text += (text.empty() ? "" : " ") + std::string(call_name(calls[i]));
    }
    return text;
}

void ScratchDrives::SetUp()
{
    root = make_scratch_folder("faults", true);
    ASSERT_FALSE(root.empty());
    sets = root + "/sets";
    out = root + "/out";
    drive = root + "/floppy";
    fs::create_directories(sets);
    fs::create_directories(out);
    fs::create_directories(drive);
}

void ScratchDrives::TearDown()
{
    if (mapped) {
        unsetenv("KNITPACK_DRIVE_A");
        unsetenv("KNITPACK_DRIVE_A_TYPE");
    }
    if (!root.empty())
        remove_scratch_folder(root);
}

void ScratchDrives::map_removable_drive()
{
    setenv("KNITPACK_DRIVE_A", drive.c_str(), 1);
    setenv("KNITPACK_DRIVE_A_TYPE", "removable", 1);
    mapped = true;
}

void ScratchDrives::empty_out()
{
    std::error_code ignored;
    fs::remove_all(out, ignored);
    fs::create_directories(out);
}

void ScratchDrives::insert_disk(const std::string &file)
{
    std::error_code ignored;
    fs::remove_all(drive, ignored);
    fs::create_directories(drive);
    if (!file.empty())
        fs::copy_file(file, drive + "/" + fs::path(file).filename().string());
}

void ScratchDrives::write_set(const std::vector<planned_slice> &set)
{
    std::error_code ignored;
    fs::remove_all(sets, ignored);
    fs::create_directories(sets);
    std::string error;
    ASSERT_TRUE(write_slices(sets, set, &error)) << error;
}
