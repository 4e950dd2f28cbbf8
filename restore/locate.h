// locate.h -- the restore's first phase, and where a set's first slice is,
// found one way for knitpack and knitinfo alike.
#ifndef KNITPACK_LOCATE_H
#define KNITPACK_LOCATE_H

#include "platform/platform.h"
#include "restore/context.h"

enum first_slice_outcome {
    FIRST_SLICE_FOUND,
    FIRST_SLICE_NO_MEMORY,       // for the pattern or the path
    FIRST_SLICE_NOT_IN_FOLDER,   // no name in the folder ends in 00
    FIRST_SLICE_SEARCH_FAILED,   // the folder could not be searched
    FIRST_SLICE_NAME_TOO_SHORT,  // a name of fewer than two characters has no index
    FIRST_SLICE_ABSENT,          // the name's slice 00 does not exist
};

struct first_slice {
    char *path;      // found: the first slice's path, released by the caller
    bool in_folder;  // the source is a folder that exists
    DWORD error;     // with FIRST_SLICE_NOT_IN_FOLDER or _SEARCH_FAILED: the search's error
};

// find_first_slice -- the first slice of the set `source` names: in a
// folder, the first name ending in 00 that a search returns; otherwise
// the name given with its last two characters made 00, so a later slice's
// name (BIG.D03) or an original's own digits (TAKE01) lead to slice 00 too.
// A slice that exists, or cannot be told to be missing, counts as found;
// opening it is the caller's.
first_slice_outcome find_first_slice(const char *source, first_slice *found);

// locate_first_slice -- settle the drive mode, find and read the first slice,
// create the destination. Leaves `result` at RESTORE_OK with dest_file open,
// or sets one of the outcomes 249 to 254.
void locate_first_slice(restore_context *ctx);

#endif  // KNITPACK_LOCATE_H
