// knitslice.cpp -- cut a file into a slice set, into a folder or disk by disk.
#include "knitslice/knitslice.h"

#include <stdio.h>
#include <string.h>

#include "console/console_text.h"
#include "console/texts.h"
#include "console/progress.h"
#include "console/prompts.h"
#include "platform/platform.h"
#include "format/slice_format.h"
#include "knitslice/folder_journal.h"

static const uint64_t LARGEST_TOTAL = 0xFFFFFFFFull;
static const size_t LONGEST_HEADER_NAME = FILE_NAME_FIELD_SIZE - 1;

struct slice_options {
    const char *file_path;
    const char *dest_folder;  // "" for the current directory
    uint64_t slice_size;
    bool force;
    bool recover;  // --recover: only a dead run's cut is finished
};

// One run: the file being cut and the slices made of it so far.
struct slice_run {
    slice_options options;
    bool removable;
    char drive[3];
    HANDLE input;
    file_facts facts;
    slice_header header;
    bool sealed;            // the name leaves room for a seal
    uint8_t set_identity[SET_IDENTITY_SIZE];
    uint32_t total_size;
    uint32_t bytes_cut;     // data of the file already in slices
    char *slice_path;       // owned; only its last two characters change
    char *temp_path;        // owned; a temporary name in the folder
    char *temp_name;        // where that name starts in temp_path
    unsigned char *buffer;  // owned, SLICE_BUFFER_SIZE bytes
    uint32_t slices_done;   // written whole
    bool taken[MOST_SLICES];  // something stood at the slice's name
    uint32_t temps_made;    // slices 0 .. temps_made-1 under temporary names
    uint32_t set_aside;     // old files 0 .. set_aside-1 moved aside (where taken)
    uint32_t moved_in;      // slices 0 .. moved_in-1 renamed into place
    DWORD create_error;     // of the last failed create
    bool reported;          // the last failure's message is printed
    bool changed;           // the file changed while it was cut
    folder_journal journal; // in a folder, held from the first temporary file
    bool journaled;
};

static void print_usage_line(void)
{
    print_message("Usage: knitslice [-s SIZE] [-f] FILE [DESTINATION]\n");
}

static void print_help(void)
{
    print_usage_line();
    print_message("Cuts FILE into a slice set that knitpack restores: FILE's name with its last\n");
    print_message("two characters replaced by 00, 01, ... (BIG.DAT gives BIG.D00, BIG.D01, ...).\n");
    print_message("\n");
    print_message("  -s SIZE      largest slice, header included: bytes, or a number with k, m\n");
    print_message("               or g (1024-based); 310 to 4294967295; default 1457664 (a\n");
    print_message("               1.44 MB floppy disk)\n");
    print_message("  -f           replace slice files that already exist (not read-only ones),\n");
    print_message("               and an old set's slices beyond the new set's last\n");
    print_message("  DESTINATION  a folder (default: the current directory), or a removable\n");
    print_message("               drive (A:), filled disk by disk, one slice per disk\n");
    print_message("  --recover [FOLDER]  only finish a cut a dead knitslice left in FOLDER\n");
    print_message("  --help       this text\n");
    print_message("  --version    the version, copyright and licence\n");
    print_message("\n");
    print_message("A set holds at most 100 slices and a file of at most 4294967295 bytes.\n");
    print_message("In a folder the slices are written under temporary names and renamed into\n");
    print_message("place once all are written: a failure, an interruption or an output that\n");
    print_message("cannot be written leaves the folder as it was.\n");
    print_message("Each slice is sealed: its header carries the set's identity, the slice's\n");
    print_message("place and a checksum of its data, in bytes any joiner skips, so knitpack and\n");
    print_message("knitinfo check every byte. A name of more than 249 bytes leaves no room for\n");
    print_message("the seal; such a set is made unsealed.\n");
    print_message("FILE is checked when its last byte is cut (on disks, each slice's): if it\n");
    print_message("changed meanwhile, no set is made. A cut that a killed run left unfinished\n");
    print_message("is finished by the next knitslice into that folder, or by --recover.\n");
    print_message("Exit status 0: the set was made; 1: usage error; 2: the set could not be made;\n");
    print_message("3: FILE changed while it was cut, and no set is made.\n");
}

slice_size_text parse_slice_size(const char *text, uint64_t *size)
{
    uint64_t value = 0;
    bool too_large = false;
    const char *at = text;
    if (*at < '0' || *at > '9')
        return SIZE_NOT_A_SIZE;
    // Digits past the largest size are read on, for the text's form, but
    // no longer counted, so nothing can wrap.
    for (; *at >= '0' && *at <= '9'; at++) {
        if (!too_large)
            value = value * 10 + (uint64_t)(*at - '0');
        too_large = too_large || value > LARGEST_SLICE_SIZE;
    }
    unsigned shift = 0;
    switch (*at) {
    case '\0': break;
    case 'k': case 'K': shift = 10; at++; break;
    case 'm': case 'M': shift = 20; at++; break;
    case 'g': case 'G': shift = 30; at++; break;
    default: return SIZE_NOT_A_SIZE;
    }
    if (*at != '\0')
        return SIZE_NOT_A_SIZE;
    if (too_large || (value << shift) > LARGEST_SLICE_SIZE)
        return SIZE_TOO_LARGE;
    *size = value << shift;
    return SIZE_VALID;
}

