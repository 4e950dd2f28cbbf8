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

static const uint64_t LARGEST_TOTAL = 0xFFFFFFFFull;
static const size_t LONGEST_HEADER_NAME = FILE_NAME_FIELD_SIZE - 1;

struct slice_options {
    const char *file_path;
    const char *dest_folder;  // "" for the current directory
    uint64_t slice_size;
    bool force;
};

// One run: the file being cut and the slices made of it so far.
struct slice_run {
    slice_options options;
    bool removable;
    char drive[3];
    HANDLE input;
    file_facts facts;
    slice_header header;
    uint32_t total_size;
    uint32_t bytes_cut;     // data of the file already in slices
    char *slice_path;       // owned; only its last two characters change
    unsigned char *buffer;  // owned, SLICE_BUFFER_SIZE bytes
    uint32_t slices_made;   // created by this run, from index 0
    uint32_t slices_done;   // written whole
};

static void print_usage_line(void)
{
    printf("Usage: knitslice [-s SIZE] [-f] FILE [DESTINATION]\n");
}

static void print_help(void)
{
    print_usage_line();
    printf("Cuts FILE into a slice set that knitpack restores: FILE's name with its last\n");
    printf("two characters replaced by 00, 01, ... (BIG.DAT gives BIG.D00, BIG.D01, ...).\n");
    printf("\n");
    printf("  -s SIZE      largest slice, header included: bytes, or a number with k, m\n");
    printf("               or g (1024-based); at least 310; default 1457664 (a 1.44 MB\n");
    printf("               floppy disk)\n");
    printf("  -f           replace slice files that already exist\n");
    printf("  DESTINATION  a folder (default: the current directory), or a removable\n");
    printf("               drive (A:), filled disk by disk, one slice per disk\n");
    printf("  --help       this text\n");
    printf("  --version    the version, copyright and licence\n");
    printf("\n");
    printf("A set holds at most 100 slices and a file of at most 4294967295 bytes.\n");
    printf("Exit status 0: the set was made; 1: usage error; 2: the set could not be made\n");
    printf("(in a folder, no slice of it is left behind).\n");
}

bool parse_slice_size(const char *text, uint64_t *size)
{
    uint64_t value = 0;
    const char *at = text;
    if (*at < '0' || *at > '9')
        return false;
    while (*at >= '0' && *at <= '9') {
        if (value > (UINT64_C(1) << 62))
            return false;
        value = value * 10 + (uint64_t)(*at - '0');
        at++;
    }
    unsigned shift = 0;
    switch (*at) {
    case '\0': break;
    case 'k': case 'K': shift = 10; at++; break;
    case 'm': case 'M': shift = 20; at++; break;
    case 'g': case 'G': shift = 30; at++; break;
    default: return false;
    }
    if (*at != '\0' || value > (UINT64_C(1) << (63 - shift)))
        return false;
    *size = value << shift;
    return true;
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
    printf("knitslice --help tells more.\n");
    return KNITSLICE_USAGE;
}

// Fills `options`; returns -1 to go on, or the exit status to end with.
static int parse_arguments(int argc, char **argv, slice_options *options)
{
    options->file_path = NULL;
    options->dest_folder = NULL;
    options->slice_size = DEFAULT_SLICE_SIZE;
    options->force = false;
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
            } else if (strncmp(arg, "-s", 2) == 0) {
                const char *value = arg[2] != '\0' ? arg + 2 : (i + 1 < argc ? argv[++i] : NULL);
                if (value == NULL) {
                    printf("-s needs a slice size.\n");
                    return usage_error();
                }
                if (!parse_slice_size(value, &options->slice_size)) {
                    printf("%s is not a slice size: give bytes, or a number followed by k, m or g.\n",
                           value);
                    return usage_error();
                }
                if (options->slice_size < SMALLEST_SLICE_SIZE) {
                    printf("A slice of %s bytes has no room for data: the size must be at least %lu "
                           "(a %lu-byte header and one byte).\n",
                           value, (unsigned long)SMALLEST_SLICE_SIZE,
                           (unsigned long)SLICE_HEADER_SIZE);
                    return usage_error();
                }
            } else {
                printf("%s is not an option of knitslice.\n", arg);
                return usage_error();
            }
        } else if (options->file_path == NULL) {
            options->file_path = arg;
        } else if (options->dest_folder == NULL) {
            options->dest_folder = arg;
        } else {
            printf("Too many arguments: %s.\n", arg);
            return usage_error();
        }
    }
    if (options->file_path == NULL || options->file_path[0] == '\0') {
        printf("Name the file to cut.\n");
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
    printf("The name ");
    print_name(name);
    printf(" cannot be carried by a slice set: %s.\n", problem);
    return false;
}

