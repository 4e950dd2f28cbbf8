// restore.cpp -- one restore run: the order of its phases, and the report
// that ends every run.
#include "restore/restore.h"

#include <stdio.h>

#include "console/console_text.h"
#include "console/texts.h"
#include "console/progress.h"
#include "restore/folder_state.h"
#include "restore/join.h"
#include "restore/locate.h"

int restore_slice_set(const char *source, const char *dest_folder)
{
    restore_context ctx;
    init_restore_context(&ctx, source, dest_folder);
    locate_first_slice(&ctx);
    if (ctx.result == RESTORE_OK)
        join_slices(&ctx);
    return report_outcome(&ctx);
}

static void close_file(HANDLE *file)
{
    if (*file != INVALID_HANDLE_VALUE)
        platform.CloseHandle(*file);
    *file = INVALID_HANDLE_VALUE;
}

static void release(void *block_pointer)
{
    void **block = (void **)block_pointer;
    if (*block != NULL)
        platform.release_memory(*block);
    *block = NULL;
}

// The row's message; only the entry row gets here, since the message
// clears last_error for every row after it. Its handles are closed with
// every other at the end of the report.
static void report_failure(restore_context *ctx, int row)
{
    long error = (long)ctx->last_error;
    switch (row) {
    case RESTORE_SET_ATTRIBUTES_FAILED:
        print_message("Error setting attributes on %s = %ld\n", ctx->dest_path, error);
        break;
    case RESTORE_CLOSE_DEST_FAILED:
        print_message("Error closing %s = %ld\n", ctx->dest_path, error);
        break;
    case RESTORE_SET_TIMES_FAILED:
        print_message("Error setting date/time on %s = %ld\n", ctx->dest_path, error);
        break;
    case RESTORE_READ_HEADER_FAILED:
        print_message("Error reading header from %s = %ld\n", ctx->slice_path, error);
        break;
    case RESTORE_OPEN_SLICE_FAILED:
        print_message("The file, %s, could not be opened.\n", ctx->slice_path);
        break;
    case RESTORE_NO_TRANSFER_BUFFER:
        print_message("Error allocating transfer buffer\n");
        break;
    case RESTORE_OPEN_DEST_FAILED:
        print_message("Error opening %s = %ld\n", ctx->dest_path, error);
        break;
    case RESTORE_NO_DEST_PATH:
        print_message("Error allocating dest file path buffer\n");
        break;
    case RESTORE_CLOSE_FIRST_SLICE_FAILED:
        print_message("Error closing %s = %ld\n", ctx->slice_path, error);
        break;
    case RESTORE_READ_FIRST_HEADER_FAILED:
        print_message("Error reading header from %s = %ld\n", ctx->slice_path, error);
        break;
    case RESTORE_NO_FIRST_SLICE:
        print_message("Could not find the first file of a slice set in %s.\n", ctx->source);
        print_usage();
        break;
    case RESTORE_NO_SOURCE_PATH:
        print_message("Error allocating source file path buffer\n");
        break;
    }
    ctx->last_error = 0;
}

int report_outcome(restore_context *ctx)
{
    static const int ladder[] = {
        RESTORE_OK,
        RESTORE_SET_ATTRIBUTES_FAILED,
        RESTORE_CLOSE_DEST_FAILED,
        RESTORE_SET_TIMES_FAILED,
        RESTORE_READ_HEADER_FAILED,
        RESTORE_OPEN_SLICE_FAILED,
        RESTORE_NO_TRANSFER_BUFFER,
        RESTORE_OPEN_DEST_FAILED,
        RESTORE_NO_DEST_PATH,
        RESTORE_CLOSE_FIRST_SLICE_FAILED,
        RESTORE_READ_FIRST_HEADER_FAILED,
        RESTORE_NO_FIRST_SLICE,
        RESTORE_NO_SOURCE_PATH,
    };
    const size_t rows = sizeof ladder / sizeof ladder[0];
    // The copy is over, whatever its outcome: the line goes before the message.
    progress_finish();
    size_t entry = 0;
    while (entry < rows && ladder[entry] != ctx->result)
        entry++;

    for (size_t i = entry; i < rows; i++) {
        int row = ladder[i];
        // Slices a fixed drive holds past the set's last are no part of it.
        if (row == RESTORE_OK && ctx->slice_index > 0)
            say_slices_after_last(ctx->slice_path, ctx->slice_index - 1, ctx->slices_after_last);
        if (row == RESTORE_OK)
            print_message("%s Successfully restored to %s\n", ctx->header.file_name,
                   ctx->dest_folder);
        else if (ctx->last_error != 0)
            report_failure(ctx, row);

        if (row == RESTORE_OPEN_SLICE_FAILED)
            release(&ctx->transfer_buffer);
        else if (row == RESTORE_OPEN_DEST_FAILED)
            release(&ctx->dest_path);
        else if (row == RESTORE_NO_FIRST_SLICE)
            release(&ctx->slice_path);
    }

    // Whatever handle a run still holds is closed here, whichever row the
    // report entered at.
    close_file(&ctx->slice_file);
    close_file(&ctx->dest_file);
    flush_messages();
    return ctx->result;
}
