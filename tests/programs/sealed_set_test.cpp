// sealed_set_test.cpp -- sets knitslice sealed, mixed and moved about as a
// user may: slices of several cuts of one unchanged file put together, a
// sealed set read by a joiner that knows only the format, and disks of
// another cut or another place in removable mode.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "format/seal.h"
#include "knitinfo/knitinfo.h"
#include "knitpack/front_end.h"
#include "knitslice/knitslice.h"
#include "tests/support/basics.h"
#include "tests/support/fault_modes.h"
#include "tests/support/restore_oracle.h"
#include "tests/support/slice_writer.h"

namespace {

namespace fs = std::filesystem;

// Last access, last write: with a part below a second, as a header keeps.
const struct timespec ORIGINAL_TIMES[2] = {{1234567890, 987654300}, {1111111111, 222222200}};

class SealedSets : public ScratchDrives {
protected:
    // Writes `content` to root/NAME with ORIGINAL_TIMES; its path.
    std::string make_original(const std::string &name, const std::string &content)
    {
        std::string path = root + "/" + name;
        EXPECT_TRUE(write_file(path, content));
        EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), ORIGINAL_TIMES, 0), 0);
        return path;
    }

    // Cuts `file` into `folder` (made here) with knitslice -s `size`; what
    // knitslice said.
    std::string cut(const std::string &file, uint64_t size, const std::string &folder)
    {
        fs::create_directories(folder);
        std::string output;
        int status = run_in_process(
            run_knitslice, {"knitslice", "-s", std::to_string(size), file, folder}, &output);
        EXPECT_EQ(status, 0) << output;
        return output;
    }

    // Every file in `out` whose last-write time is the original's.
    std::vector<std::string> stamped_files()
    {
        std::vector<std::string> stamped;
        for (const auto &entry : fs::directory_iterator(out)) {
            struct stat st;
            if (lstat(entry.path().c_str(), &st) == 0 &&
                st.st_mtim.tv_sec == ORIGINAL_TIMES[1].tv_sec &&
                st.st_mtim.tv_nsec == ORIGINAL_TIMES[1].tv_nsec)
                stamped.push_back(entry.path().string());
        }
        return stamped;
    }
};

// ---------------------------------------------------------------- mixed cuts

struct mix_case {
    const char *label;
    std::vector<uint64_t> cuts;                 // the -s of each cut, in turn
    std::vector<std::pair<int, int>> assembly;  // slice i of the mix: (cut, slice)
    bool same_bytes;  // the mix joins to the original all the same
};

