// recovery_reading.h -- a recovery file's header read from its file, the
// one way the survey, the rebuild and the search for a set read it.
#ifndef KNITPACK_RESTORE_RECOVERY_READING_H
#define KNITPACK_RESTORE_RECOVERY_READING_H

#include <stddef.h>

#include "platform/platform.h"
#include "recovery/recovery_file.h"

// The size of the chunks recovery files and slices are read in.
const DWORD REPAIR_CHUNK = 65536;

enum header_read {
    HEADER_READ_GOOD,
    HEADER_READ_BAD,  // short, not a recovery file's, or failing its check
    HEADER_READ_NO_MEMORY,
};

// open_to_read -- `path` opened for reading, without sharing.
HANDLE open_to_read(const char *path);

// close_quietly -- closes *file when open, and marks it closed.
void close_quietly(HANDLE *file);

// read_recovery_header -- the recovery header at the start of the open
// `file` into `header`; its length in *length.
header_read read_recovery_header(HANDLE file, recovery_header *header, size_t *length);

#endif  // KNITPACK_RESTORE_RECOVERY_READING_H
