// byte_fields.h -- the slice header's size and how every integer of it, and
// of the files beside a set, is stored: what the header and its seal share.
#ifndef KNITPACK_BYTE_FIELDS_H
#define KNITPACK_BYTE_FIELDS_H

#include <stddef.h>
#include <stdint.h>

const size_t SLICE_HEADER_SIZE = 309;
// Where the original's name starts in the header.
const size_t FILE_NAME_OFFSET = 37;

// read_u32, put_u32 -- a little-endian 32-bit field at `offset`.
uint32_t read_u32(const unsigned char *bytes, size_t offset);
void put_u32(unsigned char *bytes, size_t offset, uint32_t value);

#endif  // KNITPACK_BYTE_FIELDS_H
