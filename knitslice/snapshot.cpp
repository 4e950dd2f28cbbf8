// snapshot.cpp -- the file being cut: opened once, its header made from
// what it was then, and checked again once it is read.
#include "knitslice/slice_run.h"

#include <string.h>

#include "console/console_text.h"
#include "console/progress.h"

// Carries the state of one cut in slice_run: open_original fills input, facts, total_size, sealed
// and header, and file_is_unchanged later compares a fresh description of the same handle with
// those facts, so it needs open_original to have succeeded first. The name stored in the header is
// the path stripped of folder and drive, and it must pass header_name_problem before it is copied.
// Its length also decides whether the set is sealed. Failures are printed where they are found,
// and the caller gets only false.
bool has_drive_letter(const char *path)
{
    // An empty path stops at the letter test, so path[1] is read only when path[0] is a letter.
    char c = path[0];
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':';
}

// The file's own name: what follows its folder, or its drive.
static const char *name_without_folder(const char *path)
{
    const char *name = path;
    if (has_drive_letter(path)) {
        char drive[3] = {path[0], ':', '\0'};
        // The prefix is dropped only when the drive exists; otherwise a name such as "c:notes" is
        // kept whole, colon included.
        if (platform.GetDriveTypeA(drive) != DRIVE_NO_ROOT_DIR)
            name = path + 2;
    }
    // Stepping by whole characters keeps a second byte equal to a backslash from being taken for a
    // separator. "dir/sub/a.txt" gives "a.txt"; a path ending in a separator gives an empty name,
    // which header_name_problem refuses.
    for (const char *at = name; *at != '\0'; at += path_character_length(at)) {
        if (*at == '/' || *at == PATH_SEPARATOR)
            name = at + 1;
    }
    return name;
}

// Returns the first reason that applies, as constant text the caller must not free, or nullptr
// when the name can be used.
const char *header_name_problem(const char *name)
{
    if (strlen(name) < 2)
        return "a slice name needs at least two characters";
    if (strlen(name) > LONGEST_HEADER_NAME)
        return "a slice header holds at most 271 bytes of it";
    if (!is_valid_file_name(name, path_character_length))
        return "knitpack would refuse it as a file name";
    return nullptr;
}

static bool header_name_is_usable(const char *name)
{
    const char *problem = header_name_problem(name);
    if (problem == nullptr)
        return true;
    print_message("The name %s cannot be carried by a slice set: %s.\n", name, problem);
    return false;
}

bool open_original(slice_run *run)
{
    const char *path = run->options.file_path;
    DWORD attributes = platform.GetFileAttributesA(path);
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so without the first test
    // a missing file would be reported as a folder. It goes on to CreateFileA instead, whose error
    // is printed.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        print_message("%s is a folder; knitslice cuts a file.\n", path);
        return false;
    }
    // From here the handle stays in run->input, even when a later check returns false; nothing in
    // this function closes it.
    run->input = platform.CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (run->input == INVALID_HANDLE_VALUE) {
        print_message("Error opening %s = %ld\n", path, (long)platform.GetLastError());
        return false;
    }
    // Read before the first byte of data, which may move the access time.
    if (!platform.describe_file(run->input, &run->facts)) {
        print_message("Error reading the times of %s = %ld\n", path, (long)platform.GetLastError());
        return false;
    }
    uint64_t total = run->facts.size;
    // Tested on the 64-bit size, before the cast to 32 bits below, which would turn 4294967297
    // into 1.
    if (total > LARGEST_TOTAL) {
        print_message("%s holds %llu bytes; a slice set carries at most %llu.\n", path,
                      (unsigned long long)total, (unsigned long long)LARGEST_TOTAL);
        return false;
    }
    run->total_size = (uint32_t)total;

    const char *name = name_without_folder(path);
    if (!header_name_is_usable(name))
        return false;
    run->sealed = name_leaves_room_for_seal(name);
    // Only a seal tells a damaged slice, which a recovery file replaces.
    if (!run->sealed && run->options.recovery_files > 0) {
        print_message("The name %s is longer than %lu bytes and leaves no room for a seal: "
                      "recovery needs a sealed set, so no set is made. Give the file a "
                      "shorter name, or cut it without -r.\n",
                      name, (unsigned long)LONGEST_SEALED_NAME);
        return false;
    }
    // Only a sealed set draws an identity; an unsealed one goes on with a warning and leaves
    // set_identity untouched.
    if (!run->sealed) {
        print_message("The name %s is longer than %lu bytes and leaves no room for a seal: "
                      "the set is made unsealed, and its data cannot be checked.\n",
                      name, (unsigned long)LONGEST_SEALED_NAME);
    } else if (!platform.random_bytes(run->set_identity, SET_IDENTITY_SIZE)) {
        print_message("Error drawing an identity for the set = %ld\n",
                      (long)platform.GetLastError());
        return false;
    }
    memset(&run->header, 0, sizeof run->header);
    run->header.attributes = run->facts.attributes;
    run->header.creation_time = run->facts.creation_time;
    run->header.last_access_time = run->facts.last_access_time;
    run->header.last_write_time = run->facts.last_write_time;
    run->header.total_size = run->total_size;
    // strlen leaves out the NUL, so the bytes of the field after the name are the zeros set by
    // memset; the length check above bounds the copy.
    memcpy(run->header.file_name, name, strlen(name));
    return true;
}

static bool same_time(const FILETIME &a, const FILETIME &b)
{
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// True when the file is still what it was when it was opened: the same
// file, size, last-write and change times. Else says so (the cut's data
// may mix two versions of it) and marks the run.
bool file_is_unchanged(slice_run *run)
{
    file_facts now;
    // A failure here returns false without setting run->changed, which tells it apart from a file
    // that did change.
    if (!platform.describe_file(run->input, &now)) {
        print_message("Error reading the times of %s = %ld\n", run->options.file_path,
                      (long)platform.GetLastError());
        return false;
    }
    const file_facts &then = run->facts;
    if (now.identity.volume == then.identity.volume && now.identity.index == then.identity.index &&
        now.size == then.size && same_time(now.last_write_time, then.last_write_time) &&
        same_time(now.change_time, then.change_time))
        return true;
    progress_erase();
    print_message("%s changed while it was being cut; no set is made of it.\n",
                  run->options.file_path);
    run->changed = true;
    return false;
}
