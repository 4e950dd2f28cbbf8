// stream_slice_set.cpp -- write a slice set from an original of up to
// 4 GiB - 1 bytes without holding it in memory. Blocks of zeros are skipped
// with a seek, so a sparse original gives sparse slices.
//
// usage: stream_slice_set ORIGINAL FOLDER SIZES [ACCESS_TIME WRITE_TIME [read-only]]
//   SIZES  N: slices of N data bytes, the last one shorter;
//          N1,N2,...: one slice per number, adding up to the original's size
//   times  Unix seconds with up to 7 decimals, e.g. 1600000000.1234567;
//          without them the original's own times are taken
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/slice_writer.h"

namespace {

// Cuts one original into slice files, each a header followed by its share of the data, while
// holding only one block of data in memory. main opens and measures the original, gathers its
// name, attributes and times, and has plan_sizes turn the size argument into a list of data sizes.
// It then reads the original once from front to back through a single descriptor, so slices must
// be written in list order. Every failure past the usage check ends in die.
const uint64_t LARGEST_TOTAL = 0xFFFFFFFFull;
// The slice's own size is read as 32 bits, header included.
const uint64_t LARGEST_SLICE_DATA = 0xFFFFFFFFull - SLICE_HEADER_SIZE;
const size_t MAX_SLICES = 100;
// Also the grain of the holes: a run of zeros is skipped only where it fills a whole block,
// counted from the start of the slice's data.
const size_t BLOCK = 1 << 20;

// Ends the process with status 1, so callers need no error path after it. Slices already written
// stay in the folder.
[[noreturn]] void die(const std::string &message)
{
    fprintf(stderr, "stream_slice_set: %s\n", message.c_str());
    exit(1);
}

// Digits only, so signs, blanks and empty text are refused. At most 19 digits are taken because
// the largest such number, 9999999999999999999, still fits in 64 bits and strtoull cannot
// overflow. On failure *value is left untouched.
bool parse_count(const std::string &text, uint64_t *value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 19)
        return false;
    *value = strtoull(text.c_str(), NULL, 10);
    return true;
}

std::vector<uint64_t> plan_sizes(const std::string &listed, uint64_t total)
{
    std::vector<uint64_t> sizes;
    if (listed.find(',') == std::string::npos) {
        uint64_t each = 0;
        if (!parse_count(listed, &each) || each == 0)
            die("slice size must be a positive number of bytes: " + listed);
        uint64_t left = total;
        // Strictly greater, so an exact multiple leaves no empty slice at the end: 8 bytes by 4
        // gives 4 and 4, while 10 by 4 gives 4, 4 and 2. An empty original still gets one slice of
        // 0 bytes.
        while (left > each) {
            sizes.push_back(each);
            left -= each;
        }
        sizes.push_back(left);
        return sizes;
    }
    uint64_t sum = 0;
    size_t start = 0;
    // The end itself is included so that a trailing comma yields one more, empty piece, which
    // parse_count refuses. After the last number, start is size + 1 and the loop ends. A 0 in the
    // list is accepted and gives a slice without data.
    while (start <= listed.size()) {
        size_t comma = listed.find(',', start);
        if (comma == std::string::npos)
            comma = listed.size();
        uint64_t size = 0;
        if (!parse_count(listed.substr(start, comma - start), &size))
            die("bad slice size list: " + listed);
        sizes.push_back(size);
        sum += size;
        start = comma + 1;
    }
    if (sum != total)
        die("the slice sizes add up to " + std::to_string(sum) + ", the original holds " +
            std::to_string(total));
    return sizes;
}

// "S" or "S.FFFFFFF": FILETIME keeps 100 ns, so more digits would be lost.
FILETIME parse_time(const std::string &text)
{
    size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    uint64_t seconds = 0;
    uint64_t ticks = 0;
    if (!parse_count(whole, &seconds) || fraction.size() > 7 ||
        (!fraction.empty() && !parse_count(fraction, &ticks)))
        die("a time must be Unix seconds with up to 7 decimals: " + text);
    // Scales the digits to units of 100 ns: "5" becomes 5000000 after six rounds, which is
    // 500000000 ns below. The largest, 9999999, makes 999999900 ns and fits in 32 bits.
    for (size_t i = fraction.size(); i < 7; i++)
        ticks *= 10;
    return filetime_from_unix((int64_t)seconds, (uint32_t)(ticks * 100));
}

void write_all(int fd, const char *bytes, size_t count, const std::string &path)
{
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno and would loop forever if retried, so it is
        // reported as a full disk.
        if (n <= 0)
            die("cannot write " + path + ": " + strerror(n < 0 ? errno : ENOSPC));
        bytes += n;
        count -= (size_t)n;
    }
}

