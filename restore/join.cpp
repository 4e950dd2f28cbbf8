// join.cpp -- open every slice in index order and append its data to the
// destination; finish the destination after the slice marked last.
#include <stdio.h>
#include <string.h>

#include "console/console_text.h"
#include "console/progress.h"
#include "console/prompts.h"
#include "restore/restore.h"

// What went wrong while a slice's data was moved; reported only once the
// slice is closed and the thread is back at its own priority.
struct copy_fault {
    bool reading;  // else writing or flushing
    DWORD error;
};

static bool read_data(restore_context *ctx, DWORD count, copy_fault *fault)
{
    DWORD done = 0;
    if (!platform.ReadFile(ctx->slice_file, ctx->transfer_buffer, count, &done, NULL)) {
        fault->reading = true;
        fault->error = platform.GetLastError();
        return false;
    }
    if (done < count) {  // the slice is shorter than its size said
        fault->reading = true;
        fault->error = ERROR_HANDLE_EOF;
        return false;
    }
    return true;
}

static bool write_data(restore_context *ctx, DWORD count, copy_fault *fault)
{
    DWORD done = 0;
    if (!platform.WriteFile(ctx->dest_file, ctx->transfer_buffer, count, &done, NULL)) {
        fault->reading = false;
        fault->error = platform.GetLastError();
        return false;
    }
    if (done < count) {
        fault->reading = false;
        fault->error = ERROR_DISK_FULL;
        return false;
    }
    return true;
}

// One pass moves a full chunk and, once less than a chunk is left, the rest.
static bool copy_slice_data(restore_context *ctx, copy_fault *fault)
{
    while (ctx->remaining > 0) {
        if (ctx->remaining >= ctx->chunk_size) {
            if (!read_data(ctx, ctx->chunk_size, fault) ||
                !write_data(ctx, ctx->chunk_size, fault))
                return false;
            ctx->bytes_restored += ctx->chunk_size;
            ctx->remaining -= ctx->chunk_size;
        }
        if (ctx->remaining < ctx->chunk_size) {
            if (!read_data(ctx, ctx->remaining, fault) ||
                !write_data(ctx, ctx->remaining, fault))
                return false;
            ctx->bytes_restored += ctx->remaining;
            ctx->remaining = 0;
        }
        memset(ctx->transfer_buffer, 0, ctx->chunk_size);
        progress_update(ctx->bytes_restored, ctx->slice_index);
    }
    return true;
}

// Opens the slice at slice_path and reads its header. In removable mode a
// disk without the slice, or with a slice of another set, is a wrong disk:
// the user is asked for the right one until it is in the drive.
static bool open_slice_of_set(restore_context *ctx)
{
    for (;;) {
        if (!open_slice_file(ctx)) {
            DWORD error = platform.GetLastError();
            if (!ctx->removable) {
                fail_phase(ctx, RESTORE_OPEN_SLICE_FAILED, error);
                return false;
            }
            ctx->last_error = error;
            recover_missing_slice(ctx);
            if (ctx->result != RESTORE_OK)
                return false;
        }
        ctx->last_error = 0;
        if (!read_slice_header(ctx, RESTORE_READ_HEADER_FAILED))
            return false;
        char difference[SET_DIFFERENCE_TEXT_SIZE];
        if (!describe_set_difference(&ctx->first_header, &ctx->header, difference,
                                     sizeof difference))
            return true;
        progress_erase();
        if (!ctx->removable) {
            print_message("%s is from another set: %s from the first slice's.\n", ctx->slice_path,
                   difference);
            fail_phase(ctx, RESTORE_READ_HEADER_FAILED, 0);
            return false;
        }
        platform.CloseHandle(ctx->slice_file);
        ctx->slice_file = INVALID_HANDLE_VALUE;
        print_message("\n%s is from another set: %s from the first slice's.\n", ctx->slice_path,
               difference);
        if (!prompt_for_disk(ctx->disk_number, ctx->drive)) {
            fail_phase(ctx, RESTORE_OPEN_SLICE_FAILED, 0);
            return false;
        }
    }
}

// The open slice's data length. More data than the set still lacks would
// make the file longer than the size it records; a slice of 4 GiB or more
// always holds more.
static bool measure_slice(restore_context *ctx)
{
    DWORD high = 0;
    DWORD low = platform.GetFileSize(ctx->slice_file, &high);
    if (low == INVALID_FILE_SIZE) {
        DWORD error = platform.GetLastError();
        if (error != ERROR_SUCCESS) {
            // Without a size the data length would be invented.
            fail_phase(ctx, RESTORE_READ_HEADER_FAILED, error);
            return false;
        }
    }
    uint64_t size = ((uint64_t)high << 32) | low;
    if (size < SLICE_HEADER_SIZE) {  // shortened since its header was read
        fail_phase(ctx, RESTORE_READ_HEADER_FAILED, ERROR_HANDLE_EOF);
        return false;
    }
    uint64_t data = size - SLICE_HEADER_SIZE;
    uint32_t missing = ctx->header.total_size > ctx->bytes_restored
                           ? ctx->header.total_size - ctx->bytes_restored
                           : 0;
    if (data > missing) {
        progress_erase();
        print_message("%s holds %llu data bytes, but the set lacks only %lu of its %lu bytes.\n",
               ctx->slice_path, (unsigned long long)data, (unsigned long)missing,
               (unsigned long)ctx->header.total_size);
        fail_phase(ctx, RESTORE_READ_HEADER_FAILED, 0);
        return false;
    }
    ctx->remaining = (uint32_t)data;
    return true;
}

