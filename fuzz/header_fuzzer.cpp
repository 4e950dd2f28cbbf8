// header_fuzzer.cpp -- any 309 bytes decode to a terminated header; a seal
// put over any header whose name leaves room reads back as put, changes no
// field a joiner reads, and any bit flipped breaks it; a seal read from any
// bytes is one put there; and the name operations hold on any name.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "format/seal.h"
#include "format/slice_format.h"

static void flip_bit(unsigned char *bytes, uint32_t flip)
{
    bytes[flip % SLICE_HEADER_SIZE] ^= (unsigned char)(1u << (flip / SLICE_HEADER_SIZE % 8));
}

// The seal read from a header, put back over it, gives the same bytes; a
// sealed name ends before the seal; and the bit `flip` picks, flipped,
// leaves a seal that was broken.
static void check_seal(const uint8_t *data, uint32_t flip)
{
    slice_seal seal;
    seal_state state = read_seal(data, &seal);
    if (decode_slice_header(data).seal != state)
        abort();
    if (state != SEAL_INTACT)
        return;
    if (memchr(data + FILE_NAME_OFFSET, 0, SEAL_OFFSET - FILE_NAME_OFFSET) == nullptr)
        abort();
    unsigned char bytes[SLICE_HEADER_SIZE];
    memcpy(bytes, data, SLICE_HEADER_SIZE);
    put_seal(bytes, seal);
    if (memcmp(bytes, data, SLICE_HEADER_SIZE) != 0)
        abort();
    flip_bit(bytes, flip);
    slice_seal ignored;
    if (read_seal(bytes, &ignored) != SEAL_BROKEN)
        abort();
}

static uint8_t byte_after_header(const uint8_t *data, size_t size, size_t at)
{
    at += SLICE_HEADER_SIZE + 2;
    return at < size ? data[at] : 0;
}

static bool same_fields(const slice_header &a, const slice_header &b)
{
    return a.last_slice == b.last_slice && a.attributes == b.attributes &&
           memcmp(&a.creation_time, &b.creation_time, sizeof a.creation_time) == 0 &&
           memcmp(&a.last_access_time, &b.last_access_time, sizeof a.last_access_time) == 0 &&
           memcmp(&a.last_write_time, &b.last_write_time, sizeof a.last_write_time) == 0 &&
           a.total_size == b.total_size && strcmp(a.file_name, b.file_name) == 0;
}

// Seals the header (the seal's fields from the bytes after the flip's).
static void check_put_seal(const uint8_t *data, size_t size, uint32_t flip)
{
    slice_header before = decode_slice_header(data);
    if (!name_leaves_room_for_seal(before.file_name))
        return;
    slice_seal seal;
    for (size_t i = 0; i < SET_IDENTITY_SIZE; i++)
        seal.set_identity[i] = byte_after_header(data, size, i);
    seal.slice_index = byte_after_header(data, size, 8);
    seal.data_offset = 0;
    seal.data_checksum = 0;
    for (size_t i = 0; i < 4; i++) {
        seal.data_offset |= (uint32_t)byte_after_header(data, size, 9 + i) << (8 * i);
        seal.data_checksum |= (uint32_t)byte_after_header(data, size, 13 + i) << (8 * i);
    }
    unsigned char bytes[SLICE_HEADER_SIZE];
    memcpy(bytes, data, SLICE_HEADER_SIZE);
    put_seal(bytes, seal);
    slice_header after = decode_slice_header(bytes);
    if (!same_fields(before, after) || after.seal != SEAL_INTACT ||
        !same_set_identity(after.sealed, seal) || after.sealed.slice_index != seal.slice_index ||
        after.sealed.data_offset != seal.data_offset ||
        after.sealed.data_checksum != seal.data_checksum)
        abort();
    flip_bit(bytes, flip);
    slice_seal ignored;
    if (read_seal(bytes, &ignored) != SEAL_BROKEN)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size >= SLICE_HEADER_SIZE) {
        slice_header header = decode_slice_header(data);
        size_t length = strnlen(header.file_name, sizeof header.file_name);
        if (length == sizeof header.file_name)
            abort();  // the decoded name must always be terminated
        if (file_name_is_terminated(data) != (length < FILE_NAME_FIELD_SIZE))
            abort();
        if (memcmp(header.file_name, data + FILE_NAME_OFFSET, length) != 0)
            abort();
        if (header.total_size != ((uint32_t)data[29] | (uint32_t)data[30] << 8 |
                                  (uint32_t)data[31] << 16 | (uint32_t)data[32] << 24))
            abort();
        // Two bytes after the header pick the bit flipped, any of the header.
        uint32_t flip = 0;
        for (size_t i = 0; i < 2 && SLICE_HEADER_SIZE + i < size; i++)
            flip |= (uint32_t)data[SLICE_HEADER_SIZE + i] << (8 * i);
        check_seal(data, flip);
        check_put_seal(data, size, flip);
    }

    std::string name((const char *)data, strnlen((const char *)data, size));
    std::string rewritten = name;
    uint32_t index = size > 0 ? data[size - 1] % 100 : 0;
    next_slice_name(&rewritten[0], index);
    if (rewritten.size() != name.size())
        abort();
    if (name.size() >= 2) {
        if (rewritten.compare(0, name.size() - 2, name, 0, name.size() - 2) != 0)
            abort();  // only the last two characters may change
        if (slice_index_from_name(rewritten.c_str()) != (int)index)
            abort();
        if (!is_slice_name(rewritten.c_str()) && (index < 10 || index % 10 == 0))
            abort();
    }
    if (is_valid_file_name(name.c_str()) &&
        (name.find_first_of("\\/:") != std::string::npos || name == "." || name == ".."))
        abort();  // a valid name never leaves its folder
    if (name.size() >= 2 && !is_name_in_set(name.c_str(), rewritten.c_str()))
        abort();  // every index of a slice's path is a name of its set
    (void)is_slice_name(name.c_str());
    (void)slice_index_from_name(name.c_str());
    return 0;
}
