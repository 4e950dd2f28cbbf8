// arguments.cpp -- knitslice's command line and help.
#include "knitslice/slice_run.h"

#include <string.h>

#include "console/console_text.h"
#include "console/texts.h"

// Reads knitslice's command line into slice_options and does the size arithmetic for a cut.
// parse_arguments walks the arguments once, handing option values to parse_slice_size and
// parse_recovery_count, and checks how the options combine only after the loop, since they may
// come in different orders. A return of -1 means the options are ready to use; other values are
// exit statuses, with the help, version or error text already printed. slices_needed and
// smallest_fitting_size translate between slice size and slice count.
slice_size_text parse_slice_size(const char *text, uint64_t *size)
{
    uint64_t value = 0;
    bool too_large = false;
    const char *at = text;
    if (*at < '0' || *at > '9')
        return SIZE_NOT_A_SIZE;
    // Digits past the largest size are read on, for the text's form, but
    // not counted, so nothing can wrap.
    for (; *at >= '0' && *at <= '9'; at++) {
        // Once the limit is passed the value stays frozen, while the loop goes on to find the
        // suffix. An oversized number followed by "x" is therefore reported as not a size, rather
        // than as too large.
        if (!too_large)
            value = value * 10 + (uint64_t)(*at - '0');
        too_large = too_large || value > LARGEST_SLICE_SIZE;
    }
    // The suffix becomes a power of two: "64k" is 64 << 10 = 65536.
    unsigned shift = 0;
    switch (*at) {
    case '\0':
        break;
    case 'k':
    case 'K':
        shift = 10;
        at++;
        break;
    case 'm':
    case 'M':
        shift = 20;
        at++;
        break;
    case 'g':
    case 'G':
        shift = 30;
        at++;
        break;
    default:
        return SIZE_NOT_A_SIZE;
    }
    // One suffix letter at most, so "64kb" is refused.
    if (*at != '\0')
        return SIZE_NOT_A_SIZE;
    // too_large is tested first because the value then is not the number that was typed. On
    // failure *size keeps what it had.
    if (too_large || (value << shift) > LARGEST_SLICE_SIZE)
        return SIZE_TOO_LARGE;
    *size = value << shift;
    return SIZE_VALID;
}

// slice_size must exceed SLICE_HEADER_SIZE: an equal size would divide by zero, and a smaller one
// would wrap around.
uint64_t slices_needed(uint32_t total_size, uint64_t slice_size)
{
    uint64_t data = slice_size - SLICE_HEADER_SIZE;
    // An empty file still takes one slice, which carries its header.
    if (total_size == 0)
        return 1;
    // Rounds up, in 64 bits so that the sum cannot wrap. With room for 10 data bytes, a 25-byte
    // file gives (25 + 9) / 10 = 3 slices.
    return ((uint64_t)total_size + data - 1) / data;
}

// Spreads the file over MOST_SLICES slices, rounding up, so that slices_needed for the result
// stays within that number. An empty file still gets room for one data byte.
uint64_t smallest_fitting_size(uint32_t total_size)
{
    uint64_t data = ((uint64_t)total_size + MOST_SLICES - 1) / MOST_SLICES;
    return (data == 0 ? 1 : data) + SLICE_HEADER_SIZE;
}

// parse_recovery_count -- "COUNT" (1..100) or "N%" (1..100) into *count,
// with *percent telling which; false when the text is neither.
static bool parse_recovery_count(const char *text, uint32_t *count, bool *percent)
{
    // Checking the limit at each digit keeps the value small, so a long run of digits cannot
    // overflow it. "25%" gives 25 with *percent true.
    uint32_t value = 0;
    const char *at = text;
    for (; *at >= '0' && *at <= '9'; at++) {
        value = value * 10 + (uint32_t)(*at - '0');
        if (value > MOST_RECOVERY_FILES)
            return false;
    }
    // Refuses text without a leading digit, such as a bare "%".
    if (at == text)
        return false;
    *percent = *at == '%';
    if (*percent)
        at++;
    // Zero and trailing characters end here. *percent may already be set by then, but *count is
    // not.
    if (*at != '\0' || value < 1)
        return false;
    *count = value;
    return true;
}

static int usage_error(void)
{
    print_knitslice_usage_line();
    print_message("knitslice --help tells more.\n");
    return KNITSLICE_USAGE;
}

