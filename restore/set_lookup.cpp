// set_lookup.cpp -- a set whose slice 00 is lost, found by the recovery
// files beside where it stood.
#include "restore/set_lookup.h"

#include <string.h>

#include "console/console_text.h"
#include "restore/recovery_reading.h"

// Endings searched for in a folder: RA .. UZ, the hundred names and a few
// skipped ones.
static const uint32_t ENDINGS_SEARCHED = 4 * 26;
// Cuts told apart beside one slice 00; more than that take none.
static const uint32_t MOST_CUTS = 16;

struct cut_seen {
    uint8_t identity[SET_IDENTITY_SIZE];
    uint32_t name;  // the recovery name, counted without skips, that holds one
};

struct lookup_work {
    char *probe;  // slice 00's path; only its last two characters change
    char *own;    // the same, for the name a header gives its file
    recovery_header *header;
};

static void release_block(char *block)
{
    if (block != nullptr)
        platform.release_memory(block);
}

static char *copy_of(const char *path)
{
    size_t length = strlen(path);
    char *copy = (char *)platform.allocate_zeroed(length + 1);
    if (copy != nullptr)
        memcpy(copy, path, length);
    return copy;
}

// The header of recovery name `name` (counted without skips) beside slice
// 00 at work->own, read into work->header; good only when intact and at
// the name its own header gives it.
static header_read header_at_name(lookup_work *work, const char *slice_path, uint32_t name)
{
    memcpy(work->probe, slice_path, strlen(slice_path));
    if (!recovery_file_name(work->probe, "", name))
        return HEADER_READ_BAD;
    HANDLE file = open_to_read(work->probe);
    if (file == INVALID_HANDLE_VALUE)
        return HEADER_READ_BAD;
    size_t length = 0;
    header_read read = read_recovery_header(file, work->header, &length);
    close_quietly(&file);
    if (read != HEADER_READ_GOOD)
        return read;
    slice_header kept = decode_slice_header(work->header->slices[0].header);
    memcpy(work->own, slice_path, strlen(slice_path));
    bool own_name = recovery_file_name(work->own, kept.file_name, work->header->recovery_index) &&
                    strcmp(work->own, work->probe) == 0;
    return own_name ? HEADER_READ_GOOD : HEADER_READ_BAD;
}

// How many data slices beside slice 00 carry the header work->header keeps
// for them.
static uint32_t slices_that_fit(lookup_work *work, const char *slice_path)
{
    uint32_t fit = 0;
    memcpy(work->probe, slice_path, strlen(slice_path));
    for (uint32_t j = 0; j < work->header->data_count; j++) {
        next_slice_name(work->probe, j);
        HANDLE file = open_to_read(work->probe);
        unsigned char header[SLICE_HEADER_SIZE];
        DWORD error = 0;
        if (file != INVALID_HANDLE_VALUE && read_in_full(file, header, sizeof header, &error) &&
            memcmp(header, work->header->slices[j].header, SLICE_HEADER_SIZE) == 0)
            fit++;
        close_quietly(&file);
    }
    return fit;
}

// The cut whose recovery files stand beside slice 00 at `slice_path`.
static set_lookup_outcome identify_set(lookup_work *work, const char *slice_path, set_lookup *found)
{
    cut_seen cuts[MOST_CUTS];
    uint32_t count = 0;
    for (uint32_t name = 0; name < MOST_RECOVERY_FILES; name++) {
        header_read read = header_at_name(work, slice_path, name);
        if (read == HEADER_READ_NO_MEMORY)
            return LOOKUP_NO_MEMORY;
        if (read != HEADER_READ_GOOD)
            continue;
        uint32_t c = 0;
        while (c < count &&
               memcmp(cuts[c].identity, work->header->set_identity, SET_IDENTITY_SIZE) != 0)
            c++;
        if (c < count)
            continue;
        if (count == MOST_CUTS) {
            found->cuts = count + 1;
            return LOOKUP_AMBIGUOUS;
        }
        memcpy(cuts[count].identity, work->header->set_identity, SET_IDENTITY_SIZE);
        cuts[count++].name = name;
    }
    if (count == 0)
        return LOOKUP_NONE;
    uint32_t chosen = 0;
    if (count > 1) {
        uint32_t best = 0, ties = 0;
        for (uint32_t c = 0; c < count; c++) {
            if (header_at_name(work, slice_path, cuts[c].name) != HEADER_READ_GOOD)
                return LOOKUP_NO_MEMORY;  // read a moment ago: only memory fails now
            uint32_t fit = slices_that_fit(work, slice_path);
            if (c == 0 || fit > best) {
                best = fit;
                chosen = c;
                ties = 0;
            } else if (fit == best) {
                ties++;
            }
        }
        if (ties > 0) {
            found->cuts = count;
            return LOOKUP_AMBIGUOUS;
        }
    }
    if (header_at_name(work, slice_path, cuts[chosen].name) != HEADER_READ_GOOD)
        return LOOKUP_NO_MEMORY;
    found->first = decode_slice_header(work->header->slices[0].header);
    return LOOKUP_FOUND;
}

