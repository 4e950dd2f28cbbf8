// restore_oracle.cpp -- the right answer read from the slices, and the
// checks of a run against it.
#include "tests/support/restore_oracle.h"

#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/basics.h"

namespace {

// The header's layout, read here on its own rather than through the
// program's decoder.
const size_t HEADER_SIZE = 309;
// The name field runs to the very end of the header, 37 + 272 = 309, so a slice of at least
// HEADER_SIZE bytes holds all of it. Bytes 33 to 36, between the size and the name, are not read.
const size_t NAME_OFFSET = 37;
const size_t NAME_FIELD_SIZE = 272;
// The highest index two decimal digits can write, which is all with_index has room for.
const int LAST_INDEX = 99;
const uint32_t READ_ONLY = 0x01;
// The 11644473600 seconds from 1601 to 1970, times 10000000 steps of 100 ns.
const int64_t UNIX_EPOCH_TICKS = 116444736000000000LL;

// `last` keeps the raw byte: only the value 1 marks the last slice, and a 2, say, leaves the set
// open.
struct header_fields {
    unsigned last;
    uint32_t attributes;
    uint64_t creation_time, last_access_time, last_write_time;
    uint32_t total_size;
    std::string file_name;
};

// Works from the highest byte down, so bytes 2C 01 00 00 give 0x012C, 300. The cast to unsigned
// char keeps a byte of 0x80 or more from spreading its sign over the value. The caller must see
// that offset + count lies within `bytes`.
uint64_t little_endian(const std::string &bytes, size_t offset, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; i--)
        value = value << 8 | (unsigned char)bytes[offset + i];
    return value;
}

// Needs HEADER_SIZE bytes and a zero within the name field; model_from checks both before calling.
header_fields read_header(const std::string &bytes)
{
    header_fields h;
    h.last = (unsigned char)bytes[0];
    h.attributes = (uint32_t)little_endian(bytes, 1, 4);
    h.creation_time = little_endian(bytes, 5, 8);
    h.last_access_time = little_endian(bytes, 13, 8);
    h.last_write_time = little_endian(bytes, 21, 8);
    h.total_size = (uint32_t)little_endian(bytes, 29, 4);
    // The copy stops at the first zero; with none in the field it would run on into the slice's
    // data.
    h.file_name = std::string(bytes.c_str() + NAME_OFFSET);
    return h;
}

// Overwrites the last two characters, so the path needs at least two and the index must be 0 to
// 99: "BIG.D00" with 7 gives "BIG.D07".
std::string with_index(const std::string &path, int index)
{
    std::string result = path;
    result[result.size() - 2] = (char)('0' + index / 10);
    result[result.size() - 1] = (char)('0' + index % 10);
    return result;
}

std::string slice_label(int index)
{
    return std::string("slice ") + (char)('0' + index / 10) + (char)('0' + index % 10);
}

// Which of the fields one set shares differ between two headers, as
// "its size differs"; empty when none does.
std::string differences(const header_fields &first, const header_fields &later)
{
    // Last-access time and attributes are left out: they may vary within a set, and the model
    // takes them from the last slice it accepts.
    std::vector<std::string> fields;
    if (later.file_name != first.file_name)
        fields.push_back("file name");
    if (later.total_size != first.total_size)
        fields.push_back("size");
    if (later.creation_time != first.creation_time)
        fields.push_back("creation time");
    if (later.last_write_time != first.last_write_time)
        fields.push_back("last-write time");
    if (fields.empty())
        return "";
    std::string text = "its " + fields[0];
    // Two fields read "its size and creation time differ"; three read "its file name, size and
    // creation time differ".
    for (size_t i = 1; i < fields.size(); i++)
        text += (i + 1 < fields.size() ? ", " : " and ") + fields[i];
    return text + (fields.size() == 1 ? " differs" : " differ");
}

// Anything finer than 100 ns is cut off: 1 s and 250 ns after 1970 gives UNIX_EPOCH_TICKS +
// 10000002.
int64_t ticks_of(const struct timespec &time)
{
    return (int64_t)time.tv_sec * 10000000 + time.tv_nsec / 100 + UNIX_EPOCH_TICKS;
}

