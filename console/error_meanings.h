// error_meanings.h -- a few words for the Windows error values the
// programs name in their messages, where a number alone would leave the
// reader to look it up.
#ifndef KNITPACK_ERROR_MEANINGS_H
#define KNITPACK_ERROR_MEANINGS_H

#include "platform/platform.h"

// error_meaning -- what `error` means ("access denied" for 5), or null for
// a value the programs do not give.
const char *error_meaning(DWORD error);

#endif  // KNITPACK_ERROR_MEANINGS_H