// In `folder`, the first recovery file a search returns, ending by ending,
// names slice 00's path; the set is the one beside it.
static set_lookup_outcome search_folder(lookup_work *work, const char *folder, set_lookup *found)
{
    size_t folder_length = strlen(folder);
    char *pattern = (char *)platform.allocate_zeroed(folder_length + 5);
    if (pattern == nullptr)
        return LOOKUP_NO_MEMORY;
    set_lookup_outcome outcome = LOOKUP_NONE;
    for (uint32_t n = 0; n < 2 * ENDINGS_SEARCHED && outcome == LOOKUP_NONE; n++) {
        char base = n % 2 == 0 ? 'A' : 'a';
        char ending[4] = {'*', (char)(base + ('R' - 'A') + n / 2 / 26), (char)(base + n / 2 % 26),
                          '\0'};
        join_folder_and_name(pattern, folder, ending);
        WIN32_FIND_DATAA match;
        memset(&match, 0, sizeof match);
        HANDLE search = platform.FindFirstFileA(pattern, &match);
        if (search == INVALID_HANDLE_VALUE)
            continue;
        platform.FindClose(search);
        if ((match.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            continue;
        size_t name_length = strnlen(match.cFileName, sizeof match.cFileName);
        char *path = (char *)platform.allocate_zeroed(folder_length + name_length + 2);
        char *probe = (char *)platform.allocate_zeroed(folder_length + name_length + 2);
        char *own = (char *)platform.allocate_zeroed(folder_length + name_length + 2);
        if (path == nullptr || probe == nullptr || own == nullptr) {
            outcome = LOOKUP_NO_MEMORY;
        } else {
            join_folder_and_name(path, folder, "");
            strncat(path, match.cFileName, name_length);
            next_slice_name(path, 0);
            work->probe = probe;
            work->own = own;
            outcome = identify_set(work, path, found);
            work->probe = work->own = nullptr;
        }
        if (outcome == LOOKUP_FOUND || outcome == LOOKUP_AMBIGUOUS) {
            found->slice_path = path;
            path = nullptr;
        }
        release_block(path);
        release_block(probe);
        release_block(own);
    }
    platform.release_memory(pattern);
    return outcome;
}

set_lookup_outcome find_set_by_recovery(const char *source, const char *first_path,
                                        set_lookup *found)
{
    memset(found, 0, sizeof *found);
    lookup_work work;
    memset(&work, 0, sizeof work);
    work.header = (recovery_header *)platform.allocate_zeroed(sizeof(recovery_header));
    if (work.header == nullptr)
        return LOOKUP_NO_MEMORY;
    set_lookup_outcome outcome = LOOKUP_NONE;
    if (first_path == nullptr) {
        outcome = search_folder(&work, source, found);
    } else if (strlen(first_path) >= 2) {
        found->slice_path = copy_of(first_path);
        work.probe = copy_of(first_path);
        work.own = copy_of(first_path);
        if (found->slice_path == nullptr || work.probe == nullptr || work.own == nullptr) {
            outcome = LOOKUP_NO_MEMORY;
        } else {
            next_slice_name(found->slice_path, 0);
            outcome = identify_set(&work, found->slice_path, found);
        }
        release_block(work.probe);
        release_block(work.own);
    }
    platform.release_memory(work.header);
    if (outcome != LOOKUP_FOUND && outcome != LOOKUP_AMBIGUOUS)
        release_lookup(found);
    return outcome;
}

void release_lookup(set_lookup *found)
{
    if (found->slice_path != nullptr)
        platform.release_memory(found->slice_path);
    found->slice_path = nullptr;
}

void say_ambiguous_lookup(const set_lookup &found)
{
    print_message("Recovery files of %lu cuts of a set stand beside %s, and as many of its "
                  "slices fit each: none of them is taken.\n",
                  (unsigned long)found.cuts, found.slice_path);
}
