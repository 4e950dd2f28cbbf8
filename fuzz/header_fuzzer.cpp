// header_fuzzer.cpp -- any 309 bytes decode to a terminated header, and the
// name operations hold on any name.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "format/slice_format.h"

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
