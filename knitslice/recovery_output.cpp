// recovery_output.cpp -- the set's recovery files: made from the data
// slices as written, read back piece by piece, so memory stays small
// however large the set.
#include "knitslice/slice_run.h"

#include <string.h>

#include "console/console_text.h"
#include "console/progress.h"
#include "format/seal.h"
#include "recovery/kernel.h"

// The bytes of each slice coded at a time: a divisor of every stripe, so
// each stripe's check ends where a piece does.
static const uint32_t RECOVERY_PIECE = 65536;

// Needs name_recovery_files to have filled recovery_endings first, and slice_path to hold a slice
// or recovery file name already, since only its last two characters change. Functions that call
// this leave the path on a recovery file's name, so they put it back with next_slice_name(…, 0)
// when later code expects the first slice.
void recovery_path(slice_run *run, uint32_t index)
{
    size_t length = strlen(run->slice_path);
    memcpy(run->slice_path + length - 2, run->recovery_endings[index], 2);
}

// Tries every index up to MOST_RECOVERY_FILES, not just the recovery_count the new set needs, so
// that take_old_recovery_files can also look at names an earlier, larger set may have used. With a
// recovery_count of 3 and names that run out at index 5, recovery_names ends as 5 and the result
// is still true; running out at index 2 is a failure.
bool name_recovery_files(slice_run *run)
{
    for (uint32_t index = 0; index < MOST_RECOVERY_FILES; index++) {
        // recovery_file_name works on slice_path itself, so each round starts again from the first
        // slice's name and not from the recovery name of the round before.
        next_slice_name(run->slice_path, 0);
        if (!recovery_file_name(run->slice_path, run->header.file_name, index)) {
            // Back to the slice's name, which the message below shows and which callers expect on
            // either return.
            next_slice_name(run->slice_path, 0);
            // Names past the new set's are only looked at for old files.
            if (index >= run->recovery_count)
                return true;
            print_message("No name for recovery file %lu can be made from %s.\n",
                          (unsigned long)index + 1, run->slice_path);
            return false;
        }
        // Counted only once the name exists, so every index below recovery_names has an ending for
        // recovery_path to use.
        run->recovery_names = index + 1;
        size_t length = strlen(run->slice_path);
        // Two characters are enough to get the whole name back later, because the rest of
        // slice_path is shared by the set.
        memcpy(run->recovery_endings[index], run->slice_path + length - 2, 2);
    }
    next_slice_name(run->slice_path, 0);
    return true;
}

// Whether the file at slice_path starts with a recovery file's mark; false
// (said) when that cannot be told, for a file that might be one is never
// left beside a new set unlooked at.
static bool look_for_recovery_file(slice_run *run, bool *holds)
{
    static const unsigned char mark[4] = {0x6B, 0x52, 0x43, 0x1A};
    *holds = false;
    // Shared for reading only, so the open fails while another program holds the file open for
    // writing. That counts as "cannot be told" and stops the cut.
    HANDLE file = platform.CreateFileA(run->slice_path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        print_message("Error opening %s = %ld\n", run->slice_path, (long)platform.GetLastError());
        return false;
    }
    unsigned char start[sizeof mark];
    DWORD have = 0;
    bool read = true;
    // ReadFile may return fewer bytes than asked for, so the loop goes on until the mark's length
    // is in or a read gives nothing.
    while (read && have < sizeof mark) {
        DWORD done = 0;
        read = platform.ReadFile(file, start + have, (DWORD)(sizeof mark - have), &done, nullptr) !=
               FALSE;
        // The end of the file: one shorter than the mark is no error, it simply does not hold a
        // recovery file, as `have` then stays below the mark's size.
        if (read && done == 0)
            break;
        have += done;
    }
    // Taken before CloseHandle, which may change the last error.
    DWORD error = read ? 0 : platform.GetLastError();
    platform.CloseHandle(file);
    if (!read) {
        print_message("Error reading %s = %ld\n", run->slice_path, (long)error);
        return false;
    }
    *holds = have == sizeof mark && memcmp(start, mark, sizeof mark) == 0;
    return true;
}

