// slice_format.h -- the 309-byte slice header and the two-digit naming rule.
#ifndef KNITPACK_SLICE_FORMAT_H
#define KNITPACK_SLICE_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include "format/byte_fields.h"
#include "format/seal.h"
#include "platform/platform.h"

const size_t FILE_NAME_FIELD_SIZE = 272;

// Slice names end in two digits: a set has at most 100 slices, 00 to 99.
const uint32_t LAST_SLICE_INDEX = 99;
const uint32_t MOST_SLICES = LAST_SLICE_INDEX + 1;

struct slice_header {
    uint8_t last_slice;  // exactly 1 marks the last slice
    uint32_t attributes;
    FILETIME creation_time;
    FILETIME last_access_time;
    FILETIME last_write_time;
    uint32_t total_size;
    uint8_t reserved[4];
    // The field's characters up to its first NUL; always terminated, also
    // when the field itself holds no NUL.
    char file_name[FILE_NAME_FIELD_SIZE + 1];
    // Read from the bytes a joiner never reads; not written by
    // encode_slice_header (put_seal does that once the data is known).
    seal_state seal;
    slice_seal sealed;  // when seal is SEAL_INTACT
};

// decode_slice_header -- the record held by the first 309 bytes of a slice.
slice_header decode_slice_header(const unsigned char *bytes);

// encode_slice_header -- the 309 bytes of `header`: reserved as given, the
// name (at most 271 bytes are kept) followed by NULs to the end of its field.
void encode_slice_header(const slice_header &header, unsigned char *bytes);

// True when the header's file_name field ends with a NUL inside its 272 bytes.
bool file_name_is_terminated(const unsigned char *bytes);

// next_slice_name -- rewrite the last two characters of `slice_path` with the
// two digits of `slice_index` (0..99). A path of fewer than two characters is
// left as it is.
void next_slice_name(char *slice_path, uint32_t slice_index);

// slice_index_from_name -- the index the last two characters spell; they are
// not checked for being digits. A missing tens character counts as '0', and
// an empty name gives -1.
int slice_index_from_name(const char *name);

// is_slice_name -- true when the last or the next-to-last character is '0'.
bool is_slice_name(const char *name);

// is_valid_file_name -- true when `name` can be a file's name directly inside
// a folder on Windows, and so on every platform: not empty, not "." or "..",
// no separator, colon, wildcard or other character Windows refuses, no byte
// below 32 or 127, no device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with
// or without an extension), and no dot or blank at the end. Given
// `character_length` (the bytes of the character at a place, as
// path_character_length tells them), the bytes after a character's first
// are not looked at: a double-byte character may end in 0x5C or 0x7C.
bool is_valid_file_name(const char *name, size_t (*character_length)(const char *) = nullptr);

// same_but_last_two -- true when `path` is `slice_path` but perhaps for its
// last two characters, matched as is_name_in_set matches names.
bool same_but_last_two(const char *slice_path, const char *path);

// is_name_in_set -- true when `path` is `slice_path` with any two digits in
// place of its last two characters: a slice of the same set, existing or
// not. Letters match without regard to case, as Windows and FAT disks match
// names, and '/' matches '\\', as both separate folders on Windows.
bool is_name_in_set(const char *slice_path, const char *path);

// Room for what describe_set_difference writes, every field included.
const size_t SET_DIFFERENCE_TEXT_SIZE = 80;

// describe_set_difference -- true when a later slice's header carries
// another set's file name, size, creation time or last-write time than the
// first slice's, with `text` saying which: "its size differs", "its file
// name and size differ". Not the last-access time or the attributes: a
// slicer reading the file may see those change between slices. The seal
// differs when one slice carries an intact seal and the other none, or
// both carry seals of two sets; a broken seal is no difference here. With
// `text` null, only the answer.
bool describe_set_difference(const slice_header *first, const slice_header *later, char *text,
                             size_t size);

#endif  // KNITPACK_SLICE_FORMAT_H
