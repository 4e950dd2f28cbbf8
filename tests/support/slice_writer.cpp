// slice_writer.cpp -- planning and writing slice sets.
#include "tests/support/slice_writer.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "tests/support/basics.h"

// Turns an original into planned slices and writes each as one file, an encoded header followed by
// its piece of the content. plan_even_slice_set works out the sizes, plan_slice_set cuts the
// content and plan_slice_header fills the header fields; the result is plain records, which a
// caller may alter before write_slices encodes them. read_original supplies an original from a
// real file, its Unix times turned into FILETIME values. The constant here, the 100 ns steps from
// 1601 to 1970, links the two time scales in both directions.
static const int64_t UNIX_EPOCH_IN_FILETIME = 116444736000000000LL;

static unsigned char next_filler_byte(uint32_t *state)
{
    *state = *state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of a generator that wraps at 2^32 repeat after
    // short cycles.
    return (unsigned char)(*state >> 24);
}

void encode_slice_header(const planned_slice &slice, unsigned char *bytes)
{
    slice_header header;
    // The zeros also serve as the name's NUL and the padding after it, since only `length` bytes
    // are copied into the field.
    memset(&header, 0, sizeof header);
    header.last_slice = slice.last_slice;
    header.attributes = slice.attributes;
    header.creation_time = slice.creation_time;
    header.last_access_time = slice.last_access_time;
    header.last_write_time = slice.last_write_time;
    header.total_size = slice.total_size;
    memcpy(header.reserved, slice.reserved, sizeof header.reserved);
    size_t length = slice.file_name.size();
    // A name that is too long is cut so that one byte is left for the NUL.
    if (length > FILE_NAME_FIELD_SIZE - 1)
        length = FILE_NAME_FIELD_SIZE - 1;
    memcpy(header.file_name, slice.file_name.data(), length);
    encode_slice_header(header, bytes);
    // Runs after the encoding because it overwrites encoded bytes. In the name field it starts at
    // length + 1, so for BIG.DAT the seven letters and the NUL at position 7 stay.
    if (slice.filler_seed != 0) {
        // A joiner reads neither; any value must leave the set as it was.
        uint32_t state = slice.filler_seed;
        for (size_t i = 0; i < sizeof header.reserved; i++)
            bytes[FILE_NAME_OFFSET - sizeof header.reserved + i] = next_filler_byte(&state);
        for (size_t i = FILE_NAME_OFFSET + length + 1; i < SLICE_HEADER_SIZE; i++)
            bytes[i] = next_filler_byte(&state);
    }
    // Comes last so that it also replaces the NUL and any filler in the name field; filler in the
    // reserved bytes stays. BIG.DAT is repeated as BIG.DATBIG.DAT and so on to the end of the
    // field.
    if (!slice.terminate_name) {
        // Fill the whole field so no NUL is left anywhere in it.
        unsigned char *field = bytes + FILE_NAME_OFFSET;
        for (size_t i = 0; i < FILE_NAME_FIELD_SIZE; i++)
            field[i] = slice.file_name.empty() ? 'X'
                                               : slice.file_name[i % slice.file_name.size()];
    }
}

std::string slice_name_for(const std::string &original_name, uint32_t index)
{
    std::string name = original_name;
    // Without two characters, size() - 2 below would wrap round. Both characters of a padded name
    // are then replaced: "A" with index 1 becomes "01".
    if (name.size() < 2)
        name.append(2 - name.size(), '0');
    // Gives digits for an index of 0 to 99: 12 becomes '1' and '2'.
    name[name.size() - 2] = (char)('0' + index / 10);
    name[name.size() - 1] = (char)('0' + index % 10);
    return name;
}

planned_slice plan_slice_header(const original_file &original, uint32_t index, size_t count,
                                uint32_t total_size)
{
    planned_slice slice;
    slice.name = slice_name_for(original.name, index);
    // The index counts from 0, so of 3 slices the one with index 2 is the last.
    slice.last_slice = index + 1 == count ? 1 : 0;
    slice.attributes = original.attributes;
    slice.creation_time = original.creation_time;
    slice.last_access_time = original.last_access_time;
    slice.last_write_time = original.last_write_time;
    // The size of the whole original, the same in every slice of a set, not the size of this
    // slice's data.
    slice.total_size = total_size;
    slice.file_name = original.name;
    return slice;
}

