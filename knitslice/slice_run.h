// slice_run.h -- what the parts of knitslice share: one run's record, and
// the steps one part takes for another.
//   arguments.cpp     the command line, the help
//   snapshot.cpp      the file: its header, and whether it changed meanwhile
//   slice_output.cpp  a slice written at its name, the one way for both modes
//   folder_cut.cpp    a cut into a folder: temporary names, commit, undo
//   folder_journal.cpp  the folder's journal of a run
//   dead_cut.cpp      a dead run's cut finished from its journal
//   recovery_output.cpp  the set's recovery files, made from its slices
//   disks.cpp         a cut disk by disk onto a removable drive
//   disk_recovery.cpp  a recovery file on a disk, coded from the file
//   knitslice.cpp     the run
#ifndef KNITPACK_KNITSLICE_SLICE_RUN_H
#define KNITPACK_KNITSLICE_SLICE_RUN_H

#include <stdint.h>

#include "format/slice_format.h"
#include "knitslice/folder_journal.h"
#include "knitslice/knitslice.h"
#include "platform/platform.h"
#include "recovery/recovery_file.h"

const uint64_t LARGEST_TOTAL = 0xFFFFFFFFull;
const size_t LONGEST_HEADER_NAME = FILE_NAME_FIELD_SIZE - 1;

struct slice_options {
    const char *file_path;
    const char *dest_folder;  // "" for the current directory
    uint64_t slice_size;
    bool force;
    bool recover;  // --recover: only a dead run's cut is finished
    bool repair;   // --repair: file_path is a set's SOURCE whose lost files are rebuilt
    // -r: recovery files to write; a count, or a share of the data slices
    uint32_t recovery_files;
    bool recovery_percent;  // recovery_files is a percentage of the slices
};

// One run: the file being cut and the slices made of it so far.
struct slice_run {
    slice_options options;
    bool removable;
    char drive[3];
    HANDLE input;
    file_facts facts;
    slice_header header;
    bool sealed;  // the name leaves room for a seal
    uint8_t set_identity[SET_IDENTITY_SIZE];
    uint32_t total_size;
    uint32_t bytes_cut;                        // data of the file already in slices
    char *slice_path;                          // owned; only its last two characters change
    char *temp_path;                           // owned; a temporary name in the folder
    char *temp_name;                           // where that name starts in temp_path
    unsigned char *buffer;                     // owned, SLICE_BUFFER_SIZE bytes
    uint32_t slices_done;                      // written whole
    bool taken[MOST_SLICES];                   // something stood at the slice's name
    uint32_t recovery_count;                   // recovery files of the new set
    recovery_header *recovery;                 // owned when recovery_count > 0; the slices' facts
    bool recovery_taken[MOST_RECOVERY_FILES];  // an old file stood at recovery name r
    char recovery_endings[MOST_RECOVERY_FILES][2];  // each recovery name's last two letters
    uint32_t recovery_names;                        // recovery names 0 .. this-1 made
    uint32_t recovery_temps;      // recovery files 0 .. recovery_temps-1 under temporary names
    uint32_t recovery_set_aside;  // old files at recovery names 0 .. this-1 moved aside
    uint32_t recovery_moved_in;   // recovery files 0 .. this-1 renamed into place
    uint32_t temps_made;          // slices 0 .. temps_made-1 under temporary names
    uint32_t set_aside;           // old files 0 .. set_aside-1 moved aside (where taken)
    uint32_t moved_in;            // slices 0 .. moved_in-1 renamed into place
    DWORD create_error;           // of the last failed create
    bool reported;                // the last failure's message is printed
    bool changed;                 // the file changed while it was cut
    folder_journal journal;       // in a folder, held from the first temporary file
    bool journaled;
    // With -r in a folder each slice is left open, read and write, its
    // writing out started, and flushed only once the recovery files are
    // made from it, so the coding runs while the device writes.
    bool flush_later;
    HANDLE written[MOST_SLICES];  // null, or a slice waiting for its flush
};

// ---------------------------------------------------------------- arguments.cpp

// Fills `options`; returns -1 to go on, or the exit status to end with.
int parse_arguments(int argc, char **argv, slice_options *options);

// ---------------------------------------------------------------- snapshot.cpp

bool has_drive_letter(const char *path);
// Opens the file once, takes its facts (the snapshot) and makes its header.
bool open_original(slice_run *run);
// True when the file is still what it was when it was opened; else says
// so and marks the run changed.
bool file_is_unchanged(slice_run *run);

// ---------------------------------------------------------------- slice_output.cpp

bool make_slice_path(slice_run *run);
// Creates a new file at `path` to write (and read, with flush_later),
// removed if a signal comes.
HANDLE create_slice_file(slice_run *run, const char *path);
// What stands at `path`, where a new file is to go: true with *taken false
// when nothing does, true with *taken and *attributes when a file does;
// false (said) when it is a folder or cannot be looked at.
bool look_at_place(const char *path, DWORD *attributes, bool *taken);
// True when nothing stands where the slice at slice_path goes, or -f allows
// replacing what does; *taken tells whether something stands there.
bool slice_place_is_free(slice_run *run, bool *taken);
// The line that ends a cut: how many slices, and recovery files, it made.
void say_cut(slice_run *run);
// True when everything printed so far has reached standard output.
bool output_is_written(void);
// Flushes a slice file written in full (unless a step failed already,
// *failed naming it) and closes it in any case; the first step to fail and
// its error are left in *failed and *error.
void finish_slice_file(HANDLE out, const char **failed, DWORD *error);
// Writes slice `index` with `data_bytes` of the file into a new file at
// `path`, flushed and closed (with flush_later, left in written[index]);
// on failure says what failed and removes it.
bool write_slice(slice_run *run, const char *path, uint32_t index, uint32_t data_bytes);
uint32_t data_per_slice(uint64_t slice_size);

// ---------------------------------------------------------------- folder_cut.cpp

bool cut_into_folder(slice_run *run);

// ---------------------------------------------------------------- recovery_output.cpp

// Points slice_path at recovery file `index`'s name (its last two
// characters); back to a slice's with next_slice_name.
void recovery_path(slice_run *run, uint32_t index);
// Finds every recovery name of the set; false (said) when one cannot be made.
bool name_recovery_files(slice_run *run);
// With -f: marks the old files at recovery names that are to go: those the
// new set's take, and any other that holds a recovery file's header.
bool take_old_recovery_files(slice_run *run);
// Writes the set's `count` recovery files under the temporary names
// temp_name_of gives, from the `data_count` slices waiting under theirs.
bool write_recovery_files(slice_run *run, uint32_t data_count,
                          const char *(*temp_of)(slice_run *, char, uint32_t));

// ---------------------------------------------------------------- disks.cpp

bool cut_onto_disks(slice_run *run);

// ---------------------------------------------------------------- disk_recovery.cpp

// The largest slice on a disk when recovery files follow: the largest size
// at which a recovery file (its header and the longest slice's data) is no
// larger than SIZE, about SIZE less the header; 0 when none is.
uint64_t slice_size_on_disks(uint32_t total_size, uint64_t slice_size);
// Fills the recovery header's set, counts, data length and stripe size from
// the `data_count` slices written.
void prepare_recovery_header(slice_run *run, uint32_t data_count);
// The bytes of each recovery file: its header and the data.
uint64_t recovery_file_size(const slice_run *run);
// Writes recovery file `index` as a new file at slice_path, coded from the
// file, flushed and closed; on failure says what failed and removes it.
bool write_disk_recovery_file(slice_run *run, uint32_t index);

#endif  // KNITPACK_KNITSLICE_SLICE_RUN_H
