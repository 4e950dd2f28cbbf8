// faulty_platform.h -- the real platform with chosen calls made to fail.
//
// Every call goes through to the native backend unless it is to fail: then
// it fails as a real failure would, with the error value the one table in
// faulty_platform.cpp gives that call, or, for a read or write, moves only
// part of what was asked. Which calls fail: the calls whose kind is in the
// plan's mask are counted, and the Nth of them fails -- once, or, in the
// persistent mode, with every later one as well. Keys come from a script,
// each able to change the world (swap a disk) before it is read.
#ifndef KNITPACK_TESTS_FAULTY_PLATFORM_H
#define KNITPACK_TESTS_FAULTY_PLATFORM_H

#include <stdint.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

// The calls of the platform table, one kind for each row of calls.def.
// GetLastError, GetCurrentThread, release_memory, stderr_is_terminal,
// stderr_columns, GetTickCount64, keep_on_signal and hold_signals cannot
// fail, and are neither counted nor logged; start_writeback cannot fail
// either, and is logged but never counted.
enum platform_call {
#define PLATFORM_CALL(entry, function, result, parameters) CALL_##entry,
#include "platform/calls.def"
    CALL_KINDS
};

typedef uint64_t call_mask;

inline call_mask mask_of(platform_call call)
{
    return (call_mask)1 << call;
}

static_assert(CALL_KINDS < 64, "a call mask has a bit for each kind of call");

const call_mask EVERY_CALL = ((call_mask)1 << CALL_KINDS) - 1;

// The name a call has in the platform table.
const char *call_name(platform_call call);

enum fault_kind {
    FAULT_FAIL,   // the call fails
    FAULT_SHORT,  // a read or write reports success having moved half
    FAULT_DIE,    // the process ends there, before the call, as a kill ends it
};

// The status a process ended by FAULT_DIE exits with (_exit: nothing of
// the program's own runs, no buffer is flushed).
const int FAULT_DIE_STATUS = 77 + 100;

struct scripted_key {
    int code;
    std::function<void()> before;  // runs just before the key is read; may be empty
};

struct fault_plan {
    call_mask mask = EVERY_CALL;  // the kinds of call that are counted and may fail
    int failing_call = 0;         // 1-based count over the calls in the mask; 0: none
    bool persistent = false;      // that call and every later one in the mask fail
    fault_kind kind = FAULT_FAIL;
    std::deque<scripted_key> keys;
    // Runs before each call that is logged, as the world changes under a run.
    std::function<void(platform_call)> before_call;
};

// One call as the program made it.
struct call_event {
    platform_call call;
    bool failed;  // refused: injected, or by the native backend
    // SetThreadPriority: the priority asked for; GetThreadPriority: the
    // answer; read_key: the key read, KEY_INPUT_ENDED when none was
    int value;
    // The handle the call was given, or the one CreateFileA gave
    // (INVALID_HANDLE_VALUE when it failed); null for calls without one.
    HANDLE handle;
    DWORD access;  // CreateFileA: the access asked for
};

struct fault_record {
    int calls = 0;                   // calls in the mask
    int failures = 0;                // calls that were made to fail
    bool injected = false;           // at least one was
    std::string injected_call;       // the name of the first
    std::vector<call_event> events;  // every call that can fail, in order
    int unreleased_blocks = 0;       // allocated during the run and never released
    int foreign_releases = 0;        // releases of blocks not allocated during the run
};

// What must reach the device before what: a file opened for writing and
// written is flushed before another file is opened (unless its writing out
// was started since it was last written: then it may wait), before any
// prompt (the beep and the wait for a key), before any rename, and -- when
// `closes_too`, for a run that ended well -- before it is closed. One line
// per breach, naming the call that came too early and where it stands in
// the log.
std::vector<std::string> unflushed_outputs(const fault_record &record, bool closes_too);

// For each file opened for writing, in the order they were opened: the
// calls made on it, from the CreateFileA that opened it to its close.
std::vector<std::vector<platform_call>> output_calls(const fault_record &record);

// The calls on one output as text, calls of a kind in a row taken as one
// ("CreateFileA WriteFile FlushFileBuffers ...").
std::string calls_text(const std::vector<platform_call> &calls);

// True when a Y or y was read: the one answer that lets a file at the
// destination go.
bool yes_was_read(const fault_record &record);

// Put the faulty platform in place for one run; remove_faulty_platform puts
// the native one back and returns what happened.
void install_faulty_platform(const fault_plan &plan);
fault_record remove_faulty_platform();

#endif  // KNITPACK_TESTS_FAULTY_PLATFORM_H
