// progress.h -- one line on standard error that tells how far a long copy
// has come.
//
// The line shows only when standard error is a terminal, only once the copy
// has run for PROGRESS_DELAY_MS, and is redrawn in place at most once every
// PROGRESS_INTERVAL_MS. Anything else printed to the console must come after
// a progress_erase, so the dialogue and standard output stay exactly as they
// would be without it. A copy calls progress_start once, progress_update
// after every chunk, and progress_finish at its end.
#ifndef KNITPACK_PROGRESS_H
#define KNITPACK_PROGRESS_H

#include <stddef.h>
#include <stdint.h>

const uint64_t PROGRESS_DELAY_MS = 1000;
const uint64_t PROGRESS_INTERVAL_MS = 250;

// progress_start -- a copy of `total` bytes begins; nothing is shown yet,
// and nothing at all for a total of 0 or a standard error that is no
// terminal.
void progress_start(uint64_t total);

// progress_update -- `done` of the total bytes are copied, the current piece
// being slice `slice`. Draws the line when it is due; otherwise returns at
// once, after at most one look at the clock.
void progress_update(uint64_t done, uint32_t slice);

// progress_erase -- takes the line off the screen, if it is shown, and
// leaves the cursor at the start of the blank line. The copy's time is
// counted anew from the next update, so a wait for the user (a prompt)
// counts neither toward the delay nor in the rate.
void progress_erase(void);

// progress_make_room -- takes the line off the screen, if it is shown, for a
// line of text printed while the copy goes on; unlike progress_erase the
// copy's timing is kept, so the line comes back at the next update that is due.
void progress_make_room(void);

// progress_finish -- erases the line; nothing more is shown until the next
// progress_start.
void progress_finish(void);

// format_progress_line -- the line's text, as "Slice 03: 12.5 MiB of
// 40.0 MiB (31%), 8.2 MiB/s", into `text` (`size` bytes, NUL included);
// returns its length. Sizes are cut, never rounded up, to one decimal.
size_t format_progress_line(char *text, size_t size, uint64_t done, uint64_t total, uint32_t slice,
                            uint64_t bytes_per_second);

#endif  // KNITPACK_PROGRESS_H