uint64_t slices_needed(uint32_t total_size, uint64_t slice_size)
{
    uint64_t data = slice_size - SLICE_HEADER_SIZE;
    if (total_size == 0)
        return 1;
    return ((uint64_t)total_size + data - 1) / data;
}

uint64_t smallest_fitting_size(uint32_t total_size)
{
    uint64_t data = ((uint64_t)total_size + MOST_SLICES - 1) / MOST_SLICES;
    return (data == 0 ? 1 : data) + SLICE_HEADER_SIZE;
}

// ---------------------------------------------------------------- arguments

static int usage_error(void)
{
    print_usage_line();
    print_message("knitslice --help tells more.\n");
    return KNITSLICE_USAGE;
}

// Fills `options`; returns -1 to go on, or the exit status to end with.
static int parse_arguments(int argc, char **argv, slice_options *options)
{
    options->file_path = NULL;
    options->dest_folder = NULL;
    options->slice_size = DEFAULT_SLICE_SIZE;
    options->force = false;
    options->recover = false;
    bool options_ended = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (!options_ended && arg[0] == '-' && arg[1] != '\0') {
            if (strcmp(arg, "--") == 0) {
                options_ended = true;
            } else if (strcmp(arg, "--help") == 0) {
                print_help();
                return KNITSLICE_OK;
            } else if (strcmp(arg, "--version") == 0) {
                print_version("KNITSLICE");
                return KNITSLICE_OK;
            } else if (strcmp(arg, "-f") == 0) {
                options->force = true;
            } else if (strcmp(arg, "--recover") == 0) {
                options->recover = true;
            } else if (strncmp(arg, "-s", 2) == 0) {
                const char *value = arg[2] != '\0' ? arg + 2 : (i + 1 < argc ? argv[++i] : NULL);
                if (value == NULL) {
                    print_message("-s needs a slice size.\n");
                    return usage_error();
                }
                slice_size_text parsed = parse_slice_size(value, &options->slice_size);
                if (parsed == SIZE_NOT_A_SIZE) {
                    print_message("%s is not a slice size: give bytes, or a number followed by "
                                  "k, m or g.\n", value);
                    return usage_error();
                }
                if (parsed == SIZE_TOO_LARGE) {
                    print_message("-s %s: a slice holds at most %llu bytes.\n", value,
                                  (unsigned long long)LARGEST_SLICE_SIZE);
                    return usage_error();
                }
                if (options->slice_size < SMALLEST_SLICE_SIZE) {
                    print_message("A slice of %s bytes has no room for data: the size must be at least %lu "
                           "(a %lu-byte header and one byte).\n",
                           value, (unsigned long)SMALLEST_SLICE_SIZE,
                           (unsigned long)SLICE_HEADER_SIZE);
                    return usage_error();
                }
            } else {
                print_message("%s is not an option of knitslice.\n", arg);
                return usage_error();
            }
        } else if (options->file_path == NULL && !options->recover) {
            options->file_path = arg;
        } else if (options->dest_folder == NULL) {
            options->dest_folder = arg;
        } else {
            print_message("Too many arguments: %s.\n", arg);
            return usage_error();
        }
    }
    if (options->recover) {
        if (options->file_path != NULL) {
            print_message("--recover takes a folder, not a file to cut: %s.\n",
                          options->file_path);
            return usage_error();
        }
        if (options->dest_folder == NULL)
            options->dest_folder = "";
        return -1;
    }
    if (options->file_path == NULL || options->file_path[0] == '\0') {
        print_message("Name the file to cut.\n");
        return usage_error();
    }
    if (options->dest_folder == NULL)
        options->dest_folder = "";
    return -1;
}

// ---------------------------------------------------------------- the file

static bool has_drive_letter(const char *path)
{
    char c = path[0];
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':';
}

// The file's own name: what follows its folder, or its drive.
static const char *name_without_folder(const char *path)
{
    const char *name = path;
    if (has_drive_letter(path)) {
        char drive[3] = {path[0], ':', '\0'};
        if (platform.GetDriveTypeA(drive) != DRIVE_NO_ROOT_DIR)
            name = path + 2;
    }
    for (const char *at = name; *at != '\0'; at += path_character_length(at)) {
        if (*at == '/' || *at == PATH_SEPARATOR)
            name = at + 1;
    }
    return name;
}

const char *header_name_problem(const char *name)
{
    if (strlen(name) < 2)
        return "a slice name needs at least two characters";
    if (strlen(name) > LONGEST_HEADER_NAME)
        return "a slice header holds at most 271 bytes of it";
    if (!is_valid_file_name(name, path_character_length))
        return "knitpack would refuse it as a file name";
    return NULL;
}

static bool header_name_is_usable(const char *name)
{
    const char *problem = header_name_problem(name);
    if (problem == NULL)
        return true;
    print_message("The name %s cannot be carried by a slice set: %s.\n", name, problem);
    return false;
}