// Exact to the nanosecond, unlike ticks_of, since both times come from the file system and none
// from a header.
bool same_time(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A file held against the content it should have, read in pieces: a whole
// copy of each file after every run would cost more than the run.
struct comparison {
    bool found = false;
    uint64_t size = 0;
    uint64_t common = 0;  // bytes from the start that match
};

// Counts the file's full size but only the matching bytes at its start, so `common` is also the
// position of the first difference. A file that cannot be opened leaves `found` false.
comparison compare_file(const std::string &path, const std::string &expected)
{
    comparison result;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return result;
    result.found = true;
    // Static, so every call shares this one buffer and calls must not overlap.
    static char chunk[65536];
    bool matching = true;
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        if (matching) {
            // Zero once the file has outgrown the expected content, which also keeps the
            // subtraction from wrapping. With 100 bytes expected and 150 read at once, span and
            // same are 100, matching turns false, and the result is size 150, common 100.
            size_t left = expected.size() > result.size ? expected.size() - result.size : 0;
            size_t span = (size_t)n < left ? (size_t)n : left;
            size_t same = 0;
            // The byte-by-byte walk runs only when memcmp has found a difference, so it must stop
            // within the span.
            if (memcmp(chunk, expected.data() + result.size, span) == 0)
                same = span;
            else
                while (chunk[same] == expected[result.size + same])
                    same++;
            result.common += same;
            matching = same == (size_t)n;
        }
        // Reading goes on after a mismatch so that the size is the whole file's.
        result.size += (uint64_t)n;
    }
    close(fd);
    return result;
}

// Both tests are needed: a file cut short has common equal to its size, and an altered one can
// still have the right size.
bool holds_exactly(const comparison &file, const std::string &expected)
{
    return file.found && file.size == expected.size() && file.common == file.size;
}

// How a file differs from what it should hold, briefly.
std::string difference(const comparison &file, const std::string &expected)
{
    return std::to_string(file.size) + " bytes where the set's data has " +
           std::to_string(expected.size()) + ", the first difference at byte " +
           std::to_string(file.common);
}

// No second slash is added after one already there. dest_path and the keys of regular_files are
// both built here, so they can be compared as plain strings.
std::string joined(const std::string &folder, const std::string &name)
{
    bool separated = !folder.empty() && folder.back() == '/';
    return folder + (separated ? "" : "/") + name;
}

// The regular files in a folder (through links), by path.
std::map<std::string, file_state> regular_files(const std::string &folder)
{
    std::map<std::string, file_state> files;
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
        return files;
    while (struct dirent *entry = readdir(dir)) {
        std::string path = joined(folder, entry->d_name);
        // stat follows links, and the S_ISREG test also drops "." and "..". A folder that cannot
        // be opened gives an empty map, as an empty folder does.
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files[path] = {read_file(path), st.st_mtim};
    }
    closedir(dir);
    return files;
}

