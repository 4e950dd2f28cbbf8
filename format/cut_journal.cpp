// cut_journal.cpp -- the journal's text: a line each, so that a person
// who finds one can read it.
//
//   KNITSLICE CUT 1
//   tag ABC
//   set BIG.D00
//   commit 3          (from here on only once the commit is recorded)
//   old 00 01 05
//   recovery 2 RA RB RC   (only with recovery files: the count of new ones,
//   recovery-old 02        then every name's ending, new or set aside)
//   new 00 03         (only for a repair: the slices and recovery files
//   recovery-new 01    written anew; the others stand as they were)
//   end
#include "format/cut_journal.h"

#include <stdio.h>
#include <string.h>

// Turns a cut_journal into text and back, and builds the names of the temporary files it speaks
// of. Encoding writes the tag and set lines, and adds the commit record only when `committing` is
// set. Decoding takes the lines in that same order, so a line added or moved on one side must be
// added or moved on the other. A damaged start makes decoding fail, while a damaged or partial
// commit record yields a journal that is simply not committing. Nothing here touches a file.
const char CUT_JOURNAL_NAME[] = "~KSCUT.TMP";
// A template: temp_name overwrites the tag, the kind letter and the two digits at the TEMP_
// offsets, so its layout must agree with them.
const char TEMP_NAME_FORM[] = "~KSAAAT00.TMP";
// Each question mark stands for one character, so any tag and index match, while the fixed T
// leaves out files of the other kinds.
const char NEW_TEMP_PATTERN[] = "~KS???T??.TMP";
const char NEW_RECOVERY_TEMP_PATTERN[] = "~KS???R??.TMP";

// Recovery files 0 .. this-1 are named in the journal: every new one and
// every one set aside.
static uint32_t recovery_names_used(const cut_journal &journal)
{
    // The result is one past the highest index in use. With 2 new files and an old one set aside
    // at index 2, it is 3, so three endings are written.
    uint32_t used = journal.new_recovery;
    for (uint32_t index = used; index < MOST_JOURNAL_RECOVERY_FILES; index++) {
        if (journal.old_recovery[index])
            used = index + 1;
    }
    return used;
}

static const char FIRST_LINE[] = "KNITSLICE CUT 1\n";

size_t encode_cut_journal(const cut_journal &journal, char *text)
{
    // Each call below appends at `length` and passes the room left. snprintf returns the length it
    // wanted to write, so the sum is right only while the text fits. Five lists of up to 100
    // entries, three characters each, take 1500 of the 2048 bytes.
    int length = snprintf(text, CUT_JOURNAL_MOST_BYTES, "%stag %s\nset %s\n", FIRST_LINE,
                          journal.tag, journal.slice_name);
    // Without a commit record there is no "end" line either; the decoder accepts these three lines
    // as a cut that had not reached its commit.
    if (!journal.committing)
        return (size_t)length;
    length += snprintf(text + length, CUT_JOURNAL_MOST_BYTES - length, "commit %lu\nold",
                       (unsigned long)journal.new_slices);
    for (uint32_t index = 0; index < MOST_SLICES; index++) {
        if (journal.old[index])
            length += snprintf(text + length, CUT_JOURNAL_MOST_BYTES - length, " %02lu",
                               (unsigned long)index);
    }
    // Both recovery lines are left out together when no recovery name is involved, and the decoder
    // likewise expects both or neither.
    uint32_t used = recovery_names_used(journal);
    if (used > 0) {
        length += snprintf(text + length, CUT_JOURNAL_MOST_BYTES - length, "\nrecovery %lu",
                           (unsigned long)journal.new_recovery);
        for (uint32_t index = 0; index < used; index++)
            length +=
                snprintf(text + length, CUT_JOURNAL_MOST_BYTES - length, " %c%c",
                         journal.recovery_endings[index][0], journal.recovery_endings[index][1]);
        length += snprintf(text + length, CUT_JOURNAL_MOST_BYTES - length, "\nrecovery-old");
        for (uint32_t index = 0; index < used; index++) {
            if (journal.old_recovery[index])
                length += snprintf(text + length, CUT_JOURNAL_MOST_BYTES - length, " %02lu",
                                   (unsigned long)index);
        }
    }
    // The presence of these lines is what marks a repair, so "new" is written even when its list
    // is empty.
    if (journal.repair) {
        length += snprintf(text + length, CUT_JOURNAL_MOST_BYTES - length, "\nnew");
        for (uint32_t index = 0; index < journal.new_slices; index++) {
            if (journal.fresh[index])
                length += snprintf(text + length, CUT_JOURNAL_MOST_BYTES - length, " %02lu",
                                   (unsigned long)index);
        }
        length += snprintf(text + length, CUT_JOURNAL_MOST_BYTES - length, "\nrecovery-new");
        for (uint32_t index = 0; index < journal.new_recovery; index++) {
            if (journal.fresh_recovery[index])
                length += snprintf(text + length, CUT_JOURNAL_MOST_BYTES - length, " %02lu",
                                   (unsigned long)index);
        }
    }
    // The leading newline closes whichever list came last. "end" comes last of all, so a record
    // cut short lacks it.
    length += snprintf(text + length, CUT_JOURNAL_MOST_BYTES - length, "\nend\n");
    return (size_t)length;
}

