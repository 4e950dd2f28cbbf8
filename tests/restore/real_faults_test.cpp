// real_faults_test.cpp -- faults made with real files, folders, permissions
// and a disk that fills up, not with a platform double.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/banner.h"
#include "tests/support/basics.h"
#include "tests/support/process.h"
#include "tests/support/slice_writer.h"

namespace {

namespace fs = std::filesystem;

// Runs knitpack and knitinfo as child processes against a scratch slice set after real changes to
// files, folders or permissions, then compares exit status, output and the bytes that reached the
// destination. SetUp writes a 600000-byte original as three slices of 200000 bytes, and the
// expected contents are cut from original.content. Tests that depend on permissions call
// need_unprivileged_user() before any unprivileged run, because it fills runuser and points
// program and info_program at copies which the user nobody can reach. TearDown unmounts before it
// deletes.
class RealFaults : public ::testing::Test {
protected:
    std::string root, sets, out;
    original_file original;
    std::vector<planned_slice> slices;
    // Empty unless a test has mounted a tmpfs; TearDown unmounts whatever path stands here.
    std::string mounted;
    std::string runuser;  // found by need_unprivileged_user
    std::string program = KNITPACK_PROGRAM;  // a copy the user nobody can reach, once needed
    std::string info_program = KNITINFO_PROGRAM;  // likewise

    void SetUp() override
    {
        root = make_scratch_folder("real");
        // With an empty root the paths below would become "/sets" and "/out", outside any scratch
        // folder, so the set-up stops here.
        ASSERT_FALSE(root.empty());
        fs::permissions(root, fs::perms::all);  // an unprivileged run must reach inside
        sets = root + "/sets";
        out = root + "/out";
        fs::create_directories(sets);
        fs::create_directories(out);
        fs::permissions(sets, fs::perms::all);
        fs::permissions(out, fs::perms::all);
        original.name = "BIG.DAT";
        // The shifted term changes the pattern every 512 bytes, so data from the wrong offset
        // shows up: byte 0 is 0, byte 200000 is 64 ^ 134 = 198 and byte 400000 is 128 ^ 13 = 141.
        // A plain i would repeat every 256 bytes.
        for (size_t i = 0; i < 600000; i++)
            original.content.push_back((char)(i ^ (i >> 9)));
        slices = plan_even_slice_set(original, 200000);
        std::string error;
        ASSERT_TRUE(write_slices(sets, slices, &error)) << error;
        // Sets mode 644 outright, whatever the umask gave, so that nobody can read the slices
        // until a test takes that right away.
        for (const planned_slice &slice : slices)
            fs::permissions(sets + "/" + slice.name, fs::perms::owner_read | fs::perms::owner_write |
                                                         fs::perms::group_read | fs::perms::others_read);
    }

    void TearDown() override
    {
        // The unmount has to come first: a folder that is still a mount point cannot be removed.
        if (!mounted.empty())
            umount(mounted.c_str());
        remove_scratch_folder(root);
    }

    // Returns the run with the banner already stripped from its output, so tests compare against
    // the bare message. With unprivileged set, runuser must have been found beforehand, since it
    // becomes the first word of the command.
    process_result knitpack(const std::vector<std::string> &args, bool unprivileged = false)
    {
        process_options options;
        if (unprivileged) {
            options.argv = {runuser, "-u", "nobody", "--"};
            // The scratch root is open to everyone, whereas the test's own working folder may be
            // closed to nobody.
            options.cwd = root;
        }
        options.argv.push_back(program);
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        process_result run = run_process(options, 60000);
        EXPECT_EQ(run.error, "");
        EXPECT_TRUE(strip_banner(&run.output)) << "no banner in:\n" << run.output;
        return run;
    }

    // knitinfo as the user nobody.
    process_result knitinfo_unprivileged(const std::vector<std::string> &args)
    {
        // The output is returned whole, with no banner stripped, unlike in knitpack().
        process_options options;
        options.argv = {runuser, "-u", "nobody", "--", info_program};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.cwd = root;
        process_result run = run_process(options, 60000);
        EXPECT_EQ(run.error, "");
        return run;
    }

