// restore_fuzzer.cpp -- whole restores of slice sets built from a few
// choices, each run checked against the answer read from its slices.
//
// The input is a list of choices, not file bytes, so that each case a user
// can meet lies one mutation away from a good set: a slice of another set
// or another backup, a missing middle slice, no slice marked last, a total
// that is not reached, a header name equal to a slice's name restored into
// the set's own folder or into a link to it, a source naming a later slice,
// a file already at the destination and the answer to the question.
// A byte the input lacks counts as 0, the first choice of its kind.
//
//   byte 0  bits 0-1 slices - 1; 2-4 the source (SOURCES); 5-6 the
//           destination folder (DESTINATIONS); 7 a file already there
//   byte 1  bits 0-2 the header's name (NAMES); 3-5 the key answering
//           the question (KEYS); 6-7 the attributes (ATTRIBUTES)
//   byte 2  bits 0-1 the total against the data (sum, +1, -1, 0); 2-3 the
//           set's times; 4-7 a seed for the data
//   then two bytes per slice:
//     a     bits 0-2 its data length (DATA_LENGTHS); 3-4 its last flag
//           (as planned, 0, 1, 2); 5 left out; 6-7 its header (whole,
//           cut short, name without end, whole)
//     b     bits 0-2 what its header carries from elsewhere (OTHER);
//           3-5 its seal (seal_choice), put over a whole header
//
// After every run the restore oracle's rules must hold, no descriptor may
// be left open, the file written must be flushed before another file is
// opened, a disk asked for or (in a run that ends well) it is closed; a
// whole set with a plain name and a free (or given up) destination must be
// restored when its slices all carry one set's seal or none does; and no
// set may be restored with a seal that does not fit its slice. A broken
// rule is printed and aborts, which libFuzzer reports as a finding.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "format/seal.h"
#include "knitpack/front_end.h"
#include "tests/support/basics.h"
#include "tests/support/faulty_platform.h"
#include "tests/support/restore_oracle.h"
#include "tests/support/slice_writer.h"

