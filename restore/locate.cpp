// locate.cpp -- find the first slice, read its header, create the destination.
#include <stdio.h>
#include <string.h>

#include "console/console_text.h"
#include "console/prompts.h"
#include "format/set_rules.h"
#include "restore/folder_state.h"
#include "restore/locate.h"
#include "restore/repair.h"
#include "restore/set_lookup.h"

// A source without a colon lies on the drive its full path names (the
// current drive, for a relative path), not always on the current drive.
static void settle_drive(restore_context *ctx)
{
    char letter = ctx->source[0];
    if (strchr(ctx->source, ':') == nullptr) {
        letter = '\0';
        DWORD needed = platform.GetFullPathNameA(ctx->source, 0, nullptr, nullptr);
        char *full = needed > 0 ? (char *)platform.allocate_zeroed(needed) : nullptr;
        if (full != nullptr) {
            platform.GetFullPathNameA(ctx->source, needed, full, nullptr);
            letter = full[0];
            platform.release_memory(full);
        }
    }
    ctx->drive[0] = letter;
    ctx->drive[1] = ':';
    ctx->drive[2] = '\0';
    ctx->removable = platform.GetDriveTypeA(ctx->drive) == DRIVE_REMOVABLE;
}

// What a search that matched nothing may also end with.
static const DWORD NO_MORE_FILES = 18;  // ERROR_NO_MORE_FILES

// Folder form: the first name ending in 00 that a search of the folder gives.
// A folder below a removable drive's root needs its separator as much as any.
static first_slice_outcome find_in_folder(const char *source, first_slice *found)
{
    size_t source_length = strlen(source);
    char *pattern = (char *)platform.allocate_zeroed(source_length + 5);
    if (pattern == nullptr)
        return FIRST_SLICE_NO_MEMORY;
    join_folder_and_name(pattern, source, "*00");

    WIN32_FIND_DATAA match;
    memset(&match, 0, sizeof match);
    HANDLE search = platform.FindFirstFileA(pattern, &match);
    if (search == INVALID_HANDLE_VALUE) {
        found->error = platform.GetLastError();
        platform.release_memory(pattern);
        // Found nothing, or failed to look: access denied, a pattern too long.
        bool nothing = found->error == ERROR_FILE_NOT_FOUND || found->error == NO_MORE_FILES;
        return nothing ? FIRST_SLICE_NOT_IN_FOLDER : FIRST_SLICE_SEARCH_FAILED;
    }
    platform.release_memory(pattern);

    size_t name_length = strnlen(match.cFileName, sizeof match.cFileName);
    found->path = (char *)platform.allocate_zeroed(source_length + name_length + 2);
    if (found->path == nullptr) {
        platform.FindClose(search);
        return FIRST_SLICE_NO_MEMORY;
    }
    join_folder_and_name(found->path, source, "");
    strncat(found->path, match.cFileName, name_length);
    platform.FindClose(search);
    return FIRST_SLICE_FOUND;
}

// File form: the source names a slice of the set, or the original file.
static first_slice_outcome name_first_slice(const char *source, first_slice *found)
{
    size_t source_length = strlen(source);
    // With fewer than two characters there is no index to rewrite.
    if (source_length < 2)
        return FIRST_SLICE_NAME_TOO_SHORT;
    char *path = (char *)platform.allocate_zeroed(source_length + 1);
    if (path == nullptr)
        return FIRST_SLICE_NO_MEMORY;
    memcpy(path, source, source_length);
    next_slice_name(path, 0);
    // Any other failure is left to the open, which reports its own error.
    if (platform.GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES &&
        platform.GetLastError() == ERROR_FILE_NOT_FOUND) {
        platform.release_memory(path);
        return FIRST_SLICE_ABSENT;
    }
    found->path = path;
    return FIRST_SLICE_FOUND;
}

first_slice_outcome find_first_slice(const char *source, first_slice *found)
{
    found->path = nullptr;
    found->error = 0;
    DWORD attributes = platform.GetFileAttributesA(source);
    found->in_folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return found->in_folder ? find_in_folder(source, found) : name_first_slice(source, found);
}