void read_all(int fd, char *bytes, size_t count, const std::string &path)
{
    while (count > 0) {
        ssize_t n = read(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            die("cannot read " + path + ": " + strerror(errno));
        // The sizes were planned from the length fstat gave, so an early end means the original
        // shrank meanwhile.
        if (n == 0)
            die(path + " ended early");
        bytes += n;
        count -= (size_t)n;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 6 && argc != 7) {
        fprintf(stderr, "usage: stream_slice_set ORIGINAL FOLDER SIZES "
                        "[ACCESS_TIME WRITE_TIME [read-only]]\n");
        return 2;
    }
    const std::string original_path = argv[1];
    const std::string folder = argv[2];
    int in = open(original_path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (in < 0 || fstat(in, &status) != 0)
        die("cannot read " + original_path + ": " + strerror(errno));
    const uint64_t total = (uint64_t)status.st_size;
    // This bound is what lets total be narrowed to 32 bits for plan_slice_header.
    if (total > LARGEST_TOTAL)
        die("the original holds more than 4 GiB - 1 bytes");

    original_file original;
    size_t slash = original_path.find_last_of('/');
    original.name = slash == std::string::npos ? original_path : original_path.substr(slash + 1);
    if (original.name.size() < 2 || original.name.size() >= FILE_NAME_FIELD_SIZE)
        die("the original's name needs 2 to 271 characters");
    original.attributes = FILE_ATTRIBUTE_ARCHIVE;
    if (argc >= 6) {
        original.last_access_time = parse_time(argv[4]);
        original.last_write_time = parse_time(argv[5]);
        if (argc == 7) {
            if (strcmp(argv[6], "read-only") != 0)
                die(std::string("unknown attribute: ") + argv[6]);
            original.attributes |= FILE_ATTRIBUTE_READONLY;
        }
    } else {
        original.last_write_time =
            filetime_from_unix(status.st_mtim.tv_sec, (uint32_t)status.st_mtim.tv_nsec);
        original.last_access_time =
            filetime_from_unix(status.st_atim.tv_sec, (uint32_t)status.st_atim.tv_nsec);
        // Read-only here means that no write bit is set for owner, group or others.
        if ((status.st_mode & 0222) == 0)
            original.attributes |= FILE_ATTRIBUTE_READONLY;
    }
    // No settable creation time exists here; the last write stands in for it.
    original.creation_time = original.last_write_time;

    std::vector<uint64_t> sizes = plan_sizes(argv[3], total);
    // Checked before the first slice is created, so a refused plan leaves nothing in the folder.
    if (sizes.size() > MAX_SLICES)
        die(std::to_string(sizes.size()) + " slices needed; a set holds at most 100");

    std::vector<char> block(BLOCK);
    const std::vector<char> zeros(BLOCK, 0);
    for (size_t i = 0; i < sizes.size(); i++) {
        if (sizes[i] > LARGEST_SLICE_DATA)
            die("slice " + std::to_string(i) + " would be larger than 4 GiB - 1 bytes");
        planned_slice slice =
            plan_slice_header(original, (uint32_t)i, sizes.size(), (uint32_t)total);
        unsigned char header[SLICE_HEADER_SIZE];
        encode_slice_header(slice, header);

        std::string path = folder + "/" + slice.name;
        // Truncation matters for more than length: skipped zero blocks are never written, so bytes
        // of an older file would otherwise show through them.
        int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out < 0)
            die("cannot create " + path + ": " + strerror(errno));
        write_all(out, (const char *)header, SLICE_HEADER_SIZE, path);
        for (uint64_t left = sizes[i]; left > 0;) {
            // The last step is whatever remains: 2.5 MiB of data goes as 1, 1 and 0.5 MiB.
            size_t step = left < BLOCK ? (size_t)left : BLOCK;
            read_all(in, block.data(), step, original_path);
            if (memcmp(block.data(), zeros.data(), step) == 0) {
                if (lseek(out, (off_t)step, SEEK_CUR) < 0)
                    die("cannot seek in " + path + ": " + strerror(errno));
            } else {
                write_all(out, block.data(), step, path);
            }
            left -= step;
        }
        // A hole at the end exists only once the size says so.
        if (ftruncate(out, (off_t)(SLICE_HEADER_SIZE + sizes[i])) != 0 || close(out) != 0)
            die("cannot finish " + path + ": " + strerror(errno));
        // Printed only after the size is set and the close succeeded, so a listed name is a
        // finished slice.
        printf("%s\n", slice.name.c_str());
    }
    close(in);
    return 0;
}