// Times, close, attributes: the order in which none undoes another.
static void finish_destination(restore_context *ctx)
{
    const slice_header *header = &ctx->header;
    if (!platform.SetFileTime(ctx->dest_file, &header->creation_time,
                              &header->last_access_time, &header->last_write_time)) {
        fail_phase(ctx, RESTORE_SET_TIMES_FAILED, platform.GetLastError());
        return;
    }
    BOOL closed = platform.CloseHandle(ctx->dest_file);
    ctx->dest_file = INVALID_HANDLE_VALUE;
    if (!closed) {
        fail_phase(ctx, RESTORE_CLOSE_DEST_FAILED, platform.GetLastError());
        return;
    }
    if (!platform.SetFileAttributesA(ctx->dest_path, header->attributes))
        fail_phase(ctx, RESTORE_SET_ATTRIBUTES_FAILED, platform.GetLastError());
}

void join_slices(restore_context *ctx)
{
    ctx->bytes_restored = 0;
    ctx->slice_index = 0;
    ctx->chunk_size = CHUNK_SIZE;
    ctx->transfer_buffer = (unsigned char *)platform.allocate_zeroed(ctx->chunk_size);
    if (ctx->transfer_buffer == NULL) {
        fail_phase(ctx, RESTORE_NO_TRANSFER_BUFFER, 1);
        return;
    }
    progress_start(ctx->first_header.total_size);

    // Only a slice marked last ends the set, and only with the total reached:
    // a total reached before it still needs that slice, holding no data.
    for (;;) {
        if (!open_slice_of_set(ctx) || !measure_slice(ctx))
            return;

        // Lowered only when the priority to go back to is known.
        ctx->saved_priority = platform.GetThreadPriority(ctx->current_thread);
        bool lowered = ctx->saved_priority != THREAD_PRIORITY_ERROR_RETURN &&
                       platform.SetThreadPriority(ctx->current_thread, THREAD_PRIORITY_LOWEST);
        copy_fault fault = {false, 0};
        bool copied = copy_slice_data(ctx, &fault);
        if (copied && !platform.FlushFileBuffers(ctx->dest_file)) {
            copied = false;
            fault.reading = false;
            fault.error = platform.GetLastError();
        }
        platform.CloseHandle(ctx->slice_file);
        ctx->slice_file = INVALID_HANDLE_VALUE;
        ctx->slice_index++;
        ctx->disk_number++;
        // Set back before any prompt; only a refusal of this very call can
        // leave the thread lowered.
        if (lowered)
            platform.SetThreadPriority(ctx->current_thread, ctx->saved_priority);
        if (!copied) {
            progress_erase();
            // The slice's name is still the one that failed.
            if (fault.reading) {
                print_message("Error reading data from %s = %ld\n", ctx->slice_path, (long)fault.error);
                fail_phase(ctx, RESTORE_READ_HEADER_FAILED, 0);
            } else {
                print_message("Error writing %s = %ld\n", ctx->dest_path, (long)fault.error);
                fail_phase(ctx, RESTORE_CLOSE_DEST_FAILED, 0);
            }
            return;
        }
        if (ctx->header.last_slice == 1 && ctx->bytes_restored < ctx->header.total_size) {
            // Finishing would stamp an incomplete file with the original's
            // times; leave it as written and say what is missing.
            progress_erase();
            print_message("%s is marked as the last slice, but the set holds only %lu of %lu bytes.\n",
                   ctx->slice_path, (unsigned long)ctx->bytes_restored,
                   (unsigned long)ctx->header.total_size);
            fail_phase(ctx, RESTORE_READ_HEADER_FAILED, 0);
            return;
        }
        if (ctx->slice_index <= LAST_SLICE_INDEX)
            next_slice_name(ctx->slice_path, ctx->slice_index);

        if (ctx->header.last_slice == 1) {
            finish_destination(ctx);
            return;
        }
        // Said before a disk is asked for that no name could be given.
        if (ctx->slice_index > LAST_SLICE_INDEX) {
            progress_erase();
            print_message("The set needs more than %lu slices; slice names end at 99.\n",
                   (unsigned long)LAST_SLICE_INDEX + 1);
            fail_phase(ctx, RESTORE_OPEN_SLICE_FAILED, 0);
            return;
        }
        if (ctx->removable && !prompt_for_disk(ctx->disk_number, ctx->drive)) {
            fail_phase(ctx, RESTORE_OPEN_SLICE_FAILED, 0);
            return;
        }
    }
}
