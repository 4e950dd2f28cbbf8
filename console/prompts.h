// prompts.h -- the two questions KNITPACK puts to the person at the console.
#ifndef KNITPACK_PROMPTS_H
#define KNITPACK_PROMPTS_H

#include <stdint.h>

enum overwrite_answer {
    ANSWER_YES,
    ANSWER_NO,
    ANSWER_EXTENDED,
    ANSWER_OTHER,
};

// wait_for_key -- block until one whole key press has been read; returns its
// first code (the second code of an extended key is read and dropped), or
// KEY_INPUT_ENDED when no key can ever come.
int wait_for_key(void);

// prompt_for_disk -- ask for a disk, beep, and wait for any key. Returns
// false when console input has ended, after saying so: the disk cannot be
// confirmed and the caller must stop.
bool prompt_for_disk(int32_t disk_number, const char *drive);

// ask_overwrite -- ask once whether to replace dest_path. Input that has
// ended counts as no, with a line that says why.
overwrite_answer ask_overwrite(const char *dest_path);

#endif  // KNITPACK_PROMPTS_H
