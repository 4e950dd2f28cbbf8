// join.cpp -- open every slice in index order and append its data to the
// destination; finish the destination after the slice marked last.
#include <stdio.h>
#include <string.h>

#include "console/console_text.h"
#include "console/progress.h"
#include "console/prompts.h"
#include "console/verdicts.h"
#include "restore/context.h"
#include "restore/folder_state.h"
#include "restore/recover.h"
#include "restore/slice_reading.h"

// What went wrong while a slice's data was moved; reported only once the
// slice is closed and the thread is back at its own priority.
struct copy_fault {
    bool reading;  // else writing or flushing
    DWORD error;
};

static bool read_data(restore_context *ctx, DWORD count, copy_fault *fault)
{
    // A short read: the slice is shorter than its size said.
    if (!read_in_full(ctx->slice_file, ctx->transfer_buffer, count, &fault->error)) {
        fault->reading = true;
        return false;
    }
    // Unsealed data is passed on as it is, at no cost.
    if (ctx->header.seal == SEAL_INTACT)
        ctx->data_checksum = checksum_data(ctx->data_checksum, ctx->transfer_buffer, count);
    return true;
}

static bool write_data(restore_context *ctx, DWORD count, copy_fault *fault)
{
    if (!write_in_full(ctx->dest_file, ctx->transfer_buffer, count, &fault->error)) {
        fault->reading = false;
        return false;
    }
    return true;
}