static bool open_original(slice_run *run)
{
    const char *path = run->options.file_path;
    DWORD attributes = platform.GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        printf("%s is a folder; knitslice cuts a file.\n", path);
        return false;
    }
    run->input = platform.CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, NULL);
    if (run->input == INVALID_HANDLE_VALUE) {
        printf("Error opening %s = %ld\n", path, (long)platform.GetLastError());
        return false;
    }
    // Read before the first byte of data, which may move the access time.
    if (!platform.describe_file(run->input, &run->facts)) {
        printf("Error reading the times of %s = %ld\n", path, (long)platform.GetLastError());
        return false;
    }
    uint64_t total = run->facts.size;
    if (total > LARGEST_TOTAL) {
        printf("%s holds %llu bytes; a slice set carries at most %llu.\n", path,
               (unsigned long long)total, (unsigned long long)LARGEST_TOTAL);
        return false;
    }
    run->total_size = (uint32_t)total;

    const char *name = name_without_folder(path);
    if (!header_name_is_usable(name))
        return false;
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

static bool make_slice_path(slice_run *run)
{
    const char *folder = run->options.dest_folder;
    const char *name = run->header.file_name;
    size_t folder_length = strlen(folder);
    run->slice_path = (char *)platform.allocate_zeroed(folder_length + strlen(name) + 2);
    if (run->slice_path == NULL) {
        printf("Error allocating the slice path\n");
        return false;
    }
    memcpy(run->slice_path, folder, folder_length);
    if (folder_length > 0 && !ends_with_separator(folder, folder_length))
        run->slice_path[folder_length] = PATH_SEPARATOR;
    strcat(run->slice_path, name);
    next_slice_name(run->slice_path, 0);
    return true;
}

// True when nothing stands where the slice at slice_path goes, or -f allows
// replacing what does; never when it is a folder or the file being cut.
static bool slice_place_is_free(slice_run *run)
{
    const char *path = run->slice_path;
    DWORD attributes = platform.GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Only "nothing there" frees the place: any other failure could hide
        // the file itself, which -f would empty.
        DWORD error = platform.GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return true;
        printf("Error reading the attributes of %s = %ld\n", path, (long)error);
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        printf("%s is a folder, where a slice would go.\n", path);
        return false;
    }
    // Unknown is never taken for another file: -f would empty the file itself.
    file_identity place, file;
    if (!platform.identify_file(path, &place)) {
        printf("Error identifying %s = %ld\n", path, (long)platform.GetLastError());
        return false;
    }
    if (!platform.identify_file(run->options.file_path, &file)) {
        printf("Error identifying %s = %ld\n", run->options.file_path,
               (long)platform.GetLastError());
        return false;
    }
    if (place.volume == file.volume && place.index == file.index) {
        printf("%s is %s itself: a slice cannot take its place. Cut it into another folder.\n",
               path, run->options.file_path);
        return false;
    }
    if (run->options.force)
        return true;
    printf("%s already exists; knitslice -f replaces it.\n", path);
    return false;
}