namespace {

const int MAX_SLICES = 4;

enum source_form { FOLDER, FOLDER_SLASH, SLICE_NAME, ORIGINAL_NAME };
struct source_choice {
    source_form form;
    int index;  // the slice the name ends in
    const char *label;
};
const source_choice SOURCES[8] = {
    {FOLDER, 0, "the folder"},          {FOLDER_SLASH, 0, "the folder/"},
    {SLICE_NAME, 0, "BIG.D00"},         {SLICE_NAME, 1, "BIG.D01"},
    {SLICE_NAME, 2, "BIG.D02"},         {SLICE_NAME, 9, "BIG.D09"},
    {ORIGINAL_NAME, 0, "BIG.DAT"},      {FOLDER, 0, "the folder"},
};

enum dest_choice { DEST_OUT, DEST_SETS, DEST_LINK };
const dest_choice DESTINATIONS[4] = {DEST_OUT, DEST_SETS, DEST_LINK, DEST_OUT};
const char *const DEST_LABELS[3] = {"another folder", "the set's folder",
                                    "a link to the set's folder"};

// The first two can always be restored; then a slice's own names, then
// names Windows refuses.
const char *const NAMES[8] = {"BIG.DAT", "Other name.bin", "BIG.D00", "BIG.D01",
                              "big.d01",  "BIG.D02",        "CON.txt", "A:B"};
const int PLAIN_NAMES = 2;

const char KEYS[8] = {'y', 'Y', 'n', 'N', 'x', '\r', ' ', '\x1b'};
const char *const KEY_LABELS[8] = {"y", "Y", "n", "N", "x", "Enter", "space", "Esc"};

int key_index(char key)
{
    int i = 0;
    while (i < 7 && KEYS[i] != key)
        i++;
    return i;
}

const uint32_t ATTRIBUTES[4] = {FILE_ATTRIBUTE_ARCHIVE,
                                FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY,
                                FILE_ATTRIBUTE_NORMAL,
                                FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM};

// 64 is the planned length; 65536 and over take more than one chunk.
const size_t DATA_LENGTHS[8] = {64, 0, 1, 300, 65536, 65537, 4095, 64};

enum other_field {
    SAME,
    OTHER_NAME,
    OTHER_SIZE,
    OTHER_CREATION,
    OTHER_LAST_WRITE,
    OTHER_LAST_ACCESS,  // may differ within a set
    OTHER_ATTRIBUTES,   // may differ within a set
    OTHER_BACKUP,       // the same file's slice from a backup made on another day
};
const char *const OTHER_LABELS[8] = {"", "another name", "another size",
                                     "another creation time", "another last-write time",
                                     "another last-access time", "other attributes",
                                     "another backup's times"};

// A seal as knitslice puts it, one of another cut, of another place, over
// other data, or a header changed since; random bytes as another tool may
// leave where a joiner never reads are no seal.
enum seal_choice {
    NO_SEAL,
    SEALED,
    SEAL_OTHER_SET,
    SEAL_OTHER_INDEX,
    SEAL_OTHER_OFFSET,
    SEAL_OTHER_DATA,
    SEAL_BROKEN_AFTER,
    FILLER,
};
const char *const SEAL_LABELS[8] = {"",
                                    "sealed",
                                    "sealed by another cut",
                                    "sealed for another index",
                                    "sealed for another offset",
                                    "sealed over other data",
                                    "sealed, then its header changed",
                                    "random bytes where a joiner never reads"};

const char *const TOTAL_LABELS[4] = {"the data's sum", "one more", "one less", "0"};

struct slice_choice {
    size_t length;
    int last;  // -1: marked last when it is the set's final slice
    bool missing;
    int cut;   // 0 whole, 1 header cut short, 2 name without end
    other_field other;
    seal_choice seal;
};

struct fuzz_case {
    int slices;
    source_choice source;
    dest_choice dest;
    bool existing;
    int name;
    char key;
    uint32_t attributes;
    int total;  // 0 the data's sum, 1 one more, 2 one less, 3 zero
    int times;
    int seed;
    slice_choice slice[MAX_SLICES];
};

uint8_t byte_at(const uint8_t *data, size_t size, size_t at)
{
    return at < size ? data[at] : 0;
}

fuzz_case decode(const uint8_t *data, size_t size)
{
    fuzz_case c;
    uint8_t scene = byte_at(data, size, 0), set = byte_at(data, size, 1),
            sizes = byte_at(data, size, 2);
    c.slices = (scene & 3) + 1;
    c.source = SOURCES[(scene >> 2) & 7];
    c.dest = DESTINATIONS[(scene >> 5) & 3];
    c.existing = (scene & 0x80) != 0;
    c.name = set & 7;
    c.key = KEYS[(set >> 3) & 7];
    c.attributes = ATTRIBUTES[set >> 6];
    c.total = sizes & 3;
    c.times = (sizes >> 2) & 3;
    c.seed = sizes >> 4;
    for (int i = 0; i < MAX_SLICES; i++) {
        uint8_t a = byte_at(data, size, 3 + 2 * i), b = byte_at(data, size, 4 + 2 * i);
        slice_choice &s = c.slice[i];
        s.length = DATA_LENGTHS[a & 7];
        int last = (a >> 3) & 3;
        s.last = last == 0 ? -1 : last - 1;
        s.missing = (a & 0x20) != 0;
        s.cut = (a >> 6) == 3 ? 0 : a >> 6;
        s.other = (other_field)(b & 7);
        s.seal = (seal_choice)((b >> 3) & 7);
    }
    return c;
}

std::string describe(const fuzz_case &c)
{
    std::string text = std::to_string(c.slices) + " slice(s), source " + c.source.label +
                       ", destination " + DEST_LABELS[c.dest] + ", name \"" + NAMES[c.name] +
                       "\"" + (c.existing ? ", a file already there" : "") + ", key " +
                       KEY_LABELS[key_index(c.key)] + ", total " +
                       TOTAL_LABELS[c.total];
    for (int i = 0; i < c.slices; i++) {
        const slice_choice &s = c.slice[i];
        text += "\n  slice " + std::to_string(i) + ": ";
        if (s.missing) {
            text += "missing";
            continue;
        }
        text += std::to_string(s.length) + " bytes";
        if (s.last >= 0)
            text += ", last flag " + std::to_string(s.last);
        if (s.cut == 1)
            text += ", header cut short";
        if (s.cut == 2)
            text += ", name without end";
        if (s.other != SAME)
            text += std::string(", ") + OTHER_LABELS[s.other];
        if (s.seal != NO_SEAL)
            text += std::string(", ") + SEAL_LABELS[s.seal];
    }
    return text;
}

std::string work, sets, out, link_to_sets;

void empty_folder(const std::string &folder)
{
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ignored)) {
        chmod(entry.path().c_str(), 0600);
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

void remove_work(void)
{
    remove_scratch_folder(work);
}

void write_or_abort(const std::string &path, const std::string &bytes)
{
    if (!write_file(path, bytes)) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        abort();
    }
}

