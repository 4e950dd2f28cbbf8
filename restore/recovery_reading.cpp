// recovery_reading.cpp -- a recovery file's header, read in two steps: its
// fixed part, which tells its length, then the rest.
#include "restore/recovery_reading.h"

#include <string.h>

#include "format/slice_format.h"

// Opens a recovery file and decodes its header in two reads, because only the fixed part tells how
// long the whole is. The caller owns the handle from open_to_read, passes it to
// read_recovery_header at the file's start, and ends with close_quietly, which may be called again
// since the handle is then marked closed.
HANDLE open_to_read(const char *path)
{
    return platform.CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
}

void close_quietly(HANDLE *file)
{
    if (*file != INVALID_HANDLE_VALUE)
        platform.CloseHandle(*file);
    *file = INVALID_HANDLE_VALUE;
}

header_read read_recovery_header(HANDLE file, recovery_header *header, size_t *length)
{
    unsigned char fixed[RECOVERY_FIXED_SIZE];
    DWORD error = 0;
    if (!read_in_full(file, fixed, sizeof fixed, &error))
        return HEADER_READ_BAD;
    size_t wanted = 0;
    // The state is ignored here, as only the length matters; `wanted` starts at 0, so a length
    // left unset fails the range check below.
    decode_recovery_header(fixed, sizeof fixed, header, &wanted);
    if (wanted < RECOVERY_FIXED_SIZE || wanted > LONGEST_RECOVERY_HEADER)
        return HEADER_READ_BAD;
    unsigned char *bytes = (unsigned char *)platform.allocate_zeroed(wanted);
    if (bytes == nullptr)
        return HEADER_READ_NO_MEMORY;
    memcpy(bytes, fixed, sizeof fixed);
    bool read = read_in_full(file, bytes + sizeof fixed, (DWORD)(wanted - sizeof fixed), &error);
    recovery_header_state state = RECOVERY_HEADER_DAMAGED;
    if (read)
        state = decode_recovery_header(bytes, wanted, header, length);
    platform.release_memory(bytes);
    return state == RECOVERY_HEADER_GOOD ? HEADER_READ_GOOD : HEADER_READ_BAD;
}
