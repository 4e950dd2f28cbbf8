// repair.cpp -- judge a sealed set's data slices and recovery files, and
// rebuild the lost data chunk by chunk from any k good ones.
#include "restore/repair.h"

#include <string.h>

#include "recovery/kernel.h"

// Judges a set's data slices and recovery files against one recovery header, then writes the whole
// original from k readable sources. survey_set must run first: it finds the header, checks each
// file and makes the plan that rebuild_set follows, and release_survey frees both afterwards. Both
// passes work in chunks of this size, so memory grows with the number of slices and not with their
// length. They also share the caller's slice_path buffer, rewriting its name in place for each
// file and putting it back to slice 00.
static const DWORD REPAIR_CHUNK = 65536;

// The share mode of 0 keeps others from opening the file while it is being judged or read. It also
// means that a file already open elsewhere fails to open, and the survey then counts it as
// missing.
static HANDLE open_for_reading(const char *path)
{
    return platform.CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Marking the handle closed makes a second call harmless, which release_work relies on for sources
// that were never opened.
static void close_quietly(HANDLE *file)
{
    if (*file != INVALID_HANDLE_VALUE)
        platform.CloseHandle(*file);
    *file = INVALID_HANDLE_VALUE;
}

// Lack of memory has its own value so that it can stop the survey and is not taken for a damaged
// file.
enum header_read {
    HEADER_READ_GOOD,
    HEADER_READ_ABSENT,
    HEADER_READ_BAD,
    HEADER_READ_NO_MEMORY,
};

// The recovery header at the start of the open `file` into `header`; its
// length in *length.
static header_read read_recovery_header(HANDLE file, recovery_header *header, size_t *length)
{
    unsigned char fixed[RECOVERY_FIXED_SIZE];
    DWORD error = 0;
    if (!read_in_full(file, fixed, sizeof fixed, &error))
        return HEADER_READ_BAD;
    size_t wanted = 0;
    decode_recovery_header(fixed, sizeof fixed, header, &wanted);
    // This bound comes before the allocation and the subtraction below: a length under the fixed
    // size would wrap `wanted - sizeof fixed` to a huge count, and one over the longest header
    // would let the file choose how much is allocated.
    if (wanted < RECOVERY_FIXED_SIZE || wanted > LONGEST_RECOVERY_HEADER)
        return HEADER_READ_BAD;
    unsigned char *bytes = (unsigned char *)platform.allocate_zeroed(wanted);
    if (bytes == nullptr)
        return HEADER_READ_NO_MEMORY;
    memcpy(bytes, fixed, sizeof fixed);
    bool read = read_in_full(file, bytes + sizeof fixed, (DWORD)(wanted - sizeof fixed), &error);
    // Stays damaged when the second read falls short, so `length` is set only through a decode of
    // the complete header.
    recovery_header_state state = RECOVERY_HEADER_DAMAGED;
    if (read)
        state = decode_recovery_header(bytes, wanted, header, length);
    platform.release_memory(bytes);
    return state == RECOVERY_HEADER_GOOD ? HEADER_READ_GOOD : HEADER_READ_BAD;
}

// True when `other` is a recovery file of the very cut `reference` is of.
static bool same_cut(const recovery_header &reference, const recovery_header &other)
{
    // The counts are compared before the slices, so the loop below runs over entries that both
    // headers have.
    if (memcmp(reference.set_identity, other.set_identity, SET_IDENTITY_SIZE) != 0 ||
        reference.data_count != other.data_count ||
        reference.recovery_count != other.recovery_count ||
        reference.stripe_size != other.stripe_size ||
        reference.recovery_length != other.recovery_length)
        return false;
    for (uint32_t j = 0; j < reference.data_count; j++) {
        const recovery_slice &a = reference.slices[j];
        const recovery_slice &b = other.slices[j];
        if (memcmp(a.header, b.header, SLICE_HEADER_SIZE) != 0 || a.data_length != b.data_length ||
            a.data_checksum != b.data_checksum)
            return false;
    }
    return true;
}

// True when the header keeps the first slice's header: its identity and cut.
static bool of_this_set(const recovery_header &header, const slice_header &first)
{
    // The count is tested before slices[0] is decoded, since a header without data slices has no
    // first entry to compare.
    return memcmp(header.set_identity, first.sealed.set_identity, SET_IDENTITY_SIZE) == 0 &&
           header.data_count > 0 &&
           decode_slice_header(header.slices[0].header).total_size == first.total_size;
}

// Reads `length` bytes of the open file in chunks into `buffer`, each
// stripe's CRC-32 checked against `checks` when given, the whole data's
// against `whole` when `check_whole`.
static bool data_fits(HANDLE file, unsigned char *buffer, uint32_t length, const uint32_t *checks,
                      uint32_t stripe_size, bool check_whole, uint32_t whole)
{
    // Two checksums run side by side: `total` over the whole data and `stripe` over the current
    // stripe, which restarts at 0 after each comparison. Reading begins at the file's current
    // position, so the caller must have read exactly the header before.
    uint32_t total = 0;
    uint32_t stripe = 0;
    uint32_t done = 0;
    DWORD error = 0;
    while (done < length) {
        DWORD count = length - done < REPAIR_CHUNK ? length - done : REPAIR_CHUNK;
        if (!read_in_full(file, buffer, count, &error))
            return false;
        total = checksum_data(total, buffer, count);
        if (checks != nullptr)
            stripe = checksum_data(stripe, buffer, count);
        done += count;
        // A stripe is closed only at a chunk's end, so stripes must be whole multiples of the
        // chunk. With stripes of 131072 and a length of 150000, chunks end at 65536, 131072 and
        // 150000; the second closes stripe 0, and the third closes the short stripe 1, as 149999 /
        // 131072 is 1.
        if (checks != nullptr && (done % stripe_size == 0 || done == length)) {
            if (stripe != checks[(done - 1) / stripe_size])
                return false;
            stripe = 0;
        }
    }
    return !check_whole || total == whole;
}

static bool size_is(HANDLE file, uint64_t expected)
{
    uint64_t size = 0;
    DWORD error = 0;
    return file_size(file, &size, &error) && size == expected;
}

static data_slice_state judge_data_slice(const char *path, const recovery_slice &kept,
                                         unsigned char *buffer)
{
    HANDLE file = open_for_reading(path);
    if (file == INVALID_HANDLE_VALUE)
        return DATA_MISSING;
    unsigned char header[SLICE_HEADER_SIZE];
    DWORD error = 0;
    // The tests run from cheapest to dearest and stop at the first failure, so the data is read
    // only when header and size match. The size must be exact: a slice with extra bytes at its end
    // counts as damaged. The stripe size of 1 is a filler, unused without stripe checksums.
    bool good = read_in_full(file, header, SLICE_HEADER_SIZE, &error) &&
                memcmp(header, kept.header, SLICE_HEADER_SIZE) == 0 &&
                size_is(file, (uint64_t)SLICE_HEADER_SIZE + kept.data_length) &&
                data_fits(file, buffer, kept.data_length, nullptr, 1, true, kept.data_checksum);
    close_quietly(&file);
    return good ? DATA_GOOD : DATA_DAMAGED;
}

// Judges one recovery file by the reference header. `no_memory` is only ever set here, never
// cleared, so one flag can serve a whole loop of calls; the state returned alongside it is then no
// verdict on the file.
static recovery_state judge_recovery_file(const char *path, const recovery_header &reference,
                                          uint32_t index, recovery_header *scratch,
                                          unsigned char *buffer, bool *no_memory)
{
    HANDLE file = open_for_reading(path);
    if (file == INVALID_HANDLE_VALUE)
        return RECOVERY_MISSING;
    size_t length = 0;
    recovery_state state = RECOVERY_DAMAGED;
    header_read read = read_recovery_header(file, scratch, &length);
    if (read == HEADER_READ_NO_MEMORY)
        *no_memory = true;
    if (read == HEADER_READ_GOOD) {
        // The index inside the header must match the one in the name. A file of the right set
        // under another number's name would supply the wrong row to the rebuild, so it is refused
        // like a stranger's.
        if (!same_cut(reference, *scratch) || scratch->recovery_index != index)
            state = RECOVERY_OTHER_SET;
        else if (size_is(file, (uint64_t)length + reference.recovery_length) &&
                 data_fits(file, buffer, reference.recovery_length, scratch->stripe_checksums,
                           reference.stripe_size, false, 0))
            state = RECOVERY_GOOD;
    }
    close_quietly(&file);
    return state;
}

// The first recovery file of this set among the hundred names, into
// survey->header; the names before it that hold another set's are counted.
static int find_recovery_header(char *slice_path, const slice_header &first, repair_survey *survey)
{
    for (uint32_t r = 0; r <= LAST_SLICE_INDEX && !survey->found; r++) {
        if (!recovery_file_name(slice_path, first.file_name, r))
            break;
        HANDLE file = open_for_reading(slice_path);
        // The name goes back to slice 00 before any exit from this pass, because the next recovery
        // name is built from the path as it then stands.
        next_slice_name(slice_path, 0);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        size_t length = 0;
        header_read read = read_recovery_header(file, survey->header, &length);
        close_quietly(&file);
        if (read == HEADER_READ_NO_MEMORY)
            return SURVEY_NO_MEMORY;
        if (read != HEADER_READ_GOOD)
            continue;
        // Each pass reads into the same header, so the search has to stop at the first match or a
        // later file would overwrite it.
        if (of_this_set(*survey->header, first))
            survey->found = true;
        else
            survey->refused_elsewhere++;
    }
    return SURVEY_DONE;
}

// Fills `survey` from nothing, so one that still holds memory must go through release_survey
// first. SURVEY_DONE says only that the survey ran: without an intact seal or a recovery header,
// the outcome stays REPAIR_BAD_SHAPE. The header and plan may be allocated even when memory ran
// out, and remain for release_survey to free.
int survey_set(char *slice_path, const slice_header &first, repair_survey *survey)
{
    memset(survey, 0, sizeof *survey);
    survey->outcome = REPAIR_BAD_SHAPE;
    if (first.seal != SEAL_INTACT)
        return SURVEY_DONE;
    survey->header = (recovery_header *)platform.allocate_zeroed(sizeof(recovery_header));
    if (survey->header == nullptr)
        return SURVEY_NO_MEMORY;
    int status = find_recovery_header(slice_path, first, survey);
    if (status != SURVEY_DONE || !survey->found)
        return status;

    const recovery_header &reference = *survey->header;
    survey->data_count = reference.data_count;
    survey->recovery_count = reference.recovery_count;
    survey->refused_elsewhere = 0;  // counted again below, over every name
    // One scratch header and one chunk buffer serve all the files in turn. The reference stays in
    // survey->header, so judging a file never disturbs what it is compared with.
    recovery_header *scratch = (recovery_header *)platform.allocate_zeroed(sizeof(recovery_header));
    unsigned char *buffer = (unsigned char *)platform.allocate_zeroed(REPAIR_CHUNK);
    survey->plan = (repair_plan *)platform.allocate_zeroed(sizeof(repair_plan));
    if (scratch == nullptr || buffer == nullptr || survey->plan == nullptr) {
        status = SURVEY_NO_MEMORY;
    } else {
        bool data_good[MOST_DATA_SLICES];
        bool recovery_good[MOST_RECOVERY_FILES];
        for (uint32_t j = 0; j < survey->data_count; j++) {
            next_slice_name(slice_path, j);
            survey->data[j] = judge_data_slice(slice_path, reference.slices[j], buffer);
            data_good[j] = survey->data[j] == DATA_GOOD;
        }
        bool no_memory = false;
        // Goes over all the names and not just the set's own count, so that strangers are counted
        // too. With a recovery_count of 4, files 0 to 3 get a recorded state, while later ones
        // matter only if they belong to another set.
        for (uint32_t r = 0; r <= LAST_SLICE_INDEX; r++) {
            next_slice_name(slice_path, 0);
            if (!recovery_file_name(slice_path, first.file_name, r))
                break;
            recovery_state state =
                judge_recovery_file(slice_path, reference, r, scratch, buffer, &no_memory);
            if (r < survey->recovery_count) {
                survey->recovery[r] = state;
                recovery_good[r] = state == RECOVERY_GOOD;
            } else if (state == RECOVERY_OTHER_SET) {
                survey->refused_elsewhere++;
            }
        }
        next_slice_name(slice_path, 0);
        // A plan made after memory ran out would treat unread files as damaged and could call a
        // repairable set lost, so none is made.
        if (no_memory)
            status = SURVEY_NO_MEMORY;
        else
            survey->outcome = plan_repair(survey->data_count, survey->recovery_count, data_good,
                                          recovery_good, survey->plan, &survey->more_needed);
    }
    next_slice_name(slice_path, 0);
    if (scratch != nullptr)
        platform.release_memory(scratch);
    if (buffer != nullptr)
        platform.release_memory(buffer);
    return status;
}

// Works on a survey that stopped at any point, and may be repeated, because missing parts are
// skipped and the pointers are cleared. The survey must have been through survey_set, which zeroes
// it.
void release_survey(repair_survey *survey)
{
    if (survey->header != nullptr)
        platform.release_memory(survey->header);
    if (survey->plan != nullptr)
        platform.release_memory(survey->plan);
    survey->header = nullptr;
    survey->plan = nullptr;
}

// ------------------------------------------------------------- the rebuild

struct rebuild_work {
    // Indexed by the source's place in the plan, as source_data is; lost_data follows the order of
    // plan.lost instead.
    HANDLE sources[MOST_DATA_SLICES];
    unsigned char *source_data[MOST_DATA_SLICES];
    unsigned char *lost_data[MOST_DATA_SLICES];
    uint32_t checksums[MOST_DATA_SLICES];  // by data slice
    unsigned char *tables;
};

// Frees whatever was acquired, however far the rebuild got. It depends on unopened sources holding
// INVALID_HANDLE_VALUE and unallocated buffers being null.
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
        // Rows below k are data slices, and the rest are recovery files counted from k: with k =
        // 3, row 1 is data slice 1 and row 4 is recovery file 1. A failure reports the row in this
        // same numbering.
        uint32_t row = survey.plan->source_rows[s];
        if (row < k)
            next_slice_name(slice_path, row);
        else if (!recovery_file_name(slice_path, original, row - k))
            return REBUILD_READ_FAILED;
        work->sources[s] = open_for_reading(slice_path);
        next_slice_name(slice_path, 0);
        *failed_index = row;
        if (work->sources[s] == INVALID_HANDLE_VALUE) {
            *error = platform.GetLastError();
            // Sources opened so far stay open; rebuild_set closes them through release_work.
            return REBUILD_READ_FAILED;
        }
        // Data begins after a fixed header in a slice, but after one that grows with the slice and
        // stripe counts in a recovery file. From here on the sources are read strictly forward,
        // with no further seeks.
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
    // Slices may be shorter than the recovery length. For 100000 bytes and chunks of 65536, the
    // chunk at 0 is full, the one at 65536 has 34464 bytes, and the one at 131072 has none;
    // testing this first keeps the subtraction from wrapping.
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
    // The seek takes the offset in two halves: 0x100010000 becomes high 1 and low 0x10000.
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

// Writes all the data slices to `dest`, those that survived as well as the lost ones, using a
// survey whose plan is complete. Chunks are written before the final checksums are known, so after
// any outcome but REBUILD_DONE `dest` may hold partial or wrong data.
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
    // Zero is not the closed mark, so without this release_work would try to close handles that
    // were never opened.
    for (uint32_t i = 0; i < MOST_DATA_SLICES; i++)
        work.sources[i] = INVALID_HANDLE_VALUE;
    bool have_memory = true;
    for (uint32_t i = 0; i < k; i++) {
        // Takes one chunk per source and one per lost slice: ten slices with two lost need twelve
        // buffers, or 768 KiB. An early failure does not end the loop, but have_memory stays false
        // once it is.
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
    // A failure here is not returned at once: the loops below test the outcome and are skipped, so
    // cleanup happens in the one place at the end.
    rebuild_outcome outcome = open_sources(slice_path, survey, &work, failed_index, error);
    if (plan.lost_count > 0)
        prepare_coding_tables(plan.factors, plan.lost_count, k, work.tables);
    coding_kernel kernel = best_kernel();

    // Where each data slice's chunk comes from: a source, or a lost row.
    unsigned char *chunk_of[MOST_DATA_SLICES];
    // Each data slice must be either a source or lost, so that no entry is left unset. If k is 3,
    // the source rows are 0, 3, 2 and slice 1 is lost, entries 0 and 2 point to source_data[0] and
    // [2], and entry 1 to lost_data[0]; row 3 is a recovery file and gets no entry.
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
            // Short slices take part in the coding as if padded with zeros to the recovery length.
            // Bytes left from the previous chunk would otherwise spoil the rebuilt data.
            memset(work.source_data[s], 0, REPAIR_CHUNK);
            if (!read_in_full(work.sources[s], work.source_data[s], present, error)) {
                *failed_index = row;
                outcome = REBUILD_READ_FAILED;
            }
        }
        if (outcome != REBUILD_DONE)
            break;
        // Must follow the reading of all k sources, since each lost chunk is computed from all of
        // them together. With nothing lost, the rebuild is a plain copy of the slices into place.
        if (plan.lost_count > 0)
            apply_coding(kernel, work.tables, plan.lost_count, k, work.source_data, work.lost_data,
                         count);
        for (uint32_t j = 0; j < k && outcome == REBUILD_DONE; j++) {
            const recovery_slice &slice = reference.slices[j];
            DWORD present = bytes_in_chunk(slice, offset, count);
            // Only bytes that belong to the slice are summed and written; the zero padding would
            // change the checksum and run over the next slice's place.
            work.checksums[j] = checksum_data(work.checksums[j], chunk_of[j], present);
            // The widening comes before the addition, so an offset past 4 GiB does not wrap.
            uint64_t place =
                (uint64_t)decode_slice_header(slice.header).sealed.data_offset + offset;
            if (!write_at(dest, place, chunk_of[j], present, error)) {
                *failed_index = j;
                outcome = REBUILD_WRITE_FAILED;
            }
        }
        offset += count;
    }
    // Surviving slices are checked again along with the rebuilt ones, which catches a file that
    // changed after the survey. Recovery data is not checked by itself here; a fault in it shows
    // as a wrong checksum in a rebuilt slice.
    for (uint32_t j = 0; j < k && outcome == REBUILD_DONE; j++) {
        if (work.checksums[j] != reference.slices[j].data_checksum) {
            *failed_index = j;
            outcome = REBUILD_WRONG_DATA;
        }
    }
    release_work(&work, k);
    return outcome;
}
