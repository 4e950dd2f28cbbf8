// knitinfo.cpp -- read every header of a slice set and say whether knitpack
// would restore it whole, or what stops it first. Writes nothing.
#include "knitinfo/knitinfo.h"

#include <stdint.h>
#include <string.h>

#include "console/console_text.h"
#include "console/error_meanings.h"
#include "console/texts.h"
#include "format/set_rules.h"
#include "format/slice_format.h"
#include "knitinfo/set_walk.h"
#include "restore/folder_state.h"
#include "restore/locate.h"
#include "restore/slice_reading.h"

static const DWORD CHECK_BUFFER_SIZE = 65536;

enum slice_read {
    SLICE_READ,
    SLICE_MISSING,  // it cannot be opened
    SLICE_BAD,      // its header or size cannot be read
};

// Where the first slice is, found as knitpack finds it; prints why not and
// returns false when there is none.
static bool locate_set(const char *source, set_walk *walk)
{
    first_slice found;
    switch (find_first_slice(source, &found)) {
    case FIRST_SLICE_FOUND:
        break;
    case FIRST_SLICE_NO_MEMORY:
        print_message("Error allocating the slice path\n");
        return false;
    case FIRST_SLICE_NOT_IN_FOLDER:
        print_message("There is no slice set in %s: no name there ends in 00.\n", source);
        return false;
    case FIRST_SLICE_SEARCH_FAILED: {
        // Whether a set is there is not known: the search itself failed.
        const char *meaning = error_meaning(found.error);
        if (meaning != nullptr)
            print_message("The folder %s cannot be searched = %ld (%s).\n", source,
                          (long)found.error, meaning);
        else
            print_message("The folder %s cannot be searched = %ld\n", source, (long)found.error);
        return false;
    }
    case FIRST_SLICE_NAME_TOO_SHORT:
        print_message("%s cannot name a slice set: a slice's name ends in two digits.\n", source);
        return false;
    case FIRST_SLICE_ABSENT:
        // The name looked for: the source with 00 in place of its last two.
        print_message("There is no slice set for %s: %.*s00 does not exist.\n", source,
                      (int)(strlen(source) - 2), source);
        return false;
    }
    walk->slice_path = found.path;
    walk->name_offset = name_offset(found.path);
    return true;
}

// Reads the data of the sealed slice at slice_path, `data_bytes` of them
// after its header, into its checksum; false with `error` set (38 when
// the slice ends early) when they cannot all be read.
static bool read_sealed_data(set_walk *walk, unsigned char *buffer, uint32_t *checksum)
{
    HANDLE file = platform.CreateFileA(walk->slice_path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        walk->error = platform.GetLastError();
        return false;
    }
    *checksum = 0;
    // The header was read already; the buffer holds more than it.
    bool read = read_in_full(file, buffer, SLICE_HEADER_SIZE, &walk->error);
    for (uint64_t left = walk->data_bytes; read && left > 0;) {
        DWORD count = left < CHECK_BUFFER_SIZE ? (DWORD)left : CHECK_BUFFER_SIZE;
        read = read_in_full(file, buffer, count, &walk->error);
        if (read)
            *checksum = checksum_data(*checksum, buffer, count);
        left -= count;
    }
    platform.CloseHandle(file);
    return read;
}

// Opens the slice at slice_path and reads its header and size.
static slice_read read_slice(set_walk *walk)
{
    walk->missing = false;
    HANDLE file = platform.CreateFileA(walk->slice_path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        walk->error = platform.GetLastError();
        walk->missing = true;
        return SLICE_MISSING;
    }
    slice_header header;
    DWORD error = 0;
    slice_fault fault = read_slice_start(file, &header, &error);
    if (fault == SLICE_WHOLE)
        fault = measure_slice_data(file, &walk->data_bytes, &error);
    platform.CloseHandle(file);
    switch (fault) {
    case SLICE_WHOLE:
        walk->header = header;
        return SLICE_READ;
    case SLICE_UNREADABLE:
        walk->problem = "it cannot be read";
        walk->error = error;
        break;
    case SLICE_SHORT:
        walk->problem = "it is shorter than a header's 309 bytes";
        break;
    case SLICE_UNTERMINATED:
        walk->problem = "its name field has no end";
        break;
    case SLICE_UNSIZED:
        walk->problem = "its size cannot be read";
        walk->error = error;
        break;
    }
    return SLICE_BAD;
}

