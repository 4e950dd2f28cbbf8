// restore.h -- one restore run from start to report.
#ifndef KNITPACK_RESTORE_H
#define KNITPACK_RESTORE_H

#include "restore/context.h"

// restore_slice_set -- restore one file from one slice set; returns the
// outcome code. Prints every message of the run; leaves both strings as they
// are.
int restore_slice_set(const char *source, const char *dest_folder);

// report_outcome -- print the run's one message, release what the outcome's
// row names, and return `result`.
int report_outcome(restore_context *ctx);

#endif  // KNITPACK_RESTORE_H
