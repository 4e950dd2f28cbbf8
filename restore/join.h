// join.h -- the restore's second phase: every slice's data, in index order,
// into the destination.
#ifndef KNITPACK_JOIN_H
#define KNITPACK_JOIN_H

#include "restore/context.h"

// join_slices -- copy every slice's data into the destination in index order
// and finish it after the last slice.
void join_slices(restore_context *ctx);

// finish_destination -- the original's times on the destination, closed,
// then its attributes, from the header read last.
void finish_destination(restore_context *ctx);

#endif  // KNITPACK_JOIN_H
