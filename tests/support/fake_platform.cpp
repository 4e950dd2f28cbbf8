// fake_platform.cpp -- the scripted platform double.
#include "tests/support/fake_platform.h"

#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

static fake_platform_state state;

fake_platform_state &fake_state()
{
    return state;
}

static void log_call(const char *name)
{
    state.calls.push_back(name);
}

static HANDLE fake_create_file(const char *, DWORD, DWORD, void *, DWORD, DWORD, HANDLE)
{
    log_call("CreateFileA");
    state.last_error = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
}

static BOOL fake_read_file(HANDLE, void *, DWORD, DWORD *done, void *)
{
    log_call("ReadFile");
    if (done != NULL)
        *done = 0;
    state.last_error = ERROR_READ_FAULT;
    return FALSE;
}

static BOOL fake_write_file(HANDLE, const void *, DWORD, DWORD *done, void *)
{
    log_call("WriteFile");
    if (done != NULL)
        *done = 0;
    state.last_error = ERROR_WRITE_FAULT;
    return FALSE;
}

static BOOL fake_flush(HANDLE)
{
    log_call("FlushFileBuffers");
    return TRUE;
}

static BOOL fake_close(HANDLE handle)
{
    log_call("CloseHandle");
    if (handle == INVALID_HANDLE_VALUE)
        state.errors.push_back("CloseHandle of INVALID_HANDLE_VALUE");
    if (std::find(state.closed.begin(), state.closed.end(), handle) != state.closed.end())
        state.errors.push_back("a handle closed twice");
    state.closed.push_back(handle);
    return TRUE;
}

static DWORD fake_file_size(HANDLE, DWORD *high)
{
    log_call("GetFileSize");
    if (high != NULL)
        *high = 0;
    return 309;
}

static BOOL fake_delete(const char *)
{
    log_call("DeleteFileA");
    return TRUE;
}

static BOOL fake_move(const char *, const char *, DWORD)
{
    log_call("MoveFileExA");
    return TRUE;
}

static DWORD fake_get_attributes(const char *)
{
    log_call("GetFileAttributesA");
    state.last_error = ERROR_FILE_NOT_FOUND;
    return INVALID_FILE_ATTRIBUTES;
}

static BOOL fake_identify_file(const char *, file_identity *)
{
    log_call("identify_file");
    state.last_error = ERROR_FILE_NOT_FOUND;
    return FALSE;
}

static BOOL fake_set_attributes(const char *, DWORD)
{
    log_call("SetFileAttributesA");
    return TRUE;
}

static BOOL fake_set_time(HANDLE, const FILETIME *, const FILETIME *, const FILETIME *)
{
    log_call("SetFileTime");
    return TRUE;
}

static HANDLE fake_find_first(const char *, WIN32_FIND_DATAA *)
{
    log_call("FindFirstFileA");
    state.last_error = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
}

static BOOL fake_find_close(HANDLE)
{
    log_call("FindClose");
    return TRUE;
}

static DWORD fake_last_error(void)
{
    return state.last_error;
}

static UINT fake_drive_type(const char *path)
{
    log_call("GetDriveTypeA");
    state.drive_type_queries.push_back(path);
    auto it = state.drive_types.find(path);
    return it == state.drive_types.end() ? DRIVE_FIXED : it->second;
}

static DWORD fake_current_directory(DWORD size, char *buffer)
{
    log_call("GetCurrentDirectoryA");
    if (state.current_directory_error != 0) {
        state.last_error = state.current_directory_error;
        return 0;
    }
    DWORD length = (DWORD)state.current_directory.size();
    if (length + 1 > size)
        return length + 1;
    memcpy(buffer, state.current_directory.c_str(), length + 1);
    return length;
}

static DWORD fake_full_path(const char *path, DWORD size, char *buffer, char **file_part)
{
    log_call("GetFullPathNameA");
    if (file_part != NULL)
        *file_part = NULL;
    std::string full = path[0] == '/' ? path : state.current_directory + "/" + path;
    DWORD length = (DWORD)full.size();
    if (length + 1 > size)
        return length + 1;
    memcpy(buffer, full.c_str(), length + 1);
    return length;
}

static HANDLE fake_current_thread(void)
{
    log_call("GetCurrentThread");
    return (HANDLE)(intptr_t)-2;
}

static int fake_get_priority(HANDLE)
{
    log_call("GetThreadPriority");
    return THREAD_PRIORITY_NORMAL;
}

static BOOL fake_set_priority(HANDLE, int)
{
    log_call("SetThreadPriority");
    return TRUE;
}

static BOOL fake_beep(DWORD frequency, DWORD duration)
{
    log_call("Beep");
    if (frequency != 800 || duration != 200)
        state.errors.push_back("a beep other than 800 Hz for 200 ms");
    state.beeps++;
    if (__fpending(stdout) != 0)
        state.errors.push_back("text still buffered when the beep sounded");
    return TRUE;
}

