// faulty_platform.cpp -- the native platform with chosen calls failed.
#include "tests/support/faulty_platform.h"

#include <algorithm>
#include <map>
#include <set>

#include <unistd.h>

namespace {

fault_plan plan;
fault_record record;
std::set<void *> live_blocks;
DWORD injected_error = 0;
bool error_pending = false;

// Comes from the same rows as the platform_call enum, so a call's number is its index here.
const char *const CALL_NAMES[CALL_KINDS] = {
#define PLATFORM_CALL(entry, function, result, parameters) #entry,
#include "platform/calls.def"
};

// Counts and logs the call; true when it is to fail, leaving `error` as
// the last error -- the value a real failure of that call gives (0: the
// call reports its failure without one).
bool should_fail(platform_call call, DWORD error, int value = 0, HANDLE handle = nullptr)
{
    bool fail = false;
    // Calls outside the mask are logged below but neither counted nor failed. With failing_call 3
    // the third counted call fails, and when persistent the 4th, 5th and later ones too. With
    // failing_call 0 none fails, even when persistent, because of the test for more than 0.
    if ((plan.mask & mask_of(call)) != 0) {
        record.calls++;
        fail = plan.failing_call > 0 && (record.calls == plan.failing_call ||
                                         (plan.persistent && record.calls > plan.failing_call));
    }
    record.events.push_back({call, fail, value, handle, 0});
    // A new logged call makes an earlier injected error stale. Calls that skip this function, such
    // as release_memory, leave it readable, so cleanup before GetLastError does not lose it.
    error_pending = false;
    if (plan.before_call)
        plan.before_call(call);
    // Comes after the hook but before the native call, so the world is left as it stood just
    // before the call. The record dies with the process; whoever started it has only the exit
    // status to go by.
    if (fail && plan.kind == FAULT_DIE)
        _exit(FAULT_DIE_STATUS);
    if (!fail)
        return false;
    // Must run before the flag is set on the next step, as the flag is what keeps the name of the
    // first failure from being overwritten by later ones.
    if (!record.injected)
        record.injected_call = CALL_NAMES[call];
    record.injected = true;
    record.failures++;
    injected_error = error;
    error_pending = injected_error != 0;
    return true;
}

// A read or write cut short instead of failed.
bool cut_short(DWORD count)
{
    // A request for nothing cannot be shortened, so with FAULT_SHORT it fails outright instead. A
    // count of 512 moves 256, and a count of 1 moves 0 bytes and yet reports success.
    return plan.kind == FAULT_SHORT && count > 0;
}

}  // namespace