    // Permissions bind only an ordinary user; root passes every check.
    void need_unprivileged_user()
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to run the program as the user nobody";
        // The first executable candidate wins, as the empty() check keeps later paths from
        // replacing it.
        for (const char *path : {"/usr/sbin/runuser", "/sbin/runuser", "/usr/bin/runuser"}) {
            if (runuser.empty() && access(path, X_OK) == 0)
                runuser = path;
        }
        if (getpwnam("nobody") == nullptr || runuser.empty())
            GTEST_SKIP() << "no user nobody or no runuser to drop privileges with";
        // The build may lie in a folder only its owner can enter (a home
        // folder, mktemp -d): nobody runs a copy in the scratch folder.
        std::string folder = root + "/bin";
        fs::create_directories(folder);
        // Mode 755 is set explicitly because a strict umask could otherwise keep nobody out of the
        // folder.
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        // From here on knitpack() starts the copy, in privileged runs too.
        program = folder + "/knitpack";
        info_program = folder + "/knitinfo";
        for (const auto &[from, to] : {std::pair<std::string, std::string>{KNITPACK_PROGRAM, program},
                                       {KNITINFO_PROGRAM, info_program}}) {
            fs::copy_file(from, to, fs::copy_options::overwrite_existing);
            // copy_file carries over the source's mode, which may allow its owner alone to execute
            // it.
            fs::permissions(to, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        }
        // runuser's own statuses for a program it could not start (126) or
        // find (127): a scratch folder on a noexec mount, say.
        process_options probe;
        probe.argv = {runuser, "-u", "nobody", "--", program, "--version"};
        probe.cwd = root;
        process_result run = run_process(probe, 60000);
        if (run.status == 126 || run.status == 127)
            GTEST_SKIP() << "the user nobody cannot run a program from " << folder << ": "
                         << run.output.substr(0, run.output.find('\n'));
    }

    // An empty string counts as a prefix, so a caller that expects some data to be kept must check
    // the size as well.
    bool is_prefix_of_original(const std::string &bytes)
    {
        return bytes.size() <= original.content.size() &&
               original.content.compare(0, bytes.size(), bytes) == 0;
    }
};

TEST_F(RealFaults, DestinationOnAFullDiskEndsWithDiskFullAndKeepsWhatFitted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    std::string small = root + "/small";
    fs::create_directories(small);
    // 256k is 262144 bytes: the first slice's 200000 fit, and the space runs out during the
    // second.
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    // Recorded only after the mount succeeded, so TearDown never tries to unmount a plain folder.
    mounted = small;

    process_result run = knitpack({sets, small});
    EXPECT_EQ(run.status, 244);
    // 112 is the Windows error code for a full disk; the program reports such codes rather than
    // errno values.
    EXPECT_EQ(run.output, "Error writing " + small + "/BIG.DAT = 112\n");
    std::string kept = read_file(small + "/BIG.DAT");
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), original.content.size());
    EXPECT_TRUE(is_prefix_of_original(kept));
}

TEST_F(RealFaults, UnreadableSliceEndsAtThatSlice)
{
    need_unprivileged_user();
    // The slice still exists and is listed in its folder; only opening it fails. By then the first
    // slice has been written, hence the 200000 bytes expected below.
    fs::permissions(sets + "/BIG.D01", fs::perms::none);
    process_result run = knitpack({sets, out}, true);
    EXPECT_EQ(run.status, 247);
    EXPECT_EQ(run.output, "The file, " + sets + "/BIG.D01, could not be opened.\n");
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content.substr(0, 200000));
}

TEST_F(RealFaults, UnreadableFirstSliceIsNoFirstSlice)
{
    need_unprivileged_user();
    fs::permissions(sets + "/BIG.D00", fs::perms::none);
    process_result run = knitpack({sets + "/BIG.D00", out}, true);
    EXPECT_EQ(run.status, 253);
    // rfind with position 0 matches only at the start of the output, so the wording of the usage
    // text after its first words is left open.
    EXPECT_EQ(run.output.rfind("Could not find the first file of a slice set in " + sets +
                                   "/BIG.D00.\n\nUSAGE: KNITPACK",
                               0),
              0u)
        << run.output;
    EXPECT_FALSE(fs::exists(out + "/BIG.DAT"));
}

// A folder that may be entered but not read (mode 311): its slices open
// when named, but a search of it fails with access denied, and knitinfo
// says so rather than that no name there ends in 00. knitpack's message
// for a first slice not found is fixed, and names the folder alone.
TEST_F(RealFaults, FolderThatCannotBeSearchedIsNamedWithItsError)
{
    need_unprivileged_user();
    // Others keep the execute bit alone, which lets nobody open a slice by its full name but not
    // list the folder.
    fs::permissions(sets, fs::perms::owner_write | fs::perms::owner_exec |
                              fs::perms::group_exec | fs::perms::others_exec);
    process_result named = knitinfo_unprivileged({sets + "/BIG.D00"});
    EXPECT_EQ(named.status, 0) << named.output;
    process_result searched = knitinfo_unprivileged({sets});
    EXPECT_EQ(searched.status, 2);
    EXPECT_EQ(searched.output, "The folder " + sets + " cannot be searched = 5 (access denied).\n");
    process_result run = knitpack({sets, out}, true);
    EXPECT_EQ(run.status, 253);
    EXPECT_EQ(run.output.rfind("Could not find the first file of a slice set in " + sets +
                                   ".\n\nUSAGE: KNITPACK",
                               0),
              0u)
        << run.output;
}