static bool fake_key_available(void)
{
    log_call("key_available");
    if (__fpending(stdout) != 0)
        state.errors.push_back("text still buffered while waiting for a key");
    if (state.unavailable_polls > 0) {
        state.unavailable_polls--;
        return false;
    }
    return true;
}

static int fake_read_key(void)
{
    log_call("read_key");
    if (state.keys.empty())
        return KEY_INPUT_ENDED;
    int key = state.keys.front();
    state.keys.pop_front();
    return key;
}

static const char *fake_temp_folder(void)
{
    log_call("temp_folder");
    return state.temp;
}

static void *fake_allocate(size_t size)
{
    log_call("allocate_zeroed");
    state.allocations++;
    if (state.allocations == state.fail_allocation_number)
        return NULL;
    void *block = calloc(1, size == 0 ? 1 : size);
    state.live_blocks[block] = size;
    return block;
}

static void fake_release(void *block)
{
    log_call("release_memory");
    state.releases++;
    auto it = state.live_blocks.find(block);
    if (it == state.live_blocks.end()) {
        state.errors.push_back("release of a block that is not live");
        return;
    }
    state.live_blocks.erase(it);
    free(block);
}

static bool fake_stderr_is_terminal(void)
{
    log_call("stderr_is_terminal");
    return state.stderr_terminal;
}

static unsigned fake_stderr_columns(void)
{
    log_call("stderr_columns");
    return state.stderr_columns;
}

static uint64_t fake_tick_count(void)
{
    log_call("GetTickCount64");
    uint64_t now = state.clock_ms;
    state.clock_ms += state.clock_step_ms;
    return now;
}

static BOOL fake_describe_file(HANDLE, file_facts *facts)
{
    log_call("describe_file");
    memset(facts, 0, sizeof *facts);
    return TRUE;
}

static BOOL fake_disk_free_space(const char *, uint64_t *free_to_caller)
{
    log_call("GetDiskFreeSpaceExA");
    *free_to_caller = 1457664;
    return TRUE;
}

static BOOL fake_remove_on_signal(const char *)
{
    log_call("remove_on_signal");
    return TRUE;
}

static void fake_keep_on_signal(const char *)
{
    log_call("keep_on_signal");
}

static void fake_hold_signals(bool hold)
{
    log_call(hold ? "hold_signals" : "release_signals");
}

static const platform_table fake_table = {
    .CreateFileA = fake_create_file,
    .ReadFile = fake_read_file,
    .WriteFile = fake_write_file,
    .FlushFileBuffers = fake_flush,
    .CloseHandle = fake_close,
    .GetFileSize = fake_file_size,
    .DeleteFileA = fake_delete,
    .MoveFileExA = fake_move,
    .GetFileAttributesA = fake_get_attributes,
    .identify_file = fake_identify_file,
    .SetFileAttributesA = fake_set_attributes,
    .SetFileTime = fake_set_time,
    .FindFirstFileA = fake_find_first,
    .FindClose = fake_find_close,
    .GetLastError = fake_last_error,
    .GetDriveTypeA = fake_drive_type,
    .GetCurrentDirectoryA = fake_current_directory,
    .GetFullPathNameA = fake_full_path,
    .GetCurrentThread = fake_current_thread,
    .GetThreadPriority = fake_get_priority,
    .SetThreadPriority = fake_set_priority,
    .Beep = fake_beep,
    .key_available = fake_key_available,
    .read_key = fake_read_key,
    .temp_folder = fake_temp_folder,
    .allocate_zeroed = fake_allocate,
    .release_memory = fake_release,
    .stderr_is_terminal = fake_stderr_is_terminal,
    .stderr_columns = fake_stderr_columns,
    .GetTickCount64 = fake_tick_count,
    .describe_file = fake_describe_file,
    .GetDiskFreeSpaceExA = fake_disk_free_space,
    .remove_on_signal = fake_remove_on_signal,
    .keep_on_signal = fake_keep_on_signal,
    .hold_signals = fake_hold_signals,
};

void install_fake_platform()
{
    for (auto &entry : state.live_blocks)
        free(entry.first);
    state = fake_platform_state();
    platform = fake_table;
}

void remove_fake_platform()
{
    platform = platform_native;
}

void FakePlatformTest::SetUp()
{
    install_fake_platform();
}

void FakePlatformTest::TearDown()
{
    EXPECT_TRUE(state.live_blocks.empty()) << state.live_blocks.size() << " block(s) never released";
    for (const std::string &error : state.errors)
        ADD_FAILURE() << error;
    for (auto &entry : state.live_blocks)
        free(entry.first);
    state.live_blocks.clear();
    remove_fake_platform();
}

int FakePlatformTest::call_count(const std::string &name) const
{
    return (int)std::count(state.calls.begin(), state.calls.end(), name);
}