// The line that starts at *at and ends in a newline, without it; false when
// the text ends first.
static bool next_line(const char *text, size_t length, size_t *at, const char **line,
                      size_t *line_length)
{
    const char *start = text + *at;
    // A last line without its newline is refused, so "commit 12" cut short to "commit 1" is not
    // taken for a count of 1. At the end of the text the search length is zero and nothing is
    // found.
    const char *end = (const char *)memchr(start, '\n', length - *at);
    if (end == nullptr)
        return false;
    *line = start;
    *line_length = (size_t)(end - start);
    *at += *line_length + 1;
    return true;
}

static bool starts(const char *line, size_t length, const char *word)
{
    size_t word_length = strlen(word);
    // The length is compared first because a line has no NUL of its own and may be shorter than
    // the word.
    return length >= word_length && memcmp(line, word, word_length) == 0;
}

static bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// "old" and then " NN" for each old file set aside.
static bool decode_old(const char *line, size_t length, cut_journal *journal)
{
    if (!starts(line, length, "old"))
        return false;
    // Each entry is exactly three characters, so " 05" marks index 5. A line such as "older"
    // passes the prefix test but fails here for want of a space. Two digits cannot exceed 99, the
    // last slice index.
    for (size_t at = 3; at < length; at += 3) {
        if (length - at < 3 || line[at] != ' ' || !is_digit(line[at + 1]) ||
            !is_digit(line[at + 2]))
            return false;
        journal->old[(line[at + 1] - '0') * 10 + (line[at + 2] - '0')] = true;
    }
    return true;
}

static bool is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "recovery N" and then " XY" for each name used: the count of new
// recovery files and every name's ending.
static bool decode_recovery(const char *line, size_t length, cut_journal *journal, uint32_t *used)
{
    // The space belongs to the word: it keeps "recovery-old" and "recovery-new" from matching.
    if (!starts(line, length, "recovery "))
        return false;
    size_t at = 9;
    unsigned long count = 0;
    size_t digits = 0;
    for (; at < length && is_digit(line[at]); at++, digits++)
        count = count * 10 + (unsigned long)(line[at] - '0');
    // Three digits are enough for the limit of 100. The digit count also throws out a number so
    // long that `count` wrapped round.
    if (digits == 0 || digits > 3 || count > MOST_JOURNAL_RECOVERY_FILES)
        return false;
    journal->new_recovery = (uint32_t)count;
    *used = 0;
    for (; at < length; at += 3) {
        // The test on *used comes before the store, so a line with too many endings cannot write
        // past the array.
        if (length - at < 3 || line[at] != ' ' || !is_letter(line[at + 1]) ||
            !is_letter(line[at + 2]) || *used >= MOST_JOURNAL_RECOVERY_FILES)
            return false;
        journal->recovery_endings[*used][0] = line[at + 1];
        journal->recovery_endings[*used][1] = line[at + 2];
        (*used)++;
    }
    // Each new file needs an ending; more endings than new files are allowed, for old files set
    // aside at higher indices.
    return *used >= journal->new_recovery;
}

// "recovery-old" and then " NN" for each old file at a recovery name set
// aside, each among the names used.
static bool decode_old_recovery(const char *line, size_t length, cut_journal *journal,
                                uint32_t used)
{
    if (!starts(line, length, "recovery-old"))
        return false;
    for (size_t at = 12; at < length; at += 3) {
        if (length - at < 3 || line[at] != ' ' || !is_digit(line[at + 1]) ||
            !is_digit(line[at + 2]))
            return false;
        uint32_t index = (uint32_t)((line[at + 1] - '0') * 10 + (line[at + 2] - '0'));
        // An old file can be put back only if its ending is known. After "recovery 2 RA RB RC"
        // three names are used, so 02 is accepted and 03 refused.
        if (index >= used)
            return false;
        journal->old_recovery[index] = true;
    }
    return true;
}

// "new" or "recovery-new" (`word`) and then " NN" for each file written
// anew, each below `limit`, into `marks`.
static bool decode_fresh(const char *line, size_t length, const char *word, uint32_t limit,
                         bool *marks)
{
    if (!starts(line, length, word))
        return false;
    // The list starts right after the word, at 3 for "new" and 12 for "recovery-new".
    for (size_t at = strlen(word); at < length; at += 3) {
        if (length - at < 3 || line[at] != ' ' || !is_digit(line[at + 1]) ||
            !is_digit(line[at + 2]))
            return false;
        uint32_t index = (uint32_t)((line[at + 1] - '0') * 10 + (line[at + 2] - '0'));
        // The limit is the count of new files read earlier, so a file outside the set cannot be
        // marked as written anew.
        if (index >= limit)
            return false;
        marks[index] = true;
    }
    return true;
}

