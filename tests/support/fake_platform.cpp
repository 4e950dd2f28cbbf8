// fake_platform.cpp -- the scripted platform double.
#include "tests/support/fake_platform.h"

#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

// Answers the program's platform calls from a script held in one shared state, touching no real
// files, keys or clock. install_fake_platform starts a fresh state and points `platform` at the
// fakes; the fakes then log into that state, take their answers from it or from fixed values, and
// note misuse as text instead of stopping. Tests set the script through fake_state after
// installing, since installing wipes it. TearDown turns leaked blocks and noted misuse into test
// failures, then puts the native platform back.
static fake_platform_state state;

fake_platform_state &fake_state()
{
    return state;
}

// Each call is logged under its entry's name, found from the name of the
// double's function that stands in for it.
static const std::map<std::string, std::string> ENTRY_NAMES = {
#define PLATFORM_CALL(entry, function, result, parameters) {#function, #entry},
#include "platform/calls.def"
};

static void log_call(const char *function)
{
    // A name that no row of calls.def gives makes at() throw std::out_of_range, so a fake that
    // does not match the table shows up at its first call.
    state.calls.push_back(ENTRY_NAMES.at(function));
}

// The double's operations, under the names calls.def gives the functions
// behind the table's entries.
namespace fake {
namespace {

HANDLE create_file(const char *, DWORD, DWORD, void *, DWORD, DWORD, HANDLE)
{
    log_call(__func__);
    state.last_error = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
}

BOOL read_file(HANDLE, void *, DWORD, DWORD *done, void *)
{
    log_call(__func__);
    // The count is cleared even though the call fails, so a caller that looks at it sees that
    // nothing moved.
    if (done != NULL)
        *done = 0;
    state.last_error = ERROR_READ_FAULT;
    return FALSE;
}

BOOL write_file(HANDLE, const void *, DWORD, DWORD *done, void *)
{
    log_call(__func__);
    if (done != NULL)
        *done = 0;
    state.last_error = ERROR_WRITE_FAULT;
    return FALSE;
}

BOOL flush_file_buffers(HANDLE)
{
    log_call(__func__);
    return TRUE;
}

BOOL flush_folder(const char *)
{
    log_call(__func__);
    return TRUE;
}

BOOL close_handle(HANDLE handle)
{
    log_call(__func__);
    if (handle == INVALID_HANDLE_VALUE)
        state.errors.push_back("CloseHandle of INVALID_HANDLE_VALUE");
    // Closed values are kept for the whole test, so a test that opens two files in turn must give
    // them different handle values, or the second close is reported as a repeat.
    if (std::find(state.closed.begin(), state.closed.end(), handle) != state.closed.end())
        state.errors.push_back("a handle closed twice");
    state.closed.push_back(handle);
    return TRUE;
}

DWORD set_file_pointer(HANDLE, LONG, LONG *distance_high, DWORD)
{
    log_call("SetFilePointer");
    if (distance_high != NULL)
        *distance_high = 0;
    return 0;
}

DWORD get_file_size(HANDLE, DWORD *high)
{
    log_call(__func__);
    if (high != NULL)
        *high = 0;
    return 309;
}

BOOL delete_file(const char *)
{
    log_call(__func__);
    return TRUE;
}

BOOL move_file(const char *, const char *, DWORD)
{
    log_call("MoveFileExA");
    return TRUE;
}

DWORD get_file_attributes(const char *)
{
    log_call(__func__);
    state.last_error = ERROR_FILE_NOT_FOUND;
    return INVALID_FILE_ATTRIBUTES;
}

BOOL identify_file(const char *, file_identity *)
{
    log_call(__func__);
    state.last_error = ERROR_FILE_NOT_FOUND;
    return FALSE;
}

BOOL set_file_attributes(const char *, DWORD)
{
    log_call(__func__);
    return TRUE;
}

BOOL set_file_time(HANDLE, const FILETIME *, const FILETIME *, const FILETIME *)
{
    log_call(__func__);
    return TRUE;
}

HANDLE find_first_file(const char *, WIN32_FIND_DATAA *)
{
    log_call(__func__);
    state.last_error = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
}

BOOL find_close(HANDLE)
{
    log_call(__func__);
    return TRUE;
}

DWORD get_last_error(void)
{
    // Not logged, and successful calls leave last_error alone, so the error of an earlier failure
    // can still be read after them.
    return state.last_error;
}

UINT get_drive_type(const char *path)
{
    log_call(__func__);
    state.drive_type_queries.push_back(path);
    // The match is on the exact text, so "A:" and "A:\" are different keys.
    auto it = state.drive_types.find(path);
    return it == state.drive_types.end() ? DRIVE_FIXED : it->second;
}

DWORD get_current_directory(DWORD size, char *buffer)
{
    log_call(__func__);
    if (state.current_directory_error != 0) {
        state.last_error = state.current_directory_error;
        return 0;
    }
    DWORD length = (DWORD)state.current_directory.size();
    // Follows the Windows contract: a buffer too small gets nothing and the answer is the size
    // needed with the terminator, while success returns the length without it. For "/work/sets"
    // (10 characters) a size of 10 returns 11, and a size of 11 copies 11 bytes and returns 10.
    if (length + 1 > size)
        return length + 1;
    memcpy(buffer, state.current_directory.c_str(), length + 1);
    return length;
}

DWORD get_full_path_name(const char *path, DWORD size, char *buffer, char **file_part)
{
    log_call(__func__);
    if (file_part != NULL)
        *file_part = NULL;
    // Only joins, without resolving "." or "..": "a.txt" in "/work/sets" becomes
    // "/work/sets/a.txt", and a path starting with a slash is kept as it is.
    std::string full = path[0] == '/' ? path : state.current_directory + "/" + path;
    DWORD length = (DWORD)full.size();
    if (length + 1 > size)
        return length + 1;
    memcpy(buffer, full.c_str(), length + 1);
    return length;
}

HANDLE get_current_thread(void)
{
    log_call(__func__);
    return (HANDLE)(intptr_t)-2;
}

int get_thread_priority(HANDLE)
{
    log_call(__func__);
    return THREAD_PRIORITY_NORMAL;
}

BOOL set_thread_priority(HANDLE, int)
{
    log_call(__func__);
    return TRUE;
}

BOOL beep(DWORD frequency, DWORD duration)
{
    log_call(__func__);
    if (frequency != 800 || duration != 200)
        state.errors.push_back("a beep other than 800 Hz for 200 ms");
    state.beeps++;
    // __fpending gives the bytes still held in stdout's buffer. Any left here would mean the user
    // hears the prompt before seeing its text.
    if (__fpending(stdout) != 0)
        state.errors.push_back("text still buffered when the beep sounded");
    return TRUE;
}

bool key_available(void)
{
    log_call(__func__);
    if (__fpending(stdout) != 0)
        state.errors.push_back("text still buffered while waiting for a key");
    // With unavailable_polls at 2 the answers are false, false, then true. True does not promise a
    // scripted key: read_key may still report that input has ended.
    if (state.unavailable_polls > 0) {
        state.unavailable_polls--;
        return false;
    }
    return true;
}

int read_key(void)
{
    log_call(__func__);
    if (state.keys.empty())
        return KEY_INPUT_ENDED;
    int key = state.keys.front();
    state.keys.pop_front();
    return key;
}

const char *temp_folder(void)
{
    log_call(__func__);
    return state.temp;
}

void *allocate_zeroed(size_t size)
{
    log_call(__func__);
    // Counted before the comparison, so fail_allocation_number 3 fails the third request only, and
    // 0 never matches because the first request already makes the count 1.
    state.allocations++;
    if (state.allocations == state.fail_allocation_number)
        return NULL;
    // calloc may return null for zero bytes, which would look like a failed allocation, so an
    // empty request gets one byte. The size recorded is still the one asked for.
    void *block = calloc(1, size == 0 ? 1 : size);
    state.live_blocks[block] = size;
    return block;
}

void release_memory(void *block)
{
    log_call(__func__);
    state.releases++;
    auto it = state.live_blocks.find(block);
    // Covers a second release, a pointer from elsewhere and null alike. Returning before free
    // keeps a double release from corrupting the heap, so the test can go on and report it.
    if (it == state.live_blocks.end()) {
        state.errors.push_back("release of a block that is not live");
        return;
    }
    state.live_blocks.erase(it);
    free(block);
}

bool stderr_is_terminal(void)
{
    log_call(__func__);
    return state.stderr_terminal;
}

unsigned stderr_columns(void)
{
    log_call("stderr_columns");
    return state.stderr_columns;
}

// Counts up, so each run's draws differ and every run repeats the last.
BOOL random_bytes(void *buffer, size_t size)
{
    log_call(__func__);
    // Lives outside the shared state, so a fresh install does not restart it; the values wrap from
    // 255 to 0.
    static unsigned char next = 0;
    for (size_t i = 0; i < size; i++)
        ((unsigned char *)buffer)[i] = next++;
    return TRUE;
}

uint64_t get_tick_count64(void)
{
    log_call(__func__);
    // The answer is taken before the step is added: from 100 with a step of 50, calls return 100,
    // 150, 200.
    uint64_t now = state.clock_ms;
    state.clock_ms += state.clock_step_ms;
    return now;
}

BOOL describe_file(HANDLE, file_facts *facts)
{
    log_call(__func__);
    memset(facts, 0, sizeof *facts);
    return TRUE;
}

BOOL get_disk_free_space(const char *, uint64_t *free_to_caller)
{
    log_call(__func__);
    *free_to_caller = 1457664;
    return TRUE;
}

BOOL remove_on_signal(const char *)
{
    log_call("remove_on_signal");
    return TRUE;
}

void start_writeback(HANDLE)
{
    log_call("start_writeback");
}

void keep_on_signal(const char *)
{
    log_call("keep_on_signal");
}

void hold_signals(bool hold)
{
    log_call(hold ? "hold_signals" : "release_signals");
}

}  // namespace
}  // namespace fake

// Built from the rows of calls.def, so a new row needs a function of that name in `fake` before
// this compiles.
static const platform_table fake_table = {
#define PLATFORM_CALL(entry, function, result, parameters) .entry = fake::function,
#include "platform/calls.def"
};

void install_fake_platform()
{
    // Must come before the reset, which drops the only record of blocks left over from an earlier
    // install.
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
    // Checked before the blocks are freed below, while the leak can still be seen.
    EXPECT_TRUE(state.live_blocks.empty())
        << state.live_blocks.size() << " block(s) never released";
    for (const std::string &error : state.errors)
        ADD_FAILURE() << error;
    for (auto &entry : state.live_blocks)
        free(entry.first);
    // Without this the next install would free the same blocks again.
    state.live_blocks.clear();
    remove_fake_platform();
}

int FakePlatformTest::call_count(const std::string &name) const
{
    // A misspelt name would otherwise count 0 and let a test expecting no calls pass.
    bool known = std::any_of(ENTRY_NAMES.begin(), ENTRY_NAMES.end(),
                             [&](const auto &entry) { return entry.second == name; });
    if (!known)
        ADD_FAILURE() << "no platform call is named " << name;
    return (int)std::count(state.calls.begin(), state.calls.end(), name);
}