// The stand-ins, under the names calls.def gives the functions behind the
// table's entries.
namespace faulty {
namespace {

HANDLE create_file(const char *path, DWORD access, DWORD share, void *security, DWORD disposition,
                   DWORD flags, HANDLE template_file)
{
    HANDLE file = INVALID_HANDLE_VALUE;
    bool fail = should_fail(CALL_CreateFileA, ERROR_ACCESS_DENIED);
    // Taken after should_fail has added the entry. The reference holds only until another event is
    // added, as growing the vector may move its entries.
    call_event &event = record.events.back();
    if (!fail)
        file = platform_native.CreateFileA(path, access, share, security, disposition, flags,
                                           template_file);
    // The log checks below recognise an output by this handle and its access, so both are recorded
    // even when the open failed, with the handle then INVALID_HANDLE_VALUE.
    event.handle = file;
    event.access = access;
    return file;
}

BOOL read_file(HANDLE file, void *buffer, DWORD count, DWORD *done, void *overlapped)
{
    if (should_fail(CALL_ReadFile, ERROR_READ_FAULT, 0, file)) {
        if (cut_short(count)) {
            // A short read reports success, so no injected error may be left for GetLastError. The
            // record still counts it as a failure.
            error_pending = false;
            return platform_native.ReadFile(file, buffer, count / 2, done, overlapped);
        }
        if (done != nullptr)
            *done = 0;
        return FALSE;
    }
    return platform_native.ReadFile(file, buffer, count, done, overlapped);
}

BOOL write_file(HANDLE file, const void *buffer, DWORD count, DWORD *done, void *overlapped)
{
    if (should_fail(CALL_WriteFile, ERROR_DISK_FULL, 0, file)) {
        if (cut_short(count)) {
            error_pending = false;
            // Asked for 1000 bytes, this writes 500 and returns success, so only a caller that
            // compares `done` with its request notices.
            return platform_native.WriteFile(file, buffer, count / 2, done, overlapped);
        }
        if (done != nullptr)
            *done = 0;
        return FALSE;
    }
    return platform_native.WriteFile(file, buffer, count, done, overlapped);
}

BOOL flush_file_buffers(HANDLE file)
{
    if (should_fail(CALL_FlushFileBuffers, ERROR_WRITE_FAULT, 0, file))
        return FALSE;
    return platform_native.FlushFileBuffers(file);
}

// Cannot fail, so never counted; logged, since what may come before an
// output's flush depends on it.
void start_writeback(HANDLE file)
{
    // Logged directly and not through should_fail, which keeps it out of the count and leaves a
    // pending injected error in place.
    record.events.push_back({CALL_start_writeback, false, 0, file, 0});
    if (plan.before_call)
        plan.before_call(CALL_start_writeback);
    platform_native.start_writeback(file);
}

// A close that fails still gives the handle up, as a failed close does.
BOOL close_handle(HANDLE handle)
{
    // Decided first, but the native close runs either way, or each injected failure would leak a
    // handle. The injected error stays pending and hides whatever error the native close sets.
    bool fail = should_fail(CALL_CloseHandle, ERROR_WRITE_FAULT, 0, handle);
    BOOL closed = platform_native.CloseHandle(handle);
    return fail ? FALSE : closed;
}

DWORD set_file_pointer(HANDLE file, LONG distance, LONG *distance_high, DWORD method)
{
    // The failure value can also be the low half of a real position, so callers tell them apart by
    // GetLastError, which is why the injected error must not be 0. The same goes for GetFileSize
    // below.
    if (should_fail(CALL_SetFilePointer, ERROR_WRITE_FAULT, 0, file))
        return INVALID_SET_FILE_POINTER;
    return platform_native.SetFilePointer(file, distance, distance_high, method);
}

DWORD get_file_size(HANDLE file, DWORD *high)
{
    if (should_fail(CALL_GetFileSize, ERROR_READ_FAULT, 0, file))
        return INVALID_FILE_SIZE;
    return platform_native.GetFileSize(file, high);
}

BOOL delete_file(const char *path)
{
    if (should_fail(CALL_DeleteFileA, ERROR_ACCESS_DENIED))
        return FALSE;
    return platform_native.DeleteFileA(path);
}

// Failed: held open by another program, as a real one is.
BOOL move_file(const char *from, const char *to, DWORD flags)
{
    if (should_fail(CALL_MoveFileExA, ERROR_SHARING_VIOLATION))
        return FALSE;
    return platform_native.MoveFileExA(from, to, flags);
}

DWORD get_file_attributes(const char *path)
{
    if (should_fail(CALL_GetFileAttributesA, ERROR_ACCESS_DENIED))
        return INVALID_FILE_ATTRIBUTES;
    return platform_native.GetFileAttributesA(path);
}

BOOL identify_file(const char *path, file_identity *identity)
{
    if (should_fail(CALL_identify_file, ERROR_ACCESS_DENIED))
        return FALSE;
    return platform_native.identify_file(path, identity);
}

BOOL set_file_attributes(const char *path, DWORD attributes)
{
    if (should_fail(CALL_SetFileAttributesA, ERROR_ACCESS_DENIED))
        return FALSE;
    return platform_native.SetFileAttributesA(path, attributes);
}

BOOL set_file_time(HANDLE file, const FILETIME *creation, const FILETIME *access,
                   const FILETIME *write)
{
    if (should_fail(CALL_SetFileTime, ERROR_ACCESS_DENIED, 0, file))
        return FALSE;
    return platform_native.SetFileTime(file, creation, access, write);
}

HANDLE find_first_file(const char *pattern, WIN32_FIND_DATAA *found)
{
    if (should_fail(CALL_FindFirstFileA, ERROR_NOT_READY))
        return INVALID_HANDLE_VALUE;
    return platform_native.FindFirstFileA(pattern, found);
}

BOOL find_close(HANDLE search)
{
    bool fail = should_fail(CALL_FindClose, ERROR_INVALID_HANDLE, 0, search);
    BOOL closed = platform_native.FindClose(search);
    return fail ? FALSE : closed;
}

DWORD get_last_error(void)
{
    // Reading does not clear the injected error, so it can be asked for repeatedly until the next
    // counted or logged call that goes through should_fail.
    return error_pending ? injected_error : platform_native.GetLastError();
}

UINT get_drive_type(const char *path)
{
    if (should_fail(CALL_GetDriveTypeA, 0))
        return DRIVE_UNKNOWN;
    return platform_native.GetDriveTypeA(path);
}

DWORD get_current_directory(DWORD size, char *buffer)
{
    if (should_fail(CALL_GetCurrentDirectoryA, ERROR_ACCESS_DENIED))
        return 0;
    return platform_native.GetCurrentDirectoryA(size, buffer);
}

DWORD get_full_path_name(const char *path, DWORD size, char *buffer, char **file_part)
{
    if (should_fail(CALL_GetFullPathNameA, ERROR_ACCESS_DENIED))
        return 0;
    return platform_native.GetFullPathNameA(path, size, buffer, file_part);
}

HANDLE get_current_thread(void)
{
    return platform_native.GetCurrentThread();
}

int get_thread_priority(HANDLE thread)
{
    int priority = should_fail(CALL_GetThreadPriority, ERROR_INVALID_HANDLE)
                       ? THREAD_PRIORITY_ERROR_RETURN
                       : platform_native.GetThreadPriority(thread);
    // Filled in once the answer is known, so an injected failure is logged as
    // THREAD_PRIORITY_ERROR_RETURN.
    record.events.back().value = priority;
    return priority;
}

BOOL set_thread_priority(HANDLE thread, int priority)
{
    // The && keeps the native call from being made when the failure is injected, so the thread
    // keeps its priority.
    BOOL set = !should_fail(CALL_SetThreadPriority, ERROR_ACCESS_DENIED, priority) &&
               platform_native.SetThreadPriority(thread, priority);
    // Overwrites the injected flag with the real outcome, so a refusal by the native backend is
    // marked as failed too. The value logged stays the priority asked for.
    record.events.back().failed = !set;
    return set;
}

// The scripted keys never touch the terminal, so no bell either.
BOOL beep(DWORD, DWORD)
{
    return should_fail(CALL_Beep, 0) ? FALSE : TRUE;
}

// Failed: no key yet.
bool key_available(void)
{
    return !should_fail(CALL_key_available, 0);
}

// Failed: input has ended.
int read_key(void)
{
    // The event starts out with KEY_INPUT_ENDED, which is right for both ways of ending here. An
    // injected failure takes no key from the script: with one 'y' scripted and the first read
    // failed, a second read still gets the 'y'.
    if (should_fail(CALL_read_key, 0, KEY_INPUT_ENDED) || plan.keys.empty())
        return KEY_INPUT_ENDED;
    // Copied because pop_front destroys the queue's own entry, and its `before` function has yet
    // to run.
    scripted_key key = plan.keys.front();
    plan.keys.pop_front();
    if (key.before)
        key.before();
    record.events.back().value = key.code;
    return key.code;
}

// Failed: no folder.
const char *temp_folder(void)
{
    if (should_fail(CALL_temp_folder, 0))
        return nullptr;
    return platform_native.temp_folder();
}

// Failed: no memory.
void *allocate_zeroed(size_t size)
{
    if (should_fail(CALL_allocate_zeroed, 0))
        return nullptr;
    void *block = platform_native.allocate_zeroed(size);
    // A null from the native allocator is not tracked, so it cannot be counted as a leak.
    if (block != nullptr)
        live_blocks.insert(block);
    return block;
}

void release_memory(void *block)
{
    // Null is let through uncounted. A block allocated before the faulty platform was installed is
    // not in the set and counts as foreign, but it is still released below.
    if (block != nullptr && live_blocks.erase(block) == 0)
        record.foreign_releases++;
    platform_native.release_memory(block);
}

bool stderr_is_terminal(void)
{
    // Passed straight on, unlogged, as are the other calls that cannot fail; a pending injected
    // error survives them.
    return platform_native.stderr_is_terminal();
}

unsigned stderr_columns(void)
{
    return platform_native.stderr_columns();
}

uint64_t get_tick_count64(void)
{
    return platform_native.GetTickCount64();
}

BOOL random_bytes(void *buffer, size_t size)
{
    if (should_fail(CALL_random_bytes, ERROR_NOT_ENOUGH_MEMORY))
        return FALSE;
    return platform_native.random_bytes(buffer, size);
}

BOOL describe_file(HANDLE file, file_facts *facts)
{
    if (should_fail(CALL_describe_file, ERROR_ACCESS_DENIED, 0, file))
        return FALSE;
    return platform_native.describe_file(file, facts);
}

BOOL flush_folder(const char *folder)
{
    if (should_fail(CALL_flush_folder, ERROR_WRITE_FAULT))
        return FALSE;
    return platform_native.flush_folder(folder);
}

BOOL get_disk_free_space(const char *folder, uint64_t *free_to_caller)
{
    if (should_fail(CALL_GetDiskFreeSpaceExA, ERROR_NOT_READY))
        return FALSE;
    return platform_native.GetDiskFreeSpaceExA(folder, free_to_caller);
}

// Failed: the list is full.
BOOL remove_on_signal(const char *path)
{
    if (should_fail(CALL_remove_on_signal, ERROR_TOO_MANY_OPEN_FILES))
        return FALSE;
    return platform_native.remove_on_signal(path);
}

void keep_on_signal(const char *path)
{
    platform_native.keep_on_signal(path);
}

void hold_signals(bool hold)
{
    platform_native.hold_signals(hold);
}

}  // namespace
}  // namespace faulty