// Judges the slices in index order by the set's rules, as the restore does,
// printing a line for each slice of the set read, until the set is whole or
// the first problem. Slice 00's header has been read; `buffer` holds
// CHECK_BUFFER_SIZE bytes when the set is sealed.
static walk_end walk_set(set_walk *walk, unsigned char *buffer)
{
    print_set(walk->header);
    start_set(&walk->set, &walk->header);
    // As the restore, before the name: a broken seal may be what changed it.
    if (walk->header.seal == SEAL_BROKEN) {
        walk->verdict = judge_slice(&walk->set, &walk->header, walk->data_bytes);
        return WALK_BY_RULES;
    }
    // The restore refuses to create such a file before it reads any data.
    if (!is_valid_file_name(walk->header.file_name, path_character_length))
        return WALK_BAD_NAME;
    if (!name_fits_file_system(walk->header.file_name, path_character_length))
        return WALK_LONG_NAME;
    for (uint32_t index = 0;; index++) {
        if (index > 0) {
            next_slice_name(walk->slice_path, index);
            slice_read read = read_slice(walk);
            if (read == SLICE_BAD)
                return WALK_BAD_HEADER;
            if (read == SLICE_MISSING) {
                walk->verdict = judge_slice(&walk->set, nullptr, 0);
                return WALK_BY_RULES;
            }
        }
        uint32_t counted = walk->set.slices;
        walk->verdict = judge_slice(&walk->set, &walk->header, walk->data_bytes);
        if (walk->verdict != SET_FROM_ANOTHER_SET && walk->verdict != SET_SEAL_BROKEN)
            print_slice_line(walk);
        // Only data the set counts in goes into the file; a sealed slice's
        // must fit its seal first, as the restore checks it.
        if (walk->set.slices > counted && walk->header.seal == SEAL_INTACT && buffer != nullptr) {
            uint32_t checksum = 0;
            if (!read_sealed_data(walk, buffer, &checksum))
                return WALK_BAD_DATA;
            if (!data_fits_seal(&walk->header, checksum))
                return WALK_DAMAGED;
        }
        if (walk->verdict != SET_GOES_ON)
            return WALK_BY_RULES;
    }
}

static void release_set_walk(set_walk *walk)
{
    if (walk->slice_path != nullptr)
        platform.release_memory(walk->slice_path);
    walk->slice_path = nullptr;
}

static int check_set(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        print_knitinfo_help();
        return KNITINFO_WHOLE;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        print_version("KNITINFO");
        return KNITINFO_WHOLE;
    }
    if (argc != 2 || argv[1][0] == '\0' || (argv[1][0] == '-' && argv[1][1] != '\0')) {
        if (argc > 2)
            print_message("knitinfo takes one SOURCE.\n");
        else if (argc == 2 && argv[1][0] == '-')
            print_message("%s is not an option of knitinfo.\n", argv[1]);
        else
            print_message(
                "Name the slice set: its folder, its first slice or the original name.\n");
        print_knitinfo_usage_line();
        print_message("knitinfo --help tells more.\n");
        return KNITINFO_NO_SET;
    }

    set_walk walk;
    memset(&walk, 0, sizeof walk);
    int status = KNITINFO_NO_SET;
    // A mix of two sets is never judged, whole or not.
    cut_in_folder cut = cut_in_folder_of(argv[1]);
    if (cut != CUT_NONE) {
        say_cut_in_folder(cut, argv[1]);
        status = KNITINFO_NOT_WHOLE;
    } else if (report_lost_first(argv[1], nullptr, nullptr)) {
        status = KNITINFO_NOT_WHOLE;
    } else if (locate_set(argv[1], &walk)) {
        slice_read first = read_slice(&walk);
        // Looked at as knitpack does: a broken seal, or no seal and no name.
        bool lost = first == SLICE_BAD ||
                    (first == SLICE_READ &&
                     (walk.header.seal == SEAL_BROKEN ||
                      (walk.header.seal == SEAL_NONE &&
                       !is_valid_file_name(walk.header.file_name, path_character_length))));
        const char *how = first == SLICE_READ && walk.header.seal == SEAL_BROKEN
                              ? "is damaged: its header does not match its seal."
                              : "has a bad header.";
        if (first == SLICE_MISSING) {
            print_message("Error opening %s = %ld\n", walk.slice_path, (long)walk.error);
        } else if (lost && report_lost_first(argv[1], walk.slice_path, how)) {
            status = KNITINFO_NOT_WHOLE;
        } else {
            // Only a sealed set's data is read.
            unsigned char *buffer = nullptr;
            if (first == SLICE_READ && walk.header.seal == SEAL_INTACT) {
                buffer = (unsigned char *)platform.allocate_zeroed(CHECK_BUFFER_SIZE);
                if (buffer == nullptr) {
                    print_message("Error allocating the buffer for the data\n");
                    release_set_walk(&walk);
                    return KNITINFO_NO_SET;
                }
            }
            walk_end end = first == SLICE_READ ? walk_set(&walk, buffer) : WALK_BAD_HEADER;
            print_verdict(end, &walk);
            if (first == SLICE_READ && walk.set.first.seal == SEAL_INTACT)
                report_recovery(&walk, walk.set.first);
            if (buffer != nullptr)
                platform.release_memory(buffer);
            bool whole = end == WALK_BY_RULES && walk.verdict == SET_WHOLE;
            if (whole) {
                uint32_t last = walk.set.slices - 1;
                say_slices_after_last(walk.slice_path, last,
                                      count_slices_after_last(walk.slice_path, last));
            }
            status = whole ? KNITINFO_WHOLE : KNITINFO_NOT_WHOLE;
        }
    }
    release_set_walk(&walk);
    return status;
}

int run_knitinfo(int argc, char **argv)
{
    int status = check_set(argc, argv);
    // A verdict that never reached its reader is none.
    return standard_output_is_written("knitinfo", "") ? status : KNITINFO_NO_SET;
}
