// front_end.cpp -- banner, usage text, source and destination choice.
#include "knitpack/front_end.h"

#include <string.h>

#include "console/console_text.h"
#include "console/texts.h"
#include "platform/platform.h"
#include "restore/context.h"
#include "restore/restore.h"

// Carries a knitpack run from the command line to the exit status. run_front_end answers --version
// before the banner and help after it, refuses wildcards, and only then lets
// choose_restore_arguments settle the destination and the source, in that order. The strings
// handed to restore_slice_set may point into argv, into TEMP's text or into buffers owned by
// restore_arguments, so release_restore_arguments runs only after the restore returns.
static bool has_wildcard(const char *argument)
{
    return strchr(argument, '?') != nullptr || strchr(argument, '*') != nullptr;
}

// The current directory in a fresh buffer, or null after saying why it
// cannot serve; *status then holds the exit status.
static char *read_current_directory(int allocation_status, int *status)
{
    char *buffer = (char *)platform.allocate_zeroed(CURRENT_DIRECTORY_BUFFER_SIZE);
    if (buffer == nullptr) {
        print_message("Error allocating current directory buffer\n");
        *status = allocation_status;
        return nullptr;
    }
    // On success the call returns the length without the NUL; for a buffer that is too small, the
    // size it needs. Offered one byte less than was allocated, it can deliver at most
    // CURRENT_DIRECTORY_BUFFER_SIZE - 2 characters, the limit printed below.
    DWORD length = platform.GetCurrentDirectoryA(CURRENT_DIRECTORY_BUFFER_SIZE - 1, buffer);
    if (length == 0 || length >= CURRENT_DIRECTORY_BUFFER_SIZE - 1) {
        // An empty or partial path would send the restore to the wrong place.
        if (length == 0)
            print_message("Error reading the current directory = %ld\n",
                          (long)platform.GetLastError());
        else
            print_message("The current directory is longer than %ld characters.\n",
                          (long)(CURRENT_DIRECTORY_BUFFER_SIZE - 2));
        print_message("Name the source and the destination folder on the command line.\n");
        platform.release_memory(buffer);
        *status = EXIT_USAGE;
        return nullptr;
    }
    return buffer;
}

int choose_restore_arguments(int argc, char **argv, restore_arguments *args)
{
    // Cleared first, so that a release is valid at whatever point the choice fails.
    args->source = nullptr;
    args->dest_folder = nullptr;
    args->source_buffer = nullptr;
    args->dest_buffer = nullptr;
    int status = 0;

    if (argc >= 3) {
        size_t length = strlen(argv[2]);
        args->dest_buffer = (char *)platform.allocate_zeroed(length + 1);
        if (args->dest_buffer == nullptr) {
            print_message("Error allocating destination folder buffer\n");
            return RESTORE_NO_DEST_PATH;
        }
        memcpy(args->dest_buffer, argv[2], length);
        args->dest_folder = args->dest_buffer;
    } else {
        args->dest_buffer = read_current_directory(RESTORE_NO_DEST_PATH, &status);
        if (args->dest_buffer == nullptr)
            return status;
        // A removable drive is not used as the default destination; TEMP takes its place. A
        // destination named as argument 2 skips this test.
        if (platform.GetDriveTypeA(args->dest_buffer) == DRIVE_REMOVABLE) {
            // dest_buffer still owns the current directory though dest_folder no longer points to
            // it, and is freed through dest_buffer.
            args->dest_folder = platform.temp_folder();
            if (args->dest_folder == nullptr) {
                print_message("TEMP is not set.\n");
                print_message("Name the destination folder on the command line.\n");
                release_restore_arguments(args);
                return EXIT_USAGE;
            }
        } else {
            args->dest_folder = args->dest_buffer;
        }
    }

    if (argc >= 2) {
        // Borrowed from argv, so source_buffer stays null and nothing is freed for it.
        args->source = argv[1];
    } else {
        // Reads the directory again instead of sharing dest_buffer, so each buffer has one owner
        // and is freed once.
        args->source_buffer = read_current_directory(RESTORE_NO_SOURCE_PATH, &status);
        if (args->source_buffer == nullptr) {
            release_restore_arguments(args);
            return status;
        }
        args->source = args->source_buffer;
    }
    return 0;
}

void release_restore_arguments(restore_arguments *args)
{
    if (args->source_buffer != nullptr)
        platform.release_memory(args->source_buffer);
    if (args->dest_buffer != nullptr)
        platform.release_memory(args->dest_buffer);
    // Nulling the pointers makes a second release do nothing.
    args->source_buffer = nullptr;
    args->dest_buffer = nullptr;
    args->source = nullptr;
    args->dest_folder = nullptr;
}

int run_front_end(int argc, char **argv)
{
    // Only these exact words as argument 1 are options; anything else, even
    // "-v" or "--HELP", names a source as it always has.
    const char *first = argc >= 2 ? argv[1] : "";
    // Information that never reached its reader was not given.
    if (strcmp(first, "--version") == 0) {
        print_version("KNITPACK");
        return standard_output_is_written("knitpack", "") ? EXIT_INFORMATION : EXIT_USAGE;
    }
    print_banner();
    if (strcmp(first, "--help") == 0 || strcmp(first, "-h") == 0) {
        print_usage();
        return standard_output_is_written("knitpack", "") ? EXIT_INFORMATION : EXIT_USAGE;
    }
    // Only the source and destination are examined; arguments past the second are ignored.
    for (int i = 1; i < argc && i <= 2; i++) {
        if (has_wildcard(argv[i])) {
            print_usage();
            flush_messages();
            return EXIT_USAGE;
        }
    }

    restore_arguments args;
    int status = choose_restore_arguments(argc, argv, &args);
    // A failed choice has already released its buffers and printed the reason.
    if (status != 0) {
        flush_messages();
        return status;
    }
    status = restore_slice_set(args.source, args.dest_folder);
    release_restore_arguments(&args);
    flush_messages();
    return status;
}