// Fills `options`; returns -1 to go on, or the exit status to end with.
int parse_arguments(int argc, char **argv, slice_options *options)
{
    options->file_path = nullptr;
    options->dest_folder = nullptr;
    options->slice_size = DEFAULT_SLICE_SIZE;
    options->force = false;
    options->recover = false;
    options->repair = false;
    // slice_size starts with a default, so its value cannot tell whether -s was given; the
    // --repair check needs to know.
    bool size_given = false;
    options->recovery_files = 0;
    options->recovery_percent = false;
    bool options_ended = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        // A lone "-" counts as a name, and so does everything after "--".
        if (!options_ended && arg[0] == '-' && arg[1] != '\0') {
            if (strcmp(arg, "--") == 0) {
                options_ended = true;
            } else if (strcmp(arg, "--help") == 0) {
                // Help and version end the parsing at once, so later arguments are not looked at.
                print_knitslice_help();
                return KNITSLICE_OK;
            } else if (strcmp(arg, "--version") == 0) {
                print_version("KNITSLICE");
                return KNITSLICE_OK;
            } else if (strcmp(arg, "-f") == 0) {
                options->force = true;
            } else if (strcmp(arg, "--recover") == 0) {
                options->recover = true;
            } else if (strcmp(arg, "--repair") == 0) {
                options->repair = true;
            } else if (strncmp(arg, "-r", 2) == 0) {
                // The value may be attached ("-r5") or be the next argument ("-r 5"), which ++i
                // then uses up. That argument is taken even when it looks like an option: "-r -f"
                // is refused as a bad count.
                const char *value = arg[2] != '\0' ? arg + 2 : (i + 1 < argc ? argv[++i] : nullptr);
                if (value == nullptr) {
                    print_message("-r needs a count of recovery files.\n");
                    return usage_error();
                }
                if (!parse_recovery_count(value, &options->recovery_files,
                                          &options->recovery_percent)) {
                    print_message("-r %s: give a count of recovery files from 1 to %lu, or a "
                                  "share of the data slices from 1%% to 100%%.\n",
                                  value, (unsigned long)MOST_RECOVERY_FILES);
                    return usage_error();
                }
            } else if (strncmp(arg, "-s", 2) == 0) {
                const char *value = arg[2] != '\0' ? arg + 2 : (i + 1 < argc ? argv[++i] : nullptr);
                if (value == nullptr) {
                    print_message("-s needs a slice size.\n");
                    return usage_error();
                }
                size_given = true;
                slice_size_text parsed = parse_slice_size(value, &options->slice_size);
                if (parsed == SIZE_NOT_A_SIZE) {
                    print_message("%s is not a slice size: give bytes, or a number followed by "
                                  "k, m or g.\n",
                                  value);
                    return usage_error();
                }
                if (parsed == SIZE_TOO_LARGE) {
                    print_message("-s %s: a slice holds at most %llu bytes.\n", value,
                                  (unsigned long long)LARGEST_SLICE_SIZE);
                    return usage_error();
                }
                // Compared after the suffix is applied; it also keeps the subtraction in
                // slices_needed above zero.
                if (options->slice_size < SMALLEST_SLICE_SIZE) {
                    print_message(
                        "A slice of %s bytes has no room for data: the size must be at least %lu "
                        "(a %lu-byte header and one byte).\n",
                        value, (unsigned long)SMALLEST_SLICE_SIZE,
                        (unsigned long)SLICE_HEADER_SIZE);
                    return usage_error();
                }
            } else {
                print_message("%s is not an option of knitslice.\n", arg);
                return usage_error();
            }
        } else if (options->file_path == nullptr && !options->recover) {
            // Names fill file_path first and dest_folder second. Once --recover has been read they
            // go straight to dest_folder, so its folder follows the option.
            options->file_path = arg;
        } else if (options->dest_folder == nullptr) {
            options->dest_folder = arg;
        } else {
            print_message("Too many arguments: %s.\n", arg);
            return usage_error();
        }
    }
    if (options->repair) {
        // Names the first clash in this order. A recovery_files above 0 proves that -r was given,
        // because parse_recovery_count accepts no zero.
        const char *clash = options->recover              ? "--recover"
                            : options->recovery_files > 0 ? "-r"
                            : size_given                  ? "-s"
                                                          : nullptr;
        if (clash != nullptr) {
            print_message("--repair rebuilds a set's lost files as they were cut; %s does not go "
                          "with it.\n",
                          clash);
            return usage_error();
        }
        if (options->dest_folder != nullptr) {
            print_message("--repair takes one SOURCE: the set's folder, a slice or the original "
                          "name.\n");
            return usage_error();
        }
        // Without a SOURCE the current folder is the one to repair.
        if (options->file_path == nullptr || options->file_path[0] == '\0')
            options->file_path = ".";
        options->dest_folder = "";
        return -1;
    }
    if (options->recover) {
        if (options->recovery_files > 0) {
            print_message("--recover makes no recovery files; -r goes with a file to cut.\n");
            return usage_error();
        }
        if (options->file_path != nullptr) {
            print_message("--recover takes a folder, not a file to cut: %s.\n", options->file_path);
            return usage_error();
        }
        if (options->dest_folder == nullptr)
            options->dest_folder = "";
        return -1;
    }
    // Checked after the loop because the file may follow the options, and after the two modes
    // above because they need no file to cut.
    if (options->file_path == nullptr || options->file_path[0] == '\0') {
        print_message("Name the file to cut.\n");
        return usage_error();
    }
    if (options->dest_folder == nullptr)
        options->dest_folder = "";
    return -1;
}
