// posix_priority_environment_test.cpp -- the POSIX backend's thread priority,
// temporary folder, allocation and path words, against the real system.
#include "tests/platform/posix_scratch.h"

namespace {

// ---------------------------------------------------------------- thread priority

long io_value(int io_class, int level) { return ((long)io_class << IOPRIO_CLASS_SHIFT) | level; }

// Starting from the priority found and from both ends of the best-effort range, 0 and 7, shows
// that the exact earlier value comes back and not some fixed default. The reported thread priority
// has to follow along: LOWEST while lowered, NORMAL before and after.
TEST(ThreadPriority, LoweringThenRestoringLeavesIoPriorityAsFound) {
    long original = io_priority();
    ASSERT_GE(original, 0);
    HANDLE thread = native.GetCurrentThread();
    for (long start : {original, io_value(IOPRIO_CLASS_BEST_EFFORT, 7),
                       io_value(IOPRIO_CLASS_BEST_EFFORT, 0)}) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(set_io_priority(start));
        // Read back, since the system may report a priority differently from how it was set, and
        // the restored value is compared with what is reported.
        start = io_priority();
        EXPECT_EQ(native.GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
        ASSERT_TRUE(native.SetThreadPriority(thread, THREAD_PRIORITY_LOWEST));
        // The class sits above the level bits, so the shift drops the level and leaves the class
        // alone.
        EXPECT_EQ(io_priority() >> IOPRIO_CLASS_SHIFT, IOPRIO_CLASS_IDLE);
        EXPECT_EQ(native.GetThreadPriority(thread), THREAD_PRIORITY_LOWEST);
        ASSERT_TRUE(native.SetThreadPriority(thread, THREAD_PRIORITY_NORMAL));
        EXPECT_EQ(io_priority(), start);
        EXPECT_EQ(native.GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
    }
    EXPECT_TRUE(set_io_priority(original));
}

// At the second lowering the current priority is already idle. Saving it again would overwrite the
// first saved value, and restoring would leave the thread idle.
TEST(ThreadPriority, LoweringTwiceStillRestoresTheFirstPriority) {
    long original = io_priority();
    HANDLE thread = native.GetCurrentThread();
    ASSERT_TRUE(native.SetThreadPriority(thread, THREAD_PRIORITY_LOWEST));
    ASSERT_TRUE(native.SetThreadPriority(thread, THREAD_PRIORITY_LOWEST));
    ASSERT_TRUE(native.SetThreadPriority(thread, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(io_priority(), original);
}

TEST(ThreadPriority, NiceValueIsNeverChanged) {
    // getpriority can rightly return -1, so only errno, cleared beforehand, tells a failure from a
    // value.
    errno = 0;
    int nice_before = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    HANDLE thread = native.GetCurrentThread();
    ASSERT_TRUE(native.SetThreadPriority(thread, THREAD_PRIORITY_LOWEST));
    // Without privileges a process can usually raise its nice value but not lower it again, so a
    // change here might not be reversible.
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), nice_before);
    ASSERT_TRUE(native.SetThreadPriority(thread, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), nice_before);
}

const child_body priority_as_user("priority-as-user", [](const std::vector<std::string> &args) {
    uid_t uid = (uid_t)std::stol(args.at(0));
    gid_t gid = (gid_t)std::stol(args.at(1));
    // The order matters: groups and gid must change while the process is still root, as setuid
    // gives up the right to do so. The change cannot be undone, so it happens in a child process.
    bool dropped = setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 &&
                   geteuid() == uid;
    long before = io_priority();
    HANDLE thread = native.GetCurrentThread();
    BOOL lowered = native.SetThreadPriority(thread, THREAD_PRIORITY_LOWEST);
    long during = io_priority();
    BOOL restored = native.SetThreadPriority(thread, THREAD_PRIORITY_NORMAL);
    long after = io_priority();
    // The parent reads these by position; entries 4 and 5, the priority before and after, must be
    // equal.
    return std::vector<long>{dropped, lowered, during >> IOPRIO_CLASS_SHIFT, restored, before, after};
});

TEST(ThreadPriority, UnprivilegedUserCanLowerAndRestore) {
    // Only root may switch to another user, so elsewhere the test is skipped, not failed.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become the unprivileged user nobody";
    struct passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody on this system";
    std::string error;
    std::vector<long> report =
        run_child_body("priority-as-user",
                       {std::to_string(nobody->pw_uid), std::to_string(nobody->pw_gid)},
                       CHILD_TIMEOUT_MS, &error);
    ASSERT_EQ(report.size(), 6u) << error;
    EXPECT_EQ(report[0], 1) << "could not become nobody";
    EXPECT_EQ(report[1], TRUE);
    EXPECT_EQ(report[2], IOPRIO_CLASS_IDLE);
    EXPECT_EQ(report[3], TRUE);
    EXPECT_EQ(report[5], report[4]);
}

// ---------------------------------------------------------------- environment

class TempFolder : public ::testing::Test {
protected:
    // Every spelling of TEMP goes, so each row starts from none.
    void SetUp() override {
        // The names are copied first and unset afterwards, because unsetenv changes the environ
        // array this loop is walking.
        std::vector<std::string> names;
        for (char **entry = environ; *entry != nullptr; ++entry) {
            const char *equals = strchr(*entry, '=');
            // Requiring '=' at offset 4 limits the match to four-letter names: "Temp=" is taken,
            // "TEMPDIR=" is not.
            if (equals != nullptr && equals - *entry == 4 && strncasecmp(*entry, "TEMP", 4) == 0) {
                names.push_back(std::string(*entry, 4));
            }
        }
        names.push_back("TMPDIR");
        for (const std::string &name : names) {
            env.save(name);
            unsetenv(name.c_str());
        }
        for (const char *name : {"TEMP", "Temp", "temp", "TeMp"}) env.save(name);
    }
    void TearDown() override { env.restore(); }
    env_guard env;
};

// An empty variable counts as unset: an empty TEMP falls through to TMPDIR, and an empty TMPDIR to
// /tmp. When two spellings of TEMP are set, the earlier one in environ wins, so that row depends
// on the order of its setenv calls. The folder must be worked out anew on each call, as the
// variables change between rows.
TEST_F(TempFolder, TempInAnyCaseThenTmpdirThenSlashTmp) {
    const struct {
        const char *what;
        std::vector<std::pair<const char *, const char *>> set;  // in order
        const char *folder;
    } rows[] = {
        {"TEMP", {{"TEMP", "/t/upper"}, {"TMPDIR", "/t/tmpdir"}}, "/t/upper"},
        {"Temp", {{"Temp", "/t/mixed"}}, "/t/mixed"},
        {"temp", {{"temp", "/t/lower"}, {"TMPDIR", "/t/tmpdir"}}, "/t/lower"},
        {"first in environ order", {{"temp", "/t/first"}, {"TeMp", "/t/second"}}, "/t/first"},
        {"empty TEMP", {{"TEMP", ""}, {"TMPDIR", "/t/tmpdir"}}, "/t/tmpdir"},
        {"only TMPDIR", {{"TMPDIR", "/t/tmpdir"}}, "/t/tmpdir"},
        {"empty TMPDIR", {{"TMPDIR", ""}}, "/tmp"},
        {"nothing", {}, "/tmp"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        for (const char *name : {"TEMP", "Temp", "temp", "TeMp", "TMPDIR"}) unsetenv(name);
        for (const auto &entry : row.set) setenv(entry.first, entry.second, 1);
        const char *folder = native.temp_folder();
        ASSERT_NE(folder, nullptr);
        EXPECT_STREQ(folder, row.folder);
    }
}

TEST(AllocateZeroed, BlocksAreZeroFilledAndZeroSizeStillDistinct) {
    const size_t size = 1 << 20;
    unsigned char *block = (unsigned char *)native.allocate_zeroed(size);
    ASSERT_NE(block, nullptr);
    size_t nonzero = 0;
    // Counting the nonzero bytes gives one check for the whole 1 MiB block instead of one per
    // byte.
    for (size_t i = 0; i < size; ++i) nonzero += block[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    // The C standard lets an allocation of size 0 return null, but callers here get a real block.
    // Both must be live when compared, since a released address could be handed out again.
    void *empty_one = native.allocate_zeroed(0);
    void *empty_two = native.allocate_zeroed(0);
    EXPECT_NE(empty_one, nullptr);
    EXPECT_NE(empty_one, empty_two);
    native.release_memory(empty_two);
    native.release_memory(empty_one);
    native.release_memory(block);
}

// A name can be joined directly after '/' or after a drive's colon, so "A:" needs no slash. The
// empty folder has no last byte to look at and must give false.
TEST(PathSeparator, SlashIsAppendedAndSlashOrColonNeedsNone) {
    EXPECT_EQ(PATH_SEPARATOR, '/');
    // Only the last byte counts, and every byte is a character of its own:
    // the UTF-8 of 表 is no separator, nor is a backslash.
    const struct {
        std::string folder;
        bool ends;
    } rows[] = {{"/", true},         {"sets/", true},     {"A:", true},  {"sets\\", false},
                {"sets", false},     {".", false},        {"", false},   {"\xe8\xa1\xa8", false},
                {"/x/\xe8\xa1/", true}};
    for (const auto &row : rows)
        EXPECT_EQ(ends_with_separator(row.folder.c_str(), row.folder.size()), row.ends) << row.folder;
    // These first two bytes form one character in Shift-JIS, whose second byte is a backslash.
    // Here the length must be 1, so bytes are not paired; at the closing NUL it is 0, which lets a
    // walk over the path stop.
    const char bytes[] = "\x95\\a";
    EXPECT_EQ(path_character_length(bytes), 1u);
    EXPECT_EQ(path_character_length(bytes + 3), 0u);
}

}  // namespace