std::vector<planned_slice> plan_slice_set(const original_file &original,
                                          const std::vector<size_t> &data_sizes)
{
    std::vector<planned_slice> slices;
    size_t offset = 0;
    for (size_t i = 0; i < data_sizes.size(); i++) {
        planned_slice slice = plan_slice_header(original, (uint32_t)i, data_sizes.size(),
                                                (uint32_t)original.content.size());
        // The sizes 100, 100 and 50 cut at offsets 0, 100 and 200. substr shortens a piece that
        // runs past the end, but throws when the offset itself lies beyond it.
        slice.data = original.content.substr(offset, data_sizes[i]);
        offset += data_sizes[i];
        slices.push_back(slice);
    }
    return slices;
}

std::vector<planned_slice> plan_even_slice_set(const original_file &original,
                                               size_t slice_data_size)
{
    std::vector<size_t> sizes;
    size_t left = original.content.size();
    // Strictly greater, so 200 bytes in slices of 100 give two full slices and no empty third.
    // slice_data_size must not be 0 unless the original is empty, or `left` would never shrink.
    while (left > slice_data_size) {
        sizes.push_back(slice_data_size);
        left -= slice_data_size;
    }
    // Pushed even when nothing is left, which gives an empty original its one slice.
    sizes.push_back(left);
    return plan_slice_set(original, sizes);
}

bool write_slices(const std::string &folder, const std::vector<planned_slice> &slices,
                  std::string *error)
{
    // Stops at the first file that fails; the slices written before it stay in the folder.
    for (const planned_slice &slice : slices) {
        unsigned char header[SLICE_HEADER_SIZE];
        encode_slice_header(slice, header);
        std::string bytes((const char *)header, SLICE_HEADER_SIZE);
        bytes += slice.data;
        // Counts from the start of the header, so a value below SLICE_HEADER_SIZE cuts the header
        // itself. The default SIZE_MAX cuts nothing.
        if (slice.truncate_to < bytes.size())
            bytes.resize(slice.truncate_to);
        std::string path = folder + "/" + slice.name;
        if (!write_file(path, bytes)) {
            *error = "cannot write " + path + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}

FILETIME filetime_from_unix(int64_t seconds, uint32_t nanoseconds)
{
    // The sum is signed until the cast, so seconds before 1970 work too: -1 gives 10000000 steps
    // less than the epoch. What is finer than 100 ns is dropped.
    uint64_t value = (uint64_t)(seconds * 10000000LL + nanoseconds / 100 +
                                UNIX_EPOCH_IN_FILETIME);
    FILETIME time;
    time.dwLowDateTime = (DWORD)value;
    time.dwHighDateTime = (DWORD)(value >> 32);
    return time;
}

struct timespec timespec_of(const FILETIME &time)
{
    uint64_t since_1970 = filetime_value(time) - (uint64_t)UNIX_EPOCH_IN_FILETIME;
    struct timespec moment;
    moment.tv_sec = (time_t)(since_1970 / 10000000);
    // The remainder counts 100 ns steps: 1234567 of them are 123456700 ns.
    moment.tv_nsec = (long)(since_1970 % 10000000) * 100;
    return moment;
}

uint64_t filetime_value(const FILETIME &time)
{
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined.
    return ((uint64_t)time.dwHighDateTime << 32) | time.dwLowDateTime;
}

bool read_original(const std::string &path, original_file *original, std::string *error)
{
    struct stat status;
    // Both checks come before the first assignment, so a failure leaves *original untouched.
    if (stat(path.c_str(), &status) != 0) {
        *error = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    bool found = false;
    std::string content = read_file(path, &found);
    if (!found) {
        *error = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    size_t slash = path.find_last_of('/');
    original->name = slash == std::string::npos ? path : path.substr(slash + 1);
    original->content = content;
    original->attributes = FILE_ATTRIBUTE_ARCHIVE;
    // Read-only means that nobody may write: mode 0444 sets the bit, 0644 does not.
    if ((status.st_mode & 0222) == 0)
        original->attributes |= FILE_ATTRIBUTE_READONLY;
    // No settable creation time exists here; the last change stands in for it.
    original->creation_time = filetime_from_unix(status.st_mtim.tv_sec,
                                                 (uint32_t)status.st_mtim.tv_nsec);
    original->last_write_time = original->creation_time;
    original->last_access_time = filetime_from_unix(status.st_atim.tv_sec,
                                                    (uint32_t)status.st_atim.tv_nsec);
    return true;
}