// Seals a whole header as `choice` says, for slice `index`.
void seal_header(unsigned char *header, seal_choice choice, int index, uint32_t data_offset,
                 const std::string &data)
{
    slice_seal seal;
    memset(seal.set_identity, choice == SEAL_OTHER_SET ? 0x5A : 0xA5, SET_IDENTITY_SIZE);
    seal.slice_index = (uint8_t)(index + (choice == SEAL_OTHER_INDEX ? 1 : 0));
    seal.data_offset = data_offset + (choice == SEAL_OTHER_OFFSET ? 1 : 0);
    seal.data_checksum = checksum_data(0, (const unsigned char *)data.data(), data.size()) ^
                         (choice == SEAL_OTHER_DATA ? 1u : 0u);
    put_seal(header, seal);
    if (choice == SEAL_BROKEN_AFTER)
        header[29] ^= 0x01;  // the size, as a changed header would carry
}

// Writes the set the case describes; returns the first slice's path.
std::string write_case(const fuzz_case &c)
{
    original_file original;
    original.name = "BIG.DAT";
    original.attributes = c.attributes;
    const int64_t seconds[4] = {1300000000, 946684800, 1700000000, 86400};
    original.creation_time = filetime_from_unix(seconds[c.times] - 3600, 100);
    original.last_write_time = filetime_from_unix(seconds[c.times], 1234500);
    original.last_access_time = filetime_from_unix(seconds[c.times] + 60, 7000);

    size_t sum = 0;
    for (int i = 0; i < c.slices; i++)
        sum += c.slice[i].length;
    uint32_t total = (uint32_t)sum;
    if (c.total == 1)
        total = (uint32_t)sum + 1;
    else if (c.total == 2)
        total = sum > 0 ? (uint32_t)sum - 1 : 0;
    else if (c.total == 3)
        total = 0;

    uint32_t offset = 0;  // of the slice's data, in the set as planned
    for (int i = 0; i < c.slices; i++) {
        const slice_choice &s = c.slice[i];
        uint32_t data_offset = offset;
        offset += (uint32_t)s.length;
        if (s.missing)
            continue;
        planned_slice slice = plan_slice_header(original, (uint32_t)i, (size_t)c.slices, total);
        slice.file_name = NAMES[c.name];
        if (s.last >= 0)
            slice.last_slice = (uint8_t)s.last;
        slice.terminate_name = s.cut != 2;
        const uint32_t other_seconds = 86400 * 3;
        switch (s.other) {
        case SAME:
            break;
        case OTHER_NAME:
            slice.file_name = "OTHER.DAT";
            break;
        case OTHER_SIZE:
            slice.total_size = total + 1000;
            break;
        case OTHER_CREATION:
            slice.creation_time.dwLowDateTime += 10000000;
            break;
        case OTHER_LAST_WRITE:
            slice.last_write_time.dwLowDateTime += 10000000;
            break;
        case OTHER_LAST_ACCESS:
            slice.last_access_time.dwLowDateTime += 10000000;
            break;
        case OTHER_ATTRIBUTES:
            slice.attributes ^= FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
            break;
        case OTHER_BACKUP:
            slice.creation_time = filetime_from_unix(seconds[c.times] + other_seconds, 0);
            slice.last_write_time = filetime_from_unix(seconds[c.times] + other_seconds, 0);
            slice.last_access_time = slice.last_write_time;
            break;
        }
        // Every slice's piece differs from every other's, so a piece out of
        // place or twice shows.
        slice.data.resize(s.length);
        for (size_t j = 0; j < s.length; j++)
            slice.data[j] = (char)(c.seed * 29 + i * 101 + j * 7 + (j >> 8));
        if (s.seal == FILLER)
            slice.filler_seed = (uint32_t)(c.seed * 7 + i + 1);
        unsigned char header[SLICE_HEADER_SIZE];
        encode_slice_header(slice, header);
        if (s.seal != NO_SEAL && s.seal != FILLER && s.cut == 0)
            seal_header(header, s.seal, i, data_offset, slice.data);
        std::string bytes((const char *)header, s.cut == 1 ? 200 : SLICE_HEADER_SIZE);
        if (s.cut != 1)
            bytes += slice.data;
        write_or_abort(sets + "/" + slice.name, bytes);
    }
    return sets + "/BIG.D00";
}

