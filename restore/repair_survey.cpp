// repair_survey.cpp -- judge a sealed set's data slices and recovery files:
// which are good, and whether any k good ones can give back what is lost.
#include "restore/repair.h"

#include <string.h>

#include "console/console_text.h"
#include "restore/recovery_reading.h"

// True when `other` is a recovery file of the very cut `reference` is of.
static bool same_cut(const recovery_header &reference, const recovery_header &other)
{
    // The counts are compared before the slice loop, so both headers have the same number of
    // entries when it runs. recovery_index is left out, as it differs between files of one cut;
    // judge_recovery_file checks it by itself.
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
    // data_count is tested before slices[0] is decoded, so a header that lists no slices is turned
    // down without its first entry being used.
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
    // Reading starts where the file stands, so the caller must have read exactly the header
    // before. A length of 0 reads nothing and leaves `total` at 0, which must then equal `whole`
    // if that is checked.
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
        // Stripe ends are noticed only at the end of a chunk, so stripe_size has to be a whole
        // multiple of REPAIR_CHUNK. The last stripe may be shorter: with stripes of 100 bytes and
        // a length of 250, checks fall at 100, 200 and 250 and use entries 99/100 = 0, 199/100 = 1
        // and 249/100 = 2.
        if (checks != nullptr && (done % stripe_size == 0 || done == length)) {
            if (stripe != checks[(done - 1) / stripe_size])
                return false;
            stripe = 0;
        }
    }
    return !check_whole || total == whole;
}

// The size must match exactly. data_fits reads only the expected length and would not notice extra
// bytes after it. A size that cannot be obtained counts as no match.
static bool size_is(HANDLE file, uint64_t expected)
{
    uint64_t size = 0;
    DWORD error = 0;
    return file_size(file, &size, &error) && size == expected;
}

static data_slice_state judge_data_slice(const char *path, const recovery_slice &kept,
                                         unsigned char *buffer)
{
    HANDLE file = open_to_read(path);
    if (file == INVALID_HANDLE_VALUE)
        return DATA_MISSING;
    unsigned char header[SLICE_HEADER_SIZE];
    DWORD error = 0;
    // The tests run from cheap to costly and stop at the first that fails, so the whole data is
    // read only when header and size already fit. Reading the header also brings the file to the
    // start of its data, where data_fits begins. With no stripe checks given, the stripe size of 1
    // is not used.
    bool good = read_in_full(file, header, SLICE_HEADER_SIZE, &error) &&
                memcmp(header, kept.header, SLICE_HEADER_SIZE) == 0 &&
                size_is(file, (uint64_t)SLICE_HEADER_SIZE + kept.data_length) &&
                data_fits(file, buffer, kept.data_length, nullptr, 1, true, kept.data_checksum);
    close_quietly(&file);
    return good ? DATA_GOOD : DATA_DAMAGED;
}

// Judges the file under one recovery name against the reference header, overwriting `scratch` each
// time. `no_memory` is set but never cleared here, so one flag can serve a whole run of calls;
// once it is set, the state returned for that file is RECOVERY_DAMAGED without its data having
// been judged.
static recovery_state judge_recovery_file(const char *path, const recovery_header &reference,
                                          uint32_t index, recovery_header *scratch,
                                          unsigned char *buffer, bool *no_memory)
{
    HANDLE file = open_to_read(path);
    if (file == INVALID_HANDLE_VALUE)
        return RECOVERY_MISSING;
    size_t length = 0;
    recovery_state state = RECOVERY_DAMAGED;
    header_read read = read_recovery_header(file, scratch, &length);
    if (read == HEADER_READ_NO_MEMORY)
        *no_memory = true;
    if (read == HEADER_READ_GOOD) {
        // The index inside the header must match the one in the name. A copy of recovery file 3
        // under the name of file 1 would otherwise be used with the matrix row of file 1 and give
        // wrong data.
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
        HANDLE file = open_to_read(slice_path);
        // The name is put back right after the open, so each way out of the loop body leaves the
        // path at the first slice.
        next_slice_name(slice_path, 0);
        if (file == INVALID_HANDLE_VALUE) {
            DWORD error = platform.GetLastError();
            // A name that does not exist is the normal case and is passed over. Any other error,
            // such as a file held open by another program, is kept, but only the first one.
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
                survey->unopened_error == 0) {
                survey->unopened_index = r;
                survey->unopened_error = error;
            }
            continue;
        }
        size_t length = 0;
        // Each try reads straight into survey->header, so a header that is refused is simply
        // overwritten by the next, and the loop ends with the accepted one in place.
        header_read read = read_recovery_header(file, survey->header, &length);
        close_quietly(&file);
        if (read == HEADER_READ_NO_MEMORY)
            return SURVEY_NO_MEMORY;
        // A file whose header is not intact cannot be assigned to any set, so it is not counted as
        // refused.
        if (read != HEADER_READ_GOOD)
            continue;
        if (of_this_set(*survey->header, first))
            survey->found = true;
        else
            survey->refused_elsewhere++;
    }
    return SURVEY_DONE;
}