// Cuts of one unchanged file carry one name, size and times; without the
// seal these mixes passed as whole sets, and the first restored the wrong
// bytes with exit 0. Slice 01 comes from another cut in each.
TEST_F(SealedSets, SlicesOfAnotherCutOfTheSameFileAreFromAnotherSet)
{
    const size_t SIZE = 9000;
    const mix_case cases[] = {
        // 1000 + 3000 + 2000 + 2000 + 1000 bytes: the header fields add up.
        {"00 of -s 1309, 01 of -s 3309, 02-04 of -s 2309", {1309, 2309, 3309},
         {{0, 0}, {2, 1}, {1, 2}, {1, 3}, {1, 4}}, false},
        {"01 of a second cut of the same size", {2309, 2309},
         {{0, 0}, {1, 1}, {0, 2}, {0, 3}, {0, 4}}, true},
        {"00 of a second cut of the same size", {2309, 2309},
         {{1, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}, true},
    };
    const std::string content = pattern_bytes(SIZE, 77);
    std::string file = make_original("BIG.DAT", content);
    int number = 0;
    for (const mix_case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string base = root + "/mix" + std::to_string(number++);
        std::vector<std::string> cut_folders;
        for (uint64_t size : c.cuts) {
            cut_folders.push_back(base + "-cut" + std::to_string(cut_folders.size()));
            cut(file, size, cut_folders.back());
        }
        std::string mixed = base + "-mixed";
        fs::create_directories(mixed);
        for (size_t i = 0; i < c.assembly.size(); i++) {
            std::string from = cut_folders[c.assembly[i].first] + "/" +
                               slice_name_for("BIG.DAT", (uint32_t)c.assembly[i].second);
            ASSERT_TRUE(fs::copy_file(from, mixed + "/" + slice_name_for("BIG.DAT", (uint32_t)i)))
                << from;
        }
        // Read by the format alone the mix is whole: only the seal tells.
        set_model model = model_slice_set(mixed + "/BIG.D00");
        ASSERT_TRUE(model.whole) << model.why_not;
        EXPECT_EQ(model.data == content, c.same_bytes);

        empty_out();
        std::string info_output, pack_output;
        int info = run_in_process(run_knitinfo, {"knitinfo", mixed}, &info_output);
        restore_scene scene = take_scene(mixed + "/BIG.D00", out);
        int pack = run_in_process(run_front_end, {"knitpack", mixed, out}, &pack_output);
        const std::string verdict =
            mixed + "/BIG.D01 is from another set: its seal differs from the first slice's.\n";
        EXPECT_EQ(info, 1);
        EXPECT_NE(info_output.find("\nNot whole: " + verdict), std::string::npos) << info_output;
        EXPECT_NE(pack, 0);
        EXPECT_NE(pack_output.find(verdict), std::string::npos) << pack_output;
        for (const std::string &broken : check_restore(scene, pack, false))
            ADD_FAILURE() << broken;
        EXPECT_TRUE(stamped_files().empty()) << "a file carries the original's times";
    }
}

// The identity the next cut draws, in place of a random one.
uint8_t scripted_identity[SET_IDENTITY_SIZE];

BOOL draw_scripted_identity(void *buffer, size_t size)
{
    if (size != SET_IDENTITY_SIZE)
        return FALSE;
    memcpy(buffer, scripted_identity, size);
    return TRUE;
}

// Two cuts whose identities share all but one byte, at any of its places,
// are two sets: slice 01 of the second among the first's is from another
// set for knitinfo and knitpack. The cuts are of one size, so only the
// seal tells.
TEST_F(SealedSets, IdentitiesDifferingInAnyOneByteAreTwoSets)
{
    const uint8_t identity[SET_IDENTITY_SIZE] = {0xA5, 0x17, 0xC3, 0x5E, 0x90, 0x2B, 0x64, 0xF8};
    const std::string content = pattern_bytes(5000, 31);
    std::string file = make_original("BIG.DAT", content);
    platform_table saved = platform;
    platform.random_bytes = draw_scripted_identity;
    auto cut_as = [&](const uint8_t *drawn, const std::string &folder) {
        memcpy(scripted_identity, drawn, SET_IDENTITY_SIZE);
        cut(file, 2309, folder);
        std::string slice = read_file(folder + "/BIG.D01");
        slice_seal seal;
        ASSERT_GE(slice.size(), SLICE_HEADER_SIZE) << folder;
        ASSERT_EQ(read_seal((const unsigned char *)slice.data(), &seal), SEAL_INTACT) << folder;
        EXPECT_EQ(memcmp(seal.set_identity, drawn, SET_IDENTITY_SIZE), 0)
            << folder << " is not sealed by the identity given";
    };
    std::string first = root + "/first";
    cut_as(identity, first);
    for (size_t place = 0; place < SET_IDENTITY_SIZE; place++) {
        SCOPED_TRACE("byte " + std::to_string(place));
        uint8_t other[SET_IDENTITY_SIZE];
        memcpy(other, identity, sizeof other);
        other[place] ^= 0x01;
        std::string again = root + "/again" + std::to_string(place);
        cut_as(other, again);
        std::string mixed = root + "/mixed" + std::to_string(place);
        fs::create_directories(mixed);
        for (const char *name : {"BIG.D00", "BIG.D02"})
            fs::copy_file(first + "/" + name, mixed + "/" + name);
        fs::copy_file(again + "/BIG.D01", mixed + "/BIG.D01");

        empty_out();
        std::string info_output, pack_output;
        int info = run_in_process(run_knitinfo, {"knitinfo", mixed}, &info_output);
        restore_scene scene = take_scene(mixed + "/BIG.D00", out);
        int pack = run_in_process(run_front_end, {"knitpack", mixed, out}, &pack_output);
        const std::string verdict =
            mixed + "/BIG.D01 is from another set: its seal differs from the first slice's.\n";
        EXPECT_EQ(info, 1);
        EXPECT_NE(info_output.find("\nNot whole: " + verdict), std::string::npos) << info_output;
        EXPECT_EQ(pack, 246);
        EXPECT_NE(pack_output.find(verdict), std::string::npos) << pack_output;
        for (const std::string &broken : check_restore(scene, pack, false))
            ADD_FAILURE() << broken;
    }
    platform = saved;
}

// ---------------------------------------------------------------- any joiner

// The seal lies where a joiner never reads: a sealed set, read by the
// format alone (the oracle knows nothing of seals), is the original, with
// its times. A name with no room for a seal gives the same set unsealed.
TEST_F(SealedSets, AJoinerOfTheFormatAloneRestoresASealedSetExactly)
{
    const struct {
        const char *label;
        std::string name;
        size_t size;
        uint64_t slice_size;
        size_t slices;
        bool sealed;
    } cases[] = {
        {"an empty file", "EMPTY.DAT", 0, 1457664, 1, true},
        {"one byte", "ONE.DAT", 1, 310, 1, true},
        {"three slices", "BIG.DAT", 5000, 2309, 3, true},
        {"the longest name a seal leaves room for", std::string(LONGEST_SEALED_NAME - 4, 'L') + ".DAT",
         3000, 1309, 3, true},
        {"a name one byte longer", std::string(LONGEST_SEALED_NAME - 3, 'L') + ".DAT", 3000, 1309,
         3, false},
        {"100 slices", "HUNDRED.DAT", 100 * 37, 37 + 309, 100, true},
        {"slices of more than a chunk", "CHUNKS.DAT", 200000, 65536 + 1000 + 309, 4, true},
    };
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::string content = pattern_bytes(c.size, (uint32_t)number + 5);
        std::string file = make_original(c.name, content);
        std::string folder = root + "/joined" + std::to_string(number++);
        std::string said = cut(file, c.slice_size, folder);
        EXPECT_EQ(said.find("leaves no room for a seal: the set is made unsealed") ==
                      std::string::npos,
                  c.sealed)
            << said;
        for (size_t i = 0; i < c.slices; i++) {
            std::string slice = read_file(folder + "/" + slice_name_for(c.name, (uint32_t)i));
            ASSERT_GE(slice.size(), SLICE_HEADER_SIZE) << "slice " << i;
            slice_seal seal;
            EXPECT_EQ(read_seal((const unsigned char *)slice.data(), &seal),
                      c.sealed ? SEAL_INTACT : SEAL_NONE)
                << "slice " << i;
        }
        std::string info_output;
        EXPECT_EQ(run_in_process(run_knitinfo, {"knitinfo", folder}, &info_output), 0)
            << info_output;
        EXPECT_EQ(info_output.find("; sealed: every byte checked.\n") != std::string::npos,
                  c.sealed)
            << info_output;
        EXPECT_FALSE(fs::exists(folder + "/" + slice_name_for(c.name, (uint32_t)c.slices)));
        set_model model = model_slice_set(folder + "/" + slice_name_for(c.name, 0));
        EXPECT_TRUE(model.whole) << model.why_not;
        EXPECT_EQ(model.file_name, c.name);
        EXPECT_EQ(model.total_size, c.size);
        EXPECT_TRUE(model.data == content) << "the joined bytes differ";
        EXPECT_EQ(model.last_write_time,
                  filetime_value(filetime_from_unix(ORIGINAL_TIMES[1].tv_sec,
                                                    (uint32_t)ORIGINAL_TIMES[1].tv_nsec)));
    }
}

