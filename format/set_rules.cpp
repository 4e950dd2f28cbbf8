// set_rules.cpp -- the verdict on each slice of a set, in index order.
#include "format/set_rules.h"

#include <stdio.h>
#include <string.h>

void start_set(set_progress *progress, const slice_header *first)
{
    // Zeroed counts make slice 00 the next one due. The header is copied, so `progress` does not
    // depend on the caller's.
    memset(progress, 0, sizeof *progress);
    progress->first = *first;
}

set_verdict judge_slice(set_progress *progress, const slice_header *header, uint64_t data_length)
{
    // For an empty file, bytes equals total before any slice is judged, so the size counts as
    // reached only after at least one slice.
    uint32_t total = progress->first.total_size;
    // Only a slice not marked last can have reached the size: one marked
    // last ends the set, and nothing is judged after it.
    bool size_reached = progress->slices > 0 && progress->bytes == total;
    if (header == nullptr)
        return size_reached ? SET_NO_LAST_SLICE : SET_SLICE_MISSING;

    // Fields of a header changed since it was sealed mean nothing.
    if (header->seal == SEAL_BROKEN)
        return SET_SEAL_BROKEN;
    if (describe_set_difference(&progress->first, header, nullptr, 0))
        return SET_FROM_ANOTHER_SET;
    if (describe_seal_place(progress, header, nullptr, 0))
        return SET_OUT_OF_PLACE;
    // The bytes counted in never exceed total, so the subtraction cannot wrap, and the 64-bit
    // length is checked before it is narrowed below. With total 1000 and 900 counted in, 100 bytes
    // pass and 101 do not. Once the size is reached, only a header-only slice gets past this.
    if (data_length > total - progress->bytes)
        return SET_DATA_BEYOND_TOTAL;
    bool last = header->last_slice == 1;
    if (size_reached && !last)
        return SET_NO_LAST_SLICE;

    uint32_t index = progress->slices;
    progress->slices++;
    progress->bytes += (uint32_t)data_length;
    if (last)
        return progress->bytes < total ? SET_LAST_TOO_EARLY : SET_WHOLE;
    // Slice 99 is counted in, but it was not marked last and no two-digit name is left for the
    // next.
    return index < LAST_SLICE_INDEX ? SET_GOES_ON : SET_TOO_MANY_SLICES;
}

bool describe_seal_place(const set_progress *progress, const slice_header *header, char *text,
                         size_t size)
{
    const slice_seal *seal = &header->sealed;
    bool other_index = seal->slice_index != progress->slices;
    // The sealed fields count only under an intact seal; a slice without one is never misplaced.
    bool misplaced =
        header->seal == SEAL_INTACT && (other_index || seal->data_offset != progress->bytes);
    if (text == nullptr || !misplaced) {
        if (text != nullptr)
            text[0] = '\0';
        return misplaced;
    }
    if (other_index)
        snprintf(text, size, "is slice %02u of its set, not slice %02u",
                 (unsigned)seal->slice_index, (unsigned)progress->slices);
    else
        snprintf(text, size, "is out of place: its seal puts its data at byte %lu, not %lu",
                 (unsigned long)seal->data_offset, (unsigned long)progress->bytes);
    return true;
}

bool data_fits_seal(const slice_header *header, uint32_t checksum)
{
    // A broken seal passes here too; judge_slice is where it gets its verdict.
    return header->seal != SEAL_INTACT || header->sealed.data_checksum == checksum;
}

bool name_fits_file_system(const char *name, size_t (*character_length)(const char *))
{
    size_t characters = 0;
    for (size_t at = 0; name[at] != '\0'; characters++) {
        size_t step = character_length != nullptr ? character_length(name + at) : 1;
        // A step of zero counts as one byte, or the loop would never end.
        at += step == 0 ? 1 : step;
    }
    return characters <= LONGEST_FILE_NAME;
}
