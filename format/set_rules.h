// set_rules.h -- the rules a slice set keeps, judged one slice at a time:
// the verdict knitpack's join acts on and knitinfo reports, so the two
// can never disagree about a set.
//
// Slices 00, 01, ... follow one another. Each carries the first slice's
// file name, size, creation time and last-write time; their data adds up
// to that size; the slice marked last ends the set, and only with the size
// reached. When a slice not marked last reaches the size, exactly one more
// slice must follow: header only, marked last. Slice names end at 99.
// A sealed set's slices are all sealed, by one set identity, each seal
// giving the slice's own index and the offset of its data; a header changed
// since it was sealed is damaged, and so is data its checksum does not fit.
#ifndef KNITPACK_SET_RULES_H
#define KNITPACK_SET_RULES_H

#include <stdint.h>

#include "format/slice_format.h"

enum set_verdict {
    SET_GOES_ON,            // the slice belongs; the next one must follow
    SET_WHOLE,              // the slice ends the set, whole
    SET_SLICE_MISSING,      // the slice is not there
    SET_SEAL_BROKEN,        // its header changed since it was sealed
    SET_FROM_ANOTHER_SET,   // its header names another file, size or time
    SET_OUT_OF_PLACE,       // its seal gives it another index or data offset
    SET_DATA_BEYOND_TOTAL,  // its data would make the file longer than its size
    SET_LAST_TOO_EARLY,     // marked last with the size not reached
    SET_NO_LAST_SLICE,      // the size was reached, and this slice is not the
                            // header-only slice marked last that must follow
    SET_TOO_MANY_SLICES,    // a slice after 99 would be needed
};

// What the slices judged so far have shown.
struct set_progress {
    slice_header first;  // the first slice's header: the set's identity and size
    uint32_t slices;     // slices counted in: the next one's index
    uint32_t bytes;      // their data
};

// start_set -- progress before slice 00, for the set `first` describes.
void start_set(set_progress *progress, const slice_header *first);

// judge_slice -- the verdict on the next slice: its header (null when the
// slice is not there) and its data length. A slice whose data belongs to
// the file (SET_GOES_ON, SET_WHOLE, SET_LAST_TOO_EARLY, SET_TOO_MANY_SLICES)
// is counted in; any other leaves `progress` as it was.
set_verdict judge_slice(set_progress *progress, const slice_header *header, uint64_t data_length);

// Room for what describe_seal_place writes.
const size_t SEAL_PLACE_TEXT_SIZE = 96;

// describe_seal_place -- true when the slice carries an intact seal that
// gives it another index or data offset than the next slice's in
// `progress`, with `text` saying which, to follow the slice's name: "is
// slice 02 of its set, not slice 03". With `text` null, only the answer.
bool describe_seal_place(const set_progress *progress, const slice_header *header, char *text,
                         size_t size);

// data_fits_seal -- true when the slice carries no intact seal, or its
// seal's checksum is `checksum`, that of the data read (checksum_data).
bool data_fits_seal(const slice_header *header, uint32_t checksum);

// LONGEST_FILE_NAME -- the most characters a file's name may have: bytes
// on Linux, whose file systems take no more, and characters on Windows.
const size_t LONGEST_FILE_NAME = 255;

// name_fits_file_system -- true when `name` is short enough to be created.
// Given `character_length` (path_character_length), it counts characters,
// so a double-byte character of a Windows code page counts once.
bool name_fits_file_system(const char *name, size_t (*character_length)(const char *) = nullptr);

#endif  // KNITPACK_SET_RULES_H
