// faulty_platform.cpp -- the native platform with chosen calls failed.
#include "tests/support/faulty_platform.h"

#include <stdlib.h>

#include <set>

namespace {

// What a failure of each call leaves as the last error: the value a real
// failure of that kind gives. 0: the call reports its failure without one.
struct call_fault {
    platform_call call;
    const char *name;
    DWORD error;
};

const call_fault CALL_FAULTS[CALL_KINDS] = {
    {CALL_CREATE_FILE, "CreateFileA", ERROR_ACCESS_DENIED},
    {CALL_READ_FILE, "ReadFile", ERROR_READ_FAULT},
    {CALL_WRITE_FILE, "WriteFile", ERROR_DISK_FULL},
    {CALL_FLUSH, "FlushFileBuffers", ERROR_WRITE_FAULT},
    {CALL_CLOSE, "CloseHandle", ERROR_WRITE_FAULT},
    {CALL_FILE_SIZE, "GetFileSize", ERROR_READ_FAULT},
    {CALL_DELETE, "DeleteFileA", ERROR_ACCESS_DENIED},
    {CALL_GET_ATTRIBUTES, "GetFileAttributesA", ERROR_ACCESS_DENIED},
    {CALL_IDENTIFY_FILE, "identify_file", ERROR_ACCESS_DENIED},
    {CALL_SET_ATTRIBUTES, "SetFileAttributesA", ERROR_ACCESS_DENIED},
    {CALL_SET_TIME, "SetFileTime", ERROR_ACCESS_DENIED},
    {CALL_FIND_FIRST, "FindFirstFileA", ERROR_NOT_READY},
    {CALL_FIND_CLOSE, "FindClose", ERROR_INVALID_HANDLE},
    {CALL_DRIVE_TYPE, "GetDriveTypeA", 0},  // DRIVE_UNKNOWN
    {CALL_CURRENT_DIRECTORY, "GetCurrentDirectoryA", ERROR_ACCESS_DENIED},
    {CALL_FULL_PATH, "GetFullPathNameA", ERROR_ACCESS_DENIED},
    {CALL_GET_PRIORITY, "GetThreadPriority", ERROR_INVALID_HANDLE},
    {CALL_SET_PRIORITY, "SetThreadPriority", ERROR_ACCESS_DENIED},
    {CALL_BEEP, "Beep", 0},
    {CALL_KEY_AVAILABLE, "key_available", 0},  // no key yet
    {CALL_READ_KEY, "read_key", 0},            // input has ended
    {CALL_TEMP_FOLDER, "temp_folder", 0},      // no folder
    {CALL_ALLOCATE, "allocate_zeroed", 0},     // no memory
    {CALL_DESCRIBE_FILE, "describe_file", ERROR_ACCESS_DENIED},
    {CALL_DISK_FREE_SPACE, "GetDiskFreeSpaceExA", ERROR_NOT_READY},
    {CALL_MOVE, "MoveFileExA", ERROR_SHARING_VIOLATION},
    {CALL_REMOVE_ON_SIGNAL, "remove_on_signal", ERROR_NOT_ENOUGH_MEMORY},
};

fault_plan plan;
fault_record record;
std::set<void *> live_blocks;
DWORD injected_error = 0;
bool error_pending = false;

// Counts the call; true when it is to fail, with its error value pending.
bool should_fail(platform_call call, int value = 0)
{
    bool fail = false;
    if ((plan.mask & mask_of(call)) != 0) {
        record.calls++;
        fail = plan.failing_call > 0 &&
               (record.calls == plan.failing_call ||
                (plan.persistent && record.calls > plan.failing_call));
    }
    record.events.push_back({call, fail, value});
    error_pending = false;
    if (!fail)
        return false;
    if (!record.injected)
        record.injected_call = CALL_FAULTS[call].name;
    record.injected = true;
    record.failures++;
    injected_error = CALL_FAULTS[call].error;
    error_pending = injected_error != 0;
    return true;
}

// A read or write cut short instead of failed.
bool cut_short(DWORD count)
{
    return plan.kind == FAULT_SHORT && count > 0;
}

HANDLE faulty_create_file(const char *path, DWORD access, DWORD share, void *security,
                          DWORD disposition, DWORD flags, HANDLE template_file)
{
    if (should_fail(CALL_CREATE_FILE))
        return INVALID_HANDLE_VALUE;
    return platform_native.CreateFileA(path, access, share, security, disposition, flags,
                                       template_file);
}

BOOL faulty_read_file(HANDLE file, void *buffer, DWORD count, DWORD *done, void *overlapped)
{
    if (should_fail(CALL_READ_FILE)) {
        if (cut_short(count)) {
            error_pending = false;
            return platform_native.ReadFile(file, buffer, count / 2, done, overlapped);
        }
        if (done != nullptr)
            *done = 0;
        return FALSE;
    }
    return platform_native.ReadFile(file, buffer, count, done, overlapped);
}

BOOL faulty_write_file(HANDLE file, const void *buffer, DWORD count, DWORD *done,
                       void *overlapped)
{
    if (should_fail(CALL_WRITE_FILE)) {
        if (cut_short(count)) {
            error_pending = false;
            return platform_native.WriteFile(file, buffer, count / 2, done, overlapped);
        }
        if (done != nullptr)
            *done = 0;
        return FALSE;
    }
    return platform_native.WriteFile(file, buffer, count, done, overlapped);
}

BOOL faulty_flush(HANDLE file)
{
    if (should_fail(CALL_FLUSH))
        return FALSE;
    return platform_native.FlushFileBuffers(file);
}

// A close that fails still gives the handle up, as a failed close does.
BOOL faulty_close(HANDLE handle)
{
    bool fail = should_fail(CALL_CLOSE);
    BOOL closed = platform_native.CloseHandle(handle);
    return fail ? FALSE : closed;
}

DWORD faulty_file_size(HANDLE file, DWORD *high)
{
    if (should_fail(CALL_FILE_SIZE))
        return INVALID_FILE_SIZE;
    return platform_native.GetFileSize(file, high);
}

BOOL faulty_delete(const char *path)
{
    if (should_fail(CALL_DELETE))
        return FALSE;
    return platform_native.DeleteFileA(path);
}

BOOL faulty_move(const char *from, const char *to, DWORD flags)
{
    if (should_fail(CALL_MOVE))
        return FALSE;
    return platform_native.MoveFileExA(from, to, flags);
}

DWORD faulty_get_attributes(const char *path)
{
    if (should_fail(CALL_GET_ATTRIBUTES))
        return INVALID_FILE_ATTRIBUTES;
    return platform_native.GetFileAttributesA(path);
}

BOOL faulty_identify_file(const char *path, file_identity *identity)
{
    if (should_fail(CALL_IDENTIFY_FILE))
        return FALSE;
    return platform_native.identify_file(path, identity);
}

BOOL faulty_set_attributes(const char *path, DWORD attributes)
{
    if (should_fail(CALL_SET_ATTRIBUTES))
        return FALSE;
    return platform_native.SetFileAttributesA(path, attributes);
}

BOOL faulty_set_time(HANDLE file, const FILETIME *creation, const FILETIME *access,
                     const FILETIME *write)
{
    if (should_fail(CALL_SET_TIME))
        return FALSE;
    return platform_native.SetFileTime(file, creation, access, write);
}

HANDLE faulty_find_first(const char *pattern, WIN32_FIND_DATAA *found)
{
    if (should_fail(CALL_FIND_FIRST))
        return INVALID_HANDLE_VALUE;
    return platform_native.FindFirstFileA(pattern, found);
}

BOOL faulty_find_close(HANDLE search)
{
    bool fail = should_fail(CALL_FIND_CLOSE);
    BOOL closed = platform_native.FindClose(search);
    return fail ? FALSE : closed;
}

DWORD faulty_last_error(void)
{
    return error_pending ? injected_error : platform_native.GetLastError();
}

UINT faulty_drive_type(const char *path)
{
    if (should_fail(CALL_DRIVE_TYPE))
        return DRIVE_UNKNOWN;
    return platform_native.GetDriveTypeA(path);
}

DWORD faulty_current_directory(DWORD size, char *buffer)
{
    if (should_fail(CALL_CURRENT_DIRECTORY))
        return 0;
    return platform_native.GetCurrentDirectoryA(size, buffer);
}

DWORD faulty_full_path(const char *path, DWORD size, char *buffer, char **file_part)
{
    if (should_fail(CALL_FULL_PATH))
        return 0;
    return platform_native.GetFullPathNameA(path, size, buffer, file_part);
}

HANDLE faulty_current_thread(void)
{
    return platform_native.GetCurrentThread();
}

int faulty_get_priority(HANDLE thread)
{
    int priority = should_fail(CALL_GET_PRIORITY) ? THREAD_PRIORITY_ERROR_RETURN
                                                   : platform_native.GetThreadPriority(thread);
    record.events.back().value = priority;
    return priority;
}

BOOL faulty_set_priority(HANDLE thread, int priority)
{
    BOOL set = !should_fail(CALL_SET_PRIORITY, priority) &&
               platform_native.SetThreadPriority(thread, priority);
    record.events.back().failed = !set;
    return set;
}

// The scripted keys never touch the terminal, so no bell either.
BOOL faulty_beep(DWORD, DWORD)
{
    return should_fail(CALL_BEEP) ? FALSE : TRUE;
}

bool faulty_key_available(void)
{
    return !should_fail(CALL_KEY_AVAILABLE);
}

int faulty_read_key(void)
{
    if (should_fail(CALL_READ_KEY, KEY_INPUT_ENDED) || plan.keys.empty())
        return KEY_INPUT_ENDED;
    scripted_key key = plan.keys.front();
    plan.keys.pop_front();
    if (key.before)
        key.before();
    record.events.back().value = key.code;
    return key.code;
}

const char *faulty_temp_folder(void)
{
    if (should_fail(CALL_TEMP_FOLDER))
        return nullptr;
    return platform_native.temp_folder();
}

void *faulty_allocate(size_t size)
{
    if (should_fail(CALL_ALLOCATE))
        return nullptr;
    void *block = platform_native.allocate_zeroed(size);
    if (block != nullptr)
        live_blocks.insert(block);
    return block;
}

void faulty_release(void *block)
{
    if (block != nullptr && live_blocks.erase(block) == 0)
        record.foreign_releases++;
    platform_native.release_memory(block);
}

// Neither can fail, so neither is counted.
bool faulty_stderr_is_terminal(void)
{
    return platform_native.stderr_is_terminal();
}

unsigned faulty_stderr_columns(void)
{
    return platform_native.stderr_columns();
}

uint64_t faulty_tick_count(void)
{
    return platform_native.GetTickCount64();
}

BOOL faulty_describe_file(HANDLE file, file_facts *facts)
{
    if (should_fail(CALL_DESCRIBE_FILE))
        return FALSE;
    return platform_native.describe_file(file, facts);
}

BOOL faulty_disk_free_space(const char *folder, uint64_t *free_to_caller)
{
    if (should_fail(CALL_DISK_FREE_SPACE))
        return FALSE;
    return platform_native.GetDiskFreeSpaceExA(folder, free_to_caller);
}

BOOL faulty_remove_on_signal(const char *path)
{
    if (should_fail(CALL_REMOVE_ON_SIGNAL))
        return FALSE;
    return platform_native.remove_on_signal(path);
}

// Neither can fail, so neither is counted.
void faulty_keep_on_signal(const char *path)
{
    platform_native.keep_on_signal(path);
}

void faulty_hold_signals(bool hold)
{
    platform_native.hold_signals(hold);
}

const platform_table faulty_table = {
    .CreateFileA = faulty_create_file,
    .ReadFile = faulty_read_file,
    .WriteFile = faulty_write_file,
    .FlushFileBuffers = faulty_flush,
    .CloseHandle = faulty_close,
    .GetFileSize = faulty_file_size,
    .DeleteFileA = faulty_delete,
    .MoveFileExA = faulty_move,
    .GetFileAttributesA = faulty_get_attributes,
    .identify_file = faulty_identify_file,
    .SetFileAttributesA = faulty_set_attributes,
    .SetFileTime = faulty_set_time,
    .FindFirstFileA = faulty_find_first,
    .FindClose = faulty_find_close,
    .GetLastError = faulty_last_error,
    .GetDriveTypeA = faulty_drive_type,
    .GetCurrentDirectoryA = faulty_current_directory,
    .GetFullPathNameA = faulty_full_path,
    .GetCurrentThread = faulty_current_thread,
    .GetThreadPriority = faulty_get_priority,
    .SetThreadPriority = faulty_set_priority,
    .Beep = faulty_beep,
    .key_available = faulty_key_available,
    .read_key = faulty_read_key,
    .temp_folder = faulty_temp_folder,
    .allocate_zeroed = faulty_allocate,
    .release_memory = faulty_release,
    .stderr_is_terminal = faulty_stderr_is_terminal,
    .stderr_columns = faulty_stderr_columns,
    .GetTickCount64 = faulty_tick_count,
    .describe_file = faulty_describe_file,
    .GetDiskFreeSpaceExA = faulty_disk_free_space,
    .remove_on_signal = faulty_remove_on_signal,
    .keep_on_signal = faulty_keep_on_signal,
    .hold_signals = faulty_hold_signals,
};

}  // namespace

bool yes_was_read(const fault_record &record)
{
    for (const call_event &event : record.events) {
        if (event.call == CALL_READ_KEY && (event.value == 'y' || event.value == 'Y'))
            return true;
    }
    return false;
}

const char *call_name(platform_call call)
{
    return call >= 0 && call < CALL_KINDS ? CALL_FAULTS[call].name : "?";
}

void install_faulty_platform(const fault_plan &new_plan)
{
    for (int call = 0; call < CALL_KINDS; ++call) {
        if (CALL_FAULTS[call].call != call)
            abort();  // the table is out of order
    }
    plan = new_plan;
    record = fault_record();
    live_blocks.clear();
    error_pending = false;
    platform = faulty_table;
}

fault_record remove_faulty_platform()
{
    platform = platform_native;
    plan = fault_plan();
    record.unreleased_blocks = (int)live_blocks.size();
    live_blocks.clear();
    return record;
}
