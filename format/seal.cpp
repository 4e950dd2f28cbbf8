// seal.cpp -- writing and checking the seal of a slice's header.
#include "format/seal.h"

#include <string.h>
#ifdef KNITPACK_CRC32_FROM_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

#include "format/byte_fields.h"

// Writes and reads the seal by fixed offsets in an encoded header, with CRC-32 for both the data
// and the header itself. put_seal and read_seal must agree on each offset and on the bytes the
// check covers. checksum_data serves both uses: callers feed it slice data piece by piece, and
// header_check runs it once from 0.
static const unsigned char SEAL_MARK[4] = {0x6B, 0x53, 0x4C, 0x1A};
static const unsigned char SEAL_VERSION = 1;
// The seal's fields take 1 + 8 + 1 + 4 + 4 = 18 bytes, so the check lies at 305.
static const size_t CHECK_OFFSET = SEAL_OFFSET + 18;
static_assert(CHECK_OFFSET + 4 == SLICE_HEADER_SIZE, "the seal ends the header");
static_assert(LONGEST_SEALED_NAME + 1 == SEAL_OFFSET - FILE_NAME_OFFSET, "name, NUL, seal");

uint32_t checksum_data(uint32_t checksum, const unsigned char *data, size_t length)
{
#ifdef KNITPACK_CRC32_FROM_LIBDEFLATE
    return libdeflate_crc32(checksum, data, length);
#else
    // zlib counts in uInt, which may be narrower than size_t.
    uLong running = checksum;
    while (length > 0) {
        // At most 1 GiB goes in at a time, which fits a 32-bit uInt; the running value carries
        // over between pieces.
        uInt piece = length > 0x40000000u ? 0x40000000u : (uInt)length;
        running = crc32(running, data, piece);
        data += piece;
        length -= piece;
    }
    return (uint32_t)running;
#endif
}

static uint32_t header_check(const unsigned char *header_bytes)
{
    return checksum_data(0, header_bytes, CHECK_OFFSET);
}

bool name_leaves_room_for_seal(const char *name)
{
    // The scan stops after 250 bytes, so a longer name is not read to its end.
    return strnlen(name, LONGEST_SEALED_NAME + 1) <= LONGEST_SEALED_NAME;
}

void put_seal(unsigned char *header_bytes, const slice_seal &seal)
{
    memcpy(header_bytes + SEAL_MARK_OFFSET, SEAL_MARK, sizeof SEAL_MARK);
    unsigned char *at = header_bytes + SEAL_OFFSET;
    at[0] = SEAL_VERSION;
    memcpy(at + 1, seal.set_identity, SET_IDENTITY_SIZE);
    at[9] = seal.slice_index;
    put_u32(at + 10, 0, seal.data_offset);
    put_u32(at + 14, 0, seal.data_checksum);
    // Must come last, because the check covers the mark and the seal fields just written.
    put_u32(header_bytes + CHECK_OFFSET, 0, header_check(header_bytes));
}

seal_state read_seal(const unsigned char *header_bytes, slice_seal *seal)
{
    const unsigned char *at = header_bytes + SEAL_OFFSET;
    bool mark = memcmp(header_bytes + SEAL_MARK_OFFSET, SEAL_MARK, sizeof SEAL_MARK) == 0;
    bool version = at[0] == SEAL_VERSION;
    unsigned char restored[SLICE_HEADER_SIZE];
    memcpy(restored, header_bytes, SLICE_HEADER_SIZE);
    // The check is computed over a copy with mark and version put right, so damage to either one
    // does not also spoil the check.
    memcpy(restored + SEAL_MARK_OFFSET, SEAL_MARK, sizeof SEAL_MARK);
    restored[SEAL_OFFSET] = SEAL_VERSION;
    bool check = read_u32(header_bytes + CHECK_OFFSET, 0) == header_check(restored);
    // The name must end before the seal, or the seal would be part of it.
    bool name_ends =
        memchr(header_bytes + FILE_NAME_OFFSET, 0, SEAL_OFFSET - FILE_NAME_OFFSET) != nullptr;
    if (mark && version && check && name_ends) {
        memcpy(seal->set_identity, at + 1, SET_IDENTITY_SIZE);
        seal->slice_index = at[9];
        seal->data_offset = read_u32(at + 10, 0);
        seal->data_checksum = read_u32(at + 14, 0);
        return SEAL_INTACT;
    }
    // A flipped bit in the data offset spoils only the check: mark and version still make two, so
    // the seal is broken rather than absent. All three holding with an unterminated name also ends
    // here.
    return (int)mark + (int)version + (int)check >= 2 ? SEAL_BROKEN : SEAL_NONE;
}

bool same_set_identity(const slice_seal &a, const slice_seal &b)
{
    return memcmp(a.set_identity, b.set_identity, SET_IDENTITY_SIZE) == 0;
}
