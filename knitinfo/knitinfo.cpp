// knitinfo.cpp -- read every header of a slice set and say whether knitpack
// would restore it whole, or what stops it first. Writes nothing.
#include "knitinfo/knitinfo.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "console/console_text.h"
#include "console/texts.h"
#include "format/slice_format.h"

static const uint64_t TICKS_PER_SECOND = 10000000;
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

enum set_verdict {
    SET_WHOLE,
    SET_MISSING_SLICE,
    SET_OTHER_SET,
    SET_BAD_HEADER,
    SET_NO_LAST_SLICE,
    SET_LAST_TOO_EARLY,
    SET_DATA_BEYOND_TOTAL,
    SET_TOO_MANY_SLICES,
};

struct set_walk {
    char *slice_path;         // owned; only its last two characters change
    size_t name_offset;       // where the slice's own name starts in it
    slice_header first;
    slice_header header;      // the header read last
    uint64_t data_bytes;      // of the slice read last
    uint32_t bytes_found;     // data of the slices read so far
    uint32_t slices_read;
    const char *problem;      // what is wrong with a bad header
    char difference[SET_DIFFERENCE_TEXT_SIZE];  // which fields of another set's slice differ
    DWORD error;              // with the problem, when a call failed
};

static void print_usage_line(void)
{
    printf("Usage: knitinfo SOURCE\n");
}

static void print_help(void)
{
    print_usage_line();
    printf("Shows a slice set and checks that knitpack can restore it whole. SOURCE is\n");
    printf("the folder that holds the set, its first slice (BIG.D00) or the original\n");
    printf("name (BIG.DAT). It prints the set's name, size, times (UTC) and attributes,\n");
    printf("a line per slice, and whether the set is whole or the first problem found.\n");
    printf("Nothing is written.\n");
    printf("\n");
    printf("  --help     this text\n");
    printf("  --version  the version, copyright and licence\n");
    printf("\n");
    printf("Exit status 0: the set is whole; 1: it is not; 2: no set found, or usage error.\n");
}

static void fold_path(char *out, const char *folder)
{
    size_t length = strlen(folder);
    memcpy(out, folder, length);
    if (length > 0 && !ends_with_separator(folder[length - 1]))
        out[length] = PATH_SEPARATOR;
}

