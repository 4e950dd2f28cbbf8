// byte_fields.cpp -- little-endian fields, whatever the processor's order.
#include "format/byte_fields.h"

// Assembles and splits 32-bit values by shifts, lowest byte first: 0x01020304 is stored as 04 03
// 02 01. The caller must provide four bytes at `offset`.
uint32_t read_u32(const unsigned char *bytes, size_t offset)
{
    return (uint32_t)bytes[offset] | ((uint32_t)bytes[offset + 1] << 8) |
           ((uint32_t)bytes[offset + 2] << 16) | ((uint32_t)bytes[offset + 3] << 24);
}

void put_u32(unsigned char *bytes, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; i++)
        bytes[offset + i] = (unsigned char)(value >> (8 * i));
}
