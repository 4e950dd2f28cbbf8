// slice_format.cpp -- decoding slice headers and reading and writing slice names.
#include "restore/slice_format.h"

#include <string.h>

// Fields sit at odd offsets, so every integer is assembled byte by byte.
static uint32_t read_u32(const unsigned char *bytes, size_t offset)
{
    // The casts come before the shifts because a byte would otherwise widen to a signed int, which
    // a value of 0x80 or more shifted by 24 overflows. The lowest byte comes first: 01 02 00 00
    // gives 1 + 2 * 256 = 513.
    return (uint32_t)bytes[offset] | ((uint32_t)bytes[offset + 1] << 8) |
           ((uint32_t)bytes[offset + 2] << 16) | ((uint32_t)bytes[offset + 3] << 24);
}

static FILETIME read_filetime(const unsigned char *bytes, size_t offset)
{
    FILETIME time;
    time.dwLowDateTime = read_u32(bytes, offset);
    time.dwHighDateTime = read_u32(bytes, offset + 4);
    return time;
}

slice_header decode_slice_header(const unsigned char *bytes)
{
    slice_header header;
    memset(&header, 0, sizeof header);
    header.last_slice = bytes[0];
    header.attributes = read_u32(bytes, 1);
    header.creation_time = read_filetime(bytes, 5);
    header.last_access_time = read_filetime(bytes, 13);
    header.last_write_time = read_filetime(bytes, 21);
    header.total_size = read_u32(bytes, 29);
    memcpy(header.reserved, bytes + 33, sizeof header.reserved);
    const unsigned char *name = bytes + FILE_NAME_OFFSET;
    size_t length = 0;
    // The bound stops the scan at the field's end when no NUL is found; the terminator written
    // below then lands one place past the field's length.
    while (length < FILE_NAME_FIELD_SIZE && name[length] != 0)
        length++;
    memcpy(header.file_name, name, length);
    header.file_name[length] = '\0';
    return header;
}

bool file_name_is_terminated(const unsigned char *bytes)
{
    return memchr(bytes + FILE_NAME_OFFSET, 0, FILE_NAME_FIELD_SIZE) != NULL;
}

void next_slice_name(char *slice_path, uint32_t slice_index)
{
    size_t length = strlen(slice_path);
    if (length < 2)
        return;
    // Index 7 keeps this zero and turns BIG.D00 into BIG.D07; index 42 gives '4' and '2'. Two
    // digits hold 0 to 99.
    char tens = '0';
    char units = (char)('0' + slice_index);
    if (slice_index >= 10) {
        tens = (char)('0' + slice_index / 10);
        units = (char)('0' + slice_index % 10);
    }
    slice_path[length - 1] = units;
    slice_path[length - 2] = tens;
}

int slice_index_from_name(const char *name)
{
    size_t length = strlen(name);
    if (length == 0)
        return -1;
    signed char units = (signed char)name[length - 1];
    // A one-character name counts as units alone.
    signed char tens = length >= 2 ? (signed char)name[length - 2] : '0';
    // Characters are not checked to be digits: "42" gives 42, but "AB" gives 17 * 10 + 18 = 188.
    return (tens - 48) * 10 + (units - 48);
}

bool is_slice_name(const char *name)
{
    size_t length = strlen(name);
    if (length >= 1 && name[length - 1] == '0')
        return true;
    // The length is tested first so that a shorter name is not read before its start.
    return length >= 2 && name[length - 2] == '0';
}