// Where the first slice is: the first name ending in 00 in a folder, or the
// name given with its last two characters made 00. Prints why not and
// returns false when there is none.
static bool find_first_slice(const char *source, set_walk *walk)
{
    DWORD attributes = platform.GetFileAttributesA(source);
    bool folder = attributes != INVALID_FILE_ATTRIBUTES &&
                  (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    size_t source_length = strlen(source);
    if (!folder) {
        if (source_length < 2) {
            print_message("%s cannot name a slice set: a slice's name ends in two digits.\n", source);
            return false;
        }
        walk->slice_path = (char *)platform.allocate_zeroed(source_length + 1);
        if (walk->slice_path == NULL) {
            printf("Error allocating the slice path\n");
            return false;
        }
        memcpy(walk->slice_path, source, source_length);
        next_slice_name(walk->slice_path, 0);
        walk->name_offset = 0;
        for (size_t i = 0; i < source_length; i++) {
            if (source[i] == '/' || source[i] == PATH_SEPARATOR || source[i] == ':')
                walk->name_offset = i + 1;
        }
        if (platform.GetFileAttributesA(walk->slice_path) == INVALID_FILE_ATTRIBUTES &&
            platform.GetLastError() == ERROR_FILE_NOT_FOUND) {
            print_message("There is no slice set for %s: %s does not exist.\n", source,
                   walk->slice_path);
            return false;
        }
        return true;
    }

    char *pattern = (char *)platform.allocate_zeroed(source_length + 5);
    if (pattern == NULL) {
        printf("Error allocating the slice path\n");
        return false;
    }
    fold_path(pattern, source);
    strcat(pattern, "*00");
    WIN32_FIND_DATAA found;
    memset(&found, 0, sizeof found);
    HANDLE search = platform.FindFirstFileA(pattern, &found);
    platform.release_memory(pattern);
    if (search == INVALID_HANDLE_VALUE) {
        print_message("There is no slice set in %s: no name there ends in 00.\n", source);
        return false;
    }
    platform.FindClose(search);
    size_t name_length = strnlen(found.cFileName, sizeof found.cFileName);
    walk->slice_path = (char *)platform.allocate_zeroed(source_length + name_length + 2);
    if (walk->slice_path == NULL) {
        printf("Error allocating the slice path\n");
        return false;
    }
    fold_path(walk->slice_path, source);
    walk->name_offset = strlen(walk->slice_path);
    memcpy(walk->slice_path + walk->name_offset, found.cFileName, name_length);
    return true;
}

// Opens the slice at slice_path and reads its header and size. Returns
// SET_WHOLE when both were read, SET_MISSING_SLICE when it cannot be
// opened, SET_BAD_HEADER otherwise (with the problem noted).
static set_verdict read_slice(set_walk *walk)
{
    HANDLE file = platform.CreateFileA(walk->slice_path, GENERIC_READ, FILE_SHARE_READ, NULL,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        walk->error = platform.GetLastError();
        return SET_MISSING_SLICE;
    }
    unsigned char bytes[SLICE_HEADER_SIZE];
    DWORD done = 0;
    set_verdict verdict = SET_BAD_HEADER;
    if (!platform.ReadFile(file, bytes, SLICE_HEADER_SIZE, &done, NULL)) {
        walk->problem = "it cannot be read";
        walk->error = platform.GetLastError();
    } else if (done < SLICE_HEADER_SIZE) {
        walk->problem = "it is shorter than a header's 309 bytes";
    } else if (!file_name_is_terminated(bytes)) {
        walk->problem = "its name field has no end";
    } else {
        DWORD high = 0;
        DWORD low = platform.GetFileSize(file, &high);
        DWORD error = low == INVALID_FILE_SIZE ? platform.GetLastError() : ERROR_SUCCESS;
        if (error != ERROR_SUCCESS) {
            walk->problem = "its size cannot be read";
            walk->error = error;
        } else {
            walk->header = decode_slice_header(bytes);
            walk->data_bytes = (((uint64_t)high << 32) | low) - SLICE_HEADER_SIZE;
            verdict = SET_WHOLE;
        }
    }
    platform.CloseHandle(file);
    return verdict;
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
    printf("Attributes:  0x%08lX", (unsigned long)attributes);
    const char *separator = " (";
    for (const auto &entry : names) {
        if ((attributes & entry.bit) != 0) {
            printf("%s%s", separator, entry.name);
            separator = ", ";
        }
    }
    printf("%s\n", separator[0] == ',' ? ")" : "");
}

static void print_set(const slice_header &first)
{
    char text[FILETIME_TEXT_SIZE];
    print_message("Set:         %s\n", first.file_name);
    printf("Size:        %lu bytes\n", (unsigned long)first.total_size);
    format_filetime(first.creation_time, text);
    printf("Created:     %s\n", text);
    format_filetime(first.last_access_time, text);
    printf("Last access: %s\n", text);
    format_filetime(first.last_write_time, text);
    printf("Last write:  %s\n", text);
    print_attributes(first.attributes);
    printf("Slices:\n");
}

// Reads the slices in index order as the restore would, printing a line for
// each, until the set ends whole or the first problem.
static set_verdict walk_set(set_walk *walk)
{
    for (uint32_t index = 0;; index++) {
        // The total reached by a slice not marked last: the restore then
        // wants one more, header-only slice marked last.
        bool after_total = index > 0 && walk->bytes_found == walk->first.total_size;
        if (index > LAST_SLICE_INDEX)
            return after_total ? SET_NO_LAST_SLICE : SET_TOO_MANY_SLICES;
        next_slice_name(walk->slice_path, index);
        set_verdict read = read_slice(walk);
        if (read == SET_MISSING_SLICE && after_total)
            return SET_NO_LAST_SLICE;
        if (read != SET_WHOLE)
            return read;
        if (index == 0) {
            walk->first = walk->header;
            print_set(walk->first);
            if (!is_valid_file_name(walk->first.file_name)) {
                walk->problem = "its name cannot be a file name";
                return SET_BAD_HEADER;
            }
        } else {
            if (describe_set_difference(&walk->first, &walk->header, walk->difference,
                                        sizeof walk->difference))
                return SET_OTHER_SET;
        }
        print_slice_line(walk);
        walk->slices_read++;
        uint32_t lacking = walk->first.total_size - walk->bytes_found;
        if (walk->data_bytes > lacking)
            return SET_DATA_BEYOND_TOTAL;
        walk->bytes_found += (uint32_t)walk->data_bytes;
        if (walk->header.last_slice == 1)
            return walk->bytes_found < walk->first.total_size ? SET_LAST_TOO_EARLY : SET_WHOLE;
        if (after_total)
            return SET_NO_LAST_SLICE;
    }
}

static void print_verdict(set_verdict verdict, const set_walk *walk)
{
    const char *path = walk->slice_path;
    unsigned long total = (unsigned long)walk->first.total_size;
    unsigned long found = (unsigned long)walk->bytes_found;
    switch (verdict) {
    case SET_WHOLE:
        printf("Whole: %lu %s all %lu bytes.\n", (unsigned long)walk->slices_read,
               walk->slices_read == 1 ? "slice holds" : "slices hold", total);
        break;
    case SET_MISSING_SLICE:
        if (walk->error == ERROR_FILE_NOT_FOUND)
            print_message("Not whole: %s is missing.\n", path);
        else
            print_message("Not whole: %s is missing: it cannot be opened = %ld\n", path,
                   (long)walk->error);
        break;
    case SET_OTHER_SET:
        print_message("Not whole: %s is from another set: %s from the first slice's.\n", path,
               walk->difference);
        break;
    case SET_BAD_HEADER:
        if (walk->error != 0)
            print_message("Not whole: %s has a bad header: %s = %ld\n", path, walk->problem,
                   (long)walk->error);
        else
            print_message("Not whole: %s has a bad header: %s.\n", path, walk->problem);
        break;
    case SET_NO_LAST_SLICE:
        printf("Not whole: all %lu bytes are there, but no slice is marked last.\n", total);
        break;
    case SET_LAST_TOO_EARLY:
        print_message("Not whole: %s is marked last, but the set holds only %lu of %lu bytes.\n", path,
               found, total);
        break;
    case SET_DATA_BEYOND_TOTAL:
        print_message("Not whole: %s holds %llu data bytes, but the set lacks only %lu of its %lu "
               "bytes.\n",
               path, (unsigned long long)walk->data_bytes, total - found, total);
        break;
    case SET_TOO_MANY_SLICES:
        printf("Not whole: the set needs more than %lu slices; slice names end at 99.\n",
               (unsigned long)LAST_SLICE_INDEX + 1);
        break;
    }
}

static int check_set(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        print_help();
        return KNITINFO_WHOLE;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        print_version("KNITINFO");
        return KNITINFO_WHOLE;
    }
    if (argc != 2 || argv[1][0] == '\0' || (argv[1][0] == '-' && argv[1][1] != '\0')) {
        if (argc > 2)
            printf("knitinfo takes one SOURCE.\n");
        else if (argc == 2 && argv[1][0] == '-')
            print_message("%s is not an option of knitinfo.\n", argv[1]);
        else
            printf("Name the slice set: its folder, its first slice or the original name.\n");
        print_usage_line();
        printf("knitinfo --help tells more.\n");
        fflush(stdout);
        return KNITINFO_NO_SET;
    }

    set_walk walk;
    memset(&walk, 0, sizeof walk);
    int status = KNITINFO_NO_SET;
    if (find_first_slice(argv[1], &walk)) {
        set_verdict first = read_slice(&walk);
        if (first == SET_MISSING_SLICE) {
            print_message("Error opening %s = %ld\n", walk.slice_path, (long)walk.error);
        } else {
            set_verdict verdict = first == SET_WHOLE ? walk_set(&walk) : first;
            print_verdict(verdict, &walk);
            status = verdict == SET_WHOLE ? KNITINFO_WHOLE : KNITINFO_NOT_WHOLE;
        }
    }
    if (walk.slice_path != NULL)
        platform.release_memory(walk.slice_path);
    return status;
}

int run_knitinfo(int argc, char **argv)
{
    int status = check_set(argc, argv);
    // A verdict that never reached its reader is none.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "knitinfo: standard output cannot be written.\n");
        return KNITINFO_NO_SET;
    }
    return status;
}