// The model, each slice's bytes taken from `known` where it holds them.
set_model model_from(const std::string &first_slice,
                     const std::map<std::string, std::string> &known)
{
    // Stops at the first slice that breaks a rule but keeps the data joined so far, against which
    // check_restore judges what a failed run left behind.
    set_model model;
    if (first_slice.size() < 2) {
        model.why_not = "no slice 00 can be named";
        return model;
    }
    header_fields first;
    for (int index = 0; index <= LAST_INDEX; index++) {
        std::string path = with_index(first_slice, index);
        // take_scene hands in the bytes it has already read, so the model and the later check of
        // the slices rest on the same content. A slice not in the map is still looked for on disk.
        auto held = known.find(path);
        bool found = held != known.end();
        std::string fresh = found ? "" : read_file(path, &found);
        const std::string &bytes = held != known.end() ? held->second : fresh;
        std::string label = slice_label(index);
        if (!found) {
            model.why_not = label + " is missing";
            return model;
        }
        // Exactly 309 bytes pass: a slice may be a header without data.
        if (bytes.size() < HEADER_SIZE) {
            model.why_not = label + "'s header is cut short";
            return model;
        }
        // The zero must lie in the field itself; one further on, in the data, does not count.
        if (memchr(bytes.data() + NAME_OFFSET, 0, NAME_FIELD_SIZE) == nullptr) {
            model.why_not = label + "'s name has no end";
            return model;
        }
        header_fields header = read_header(bytes);
        if (index == 0) {
            first = header;
            model.has_first = true;
            model.file_name = header.file_name;
            model.total_size = header.total_size;
            // The size is only the header's claim, up to 4 GiB, so space is set aside in advance
            // only below 16 MiB; beyond that the string grows with the data really found.
            model.data.reserve(header.total_size < (1u << 24) ? header.total_size : 0);
        } else {
            std::string fields = differences(first, header);
            if (!fields.empty()) {
                model.why_not = label + " is of another set: " + fields;
                return model;
            }
        }
        size_t data_size = bytes.size() - HEADER_SIZE;
        // Tested before the append, so model.data never outgrows the total: with 200 of 249 bytes
        // held, a slice of 50 is refused and the 200 stay.
        if (model.data.size() + data_size > first.total_size) {
            model.why_not = label + " holds more data than the set lacks";
            return model;
        }
        // The data complete, the one slice still allowed must end the set.
        if (index > 0 && model.data.size() == first.total_size && header.last != 1) {
            // Slice 00 is exempt, because for an empty original the 0 bytes held equal the total
            // before any slice is read.
            model.why_not = label + " follows the whole data but is not marked last";
            return model;
        }
        model.data.append(bytes, HEADER_SIZE, std::string::npos);
        // Overwritten by each accepted slice, so the last one wins; a refused slice has returned
        // before this and leaves no trace.
        model.last_access_time = header.last_access_time;
        model.last_write_time = header.last_write_time;
        model.attributes = header.attributes;
        // Too much data was refused above, so a slice marked last either completes the total or
        // falls short of it.
        if (header.last == 1) {
            if (model.data.size() == first.total_size)
                model.whole = true;
            else
                model.why_not = label + " is marked last with only " +
                                std::to_string(model.data.size()) + " of " +
                                std::to_string(first.total_size) + " bytes";
            return model;
        }
    }
    // Reached only when all of 00 to 99 were accepted and none was marked last.
    model.why_not = "no slice up to 99 is marked last";
    return model;
}

}  // namespace

set_model model_slice_set(const std::string &first_slice)
{
    return model_from(first_slice, {});
}

// The order matters: the slices' bytes feed the model, and the model's file name is needed for
// dest_path.
restore_scene take_scene(const std::string &first_slice, const std::string &dest_folder)
{
    restore_scene scene;
    scene.first_slice = first_slice;

    size_t slash = first_slice.rfind('/');
    std::string folder = slash == std::string::npos ? "." : first_slice.substr(0, slash);
    std::string base = slash == std::string::npos ? first_slice : first_slice.substr(slash + 1);
    std::string prefix = base.substr(0, base.size() >= 2 ? base.size() - 2 : 0);
    // A base name under two characters opens no folder and skips the loop, so the digit tests on
    // the last two characters never index before the start of a name.
    DIR *dir = base.size() >= 2 ? opendir(folder.c_str()) : nullptr;
    while (dir != nullptr) {
        struct dirent *entry = readdir(dir);
        if (entry == nullptr) {
            closedir(dir);
            break;
        }
        std::string name = entry->d_name;
        std::string path = joined(folder, name);
        struct stat st;
        // For "BIG.D00" this takes BIG.D07 and BIG.D42 but not BIG.D0A. Slices past the one marked
        // last are taken too, so check_restore guards them as well.
        if (name.size() == base.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            isdigit((unsigned char)name[name.size() - 2]) &&
            isdigit((unsigned char)name[name.size() - 1]) && stat(path.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode))
            scene.slices[path] = read_file(path);
    }
    scene.model = model_from(first_slice, scene.slices);

    scene.dest_folder_files = regular_files(dest_folder);
    // Without a readable slice 00, or with an empty name in it, dest_path stays empty and every
    // file in the folder counts as another file.
    if (scene.model.has_first && !scene.model.file_name.empty()) {
        scene.dest_path = joined(dest_folder, scene.model.file_name);
        scene.had_dest = scene.dest_folder_files.count(scene.dest_path) == 1;
    }
    return scene;
}

