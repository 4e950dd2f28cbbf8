// repair_rebuild.cpp -- the lost data rebuilt chunk by chunk from any k
// good slices and recovery files, every slice's data checked as it goes.
#include "restore/repair.h"

#include <string.h>

#include "console/console_text.h"
#include "recovery/kernel.h"
#include "restore/recovery_reading.h"

// Turns any k usable sources, data slices or recovery files, back into the k data slices and
// passes their bytes on in order of offset. rebuild_into does the work: it allocates every buffer,
// has open_sources place each handle at the start of its data, then for each chunk reads all
// sources, computes the lost slices, and hands bytes to the callbacks of a rebuild_output.
// rebuild_set is that same loop with write_in_file as the callback and a flush at the end. The
// state of one run sits in a rebuild_work, whose source arrays are indexed by position in the
// plan, lost_data by position in the plan's lost list, and checksums by data slice. Checksums are
// compared only after the last chunk, so bytes already passed on count for nothing until
// REBUILD_DONE comes back.
struct rebuild_work {
    HANDLE sources[MOST_DATA_SLICES];
    unsigned char *source_data[MOST_DATA_SLICES];
    unsigned char *lost_data[MOST_DATA_SLICES];
    uint32_t checksums[MOST_DATA_SLICES];  // by data slice
    unsigned char *tables;
    unsigned char *recovery_tables;  // for the recovery files made anew
    unsigned char *recovery_out[MOST_RECOVERY_FILES];
};

