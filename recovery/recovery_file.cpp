// recovery_file.cpp -- the recovery header's codec and the recovery names.
#include "recovery/recovery_file.h"

#include <string.h>

static const unsigned char RECOVERY_MARK[4] = {0x6B, 0x52, 0x43, 0x1A};
static const unsigned char RECOVERY_VERSION = 1;
static const unsigned char RECOVERY_CODE = 1;

// The size doubles until the stripes number at most MOST_STRIPES. At LARGEST_STRIPE it stops even
// if there are still too many; recovery_header_is_consistent then refuses the header.
uint32_t choose_stripe_size(uint32_t recovery_length)
{
    uint32_t size = SMALLEST_STRIPE;
    while (size < LARGEST_STRIPE && stripe_count(recovery_length, size) > MOST_STRIPES)
        size *= 2;
    return size;
}

uint32_t stripe_count(uint32_t recovery_length, uint32_t stripe_size)
{
    // Rounds up, so a short last stripe counts: length 10 with stripes of 4 gives 13 / 4 = 3, and
    // length 0 gives none. The sum is made in 64 bits because it could wrap in 32. stripe_size
    // must not be 0.
    return (uint32_t)(((uint64_t)recovery_length + stripe_size - 1) / stripe_size);
}

size_t recovery_header_length(uint32_t data_count, uint32_t stripes)
{
    return RECOVERY_FIXED_SIZE + RECOVERY_SLICE_ENTRY_SIZE * data_count + 4 * (size_t)stripes + 4;
}

static bool is_stripe_size(uint32_t size)
{
    // A power of two shares no bit with the number below it: 16 & 15 is 0, while 12 & 11 is 8.
    return size >= SMALLEST_STRIPE && size <= LARGEST_STRIPE && (size & (size - 1)) == 0;
}

bool recovery_header_is_consistent(const recovery_header &header)
{
    uint32_t k = header.data_count;
    // The shape comes first because it bounds k before the loop below uses it to index the slices.
    if (!is_code_shape(k, header.recovery_count) || header.recovery_index >= header.recovery_count)
        return false;
    if (!is_stripe_size(header.stripe_size) ||
        stripe_count(header.recovery_length, header.stripe_size) > MOST_STRIPES)
        return false;
    // The slices must follow one another without gap or overlap. Lengths 100, 100 and 40 need
    // offsets 0, 100 and 200, a total of 240 and a recovery length of 100. The offset has 64 bits
    // so that the sum cannot wrap and match a total by chance.
    uint64_t offset = 0;
    uint32_t longest = 0;
    uint32_t total = 0;
    for (uint32_t i = 0; i < k; i++) {
        const recovery_slice &slice = header.slices[i];
        slice_seal seal;
        // read_seal stands first so that the seal's fields are compared only when it reports them
        // intact.
        if (read_seal(slice.header, &seal) != SEAL_INTACT ||
            memcmp(seal.set_identity, header.set_identity, SET_IDENTITY_SIZE) != 0 ||
            seal.slice_index != i || seal.data_offset != offset ||
            seal.data_checksum != slice.data_checksum || slice.data_length > LONGEST_SLICE_DATA)
            return false;
        slice_header fields = decode_slice_header(slice.header);
        if (i == 0)
            total = fields.total_size;
        // Every slice must state the same total, and the last-slice flag must be 1 on the final
        // slice and on no other.
        if (fields.total_size != total || (fields.last_slice == 1) != (i + 1 == k))
            return false;
        offset += slice.data_length;
        if (slice.data_length > longest)
            longest = slice.data_length;
    }
    return offset == total && longest == header.recovery_length;
}