bool decode_cut_journal(const char *text, size_t length, cut_journal *journal)
{
    // Zeroing sets `committing` to false and also supplies the NUL after the tag, of which only
    // the three letters are copied below.
    memset(journal, 0, sizeof *journal);
    size_t at = 0;
    const char *line;
    size_t line_length;
    // The length is tested first so that memcmp stays inside the text. The compared line includes
    // its newline but not the NUL.
    if (length < sizeof FIRST_LINE - 1 || memcmp(text, FIRST_LINE, sizeof FIRST_LINE - 1) != 0)
        return false;
    at = sizeof FIRST_LINE - 1;
    if (!next_line(text, length, &at, &line, &line_length) || !starts(line, line_length, "tag ") ||
        line_length != 4 + TEMP_TAG_LENGTH)
        return false;
    for (size_t i = 0; i < TEMP_TAG_LENGTH; i++) {
        char c = line[4 + i];
        if (c < 'A' || c > 'Z')
            return false;
        journal->tag[i] = c;
    }
    // `starts` has made sure of four characters before 4 is subtracted, so the unsigned difference
    // cannot wrap. A name needs at least two characters because its last two carry the slice
    // number.
    if (!next_line(text, length, &at, &line, &line_length) || !starts(line, line_length, "set ") ||
        line_length - 4 < 2 || line_length - 4 > FILE_NAME_FIELD_SIZE)
        return false;
    memcpy(journal->slice_name, line + 4, line_length - 4);
    journal->slice_name[line_length - 4] = '\0';
    // A NUL inside the name would make it end early and stand for another file, so the copied
    // length must equal the line's.
    if (strlen(journal->slice_name) != line_length - 4)
        return false;

    // The commit's record counts only whole, up to its "end".
    cut_journal committed = *journal;
    // From here on failures return true: tag and name are known, which is enough for a cut that
    // never committed. What has been parsed stays in `committed`, and *journal is left as it was.
    if (!next_line(text, length, &at, &line, &line_length) || !starts(line, line_length, "commit "))
        return true;
    unsigned long count = 0;
    size_t digits = 0;
    for (size_t i = 7; i < line_length && is_digit(line[i]); i++, digits++)
        count = count * 10 + (unsigned long)(line[i] - '0');
    // The sum must equal the line's length, so "commit 3x" is rejected. A commit of no slices does
    // not count either.
    if (digits == 0 || digits > 3 || 7 + digits != line_length || count < 1 || count > MOST_SLICES)
        return true;
    committed.new_slices = (uint32_t)count;
    if (!next_line(text, length, &at, &line, &line_length) ||
        !decode_old(line, line_length, &committed))
        return true;
    // This line may be "recovery", "new" or "end"; each optional block below reads one line
    // further, so that `line` again holds the next one to judge.
    if (!next_line(text, length, &at, &line, &line_length))
        return true;
    if (starts(line, line_length, "recovery ")) {
        uint32_t used = 0;
        if (!decode_recovery(line, line_length, &committed, &used) ||
            !next_line(text, length, &at, &line, &line_length) ||
            !decode_old_recovery(line, line_length, &committed, used) ||
            !next_line(text, length, &at, &line, &line_length))
            return true;
    }
    if (starts(line, line_length, "new")) {
        committed.repair = true;
        if (!decode_fresh(line, line_length, "new", committed.new_slices, committed.fresh) ||
            !next_line(text, length, &at, &line, &line_length) ||
            !decode_fresh(line, line_length, "recovery-new", committed.new_recovery,
                          committed.fresh_recovery) ||
            !next_line(text, length, &at, &line, &line_length))
            return true;
    } else {
        // A plain cut writes everything anew, so its marks are filled in here and a reader of
        // `fresh` need not treat cut and repair differently.
        for (uint32_t index = 0; index < committed.new_slices; index++)
            committed.fresh[index] = true;
        for (uint32_t index = 0; index < committed.new_recovery; index++)
            committed.fresh_recovery[index] = true;
    }
    // The length test makes this an exact match, not a prefix. Text after this line is not looked
    // at.
    if (line_length != 3 || memcmp(line, "end", 3) != 0)
        return true;
    // Set only once every part has been accepted; the whole copy is then handed over in one step.
    committed.committing = true;
    *journal = committed;
    return true;
}

void temp_name(const char *tag, char kind, uint32_t index, char *name)
{
    // The extra byte copies the NUL. Tag ABC, kind T and index 7 give ~KSABCT07.TMP.
    memcpy(name, TEMP_NAME_FORM, TEMP_NAME_LENGTH + 1);
    memcpy(name + TEMP_TAG_OFFSET, tag, TEMP_TAG_LENGTH);
    name[TEMP_KIND_OFFSET] = kind;
    // The index must be below 100: at 100 the tens would give a character past '9'.
    name[TEMP_INDEX_OFFSET] = (char)('0' + index / 10);
    name[TEMP_INDEX_OFFSET + 1] = (char)('0' + index % 10);
}