// Goes through all the rules and gathers each breach instead of stopping at the first, so one
// wrong outcome may be named several times.
std::vector<std::string> check_restore(const restore_scene &scene, int status,
                                       bool answered_yes)
{
    std::vector<std::string> broken;
    // Besides 0, 1 and 243 to 254 nothing passes, so run_program's 127, 128 + signal and -1 are
    // all reported here.
    if (status != 0 && status != 1 && (status < 243 || status > 254))
        broken.push_back("exit status " + std::to_string(status) + " is none of the program's");

    for (const auto &slice : scene.slices) {
        comparison now = compare_file(slice.first, slice.second);
        if (!now.found)
            broken.push_back(slice.first + " is gone");
        else if (!holds_exactly(now, slice.second))
            broken.push_back(slice.first + " was changed");
    }

    // Its times before its content: reading the file may move its
    // last-access time.
    struct stat st;
    // `st` is filled only when this is true, and the checks below read it only then.
    bool dest_now = !scene.dest_path.empty() && stat(scene.dest_path.c_str(), &st) == 0 &&
                    S_ISREG(st.st_mode);
    bool as_before = false;
    if (scene.had_dest && dest_now) {
        const file_state &before = scene.dest_folder_files.at(scene.dest_path);
        // The time is compared first, so a file whose time has moved is not read. A rewrite with
        // the same bytes still counts as a change if it moved the time.
        as_before = same_time(st.st_mtim, before.last_write) &&
                    holds_exactly(compare_file(scene.dest_path, before.content), before.content);
    }
    if (scene.had_dest && !as_before && !answered_yes)
        broken.push_back("the file that was at " + scene.dest_path +
                         (dest_now ? " was changed" : " is gone") + " though no yes was given");
    for (const auto &file : scene.dest_folder_files) {
        if (file.first == scene.dest_path)
            continue;
        struct stat now;
        bool found = stat(file.first.c_str(), &now) == 0;
        if (!found || !same_time(now.st_mtim, file.second.last_write) ||
            !holds_exactly(compare_file(file.first, file.second.content), file.second.content))
            broken.push_back(file.first + (found ? " was changed" : " is gone") +
                             ", though it is not the destination");
    }

    const set_model &model = scene.model;
    if (status == 0) {
        if (!model.whole) {
            broken.push_back("exit 0, but the set is not whole: " + model.why_not);
        } else if (!dest_now) {
            broken.push_back("exit 0, but no file was restored at " + scene.dest_path);
        } else {
            comparison restored = compare_file(scene.dest_path, model.data);
            if (!holds_exactly(restored, model.data))
                broken.push_back("exit 0, but the restored file holds " +
                                 difference(restored, model.data));
            if ((uint64_t)st.st_size != model.total_size)
                broken.push_back("exit 0, but the restored file's length is not the header's " +
                                 std::to_string(model.total_size) + " bytes");
            // Both sides are in 100 ns steps since 1601; finer digits kept by the file system do
            // not count.
            if ((uint64_t)ticks_of(st.st_mtim) != model.last_write_time)
                broken.push_back("exit 0, but the restored file's last-write time is not the "
                                 "last header's");
            if ((uint64_t)ticks_of(st.st_atim) != model.last_access_time)
                broken.push_back("exit 0, but the restored file's last-access time is not the "
                                 "last header's");
            bool read_only = (model.attributes & READ_ONLY) != 0;
            // Read-only means no write bit for owner, group or others; a single one makes the file
            // writable.
            if (read_only != ((st.st_mode & 0222) == 0))
                broken.push_back(std::string("exit 0, but the restored file is ") +
                                 (read_only ? "writable" : "read-only") + " against its header");
        }
    } else if (dest_now && !as_before) {
        // After a failure only a beginning of the data may be left, an empty file included. Of 250
        // bytes, the first 100 pass; bytes 100 to 199 alone do not.
        comparison written = compare_file(scene.dest_path, model.data);
        if (written.common != written.size)
            broken.push_back("exit " + std::to_string(status) + ", and " + scene.dest_path +
                             " holds bytes that are not the set's data from its start: " +
                             difference(written, model.data));
    }
    return broken;
}
