// slice_format.cpp -- decoding slice headers and reading and writing slice names.
#include "format/slice_format.h"

#include <stdio.h>
#include <string.h>

// Fields sit at odd offsets, so every integer is assembled byte by byte.
static FILETIME read_filetime(const unsigned char *bytes, size_t offset)
{
    // Both halves are stored low byte first, the low half before the high one, eight bytes in all.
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
    // The field may hold no NUL, so its size bounds the scan. The array has one byte more than the
    // field, which leaves room for the terminator even after 272 characters.
    while (length < FILE_NAME_FIELD_SIZE && name[length] != 0)
        length++;
    memcpy(header.file_name, name, length);
    header.file_name[length] = '\0';
    header.seal = read_seal(bytes, &header.sealed);
    return header;
}

static void put_filetime(unsigned char *bytes, size_t offset, const FILETIME &time)
{
    put_u32(bytes, offset, time.dwLowDateTime);
    put_u32(bytes, offset + 4, time.dwHighDateTime);
}

void encode_slice_header(const slice_header &header, unsigned char *bytes)
{
    // This clears the whole header, including any seal already in the buffer, so put_seal has to
    // come after this call. It also supplies the NULs that follow the name.
    memset(bytes, 0, SLICE_HEADER_SIZE);
    bytes[0] = header.last_slice;
    put_u32(bytes, 1, header.attributes);
    put_filetime(bytes, 5, header.creation_time);
    put_filetime(bytes, 13, header.last_access_time);
    put_filetime(bytes, 21, header.last_write_time);
    put_u32(bytes, 29, header.total_size);
    memcpy(bytes + 33, header.reserved, sizeof header.reserved);
    // Keeping at most 271 bytes leaves at least one NUL in the field. A name decoded from a field
    // without a NUL has 272 characters and loses its last one here.
    size_t length = strnlen(header.file_name, FILE_NAME_FIELD_SIZE - 1);
    memcpy(bytes + FILE_NAME_OFFSET, header.file_name, length);
}

bool file_name_is_terminated(const unsigned char *bytes)
{
    // This looks at the raw bytes because a decoded name is always terminated and no longer shows
    // whether the field was.
    return memchr(bytes + FILE_NAME_OFFSET, 0, FILE_NAME_FIELD_SIZE) != nullptr;
}

void next_slice_name(char *slice_path, uint32_t slice_index)
{
    size_t length = strlen(slice_path);
    if (length < 2)
        return;
    // Index 7 gives "07" and 42 gives "42", written over the old characters, so the path keeps its
    // length. The index must not exceed 99, or the tens character would go past '9'.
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
    // Characters count by their code, digits or not: "D07" gives 7, "1A" gives 10 + 17 = 27, and
    // codes below '0' can make the result negative.
    signed char units = (signed char)name[length - 1];
    signed char tens = length >= 2 ? (signed char)name[length - 2] : '0';
    return (tens - 48) * 10 + (units - 48);
}

bool is_slice_name(const char *name)
{
    size_t length = strlen(name);
    // This accepts endings such as "05" and "20" but not "13", so it does not recognise every
    // slice of a set; is_name_in_set tests for any two digits.
    if (length >= 1 && name[length - 1] == '0')
        return true;
    return length >= 2 && name[length - 2] == '0';
}

static bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

