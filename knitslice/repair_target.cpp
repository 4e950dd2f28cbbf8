// repair_target.cpp -- the set knitslice --repair works on: found from
// SOURCE in any of the three forms as knitpack finds it, through its
// recovery files when slice 00 is missing or its header damaged.
#include "knitslice/repair_files.h"

#include <string.h>

#include "console/console_text.h"
#include "restore/locate.h"
#include "restore/set_lookup.h"
#include "restore/slice_reading.h"

// Turns the SOURCE argument into a repair_target and decides whether the survey of it leaves work
// to do. The target is first zeroed and given its folder, then the set is looked for: slice 00 is
// tried directly, and when it is absent or its header fails the checks the search goes through the
// recovery files. Either route leaves an owned slice path and a slice 00 header in the target.
// Failures print a message and return false, and the target's two strings stay owned until they
// are released.
bool start_repair_target(const char *source, repair_target *target)
{
    // Zeroed before the first return, so the target can be released even when this function fails.
    memset(target, 0, sizeof *target);
    // One disk holds one slice: the set is whole only in a folder.
    char drive[3] = {source[0], ':', '\0'};
    if (has_drive_letter(source) && platform.GetDriveTypeA(drive) == DRIVE_REMOVABLE) {
        print_message("Recovery files repair a set only in a folder: copy the disks into one "
                      "folder and repair the set there.\n");
        return false;
    }
    // INVALID_FILE_ATTRIBUTES has every bit set, so it would pass the directory test by itself:
    // 0xFFFFFFFF & 0x10 is 0x10. It is ruled out first, and a source that does not exist is then
    // treated as a file name.
    DWORD attributes = platform.GetFileAttributesA(source);
    bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    size_t length = folder ? strlen(source) : name_offset(source);
    // The extra zeroed byte ends the string, as memcpy brings no terminator: folder "sets" copies
    // 4 bytes into 5.
    target->folder = (char *)platform.allocate_zeroed(length + 1);
    if (target->folder == nullptr) {
        print_message("Error allocating the slice path\n");
        return false;
    }
    memcpy(target->folder, source, length);
    return true;
}

// The header of slice 00 at `path`: SLICE_WHOLE with it in *header, or
// what stops it being read; *opened false when the file does not open.
static slice_fault read_first(const char *path, slice_header *header, bool *opened)
{
    HANDLE file = platform.CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    *opened = file != INVALID_HANDLE_VALUE;
    // Returns with no further system call, so the caller's GetLastError still gives the error of
    // the failed open.
    if (!*opened)
        return SLICE_UNREADABLE;
    DWORD error = 0;
    slice_fault fault = read_slice_start(file, header, &error);
    platform.CloseHandle(file);
    return fault;
}

bool find_repair_target(const char *source, repair_target *target)
{
    first_slice located;
    first_slice_outcome outcome = find_first_slice(source, &located);
    // Stays null when the folder holds no slice 00 name; otherwise it is borrowed from
    // located.path or source, never owned. It also picks the closing message.
    const char *first_path = nullptr;
    switch (outcome) {
    case FIRST_SLICE_FOUND: {
        slice_header header;
        memset(&header, 0, sizeof header);
        bool opened = false;
        slice_fault fault = read_first(located.path, &header, &opened);
        if (!opened) {
            print_message("Error opening %s = %ld\n", located.path, (long)platform.GetLastError());
            platform.release_memory(located.path);
            return false;
        }
        // Ownership of located.path passes to the target here, so this branch must not release it.
        if (fault == SLICE_WHOLE && header.seal == SEAL_INTACT) {
            target->slice_path = located.path;
            target->first = header;
            return true;
        }
        // A missing seal is believed only when the header's file name is valid too. With an
        // invalid name the header counts as damaged, and the recovery files are tried instead.
        if (fault == SLICE_WHOLE && header.seal == SEAL_NONE &&
            is_valid_file_name(header.file_name, path_character_length)) {
            print_message("The set of %s carries no seal: recovery files repair only a sealed "
                          "set.\n",
                          located.path);
            platform.release_memory(located.path);
            return false;
        }
        // Slice 00 opened but cannot be relied on; its path still guides the lookup, so it is kept
        // until that is over.
        first_path = located.path;
        break;
    }
    case FIRST_SLICE_NOT_IN_FOLDER:
        break;
    case FIRST_SLICE_ABSENT:
        first_path = source;
        break;
    case FIRST_SLICE_SEARCH_FAILED:
        print_message("The folder %s cannot be searched = %ld\n", source, (long)located.error);
        return false;
    case FIRST_SLICE_NAME_TOO_SHORT:
        print_message("%s cannot name a slice set: a slice's name ends in two digits.\n", source);
        return false;
    case FIRST_SLICE_NO_MEMORY:
        print_message("Error allocating the slice path\n");
        return false;
    }
    set_lookup found;
    set_lookup_outcome looked = find_set_by_recovery(source, first_path, &found);
    if (looked == LOOKUP_FOUND) {
        // The target takes over the path the lookup found, so release_lookup is not called on this
        // branch.
        target->slice_path = found.slice_path;
        target->first = found.first;
    } else if (looked == LOOKUP_AMBIGUOUS) {
        say_ambiguous_lookup(found);
        release_lookup(&found);
    } else if (looked == LOOKUP_NO_MEMORY) {
        print_message("Error allocating repair buffers\n");
    } else if (first_path == nullptr) {
        print_message("There is no slice set in %s: no name there ends in 00, and no recovery "
                      "file of a set is there.\n",
                      source);
    } else {
        print_message("The slice 00 of %s is missing or damaged, and no recovery file of its "
                      "set stands beside it: nothing can be rebuilt.\n",
                      source);
    }
    // Released only now because first_path may point to it during the lookup.
    if (located.path != nullptr)
        platform.release_memory(located.path);
    return looked == LOOKUP_FOUND;
}

bool say_repair_outlook(const repair_target &target, const repair_survey &survey)
{
    if (!survey.found) {
        print_message("No recovery file of the set stands beside %s: nothing can be "
                      "rebuilt.\n",
                      target.slice_path);
        return false;
    }
    if (survey.outcome == REPAIR_TOO_FEW) {
        say_more_needed(survey.more_needed);
        return false;
    }
    // A set with nothing lost also passes: the caller tells it from a planned repair by
    // survey.outcome.
    return survey.outcome == REPAIR_PLANNED || survey.outcome == REPAIR_NOTHING_LOST;
}

// Works on a partly filled target, such as one whose set was not found. Both pointers are cleared,
// so a second call releases nothing twice.
void release_repair_target(repair_target *target)
{
    if (target->folder != nullptr)
        platform.release_memory(target->folder);
    if (target->slice_path != nullptr)
        platform.release_memory(target->slice_path);
    target->folder = nullptr;
    target->slice_path = nullptr;
}