// Names below recovery_count are needed by the new set, so whatever stands there goes straight to
// slice_place_is_free. Names from there up to recovery_names are not needed, and a file there is
// taken only when it carries the mark. With a count of 2 and 10 names, indexes 0 and 1 take the
// first path and 2 to 9 the second.
bool take_old_recovery_files(slice_run *run)
{
    bool whole = true;
    for (uint32_t index = 0; whole && index < run->recovery_names; index++) {
        recovery_path(run, index);
        if (index >= run->recovery_count) {
            DWORD attributes = platform.GetFileAttributesA(run->slice_path);
            // A folder at a name the new set does not use cannot be an old recovery file, so it is
            // passed over without being opened.
            if (attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                continue;
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                DWORD error = platform.GetLastError();
                // Only these two errors prove that nothing is there. Any other leaves it open
                // whether an old recovery file stands at the name, so it ends the search as a
                // failure.
                if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                    continue;
                print_message("Error reading the attributes of %s = %ld\n", run->slice_path,
                              (long)error);
                whole = false;
                break;
            }
            bool holds = false;
            whole = look_for_recovery_file(run, &holds);
            // On a failed look, `continue` goes to the loop's test, where `whole` being false ends
            // it. On an unmarked file it moves on to the next name and leaves that file alone.
            if (!whole || !holds)
                continue;
        }
        whole = slice_place_is_free(run, &run->recovery_taken[index]);
    }
    next_slice_name(run->slice_path, 0);
    return whole;
}

// What one run of the coding holds: the slices open for reading, the
// recovery files open for writing, and the buffers between them.
struct recovery_work {
    // INVALID_HANDLE_VALUE marks an entry that is not open, here and in `files`. The block is
    // zeroed first and zero is not that mark, so write_recovery_files must set both arrays before
    // anything can fail.
    HANDLE slices[MOST_DATA_SLICES];
    bool own_slices[MOST_DATA_SLICES];  // opened here, not the run's written ones
    HANDLE files[MOST_RECOVERY_FILES];
    unsigned char *buffers;  // a piece of each slice, then of each recovery file
    unsigned char *tables;   // the coding's factors
    uint32_t *checks;        // each recovery file's stripe checks, file by file
    unsigned char *header;   // a recovery file's header
};

// Goes over the full arrays and not the counts in use, so it works however far open_work got.
// Handles borrowed from run->written have no own_slices mark and stay open for their owner.
static void end_work(recovery_work *work)
{
    for (uint32_t index = 0; index < MOST_DATA_SLICES; index++) {
        if (work->own_slices[index])
            platform.CloseHandle(work->slices[index]);
    }
    for (uint32_t index = 0; index < MOST_RECOVERY_FILES; index++) {
        // finish_files resets an entry before closing it, so the files left here are those of a
        // run that failed earlier.
        if (work->files[index] != INVALID_HANDLE_VALUE)
            platform.CloseHandle(work->files[index]);
    }
    void *blocks[] = {work->buffers, work->tables, work->checks, work->header};
    for (size_t index = 0; index < sizeof blocks / sizeof blocks[0]; index++) {
        if (blocks[index] != nullptr)
            platform.release_memory(blocks[index]);
    }
}

// Reads exactly `count` bytes.
static bool read_all(HANDLE in, unsigned char *bytes, DWORD count, DWORD *error)
{
    // A count of zero succeeds without reading anything, which code_pieces relies on for slices
    // whose data has already ended. A short read counts as failure: the slice is shorter than its
    // recorded data_length.
    DWORD done = 0;
    if (!platform.ReadFile(in, bytes, count, &done, nullptr)) {
        *error = platform.GetLastError();
        return false;
    }
    if (done < count) {
        *error = ERROR_HANDLE_EOF;
        return false;
    }
    return true;
}

