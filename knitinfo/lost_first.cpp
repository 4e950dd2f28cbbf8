// lost_first.cpp -- knitinfo on a set whose slice 00 is lost: the set as
// its recovery files keep it.
#include "knitinfo/set_walk.h"

#include <string.h>

#include "console/console_text.h"
#include "restore/locate.h"
#include "restore/repair.h"
#include "restore/set_lookup.h"

// Reports a set whose slice 00 gives no usable header, from what its recovery files keep. Control
// goes from find_first_slice (only when no path is passed in) to find_set_by_recovery and
// survey_set, and then to the printing. The path in the lookup is rewritten in place for each
// slice, and the survey's header supplies the slice lines, so both stay held until the last line
// is out.
bool report_lost_first(const char *source, const char *first_path, const char *lost)
{
    first_slice located;
    located.path = nullptr;
    bool look = first_path != nullptr;
    if (!look) {
        first_slice_outcome outcome = find_first_slice(source, &located);
        look = outcome == FIRST_SLICE_NOT_IN_FOLDER || outcome == FIRST_SLICE_ABSENT;
        // Only an absent slice 00 lets the source itself stand as its path; in the not-in-folder
        // case the lookup gets null.
        first_path = outcome == FIRST_SLICE_ABSENT ? source : nullptr;
        lost = "is missing.";
    }
    set_lookup found;
    set_lookup_outcome looked = LOOKUP_NONE;
    if (look)
        looked = find_set_by_recovery(source, first_path, &found);
    if (located.path != nullptr)
        platform.release_memory(located.path);
    if (looked == LOOKUP_AMBIGUOUS)
        say_ambiguous_lookup(found);
    if (looked != LOOKUP_FOUND) {
        // say_ambiguous_lookup still reads the lookup, so its release waits until here.
        if (looked == LOOKUP_AMBIGUOUS)
            release_lookup(&found);
        return false;
    }
    repair_survey survey;
    // Without memory to look, the set is judged as it would be without them.
    bool surveyed = survey_set(found.slice_path, found.first, &survey) == SURVEY_DONE;
    if (surveyed) {
        set_walk walk;
        memset(&walk, 0, sizeof walk);
        walk.slice_path = found.slice_path;
        walk.name_offset = name_offset(found.slice_path);
        print_message("%s %s The set is read from its recovery files.\n", found.slice_path, lost);
        print_set(found.first);
        // The slices as the recovery files keep them.
        for (uint32_t j = 0; j < survey.data_count; j++) {
            next_slice_name(walk.slice_path, j);
            walk.header = decode_slice_header(survey.header->slices[j].header);
            walk.data_bytes = survey.header->slices[j].data_length;
            print_slice_line(&walk);
        }
        // The loop leaves the last slice's name in the path, and the verdict has to name slice 00.
        next_slice_name(walk.slice_path, 0);
        print_message("Not whole: %s %s\n", found.slice_path, lost);
        print_survey(found.slice_path, found.first, survey);
    }
    release_survey(&survey);
    release_lookup(&found);
    return surveyed;
}
