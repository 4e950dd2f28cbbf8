// recovery_fuzzer.cpp -- any bytes read as a recovery header: a header
// taken as good is consistent and encodes back to exactly its bytes; one
// refused for its length names a length it lacks; and the names made from
// any path keep the rule's promises.
//
// The first byte chooses: bit 0 puts the check right over the header the
// rest of the bytes claim (so mutations reach the fields behind the check),
// bit 1 also reads the rest as a path to make recovery names from, and the
// bits above pick the name's index.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "format/seal.h"
#include "format/slice_format.h"
#include "recovery/recovery_file.h"

static void put_u32(unsigned char *bytes, uint32_t value)
{
    for (size_t i = 0; i < 4; i++)
        bytes[i] = (unsigned char)(value >> (8 * i));
}

static recovery_header header;
static unsigned char again[LONGEST_RECOVERY_HEADER];

static void check_header(std::vector<unsigned char> &bytes, bool reseal)
{
    if (reseal && bytes.size() >= RECOVERY_FIXED_SIZE) {
        uint32_t stated = (uint32_t)bytes[20] | ((uint32_t)bytes[21] << 8) |
                          ((uint32_t)bytes[22] << 16) | ((uint32_t)bytes[23] << 24);
        if (stated >= 8 && stated <= bytes.size())
            put_u32(bytes.data() + stated - 4, checksum_data(0, bytes.data(), stated - 4));
    }
    size_t length = 0;
    recovery_header_state state = decode_recovery_header(bytes.data(), bytes.size(), &header, &length);
    if (state == RECOVERY_HEADER_TRUNCATED && length != 0 && length <= bytes.size())
        abort();
    if (state != RECOVERY_HEADER_GOOD)
        return;
    if (!recovery_header_is_consistent(header) || length > bytes.size())
        abort();
    if (encode_recovery_header(header, again, sizeof again) != length ||
        memcmp(again, bytes.data(), length) != 0)
        abort();
}

static void check_names(const std::vector<unsigned char> &bytes, uint32_t index)
{
    char path[64] = {0};
    if (!bytes.empty())
        memcpy(path, bytes.data(), bytes.size() < sizeof path - 1 ? bytes.size() : sizeof path - 1);
    size_t length = strlen(path);
    char slice[64];
    memcpy(slice, path, sizeof slice);
    const char *original = "BIG.DAT";
    // A slice's name that Windows refuses gives no recovery name.
    if (!recovery_file_name(path, original, index)) {
        if (strcmp(path, slice) != 0)
            abort();
        return;
    }
    if (strlen(path) != length || !is_recovery_name(slice, path) || is_slice_name(path) ||
        is_name_in_set(slice, path))
        abort();
    next_slice_name(path, 0);
    next_slice_name(slice, 0);
    if (strcmp(path, slice) != 0)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    uint8_t choice = data[0];
    std::vector<unsigned char> bytes(data + 1, data + size);
    if (choice & 2)
        check_names(bytes, (uint32_t)(choice >> 2) % 101);
    check_header(bytes, (choice & 1) != 0);
    return 0;
}