static char upper(char c)
{
    // Only a to z change, whatever the locale; bytes above 127 stay as they are and so must match
    // exactly.
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

// Windows opens these as devices whatever extension follows them.
static bool is_device_name(const char *name)
{
    // The name is cut at its first dot and then loses trailing blanks, so "aux.tar.gz" and "CON
    // .txt" are both caught.
    size_t length = strcspn(name, ".");
    while (length > 0 && name[length - 1] == ' ')
        length--;
    char base[5] = {0, 0, 0, 0, 0};
    if (length < 3 || length > 4)
        return false;
    for (size_t i = 0; i < length; i++)
        base[i] = upper(name[i]);
    if (length == 3)
        return strcmp(base, "CON") == 0 || strcmp(base, "PRN") == 0 || strcmp(base, "AUX") == 0 ||
               strcmp(base, "NUL") == 0;
    // COM1-9 and LPT1-9; the code page's superscript 1, 2 and 3 count too.
    unsigned char number = (unsigned char)base[3];
    bool port_number =
        (number >= '1' && number <= '9') || number == 0xB9 || number == 0xB2 || number == 0xB3;
    return port_number && (strncmp(base, "COM", 3) == 0 || strncmp(base, "LPT", 3) == 0);
}

bool is_valid_file_name(const char *name, size_t (*character_length)(const char *))
{
    size_t length = strlen(name);
    if (length == 0 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    for (size_t i = 0; i < length;) {
        unsigned char c = (unsigned char)name[i];
        if (c < 32 || c == 127 || strchr("\\/:<>\"|?*", c) != nullptr)
            return false;
        // Without `character_length` every byte is checked. A step of zero moves on by one byte so
        // that the loop ends.
        size_t step = character_length != nullptr ? character_length(name + i) : 1;
        i += step == 0 ? 1 : step;
    }
    // Windows drops a dot or blank at the end, so the file would be created under another name.
    if (name[length - 1] == '.' || name[length - 1] == ' ')
        return false;
    return !is_device_name(name);
}

static bool same_character(char a, char b)
{
    bool separators = (a == '/' || a == '\\') && (b == '/' || b == '\\');
    return separators || upper(a) == upper(b);
}

bool same_but_last_two(const char *slice_path, const char *path)
{
    size_t length = strlen(slice_path);
    // Equal lengths let the loop below index both strings by one bound, and let is_name_in_set
    // read the last two characters of `path`.
    if (length < 2 || strlen(path) != length)
        return false;
    for (size_t i = 0; i + 2 < length; i++) {
        if (!same_character(slice_path[i], path[i]))
            return false;
    }
    return true;
}

bool is_name_in_set(const char *slice_path, const char *path)
{
    if (!same_but_last_two(slice_path, path))
        return false;
    size_t length = strlen(path);
    // Only the characters of `path` must be digits; those in `slice_path` may be anything.
    return is_digit(path[length - 2]) && is_digit(path[length - 1]);
}

static bool same_time(const FILETIME &a, const FILETIME &b)
{
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

bool describe_set_difference(const slice_header *first, const slice_header *later, char *text,
                             size_t size)
{
    // One place for each of the five tests below. Another test needs a larger array and perhaps a
    // larger SET_DIFFERENCE_TEXT_SIZE: all five names together now take 68 bytes with the
    // terminator.
    const char *fields[5];
    int count = 0;
    if (strcmp(first->file_name, later->file_name) != 0)
        fields[count++] = "file name";
    if (first->total_size != later->total_size)
        fields[count++] = "size";
    if (!same_time(first->creation_time, later->creation_time))
        fields[count++] = "creation time";
    if (!same_time(first->last_write_time, later->last_write_time))
        fields[count++] = "last-write time";
    bool first_sealed = first->seal == SEAL_INTACT;
    bool later_sealed = later->seal == SEAL_INTACT;
    // Identities are compared only when both seals are intact. A broken seal in the first slice
    // counts as none, so an intact later one then differs.
    if (later->seal != SEAL_BROKEN &&
        (first_sealed != later_sealed ||
         (first_sealed && !same_set_identity(first->sealed, later->sealed))))
        fields[count++] = "seal";
    if (text == nullptr)
        return count > 0;
    text[0] = '\0';
    if (count == 0)
        return false;
    // snprintf returns the length the full text needs, even when it was cut short, so `used` can
    // reach or pass `size`. The checks of `used < size` below keep `size - used` from wrapping and
    // the writes inside `text`.
    size_t used = (size_t)snprintf(text, size, "its %s", fields[0]);
    // The last field is joined by " and ", those before it by commas: three fields give "its file
    // name, size and seal differ".
    for (int i = 1; i < count && used < size; i++)
        used += (size_t)snprintf(text + used, size - used, "%s%s", i + 1 < count ? ", " : " and ",
                                 fields[i]);
    if (used < size)
        snprintf(text + used, size - used, count == 1 ? " differs" : " differ");
    return true;
}