int survey_set(char *slice_path, const slice_header &first, repair_survey *survey)
{
    // Zero is also the value of DATA_GOOD and RECOVERY_GOOD, so the two state arrays mean nothing
    // until the files have been judged: read them only when `found` is true and the status is
    // SURVEY_DONE, and only below the counts.
    memset(survey, 0, sizeof *survey);
    // Stands until plan_repair gives its answer, so a survey that ends early is not taken for one
    // with a plan.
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
    recovery_header *scratch = (recovery_header *)platform.allocate_zeroed(sizeof(recovery_header));
    unsigned char *buffer = (unsigned char *)platform.allocate_zeroed(REPAIR_CHUNK);
    survey->plan = (repair_plan *)platform.allocate_zeroed(sizeof(repair_plan));
    if (scratch == nullptr || buffer == nullptr || survey->plan == nullptr) {
        status = SURVEY_NO_MEMORY;
    } else {
        bool data_good[MOST_DATA_SLICES];
        bool recovery_good[MOST_RECOVERY_FILES];
        // Every slice is judged, even after one turns out bad, because plan_repair needs the full
        // picture to choose its sources and to say how many more are needed.
        for (uint32_t j = 0; j < survey->data_count; j++) {
            next_slice_name(slice_path, j);
            survey->data[j] = judge_data_slice(slice_path, reference.slices[j], buffer);
            data_good[j] = survey->data[j] == DATA_GOOD;
        }
        bool no_memory = false;
        // Goes through all names, not just the first recovery_count, so that files of another set
        // or cut beyond the count are noticed. The file that supplied the reference header is
        // judged again too, since so far only its header was read.
        for (uint32_t r = 0; r <= LAST_SLICE_INDEX; r++) {
            next_slice_name(slice_path, 0);
            if (!recovery_file_name(slice_path, first.file_name, r))
                break;
            recovery_state state =
                judge_recovery_file(slice_path, reference, r, scratch, buffer, &no_memory);
            // Below the count, a foreign file shows as RECOVERY_OTHER_SET in the array; beyond it
            // there is no entry to fill, so it is only counted.
            if (r < survey->recovery_count) {
                survey->recovery[r] = state;
                recovery_good[r] = state == RECOVERY_GOOD;
            } else if (state == RECOVERY_OTHER_SET) {
                survey->refused_elsewhere++;
            }
        }
        next_slice_name(slice_path, 0);
        // Nothing is planned after a memory failure, as a good recovery file may then be marked
        // damaged and the answer could wrongly be that too few are left.
        if (no_memory)
            status = SURVEY_NO_MEMORY;
        else
            survey->outcome = plan_repair(survey->data_count, survey->recovery_count, data_good,
                                          recovery_good, survey->plan, &survey->more_needed);
    }
    next_slice_name(slice_path, 0);
    // Only the working memory goes here. The header and the plan stay with the survey whatever the
    // status, so the caller must call release_survey after a failure as well.
    if (scratch != nullptr)
        platform.release_memory(scratch);
    if (buffer != nullptr)
        platform.release_memory(buffer);
    return status;
}

void release_survey(repair_survey *survey)
{
    // Needs a survey that survey_set has at least zeroed. The pointers are cleared afterwards, so
    // a second call does nothing, but references to the header or plan taken earlier are no longer
    // valid.
    if (survey->header != nullptr)
        platform.release_memory(survey->header);
    if (survey->plan != nullptr)
        platform.release_memory(survey->plan);
    survey->header = nullptr;
    survey->plan = nullptr;
}

void say_unopened(char *path, const slice_header &first, const repair_survey &survey)
{
    if (survey.found || survey.unopened_error == 0)
        return;
    // The name is built in the caller's own buffer for the message, and the first slice's name is
    // restored after printing.
    recovery_file_name(path, first.file_name, survey.unopened_index);
    print_message("Error opening %s = %ld\n", path, (long)survey.unopened_error);
    next_slice_name(path, 0);
}

void say_more_needed(uint32_t more)
{
    print_message("Too few good slices to repair the set: %lu more slice%s needed.\n",
                  (unsigned long)more, more == 1 ? "" : "s");
}