size_t encode_recovery_header(const recovery_header &header, unsigned char *bytes, size_t capacity)
{
    if (!recovery_header_is_consistent(header))
        return 0;
    uint32_t stripes = stripe_count(header.recovery_length, header.stripe_size);
    size_t length = recovery_header_length(header.data_count, stripes);
    // Both refusals come before the first byte is written, so a return of 0 leaves the buffer as
    // it was.
    if (length > capacity)
        return 0;
    memcpy(bytes, RECOVERY_MARK, sizeof RECOVERY_MARK);
    bytes[4] = RECOVERY_VERSION;
    bytes[5] = RECOVERY_CODE;
    // The consistency check has held both counts to 100 and the index below its count, so each
    // fits in one byte.
    bytes[6] = (unsigned char)header.data_count;
    bytes[7] = (unsigned char)header.recovery_count;
    bytes[8] = (unsigned char)header.recovery_index;
    memset(bytes + 9, 0, 3);
    memcpy(bytes + 12, header.set_identity, SET_IDENTITY_SIZE);
    put_u32(bytes + 20, 0, (uint32_t)length);
    put_u32(bytes + 24, 0, header.stripe_size);
    put_u32(bytes + 28, 0, header.recovery_length);
    unsigned char *at = bytes + RECOVERY_FIXED_SIZE;
    for (uint32_t i = 0; i < header.data_count; i++, at += RECOVERY_SLICE_ENTRY_SIZE) {
        memcpy(at, header.slices[i].header, SLICE_HEADER_SIZE);
        put_u32(at + SLICE_HEADER_SIZE, 0, header.slices[i].data_length);
        put_u32(at + SLICE_HEADER_SIZE + 4, 0, header.slices[i].data_checksum);
    }
    for (uint32_t s = 0; s < stripes; s++, at += 4)
        put_u32(at, 0, header.stripe_checksums[s]);
    // The checksum must come last: it covers every byte before it, the stated length included.
    // Here `at` is bytes + length - 4.
    put_u32(at, 0, checksum_data(0, bytes, length - 4));
    return length;
}

bool has_recovery_mark(const unsigned char *bytes, size_t available)
{
    return available >= sizeof RECOVERY_MARK &&
           memcmp(bytes, RECOVERY_MARK, sizeof RECOVERY_MARK) == 0;
}

// The checks go from the mark to the length, the checksum, the version and then the contents.
// *length stays 0 until a plausible length has been read, so a truncated result with a nonzero
// *length tells how many bytes the whole header takes.
recovery_header_state decode_recovery_header(const unsigned char *bytes, size_t available,
                                             recovery_header *header, size_t *length)
{
    *length = 0;
    if (available < sizeof RECOVERY_MARK)
        return RECOVERY_HEADER_TRUNCATED;
    if (memcmp(bytes, RECOVERY_MARK, sizeof RECOVERY_MARK) != 0)
        return RECOVERY_HEADER_NOT_RECOVERY;
    if (available < RECOVERY_FIXED_SIZE)
        return RECOVERY_HEADER_TRUNCATED;
    // The length comes before the check: a damaged one must not send the
    // check far beyond the header.
    uint32_t stated = read_u32(bytes + 20, 0);
    // The lower bound, one data slice and no stripes, also keeps stated - 4 below from falling
    // under zero.
    if (stated < recovery_header_length(1, 0) || stated > LONGEST_RECOVERY_HEADER)
        return RECOVERY_HEADER_DAMAGED;
    *length = stated;
    if (available < stated)
        return RECOVERY_HEADER_TRUNCATED;
    if (read_u32(bytes + stated - 4, 0) != checksum_data(0, bytes, stated - 4))
        return RECOVERY_HEADER_DAMAGED;
    // The version is looked at only after the checksum matches, so a damaged version byte is
    // reported as damage and not as a newer version.
    if (bytes[4] != RECOVERY_VERSION)
        return RECOVERY_HEADER_NEWER_VERSION;
    // From here on the caller's header is filled in as it is read, so after
    // RECOVERY_HEADER_INCONSISTENT it may be partly overwritten.
    recovery_header &read = *header;
    if (bytes[5] != RECOVERY_CODE || bytes[9] != 0 || bytes[10] != 0 || bytes[11] != 0)
        return RECOVERY_HEADER_INCONSISTENT;
    read.data_count = bytes[6];
    read.recovery_count = bytes[7];
    read.recovery_index = bytes[8];
    memcpy(read.set_identity, bytes + 12, SET_IDENTITY_SIZE);
    read.stripe_size = read_u32(bytes + 24, 0);
    read.recovery_length = read_u32(bytes + 28, 0);
    if (!is_code_shape(read.data_count, read.recovery_count) || !is_stripe_size(read.stripe_size))
        return RECOVERY_HEADER_INCONSISTENT;
    uint32_t stripes = stripe_count(read.recovery_length, read.stripe_size);
    // The counts must account for the stated length exactly. This keeps both loops below within
    // the bytes already found to be available and checksummed.
    if (stripes > MOST_STRIPES || recovery_header_length(read.data_count, stripes) != stated)
        return RECOVERY_HEADER_INCONSISTENT;
    const unsigned char *at = bytes + RECOVERY_FIXED_SIZE;
    for (uint32_t i = 0; i < read.data_count; i++, at += RECOVERY_SLICE_ENTRY_SIZE) {
        memcpy(read.slices[i].header, at, SLICE_HEADER_SIZE);
        read.slices[i].data_length = read_u32(at + SLICE_HEADER_SIZE, 0);
        read.slices[i].data_checksum = read_u32(at + SLICE_HEADER_SIZE + 4, 0);
    }
    for (uint32_t s = 0; s < stripes; s++, at += 4)
        read.stripe_checksums[s] = read_u32(at, 0);
    if (!recovery_header_is_consistent(read))
        return RECOVERY_HEADER_INCONSISTENT;
    return RECOVERY_HEADER_GOOD;
}

