// faulty_platform.cpp -- the native platform with one call failed in turn.
#include "tests/support/faulty_platform.h"

static fault_plan plan;
static fault_record record;
static DWORD injected_error = 0;
static bool error_pending = false;

// Counts the call; true when this is the one to fail.
static bool should_fail(const char *name)
{
    record.calls++;
    record.names.push_back(name);
    error_pending = false;
    if (record.calls != plan.failing_call)
        return false;
    record.injected = true;
    record.injected_call = name;
    return true;
}

static void fail_with(DWORD error)
{
    injected_error = error;
    error_pending = true;
}

static HANDLE faulty_create_file(const char *path, DWORD access, DWORD share, void *security,
                                 DWORD disposition, DWORD flags, HANDLE template_file)
{
    if (should_fail("CreateFileA")) {
        fail_with(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return platform_native.CreateFileA(path, access, share, security, disposition, flags,
                                       template_file);
}

static BOOL faulty_read_file(HANDLE file, void *buffer, DWORD count, DWORD *done, void *overlapped)
{
    if (should_fail("ReadFile")) {
        if (plan.kind == FAULT_SHORT && count > 0)
            return platform_native.ReadFile(file, buffer, count / 2, done, overlapped);
        if (done != nullptr)
            *done = 0;
        fail_with(ERROR_READ_FAULT);
        return FALSE;
    }
    return platform_native.ReadFile(file, buffer, count, done, overlapped);
}

static BOOL faulty_write_file(HANDLE file, const void *buffer, DWORD count, DWORD *done,
                              void *overlapped)
{
    if (should_fail("WriteFile")) {
        if (plan.kind == FAULT_SHORT && count > 0)
            return platform_native.WriteFile(file, buffer, count / 2, done, overlapped);
        if (done != nullptr)
            *done = 0;
        fail_with(ERROR_DISK_FULL);
        return FALSE;
    }
    return platform_native.WriteFile(file, buffer, count, done, overlapped);
}

static BOOL faulty_flush(HANDLE file)
{
    if (should_fail("FlushFileBuffers")) {
        fail_with(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return platform_native.FlushFileBuffers(file);
}

// A close that fails still gives the handle up, as a failed close does.
static BOOL faulty_close(HANDLE handle)
{
    bool fail = should_fail("CloseHandle");
    BOOL closed = platform_native.CloseHandle(handle);
    if (fail) {
        fail_with(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return closed;
}

static DWORD faulty_file_size(HANDLE file, DWORD *high)
{
    if (should_fail("GetFileSize")) {
        fail_with(ERROR_READ_FAULT);
        return INVALID_FILE_SIZE;
    }
    return platform_native.GetFileSize(file, high);
}

static BOOL faulty_delete(const char *path)
{
    if (should_fail("DeleteFileA")) {
        fail_with(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return platform_native.DeleteFileA(path);
}

static DWORD faulty_get_attributes(const char *path)
{
    if (should_fail("GetFileAttributesA")) {
        fail_with(ERROR_ACCESS_DENIED);
        return INVALID_FILE_ATTRIBUTES;
    }
    return platform_native.GetFileAttributesA(path);
}

static BOOL faulty_identify_file(const char *path, file_identity *identity)
{
    if (should_fail("identify_file")) {
        fail_with(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return platform_native.identify_file(path, identity);
}

static BOOL faulty_set_attributes(const char *path, DWORD attributes)
{
    if (should_fail("SetFileAttributesA")) {
        fail_with(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return platform_native.SetFileAttributesA(path, attributes);
}

static BOOL faulty_set_time(HANDLE file, const FILETIME *creation, const FILETIME *access,
                            const FILETIME *write)
{
    if (should_fail("SetFileTime")) {
        fail_with(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return platform_native.SetFileTime(file, creation, access, write);
}

static HANDLE faulty_find_first(const char *pattern, WIN32_FIND_DATAA *found)
{
    if (should_fail("FindFirstFileA")) {
        fail_with(ERROR_NOT_READY);
        return INVALID_HANDLE_VALUE;
    }
    return platform_native.FindFirstFileA(pattern, found);
}

static BOOL faulty_find_close(HANDLE search)
{
    bool fail = should_fail("FindClose");
    BOOL closed = platform_native.FindClose(search);
    if (fail) {
        fail_with(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return closed;
}

static DWORD faulty_last_error(void)
{
    return error_pending ? injected_error : platform_native.GetLastError();
}

static UINT faulty_drive_type(const char *path)
{
    if (should_fail("GetDriveTypeA"))
        return DRIVE_UNKNOWN;
    return platform_native.GetDriveTypeA(path);
}

static DWORD faulty_current_directory(DWORD size, char *buffer)
{
    if (should_fail("GetCurrentDirectoryA")) {
        fail_with(ERROR_ACCESS_DENIED);
        return 0;
    }
    return platform_native.GetCurrentDirectoryA(size, buffer);
}

static HANDLE faulty_current_thread(void)
{
    return platform_native.GetCurrentThread();
}

static int faulty_get_priority(HANDLE thread)
{
    if (should_fail("GetThreadPriority")) {
        fail_with(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    return platform_native.GetThreadPriority(thread);
}

static BOOL faulty_set_priority(HANDLE thread, int priority)
{
    if (should_fail("SetThreadPriority")) {
        fail_with(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return platform_native.SetThreadPriority(thread, priority);
}

// The scripted keys never touch the terminal, so no bell either.
static BOOL faulty_beep(DWORD, DWORD)
{
    return should_fail("Beep") ? FALSE : TRUE;
}

static bool faulty_key_available(void)
{
    return !should_fail("key_available");
}

static int faulty_read_key(void)
{
    if (should_fail("read_key") || plan.keys.empty())
        return KEY_INPUT_ENDED;
    scripted_key key = plan.keys.front();
    plan.keys.pop_front();
    if (key.before)
        key.before();
    return key.code;
}

static const char *faulty_temp_folder(void)
{
    if (should_fail("temp_folder"))
        return nullptr;
    return platform_native.temp_folder();
}

static void *faulty_allocate(size_t size)
{
    record.allocations++;
    if (record.allocations == plan.failing_allocation) {
        record.injected = true;
        record.injected_call = "allocate_zeroed";
        return nullptr;
    }
    return platform_native.allocate_zeroed(size);
}

static void faulty_release(void *block)
{
    platform_native.release_memory(block);
}

static BOOL faulty_describe_file(HANDLE file, file_facts *facts)
{
    if (should_fail("describe_file")) {
        fail_with(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return platform_native.describe_file(file, facts);
}

static BOOL faulty_disk_free_space(const char *folder, uint64_t *free_to_caller)
{
    if (should_fail("GetDiskFreeSpaceExA")) {
        fail_with(ERROR_NOT_READY);
        return FALSE;
    }
    return platform_native.GetDiskFreeSpaceExA(folder, free_to_caller);
}

static const platform_table faulty_table = {
    faulty_create_file,    faulty_read_file,         faulty_write_file,
    faulty_flush,          faulty_close,             faulty_file_size,
    faulty_delete,         faulty_get_attributes,    faulty_identify_file,
    faulty_set_attributes,
    faulty_set_time,       faulty_find_first,        faulty_find_close,
    faulty_last_error,     faulty_drive_type,        faulty_current_directory,
    faulty_current_thread, faulty_get_priority,      faulty_set_priority,
    faulty_beep,           faulty_key_available,     faulty_read_key,
    faulty_temp_folder,    faulty_allocate,          faulty_release,
    faulty_describe_file, faulty_disk_free_space,
};

void install_faulty_platform(const fault_plan &new_plan)
{
    plan = new_plan;
    record = fault_record();
    error_pending = false;
    platform = faulty_table;
}

fault_record remove_faulty_platform()
{
    platform = platform_native;
    plan = fault_plan();
    return record;
}
