// cut_journal.h -- the journal of a cut into a folder: its name, and the
// text that says which temporary files stand for which slices.
//
// knitslice writes a slice set under temporary names, then renames it into
// place. Before the first rename it writes this journal beside the slices,
// and holds it for the run's life; a journal that no live run holds tells
// the next run how to put the folder back to one set, old or new.
#ifndef KNITPACK_FORMAT_CUT_JOURNAL_H
#define KNITPACK_FORMAT_CUT_JOURNAL_H

#include <stddef.h>
#include <stdint.h>

#include "format/slice_format.h"

// The journal's name in the folder: no search for a first slice finds it,
// and no temporary name is it.
extern const char CUT_JOURNAL_NAME[];  // 10 characters

// Temporary names: "~KS", a tag of three letters for the run, T for a new
// slice or O for an old file set aside (R and Q for a recovery file), the
// slice's (or recovery file's) index, ".TMP". They end
// in no digits, so no search for a first slice finds them.
extern const char TEMP_NAME_FORM[];
const size_t TEMP_NAME_LENGTH = 13;
const size_t TEMP_TAG_OFFSET = 3;
const size_t TEMP_TAG_LENGTH = 3;
const size_t TEMP_KIND_OFFSET = 6;
const size_t TEMP_INDEX_OFFSET = 7;
const char TEMP_NEW = 'T';
const char TEMP_OLD = 'O';
const char TEMP_NEW_RECOVERY = 'R';
const char TEMP_OLD_RECOVERY = 'Q';
const uint32_t MOST_JOURNAL_RECOVERY_FILES = 100;
// What a search for any run's new slices under temporary names matches,
// and for its new recovery files.
extern const char NEW_TEMP_PATTERN[];
extern const char NEW_RECOVERY_TEMP_PATTERN[];

// The most a journal's text takes.
const size_t CUT_JOURNAL_MOST_BYTES = 2048;

struct cut_journal {
    char tag[TEMP_TAG_LENGTH + 1];
    char slice_name[FILE_NAME_FIELD_SIZE + 1];  // slice 00's name, without its folder
    // Once the commit is recorded: the new slices 0 .. new_slices-1 wait
    // under their temporary names, and old[i] tells that the old file at
    // slice i's name is set aside under its own.
    bool committing;
    uint32_t new_slices;
    bool old[MOST_SLICES];
    // Likewise the new recovery files 0 .. new_recovery-1, and the old files
    // at recovery names set aside; recovery_endings[r] is the last two
    // letters of recovery file r's name (the slice name's in their place),
    // for every r new or set aside.
    uint32_t new_recovery;
    bool old_recovery[MOST_JOURNAL_RECOVERY_FILES];
    char recovery_endings[MOST_JOURNAL_RECOVERY_FILES][2];
    // A cut writes all of slices 0 .. new_slices-1 and recovery files
    // 0 .. new_recovery-1 anew; a repair only those marked here, and the
    // rest stand as they were. Filled for a cut too when it is decoded.
    bool repair;
    bool fresh[MOST_SLICES];
    bool fresh_recovery[MOST_JOURNAL_RECOVERY_FILES];
};

// The text of a journal started for a cut (committing false), or of one
// whose commit is recorded, into `text` (CUT_JOURNAL_MOST_BYTES); its length.
size_t encode_cut_journal(const cut_journal &journal, char *text);

// The journal that `length` bytes of text hold; false when they hold none
// (a journal written in part: its run never got to a rename). A commit
// counts only when its record is there whole.
bool decode_cut_journal(const char *text, size_t length, cut_journal *journal);

// Puts the temporary name of slice `index` of kind T or O, for the run of
// `tag`, into `name` (TEMP_NAME_LENGTH + 1 bytes).
void temp_name(const char *tag, char kind, uint32_t index, char *name);

#endif  // KNITPACK_FORMAT_CUT_JOURNAL_H