// ---------------------------------------------------------------- disks

// In removable mode a disk with a slice of another cut of the same file,
// or another slice of the set, is a wrong disk: said so, the same disk
// asked for again, and with the right one the restore ends whole.
TEST_F(SealedSets, AWrongSealedDiskIsAskedForAgain)
{
    std::string content = pattern_bytes(5000, 11);
    std::string file = make_original("BIG.DAT", content);
    std::string first_cut = root + "/first", second_cut = root + "/second";
    cut(file, 2309, first_cut);
    cut(file, 2309, second_cut);
    const struct {
        const char *label;
        std::string wrong_disk;  // offered when disk #2 is asked for
        std::string message;
    } cases[] = {
        {"slice 01 of another cut", second_cut + "/BIG.D01",
         "BIG.D01 is from another set: its seal differs from the first slice's.\n"},
        // Its bytes under slice 01's name, as a copy made under the wrong
        // name leaves it: only the seal tells.
        {"slice 02 of the set named BIG.D01", root + "/BIG.D01",
         "BIG.D01 is slice 02 of its set, not slice 01.\n"},
    };
    fs::copy_file(first_cut + "/BIG.D02", root + "/BIG.D01");
    map_removable_drive();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        empty_out();
        insert_disk("");
        fault_plan plan;  // fails nothing: the keys put the disks in
        plan.keys = {
            {'1', [&] { insert_disk(first_cut + "/BIG.D00"); }},
            {'2', [&] { insert_disk(c.wrong_disk); }},
            {'2', [&] { insert_disk(first_cut + "/BIG.D01"); }},
            {'3', [&] { insert_disk(first_cut + "/BIG.D02"); }},
        };
        restore_scene scene = take_scene(first_cut + "/BIG.D00", out);
        install_faulty_platform(plan);
        std::string output;
        int status = run_in_process(run_front_end, {"knitpack", "A:", out}, &output);
        fault_record record = remove_faulty_platform();
        EXPECT_EQ(status, 0) << output;
        for (const std::string &broken : check_restore(scene, status, false))
            ADD_FAILURE() << broken;
        EXPECT_TRUE(read_file(out + "/BIG.DAT") == content) << "the restored bytes differ";

        // The prompts in order: #1, #2, the wrong disk refused, #2 again, #3.
        const std::string prompts[] = {"Please insert disk #1 in drive A:",
                                       "Please insert disk #2 in drive A:", c.message,
                                       "Please insert disk #2 in drive A:",
                                       "Please insert disk #3 in drive A:"};
        size_t at = 0;
        for (const std::string &expected : prompts) {
            size_t found = output.find(expected, at);
            ASSERT_NE(found, std::string::npos) << "\"" << expected << "\" not in order in:\n"
                                                << output;
            at = found + expected.size();
        }
        EXPECT_EQ(output.find("Please insert disk", at), std::string::npos) << output;
        int keys_read = 0;
        for (const call_event &event : record.events)
            keys_read += event.call == CALL_read_key ? 1 : 0;
        EXPECT_EQ(keys_read, 4);
    }
}

}  // namespace
