// slice_reading.cpp -- a slice's header and data length from its file.
#include "restore/slice_reading.h"

#include <string.h>

slice_fault read_slice_start(HANDLE file, slice_header *header, DWORD *error)
{
    unsigned char bytes[SLICE_HEADER_SIZE];
    memset(bytes, 0, sizeof bytes);
    if (!read_in_full(file, bytes, SLICE_HEADER_SIZE, error))
        return *error == ERROR_HANDLE_EOF ? SLICE_SHORT : SLICE_UNREADABLE;
    // Checked on the raw bytes, since decoding ends every name with a NUL and would hide a missing
    // one. On either failure *header is left as it was.
    if (!file_name_is_terminated(bytes)) {
        *error = ERROR_INVALID_DATA;
        return SLICE_UNTERMINATED;
    }
    *header = decode_slice_header(bytes);
    return SLICE_WHOLE;
}

slice_fault measure_slice_data(HANDLE file, uint64_t *data_length, DWORD *error)
{
    uint64_t size = 0;
    if (!file_size(file, &size, error))
        return SLICE_UNSIZED;
    // Both sides are unsigned, so without this test a 300-byte file would wrap to a huge data
    // length instead of giving -9.
    if (size < SLICE_HEADER_SIZE) {
        *error = ERROR_HANDLE_EOF;
        return SLICE_SHORT;
    }
    *data_length = size - SLICE_HEADER_SIZE;
    return SLICE_WHOLE;
}

bool holds_slice_at(const char *path)
{
    HANDLE file = platform.CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    slice_header header;
    DWORD error = 0;
    // The result is kept until the handle is closed, whatever the read found; the error code is
    // dropped.
    bool holds = read_slice_start(file, &header, &error) == SLICE_WHOLE;
    platform.CloseHandle(file);
    return holds;
}
