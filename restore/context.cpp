// context.cpp -- the restore record as a run starts, and the steps every
// phase shares: ending a phase, opening a slice, reading its header.
#include "restore/context.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "console/console_text.h"
#include "console/progress.h"
#include "restore/slice_reading.h"

// Prepares the record that the locating and joining phases work on, and gives them their shared
// steps. A failure is only stored in the record, so the caller must still leave its phase. A slice
// has to be opened before its header is read.
void init_restore_context(restore_context *ctx, const char *source, const char *dest_folder)
{
    memset(ctx, 0, sizeof *ctx);
    ctx->source = source;
    ctx->dest_folder = dest_folder;
    ctx->drive[0] = '_';
    ctx->drive[1] = ':';
    ctx->drive[2] = '\0';
    ctx->slice_path = nullptr;
    ctx->dest_path = nullptr;
    // Zero from the memset would not do: the phases compare with this value to tell whether a
    // slice is open.
    ctx->slice_file = INVALID_HANDLE_VALUE;
    ctx->dest_file = INVALID_HANDLE_VALUE;
    ctx->transfer_buffer = nullptr;
    ctx->slice_index = 0;
    ctx->slices_after_last = 0;
    // One ahead of slice_index: slice 0 is on disk 1, and the join raises both together.
    ctx->disk_number = 1;
    ctx->remaining = 0;
    ctx->current_thread = platform.GetCurrentThread();
    ctx->last_error = 0;
    ctx->result = RESTORE_OK;
}

void fail_phase(restore_context *ctx, int result, DWORD last_error)
{
    ctx->result = result;
    ctx->last_error = last_error;
}

void fail_with_message(restore_context *ctx, int result, const char *format, ...)
{
    progress_erase();
    va_list arguments;
    va_start(arguments, format);
    vprint_message(format, arguments);
    va_end(arguments);
    fail_phase(ctx, result, 0);
}

bool open_slice_file(restore_context *ctx)
{
    ctx->slice_file = platform.CreateFileA(ctx->slice_path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // No failure is recorded here, since the join may still recover on a removable drive.
    return ctx->slice_file != INVALID_HANDLE_VALUE;
}

bool read_slice_header(restore_context *ctx, int failure)
{
    DWORD error = 0;
    if (read_slice_start(ctx->slice_file, &ctx->header, &error) != SLICE_WHOLE) {
        // The slice stays open; found_by_recovery closes it before its search.
        fail_phase(ctx, failure, error);
        return false;
    }
    return true;
}