// One pass moves a full chunk and, once less than a chunk is left, the rest.
static bool copy_slice_data(restore_context *ctx, copy_fault *fault)
{
    while (ctx->remaining > 0) {
        if (ctx->remaining >= ctx->chunk_size) {
            if (!read_data(ctx, ctx->chunk_size, fault) || !write_data(ctx, ctx->chunk_size, fault))
                return false;
            ctx->bytes_restored += ctx->chunk_size;
            ctx->remaining -= ctx->chunk_size;
        }
        if (ctx->remaining < ctx->chunk_size) {
            if (!read_data(ctx, ctx->remaining, fault) || !write_data(ctx, ctx->remaining, fault))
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
// disk without the slice, with a slice of another set (another cut of the
// same file too), or with another slice of this set, is a wrong disk: the
// user is asked for the right one until it is in the drive. On a fixed
// drive those are left to the set's rules.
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
        if (!ctx->removable)
            return true;
        bool other_set = describe_set_difference(&ctx->set.first, &ctx->header, nullptr, 0);
        bool misplaced = describe_seal_place(&ctx->set, &ctx->header, nullptr, 0);
        if (!other_set && !misplaced)
            return true;
        progress_erase();
        platform.CloseHandle(ctx->slice_file);
        ctx->slice_file = INVALID_HANDLE_VALUE;
        judged_slice slice = {ctx->slice_path, &ctx->header, 0, 0};
        print_set_verdict(LEAD_NEW_LINE, other_set ? SET_FROM_ANOTHER_SET : SET_OUT_OF_PLACE,
                          &ctx->set, &slice);
        if (!prompt_for_disk(ctx->disk_number, ctx->drive)) {
            fail_phase(ctx, RESTORE_OPEN_SLICE_FAILED, 0);
            return false;
        }
    }
}

// The open slice's data length: its size less the header, in full, so a
// slice of 4 GiB or more is never taken for a small one.
static bool measure_slice(restore_context *ctx, uint64_t *data_length)
{
    // Without a size the data length would be invented; a slice shortened
    // since its header was read holds no data to join.
    DWORD error = 0;
    if (measure_slice_data(ctx->slice_file, data_length, &error) != SLICE_WHOLE) {
        fail_phase(ctx, RESTORE_READ_HEADER_FAILED, error);
        return false;
    }
    return true;
}

// Stops the join with `result`, saying why the set's rules stop it at the
// open slice.
static void stop_with_verdict(restore_context *ctx, int result, set_verdict verdict,
                              uint64_t data_length)
{
    progress_erase();
    judged_slice slice = {ctx->slice_path, &ctx->header, data_length, 0};
    print_set_verdict(LEAD_NONE, verdict, &ctx->set, &slice);
    fail_phase(ctx, result, 0);
}

// Says why the set's rules refuse the open slice before any of its data is
// copied; false when they let it be copied.
static bool refuse_before_copy(restore_context *ctx, set_verdict verdict, uint64_t data_length)
{
    switch (verdict) {
    case SET_SEAL_BROKEN:
    case SET_OUT_OF_PLACE:
    case SET_FROM_ANOTHER_SET:
    case SET_DATA_BEYOND_TOTAL:
    case SET_NO_LAST_SLICE:
        stop_with_verdict(ctx, RESTORE_READ_HEADER_FAILED, verdict, data_length);
        return true;
    case SET_GOES_ON:
    case SET_WHOLE:
    case SET_LAST_TOO_EARLY:  // said once its data is in the file
    case SET_TOO_MANY_SLICES:
    case SET_SLICE_MISSING:  // never for a slice that is open
        return false;
    }
    return false;
}

// Times, close, attributes: the order in which none undoes another.
void finish_destination(restore_context *ctx)
{
    const slice_header *header = &ctx->header;
    if (!platform.SetFileTime(ctx->dest_file, &header->creation_time, &header->last_access_time,
                              &header->last_write_time)) {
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
    if (ctx->transfer_buffer == nullptr) {
        fail_phase(ctx, RESTORE_NO_TRANSFER_BUFFER, 1);
        return;
    }
    // The set was started when its first header was read.
    progress_start(ctx->set.first.total_size);

    for (;;) {
        uint64_t data_length = 0;
        if (!open_slice_of_set(ctx) || !measure_slice(ctx, &data_length))
            return;
        set_verdict verdict = judge_slice(&ctx->set, &ctx->header, data_length);
        if (refuse_before_copy(ctx, verdict, data_length))
            return;
        ctx->remaining = (uint32_t)data_length;
        ctx->data_checksum = 0;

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
            // The slice's name is still the one that failed.
            if (fault.reading)
                fail_with_message(ctx, RESTORE_READ_HEADER_FAILED,
                                  "Error reading data from %s = %ld\n", ctx->slice_path,
                                  (long)fault.error);
            else
                fail_with_message(ctx, RESTORE_CLOSE_DEST_FAILED, "Error writing %s = %ld\n",
                                  ctx->dest_path, (long)fault.error);
            return;
        }
        if (!data_fits_seal(&ctx->header, ctx->data_checksum)) {
            // Its data is in the file, which is left unfinished: never
            // stamped as the original.
            progress_erase();
            print_data_damaged(LEAD_NONE, ctx->slice_path);
            fail_phase(ctx, RESTORE_READ_HEADER_FAILED, 0);
            return;
        }
        if (verdict == SET_LAST_TOO_EARLY) {
            // Finishing would stamp an incomplete file with the original's
            // times; leave it as written and say what is missing.
            stop_with_verdict(ctx, RESTORE_READ_HEADER_FAILED, verdict, data_length);
            return;
        }
        if (ctx->slice_index <= LAST_SLICE_INDEX)
            next_slice_name(ctx->slice_path, ctx->slice_index);

        if (verdict == SET_WHOLE) {
            // Looked at before the file is finished, which is the run's last step.
            if (!ctx->removable)
                ctx->slices_after_last =
                    count_slices_after_last(ctx->slice_path, ctx->slice_index - 1);
            finish_destination(ctx);
            return;
        }
        // Said before a disk is asked for that no name could be given.
        if (verdict == SET_TOO_MANY_SLICES) {
            stop_with_verdict(ctx, RESTORE_OPEN_SLICE_FAILED, verdict, data_length);
            return;
        }
        if (ctx->removable && !prompt_for_disk(ctx->disk_number, ctx->drive)) {
            fail_phase(ctx, RESTORE_OPEN_SLICE_FAILED, 0);
            return;
        }
    }
}
