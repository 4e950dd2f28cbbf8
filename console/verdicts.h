// verdicts.h -- the one wording of each verdict of a set's rules, said by
// knitpack's join when it stops and by knitinfo after "Not whole: ".
#ifndef KNITPACK_VERDICTS_H
#define KNITPACK_VERDICTS_H

#include <stdint.h>

#include "format/set_rules.h"
#include "platform/platform.h"

// The slice a verdict is about, as the rules were given it.
struct judged_slice {
    const char *path;            // the slice's path
    const slice_header *header;  // null when the slice is not there
    uint64_t data_length;
    DWORD error;  // why a missing slice could not be opened
};

// What goes before a verdict's sentence.
enum verdict_lead {
    LEAD_NONE,       // the sentence alone (knitpack)
    LEAD_NEW_LINE,   // on a line of its own, after a prompt (knitpack, disks)
    LEAD_NOT_WHOLE,  // "Not whole: " (knitinfo)
};

// print_set_verdict -- `lead`, then the sentence that says why `verdict`
// stops the set at `slice`, `set` being the progress it was judged
// against; a sentence that begins with a word has a capital only where it
// begins the line. False, with nothing printed, for SET_GOES_ON and
// SET_WHOLE, which stop nothing.
bool print_set_verdict(verdict_lead lead, set_verdict verdict, const set_progress *set,
                       const judged_slice *slice);

// print_data_damaged -- `lead`, then the sentence for a sealed slice whose
// data does not fit its seal.
void print_data_damaged(verdict_lead lead, const char *path);

#endif  // KNITPACK_VERDICTS_H