// Slice 00 is missing, or its header cannot be read or no longer fits its
// seal (`first_path` is its path; null for a folder that holds none): in a
// folder, the set's recovery files may still find the set and rebuild it.
// True when they can, with the set's slice 00 and header taken from them;
// otherwise says why not, when they were there, and the run goes on to
// fail as it would without them.
static bool found_by_recovery(restore_context *ctx, const char *first_path)
{
    if (ctx->removable)
        return false;
    // Slice 00, when it opened, is read again by the survey.
    if (ctx->slice_file != INVALID_HANDLE_VALUE)
        platform.CloseHandle(ctx->slice_file);
    ctx->slice_file = INVALID_HANDLE_VALUE;
    set_lookup found;
    set_lookup_outcome outcome = find_set_by_recovery(ctx->source, first_path, &found);
    // No set found, or no memory to look: the run fails as without them.
    if (outcome == LOOKUP_AMBIGUOUS)
        say_ambiguous_lookup(found);
    repair_survey *survey = nullptr;
    bool planned = false;
    if (outcome == LOOKUP_FOUND) {
        survey = (repair_survey *)platform.allocate_zeroed(sizeof(repair_survey));
        int status = survey == nullptr ? SURVEY_NO_MEMORY
                                       : survey_set(found.slice_path, found.first, survey);
        if (status == SURVEY_DONE && survey->found && survey->outcome == REPAIR_TOO_FEW)
            say_more_needed(survey->more_needed);
        planned = status == SURVEY_DONE && survey->found && survey->outcome == REPAIR_PLANNED;
    }
    if (!planned) {
        if (survey != nullptr) {
            release_survey(survey);
            platform.release_memory(survey);
        }
        release_lookup(&found);
        return false;
    }
    if (ctx->slice_path != nullptr)
        platform.release_memory(ctx->slice_path);
    ctx->slice_path = found.slice_path;
    ctx->header = found.first;
    start_set(&ctx->set, &ctx->header);
    ctx->lost_first = survey;
    fail_phase(ctx, RESTORE_OK, 0);
    return true;
}

// The source's first slice into slice_path, or the outcome that says why
// there is none.
static bool take_first_slice(restore_context *ctx)
{
    first_slice found;
    first_slice_outcome outcome = find_first_slice(ctx->source, &found);
    ctx->source_is_file = !found.in_folder;
    ctx->slice_path = found.path;
    switch (outcome) {
    case FIRST_SLICE_FOUND:
        return true;
    case FIRST_SLICE_NO_MEMORY:
        fail_phase(ctx, RESTORE_NO_SOURCE_PATH, 1);
        return false;
    case FIRST_SLICE_NOT_IN_FOLDER:
        if (found_by_recovery(ctx, nullptr))
            return true;
        fail_phase(ctx, RESTORE_NO_FIRST_SLICE, found.error);
        return false;
    case FIRST_SLICE_SEARCH_FAILED:  // the message is the one for no slice
        fail_phase(ctx, RESTORE_NO_FIRST_SLICE, found.error);
        return false;
    case FIRST_SLICE_ABSENT:
        if (found_by_recovery(ctx, ctx->source))
            return true;
        if (ctx->names_original) {
            print_message("There is no slice set corresponding to %s in %s.\n", ctx->source,
                          ctx->dest_folder);
            fail_phase(ctx, RESTORE_NO_FIRST_SLICE, 0);
            return false;
        }
        break;
    case FIRST_SLICE_NAME_TOO_SHORT:
        break;
    }
    print_message("In %s, %s is not a valid starting file for Knitpack.\n", ctx->dest_folder,
                  ctx->source);
    fail_phase(ctx, RESTORE_NO_FIRST_SLICE, 0);
    return false;
}

static bool read_first_header(restore_context *ctx)
{
    if (!open_slice_file(ctx)) {
        fail_phase(ctx, RESTORE_NO_FIRST_SLICE, platform.GetLastError());
        return false;
    }
    if (!read_slice_header(ctx, RESTORE_READ_FIRST_HEADER_FAILED))
        return found_by_recovery(ctx, ctx->slice_path);
    // Its name and size may be what changed: nothing is created after them.
    if (ctx->header.seal == SEAL_BROKEN) {
        if (found_by_recovery(ctx, ctx->slice_path))
            return true;
        fail_with_message(ctx, RESTORE_READ_FIRST_HEADER_FAILED,
                          "%s is damaged: its header does not match its seal.\n", ctx->slice_path);
        return false;
    }
    start_set(&ctx->set, &ctx->header);

    BOOL closed = platform.CloseHandle(ctx->slice_file);
    ctx->slice_file = INVALID_HANDLE_VALUE;
    if (!closed) {
        fail_phase(ctx, RESTORE_CLOSE_FIRST_SLICE_FAILED, platform.GetLastError());
        return false;
    }
    // No seal left and no name a file can have: what was slice 00 may
    // stand beside its set's recovery files. A set of another tool never does.
    if (ctx->header.seal == SEAL_NONE &&
        !is_valid_file_name(ctx->header.file_name, path_character_length))
        found_by_recovery(ctx, ctx->slice_path);
    return true;
}

