// knitslice_recovery_checks.h -- what the suites of knitslice -r share: the
// names of a set and its recovery files, and every check a recovery file
// written beside a set must pass, against an encoding made here from the
// slices as they lie on the disk.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "format/cut_journal.h"
#include "format/seal.h"
#include "format/slice_format.h"
#include "knitslice/knitslice.h"
#include "recovery/kernel.h"
#include "recovery/matrix.h"
#include "recovery/recovery_file.h"
#include "tests/support/basics.h"
#include "tests/support/companion_runs.h"
#include "tests/support/fault_modes.h"
#include "tests/support/faulty_platform.h"

namespace fs = std::filesystem;

// In a namespace of their own: other suites of the same program have
// helpers of these names.
namespace recovery_checks {

// BIG.D00 .. and BIG.DRA .. of a set of `slices` and `recovery` files.
inline std::vector<std::string> set_names(uint32_t slices, uint32_t recovery)
{
    std::vector<std::string> names;
    for (uint32_t index = 0; index < slices; index++) {
        char name[16];
        snprintf(name, sizeof name, "BIG.D%02u", index);
        names.push_back(name);
    }
    for (uint32_t index = 0; index < recovery; index++)
        names.push_back(std::string("BIG.D") + (char)('R' + index / 26) + (char)('A' + index % 26));
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string slice_name(uint32_t index)
{
    return set_names(index + 1, 0)[index];
}

inline std::string recovery_name(uint32_t index)
{
    return std::string("BIG.D") + (char)('R' + index / 26) + (char)('A' + index % 26);
}

struct decoded_file {
    recovery_header_state state;
    std::unique_ptr<recovery_header> header;
    size_t header_length;
    std::string data;  // what follows the header
};

inline decoded_file decode_file(const std::string &bytes)
{
    decoded_file file;
    file.header.reset(new recovery_header());
    file.header_length = 0;
    file.state = decode_recovery_header((const unsigned char *)bytes.data(), bytes.size(),
                                        file.header.get(), &file.header_length);
    if (file.state == RECOVERY_HEADER_GOOD)
        file.data = bytes.substr(file.header_length);
    return file;
}

// The slices' data as they lie in `folder`, each padded with zeros to the
// longest's.
inline std::vector<std::string> padded_data(const std::string &folder, uint32_t slices)
{
    std::vector<std::string> data;
    size_t longest = 0;
    for (uint32_t index = 0; index < slices; index++) {
        data.push_back(read_file(folder + "/" + slice_name(index)).substr(SLICE_HEADER_SIZE));
        longest = std::max(longest, data.back().size());
    }
    for (std::string &bytes : data)
        bytes.resize(longest, '\0');
    return data;
}

// Every output of a coding matrix over `sources`, with the portable kernel.
inline std::vector<std::string> code(const std::vector<uint8_t> &matrix, uint32_t rows,
                              const std::vector<std::string> &sources)
{
    uint32_t columns = (uint32_t)sources.size();
    std::vector<unsigned char> tables(coding_tables_size(rows, columns));
    prepare_coding_tables(matrix.data(), rows, columns, tables.data());
    size_t length = sources.empty() ? 0 : sources[0].size();
    std::vector<std::string> outputs(rows, std::string(length, '\0'));
    std::vector<const unsigned char *> in;
    std::vector<unsigned char *> out;
    for (const std::string &source : sources)
        in.push_back((const unsigned char *)source.data());
    for (std::string &output : outputs)
        out.push_back((unsigned char *)&output[0]);
    apply_coding(KERNEL_PORTABLE, tables.data(), rows, columns, in.data(), out.data(), length);
    return outputs;
}

// Every check a recovery file written for the set in `folder` must pass:
// its header good and true to the slices on the disk, its stripes' checks
// those of its data, and its data the encoding of theirs.
inline void expect_recovery_files(const std::string &folder, uint32_t slices, uint32_t recovery)
{
    std::vector<std::string> data = padded_data(folder, slices);
    std::vector<uint8_t> matrix(recovery * slices);
    make_recovery_matrix(slices, recovery, matrix.data());
    std::vector<std::string> expected = code(matrix, recovery, data);
    std::string first_slice = read_file(folder + "/" + slice_name(0));
    slice_seal seal;
    ASSERT_EQ(read_seal((const unsigned char *)first_slice.data(), &seal), SEAL_INTACT);
    for (uint32_t index = 0; index < recovery; index++) {
        SCOPED_TRACE(recovery_name(index));
        decoded_file file = decode_file(read_file(folder + "/" + recovery_name(index)));
        ASSERT_EQ(file.state, RECOVERY_HEADER_GOOD);
        const recovery_header &header = *file.header;
        EXPECT_EQ(header.data_count, slices);
        EXPECT_EQ(header.recovery_count, recovery);
        EXPECT_EQ(header.recovery_index, index);
        EXPECT_EQ(memcmp(header.set_identity, seal.set_identity, SET_IDENTITY_SIZE), 0);
        EXPECT_EQ(header.recovery_length, data[0].size());
        for (uint32_t slice = 0; slice < slices; slice++) {
            std::string bytes = read_file(folder + "/" + slice_name(slice));
            EXPECT_EQ(memcmp(header.slices[slice].header, bytes.data(), SLICE_HEADER_SIZE), 0)
                << "slice " << slice;
            EXPECT_EQ(header.slices[slice].data_length, bytes.size() - SLICE_HEADER_SIZE);
            EXPECT_EQ(header.slices[slice].data_checksum,
                      checksum_data(0, (const unsigned char *)bytes.data() + SLICE_HEADER_SIZE,
                                    bytes.size() - SLICE_HEADER_SIZE));
        }
        EXPECT_TRUE(file.data == expected[index]) << "the recovery data differs";
        uint32_t stripes = stripe_count(header.recovery_length, header.stripe_size);
        for (uint32_t stripe = 0; stripe < stripes; stripe++) {
            size_t start = (size_t)stripe * header.stripe_size;
            size_t length = std::min<size_t>(header.stripe_size, file.data.size() - start);
            EXPECT_EQ(header.stripe_checksums[stripe],
                      checksum_data(0, (const unsigned char *)file.data.data() + start, length))
                << "stripe " << stripe;
        }
    }
}


}  // namespace recovery_checks

// Scratch folders: the file to cut goes in `root`, the set into `out`.
class KnitsliceRecovery : public ScratchDrives {};