// Every piece of the recovery data: each slice's piece read (zeros past its
// data), coded, and written to each recovery file, its stripe's check kept.
static bool code_pieces(slice_run *run, recovery_work *work, uint32_t data_count, uint32_t stripes,
                        const char *(*temp_of)(slice_run *, char, uint32_t))
{
    // Goes through all slices side by side, one piece at a time. Every handle must stand just past
    // its header on entry, as open_work leaves it, because the reads and writes here run on in
    // sequence without seeking.
    const recovery_header &header = *run->recovery;
    uint32_t count = run->recovery_count;
    const unsigned char *sources[MOST_DATA_SLICES];
    unsigned char *outputs[MOST_RECOVERY_FILES];
    // The buffer block holds data_count pieces of input followed by `count` pieces of output.
    // These pointers stay the same for the whole run; only the contents change.
    for (uint32_t slice = 0; slice < data_count; slice++)
        sources[slice] = work->buffers + (size_t)slice * RECOVERY_PIECE;
    for (uint32_t file = 0; file < count; file++)
        outputs[file] = work->buffers + (size_t)(data_count + file) * RECOVERY_PIECE;
    coding_kernel kernel = best_kernel();
    DWORD error = 0;
    for (uint32_t offset = 0; offset < header.recovery_length;) {
        uint32_t left = header.recovery_length - offset;
        // With a recovery_length of 100000 there are two pieces: 65536 bytes at offset 0, then
        // 34464 at offset 65536.
        uint32_t piece = left < RECOVERY_PIECE ? left : RECOVERY_PIECE;
        for (uint32_t slice = 0; slice < data_count; slice++) {
            uint32_t length = header.slices[slice].data_length;
            // How much of this piece the slice really has; testing length <= offset first keeps
            // the unsigned subtraction from wrapping. For a slice of 70000 bytes in a set of
            // length 100000, the first piece has 65536 bytes and the second 4464, followed by
            // 30000 zeros. A slice of 60000 bytes has 60000, then 0.
            uint32_t have =
                length <= offset ? 0 : (length - offset < piece ? length - offset : piece);
            unsigned char *bytes = work->buffers + (size_t)slice * RECOVERY_PIECE;
            if (!read_all(work->slices[slice], bytes, have, &error)) {
                print_message("Error reading %s = %ld\n", temp_of(run, TEMP_NEW, slice),
                              (long)error);
                return false;
            }
            // The buffer still holds the previous piece, and without the zeros those stale bytes
            // would be coded into the recovery data.
            memset(bytes + have, 0, piece - have);
        }
        apply_coding(kernel, work->tables, count, data_count, sources, outputs, piece);
        uint32_t stripe = offset / header.stripe_size;
        for (uint32_t file = 0; file < count; file++) {
            // Entries run file by file: with 3 stripes, stripe 1 of file 2 is entry 2 * 3 + 1 = 7.
            uint32_t &check = work->checks[(size_t)file * stripes + stripe];
            // The check carries on from its earlier value, since a stripe may span several pieces.
            // The first piece of a stripe starts from the zero that allocate_zeroed left.
            check = checksum_data(check, outputs[file], piece);
            if (!write_in_full(work->files[file], outputs[file], piece, &error)) {
                // The message gives the name the file is meant to end up with, not its temporary
                // one.
                recovery_path(run, file);
                print_message("Error writing %s = %ld\n", run->slice_path, (long)error);
                return false;
            }
        }
        offset += piece;
    }
    return true;
}

