// context.h -- one restore run's record, its outcome codes, and the steps
// that every phase shares.
#ifndef KNITPACK_RESTORE_CONTEXT_H
#define KNITPACK_RESTORE_CONTEXT_H

#include <stdint.h>

#include "platform/platform.h"
#include "format/set_rules.h"
#include "format/slice_format.h"

// Outcome codes, one per step that can fail, in the reverse order of a run.
const int RESTORE_OK = 0;
const int RESTORE_SET_ATTRIBUTES_FAILED = 243;
const int RESTORE_CLOSE_DEST_FAILED = 244;
const int RESTORE_SET_TIMES_FAILED = 245;
const int RESTORE_READ_HEADER_FAILED = 246;
const int RESTORE_OPEN_SLICE_FAILED = 247;
const int RESTORE_NO_TRANSFER_BUFFER = 248;
const int RESTORE_OPEN_DEST_FAILED = 249;
const int RESTORE_NO_DEST_PATH = 250;
const int RESTORE_CLOSE_FIRST_SLICE_FAILED = 251;
const int RESTORE_READ_FIRST_HEADER_FAILED = 252;
const int RESTORE_NO_FIRST_SLICE = 253;
const int RESTORE_NO_SOURCE_PATH = 254;

const uint32_t CHUNK_SIZE = 65536;

struct repair_survey;

struct restore_context {
    const char *source;       // as passed; read only
    const char *dest_folder;  // as passed; read only
    char drive[3];            // drive letter, ':', NUL
    bool removable;
    bool source_is_file;
    bool names_original;
    char *slice_path;     // owned; only its last two characters change
    char *dest_path;      // owned
    slice_header header;  // the header read last
    // The first slice's header, which every later one must match, and the
    // join's count of the slices that belong.
    set_progress set;
    HANDLE slice_file;
    HANDLE dest_file;
    unsigned char *transfer_buffer;  // owned, chunk_size bytes
    uint32_t chunk_size;
    uint32_t slice_index;
    uint32_t slices_after_last;  // on a fixed drive, names past the last that hold a slice
    int32_t disk_number;
    uint32_t bytes_restored;
    uint32_t remaining;
    uint32_t data_checksum;  // of the open slice's data read so far, when sealed
    HANDLE current_thread;
    int32_t saved_priority;
    uint32_t last_error;  // printed in the outcome's message; 0 prints none
    // Owned: slice 00 is missing or its header damaged, and its set, found
    // through its recovery files, can be rebuilt from them.
    repair_survey *lost_first;
    int32_t result;
};

// init_restore_context -- a record as it stands before the first phase runs.
void init_restore_context(restore_context *ctx, const char *source, const char *dest_folder);

// fail_phase -- end the running phase with `result`; the report prints the
// row's message with `last_error`, or none for 0.
void fail_phase(restore_context *ctx, int result, DWORD last_error);

// fail_with_message -- end the running phase with `result` after printing
// a message of its own, with the progress line erased first; the report
// adds none.
void fail_with_message(restore_context *ctx, int result, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// open_slice_file -- open slice_path for reading, without sharing, into
// slice_file; false with the platform's last error set when it cannot be.
bool open_slice_file(restore_context *ctx);

// read_slice_header -- read the open slice's 309-byte header into `header`;
// a failed or short read, or a name field without its NUL, ends the phase
// with `failure` and the error (38 short, 13 no NUL).
bool read_slice_header(restore_context *ctx, int failure);

#endif  // KNITPACK_RESTORE_CONTEXT_H
