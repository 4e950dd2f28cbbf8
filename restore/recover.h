// recover.h -- the wrong or missing disk met during the join.
#ifndef KNITPACK_RECOVER_H
#define KNITPACK_RECOVER_H

#include "restore/context.h"

// recover_missing_slice -- in removable mode, ask for the right disk until the
// slice at slice_path opens.
void recover_missing_slice(restore_context *ctx);

#endif  // KNITPACK_RECOVER_H
