// basics.cpp -- clock, files and scratch folders for the tests.
#include "tests/support/basics.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;

// Gives tests whole-file reads and writes, throwaway folders, a small terminal model,
// progress-line matching, and runs of a program entry inside the test process. The file helpers
// build on each other: flip_byte reads, changes one byte and writes the file anew. Both public
// stdout runs prepare a descriptor and hand it to run_with_stdout_on, which swaps descriptors 1
// and 2 for the whole process until the entry returns, so other threads must not print meanwhile.
// The two progress-line functions share one pattern text, so they agree on what a drawing is.
long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

std::string read_file(const std::string &path, bool *found)
{
    std::string content;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (found != nullptr)
        *found = fd >= 0;
    // Missing and empty files both give an empty string; only `found` tells them apart.
    if (fd < 0)
        return content;
    struct stat st;
    // Only a hint to save reallocations: the loop below reads to the end whatever size was
    // reported.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        content.reserve((size_t)st.st_size);
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        content.append(chunk, (size_t)n);
    close(fd);
    return content;
}

bool write_file(const std::string &path, const std::string &content, mode_t mode)
{
    // Unlinking first gives the path a new inode, so other hard links and descriptors already open
    // keep the old content.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < content.size()) {
        ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n <= 0)
            break;
        written += (size_t)n;
    }
    bool whole = written == content.size();
    // The mode is set last: the file is created 0600 to be writable here, and chmod, unlike open,
    // is not narrowed by the umask.
    return close(fd) == 0 && whole && chmod(path.c_str(), mode) == 0;
}

std::string pattern_bytes(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    uint32_t state = seed;
    for (size_t i = 0; i < size; i++) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat after short cycles.
        // With seed 0 the first state is 1013904223, which gives byte 0x3C.
        bytes[i] = (char)(state >> 24);
    }
    return bytes;
}

bool flip_byte(const std::string &path, size_t at)
{
    bool found = false;
    std::string bytes = read_file(path, &found);
    if (!found || at >= bytes.size())
        return false;
    // XOR with a nonzero value always changes the byte, and a second flip at the same place
    // restores it. The rewritten file gets write_file's default mode, not its former one.
    bytes[at] = (char)(bytes[at] ^ 0x5A);
    return write_file(path, bytes);
}

// Does not descend: a subfolder appears under its name with empty content, since reading a
// directory as a file yields no bytes.
std::map<std::string, std::string> folder_contents(const std::string &folder)
{
    std::map<std::string, std::string> contents;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        contents[entry.path().filename().string()] = read_file(entry.path().string());
    return contents;
}

std::vector<std::string> names_in(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::set<int> open_descriptors()
{
    std::set<int> open;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return open;
    while (struct dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            open.insert(atoi(entry->d_name));
    }
    // The listing includes the descriptor opendir itself uses, which is gone once this returns.
    open.erase(dirfd(dir));
    closedir(dir);
    return open;
}

bool is_program(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string find_on_path(const std::string &name)
{
    const char *path = getenv("PATH");
    std::stringstream folders(path == nullptr ? "" : path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && is_program(folder + "/" + name))
            return folder + "/" + name;
    }
    return "";
}

std::string make_scratch_folder(const std::string &tag, bool in_memory)
{
    struct stat shm;
    bool memory = in_memory && stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) &&
                  access("/dev/shm", W_OK | X_OK) == 0;
    std::string pattern = std::string(memory ? "/dev/shm" : "/tmp") + "/knitpack-" + tag + "-XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` becomes the real path.
    if (mkdtemp(&pattern[0]) == nullptr)
        return "";
    return pattern;
}

void remove_scratch_folder(const std::string &path)
{
    if (path.empty())
        return;
    std::error_code ignored;
    // A folder without write or search permission would keep its entries.
    for (auto entry = fs::recursive_directory_iterator(
             path, fs::directory_options::skip_permission_denied, ignored);
         entry != fs::recursive_directory_iterator(); entry.increment(ignored)) {
        // Runs before the increment that would enter the folder, so a locked one is opened up in
        // time. Links are left out because changing permissions through one would alter its
        // target, perhaps outside the scratch folder.
        if (entry->is_directory(ignored) && !entry->is_symlink(ignored))
            fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path, ignored);
}

std::vector<std::string> terminal_screen(const std::string &text, size_t width)
{
    std::vector<std::string> rows(1);
    size_t row = 0, column = 0;
    for (char c : text) {
        if (c == '\r') {
            column = 0;
            continue;
        }
        // The wrap waits for the next character. At width 3, "abc\rX" stays on one row as "Xbc",
        // "abcd" gives "abc" and "d", and "abc\nd" moves down once, not twice.
        if (c == '\n' || column == width) {
            if (++row == rows.size())
                rows.push_back("");
            column = 0;
            if (c == '\n')
                continue;
        }
        if (rows[row].size() <= column)
            rows[row].resize(column + 1, ' ');
        rows[row][column++] = c;
    }
    // For an all-blank row the search gives npos, and npos + 1 is 0, so the whole row is erased.
    for (std::string &line : rows)
        line.erase(line.find_last_not_of(' ') + 1);
    return rows;
}

