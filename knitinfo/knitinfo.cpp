// knitinfo.cpp -- read every header of a slice set and say whether knitpack
// would restore it whole, or what stops it first. Writes nothing.
#include "knitinfo/knitinfo.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "console/console_text.h"
#include "console/error_meanings.h"
#include "console/texts.h"
#include "console/verdicts.h"
#include "format/set_rules.h"
#include "format/slice_format.h"
#include "restore/folder_state.h"
#include "restore/locate.h"
#include "restore/slice_reading.h"
#include "restore/repair.h"
#include "restore/set_lookup.h"

static const uint64_t TICKS_PER_SECOND = 10000000;
static const DWORD CHECK_BUFFER_SIZE = 65536;
// Days from 1601-01-01 to 1970-01-01.
static const int64_t DAYS_1601_TO_1970 = 134774;

// Year, month and day of a day counted from 1970-01-01 (proleptic Gregorian).
static void civil_from_days(int64_t days, int64_t *year, unsigned *month, unsigned *day)
{
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    unsigned day_of_era = (unsigned)(days - era * 146097);
    unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    unsigned shifted_month = (5 * day_of_year + 2) / 153;
    *day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    *month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    *year = (int64_t)year_of_era + era * 400 + (*month <= 2 ? 1 : 0);
}

void format_filetime(const FILETIME &time, char *text)
{
    uint64_t ticks = ((uint64_t)time.dwHighDateTime << 32) | time.dwLowDateTime;
    uint64_t seconds = ticks / TICKS_PER_SECOND;
    unsigned fraction = (unsigned)(ticks % TICKS_PER_SECOND);
    int64_t days = (int64_t)(seconds / 86400) - DAYS_1601_TO_1970;
    unsigned second_of_day = (unsigned)(seconds % 86400);
    int64_t year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(days, &year, &month, &day);
    snprintf(text, FILETIME_TEXT_SIZE, "%04lld-%02u-%02uT%02u:%02u:%02u.%07uZ", (long long)year,
             month, day, second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60,
             fraction);
}

// ---------------------------------------------------------------- the set

// What ends the walk: the set's rules, or a slice they cannot be asked about.
enum walk_end {
    WALK_BY_RULES,    // the rules' verdict is in `verdict`
    WALK_BAD_HEADER,  // a slice's header or size cannot be read
    WALK_BAD_NAME,    // the file's name cannot be a file's name
    WALK_LONG_NAME,   // the file's name is longer than any file's here
    WALK_BAD_DATA,    // a sealed slice's data cannot be read to its end
    WALK_DAMAGED,     // a sealed slice's data does not fit its seal
};

enum slice_read {
    SLICE_READ,
    SLICE_MISSING,  // it cannot be opened
    SLICE_BAD,      // its header or size cannot be read
};

