// repair_rebuild.cpp -- the lost data rebuilt chunk by chunk from any k
// good slices and recovery files, every slice's data checked as it goes.
#include "restore/repair.h"

#include <string.h>

#include "recovery/kernel.h"
#include "restore/recovery_reading.h"

struct rebuild_work {
    HANDLE sources[MOST_DATA_SLICES];
    unsigned char *source_data[MOST_DATA_SLICES];
    unsigned char *lost_data[MOST_DATA_SLICES];
    uint32_t checksums[MOST_DATA_SLICES];  // by data slice
    unsigned char *tables;
};

static void release_work(rebuild_work *work, uint32_t k)
{
    for (uint32_t i = 0; i < k; i++) {
        close_quietly(&work->sources[i]);
        if (work->source_data[i] != nullptr)
            platform.release_memory(work->source_data[i]);
        if (work->lost_data[i] != nullptr)
            platform.release_memory(work->lost_data[i]);
    }
    if (work->tables != nullptr)
        platform.release_memory(work->tables);
}

// Opens every source of the plan, each at the start of its data.
static rebuild_outcome open_sources(char *slice_path, const repair_survey &survey,
                                    rebuild_work *work, uint32_t *failed_index, DWORD *error)
{
    const recovery_header &reference = *survey.header;
    slice_header first = decode_slice_header(reference.slices[0].header);
    const char *original = first.file_name;
    uint32_t k = survey.data_count;
    for (uint32_t s = 0; s < k; s++) {
        uint32_t row = survey.plan->source_rows[s];
        if (row < k)
            next_slice_name(slice_path, row);
        else if (!recovery_file_name(slice_path, original, row - k))
            return REBUILD_READ_FAILED;
        work->sources[s] = open_to_read(slice_path);
        next_slice_name(slice_path, 0);
        *failed_index = row;
        if (work->sources[s] == INVALID_HANDLE_VALUE) {
            *error = platform.GetLastError();
            return REBUILD_READ_FAILED;
        }
        size_t skip = SLICE_HEADER_SIZE;
        if (row >= k)
            skip = recovery_header_length(
                k, stripe_count(reference.recovery_length, reference.stripe_size));
        if (platform.SetFilePointer(work->sources[s], (LONG)skip, nullptr, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER) {
            *error = platform.GetLastError();
            return REBUILD_READ_FAILED;
        }
    }
    return REBUILD_DONE;
}

// The part of data slice `index` in the chunk at `offset`, `count` long
// in full: how many of its bytes are there.
static DWORD bytes_in_chunk(const recovery_slice &slice, uint32_t offset, DWORD count)
{
    if (slice.data_length <= offset)
        return 0;
    uint32_t left = slice.data_length - offset;
    return left < count ? left : count;
}

static bool write_at(HANDLE dest, uint64_t offset, const unsigned char *bytes, DWORD count,
                     DWORD *error)
{
    if (count == 0)
        return true;
    LONG high = (LONG)(offset >> 32);
    // No write starts at 4 GiB - 1, where the answer could be a position:
    // that value is always a failure here.
    DWORD low = platform.SetFilePointer(dest, (LONG)(uint32_t)offset, &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER) {
        *error = platform.GetLastError();
        return false;
    }
    return write_in_full(dest, bytes, count, error);
}

rebuild_outcome rebuild_set(char *slice_path, const repair_survey &survey, HANDLE dest,
                            uint32_t *failed_index, DWORD *error)
{
    const recovery_header &reference = *survey.header;
    const repair_plan &plan = *survey.plan;
    uint32_t k = survey.data_count;
    *failed_index = 0;
    *error = 0;
    rebuild_work work;
    memset(&work, 0, sizeof work);
    for (uint32_t i = 0; i < MOST_DATA_SLICES; i++)
        work.sources[i] = INVALID_HANDLE_VALUE;
    bool have_memory = true;
    for (uint32_t i = 0; i < k; i++) {
        work.source_data[i] = (unsigned char *)platform.allocate_zeroed(REPAIR_CHUNK);
        if (i < plan.lost_count)
            work.lost_data[i] = (unsigned char *)platform.allocate_zeroed(REPAIR_CHUNK);
        have_memory = have_memory && work.source_data[i] != nullptr &&
                      (i >= plan.lost_count || work.lost_data[i] != nullptr);
    }
    if (plan.lost_count > 0) {
        work.tables =
            (unsigned char *)platform.allocate_zeroed(coding_tables_size(plan.lost_count, k));
        have_memory = have_memory && work.tables != nullptr;
    }
    if (!have_memory) {
        release_work(&work, k);
        return REBUILD_NO_MEMORY;
    }
    rebuild_outcome outcome = open_sources(slice_path, survey, &work, failed_index, error);
    if (plan.lost_count > 0)
        prepare_coding_tables(plan.factors, plan.lost_count, k, work.tables);
    coding_kernel kernel = best_kernel();

    // Where each data slice's chunk comes from: a source, or a lost row.
    unsigned char *chunk_of[MOST_DATA_SLICES];
    for (uint32_t s = 0; s < k; s++)
        if (plan.source_rows[s] < k)
            chunk_of[plan.source_rows[s]] = work.source_data[s];
    for (uint32_t l = 0; l < plan.lost_count; l++)
        chunk_of[plan.lost[l]] = work.lost_data[l];

    for (uint32_t offset = 0; outcome == REBUILD_DONE && offset < reference.recovery_length;) {
        uint32_t left = reference.recovery_length - offset;
        DWORD count = left < REPAIR_CHUNK ? left : REPAIR_CHUNK;
        for (uint32_t s = 0; s < k && outcome == REBUILD_DONE; s++) {
            uint32_t row = plan.source_rows[s];
            DWORD present = row < k ? bytes_in_chunk(reference.slices[row], offset, count) : count;
            memset(work.source_data[s], 0, REPAIR_CHUNK);
            if (!read_in_full(work.sources[s], work.source_data[s], present, error)) {
                *failed_index = row;
                outcome = REBUILD_READ_FAILED;
            }
        }
        if (outcome != REBUILD_DONE)
            break;
        if (plan.lost_count > 0)
            apply_coding(kernel, work.tables, plan.lost_count, k, work.source_data, work.lost_data,
                         count);
        for (uint32_t j = 0; j < k && outcome == REBUILD_DONE; j++) {
            const recovery_slice &slice = reference.slices[j];
            DWORD present = bytes_in_chunk(slice, offset, count);
            work.checksums[j] = checksum_data(work.checksums[j], chunk_of[j], present);
            uint64_t place =
                (uint64_t)decode_slice_header(slice.header).sealed.data_offset + offset;
            if (!write_at(dest, place, chunk_of[j], present, error)) {
                *failed_index = j;
                outcome = REBUILD_WRITE_FAILED;
            }
        }
        offset += count;
    }
    for (uint32_t j = 0; j < k && outcome == REBUILD_DONE; j++) {
        if (work.checksums[j] != reference.slices[j].data_checksum) {
            *failed_index = j;
            outcome = REBUILD_WRONG_DATA;
        }
    }
    release_work(&work, k);
    return outcome;
}
