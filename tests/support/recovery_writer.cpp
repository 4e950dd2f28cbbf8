// recovery_writer.cpp -- recovery files from a set's slices, by the format.
#include "tests/support/recovery_writer.h"

#include <string.h>

#include <vector>

#include "format/seal.h"
#include "format/slice_format.h"
#include "recovery/kernel.h"
#include "recovery/matrix.h"
#include "recovery/recovery_file.h"
#include "tests/support/basics.h"

// Builds recovery files beside a set of slices that is already on disk. add_recovery_files loads
// the slices in order, describes them in one shared header, computes the recovery data from their
// padded contents and writes one file per index. Each file's path comes from recovery_path, which
// rereads the first slice for the original name, so that slice must still be there; an empty path
// means no name could be made.
std::string recovery_path(const std::string &first_slice, uint32_t index)
{
    std::string bytes = read_file(first_slice);
    std::string original;
    if (bytes.size() >= SLICE_HEADER_SIZE)
        original = decode_slice_header((const unsigned char *)bytes.data()).file_name;
    std::vector<char> path(first_slice.begin(), first_slice.end());
    path.push_back('\0');
    if (!recovery_file_name(path.data(), original.c_str(), index))
        return "";
    return path.data();
}

bool add_recovery_files(const std::string &first_slice, uint32_t count)
{
    std::vector<std::string> slices;
    // next_slice_name rewrites the path in place, so it gets a writable, NUL-terminated copy.
    std::vector<char> path(first_slice.begin(), first_slice.end());
    path.push_back('\0');
    for (uint32_t j = 0; j <= LAST_SLICE_INDEX; j++) {
        next_slice_name(path.data(), j);
        bool found = false;
        std::string bytes = read_file(path.data(), &found);
        // A gap before the slice marked last fails the whole call, as does a file too short to
        // hold a header.
        if (!found || bytes.size() < SLICE_HEADER_SIZE)
            return false;
        slices.push_back(bytes);
        if (decode_slice_header((const unsigned char *)bytes.data()).last_slice == 1)
            break;
    }
    uint32_t k = (uint32_t)slices.size();
    // Checked before k indexes header.slices and both counts size the matrix.
    if (!is_code_shape(k, count))
        return false;
    std::vector<recovery_header> headers(1);
    recovery_header &header = headers[0];
    memset(&header, 0, sizeof header);
    slice_seal seal;
    if (read_seal((const unsigned char *)slices[0].data(), &seal) != SEAL_INTACT)
        return false;
    memcpy(header.set_identity, seal.set_identity, SET_IDENTITY_SIZE);
    header.data_count = k;
    header.recovery_count = count;
    uint32_t longest = 0;
    for (uint32_t j = 0; j < k; j++) {
        const std::string &slice = slices[j];
        // Cannot wrap, since shorter files were refused while loading. A slice with only a header
        // gives 0.
        uint32_t length = (uint32_t)(slice.size() - SLICE_HEADER_SIZE);
        memcpy(header.slices[j].header, slice.data(), SLICE_HEADER_SIZE);
        header.slices[j].data_length = length;
        header.slices[j].data_checksum = checksum_data(
            0, (const unsigned char *)slice.data() + SLICE_HEADER_SIZE, length);
        if (length > longest)
            longest = length;
    }
    header.recovery_length = longest;
    header.stripe_size = choose_stripe_size(longest);
    uint32_t stripes = stripe_count(longest, header.stripe_size);

    // Every slice's data padded with zeros to the longest.
    std::vector<std::string> padded(k);
    std::vector<const unsigned char *> sources(k);
    for (uint32_t j = 0; j < k; j++) {
        padded[j] = slices[j].substr(SLICE_HEADER_SIZE);
        // The spare byte keeps the buffer non-empty when longest is 0 and is never coded. Data
        // lengths of 5 and 3 both become 6 bytes, of which 5 are coded; data_length still records
        // the true 5 and 3.
        padded[j].resize(longest + 1, '\0');
        sources[j] = (const unsigned char *)padded[j].data();
    }
    // One row per recovery file, one column per slice. The matrix must be filled before the tables
    // are prepared, and the tables before the coding runs.
    std::vector<uint8_t> matrix(count * k);
    make_recovery_matrix(k, count, matrix.data());
    std::vector<unsigned char> tables(coding_tables_size(count, k));
    prepare_coding_tables(matrix.data(), count, k, tables.data());
    std::vector<std::string> outputs(count, std::string(longest + 1, '\0'));
    std::vector<unsigned char *> output_pointers(count);
    for (uint32_t r = 0; r < count; r++)
        output_pointers[r] = (unsigned char *)&outputs[r][0];
    apply_coding(KERNEL_PORTABLE, tables.data(), count, k, sources.data(),
                 output_pointers.data(), longest);

    for (uint32_t r = 0; r < count; r++) {
        // Only the index and the stripe checksums differ between files; the rest of the header is
        // reused.
        header.recovery_index = r;
        const unsigned char *data = output_pointers[r];
        for (uint32_t s = 0; s < stripes; s++) {
            uint32_t start = s * header.stripe_size;
            // The last stripe may be short: with longest 10 and a stripe size of 4, start 8 leaves
            // 2 bytes.
            uint32_t length = longest - start < header.stripe_size ? longest - start
                                                                    : header.stripe_size;
            header.stripe_checksums[s] = checksum_data(0, data + start, length);
        }
        std::vector<unsigned char> bytes(LONGEST_RECOVERY_HEADER);
        // The buffer has room for the longest header, but only the `written` bytes go into the
        // file.
        size_t written = encode_recovery_header(header, bytes.data(), bytes.size());
        if (written == 0)
            return false;
        std::string file((const char *)bytes.data(), written);
        file.append((const char *)data, longest);
        std::string name = recovery_path(first_slice, r);
        // A failure here leaves the files of earlier indexes on disk.
        if (name.empty() || !write_file(name, file))
            return false;
    }
    return true;
}
