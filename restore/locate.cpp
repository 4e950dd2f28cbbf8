// locate.cpp -- find the first slice, read its header, create the destination.
#include <stdio.h>
#include <string.h>

#include "console/console_text.h"
#include "console/prompts.h"
#include "restore/restore.h"

// Appends "folder<separator>name"-style text: the separator only when the
// folder does not already end in one.
static void append_folder(char *out, const char *folder)
{
    size_t length = strlen(folder);
    memcpy(out, folder, length);
    if (length > 0 && !ends_with_separator(folder[length - 1]))
        out[length] = PATH_SEPARATOR;
}

// A source without a colon lies on the drive its full path names (the
// current drive, for a relative path), not always on the current drive.
static void settle_drive(restore_context *ctx)
{
    char letter = ctx->source[0];
    if (strchr(ctx->source, ':') == NULL) {
        letter = '\0';
        DWORD needed = platform.GetFullPathNameA(ctx->source, 0, NULL, NULL);
        char *full = needed > 0 ? (char *)platform.allocate_zeroed(needed) : NULL;
        if (full != NULL) {
            platform.GetFullPathNameA(ctx->source, needed, full, NULL);
            letter = full[0];
            platform.release_memory(full);
        }
    }
    ctx->drive[0] = letter;
    ctx->drive[1] = ':';
    ctx->drive[2] = '\0';
    ctx->removable = platform.GetDriveTypeA(ctx->drive) == DRIVE_REMOVABLE;
}

// Folder form: the first name ending in 00 that a search of the folder gives.
// A folder below a removable drive's root needs its separator as much as any.
static bool find_in_folder(restore_context *ctx)
{
    size_t source_length = strlen(ctx->source);
    char *pattern = (char *)platform.allocate_zeroed(source_length + 5);
    if (pattern == NULL) {
        fail_phase(ctx, RESTORE_NO_SOURCE_PATH, 1);
        return false;
    }
    append_folder(pattern, ctx->source);
    strcat(pattern, "*00");

    WIN32_FIND_DATAA found;
    memset(&found, 0, sizeof found);
    HANDLE search = platform.FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
        ctx->slice_path = pattern;  // the report releases it
        fail_phase(ctx, RESTORE_NO_FIRST_SLICE, platform.GetLastError());
        return false;
    }
    platform.release_memory(pattern);

    size_t name_length = strnlen(found.cFileName, sizeof found.cFileName);
    ctx->slice_path = (char *)platform.allocate_zeroed(source_length + name_length + 2);
    if (ctx->slice_path == NULL) {
        platform.FindClose(search);
        fail_phase(ctx, RESTORE_NO_SOURCE_PATH, 1);
        return false;
    }
    append_folder(ctx->slice_path, ctx->source);
    strncat(ctx->slice_path, found.cFileName, name_length);
    platform.FindClose(search);
    return true;
}

// File form: the source names a slice of the set, or the original file. The
// set starts at 00 whatever the name ends in: a later slice's name, or an
// original's own digits (TAKE01), would otherwise be taken for slice 0.
static bool name_first_slice(restore_context *ctx)
{
    size_t source_length = strlen(ctx->source);
    ctx->slice_path = (char *)platform.allocate_zeroed(source_length + 1);
    if (ctx->slice_path == NULL) {
        fail_phase(ctx, RESTORE_NO_SOURCE_PATH, 1);
        return false;
    }
    memcpy(ctx->slice_path, ctx->source, source_length);
    // With fewer than two characters there is no index to rewrite, so the
    // name cannot lead to a slice.
    bool too_short = source_length < 2;
    if (!too_short)
        next_slice_name(ctx->slice_path, 0);

    bool missing = too_short;
    if (!missing && platform.GetFileAttributesA(ctx->slice_path) == INVALID_FILE_ATTRIBUTES)
        missing = platform.GetLastError() == ERROR_FILE_NOT_FOUND;
    if (missing) {
        if (ctx->names_original && !too_short)
            print_message("There is no slice set corresponding to %s in %s.\n", ctx->source,
                   ctx->dest_folder);
        else
            print_message("In %s, %s is not a valid starting file for Knitpack.\n",
                   ctx->dest_folder, ctx->source);
        fail_phase(ctx, RESTORE_NO_FIRST_SLICE, 0);
        return false;
    }
    return true;
}

static bool read_first_header(restore_context *ctx)
{
    if (!open_slice_file(ctx)) {
        fail_phase(ctx, RESTORE_NO_FIRST_SLICE, platform.GetLastError());
        return false;
    }
    if (!read_slice_header(ctx, RESTORE_READ_FIRST_HEADER_FAILED))
        return false;
    ctx->first_header = ctx->header;

    BOOL closed = platform.CloseHandle(ctx->slice_file);
    ctx->slice_file = INVALID_HANDLE_VALUE;
    if (!closed) {
        fail_phase(ctx, RESTORE_CLOSE_FIRST_SLICE_FAILED, platform.GetLastError());
        return false;
    }
    return true;
}

// True when the file at dest_path is one of the set's slices reached by
// another way: a link, or another spelling of the folder. A destination
// that cannot be identified leaves the question to decide, as it always did.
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
    return platform.CreateFileA(ctx->dest_path, GENERIC_WRITE, 0, NULL, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, NULL);
}

static void open_destination(restore_context *ctx)
{
    const char *name = ctx->header.file_name;
    ctx->dest_path = (char *)platform.allocate_zeroed(strlen(ctx->dest_folder) +
                                                      strlen(name) + 2);
    if (ctx->dest_path == NULL) {
        fail_phase(ctx, RESTORE_NO_DEST_PATH, 1);
        return;
    }
    append_folder(ctx->dest_path, ctx->dest_folder);
    strcat(ctx->dest_path, name);
    if (!is_valid_file_name(name)) {
        fail_phase(ctx, RESTORE_OPEN_DEST_FAILED, ERROR_INVALID_NAME);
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
    DWORD attributes = platform.GetFileAttributesA(ctx->source);
    ctx->source_is_file = attributes == INVALID_FILE_ATTRIBUTES ||
                          (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    ctx->names_original = !is_slice_name(ctx->source);

    bool found = ctx->source_is_file ? name_first_slice(ctx) : find_in_folder(ctx);
    if (!found || !read_first_header(ctx))
        return;
    open_destination(ctx);
}