struct set_walk {
    char *slice_path;     // owned; only its last two characters change
    size_t name_offset;   // where the slice's own name starts in it
    slice_header header;  // the header read last
    uint64_t data_bytes;  // of the slice read last
    bool missing;         // the slice judged last is not there
    set_progress set;     // what the rules have counted in
    set_verdict verdict;  // with WALK_BY_RULES
    const char *problem;  // what is wrong with a bad header
    DWORD error;          // with the problem or a missing slice, when a call failed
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

static void print_slice_line(const set_walk *walk)
{
    print_message("  %s  %llu data bytes%s\n", walk->slice_path + walk->name_offset,
                  (unsigned long long)walk->data_bytes,
                  walk->header.last_slice == 1 ? ", last" : "");
}

static void print_attributes(uint32_t attributes)
{
    static const struct {
        uint32_t bit;
        const char *name;
    } names[] = {
        {FILE_ATTRIBUTE_READONLY, "read-only"}, {FILE_ATTRIBUTE_HIDDEN, "hidden"},
        {FILE_ATTRIBUTE_SYSTEM, "system"},      {FILE_ATTRIBUTE_DIRECTORY, "folder"},
        {FILE_ATTRIBUTE_ARCHIVE, "archive"},    {FILE_ATTRIBUTE_NORMAL, "normal"},
    };
    print_message("Attributes:  0x%08lX", (unsigned long)attributes);
    const char *separator = " (";
    for (const auto &entry : names) {
        if ((attributes & entry.bit) != 0) {
            print_message("%s%s", separator, entry.name);
            separator = ", ";
        }
    }
    print_message("%s\n", separator[0] == ',' ? ")" : "");
}

static void print_set(const slice_header &first)
{
    char text[FILETIME_TEXT_SIZE];
    print_message("Set:         %s\n", first.file_name);
    print_message("Size:        %lu bytes\n", (unsigned long)first.total_size);
    format_filetime(first.creation_time, text);
    print_message("Created:     %s\n", text);
    format_filetime(first.last_access_time, text);
    print_message("Last access: %s\n", text);
    format_filetime(first.last_write_time, text);
    print_message("Last write:  %s\n", text);
    print_attributes(first.attributes);
    switch (first.seal) {
    case SEAL_INTACT:
        print_message("Seal:        set ");
        for (size_t i = 0; i < SET_IDENTITY_SIZE; i++)
            print_message("%02X", (unsigned)first.sealed.set_identity[i]);
        print_message(", every slice's data is checked\n");
        break;
    case SEAL_BROKEN:
        print_message("Seal:        broken\n");
        break;
    case SEAL_NONE:
        print_message("Seal:        none: the set carries no seal, and its data is not checked\n");
        break;
    }
    print_message("Slices:\n");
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

static void print_rules_verdict(const set_walk *walk)
{
    const set_progress *set = &walk->set;
    if (walk->verdict == SET_WHOLE) {
        print_message("Whole: %lu %s all %lu bytes%s\n", (unsigned long)set->slices,
                      set->slices == 1 ? "slice holds" : "slices hold",
                      (unsigned long)set->first.total_size,
                      set->first.seal == SEAL_INTACT ? "; sealed: every byte checked." : ".");
        return;
    }
    judged_slice slice = {walk->slice_path, walk->missing ? nullptr : &walk->header,
                          walk->data_bytes, walk->error};
    print_set_verdict(LEAD_NOT_WHOLE, walk->verdict, set, &slice);
}

static void print_verdict(walk_end end, const set_walk *walk)
{
    const char *path = walk->slice_path;
    switch (end) {
    case WALK_BY_RULES:
        print_rules_verdict(walk);
        break;
    case WALK_BAD_HEADER:
        if (walk->error != 0)
            print_message("Not whole: %s has a bad header: %s = %ld\n", path, walk->problem,
                          (long)walk->error);
        else
            print_message("Not whole: %s has a bad header: %s.\n", path, walk->problem);
        break;
    case WALK_BAD_NAME:
        print_message("Not whole: %s has a bad header: its name cannot be a file name.\n", path);
        break;
    case WALK_LONG_NAME:
        print_message(
            "Not whole: the name in %s is %lu bytes long; no file here can have a name of "
            "more than %lu bytes.\n",
            path, (unsigned long)strlen(walk->header.file_name), (unsigned long)LONGEST_FILE_NAME);
        break;
    case WALK_BAD_DATA:
        if (walk->error == ERROR_HANDLE_EOF)
            print_message("Not whole: the data of %s cannot be read: the slice ends early.\n",
                          path);
        else
            print_message("Not whole: the data of %s cannot be read = %ld\n", path,
                          (long)walk->error);
        break;
    case WALK_DAMAGED:
        print_data_damaged(LEAD_NOT_WHOLE, path);
        break;
    }
}

static void print_survey(char *path, const slice_header &first, const repair_survey &survey);

// A sealed set's recovery files, if it has any: which data slices and
// recovery files are good, and whether knitpack can rebuild what is lost.
// Reads every slice and recovery file in full; says nothing without them.
static void report_recovery(const set_walk *walk, const slice_header &first)
{
    size_t length = strlen(walk->slice_path);
    char *path = (char *)platform.allocate_zeroed(length + 1);
    if (path == nullptr) {
        print_message("Error allocating the slice path\n");
        return;
    }
    memcpy(path, walk->slice_path, length);
    next_slice_name(path, 0);
    repair_survey survey;
    if (survey_set(path, first, &survey) == SURVEY_NO_MEMORY)
        print_message("Error allocating the buffers for the recovery files\n");
    else
        print_survey(path, first, survey);
    release_survey(&survey);
    platform.release_memory(path);
}

// What the survey found: the lines report_recovery prints; `path` is any
// slice's path of the set, and is left at slice 00's.
static void print_survey(char *path, const slice_header &first, const repair_survey &survey)
{
    if (survey.found) {
        uint32_t good = 0;
        for (uint32_t j = 0; j < survey.data_count; j++) {
            next_slice_name(path, j);
            if (survey.data[j] == DATA_MISSING)
                print_message("%s is missing.\n", path);
            else if (survey.data[j] == DATA_DAMAGED)
                print_message("%s is damaged.\n", path);
        }
        for (uint32_t r = 0; r < survey.recovery_count; r++) {
            next_slice_name(path, 0);
            recovery_file_name(path, first.file_name, r);
            if (survey.recovery[r] == RECOVERY_GOOD)
                good++;
            else if (survey.recovery[r] == RECOVERY_MISSING)
                print_message("%s is missing.\n", path);
            else if (survey.recovery[r] == RECOVERY_DAMAGED)
                print_message("%s is damaged.\n", path);
            else
                print_message("%s is a recovery file of another set or cut: refused.\n", path);
        }
        if (survey.refused_elsewhere > 0)
            print_message("%lu more recovery file%s of another set or cut: refused.\n",
                          (unsigned long)survey.refused_elsewhere,
                          survey.refused_elsewhere == 1 ? "" : "s");
        print_message("Recovery files: %lu of %lu good.\n", (unsigned long)good,
                      (unsigned long)survey.recovery_count);
        if (survey.outcome == REPAIR_PLANNED)
            print_message("Repairable: %lu of %lu recovery slices needed; knitpack rebuilds the "
                          "lost data from a folder.\n",
                          (unsigned long)survey.plan->lost_count,
                          (unsigned long)survey.recovery_count);
        else if (survey.outcome == REPAIR_TOO_FEW)
            print_message("Not repairable: %lu more slice%s needed.\n",
                          (unsigned long)survey.more_needed, survey.more_needed == 1 ? "" : "s");
    }
    next_slice_name(path, 0);
}

// When slice 00 is missing (`first_path` null: looked for here as knitpack
// looks), or its header at `first_path` cannot be read or no longer fits
// its seal (`lost` says which), and recovery files beside it keep the set:
// the set as they tell it, its slices, the verdict and what the recovery
// files can do. False, with nothing said but a note on recovery files of
// several cuts, when no such set is there.
static bool report_lost_first(const char *source, const char *first_path, const char *lost)
{
    first_slice located;
    located.path = nullptr;
    bool look = first_path != nullptr;
    if (!look) {
        first_slice_outcome outcome = find_first_slice(source, &located);
        look = outcome == FIRST_SLICE_NOT_IN_FOLDER || outcome == FIRST_SLICE_ABSENT;
        first_path = outcome == FIRST_SLICE_ABSENT ? source : nullptr;
        lost = "is missing.";
    }
    set_lookup found;
    set_lookup_outcome looked = LOOKUP_NONE;
    if (look)
        looked = find_set_by_recovery(source, first_path, &found);
    if (located.path != nullptr)
        platform.release_memory(located.path);
    if (looked == LOOKUP_AMBIGUOUS)
        say_ambiguous_lookup(found);
    if (looked != LOOKUP_FOUND) {
        if (looked == LOOKUP_AMBIGUOUS)
            release_lookup(&found);
        return false;
    }
    repair_survey survey;
    // Without memory to look, the set is judged as it would be without them.
    bool surveyed = survey_set(found.slice_path, found.first, &survey) == SURVEY_DONE;
    if (surveyed) {
        set_walk walk;
        memset(&walk, 0, sizeof walk);
        walk.slice_path = found.slice_path;
        walk.name_offset = name_offset(found.slice_path);
        print_message("%s %s The set is read from its recovery files.\n", found.slice_path, lost);
        print_set(found.first);
        // The slices as the recovery files keep them.
        for (uint32_t j = 0; j < survey.data_count; j++) {
            next_slice_name(walk.slice_path, j);
            walk.header = decode_slice_header(survey.header->slices[j].header);
            walk.data_bytes = survey.header->slices[j].data_length;
            print_slice_line(&walk);
        }
        next_slice_name(walk.slice_path, 0);
        print_message("Not whole: %s %s\n", found.slice_path, lost);
        print_survey(found.slice_path, found.first, survey);
    }
    release_survey(&survey);
    release_lookup(&found);
    return surveyed;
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
            slice_header first_header = walk.header;
            walk_end end = first == SLICE_READ ? walk_set(&walk, buffer) : WALK_BAD_HEADER;
            print_verdict(end, &walk);
            if (first == SLICE_READ && first_header.seal == SEAL_INTACT)
                report_recovery(&walk, first_header);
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
