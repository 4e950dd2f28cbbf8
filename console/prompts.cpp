// prompts.cpp -- insert-disk prompt and overwrite question.
#include "console/prompts.h"

#include <stdio.h>

#include "console/console_text.h"
#include "console/progress.h"
#include "platform/platform.h"

// Puts questions to the user at the console and waits for one key. Both questions erase the
// progress line, print and flush their text, beep, then call wait_for_key; ended input counts as a
// refusal in each.
static const DWORD BEEP_FREQUENCY = 800;
static const DWORD BEEP_DURATION = 200;

int wait_for_key(void)
{
    // The wait polls without pause; key_available blocks briefly inside, so
    // the loop does not spin a core.
    while (!platform.key_available()) {
    }
    int first = platform.read_key();
    // A function or cursor key arrives as two reads, prefix then code. The code is consumed here,
    // or the next wait would take it for a fresh key press.
    if (first == KEY_FUNCTION_PREFIX || first == KEY_CURSOR_PREFIX)
        platform.read_key();
    return first;
}

bool prompt_for_disk(int32_t disk_number, const char *drive)
{
    progress_erase();
    // The precision keeps only the first two characters, so "A:\SET" shows as "A:".
    print_message("Please insert disk #%d in drive %.2s. ", (int)disk_number, drive);
    print_message("Press any key when ready.\n");
    fflush(stdout);
    platform.Beep(BEEP_FREQUENCY, BEEP_DURATION);
    if (wait_for_key() == KEY_INPUT_ENDED) {
        print_message("\nNo key can be read: console input has ended.\n");
        fflush(stdout);
        return false;
    }
    return true;
}

overwrite_answer ask_overwrite(const char *dest_path)
{
    progress_erase();
    print_message("%s already exists.  Overwrite? (Y/N): ", dest_path);
    fflush(stdout);
    platform.Beep(BEEP_FREQUENCY, BEEP_DURATION);
    int first = wait_for_key();
    overwrite_answer answer;
    // Tested on the prefix alone, since wait_for_key has already dropped the code that followed
    // it.
    if (first == KEY_FUNCTION_PREFIX || first == KEY_CURSOR_PREFIX)
        answer = ANSWER_EXTENDED;
    else if (first == 'Y' || first == 'y')
        answer = ANSWER_YES;
    else if (first == 'N' || first == 'n' || first == KEY_INPUT_ENDED)
        answer = ANSWER_NO;
    else
        answer = ANSWER_OTHER;
    print_message("\n");
    if (first == KEY_INPUT_ENDED)
        print_message("No key can be read: console input has ended. %s is left as it was.\n",
                      dest_path);
    fflush(stdout);
    return answer;
}