// The slices a restore of a whole set reads: up to the first marked last.
int slices_read(const fuzz_case &c)
{
    for (int i = 0; i < c.slices; i++) {
        int last = c.slice[i].last < 0 ? (i + 1 == c.slices ? 1 : 0) : c.slice[i].last;
        if (last == 1)
            return i + 1;
    }
    return c.slices;
}

// True when the slices read carry no seal, or all one set's seal, each
// fitting its place and data. The first slice's seal names the set, so a
// seal of another cut there is no fault.
bool seals_fit(const fuzz_case &c)
{
    enum { UNSEALED, SET, OTHER_SET, NOT_FITTING } first = UNSEALED;
    for (int i = 0; i < slices_read(c); i++) {
        const slice_choice &s = c.slice[i];
        auto kind = s.cut != 0 || s.seal == NO_SEAL || s.seal == FILLER ? UNSEALED
                    : s.seal == SEALED                                  ? SET
                    : s.seal == SEAL_OTHER_SET                          ? OTHER_SET
                                                                        : NOT_FITTING;
        if (kind == NOT_FITTING || (i > 0 && kind != first))
            return false;
        first = i == 0 ? kind : first;
    }
    return true;
}

std::string dest_folder_of(const fuzz_case &c)
{
    return c.dest == DEST_OUT ? out : c.dest == DEST_SETS ? sets : link_to_sets;
}

std::string source_of(const fuzz_case &c)
{
    switch (c.source.form) {
    case FOLDER:
        return sets;
    case FOLDER_SLASH:
        return sets + "/";
    case SLICE_NAME:
        return sets + "/" + slice_name_for("BIG.DAT", (uint32_t)c.source.index);
    case ORIGINAL_NAME:
        break;
    }
    return sets + "/BIG.DAT";
}

// A file already at the destination: one the run may not touch without a
// yes. Not made where a slice lies already.
void place_existing(const fuzz_case &c)
{
    std::string path = dest_folder_of(c) + "/" + NAMES[c.name];
    struct stat st;
    if (!c.existing || lstat(path.c_str(), &st) == 0)
        return;
    write_or_abort(path, "an older file, kept unless the answer is yes\n");
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A whole set whose name any folder takes, with nothing in its way or the
// way given up by a yes, must be restored.
bool must_succeed(const fuzz_case &c, const restore_scene &scene)
{
    bool yes = c.key == 'y' || c.key == 'Y';
    return scene.model.whole && c.name < PLAIN_NAMES && (!scene.had_dest || yes) && seals_fit(c);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    work = make_scratch_folder("fuzz", true);
    if (work.empty())
        abort();
    atexit(remove_work);
    sets = work + "/sets";
    out = work + "/out";
    link_to_sets = work + "/link";
    if (mkdir(sets.c_str(), 0700) != 0 || mkdir(out.c_str(), 0700) != 0 ||
        symlink("sets", link_to_sets.c_str()) != 0)
        abort();
    // The restore's messages would drown the fuzzer's own.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    empty_folder(sets);
    empty_folder(out);
    fuzz_case c = decode(data, size);
    std::string first_slice = write_case(c);
    place_existing(c);
    std::string source = source_of(c), dest = dest_folder_of(c);
    restore_scene scene = take_scene(first_slice, dest);

    std::set<int> descriptors = open_descriptors();
    fault_plan plan;  // fails nothing: only the key is scripted
    plan.keys.push_back({c.key, nullptr});
    install_faulty_platform(plan);
    std::string program = "knitpack";
    char *argv[] = {&program[0], &source[0], &dest[0], nullptr};
    int status = run_front_end(3, argv);
    fault_record record = remove_faulty_platform();
    fflush(stdout);

    std::vector<std::string> broken = check_restore(scene, status, yes_was_read(record));
    if (open_descriptors() != descriptors)
        broken.push_back("a descriptor was left open");
    for (const std::string &breach : unflushed_outputs(record, status == 0))
        broken.push_back(breach);
    if (status == 0 && !seals_fit(c))
        broken.push_back("restored, though a seal does not fit its slice or set");
    if (must_succeed(c, scene) && status != 0)
        broken.push_back("a whole set with a free destination ended with status " +
                         std::to_string(status));
    if (!broken.empty()) {
        fprintf(stderr, "\n%s\nexit status %d\n", describe(c).c_str(), status);
        for (const std::string &rule : broken)
            fprintf(stderr, "BROKEN: %s\n", rule.c_str());
        abort();
    }
    return 0;
}
