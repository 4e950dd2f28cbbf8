// recover.cpp -- in removable mode, report what the inserted disk holds and
// ask for the right one until the slice opens.
#include <stdio.h>
#include <string.h>

#include "console/console_text.h"
#include "console/progress.h"
#include "console/prompts.h"
#include "restore/context.h"

// Says which disk is in the drive, judged by the first slice name found there.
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
    if (search == INVALID_HANDLE_VALUE) {
        print_message("\nThe current disk in %s does not have a slice file on it.\n", ctx->source);
    } else {
        int found_disk = slice_index_from_name(found.cFileName) + 1;
        print_message("\nYou need to insert Disk #%d.  You inserted Disk #%d.\n",
                      (int)ctx->disk_number, found_disk);
        platform.FindClose(search);
    }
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
