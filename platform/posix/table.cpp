// table.cpp -- the POSIX backend's operations, as the platform table.
#include "platform/posix/internal.h"

const platform_table platform_native = {
    .CreateFileA = backend::create_file,
    .ReadFile = backend::read_file,
    .WriteFile = backend::write_file,
    .FlushFileBuffers = backend::flush_file_buffers,
    .CloseHandle = backend::close_handle,
    .GetFileSize = backend::get_file_size,
    .DeleteFileA = backend::delete_file,
    .GetFileAttributesA = backend::get_file_attributes,
    .identify_file = backend::identify_file,
    .SetFileAttributesA = backend::set_file_attributes,
    .SetFileTime = backend::set_file_time,
    .FindFirstFileA = backend::find_first_file,
    .FindClose = backend::find_close,
    .GetLastError = backend::get_last_error,
    .GetDriveTypeA = backend::get_drive_type,
    .GetCurrentDirectoryA = backend::get_current_directory,
    .GetFullPathNameA = backend::get_full_path_name,
    .GetCurrentThread = backend::get_current_thread,
    .GetThreadPriority = backend::get_thread_priority,
    .SetThreadPriority = backend::set_thread_priority,
    .Beep = backend::beep,
    .key_available = backend::key_available,
    .read_key = backend::read_key,
    .temp_folder = backend::temp_folder,
    .allocate_zeroed = backend::allocate_zeroed,
    .release_memory = backend::release_memory,
    .stderr_is_terminal = backend::stderr_is_terminal,
    .GetTickCount64 = backend::get_tick_count64,
    .describe_file = backend::describe_file,
    .GetDiskFreeSpaceExA = backend::get_disk_free_space,
};

platform_table platform = platform_native;
