// basics.h -- the clock, file and scratch-folder helpers every suite shares.
#ifndef KNITPACK_TESTS_BASICS_H
#define KNITPACK_TESTS_BASICS_H

#include <stddef.h>
#include <sys/types.h>

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

// Milliseconds on the monotonic clock.
long long now_ms();

// A file's whole content; empty, with *found false, when it cannot be read.
std::string read_file(const std::string &path, bool *found = nullptr);

// A fresh file (whatever was at the path goes first, so a read-only one is
// no obstacle) holding `content`, with `mode`; false when it cannot be made.
bool write_file(const std::string &path, const std::string &content, mode_t mode = 0644);

// Flips one byte of the file at `at`, as a bad sector would; false when
// the file is not that long or cannot be written again.
bool flip_byte(const std::string &path, size_t at);

// `size` bytes that look random, the same for the same seed.
std::string pattern_bytes(size_t size, uint32_t seed = 0x9E3779B9u);

// Each file's name in `folder` and its whole content.
std::map<std::string, std::string> folder_contents(const std::string &folder);

// The names in `folder`, sorted.
std::vector<std::string> names_in(const std::string &folder);

// True when `part` stands somewhere in `text`.
bool contains(const std::string &text, const std::string &part);

// The descriptors this process holds open now.
std::set<int> open_descriptors();

// True when the path names a regular file this process may run.
bool is_program(const std::string &path);

// The path of a program found in a folder of PATH, now; empty when none.
std::string find_on_path(const std::string &name);

// A new empty folder /tmp/knitpack-TAG-XXXXXX, or with in_memory in
// /dev/shm where there is one (a flush there costs nothing); empty when
// none can be made.
std::string make_scratch_folder(const std::string &tag, bool in_memory = false);

// Removes a folder and everything in it, whatever its permissions.
void remove_scratch_folder(const std::string &path);

// What a terminal `width` columns wide shows of `text`: '\r' returns to the
// start of the cursor's row, a character past the last column wraps to the
// next row, later characters overwrite earlier ones; trailing blanks are
// dropped.
std::vector<std::string> terminal_screen(const std::string &text, size_t width);

// How many times `text` draws the progress line in its full form.
int drawings(const std::string &text);

// `text` without the progress line where it was drawn (once or more) and
// then erased: what a program that showed the line writes besides it.
std::string without_progress(const std::string &text);

// Runs a program's entry in this process with standard output on a full
// device (/dev/full): its status, and what it wrote to standard error in
// `error`. -1 when /dev/full cannot be opened.
int run_with_stdout_full(int (*program)(int argc, char **argv),
                         std::vector<std::string> arguments, std::string *error);

// Runs a program's entry in this process with standard output on a device
// with room for `room` bytes, where a write that would end past them fails
// (having taken what room is left, or not): its status, the bytes standard
// output took in `written`, and what it wrote to standard error in
// `error`. -1 when there is no such device.
int run_with_stdout_room(int (*program)(int argc, char **argv),
                         std::vector<std::string> arguments, size_t room,
                         std::string *written, std::string *error);

#endif  // KNITPACK_TESTS_BASICS_H
