// A slice's data length from its file's size: a file shorter than a header
// holds no data, whatever its header said when it was read.
#include <gtest/gtest.h>

#include <string>

#include "format/slice_format.h"
#include "restore/slice_reading.h"
#include "tests/support/basics.h"

namespace {

struct size_case {
    size_t bytes;
    slice_fault fault;
    uint64_t data_length;  // with SLICE_WHOLE
};

TEST(SliceReading, MeasuresTheDataAfterAWholeHeaderAndRefusesAShorterFile)
{
    const std::string folder = make_scratch_folder("slice_reading");
    ASSERT_FALSE(folder.empty());
    const size_case cases[] = {
        {0, SLICE_SHORT, 0},
        {SLICE_HEADER_SIZE - 1, SLICE_SHORT, 0},  // 308: a byte short of a header
        {SLICE_HEADER_SIZE, SLICE_WHOLE, 0},      // 309: a header and no data
        {SLICE_HEADER_SIZE + 1, SLICE_WHOLE, 1},
        {SLICE_HEADER_SIZE + 70000, SLICE_WHOLE, 70000},
    };
    for (const size_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes");
        const std::string path = folder + "/SLICE." + std::to_string(c.bytes);
        ASSERT_TRUE(write_file(path, std::string(c.bytes, 'x')));
        HANDLE file = platform.CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        uint64_t data_length = 99;
        DWORD error = 0;
        slice_fault fault = measure_slice_data(file, &data_length, &error);
        platform.CloseHandle(file);
        EXPECT_EQ(fault, c.fault);
        if (c.fault == SLICE_SHORT) {
            EXPECT_EQ(error, (DWORD)ERROR_HANDLE_EOF);
        } else {
            EXPECT_EQ(data_length, c.data_length);
            EXPECT_EQ(error, 0u);
        }
    }
    remove_scratch_folder(folder);
}

}  // namespace
