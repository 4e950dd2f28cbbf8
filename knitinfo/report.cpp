// report.cpp -- what knitinfo prints of a set: its facts, a line for each
// slice, the verdict, and its recovery files.
#include "knitinfo/set_walk.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "console/console_text.h"
#include "console/verdicts.h"
#include "format/set_rules.h"
#include "format/slice_format.h"
#include "knitinfo/knitinfo.h"
#include "restore/repair.h"

// Turns the walk's record and the survey of recovery files into printed lines. print_set ends with
// the "Slices:" heading, so the output of print_slice_line belongs right after it; print_verdict
// then explains how the walk ended, and print_survey tells what the recovery files can do. Times
// pass through format_filetime, which splits the tick count and leaves the date to
// civil_from_days. Names of slices and recovery files are made by rewriting one path buffer in
// place, which is why it is put back to slice 00's name so often.
static const uint64_t TICKS_PER_SECOND = 10000000;
// Days from 1601-01-01 to 1970-01-01.
static const int64_t DAYS_1601_TO_1970 = 134774;

// Year, month and day of a day counted from 1970-01-01 (proleptic Gregorian).
static void civil_from_days(int64_t days, int64_t *year, unsigned *month, unsigned *day)
{
    // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, so it
    // shifts no other month. 1970-01-01 becomes 719468.
    days += 719468;
    // An era is 400 years, 146097 days. Division truncates toward zero, so a negative count is
    // lowered first to round down: -1 gives era -1, not 0.
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    unsigned day_of_era = (unsigned)(days - era * 146097);
    // Takes out the leap days so that 365 divides evenly. The last term matters on an era's final
    // day: 146096 - 100 + 4 - 1 = 145999, which gives year 399; without it the result would be
    // 400.
    unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    // For 1970-01-01 the day of era is 135080 and the year of era 369, which leaves day 306
    // counted from March 1.
    unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Five months from March on take 153 days, and this line fits that pattern. Day 306 gives
    // month 10, which maps to January, day 1; January and February belong to the next calendar
    // year, hence the 1 added to the year below.
    unsigned shifted_month = (5 * day_of_year + 2) / 153;
    *day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    *month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    *year = (int64_t)year_of_era + era * 400 + (*month <= 2 ? 1 : 0);
}

// The buffer must have FILETIME_TEXT_SIZE bytes. No value is refused: a zero time prints as
// 1601-01-01T00:00:00.0000000Z.
void format_filetime(const FILETIME &time, char *text)
{
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    uint64_t ticks = ((uint64_t)time.dwHighDateTime << 32) | time.dwLowDateTime;
    uint64_t seconds = ticks / TICKS_PER_SECOND;
    unsigned fraction = (unsigned)(ticks % TICKS_PER_SECOND);
    // Signed, because dates before 1970 give negative days. For 2009-02-13T23:31:30 there are
    // 12879041490 seconds: day 149062 from 1601, 14288 from 1970, with 84690 seconds left for the
    // clock.
    int64_t days = (int64_t)(seconds / 86400) - DAYS_1601_TO_1970;
    unsigned second_of_day = (unsigned)(seconds % 86400);
    int64_t year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(days, &year, &month, &day);
    snprintf(text, FILETIME_TEXT_SIZE, "%04lld-%02u-%02uT%02u:%02u:%02u.%07uZ", (long long)year,
             month, day, second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60,
             fraction);
}

// The header, byte count and path in the walk must all belong to the same slice when this is
// called. The folder part of the path is skipped.
void print_slice_line(const set_walk *walk)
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
    // The separator also records whether a name was printed: it stays " (" until the first one, so
    // the closing bracket appears only after an opening one. 0x21 ends in "(read-only, archive)";
    // bits outside the table show in the number alone.
    const char *separator = " (";
    for (const auto &entry : names) {
        if ((attributes & entry.bit) != 0) {
            print_message("%s%s", separator, entry.name);
            separator = ", ";
        }
    }
    print_message("%s\n", separator[0] == ',' ? ")" : "");
}

void print_set(const slice_header &first)
{
    // One buffer serves all three times, so each is printed before the next is formatted.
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
    // The set identity is read only under SEAL_INTACT.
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
    // For a missing slice walk->header would still be that of a slice read earlier, so null is
    // passed in its place.
    judged_slice slice = {walk->slice_path, walk->missing ? nullptr : &walk->header,
                          walk->data_bytes, walk->error};
    print_set_verdict(LEAD_NOT_WHOLE, walk->verdict, set, &slice);
}

// Which fields of the walk count depends on `end`: the verdict and set for WALK_BY_RULES, problem
// and error for WALK_BAD_HEADER, error alone for WALK_BAD_DATA.
void print_verdict(walk_end end, const set_walk *walk)
{
    const char *path = walk->slice_path;
    switch (end) {
    case WALK_BY_RULES:
        print_rules_verdict(walk);
        break;
    case WALK_BAD_HEADER:
        // A zero error means no system call failed, so the problem text stands without a code.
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

// A sealed set's recovery files, if it has any: which data slices and
// recovery files are good, and whether knitpack can rebuild what is lost.
// Reads every slice and recovery file in full; says nothing without them.
void report_recovery(const set_walk *walk, const slice_header &first)
{
    // The walk is const and its path must keep its name, so the slice names are written into a
    // private copy. The zeroed extra byte ends the string.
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
    // Released whatever survey_set returned, running out of memory included.
    release_survey(&survey);
    platform.release_memory(path);
}

// Needs a writable path. Lost data slices come first, then recovery files that are not good, then
// the counts and whether a repair can be done. When no recovery files were found, only
// say_unopened has its turn.
void print_survey(char *path, const slice_header &first, const repair_survey &survey)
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
            // Each recovery name is derived from slice 00's path, so the name left by the previous
            // turn is replaced first.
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
        // The plan is read only under REPAIR_PLANNED and more_needed only under REPAIR_TOO_FEW;
        // other outcomes print no line here.
        if (survey.outcome == REPAIR_PLANNED)
            print_message("Repairable: %lu of %lu recovery slices needed; knitpack rebuilds the "
                          "lost data from a folder.\n",
                          (unsigned long)survey.plan->lost_count,
                          (unsigned long)survey.recovery_count);
        else if (survey.outcome == REPAIR_TOO_FEW)
            print_message("Not repairable: %lu more slice%s needed.\n",
                          (unsigned long)survey.more_needed, survey.more_needed == 1 ? "" : "s");
    }
    // Runs even when nothing was found: say_unopened and the caller get the path at slice 00.
    next_slice_name(path, 0);
    say_unopened(path, first, survey);
}
