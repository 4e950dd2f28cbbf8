// The path words every program shares: a folder joined to a name, and
// where the name after the last separator starts.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

struct join_case {
    const char *folder;
    const char *name;
    const char *joined;
};

TEST(CommonWords, JoinsAFolderAndANameWithOneSeparator)
{
    const join_case cases[] = {
        {"folder", "name", "folder/name"},
        {"folder/", "name", "folder/name"},   // already ends in one
        {"A:", "name", "A:name"},             // a drive's current folder
        {"", "name", "name"},                 // the current folder
        {"/", "name", "/name"},
        {"folder", "", "folder/"},            // the folder, ready for a name
        {"a/b/c", "SET.BIN00", "a/b/c/SET.BIN00"},
    };
    for (const join_case &c : cases) {
        char out[64] = {};
        join_folder_and_name(out, c.folder, c.name);
        EXPECT_EQ(std::string(c.joined), out) << "folder \"" << c.folder << "\", name \"" << c.name << "\"";
    }
}

struct name_case {
    const char *path;
    size_t offset;
};

TEST(CommonWords, FindsTheNameAfterTheLastSeparatorOrDrive)
{
    const name_case cases[] = {
        {"name", 0},
        {"", 0},
        {"folder/name", 7},
        {"a/b/name", 4},
        {"folder/", 7},     // a folder alone: an empty name
        {"A:name", 2},      // after a drive's colon
        {"A:folder/name", 9},
        {"/name", 1},
    };
    for (const name_case &c : cases)
        EXPECT_EQ(c.offset, name_offset(c.path)) << "path \"" << c.path << "\"";
}

}  // namespace