static void release_work(rebuild_work *work, uint32_t k)
{
    // Works on a half-filled rebuild_work too: rebuild_into zeroes the pointers and sets the
    // handles to INVALID_HANDLE_VALUE before the first allocation, so what was never obtained is
    // recognised here.
    for (uint32_t i = 0; i < k; i++) {
        close_quietly(&work->sources[i]);
        if (work->source_data[i] != nullptr)
            platform.release_memory(work->source_data[i]);
        if (work->lost_data[i] != nullptr)
            platform.release_memory(work->lost_data[i]);
    }
    if (work->tables != nullptr)
        platform.release_memory(work->tables);
    if (work->recovery_tables != nullptr)
        platform.release_memory(work->recovery_tables);
    // These are walked to the array's full length, since the number of recovery files made anew is
    // not known here; unused entries are null.
    for (uint32_t i = 0; i < MOST_RECOVERY_FILES; i++) {
        if (work->recovery_out[i] != nullptr)
            platform.release_memory(work->recovery_out[i]);
    }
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
        // Rows below k are data slices and the rest recovery files: with k = 10, row 4 is data
        // slice 4 and row 12 is recovery file 2.
        uint32_t row = survey.plan->source_rows[s];
        if (row < k)
            next_slice_name(slice_path, row);
        else if (!recovery_file_name(slice_path, original, row - k))
            return REBUILD_READ_FAILED;
        work->sources[s] = open_to_read(slice_path);
        // The path goes back to the first slice's name before any result is looked at, so a failed
        // open leaves it as the caller gave it.
        next_slice_name(slice_path, 0);
        *failed_index = row;
        if (work->sources[s] == INVALID_HANDLE_VALUE) {
            *error = platform.GetLastError();
            return REBUILD_READ_FAILED;
        }
        // A data slice has a header of fixed size, but a recovery file's grows with the slice
        // count and the number of stripes, so its data start has to be worked out.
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
    // Without this test the unsigned subtraction below would wrap for a slice that ended in an
    // earlier chunk. For a slice of 100 bytes and chunks of 64, offset 0 gives 64, offset 64 gives
    // 36 and offset 128 gives 0.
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
    // The 64-bit place is split for SetFilePointer: offset 0x100000010 becomes high 1 and low
    // 0x10. Because a high part is passed, the low one is taken as 32 plain bits, so places from 2
    // GiB up are not read as negative.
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

// The tables that make each recovery file of `output` from the k data
// slices, and a chunk for each; false when there is no memory for them.
static bool prepare_recovery_rows(const repair_survey &survey, const rebuild_output &output,
                                  rebuild_work *work)
{
    uint32_t k = survey.data_count;
    uint32_t rows = output.recovery_made;
    if (rows == 0)
        return true;
    // The matrix is made for all recovery files of the set and the wanted rows are then picked
    // out, so that a remade file gets the very row its index has in the set. With k = 10 and
    // recovery_rows[0] = 2, bytes 20 to 29 of `all` become bytes 0 to 9 of `chosen`.
    uint8_t *all = (uint8_t *)platform.allocate_zeroed((size_t)survey.recovery_count * k);
    uint8_t *chosen = (uint8_t *)platform.allocate_zeroed((size_t)rows * k);
    work->recovery_tables = (unsigned char *)platform.allocate_zeroed(coding_tables_size(rows, k));
    // After a failure, what was stored in `work` stays there for release_work; only the two
    // matrices are released in this function.
    bool have_memory = all != nullptr && chosen != nullptr && work->recovery_tables != nullptr;
    for (uint32_t i = 0; i < rows && have_memory; i++) {
        work->recovery_out[i] = (unsigned char *)platform.allocate_zeroed(REPAIR_CHUNK);
        have_memory = work->recovery_out[i] != nullptr;
    }
    if (have_memory) {
        make_recovery_matrix(k, survey.recovery_count, all);
        for (uint32_t i = 0; i < rows; i++)
            memcpy(chosen + (size_t)i * k, all + (size_t)output.recovery_rows[i] * k, k);
        prepare_coding_tables(chosen, rows, k, work->recovery_tables);
    }
    if (all != nullptr)
        platform.release_memory(all);
    if (chosen != nullptr)
        platform.release_memory(chosen);
    return have_memory;
}

// The context write_in_file gets back through its void pointer. It borrows the handle and the
// header, and rebuild_set keeps it on its stack, so it must not be used after that call.
struct file_output {
    HANDLE dest;
    const recovery_header *reference;
};

// The restored file: every slice's data at its place in the original.
static bool write_in_file(void *context, uint32_t index, uint32_t offset,
                          const unsigned char *bytes, DWORD count, DWORD *error)
{
    const file_output &output = *(const file_output *)context;
    const recovery_slice &slice = output.reference->slices[index];
    // The place comes from the slice's own kept header, not from adding up lengths, so slices can
    // be written in any order. The sum is made in 64 bits, so a file beyond 4 GiB does not wrap.
    uint64_t place = (uint64_t)decode_slice_header(slice.header).sealed.data_offset + offset;
    return write_at(output.dest, place, bytes, count, error);
}

rebuild_outcome rebuild_set(char *slice_path, const repair_survey &survey, HANDLE dest,
                            uint32_t *failed_index, DWORD *error)
{
    file_output file = {dest, survey.header};
    rebuild_output output;
    // Zeroing sets lost_only to false, so every slice is written, and recovery_made to 0, so the
    // null recovery_data is not called.
    memset(&output, 0, sizeof output);
    output.context = &file;
    output.slice_data = write_in_file;
    rebuild_outcome outcome = rebuild_into(slice_path, survey, output, failed_index, error);
    // The join flushes each slice's data; a repair's must reach the device
    // too before the file is called restored.
    if (outcome == REBUILD_DONE && !platform.FlushFileBuffers(dest)) {
        *failed_index = 0;
        *error = platform.GetLastError();
        return REBUILD_WRITE_FAILED;
    }
    return outcome;
}

rebuild_outcome rebuild_into(char *slice_path, const repair_survey &survey,
                             const rebuild_output &output, uint32_t *failed_index, DWORD *error)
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
    // A failed allocation does not end the loop; it only clears the flag, and one test further
    // down releases whatever was obtained.
    bool have_memory = true;
    for (uint32_t i = 0; i < k; i++) {
        work.source_data[i] = (unsigned char *)platform.allocate_zeroed(REPAIR_CHUNK);
        // lost_data needs one chunk for each lost slice, not for each of the k; the other entries
        // stay null.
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
    have_memory = have_memory && prepare_recovery_rows(survey, output, &work);
    if (!have_memory) {
        release_work(&work, k);
        return REBUILD_NO_MEMORY;
    }
    // A failure here is not returned at once: the chunk loop and the checksum loop both test
    // `outcome`, so control falls through to release_work, which closes the sources opened so far.
    rebuild_outcome outcome = open_sources(slice_path, survey, &work, failed_index, error);
    if (plan.lost_count > 0)
        prepare_coding_tables(plan.factors, plan.lost_count, k, work.tables);
    coding_kernel kernel = best_kernel();

    // Where each data slice's chunk comes from: a source, or a lost row.
    unsigned char *chunk_of[MOST_DATA_SLICES];
    bool is_lost[MOST_DATA_SLICES];
    memset(is_lost, 0, sizeof is_lost);
    // Puts the chunks in data slice order. With k = 3, slice 1 lost and source rows 0, 3, 2,
    // chunk_of becomes source_data[0], lost_data[0], source_data[2]; row 3 is a recovery file and
    // gets no entry. The plan must name every data slice as a source or as lost, or its pointer
    // here would stay unset.
    for (uint32_t s = 0; s < k; s++)
        if (plan.source_rows[s] < k)
            chunk_of[plan.source_rows[s]] = work.source_data[s];
    for (uint32_t l = 0; l < plan.lost_count; l++) {
        chunk_of[plan.lost[l]] = work.lost_data[l];
        is_lost[plan.lost[l]] = true;
    }

    for (uint32_t offset = 0; outcome == REBUILD_DONE && offset < reference.recovery_length;) {
        uint32_t left = reference.recovery_length - offset;
        DWORD count = left < REPAIR_CHUNK ? left : REPAIR_CHUNK;
        // All k sources are read before any coding, since each lost byte depends on the byte at
        // the same offset in every source.
        for (uint32_t s = 0; s < k && outcome == REBUILD_DONE; s++) {
            uint32_t row = plan.source_rows[s];
            DWORD present = row < k ? bytes_in_chunk(reference.slices[row], offset, count) : count;
            // A slice that ends inside or before this chunk counts as zeros from there on. Without
            // the clearing, bytes of the previous chunk would stay behind the short read and spoil
            // the rebuilt data.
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
        // Every slice is checksummed, even one that is not passed on: a source that changed since
        // the survey would make the rebuilt slices wrong as well. Only `present` bytes count, so
        // the zero padding neither enters the checksum nor reaches the output.
        for (uint32_t j = 0; j < k && outcome == REBUILD_DONE; j++) {
            DWORD present = bytes_in_chunk(reference.slices[j], offset, count);
            work.checksums[j] = checksum_data(work.checksums[j], chunk_of[j], present);
            bool wanted = !output.lost_only || is_lost[j];
            if (wanted && present > 0 &&
                !output.slice_data(output.context, j, offset, chunk_of[j], present, error)) {
                *failed_index = j;
                outcome = REBUILD_WRITE_FAILED;
            }
        }
        // Runs after the lost slices are computed, because it takes chunk_of, all k data slices in
        // their own order, where the coding above takes source_data in the plan's order.
        if (output.recovery_made > 0 && outcome == REBUILD_DONE)
            apply_coding(kernel, work.recovery_tables, output.recovery_made, k, chunk_of,
                         work.recovery_out, count);
        // The callback is told the position i among the files being made, while a failure is
        // reported by the file's index in the set, recovery_rows[i], added to k.
        for (uint32_t i = 0; i < output.recovery_made && outcome == REBUILD_DONE; i++) {
            if (!output.recovery_data(output.context, i, offset, work.recovery_out[i], count,
                                      error)) {
                *failed_index = k + output.recovery_rows[i];
                outcome = REBUILD_WRITE_FAILED;
            }
        }
        offset += count;
    }
    // Only now does each checksum cover its whole slice. The first mismatch ends the loop, so the
    // lowest failing index is the one reported.
    for (uint32_t j = 0; j < k && outcome == REBUILD_DONE; j++) {
        if (work.checksums[j] != reference.slices[j].data_checksum) {
            *failed_index = j;
            outcome = REBUILD_WRONG_DATA;
        }
    }
    release_work(&work, k);
    return outcome;
}

void say_rebuild_failure(rebuild_outcome outcome, const char *source, const char *written_words,
                         const char *written, DWORD error, const char *unrepaired)
{
    // Only some arguments matter for each outcome: `source` is used for a failed read or wrong
    // data, `written_words` and `written` for a failed write, `unrepaired` for wrong data alone.
    switch (outcome) {
    case REBUILD_DONE:
        break;
    case REBUILD_NO_MEMORY:
        print_message("Error allocating repair buffers\n");
        break;
    case REBUILD_READ_FAILED:
        print_message("Error reading data from %s = %ld\n", source, (long)error);
        break;
    case REBUILD_WRITE_FAILED:
        print_message("Error writing %s%s = %ld\n", written_words, written, (long)error);
        break;
    case REBUILD_WRONG_DATA:
        print_message("The data of %s does not fit its seal after the repair; %s.\n", source,
                      unrepaired);
        break;
    }
}