// Runs a program's entry with standard output on `out` (closed here) and
// standard error into `error`.
static int run_with_stdout_on(int out, int (*program)(int argc, char **argv),
                              std::vector<std::string> arguments, std::string *error)
{
    FILE *captured = tmpfile();
    if (captured == nullptr) {
        close(out);
        *error = "no temporary file for standard error";
        return -1;
    }
    // Text still buffered belongs to the real output and must leave before the descriptors change.
    fflush(stdout);
    fflush(stderr);
    int saved_out = dup(1);
    int saved_error = dup(2);
    dup2(out, 1);
    close(out);
    dup2(fileno(captured), 2);
    clearerr(stdout);
    std::vector<char *> argv;
    for (std::string &word : arguments)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    int status = program((int)arguments.size(), argv.data());
    // Must come before the descriptors are restored: buffered text the entry left behind would
    // otherwise reach the real output.
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out, 1);
    close(saved_out);
    dup2(saved_error, 2);
    close(saved_error);
    // A failed write leaves the stream's error flag set, which would make later, unrelated output
    // look failed.
    clearerr(stdout);
    clearerr(stderr);
    error->clear();
    // Descriptor 2 shared this file's offset, which now stands after the captured text.
    rewind(captured);
    char chunk[256];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, captured)) > 0)
        error->append(chunk, got);
    fclose(captured);
    return status;
}

int run_with_stdout_full(int (*program)(int argc, char **argv),
                         std::vector<std::string> arguments, std::string *error)
{
    int full = open("/dev/full", O_WRONLY);
    if (full < 0) {
        *error = "/dev/full cannot be opened";
        return -1;
    }
    return run_with_stdout_on(full, program, std::move(arguments), error);
}

int run_with_stdout_room(int (*program)(int argc, char **argv),
                         std::vector<std::string> arguments, size_t room,
                         std::string *written, std::string *error)
{
    written->clear();
    // A file in memory that may not grow past `room` bytes: a write that
    // would end beyond them fails, once it has taken what room is left (or
    // whole, as some kernels have it).
    int device = memfd_create("stdout-room", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (device < 0 || ftruncate(device, (off_t)room) != 0 ||
        fcntl(device, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK) != 0) {
        if (device >= 0)
            close(device);
        *error = "no device with room for " + std::to_string(room) + " bytes";
        return -1;
    }
    // run_with_stdout_on closes the descriptor it is given, so a duplicate goes there and `device`
    // remains for reading back.
    int out = dup(device);
    if (out < 0) {
        close(device);
        *error = "no second descriptor for the device";
        return -1;
    }
    int status = run_with_stdout_on(out, program, std::move(arguments), error);
    // The descriptors share one offset: it ends where the last write that
    // was taken ended.
    off_t end = lseek(device, 0, SEEK_CUR);
    // The file is `room` bytes long from the start, so its size says nothing. With room 10 and 4
    // bytes taken, the offset is 4 and the zero filler after it is left out.
    written->resize(end > 0 ? (size_t)end : 0);
    if (!written->empty() && pread(device, &(*written)[0], written->size(), 0) != end)
        *error += "the device cannot be read back";
    close(device);
    return status;
}

static const char SIZE[] = "[0-9]+(\\.[0-9])? (B|KiB|MiB|GiB)";

// Kept as text so it can also be embedded in a larger pattern. It matches, for example, "\rSlice
// 01: 1.5 MiB of 3.0 MiB (50%), 2.0 MiB/s" with its trailing blanks.
static std::string drawing_source()
{
    return std::string("\rSlice [0-9]{2}: ") + SIZE + " of " + SIZE + " \\([0-9]{1,3}%\\), " +
           SIZE + "/s *";
}

// Compiled once and kept for the process, as the iterators in drawings hold a pointer to it.
static const std::regex &drawing_pattern()
{
    static const std::regex pattern(drawing_source());
    return pattern;
}

int drawings(const std::string &text)
{
    return (int)std::distance(
        std::sregex_iterator(text.begin(), text.end(), drawing_pattern()),
        std::sregex_iterator());
}

std::string without_progress(const std::string &text)
{
    // Drawn, perhaps drawn again, then erased with nothing in between: a
    // drawing left standing, or text written over the line, stays to be seen.
    static const std::regex shown_and_erased("(" + drawing_source() + ")+\r +\r");
    return std::regex_replace(text, shown_and_erased, "");
}