static bool open_original(slice_run *run)
{
    const char *path = run->options.file_path;
    DWORD attributes = platform.GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        print_message("%s is a folder; knitslice cuts a file.\n", path);
        return false;
    }
    run->input = platform.CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, NULL);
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
    memcpy(run->header.file_name, name, strlen(name));
    return true;
}

// ---------------------------------------------------------------- slices

// Tags tried before giving up on a folder whose temporary names are taken.
static const int TEMP_TAG_TRIES = 26;

// Copies `folder` into `path` with the separator a name after it needs;
// returns the length written.
static size_t put_folder(char *path, const char *folder)
{
    size_t length = strlen(folder);
    memcpy(path, folder, length);
    if (length > 0 && !ends_with_separator(folder, length))
        path[length++] = PATH_SEPARATOR;
    return length;
}

static bool make_slice_path(slice_run *run)
{
    const char *folder = run->options.dest_folder;
    const char *name = run->header.file_name;
    size_t folder_length = strlen(folder);
    run->slice_path = (char *)platform.allocate_zeroed(folder_length + strlen(name) + 2);
    if (run->slice_path == NULL) {
        print_message("Error allocating the slice path\n");
        return false;
    }
    strcpy(run->slice_path + put_folder(run->slice_path, folder), name);
    next_slice_name(run->slice_path, 0);
    return true;
}

static bool make_temp_path(slice_run *run)
{
    const char *folder = run->options.dest_folder;
    run->temp_path = (char *)platform.allocate_zeroed(strlen(folder) + TEMP_NAME_LENGTH + 2);
    if (run->temp_path == NULL) {
        print_message("Error allocating the slice path\n");
        return false;
    }
    run->temp_name = run->temp_path + put_folder(run->temp_path, folder);
    memcpy(run->temp_name, TEMP_NAME_FORM, TEMP_NAME_LENGTH);
    uint64_t seed = platform.GetTickCount64();
    for (size_t i = 0; i < 3; i++) {
        run->temp_name[TEMP_TAG_OFFSET + i] = (char)('A' + seed % 26);
        seed /= 26;
    }
    return true;
}

static void next_temp_tag(slice_run *run)
{
    char *tag = run->temp_name + TEMP_TAG_OFFSET;
    tag[0] = tag[0] == 'Z' ? 'A' : (char)(tag[0] + 1);
    // The commit's record names the tag the slices are written under.
    memcpy(run->journal.record.tag, tag, TEMP_TAG_LENGTH);
}

// Points temp_path at the temporary name of slice `index`: its new data
// (kind 'T') or the old file set aside from its place (kind 'O').
static const char *temp_name_of(slice_run *run, char kind, uint32_t index)
{
    run->temp_name[TEMP_KIND_OFFSET] = kind;
    run->temp_name[TEMP_INDEX_OFFSET] = (char)('0' + index / 10);
    run->temp_name[TEMP_INDEX_OFFSET + 1] = (char)('0' + index % 10);
    return run->temp_path;
}

// True when nothing stands where the slice at slice_path goes, or -f allows
// replacing what does; never when it is a folder, read-only, or the file
// being cut. *taken tells whether something stands there.
static bool slice_place_is_free(slice_run *run, bool *taken)
{
    const char *path = run->slice_path;
    *taken = false;
    DWORD attributes = platform.GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Only "nothing there" frees the place: any other failure could hide
        // the file itself, which -f would empty.
        DWORD error = platform.GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return true;
        print_message("Error reading the attributes of %s = %ld\n", path, (long)error);
        return false;
    }
    *taken = true;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        print_message("%s is a folder, where a slice would go.\n", path);
        return false;
    }
    // Unknown is never taken for another file: -f would empty the file itself.
    file_identity place, file;
    if (!platform.identify_file(path, &place)) {
        print_message("Error identifying %s = %ld\n", path, (long)platform.GetLastError());
        return false;
    }
    if (!platform.identify_file(run->options.file_path, &file)) {
        print_message("Error identifying %s = %ld\n", run->options.file_path,
                      (long)platform.GetLastError());
        return false;
    }
    if (place.volume == file.volume && place.index == file.index) {
        print_message("%s is %s itself: a slice cannot take its place. Cut it into another "
                      "folder.\n", path, run->options.file_path);
        return false;
    }
    if (!run->options.force) {
        print_message("%s already exists; knitslice -f replaces it.\n", path);
        return false;
    }
    // A read-only file is one its owner meant to keep.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        print_message("%s is read-only; knitslice replaces no read-only file.\n", path);
        return false;
    }
    return true;
}

// True when everything printed so far has reached standard output; else
// says so on standard error, where it can still be read.
static bool output_is_written(void)
{
    return standard_output_is_written("knitslice", "; no set is made");
}