// Writes slice `index` with `data_bytes` of the file; on failure prints what
// failed, naming the slice, and removes nothing.
static bool write_slice(slice_run *run, uint32_t index, uint32_t data_bytes)
{
    const char *path = run->slice_path;
    HANDLE out = platform.CreateFileA(path, GENERIC_WRITE, 0, NULL,
                                      run->options.force ? CREATE_ALWAYS : CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, NULL);
    if (out == INVALID_HANDLE_VALUE) {
        printf("Error creating %s = %ld\n", path, (long)platform.GetLastError());
        return false;
    }
    run->slices_made = index + 1;

    run->header.last_slice = run->bytes_cut + data_bytes == run->total_size ? 1 : 0;
    unsigned char header_bytes[SLICE_HEADER_SIZE];
    encode_slice_header(run->header, header_bytes);
    DWORD done = 0;
    DWORD error = 0;
    const char *failed = NULL;
    if (!platform.WriteFile(out, header_bytes, (DWORD)SLICE_HEADER_SIZE, &done, NULL)) {
        failed = "writing";
        error = platform.GetLastError();
    } else if (done < SLICE_HEADER_SIZE) {
        failed = "writing";
        error = ERROR_DISK_FULL;
    }
    uint32_t left = data_bytes;
    while (failed == NULL && left > 0) {
        DWORD count = left < SLICE_BUFFER_SIZE ? left : SLICE_BUFFER_SIZE;
        bool read = platform.ReadFile(run->input, run->buffer, count, &done, NULL) != FALSE;
        if (!read || done < count) {
            // A short read: the file has shrunk since its size was taken.
            error = read ? ERROR_HANDLE_EOF : platform.GetLastError();
            progress_erase();
            printf("Error reading %s for %s = %ld\n", run->options.file_path, path, (long)error);
            platform.CloseHandle(out);
            return false;
        }
        if (!platform.WriteFile(out, run->buffer, count, &done, NULL)) {
            failed = "writing";
            error = platform.GetLastError();
        } else if (done < count) {
            failed = "writing";
            error = ERROR_DISK_FULL;
        }
        left -= count;
        progress_update(run->bytes_cut + (data_bytes - left), index);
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
        printf("Error %s %s = %ld\n", failed, path, (long)error);
        return false;
    }
    run->bytes_cut += data_bytes;
    run->slices_done++;
    progress_make_room();
    printf("%s  %lu data bytes%s\n", path, (unsigned long)data_bytes,
           run->header.last_slice == 1 ? ", last" : "");
    fflush(stdout);
    return true;
}

// Removes slices 0 .. slices_made-1, the ones this run created.
static void remove_slices(slice_run *run)
{
    uint32_t removed = 0;
    for (uint32_t index = 0; index < run->slices_made; index++) {
        next_slice_name(run->slice_path, index);
        if (platform.DeleteFileA(run->slice_path))
            removed++;
        else
            printf("Error removing %s = %ld\n", run->slice_path, (long)platform.GetLastError());
    }
    if (removed > 0)
        printf("Removed the %lu slice%s this run wrote.\n", (unsigned long)removed,
               removed == 1 ? "" : "s");
    run->slices_made = 0;
}

static uint32_t data_per_slice(uint64_t slice_size)
{
    uint64_t data = slice_size - SLICE_HEADER_SIZE;
    return data > LARGEST_TOTAL ? (uint32_t)LARGEST_TOTAL : (uint32_t)data;
}

static bool cut_into_folder(slice_run *run)
{
    const char *folder = run->options.dest_folder;
    if (folder[0] != '\0') {
        DWORD attributes = platform.GetFileAttributesA(folder);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            printf("Error opening the folder %s = %ld\n", folder, (long)platform.GetLastError());
            return false;
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            printf("%s is not a folder.\n", folder);
            return false;
        }
    }
    uint32_t count = (uint32_t)slices_needed(run->total_size, run->options.slice_size);
    for (uint32_t index = 0; index < count; index++) {
        next_slice_name(run->slice_path, index);
        if (!slice_place_is_free(run))
            return false;
    }
    uint32_t data = data_per_slice(run->options.slice_size);
    for (uint32_t index = 0; index < count; index++) {
        next_slice_name(run->slice_path, index);
        uint32_t left = run->total_size - run->bytes_cut;
        if (!write_slice(run, index, left < data ? left : data)) {
            remove_slices(run);
            return false;
        }
    }
    return true;
}

