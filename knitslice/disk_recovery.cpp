// disk_recovery.cpp -- a recovery file written onto a disk: the data slices
// have gone out of the drive with their disks, so it is coded from the file
// being cut, still open as the snapshot, each slice's data being the piece
// of the file at its offset.
#include "knitslice/slice_run.h"

#include <string.h>

#include "console/console_text.h"
#include "format/seal.h"
#include "recovery/kernel.h"

// The bytes of each slice coded at a time, as in a folder: a divisor of
// every stripe, so each stripe's check ends where a piece does.
static const uint32_t DISK_RECOVERY_PIECE = 65536;

static size_t header_length_of(const recovery_header &header)
{
    return recovery_header_length(header.data_count,
                                  stripe_count(header.recovery_length, header.stripe_size));
}

uint64_t recovery_file_size(const slice_run *run)
{
    const recovery_header &header = *run->recovery;
    return header_length_of(header) + header.recovery_length;
}

// The bytes of a recovery file of a set cut in slices of `slice_size`;
// more than any slice when it would need more than 100.
static uint64_t recovery_size_at(uint32_t total_size, uint64_t slice_size)
{
    uint64_t count = slices_needed(total_size, slice_size);
    if (count > MOST_DATA_SLICES)
        return UINT64_MAX;
    uint32_t data = data_per_slice(slice_size);
    uint32_t longest = data < total_size ? data : total_size;
    uint32_t stripes = stripe_count(longest, choose_stripe_size(longest));
    return recovery_header_length((uint32_t)count, stripes) + longest;
}

uint64_t slice_size_on_disks(uint32_t total_size, uint64_t slice_size)
{
    // Fewer slices of more data may make a smaller header, so the sizes are
    // tried from the largest down; any size a header's length below SIZE
    // fits, so no more are tried than that.
    uint64_t lowest = SMALLEST_SLICE_SIZE;
    if (slice_size > LONGEST_RECOVERY_HEADER + lowest)
        lowest = slice_size - LONGEST_RECOVERY_HEADER;
    for (uint64_t size = slice_size; size >= lowest; size--) {
        if (recovery_size_at(total_size, size) <= slice_size)
            return size;
    }
    return 0;
}

// What coding one recovery file holds.
struct disk_coding {
    unsigned char *buffers;  // a piece of each slice, then the file's piece
    unsigned char *tables;   // the factors of the file's row
    unsigned char *header;   // its header's bytes
    uint32_t *checks;        // its stripes' checks
};

static void end_coding(disk_coding *coding)
{
    void *blocks[] = {coding->buffers, coding->tables, coding->header, coding->checks};
    for (size_t index = 0; index < sizeof blocks / sizeof blocks[0]; index++) {
        if (blocks[index] != nullptr)
            platform.release_memory(blocks[index]);
    }
}

// Reads `count` bytes of the file from `offset`.
static bool read_file_at(slice_run *run, uint64_t offset, unsigned char *bytes, DWORD count,
                         DWORD *error)
{
    LONG high = (LONG)(offset >> 32);
    DWORD low = platform.SetFilePointer(run->input, (LONG)(uint32_t)offset, &high, FILE_BEGIN);
    if (low != (DWORD)offset || high != (LONG)(offset >> 32)) {
        *error = platform.GetLastError();
        return false;
    }
    return read_in_full(run->input, bytes, count, error);
}

// The recovery data after the zeros that hold the header's place: each
// slice's piece read from the file (zeros past its data), coded, written,
// its stripe's check kept. The failed step, or null.
static const char *code_from_file(slice_run *run, disk_coding *coding, HANDLE out, DWORD *error)
{
    const recovery_header &header = *run->recovery;
    uint32_t k = header.data_count;
    const unsigned char *sources[MOST_DATA_SLICES];
    uint64_t offsets[MOST_DATA_SLICES];
    uint64_t offset_of_slice = 0;
    for (uint32_t slice = 0; slice < k; slice++) {
        sources[slice] = coding->buffers + (size_t)slice * DISK_RECOVERY_PIECE;
        offsets[slice] = offset_of_slice;
        offset_of_slice += header.slices[slice].data_length;
    }
    unsigned char *output = coding->buffers + (size_t)k * DISK_RECOVERY_PIECE;
    coding_kernel kernel = best_kernel();
    for (uint32_t offset = 0; offset < header.recovery_length;) {
        uint32_t left = header.recovery_length - offset;
        uint32_t piece = left < DISK_RECOVERY_PIECE ? left : DISK_RECOVERY_PIECE;
        for (uint32_t slice = 0; slice < k; slice++) {
            uint32_t length = header.slices[slice].data_length;
            uint32_t have =
                length <= offset ? 0 : (length - offset < piece ? length - offset : piece);
            unsigned char *bytes = coding->buffers + (size_t)slice * DISK_RECOVERY_PIECE;
            if (have > 0 && !read_file_at(run, offsets[slice] + offset, bytes, have, error))
                return "reading";
            memset(bytes + have, 0, piece - have);
        }
        apply_coding(kernel, coding->tables, 1, k, sources, &output, piece);
        uint32_t &check = coding->checks[offset / header.stripe_size];
        check = checksum_data(check, output, piece);
        if (!write_in_full(out, output, piece, error))
            return "writing";
        offset += piece;
    }
    return nullptr;
}

