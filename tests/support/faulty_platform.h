// faulty_platform.h -- the real platform with one call made to fail.
//
// Every call goes through to the native backend except the chosen one, which
// fails as a real failure would (with the error value such a failure gives),
// or, for a read or write, moves only part of what was asked. Keys come from
// a script, each able to change the world (swap a disk) before it is read.
#ifndef KNITPACK_TESTS_FAULTY_PLATFORM_H
#define KNITPACK_TESTS_FAULTY_PLATFORM_H

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

enum fault_kind {
    FAULT_FAIL,   // the call fails
    FAULT_SHORT,  // a read or write reports success having moved half
};

struct scripted_key {
    int code;
    std::function<void()> before;  // runs just before the key is read; may be empty
};

struct fault_plan {
    int failing_call = 0;        // 1-based count over the calls that can fail; 0: none
    fault_kind kind = FAULT_FAIL;
    int failing_allocation = 0;  // 1-based; 0: none
    std::deque<scripted_key> keys;
};

struct fault_record {
    int calls = 0;
    int allocations = 0;
    bool injected = false;
    std::string injected_call;        // name of the call that was failed
    std::vector<std::string> names;   // every counted call, in order
};

// Put the faulty platform in place for one run; remove_faulty_platform puts
// the native one back and returns what happened.
void install_faulty_platform(const fault_plan &plan);
fault_record remove_faulty_platform();

#endif  // KNITPACK_TESTS_FAULTY_PLATFORM_H