namespace {

const platform_table faulty_table = {
#define PLATFORM_CALL(entry, function, result, parameters) .entry = faulty::function,
#include "platform/calls.def"
};

}  // namespace

bool yes_was_read(const fault_record &record)
{
    for (const call_event &event : record.events) {
        // The kind is tested as well as the value, because other calls use the same field for
        // thread priorities.
        if (event.call == CALL_read_key && (event.value == 'y' || event.value == 'Y'))
            return true;
    }
    return false;
}

// Replays the log, keeping for each open output whether it has unflushed data. Create A, write A,
// create B is a breach; with start_writeback on A before B is created it is not, but a rename or
// prompt after that still is, until A is flushed.
std::vector<std::string> unflushed_outputs(const fault_record &record, bool closes_too)
{
    std::vector<std::string> breaches;
    // By output: written since its last good flush, and whether its writing
    // out was started since it was last written.
    std::map<HANDLE, bool> written;
    std::set<HANDLE> going_out;
    auto any_written = [&]() {
        return std::any_of(written.begin(), written.end(), [](const auto &o) { return o.second; });
    };
    // The weaker test, used for opening files only: an output whose writing out has started no
    // longer counts as waiting.
    auto any_waiting = [&]() {
        return std::any_of(written.begin(), written.end(), [&](const auto &o) {
            return o.second && going_out.count(o.first) == 0;
        });
    };
    for (size_t at = 0; at < record.events.size(); at++) {
        const call_event &event = record.events[at];
        std::string where = std::string(call_name(event.call)) + " (call " +
                            std::to_string(at + 1) + " of the log)";
        switch (event.call) {
        case CALL_CreateFileA:
            // Checked whether or not the open succeeded, since the attempt itself came too early.
            if (any_waiting())
                breaches.push_back("a file opened while an output waits for its flush: " + where);
            // Files opened only for reading, and failed opens, never enter the map, so later calls
            // on them are ignored.
            if (event.handle != INVALID_HANDLE_VALUE && (event.access & GENERIC_WRITE) != 0)
                written[event.handle] = false;
            break;
        case CALL_WriteFile:
            // A failed write counts too, as part of it may have reached the file. The count() test
            // matters: writing through [] would add handles that were not opened as outputs.
            if (written.count(event.handle) != 0)
                written[event.handle] = true;
            // New data is not covered by a writing out started earlier, so the output waits again.
            going_out.erase(event.handle);
            break;
        case CALL_start_writeback:
            if (written.count(event.handle) != 0)
                going_out.insert(event.handle);
            break;
        case CALL_FlushFileBuffers:
            // A failed flush leaves the output marked as written, so a rename or prompt that
            // follows is reported.
            if (written.count(event.handle) != 0 && !event.failed)
                written[event.handle] = false;
            break;
        case CALL_MoveFileExA:
            if (any_written())
                breaches.push_back("a rename while an output waits for its flush: " + where);
            break;
        case CALL_CloseHandle: {
            auto output = written.find(event.handle);
            if (output == written.end())
                break;
            if (output->second && closes_too)
                breaches.push_back("an output closed before its flush: " + where);
            // Forgotten even when the close failed, because the handle is given up either way and
            // its value may return for another file. An output closed unflushed therefore raises
            // no later breaches.
            written.erase(output);
            going_out.erase(event.handle);
            break;
        }
        case CALL_Beep:
        case CALL_key_available:
        case CALL_read_key:
            // Uses the stricter test: starting the writing out is not enough before the user is
            // asked, perhaps, to change disks.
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
                // The size before the push is the new output's index. If a handle value comes back
                // after a close, it is mapped to a new list and the first file's calls stay apart.
                open[event.handle] = outputs.size();
                outputs.push_back({CALL_CreateFileA});
            }
            continue;
        }
        auto output = open.find(event.handle);
        if (event.handle == nullptr || output == open.end())
            continue;
        outputs[output->second].push_back(event.call);
        // The close has been added to the list by now, so it ends the output's calls, also when it
        // was made to fail.
        if (event.call == CALL_CloseHandle)
            open.erase(output);
    }
    return outputs;
}