// Its header, now that its checks are known, over the zeros that held its
// place; the file flushed. The failed step, or null.
static const char *finish_file(slice_run *run, disk_coding *coding, HANDLE out, uint32_t index,
                               DWORD *error)
{
    recovery_header &header = *run->recovery;
    size_t header_length = header_length_of(header);
    uint32_t stripes = stripe_count(header.recovery_length, header.stripe_size);
    header.recovery_index = index;
    memcpy(header.stripe_checksums, coding->checks, stripes * sizeof(uint32_t));
    if (encode_recovery_header(header, coding->header, header_length) != header_length) {
        *error = 0;
        return "making the header of";
    }
    LONG high = 0;
    if (platform.SetFilePointer(out, 0, &high, FILE_BEGIN) != 0 || high != 0) {
        *error = platform.GetLastError();
        return "writing";
    }
    if (!write_in_full(out, coding->header, (DWORD)header_length, error))
        return "writing";
    if (!platform.FlushFileBuffers(out)) {
        *error = platform.GetLastError();
        return "flushing";
    }
    return nullptr;
}

bool write_disk_recovery_file(slice_run *run, uint32_t index)
{
    const recovery_header &header = *run->recovery;
    uint32_t k = header.data_count;
    size_t header_length = header_length_of(header);
    uint32_t stripes = stripe_count(header.recovery_length, header.stripe_size);
    disk_coding coding;
    coding.buffers =
        (unsigned char *)platform.allocate_zeroed((size_t)(k + 1) * DISK_RECOVERY_PIECE);
    coding.tables = (unsigned char *)platform.allocate_zeroed(coding_tables_size(1, k));
    coding.header = (unsigned char *)platform.allocate_zeroed(header_length);
    coding.checks = (uint32_t *)platform.allocate_zeroed((size_t)stripes * sizeof(uint32_t) + 4);
    if (coding.buffers == nullptr || coding.tables == nullptr || coding.header == nullptr ||
        coding.checks == nullptr) {
        print_message("Error allocating the recovery buffers\n");
        end_coding(&coding);
        return false;
    }
    uint8_t row[MOST_DATA_SLICES];
    for (uint32_t slice = 0; slice < k; slice++)
        row[slice] = recovery_coefficient(k, index, slice);
    prepare_coding_tables(row, 1, k, coding.tables);

    run->reported = false;
    HANDLE out = create_slice_file(run, run->slice_path);
    if (out == INVALID_HANDLE_VALUE) {
        if (!run->reported)
            print_message("Error creating %s = %ld\n", run->slice_path,
                          (long)platform.GetLastError());
        end_coding(&coding);
        return false;
    }
    DWORD error = 0;
    // Zeros hold the header's place until its checks are known.
    const char *failed =
        write_in_full(out, coding.header, (DWORD)header_length, &error) ? nullptr : "writing";
    if (failed == nullptr)
        failed = code_from_file(run, &coding, out, &error);
    if (failed == nullptr)
        failed = finish_file(run, &coding, out, index, &error);
    BOOL closed = platform.CloseHandle(out);
    if (failed == nullptr && !closed) {
        failed = "closing";
        error = platform.GetLastError();
    }
    end_coding(&coding);
    if (failed == nullptr)
        return true;
    if (strcmp(failed, "reading") == 0)
        print_message("Error reading %s for %s = %ld\n", run->options.file_path, run->slice_path,
                      (long)error);
    else
        print_message("Error %s %s = %ld\n", failed, run->slice_path, (long)error);
    if (!platform.DeleteFileA(run->slice_path))
        print_message("Error removing %s = %ld\n", run->slice_path, (long)platform.GetLastError());
    platform.keep_on_signal(run->slice_path);
    return false;
}
