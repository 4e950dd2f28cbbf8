// fake_platform.h -- a scripted platform double for unit tests.
//
// Installing it replaces every entry of `platform`. Calls are logged by name,
// memory blocks are tracked (a double release or a leak fails the test), keys
// come from a script, and any call can be made to fail.
#ifndef KNITPACK_TESTS_FAKE_PLATFORM_H
#define KNITPACK_TESTS_FAKE_PLATFORM_H

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

// Handle values the tests hand out; they are never dereferenced.
#define FAKE_SLICE_HANDLE ((HANDLE)(intptr_t)0x5111)
#define FAKE_DEST_HANDLE ((HANDLE)(intptr_t)0xDE57)

struct fake_platform_state {
    std::vector<std::string> calls;     // one entry per call, by operation name
    std::vector<HANDLE> closed;         // handles passed to CloseHandle
    std::map<void *, size_t> live_blocks;
    int allocations = 0;
    int releases = 0;
    int fail_allocation_number = 0;     // the nth allocation (1-based) fails
    std::vector<std::string> errors;    // misuse seen by the double

    std::deque<int> keys;               // read_key answers; empty means input ended
    int unavailable_polls = 0;          // key_available says no this many times first
    int beeps = 0;

    std::string current_directory = "/work/sets";
    DWORD current_directory_error = 0;  // nonzero: GetCurrentDirectoryA fails
    std::map<std::string, UINT> drive_types;  // by path; DRIVE_FIXED otherwise
    std::vector<std::string> drive_type_queries;
    const char *temp = "/tmp/knitpack-temp";
    DWORD last_error = 0;

    bool stderr_terminal = false;       // what stderr_is_terminal answers
    unsigned stderr_columns = 80;       // what stderr_columns answers
    uint64_t clock_ms = 0;              // what GetTickCount64 answers next
    uint64_t clock_step_ms = 0;         // added to clock_ms after each answer
};

fake_platform_state &fake_state();

// Put the double in place of the platform, with a fresh state.
void install_fake_platform();
// Put the native platform back.
void remove_fake_platform();

// Base fixture: the double for the duration of each test; fails the test on
// a leaked or doubly released block.
class FakePlatformTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Times a call was made, by operation name.
    int call_count(const std::string &name) const;
};

#endif  // KNITPACK_TESTS_FAKE_PLATFORM_H