static bool is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

static char upper(char c)
{
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

static bool same_name(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; a++, b++) {
        if (upper(*a) != upper(*b))
            return false;
    }
    // The characters are equal here only if both names ended together: "AB" against "ABC" compares
    // the end with 'C' and fails.
    return *a == *b;
}

// The file's name within a path: after its last separator or drive colon.
static char *name_in_path(char *path)
{
    char *name = path;
    for (char *at = path; *at != '\0'; at++) {
        if (*at == '/' || *at == '\\' || *at == ':')
            name = at + 1;
    }
    return name;
}

// Two-letter endings in turn: RA .. RZ, SA .. SZ, .. ZZ, 234 of them, for
// 100 names and the few skipped.
static const uint32_t NAME_CANDIDATES = 9 * 26;

// On success the name stands in slice_path itself, its last two characters replaced. Only the
// characters before them, the original name and the index decide the result, so calls with
// different indices give different names.
bool recovery_file_name(char *slice_path, const char *original_name, uint32_t index)
{
    size_t length = strlen(slice_path);
    if (length < 2 || index >= MOST_RECOVERY_FILES)
        return false;
    char *ending = slice_path + length - 2;
    // A name of one character: its folder's separator is no place for a letter.
    for (int i = 0; i < 2; i++) {
        if (ending[i] == '/' || ending[i] == '\\' || ending[i] == ':')
            return false;
    }
    char kept[2] = {ending[0], ending[1]};
    bool lower = false;
    // The nearest letter before the ending, within the name, sets the case: "Photo1" before the
    // ending gives lower case from its 'o'. With no letter there, upper case is used.
    for (size_t i = length - 2; i > 0; i--) {
        char c = slice_path[i - 1];
        if (c == '/' || c == '\\' || c == ':')
            break;
        if (is_letter(c)) {
            lower = c >= 'a';
            break;
        }
    }
    char base = lower ? 'a' : 'A';
    uint32_t found = 0;
    for (uint32_t n = 0; n < NAME_CANDIDATES; n++) {
        // Here n / 26 picks the first letter and n % 26 the second: 0 gives RA, 25 RZ, 26 SA and
        // 233 ZZ.
        ending[0] = (char)(base + ('R' - 'A') + n / 26);
        ending[1] = (char)(base + n % 26);
        const char *name = name_in_path(slice_path);
        if (same_name(name, original_name) || !is_valid_file_name(name))
            continue;
        // Only names that pass are counted, so a skipped candidate shifts all later indices by
        // one: if RA is refused, index 0 gets RB.
        if (found++ == index)
            return true;
    }
    ending[0] = kept[0];
    ending[1] = kept[1];
    return false;
}

bool is_recovery_name(const char *slice_path, const char *path)
{
    if (!same_but_last_two(slice_path, path))
        return false;
    size_t length = strlen(path);
    // Any two letters of either case pass, not only the endings from RA to ZZ that
    // recovery_file_name makes.
    return is_letter(path[length - 2]) && is_letter(path[length - 1]);
}