TEST_F(RealFaults, DestinationFolderWithoutWritePermissionIsAccessDenied)
{
    need_unprivileged_user();
    // Nobody falls under the others bits here: it can enter and list the folder but create nothing
    // in it, which gives error 5, access denied.
    fs::permissions(out, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    process_result run = knitpack({sets, out}, true);
    EXPECT_EQ(run.status, 249);
    EXPECT_EQ(run.output, "Error opening " + out + "/BIG.DAT = 5\n");
    EXPECT_FALSE(fs::exists(out + "/BIG.DAT"));
}

TEST_F(RealFaults, SliceTruncatedAfterTheSetWasMadeIsFoundShort)
{
    // The slice's data starts after 309 bytes, so this cut leaves 1234 of its 200000 data bytes.
    fs::resize_file(sets + "/BIG.D01", 309 + 1234);
    process_result run = knitpack({sets, out});
    EXPECT_EQ(run.status, 246);
    // A short middle slice does not stop the run. The shortage comes out at the slice marked last,
    // when 200000 + 1234 + 200000 = 401234 bytes have been gathered.
    EXPECT_EQ(run.output, sets + "/BIG.D02 is marked as the last slice, but the set holds only " +
                              std::to_string(200000 + 1234 + 200000) + " of 600000 bytes.\n");
    std::string kept = read_file(out + "/BIG.DAT");
    EXPECT_EQ(kept.size(), 200000u + 1234u + 200000u);
    // The comparison ends at 201234 because the third slice's data follows directly there, while
    // the original has the rest of the second slice at that offset.
    EXPECT_TRUE(kept.compare(0, 201234, original.content, 0, 201234) == 0);
}

TEST_F(RealFaults, SliceReplacedByAFolderCannotBeOpened)
{
    // The file must go first, as create_directories cannot make a folder where a regular file
    // stands. No privileges are dropped: even root cannot read a folder as a file.
    fs::remove(sets + "/BIG.D01");
    fs::create_directories(sets + "/BIG.D01");
    process_result run = knitpack({sets, out});
    EXPECT_EQ(run.status, 247);
    EXPECT_EQ(run.output, "The file, " + sets + "/BIG.D01, could not be opened.\n");
    EXPECT_TRUE(read_file(out + "/BIG.DAT") == original.content.substr(0, 200000));
}

// The file system takes names of up to 255 bytes: a header name of 255
// is restored, one of 256 cannot be created and nothing is left.
TEST_F(RealFaults, HeaderNameAtTheFileSystemsLimitAndOneByteOver)
{
    for (size_t length : {255, 256}) {
        SCOPED_TRACE(std::to_string(length) + "-byte name");
        std::string name(length, 'n');
        std::string folder = root + "/long" + std::to_string(length);
        std::string dest = root + "/out" + std::to_string(length);
        fs::create_directories(folder);
        fs::create_directories(dest);
        std::vector<planned_slice> set = plan_even_slice_set(original, 200000);
        // Only the name stored in the headers gets long. The slice files keep their short names,
        // so the set itself can be written at either length.
        for (planned_slice &slice : set)
            slice.file_name = name;
        std::string error;
        ASSERT_TRUE(write_slices(folder, set, &error)) << error;
        process_result run = knitpack({folder, dest});
        if (length == 255) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_TRUE(read_file(dest + "/" + name) == original.content);
        } else {
            EXPECT_EQ(run.status, 249);
            // 206 is the Windows code for a file name that is too long.
            EXPECT_EQ(run.output, "Error opening " + dest + "/" + name + " = 206\n");
            EXPECT_TRUE(fs::is_empty(dest));
        }
    }
}

TEST_F(RealFaults, MissingDestinationFolderIsPathNotFound)
{
    // The destination folder is not created on demand: error 3, path not found, differs from the 5
    // given for a folder that exists but refuses the file.
    process_result run = knitpack({sets, root + "/gone"});
    EXPECT_EQ(run.status, 249);
    EXPECT_EQ(run.output, "Error opening " + root + "/gone/BIG.DAT = 3\n");
}

}  // namespace