// Asks for disk index+1 until one is in the drive with room for a header and
// a byte and no slice of that name (unless -f); false once no key can come.
static bool insert_disk(slice_run *run, uint32_t index, uint64_t *room)
{
    for (;;) {
        if (!prompt_for_disk((int32_t)index + 1, run->drive))
            return false;
        uint64_t free_bytes = 0;
        if (!platform.GetDiskFreeSpaceExA(run->options.dest_folder, &free_bytes)) {
            printf("The disk in %s cannot be used = %ld\n", run->drive,
                   (long)platform.GetLastError());
            continue;
        }
        if (free_bytes < SMALLEST_SLICE_SIZE) {
            printf("The disk in %s has room for %llu bytes; a slice needs at least %lu.\n",
                   run->drive, (unsigned long long)free_bytes,
                   (unsigned long)SMALLEST_SLICE_SIZE);
            continue;
        }
        if (!slice_place_is_free(run))
            continue;
        *room = free_bytes;
        return true;
    }
}

static bool cut_onto_disks(slice_run *run)
{
    if (has_drive_letter(run->options.file_path) &&
        (run->options.file_path[0] | 0x20) == (run->drive[0] | 0x20)) {
        printf("%s is on drive %s itself, whose disks are to be changed; copy it elsewhere first.\n",
               run->options.file_path, run->drive);
        return false;
    }
    uint32_t index = 0;
    for (;;) {
        if (index >= MOST_SLICES) {
            printf("The set needs more than %lu slices; slice names end at 99.\n",
                   (unsigned long)MOST_SLICES);
            return false;
        }
        next_slice_name(run->slice_path, index);
        uint64_t room = 0;
        if (!insert_disk(run, index, &room))
            return false;
        uint64_t size = room < run->options.slice_size ? room : run->options.slice_size;
        uint32_t data = data_per_slice(size);
        uint32_t left = run->total_size - run->bytes_cut;
        run->slices_made = 0;
        if (!write_slice(run, index, left < data ? left : data)) {
            // Only the slice on the disk in the drive can still be taken back.
            if (run->slices_made > 0 && platform.DeleteFileA(run->slice_path))
                printf("Removed %s.\n", run->slice_path);
            return false;
        }
        if (run->header.last_slice == 1)
            return true;
        index++;
    }
}

static bool cut_file(slice_run *run)
{
    if (!open_original(run))
        return false;
    if (!run->removable) {
        uint64_t count = slices_needed(run->total_size, run->options.slice_size);
        if (count > MOST_SLICES) {
            uint64_t fits = smallest_fitting_size(run->total_size);
            printf("%s needs %llu slices of %llu bytes; a set holds at most %lu. "
                   "The smallest size that fits is %llu (-s %llu).\n",
                   run->options.file_path, (unsigned long long)count,
                   (unsigned long long)run->options.slice_size, (unsigned long)MOST_SLICES,
                   (unsigned long long)fits, (unsigned long long)fits);
            return false;
        }
    }
    if (!make_slice_path(run))
        return false;
    run->buffer = (unsigned char *)platform.allocate_zeroed(SLICE_BUFFER_SIZE);
    if (run->buffer == NULL) {
        printf("Error allocating the transfer buffer\n");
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
        fflush(stdout);
        return status;
    }
    run.input = INVALID_HANDLE_VALUE;
    const char *dest = run.options.dest_folder;
    if (has_drive_letter(dest)) {
        run.drive[0] = dest[0];
        run.drive[1] = ':';
        run.removable = platform.GetDriveTypeA(run.drive) == DRIVE_REMOVABLE;
    }

    bool made = cut_file(&run);
    if (made)
        printf("%s is cut into %lu slice%s.\n", run.options.file_path,
               (unsigned long)run.slices_done, run.slices_done == 1 ? "" : "s");
    if (run.input != INVALID_HANDLE_VALUE)
        platform.CloseHandle(run.input);
    if (run.slice_path != NULL)
        platform.release_memory(run.slice_path);
    if (run.buffer != NULL)
        platform.release_memory(run.buffer);
    fflush(stdout);
    return made ? KNITSLICE_OK : KNITSLICE_FAILED;
}