// True when the file at dest_path is one of the set's slices reached by
// another way: a link, or another spelling of the folder. A destination
// that cannot be identified is taken for another file, so the question
// whether to replace it is asked: nothing is replaced without a yes.
static bool is_slice_reached_another_way(restore_context *ctx)
{
    size_t length = strlen(ctx->slice_path);
    file_identity dest;
    if (length < 2 || !platform.identify_file(ctx->dest_path, &dest))
        return false;
    // Each slice's path in turn, in slice_path itself, which is put back.
    char index_characters[2] = {ctx->slice_path[length - 2], ctx->slice_path[length - 1]};
    bool same = false;
    for (uint32_t index = 0; index <= LAST_SLICE_INDEX && !same; index++) {
        next_slice_name(ctx->slice_path, index);
        file_identity slice;
        same = platform.identify_file(ctx->slice_path, &slice) && slice.volume == dest.volume &&
               slice.index == dest.index;
    }
    ctx->slice_path[length - 2] = index_characters[0];
    ctx->slice_path[length - 1] = index_characters[1];
    return same;
}

static void refuse_slice_of_set(restore_context *ctx)
{
    print_message("%s would overwrite a slice of the set it is restored from.\n", ctx->dest_path);
    fail_phase(ctx, RESTORE_OPEN_DEST_FAILED, 0);
}

static HANDLE create_destination(const restore_context *ctx)
{
    return platform.CreateFileA(ctx->dest_path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
}

static void open_destination(restore_context *ctx)
{
    const char *name = ctx->header.file_name;
    ctx->dest_path = (char *)platform.allocate_zeroed(strlen(ctx->dest_folder) + strlen(name) + 2);
    if (ctx->dest_path == nullptr) {
        fail_phase(ctx, RESTORE_NO_DEST_PATH, 1);
        return;
    }
    join_folder_and_name(ctx->dest_path, ctx->dest_folder, name);
    if (!is_valid_file_name(name, path_character_length)) {
        fail_phase(ctx, RESTORE_OPEN_DEST_FAILED, ERROR_INVALID_NAME);
        return;
    }
    // Refused here by the rule knitinfo applies, not only by the file
    // system, so the two agree wherever the set is restored.
    if (!name_fits_file_system(name, path_character_length)) {
        fail_phase(ctx, RESTORE_OPEN_DEST_FAILED, ERROR_FILENAME_EXCED_RANGE);
        return;
    }
    // The set's own slices are never the destination, asked or not: a later
    // one is still to be read, and deleting the first loses the set.
    if (is_name_in_set(ctx->slice_path, ctx->dest_path)) {
        refuse_slice_of_set(ctx);
        return;
    }

    ctx->dest_file = create_destination(ctx);
    if (ctx->dest_file != INVALID_HANDLE_VALUE)
        return;
    DWORD error = platform.GetLastError();
    if (error != ERROR_FILE_EXISTS) {
        fail_phase(ctx, RESTORE_OPEN_DEST_FAILED, error);
        return;
    }
    if (is_slice_reached_another_way(ctx)) {
        refuse_slice_of_set(ctx);
        return;
    }
    switch (ask_overwrite(ctx->dest_path)) {
    case ANSWER_YES:
        platform.DeleteFileA(ctx->dest_path);
        ctx->dest_file = create_destination(ctx);
        if (ctx->dest_file == INVALID_HANDLE_VALUE)
            fail_phase(ctx, RESTORE_OPEN_DEST_FAILED, platform.GetLastError());
        else
            ctx->last_error = 0;
        break;
    case ANSWER_NO:
        fail_phase(ctx, RESTORE_OPEN_DEST_FAILED, 0);
        break;
    case ANSWER_EXTENDED:  // not a yes: the file stays, and the report says it exists
    case ANSWER_OTHER:
        fail_phase(ctx, RESTORE_OPEN_DEST_FAILED, ERROR_FILE_EXISTS);
        break;
    }
}

void locate_first_slice(restore_context *ctx)
{
    settle_drive(ctx);
    // The disk goes in first: an empty drive would make a folder look missing.
    if (ctx->removable && !prompt_for_disk(1, ctx->drive)) {
        fail_phase(ctx, RESTORE_NO_FIRST_SLICE, 0);
        return;
    }
    ctx->names_original = !is_slice_name(ctx->source);
    // A folder a cut is being made in, or one a dead cut left, may hold a
    // mix of two sets: nothing is restored from it.
    cut_in_folder cut = ctx->removable ? CUT_NONE : cut_in_folder_of(ctx->source);
    if (cut != CUT_NONE) {
        say_cut_in_folder(cut, ctx->source);
        fail_phase(ctx, RESTORE_NO_FIRST_SLICE, 0);
        return;
    }
    if (!take_first_slice(ctx))
        return;
    if (ctx->lost_first == nullptr && !read_first_header(ctx))
        return;
    open_destination(ctx);
}
