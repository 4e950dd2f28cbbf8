// locate.cpp -- find the first slice, read its header, create the destination.
#include <stdio.h>
#include <string.h>

#include "cli/prompts.h"
#include "restore/restore.h"

static void fail(restore_context *ctx, int result, DWORD last_error)
{
    ctx->result = result;
    ctx->last_error = last_error;
}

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
static bool find_in_folder(restore_context *ctx)
{
    size_t source_length = strlen(ctx->source);
    char *pattern = (char *)platform.allocate_zeroed(source_length + 5);
    if (pattern == NULL) {
        fail(ctx, RESTORE_NO_SOURCE_PATH, 1);
        return false;
    }
    if (ctx->removable)
        memcpy(pattern, ctx->source, source_length);
    else
        append_folder(pattern, ctx->source);
    strcat(pattern, "*00");

    WIN32_FIND_DATAA found;
    memset(&found, 0, sizeof found);
    HANDLE search = platform.FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
        ctx->slice_path = pattern;  // the report releases it
        fail(ctx, RESTORE_NO_FIRST_SLICE, platform.GetLastError());
        return false;
    }
    platform.release_memory(pattern);

    size_t name_length = strnlen(found.cFileName, sizeof found.cFileName);
    ctx->slice_path = (char *)platform.allocate_zeroed(source_length + name_length + 2);
    if (ctx->slice_path == NULL) {
        platform.FindClose(search);
        fail(ctx, RESTORE_NO_SOURCE_PATH, 1);
        return false;
    }
    if (ctx->removable)
        memcpy(ctx->slice_path, ctx->source, source_length);
    else
        append_folder(ctx->slice_path, ctx->source);
    strncat(ctx->slice_path, found.cFileName, name_length);
    platform.FindClose(search);
    return true;
}

// File form: the source names the first slice, or the original file whose
// first slice ends in 00.
static bool name_first_slice(restore_context *ctx)
{
    size_t source_length = strlen(ctx->source);
    ctx->slice_path = (char *)platform.allocate_zeroed(source_length + 1);
    if (ctx->slice_path == NULL) {
        fail(ctx, RESTORE_NO_SOURCE_PATH, 1);
        return false;
    }
    memcpy(ctx->slice_path, ctx->source, source_length);
    // With fewer than two characters there is no index to rewrite, so the
    // name cannot lead to a slice.
    bool too_short = source_length < 2;
    if (ctx->names_original && !too_short)
        next_slice_name(ctx->slice_path, 0);

    bool missing = too_short;
    if (!missing && platform.GetFileAttributesA(ctx->slice_path) == INVALID_FILE_ATTRIBUTES)
        missing = platform.GetLastError() == ERROR_FILE_NOT_FOUND;
    if (missing) {
        if (ctx->names_original && !too_short)
            printf("There is no slice set corresponding to %s in %s.\n", ctx->source,
                   ctx->dest_folder);
        else
            printf("In %s, %s is not a valid starting file for Knitpack.\n",
                   ctx->dest_folder, ctx->source);
        fail(ctx, RESTORE_NO_FIRST_SLICE, 0);
        return false;
    }
    return true;
}

static bool read_first_header(restore_context *ctx)
{
    ctx->slice_file = platform.CreateFileA(ctx->slice_path, GENERIC_READ, 0, NULL,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (ctx->slice_file == INVALID_HANDLE_VALUE) {
        fail(ctx, RESTORE_NO_FIRST_SLICE, platform.GetLastError());
        return false;
    }
    unsigned char bytes[SLICE_HEADER_SIZE];
    memset(bytes, 0, sizeof bytes);
    DWORD done = 0;
    if (!platform.ReadFile(ctx->slice_file, bytes, SLICE_HEADER_SIZE, &done, NULL)) {
        fail(ctx, RESTORE_READ_FIRST_HEADER_FAILED, platform.GetLastError());
        return false;
    }
    // A short slice or a name without its NUL would give fields that mean
    // nothing: refuse them rather than create a file from them.
    if (done < SLICE_HEADER_SIZE) {
        fail(ctx, RESTORE_READ_FIRST_HEADER_FAILED, ERROR_HANDLE_EOF);
        return false;
    }
    if (!file_name_is_terminated(bytes)) {
        fail(ctx, RESTORE_READ_FIRST_HEADER_FAILED, ERROR_INVALID_DATA);
        return false;
    }
    ctx->header = decode_slice_header(bytes);

    BOOL closed = platform.CloseHandle(ctx->slice_file);
    ctx->slice_file = INVALID_HANDLE_VALUE;
    if (!closed) {
        fail(ctx, RESTORE_CLOSE_FIRST_SLICE_FAILED, platform.GetLastError());
        return false;
    }
    return true;
}

// A name the file could be created under directly inside the folder.
static bool is_plain_file_name(const char *name)
{
    if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    return strchr(name, '\\') == NULL && strchr(name, '/') == NULL;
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
        fail(ctx, RESTORE_NO_DEST_PATH, 1);
        return;
    }
    append_folder(ctx->dest_path, ctx->dest_folder);
    strcat(ctx->dest_path, name);
    if (!is_plain_file_name(name)) {
        fail(ctx, RESTORE_OPEN_DEST_FAILED, ERROR_INVALID_NAME);
        return;
    }

    ctx->dest_file = create_destination(ctx);
    if (ctx->dest_file != INVALID_HANDLE_VALUE)
        return;
    DWORD error = platform.GetLastError();
    if (error != ERROR_FILE_EXISTS) {
        fail(ctx, RESTORE_OPEN_DEST_FAILED, error);
        return;
    }
    switch (ask_overwrite(ctx->dest_path)) {
    case ANSWER_YES:
        platform.DeleteFileA(ctx->dest_path);
        ctx->dest_file = create_destination(ctx);
        if (ctx->dest_file == INVALID_HANDLE_VALUE)
            fail(ctx, RESTORE_OPEN_DEST_FAILED, platform.GetLastError());
        else
            ctx->last_error = 0;
        break;
    case ANSWER_NO:
        fail(ctx, RESTORE_OPEN_DEST_FAILED, 0);
        break;
    case ANSWER_EXTENDED:  // not a yes: the file stays, and the report says it exists
    case ANSWER_OTHER:
        fail(ctx, RESTORE_OPEN_DEST_FAILED, ERROR_FILE_EXISTS);
        break;
    }
}

void locate_first_slice(restore_context *ctx)
{
    settle_drive(ctx);
    DWORD attributes = platform.GetFileAttributesA(ctx->source);
    ctx->source_is_file = attributes == INVALID_FILE_ATTRIBUTES ||
                          (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    ctx->names_original = !is_slice_name(ctx->source);

    if (ctx->removable && !prompt_for_disk(1, ctx->drive)) {
        fail(ctx, RESTORE_NO_FIRST_SLICE, 0);
        return;
    }
    bool found = ctx->source_is_file ? name_first_slice(ctx) : find_in_folder(ctx);
    if (!found || !read_first_header(ctx))
        return;
    open_destination(ctx);
}
