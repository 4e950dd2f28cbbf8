// restore.cpp -- one restore run: the order of its phases, and the report
// that ends every run.
#include "restore/restore.h"

#include <stdio.h>
#include <string.h>

#include "console/console_text.h"
#include "console/texts.h"
#include "console/progress.h"
#include "restore/folder_state.h"
#include "restore/join.h"
#include "restore/locate.h"
#include "restore/repair.h"

static void repair_from_folder(restore_context *ctx);

int restore_slice_set(const char *source, const char *dest_folder)
{
    restore_context ctx;
    init_restore_context(&ctx, source, dest_folder);
    locate_first_slice(&ctx);
    // Without its slice 00 the set is only rebuilt; else it is joined first.
    if (ctx.result == RESTORE_OK && ctx.lost_first == nullptr)
        join_slices(&ctx);
    // A repair that fails then ends as a join that met a damaged slice.
    else if (ctx.result == RESTORE_OK)
        fail_phase(&ctx, RESTORE_READ_HEADER_FAILED, 0);
    // A whole set never gets here: its recovery files are not even looked for.
    if (ctx.result == RESTORE_READ_HEADER_FAILED || ctx.result == RESTORE_OPEN_SLICE_FAILED)
        repair_from_folder(&ctx);
    int status = report_outcome(&ctx);
    if (ctx.lost_first != nullptr) {
        release_survey(ctx.lost_first);
        platform.release_memory(ctx.lost_first);
    }
    return status;
}

static void close_file(HANDLE *file)
{
    if (*file != INVALID_HANDLE_VALUE)
        platform.CloseHandle(*file);
    *file = INVALID_HANDLE_VALUE;
}

static void rebuild_lost_slices(restore_context *ctx, char *path, const repair_survey &survey)
{
    uint32_t failed = 0;
    DWORD error = 0;
    rebuild_outcome outcome = rebuild_set(path, survey, ctx->dest_file, &failed, &error);
    if (outcome == REBUILD_DONE) {
        for (uint32_t l = 0; l < survey.plan->lost_count; l++) {
            next_slice_name(path, survey.plan->lost[l]);
            print_message("%s rebuilt from the recovery files.\n", path);
        }
        next_slice_name(path, 0);
        ctx->header = ctx->set.first;
        fail_phase(ctx, RESTORE_OK, 0);
        finish_destination(ctx);
        return;
    }
    // The destination is left unfinished, never stamped as the original.
    uint32_t k = survey.data_count;
    if (failed < k)
        next_slice_name(path, failed);
    else
        recovery_file_name(path, ctx->set.first.file_name, failed - k);
    say_rebuild_failure(outcome, path, "", ctx->dest_path, error, "the set was not repaired");
    next_slice_name(path, 0);
}

// After the join stopped at a missing or damaged slice: from a folder, the
// set's recovery files rebuild what is lost when enough of them are good.
// Whatever is not repaired keeps the join's outcome and message.
static void repair_from_folder(restore_context *ctx)
{
    if (ctx->set.first.seal != SEAL_INTACT || ctx->dest_file == INVALID_HANDLE_VALUE ||
        ctx->slice_path == nullptr)
        return;
    progress_erase();
    if (ctx->removable) {
        print_message("If the set has recovery files, they repair it only from a folder: copy "
                      "every disk, the recovery files' too, into one folder and restore from "
                      "there.\n");
        return;
    }
    // The slice the join stopped at is read again by the survey.
    if (ctx->slice_file != INVALID_HANDLE_VALUE) {
        platform.CloseHandle(ctx->slice_file);
        ctx->slice_file = INVALID_HANDLE_VALUE;
    }
    size_t length = strlen(ctx->slice_path);
    char *path = (char *)platform.allocate_zeroed(length + 1);
    if (path == nullptr) {
        print_message("Error allocating repair buffers\n");
        return;
    }
    memcpy(path, ctx->slice_path, length);
    next_slice_name(path, 0);
    repair_survey own_survey;
    repair_survey &survey = ctx->lost_first != nullptr ? *ctx->lost_first : own_survey;
    // Found through the recovery files, the set was judged already.
    int status = SURVEY_DONE;
    if (ctx->lost_first == nullptr)
        status = survey_set(path, ctx->set.first, &survey);
    if (status == SURVEY_NO_MEMORY)
        print_message("Error allocating repair buffers\n");
    else if (!survey.found && survey.refused_elsewhere > 0)
        print_message("%lu recovery file%s of another set or cut: refused.\n",
                      (unsigned long)survey.refused_elsewhere,
                      survey.refused_elsewhere == 1 ? "" : "s");
    else if (!survey.found)
        say_unopened(path, ctx->set.first, survey);
    else if (survey.outcome == REPAIR_TOO_FEW)
        say_more_needed(survey.more_needed);
    else if (survey.outcome == REPAIR_PLANNED)
        rebuild_lost_slices(ctx, path, survey);
    if (ctx->lost_first == nullptr)
        release_survey(&survey);
    platform.release_memory(path);
}

static void release(void *block_pointer)
{
    void **block = (void **)block_pointer;
    if (*block != nullptr)
        platform.release_memory(*block);
    *block = nullptr;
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
