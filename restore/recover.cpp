// recover.cpp -- in removable mode, report what the inserted disk holds and
// ask for the right one until the slice opens.
#include <stdio.h>
#include <string.h>

#include "console/console_text.h"
#include "console/progress.h"
#include "console/prompts.h"
#include "recovery/recovery_file.h"
#include "restore/context.h"

// True when the file at `path` starts with a recovery file's mark.
static bool holds_recovery_mark(const char *path)
{
    HANDLE file = platform.CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    unsigned char start[4];
    DWORD error = 0;
    bool read = read_in_full(file, start, sizeof start, &error);
    platform.CloseHandle(file);
    return read && has_recovery_mark(start, sizeof start);
}

// Says which disk is in the drive, judged by the first name found there of
// the slice's form: another slice's disk by its number, a disk of the
// set's recovery files as such (it is no data disk, whatever its letters
// spell), anything else as no slice.
static void describe_inserted_disk(const restore_context *ctx)
{
    progress_erase();
    size_t length = strlen(ctx->slice_path);
    char *pattern = (char *)platform.allocate_zeroed(length + 1);
    if (pattern == nullptr)
        return;  // the prompt still follows; only the description is lost
    memcpy(pattern, ctx->slice_path, length);
    if (length >= 2) {
        pattern[length - 1] = '?';
        pattern[length - 2] = '?';
    }
    WIN32_FIND_DATAA found;
    memset(&found, 0, sizeof found);
    HANDLE search = platform.FindFirstFileA(pattern, &found);
    const char *name = found.cFileName;
    size_t name_length = strnlen(name, sizeof found.cFileName);
    bool digits = name_length >= 2 && name[name_length - 2] >= '0' &&
                  name[name_length - 2] <= '9' && name[name_length - 1] >= '0' &&
                  name[name_length - 1] <= '9';
    bool recovery = false;
    if (search != INVALID_HANDLE_VALUE) {
        platform.FindClose(search);
        if (!digits && name_length >= 2 && length >= 2) {
            // The name as found, at the slice's place.
            pattern[length - 2] = name[name_length - 2];
            pattern[length - 1] = name[name_length - 1];
            recovery = is_recovery_name(ctx->slice_path, pattern) && holds_recovery_mark(pattern);
        }
    }
    if (digits && search != INVALID_HANDLE_VALUE)
        print_message("\nYou need to insert Disk #%d.  You inserted Disk #%d.\n",
                      (int)ctx->disk_number, slice_index_from_name(name) + 1);
    else if (recovery)
        print_message("\nYou need to insert Disk #%d.  You inserted a disk of recovery files "
                      "(%s): they repair a set only from a folder.\n",
                      (int)ctx->disk_number, pattern);
    else
        print_message("\nThe current disk in %s does not have a slice file on it.\n", ctx->source);
    platform.release_memory(pattern);
}

void recover_missing_slice(restore_context *ctx)
{
    for (;;) {
        describe_inserted_disk(ctx);
        if (!prompt_for_disk(ctx->disk_number, ctx->drive)) {
            fail_phase(ctx, RESTORE_OPEN_SLICE_FAILED, 0);
            return;
        }
        if (open_slice_file(ctx))
            return;
        ctx->last_error = platform.GetLastError();
    }
}
