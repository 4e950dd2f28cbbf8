// seal.h -- the seal knitslice puts into the header bytes a joiner never
// reads: which set a slice belongs to, where its data lies in the original,
// and a checksum of that data.
//
// Layout, in the 309-byte header (integers little-endian):
//   33..36    reserved: the mark 6B 53 4C 1A
//   287       the seal's version, 1
//   288..295  the set's identity, random, shared by all its slices
//   296       the slice's index
//   297..300  the offset of the slice's data in the original
//   301..304  CRC-32 of the slice's data
//   305..308  CRC-32 of header bytes 0..304: every field, the mark, the
//             whole name field up to the seal, and the seal itself
// The name and its NUL must end before byte 287, so a sealed name holds at
// most 249 bytes. Bytes another tool left in these places pass as a seal
// only when the mark, the version and the check all match by chance: less
// than once in 2^72. A header that keeps two of the three (the check taken
// with the mark and version put back) was sealed and has changed since:
// one flipped bit anywhere in it leaves two. Another tool's bytes look like
// that less than once in 2^39.
#ifndef KNITPACK_SEAL_H
#define KNITPACK_SEAL_H

#include <stddef.h>
#include <stdint.h>

const size_t SEAL_MARK_OFFSET = 33;
const size_t SEAL_OFFSET = 287;
const size_t SET_IDENTITY_SIZE = 8;
const size_t LONGEST_SEALED_NAME = 249;

struct slice_seal {
    uint8_t set_identity[SET_IDENTITY_SIZE];
    uint8_t slice_index;
    uint32_t data_offset;
    uint32_t data_checksum;
};

// name_leaves_room_for_seal -- true when a header carrying `name` has room
// for a seal after the name's NUL.
bool name_leaves_room_for_seal(const char *name);

// put_seal -- write the mark, `seal` and the check into an encoded header
// whose name leaves room; the fields must already be in place, since the
// check covers them.
void put_seal(unsigned char *header_bytes, const slice_seal &seal);

enum seal_state {
    SEAL_NONE,    // no seal: an unsealed slice, or bytes another tool left
    SEAL_INTACT,  // mark, version and check all hold
    SEAL_BROKEN,  // a sealed header changed since it was sealed
};

// read_seal -- what the header's seal bytes are; the seal is filled in
// only when they are SEAL_INTACT.
seal_state read_seal(const unsigned char *header_bytes, slice_seal *seal);

// checksum_data -- the running CRC-32 of a slice's data: start from 0 and
// pass each piece in turn.
uint32_t checksum_data(uint32_t checksum, const unsigned char *data, size_t length);

// same_set_identity -- true when both seals name one set.
bool same_set_identity(const slice_seal &a, const slice_seal &b);

#endif  // KNITPACK_SEAL_H