// Each recovery file's header, now that its checks are known, written over
// the zeros that held its place, and the file's writing out started; then
// each file flushed and closed.
static bool finish_files(slice_run *run, recovery_work *work, uint32_t stripes,
                         size_t header_length)
{
    // One header is shared by all the files and changed in place: only the index and the stripe
    // checks differ from file to file.
    recovery_header &header = *run->recovery;
    for (uint32_t file = 0; file < run->recovery_count; file++) {
        header.recovery_index = file;
        memcpy(header.stripe_checksums, work->checks + (size_t)file * stripes,
               stripes * sizeof(uint32_t));
        recovery_path(run, file);
        // The header must fill exactly the room open_work reserved. A longer one would run over
        // the recovery data that follows, and a shorter one would leave a gap before it.
        if (encode_recovery_header(header, work->header, header_length) != header_length) {
            print_message("Error making the header of %s: its facts do not agree\n",
                          run->slice_path);
            return false;
        }
        HANDLE out = work->files[file];
        DWORD error = 0;
        LONG high = 0;
        // A 64-bit seek: the call returns the low half and stores the high half in `high`, so both
        // must be zero for the file to stand at its start.
        if (platform.SetFilePointer(out, 0, &high, FILE_BEGIN) != 0 || high != 0) {
            print_message("Error writing %s = %ld\n", run->slice_path,
                          (long)platform.GetLastError());
            return false;
        }
        if (!write_in_full(out, work->header, (DWORD)header_length, &error)) {
            print_message("Error writing %s = %ld\n", run->slice_path, (long)error);
            return false;
        }
        // Started for every file before the first flush below waits, so the device can work on the
        // later files meanwhile.
        platform.start_writeback(out);
    }
    for (uint32_t file = 0; file < run->recovery_count; file++) {
        recovery_path(run, file);
        HANDLE out = work->files[file];
        DWORD error = 0;
        const char *failed = nullptr;
        if (!platform.FlushFileBuffers(out)) {
            failed = "flushing";
            error = platform.GetLastError();
        }
        // Reset before the close, whatever its result, so that end_work does not close the same
        // handle again.
        work->files[file] = INVALID_HANDLE_VALUE;
        // The file is closed even after a failed flush, but the flush's error is the one kept and
        // reported.
        if (!platform.CloseHandle(out) && failed == nullptr) {
            failed = "closing";
            error = platform.GetLastError();
        }
        if (failed != nullptr) {
            print_message("Error %s %s = %ld\n", failed, run->slice_path, (long)error);
            return false;
        }
        // Said only once the file has been flushed and closed without error.
        print_message("%s  recovery file %lu of %lu, %lu bytes\n", run->slice_path,
                      (unsigned long)file + 1, (unsigned long)run->recovery_count,
                      (unsigned long)(header_length + header.recovery_length));
    }
    return true;
}

