// verdicts.cpp -- each verdict's sentence, in the words knitpack has
// always used for it.
#include "console/verdicts.h"

#include "console/console_text.h"

// The lead, a fixed text; true when the sentence begins a line.
static bool print_lead(verdict_lead lead)
{
    // The result tells the caller whether its own first word needs a capital. No lead at all and a
    // fresh line both count as the start of a line.
    switch (lead) {
    case LEAD_NONE:
        break;
    case LEAD_NEW_LINE:
        print_message("\n");
        break;
    case LEAD_NOT_WHOLE:
        print_message("Not whole: ");
        // "Not whole: " leaves the line open, so the sentence goes on after the colon in lower
        // case.
        return false;
    }
    return true;
}

bool print_set_verdict(verdict_lead lead, set_verdict verdict, const set_progress *set,
                       const judged_slice *slice)
{
    // Tested before `slice` and `set` are read and before the lead is printed, so a verdict that
    // stops nothing leaves no stray lead behind.
    if (verdict == SET_GOES_ON || verdict == SET_WHOLE)
        return false;
    const char *path = slice->path;
    // The cast makes the value match the %lu conversions below.
    unsigned long total = (unsigned long)set->first.total_size;
    bool starts_line = print_lead(lead);
    switch (verdict) {
    // Already handled above; listed here so that the switch names these verdicts too.
    case SET_GOES_ON:
    case SET_WHOLE:
        return false;
    case SET_SEAL_BROKEN:
        print_message("%s is damaged: its header does not match its seal.\n", path);
        return true;
    case SET_OUT_OF_PLACE: {
        char place[SEAL_PLACE_TEXT_SIZE];
        describe_seal_place(set, slice->header, place, sizeof place);
        print_message("%s %s.\n", path, place);
        return true;
    }
    case SET_FROM_ANOTHER_SET: {
        char difference[SET_DIFFERENCE_TEXT_SIZE];
        describe_set_difference(&set->first, slice->header, difference, sizeof difference);
        print_message("%s is from another set: %s from the first slice's.\n", path, difference);
        return true;
    }
    case SET_SLICE_MISSING:
        // A plain "not found" needs no code; any other error is shown by number, since the file
        // may exist and yet be unreadable.
        if (slice->error == ERROR_FILE_NOT_FOUND)
            print_message("%s is missing.\n", path);
        else
            print_message("%s is missing: it cannot be opened = %ld\n", path, (long)slice->error);
        return true;
    case SET_NO_LAST_SLICE:
        // With no header there is no further slice to name, so the sentence is about the bytes;
        // otherwise it names the slice that stands where the set should have ended.
        if (slice->header == nullptr)
            print_message("%s %lu bytes are there, but no slice is marked last.\n",
                          starts_line ? "All" : "all", total);
        else
            print_message("%s is not marked as the last slice, but the set's %lu bytes were "
                          "all there before it.\n",
                          path, total);
        return true;
    case SET_LAST_TOO_EARLY:
        print_message("%s is marked as the last slice, but the set holds only %lu of %lu "
                      "bytes.\n",
                      path, (unsigned long)set->bytes, total);
        return true;
    case SET_DATA_BEYOND_TOTAL:
        // With a total of 1000 and 900 bytes counted so far, a slice of 150 is reported as holding
        // 150 when only 100 are lacking.
        print_message("%s holds %llu data bytes, but the set lacks only %lu of its %lu "
                      "bytes.\n",
                      path, (unsigned long long)slice->data_length,
                      total - (unsigned long)set->bytes, total);
        return true;
    case SET_TOO_MANY_SLICES:
        print_message("%s set needs more than %lu slices; slice names end at 99.\n",
                      starts_line ? "The" : "the", (unsigned long)MOST_SLICES);
        return true;
    }
    return false;
}

void print_data_damaged(verdict_lead lead, const char *path)
{
    // The result is not needed: the sentence begins with a path, which keeps its own spelling.
    print_lead(lead);
    print_message("%s is damaged: its data does not match its seal.\n", path);
}