// Creates the file at `path` -- always anew, so nothing standing at the
// name (a link, a file another name shares) is ever written through or
// emptied. Held from the start to the end, so a signal finds it either not
// yet there or known to be removed.
static HANDLE create_slice_file(slice_run *run, const char *path)
{
    platform.hold_signals(true);
    // FILE_SHARE_DELETE lets a signal's handler remove it while it is open.
    HANDLE out = platform.CreateFileA(path, GENERIC_WRITE, FILE_SHARE_DELETE, NULL, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, NULL);
    if (out != INVALID_HANDLE_VALUE && !platform.remove_on_signal(path)) {
        print_message("Error keeping track of %s = %ld\n", path, (long)platform.GetLastError());
        platform.CloseHandle(out);
        if (!platform.DeleteFileA(path))
            print_message("Error removing %s = %ld\n", path, (long)platform.GetLastError());
        platform.hold_signals(false);
        run->reported = true;
        return INVALID_HANDLE_VALUE;
    }
    platform.hold_signals(false);
    return out;
}

// Writes all `count` bytes; false with `error` set when the device takes
// fewer (a full disk) or the write fails.
static bool write_all(HANDLE out, const void *bytes, DWORD count, DWORD *error)
{
    DWORD done = 0;
    if (!platform.WriteFile(out, bytes, count, &done, NULL)) {
        *error = platform.GetLastError();
        return false;
    }
    if (done < count) {
        *error = ERROR_DISK_FULL;
        return false;
    }
    return true;
}

// Writes slice `index` with `data_bytes` of the file into a new file at
// `path`, flushed and closed: the one way a slice is written, in a folder
// and on a disk. On failure prints what failed, naming the slice, and
// removes the file it was writing.
static bool write_slice(slice_run *run, const char *path, uint32_t index, uint32_t data_bytes)
{
    run->reported = false;
    HANDLE out = create_slice_file(run, path);
    if (out == INVALID_HANDLE_VALUE) {
        run->create_error = platform.GetLastError();
        if (run->reported)
            return false;
        if (path == run->slice_path)
            print_message("Error creating %s = %ld\n", path, (long)run->create_error);
        else
            print_message("Error creating %s for %s = %ld\n", path, run->slice_path,
                          (long)run->create_error);
        return false;
    }

    run->header.last_slice = run->bytes_cut + data_bytes == run->total_size ? 1 : 0;
    unsigned char header_bytes[SLICE_HEADER_SIZE];
    encode_slice_header(run->header, header_bytes);
    DWORD done = 0;
    DWORD error = 0;
    const char *failed = NULL;
    if (!write_all(out, header_bytes, (DWORD)SLICE_HEADER_SIZE, &error))
        failed = "writing";
    uint32_t left = data_bytes;
    uint32_t checksum = 0;
    bool read_failed = false;
    while (failed == NULL && left > 0) {
        DWORD count = left < SLICE_BUFFER_SIZE ? left : SLICE_BUFFER_SIZE;
        bool read = platform.ReadFile(run->input, run->buffer, count, &done, NULL) != FALSE;
        if (!read || done < count) {
            // A short read: the file has shrunk since its size was taken.
            error = read ? ERROR_HANDLE_EOF : platform.GetLastError();
            read_failed = true;
            failed = "reading";
            break;
        }
        if (run->sealed)
            checksum = checksum_data(checksum, run->buffer, count);
        if (!write_all(out, run->buffer, count, &error))
            failed = "writing";
        left -= count;
        progress_update(run->bytes_cut + (data_bytes - left), index);
    }
    // The seal needs the data's checksum, so the header is written again
    // once the data is; a slice is only ever kept whole, sealed or not.
    if (failed == NULL && run->sealed) {
        slice_seal seal;
        memcpy(seal.set_identity, run->set_identity, SET_IDENTITY_SIZE);
        seal.slice_index = (uint8_t)index;
        seal.data_offset = run->bytes_cut;
        seal.data_checksum = checksum;
        put_seal(header_bytes, seal);
        LONG high = 0;
        if (platform.SetFilePointer(out, 0, &high, FILE_BEGIN) != 0 || high != 0) {
            failed = "writing";
            error = platform.GetLastError();
        } else if (!write_all(out, header_bytes, (DWORD)SLICE_HEADER_SIZE, &error)) {
            failed = "writing";
        }
    }
    if (failed == NULL && !platform.FlushFileBuffers(out)) {
        failed = "flushing";
        error = platform.GetLastError();
    }
    BOOL closed = platform.CloseHandle(out);
    if (failed == NULL && !closed) {
        failed = "closing";
        error = platform.GetLastError();
    }
    if (failed != NULL) {
        progress_erase();
        if (read_failed)
            print_message("Error reading %s for %s = %ld\n", run->options.file_path,
                          run->slice_path, (long)error);
        else
            print_message("Error %s %s = %ld\n", failed, run->slice_path, (long)error);
        if (!platform.DeleteFileA(path))
            print_message("Error removing %s = %ld\n", path, (long)platform.GetLastError());
        platform.keep_on_signal(path);
        return false;
    }
    run->bytes_cut += data_bytes;
    run->slices_done++;
    progress_make_room();
    print_message("%s  %lu data bytes%s\n", run->slice_path, (unsigned long)data_bytes,
                  run->header.last_slice == 1 ? ", last" : "");
    return true;
}