// Gets everything code_pieces needs before any coding starts. On failure it returns at once and
// frees nothing: what it got so far is recorded in `work`, which end_work clears up.
static bool open_work(slice_run *run, recovery_work *work, uint32_t data_count, uint32_t stripes,
                      size_t header_length, const char *(*temp_of)(slice_run *, char, uint32_t))
{
    uint32_t count = run->recovery_count;
    // The size_t cast makes the multiplication run in that type and not in 32 bits.
    work->buffers =
        (unsigned char *)platform.allocate_zeroed((size_t)(data_count + count) * RECOVERY_PIECE);
    work->tables = (unsigned char *)platform.allocate_zeroed(coding_tables_size(count, data_count));
    // The extra 4 bytes keep the request above zero even if there are no stripes.
    work->checks =
        (uint32_t *)platform.allocate_zeroed((size_t)count * stripes * sizeof(uint32_t) + 4);
    work->header = (unsigned char *)platform.allocate_zeroed(header_length);
    if (work->buffers == nullptr || work->tables == nullptr || work->checks == nullptr ||
        work->header == nullptr) {
        print_message("Error allocating the recovery buffers\n");
        return false;
    }
    uint8_t matrix[MOST_RECOVERY_FILES * MOST_DATA_SLICES];
    // The matrix is needed only until it has been turned into tables; code_pieces works from the
    // tables alone.
    make_recovery_matrix(data_count, count, matrix);
    prepare_coding_tables(matrix, count, data_count, work->tables);
    for (uint32_t slice = 0; slice < data_count; slice++) {
        const char *temp = temp_of(run, TEMP_NEW, slice);
        // A slice still open from its writing is read through that handle.
        HANDLE in = run->written[slice];
        if (in == nullptr) {
            // Shared for removal: a signal's handler removes it while it is open.
            in = platform.CreateFileA(temp, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (in == INVALID_HANDLE_VALUE) {
                print_message("Error opening %s = %ld\n", temp, (long)platform.GetLastError());
                return false;
            }
            // Marks the handle as one end_work must close. It is set before the seek below, which
            // may still fail.
            work->own_slices[slice] = true;
        }
        work->slices[slice] = in;
        LONG high = 0;
        // Moves past the slice header, so that only data is coded. A handle kept from writing
        // needs this as well, because its position is wherever the writing left it.
        if (platform.SetFilePointer(in, (LONG)SLICE_HEADER_SIZE, &high, FILE_BEGIN) !=
                SLICE_HEADER_SIZE ||
            high != 0) {
            print_message("Error reading %s = %ld\n", temp, (long)platform.GetLastError());
            return false;
        }
    }
    for (uint32_t file = 0; file < count; file++) {
        const char *temp = temp_of(run, TEMP_NEW_RECOVERY, file);
        recovery_path(run, file);
        HANDLE out = create_slice_file(run, temp);
        if (out == INVALID_HANDLE_VALUE) {
            if (!run->reported)
                print_message("Error creating %s for %s = %ld\n", temp, run->slice_path,
                              (long)platform.GetLastError());
            return false;
        }
        work->files[file] = out;
        // Raised after each creation and not once at the end, so after a failure it still tells
        // how many temporary files exist.
        run->recovery_temps = file + 1;
    }
    // Zeros hold each header's place until its checks are known.
    for (uint32_t file = 0; file < count; file++) {
        DWORD error = 0;
        // This also leaves the write position right after the header, where code_pieces puts the
        // first recovery bytes.
        if (!write_in_full(work->files[file], work->header, (DWORD)header_length, &error)) {
            recovery_path(run, file);
            print_message("Error writing %s = %ld\n", run->slice_path, (long)error);
            return false;
        }
    }
    return true;
}

// Needs data_length filled in for the first data_count slices. The recovery length is that of the
// longest slice, as shorter ones are coded as if zeros followed them: lengths of 1000, 1000 and
// 400 give 1000.
void prepare_recovery_header(slice_run *run, uint32_t data_count)
{
    recovery_header &header = *run->recovery;
    memcpy(header.set_identity, run->set_identity, SET_IDENTITY_SIZE);
    header.data_count = data_count;
    header.recovery_count = run->recovery_count;
    header.recovery_length = 0;
    for (uint32_t slice = 0; slice < data_count; slice++) {
        if (header.slices[slice].data_length > header.recovery_length)
            header.recovery_length = header.slices[slice].data_length;
    }
    // Chosen last, because it depends on the final recovery length.
    header.stripe_size = choose_stripe_size(header.recovery_length);
}

bool write_recovery_files(slice_run *run, uint32_t data_count,
                          const char *(*temp_of)(slice_run *, char, uint32_t))
{
    // The data's progress is done; the recovery files' lines follow it.
    progress_erase();
    // Must come first: the stripe count and header length below are worked out from what it sets.
    prepare_recovery_header(run, data_count);
    recovery_header &header = *run->recovery;
    uint32_t stripes = stripe_count(header.recovery_length, header.stripe_size);
    size_t header_length = recovery_header_length(data_count, stripes);

    recovery_work work;
    memset(&work, 0, sizeof work);
    for (uint32_t index = 0; index < MOST_DATA_SLICES; index++)
        work.slices[index] = INVALID_HANDLE_VALUE;
    for (uint32_t index = 0; index < MOST_RECOVERY_FILES; index++)
        work.files[index] = INVALID_HANDLE_VALUE;
    // Each step runs only if the one before it succeeded, while end_work runs in either case.
    bool made = open_work(run, &work, data_count, stripes, header_length, temp_of) &&
                code_pieces(run, &work, data_count, stripes, temp_of) &&
                finish_files(run, &work, stripes, header_length);
    end_work(&work);
    next_slice_name(run->slice_path, 0);
    // Making the files is not enough: the call also fails when output_is_written() does, though
    // the files are complete by then.
    return made && output_is_written();
}