std::string calls_text(const std::vector<platform_call> &calls)
{
    std::string text;
    for (size_t i = 0; i < calls.size(); i++) {
        // Compares with the call just before, so only neighbours merge: two writes, a flush and a
        // write give "WriteFile FlushFileBuffers WriteFile".
        if (i > 0 && calls[i] == calls[i - 1])
            continue;
        text += (text.empty() ? "" : " ") + std::string(call_name(calls[i]));
    }
    return text;
}

const char *call_name(platform_call call)
{
    // CALL_KINDS is the number of kinds and not a call, so it gets "?" like other values out of
    // range.
    return call >= 0 && call < CALL_KINDS ? CALL_NAMES[call] : "?";
}

void install_faulty_platform(const fault_plan &new_plan)
{
    // A copy, because read_key removes keys as it goes; the caller's plan keeps its script for
    // another run.
    plan = new_plan;
    record = fault_record();
    // Forgets the tracked blocks without freeing them, so those from before this run are not
    // counted as its leaks.
    live_blocks.clear();
    error_pending = false;
    platform = faulty_table;
}

fault_record remove_faulty_platform()
{
    platform = platform_native;
    // Drops the keys and hooks, along with whatever their functions captured.
    plan = fault_plan();
    // Counted before the set is cleared. Blocks still in it are reported, not freed.
    record.unreleased_blocks = (int)live_blocks.size();
    live_blocks.clear();
    return record;
}