static bool same_time(const FILETIME &a, const FILETIME &b)
{
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// True when the file is still what it was when it was opened: the same
// file, size, last-write and change times. Else says so (the cut's data
// may mix two versions of it) and marks the run.
static bool file_is_unchanged(slice_run *run)
{
    file_facts now;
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

static uint32_t data_per_slice(uint64_t slice_size)
{
    uint64_t data = slice_size - SLICE_HEADER_SIZE;
    return data > LARGEST_TOTAL ? (uint32_t)LARGEST_TOTAL : (uint32_t)data;
}

// Takes back a run in a folder: new slices out of their places, old ones
// back into them, every temporary file removed. Names whatever it cannot
// put right, and then leaves the journal for the next run to finish from.
static void undo_folder_run(slice_run *run)
{
    bool whole = true;
    for (uint32_t index = run->moved_in; index-- > 0;) {
        next_slice_name(run->slice_path, index);
        if (!platform.DeleteFileA(run->slice_path)) {
            print_message("Error removing %s = %ld\n", run->slice_path,
                          (long)platform.GetLastError());
            whole = false;
        }
    }
    for (uint32_t index = run->set_aside; index-- > 0;) {
        if (!run->taken[index])
            continue;
        next_slice_name(run->slice_path, index);
        const char *kept = temp_name_of(run, TEMP_OLD, index);
        if (!platform.MoveFileExA(kept, run->slice_path, 0)) {
            print_message("Error putting %s back from %s = %ld\n", run->slice_path, kept,
                          (long)platform.GetLastError());
            whole = false;
        }
    }
    for (uint32_t index = run->moved_in; index < run->temps_made; index++) {
        const char *temp = temp_name_of(run, TEMP_NEW, index);
        if (!platform.DeleteFileA(temp)) {
            print_message("Error removing %s = %ld\n", temp, (long)platform.GetLastError());
            whole = false;
        }
    }
    for (uint32_t index = 0; index < run->temps_made; index++)
        platform.keep_on_signal(temp_name_of(run, TEMP_NEW, index));
    run->temps_made = run->moved_in = run->set_aside = 0;
    if (run->journaled) {
        if (!whole)
            print_message("%s is left for the next run: knitslice --recover %s finishes what "
                          "is left.\n",
                          run->journal.path,
                          run->options.dest_folder[0] != '\0' ? run->options.dest_folder : ".");
        end_journal(&run->journal, whole);
        run->journaled = false;
    }
    if (whole && run->slices_done > 0)
        print_message("%s is left as it was.\n", folder_shown(run->options.dest_folder));
}

// Every slice written and flushed under its temporary name: the journal
// records the commit and reaches the device, each old file at a slice's
// name is set aside, each slice is renamed into place, the folder is
// flushed, the last line is printed, and only then are the old files and
// the journal removed. Signals wait meanwhile, so none cuts this in two; a
// kill is finished by the next run from the journal.
static bool commit_folder_run(slice_run *run, uint32_t count)
{
    if (!record_commit(&run->journal, count, run->taken))
        return false;
    for (uint32_t index = 0; index < MOST_SLICES; index++) {
        if (!run->taken[index]) {
            run->set_aside = index + 1;
            continue;
        }
        next_slice_name(run->slice_path, index);
        const char *kept = temp_name_of(run, TEMP_OLD, index);
        if (!platform.MoveFileExA(run->slice_path, kept, 0)) {
            print_message("Error moving %s aside = %ld\n", run->slice_path,
                          (long)platform.GetLastError());
            return false;
        }
        run->set_aside = index + 1;
    }
    for (uint32_t index = 0; index < count; index++) {
        next_slice_name(run->slice_path, index);
        const char *temp = temp_name_of(run, TEMP_NEW, index);
        if (!platform.MoveFileExA(temp, run->slice_path, 0)) {
            print_message("Error renaming %s to %s = %ld\n", temp, run->slice_path,
                          (long)platform.GetLastError());
            return false;
        }
        run->moved_in = index + 1;
    }
    // Until the names reach the device, a power cut can undo the renames.
    if (!platform.flush_folder(run->options.dest_folder)) {
        print_message("Error flushing %s = %ld\n", folder_shown(run->options.dest_folder),
                      (long)platform.GetLastError());
        return false;
    }
    print_message("%s is cut into %lu slice%s.\n", run->options.file_path,
                  (unsigned long)run->slices_done, run->slices_done == 1 ? "" : "s");
    if (!output_is_written())
        return false;
    for (uint32_t index = 0; index < count; index++)
        platform.keep_on_signal(temp_name_of(run, TEMP_NEW, index));
    for (uint32_t index = 0; index < MOST_SLICES; index++) {
        if (!run->taken[index])
            continue;
        const char *kept = temp_name_of(run, TEMP_OLD, index);
        if (!platform.DeleteFileA(kept))
            print_message("Error removing %s, the old slice %02lu = %ld\n", kept,
                          (unsigned long)index, (long)platform.GetLastError());
    }
    run->temps_made = run->moved_in = run->set_aside = 0;
    end_journal(&run->journal, true);
    run->journaled = false;
    return true;
}

// True when the file at slice_path holds a slice: a whole 309-byte header
// whose name ends within it.
static bool holds_slice(slice_run *run)
{
    HANDLE file = platform.CreateFileA(run->slice_path, GENERIC_READ, FILE_SHARE_READ, NULL,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    unsigned char header[SLICE_HEADER_SIZE];
    DWORD done = 0;
    bool read = platform.ReadFile(file, header, (DWORD)SLICE_HEADER_SIZE, &done, NULL) != FALSE;
    platform.CloseHandle(file);
    return read && done == SLICE_HEADER_SIZE && file_name_is_terminated(header);
}

// With -f the whole old set goes: a slice at a name past the new set's
// last is set aside with the rest. A file there that holds no slice is
// left, as are names past a gap.
static bool take_old_slices_beyond(slice_run *run, uint32_t count)
{
    for (uint32_t index = count; index < MOST_SLICES; index++) {
        next_slice_name(run->slice_path, index);
        if (platform.GetFileAttributesA(run->slice_path) == INVALID_FILE_ATTRIBUTES)
            return true;
        if (!holds_slice(run))
            continue;
        if (!slice_place_is_free(run, &run->taken[index]))
            return false;
    }
    return true;
}

// Writes slice `index` under its temporary name; the first picks the run's
// tag, trying another while the name is taken.
static bool write_temp_slice(slice_run *run, uint32_t index, uint32_t data_bytes)
{
    for (int tries = 0;; tries++) {
        const char *temp = temp_name_of(run, TEMP_NEW, index);
        if (write_slice(run, temp, index, data_bytes)) {
            run->temps_made = index + 1;
            return true;
        }
        if (index > 0 || run->create_error != ERROR_FILE_EXISTS || tries + 1 >= TEMP_TAG_TRIES)
            return false;
        next_temp_tag(run);
        run->create_error = 0;
    }
}

static bool cut_into_folder(slice_run *run)
{
    const char *folder = run->options.dest_folder;
    if (folder[0] != '\0') {
        DWORD attributes = platform.GetFileAttributesA(folder);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            print_message("Error opening the folder %s = %ld\n", folder,
                          (long)platform.GetLastError());
            return false;
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            print_message("%s is not a folder.\n", folder);
            return false;
        }
    }
    // A dead run's cut first: its set is the one an old set's check sees.
    bool found = false;
    if (finish_dead_cut(folder, &found) != FOLDER_READY)
        return false;
    uint32_t count = (uint32_t)slices_needed(run->total_size, run->options.slice_size);
    for (uint32_t index = 0; index < count; index++) {
        next_slice_name(run->slice_path, index);
        if (!slice_place_is_free(run, &run->taken[index]))
            return false;
    }
    if (run->options.force && !take_old_slices_beyond(run, count))
        return false;
    if (!make_temp_path(run))
        return false;
    uint32_t orphans = 0;
    next_slice_name(run->slice_path, 0);
    const char *slice_name = run->slice_path + (run->temp_name - run->temp_path);
    if (!begin_journal(&run->journal, folder, run->temp_name + TEMP_TAG_OFFSET, slice_name,
                       &orphans))
        return false;
    run->journaled = true;
    uint32_t data = data_per_slice(run->options.slice_size);
    for (uint32_t index = 0; index < count; index++) {
        next_slice_name(run->slice_path, index);
        uint32_t left = run->total_size - run->bytes_cut;
        if (!write_temp_slice(run, index, left < data ? left : data) || !output_is_written()) {
            undo_folder_run(run);
            return false;
        }
    }
    // What was cut is a snapshot only if nothing changed it meanwhile.
    if (!file_is_unchanged(run)) {
        undo_folder_run(run);
        return false;
    }
    progress_finish();
    platform.hold_signals(true);
    bool committed = commit_folder_run(run, count);
    if (!committed)
        undo_folder_run(run);
    platform.hold_signals(false);
    return committed;
}

// Asks for disk index+1 until one is in the drive with room for a header and
// a byte, no slice this run has written, and no slice of that name (unless
// -f); false once no key can come.
static bool insert_disk(slice_run *run, uint32_t index, uint64_t *room)
{
    for (;;) {
        if (!prompt_for_disk((int32_t)index + 1, run->drive))
            return false;
        uint64_t free_bytes = 0;
        if (!platform.GetDiskFreeSpaceExA(run->options.dest_folder, &free_bytes)) {
            print_message("The disk in %s cannot be used = %ld\n", run->drive,
                          (long)platform.GetLastError());
            continue;
        }
        if (free_bytes < SMALLEST_SLICE_SIZE) {
            print_message("The disk in %s has room for %llu bytes; a slice needs at least %lu.\n",
                          run->drive, (unsigned long long)free_bytes,
                          (unsigned long)SMALLEST_SLICE_SIZE);
            continue;
        }
        // The disk just written, left in the drive, would get two slices.
        bool holds_one = false;
        for (uint32_t written = 0; written < index && !holds_one; written++) {
            next_slice_name(run->slice_path, written);
            holds_one = platform.GetFileAttributesA(run->slice_path) != INVALID_FILE_ATTRIBUTES;
            if (holds_one)
                print_message("The disk in %s already holds %s, a slice of this set; a disk "
                              "holds one.\n", run->drive, run->slice_path);
        }
        next_slice_name(run->slice_path, index);
        if (holds_one)
            continue;
        bool taken = false;
        if (!slice_place_is_free(run, &taken))
            continue;
        *room = free_bytes;
        return true;
    }
}

static const char RESTORER[] = "KNITPACK.EXE";

// Copies the file `from` to `to`, which must not exist yet, through the
// run's buffer; the error value on failure, with nothing left at `to`.
static DWORD copy_file(slice_run *run, const char *from, const char *to)
{
    HANDLE in = platform.CreateFileA(from, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, NULL);
    if (in == INVALID_HANDLE_VALUE)
        return platform.GetLastError();
    HANDLE out = platform.CreateFileA(to, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                      NULL);
    if (out == INVALID_HANDLE_VALUE) {
        DWORD error = platform.GetLastError();
        platform.CloseHandle(in);
        return error;
    }
    DWORD error = 0;
    for (;;) {
        DWORD done = 0, written = 0;
        if (!platform.ReadFile(in, run->buffer, SLICE_BUFFER_SIZE, &done, NULL)) {
            error = platform.GetLastError();
            break;
        }
        if (done == 0)
            break;
        if (!platform.WriteFile(out, run->buffer, done, &written, NULL)) {
            error = platform.GetLastError();
            break;
        }
        if (written < done) {
            error = ERROR_DISK_FULL;
            break;
        }
    }
    if (error == 0 && !platform.FlushFileBuffers(out))
        error = platform.GetLastError();
    if (!platform.CloseHandle(out) && error == 0)
        error = platform.GetLastError();
    platform.CloseHandle(in);
    if (error != 0)
        platform.DeleteFileA(to);
    return error;
}

// Puts the restorer beside slice 00 on disk #1, so that the set carries the
// program that restores it; the slice then gets the room that is left. A
// restorer that cannot go there is said, and the cut goes on without it.
static void place_restorer(slice_run *run, uint64_t *room)
{
    char from[MAX_PATH + 1];
    if (!platform_program_beside(RESTORER, from, sizeof from))
        return;
    HANDLE probe = platform.CreateFileA(from, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, NULL);
    if (probe == INVALID_HANDLE_VALUE) {
        print_message("There is no %s beside this program to put on disk #1; the set goes "
                      "without it.\n", RESTORER);
        return;
    }
    DWORD high = 0;
    DWORD low = platform.GetFileSize(probe, &high);
    platform.CloseHandle(probe);
    uint64_t size = (uint64_t)high << 32 | low;
    size_t folder_length = strlen(run->options.dest_folder);
    char to[MAX_PATH + 1];
    if (folder_length + sizeof RESTORER + 1 > sizeof to)
        return;
    memcpy(to, run->options.dest_folder, folder_length);
    to[folder_length] = '\0';
    if (folder_length > 0 && !ends_with_separator(to, folder_length)) {
        to[folder_length] = PATH_SEPARATOR;
        to[folder_length + 1] = '\0';
    }
    strcat(to, RESTORER);
    if (platform.GetFileAttributesA(to) != INVALID_FILE_ATTRIBUTES) {
        print_message("Disk #1 already holds %s; it is left as it is.\n", to);
        return;
    }
    if (*room < size + SMALLEST_SLICE_SIZE) {
        print_message("Disk #1 has no room for %s beside a slice; the set goes without it.\n", RESTORER);
        return;
    }
    DWORD error = copy_file(run, from, to);
    if (error != 0) {
        print_message("Error copying %s to %s = %ld; the set goes without it.\n", from, to, (long)error);
        return;
    }
    print_message("Copied %s to %s, to restore the set with.\n", RESTORER, to);
    uint64_t free_bytes = 0;
    *room = platform.GetDiskFreeSpaceExA(run->options.dest_folder, &free_bytes) ? free_bytes
                                                                                 : *room - size;
}

// True when the file lies on the drive being filled, however its path is
// spelled: the drive of its full path decides (a relative path started on
// the drive, an absolute one into the folder a drive stands for).
static bool file_is_on_drive(slice_run *run)
{
    const char *path = run->options.file_path;
    char letter = has_drive_letter(path) ? path[0] : '\0';
    DWORD needed = platform.GetFullPathNameA(path, 0, NULL, NULL);
    char *full = needed > 0 ? (char *)platform.allocate_zeroed(needed) : NULL;
    if (full != NULL) {
        if (platform.GetFullPathNameA(path, needed, full, NULL) > 0 && has_drive_letter(full))
            letter = full[0];
        platform.release_memory(full);
    }
    return letter != '\0' && (letter | 0x20) == (run->drive[0] | 0x20);
}

// With -f whatever stands at the slice's name on the disk goes first --
// the name itself, a link's or a shared file's, never what it leads to.
static bool clear_disk_place(slice_run *run)
{
    if (!run->options.force)
        return true;
    if (platform.DeleteFileA(run->slice_path))
        return true;
    DWORD error = platform.GetLastError();
    if (error == ERROR_FILE_NOT_FOUND)
        return true;
    print_message("Error removing %s = %ld\n", run->slice_path, (long)error);
    return false;
}

static bool cut_onto_disks(slice_run *run)
{
    if (file_is_on_drive(run)) {
        print_message("%s is on drive %s itself, whose disks are to be changed; copy it elsewhere "
                      "first.\n", run->options.file_path, run->drive);
        return false;
    }
    uint32_t index = 0;
    for (;;) {
        if (index >= MOST_SLICES) {
            print_message("The set needs more than %lu slices; slice names end at 99.\n",
                          (unsigned long)MOST_SLICES);
            return false;
        }
        next_slice_name(run->slice_path, index);
        uint64_t room = 0;
        if (!insert_disk(run, index, &room))
            return false;
        if (index == 0)
            place_restorer(run, &room);
        uint64_t size = room < run->options.slice_size ? room : run->options.slice_size;
        uint32_t data = data_per_slice(size);
        uint32_t left = run->total_size - run->bytes_cut;
        // Only the slice on the disk in the drive can still be taken back.
        if (!clear_disk_place(run) ||
            !write_slice(run, run->slice_path, index, left < data ? left : data))
            return false;
        // The disks taken out hold what was read before; a change since
        // makes them two versions' pieces.
        if (!file_is_unchanged(run)) {
            if (platform.DeleteFileA(run->slice_path))
                print_message("Removed %s.\n", run->slice_path);
            platform.keep_on_signal(run->slice_path);
            if (index > 0)
                print_message("The disks written so far hold no usable set.\n");
            return false;
        }
        bool last = run->header.last_slice == 1;
        if (last)
            print_message("%s is cut into %lu slice%s.\n", run->options.file_path,
                          (unsigned long)run->slices_done, run->slices_done == 1 ? "" : "s");
        if (!output_is_written()) {
            if (platform.DeleteFileA(run->slice_path))
                print_message("Removed %s.\n", run->slice_path);
            platform.keep_on_signal(run->slice_path);
            return false;
        }
        // Written whole: the disk may be changed now.
        platform.keep_on_signal(run->slice_path);
        if (last)
            return true;
        index++;
    }
}

static bool count_fits(slice_run *run)
{
    uint64_t count = slices_needed(run->total_size, run->options.slice_size);
    if (count <= MOST_SLICES)
        return true;
    uint64_t fits = smallest_fitting_size(run->total_size);
    print_message("%s needs %llu slices of %llu bytes; a set holds at most %lu. "
                  "The smallest size that fits is %llu (-s %llu).\n",
                  run->options.file_path, (unsigned long long)count,
                  (unsigned long long)run->options.slice_size, (unsigned long)MOST_SLICES,
                  (unsigned long long)fits, (unsigned long long)fits);
    return false;
}

static bool cut_file(slice_run *run)
{
    // On disks too: a disk holds at most a full slice, so this many at least.
    if (!open_original(run) || !count_fits(run))
        return false;
    if (!make_slice_path(run))
        return false;
    run->buffer = (unsigned char *)platform.allocate_zeroed(SLICE_BUFFER_SIZE);
    if (run->buffer == NULL) {
        print_message("Error allocating the transfer buffer\n");
        return false;
    }
    progress_start(run->total_size);
    bool cut = run->removable ? cut_onto_disks(run) : cut_into_folder(run);
    progress_finish();
    return cut;
}

int run_knitslice(int argc, char **argv)
{
    slice_run run;
    memset(&run, 0, sizeof run);
    int status = parse_arguments(argc, argv, &run.options);
    if (status >= 0) {
        // Help or a usage message that cannot be read is a failure too.
        if (!standard_output_is_written("knitslice", ""))
            return KNITSLICE_FAILED;
        return status;
    }
    run.input = INVALID_HANDLE_VALUE;
    const char *dest = run.options.dest_folder;
    if (has_drive_letter(dest)) {
        run.drive[0] = dest[0];
        run.drive[1] = ':';
        run.removable = platform.GetDriveTypeA(run.drive) == DRIVE_REMOVABLE;
    }

    bool made;
    if (run.options.recover) {
        bool found = false;
        made = finish_dead_cut(dest, &found) == FOLDER_READY;
        uint32_t orphans = 0;
        // Held for a moment, so no live run's temporary files are taken.
        made = made && begin_journal(&run.journal, dest, "AAA", "", &orphans);
        if (made)
            end_journal(&run.journal, true);
        if (made && !found && orphans == 0)
            print_message("%s holds no unfinished cut.\n", folder_shown(dest));
    } else {
        made = cut_file(&run);
    }
    if (run.input != INVALID_HANDLE_VALUE)
        platform.CloseHandle(run.input);
    if (run.slice_path != NULL)
        platform.release_memory(run.slice_path);
    if (run.temp_path != NULL)
        platform.release_memory(run.temp_path);
    if (run.buffer != NULL)
        platform.release_memory(run.buffer);
    flush_messages();
    if (run.changed)
        return KNITSLICE_CHANGED;
    return made ? KNITSLICE_OK : KNITSLICE_FAILED;
}
