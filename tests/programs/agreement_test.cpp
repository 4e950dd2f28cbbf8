// agreement_test.cpp -- knitinfo's verdict against knitpack's outcome, both
// run in-process on random sets with random defects: knitinfo calls a set
// whole exactly when knitpack restores it, and a restore that ends with 0
// holds exactly the set's bytes and times (judged by the restore oracle,
// which reads the slices without the programs' code). Half the sets carry
// random bytes where a joiner never reads, as another tool may leave them.
// Sets knitslice sealed are whole, and with one bit flipped anywhere in
// one slice are refused by both, knitinfo naming that slice.
//
// The sets come from a fixed seed; KNITPACK_AGREEMENT_SEED picks another.
// A failure names the seed and the set's number.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "format/seal.h"
#include "knitinfo/knitinfo.h"
#include "knitslice/knitslice.h"
#include "knitpack/front_end.h"
#include "tests/support/basics.h"
#include "tests/support/fault_modes.h"
#include "tests/support/faulty_platform.h"
#include "tests/support/restore_oracle.h"
#include "tests/support/slice_writer.h"

namespace {

namespace fs = std::filesystem;

const uint64_t DEFAULT_SEED = 1612;
const char *const SLICE_BASE = "PART.DAT";  // the slices are PART.D00, PART.D01, ...

uint64_t base_seed()
{
    const char *text = getenv("KNITPACK_AGREEMENT_SEED");
    return text != nullptr && *text != '\0' ? strtoull(text, nullptr, 0) : DEFAULT_SEED;
}

struct random_set {
    std::vector<planned_slice> slices;  // in index order; a gap is a missing slice
    std::vector<bool> written;          // false: left out
    std::string source_suffix;          // after the set's folder
    std::string story;                  // what was done to it
    bool clean = true;  // a plain name and no defect: knitpack must restore it
};

class Dice {
public:
    explicit Dice(uint64_t seed) : engine(seed) {}
    // A number from low to high, both included.
    uint64_t between(uint64_t low, uint64_t high)
    {
        return std::uniform_int_distribution<uint64_t>(low, high)(engine);
    }
    bool chance(int percent) { return between(1, 100) <= (uint64_t)percent; }

private:
    std::mt19937_64 engine;
};

std::string plain_name(Dice &dice);

std::string random_name(Dice &dice, bool *plain)
{
    *plain = false;
    uint64_t kind = dice.between(1, 100);
    if (kind <= 10) {  // the longest name taken, and the shortest refused
        size_t length = dice.chance(50) ? 255 : 256;
        return std::string(length - 4, 'L') + ".DAT";
    }
    if (kind <= 18)
        return std::string(dice.between(240, 271), 'M');
    if (kind <= 23) {
        const char *refused[] = {"A:B", "CON", "NAME.", "", "..", "x/y", "LPT1.TXT"};
        return refused[dice.between(0, 6)];
    }
    *plain = true;
    return plain_name(dice);
}

std::string plain_name(Dice &dice)
{
    // No device name starts with these.
    std::string name(1, "QXZ"[dice.between(0, 2)]);
    size_t length = dice.between(0, 11);
    for (size_t i = 0; i < length; i++)
        name += "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_- "[dice.between(0, 36)];
    if (name.back() == ' ')
        name.back() = '_';
    return dice.chance(70) ? name + ".DAT" : name;
}

original_file random_original(Dice &dice, bool *plain)
{
    original_file original;
    original.name = random_name(dice, plain);
    uint64_t kind = dice.between(1, 100);
    // Sets of one-byte slices take the 100-slice limit at both edges.
    size_t size = kind <= 10 ? 0 : kind <= 15 ? 1 : kind <= 22 ? dice.between(98, 101)
                                                              : dice.between(2, 4000);
    for (size_t i = 0; i < size; i++)
        original.content += (char)dice.between(0, 255);
    original.attributes = dice.chance(50) ? FILE_ATTRIBUTE_ARCHIVE
                                          : FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY;
    original.creation_time = filetime_from_unix((int64_t)dice.between(0, 2000000000), 0);
    original.last_access_time =
        filetime_from_unix((int64_t)dice.between(0, 2000000000), (uint32_t)dice.between(0, 9999999) * 100);
    original.last_write_time =
        filetime_from_unix((int64_t)dice.between(0, 2000000000), (uint32_t)dice.between(0, 9999999) * 100);
    return original;
}

// Cuts of random sizes; one byte each for sets of 98 to 101 bytes.
std::vector<size_t> random_cuts(Dice &dice, size_t size)
{
    if (size == 0)
        return {0};
    if (size >= 98 && size <= 101)
        return std::vector<size_t>(size, 1);
    size_t count = dice.between(1, size < 6 ? size : 6);
    std::vector<size_t> cuts;
    size_t left = size;
    for (size_t i = 0; i + 1 < count; i++) {
        size_t piece = dice.between(1, left - (count - 1 - i));
        cuts.push_back(piece);
        left -= piece;
    }
    cuts.push_back(left);
    return cuts;
}

planned_slice header_only_like(const planned_slice &model, uint8_t last)
{
    planned_slice slice = model;
    slice.data.clear();
    slice.last_slice = last;
    slice.truncate_to = SIZE_MAX;
    slice.terminate_name = true;
    return slice;
}

// One defect of the kinds a user meets: a slice lost, one too many, one of
// another set, a header-only tail, a wrong last mark, another total, data
// moved between slices, a damaged header.
void add_defect(Dice &dice, random_set *set)
{
    std::vector<planned_slice> &s = set->slices;
    size_t at = dice.between(0, s.size() - 1);
    const uint8_t marks[] = {0, 1, 2, 255};
    switch (dice.between(0, 9)) {
    case 0:
        set->written[at] = false;
        set->story += " slice " + std::to_string(at) + " missing;";
        break;
    case 1: {
        planned_slice extra = header_only_like(s[at], (uint8_t)dice.between(0, 1));
        extra.data = std::string(dice.between(0, 40), 'x');
        size_t where = dice.between(0, s.size());
        s.insert(s.begin() + (long)where, extra);
        set->written.insert(set->written.begin() + (long)where, true);
        set->story += " an extra slice of " + std::to_string(extra.data.size()) +
                      " bytes at " + std::to_string(where) + ";";
        break;
    }
    case 2: {
        planned_slice &foreign = s[at];
        switch (dice.between(0, 5)) {
        case 0: foreign.file_name += "X"; break;
        case 1: foreign.total_size += (uint32_t)dice.between(1, 3); break;
        case 2: foreign.creation_time.dwLowDateTime++; break;
        case 3: foreign.last_write_time.dwHighDateTime++; break;
        // A slicer may see these change: still the same set.
        case 4: foreign.last_access_time.dwLowDateTime += 7; break;
        case 5: foreign.attributes ^= FILE_ATTRIBUTE_READONLY; break;
        }
        set->story += " slice " + std::to_string(at) + "'s header changed;";
        break;
    }
    case 3:
    case 4: {
        s.back().last_slice = 0;
        size_t tails = dice.between(1, 2);
        for (size_t i = 0; i < tails; i++) {
            s.push_back(header_only_like(s.back(), marks[dice.between(0, 2)]));
            set->written.push_back(true);
        }
        set->story += " " + std::to_string(tails) + " header-only tail slices;";
        break;
    }
    case 5:
        s[at].last_slice = marks[dice.between(0, 3)];
        set->story += " slice " + std::to_string(at) + " marked " +
                      std::to_string(s[at].last_slice) + ";";
        break;
    case 6: {
        uint32_t total = dice.chance(20) ? 0 : s[0].total_size + (uint32_t)dice.between(0, 6) - 3;
        for (planned_slice &slice : s)
            slice.total_size = total;
        set->story += " every total " + std::to_string(total) + ";";
        break;
    }
    case 7: {
        size_t to = dice.between(0, s.size() - 1);
        size_t moved = s[at].data.empty() ? 0 : dice.between(1, s[at].data.size());
        s[to].data += s[at].data.substr(0, moved);
        s[at].data.erase(0, moved);
        set->story += " " + std::to_string(moved) + " bytes moved from slice " +
                      std::to_string(at) + " to " + std::to_string(to) + ";";
        break;
    }
    case 8:
        s[at].data += std::string(dice.between(1, 3), 'y');
        set->story += " slice " + std::to_string(at) + " holds more;";
        break;
    case 9:
        if (dice.chance(50))
            s[at].truncate_to = dice.between(0, SLICE_HEADER_SIZE - 1);
        else
            s[at].terminate_name = false;
        set->story += " slice " + std::to_string(at) + "'s header damaged;";
        break;
    }
}

random_set make_random_set(Dice &dice)
{
    random_set set;
    bool plain = false;
    original_file original = random_original(dice, &plain);
    set.slices = plan_slice_set(original, random_cuts(dice, original.content.size()));
    set.written.assign(set.slices.size(), true);
    set.story = std::to_string(original.content.size()) + " bytes named " +
                std::to_string(original.name.size()) + " bytes long in " +
                std::to_string(set.slices.size()) + " slices;";
    uint64_t defects = dice.chance(40) ? 0 : dice.between(1, 3);
    for (uint64_t i = 0; i < defects; i++)
        add_defect(dice, &set);
    set.clean = plain && defects == 0 && set.slices.size() <= MOST_SLICES;
    uint64_t form = dice.between(1, 100);
    set.source_suffix = form <= 70   ? ""
                        : form <= 80 ? "/"
                        : form <= 90 ? "/PART.D0" + std::to_string(dice.between(0, 9))
                                     : "/PART.DAT";
    set.story += " source form '" + set.source_suffix + "'";
    // Another tool may leave anything in the bytes a joiner never reads.
    if (dice.chance(50)) {
        for (planned_slice &slice : set.slices)
            slice.filler_seed = (uint32_t)dice.between(1, UINT32_MAX);
        set.story += "; random reserved bytes and name tails";
    }
    return set;
}

// How a failed set is named, so that it can be made again, and what broke.
std::string failed_set(uint64_t seed, uint64_t number, const std::string &story,
                       const std::vector<std::string> &broken)
{
    std::string text = "seed " + std::to_string(seed) + " (KNITPACK_AGREEMENT_SEED), set " +
                       std::to_string(number) + ": " + story;
    for (const std::string &b : broken)
        text += "\n  " + b;
    return text;
}

class Agreement : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override
    {
        root = make_scratch_folder("agreement", true);
        ASSERT_FALSE(root.empty());
    }

    void TearDown() override
    {
        if (!root.empty())
            remove_scratch_folder(root);
    }

    void check_sets(uint64_t count)
    {
        const uint64_t seed = base_seed();
        const std::string sets = root + "/sets", out = root + "/out";
        std::set<int> descriptors = open_descriptors();
        uint64_t restored = 0, refused = 0, failures = 0;
        for (uint64_t n = 0; n < count && failures < 5; n++) {
            Dice dice(seed + n);
            random_set set = make_random_set(dice);
            fs::remove_all(sets);
            fs::remove_all(out);
            fs::create_directories(sets);
            fs::create_directories(out);
            std::vector<planned_slice> written;
            for (size_t i = 0; i < set.slices.size() && i < MOST_SLICES; i++) {
                set.slices[i].name = slice_name_for(SLICE_BASE, (uint32_t)i);
                if (set.written[i])
                    written.push_back(set.slices[i]);
            }
            std::string error;
            ASSERT_TRUE(write_slices(sets, written, &error)) << error;
            bool has_first = set.written[0];

            restore_scene scene = take_scene(sets + "/PART.D00", out);
            std::string source = sets + set.source_suffix;
            std::string info_output, pack_output;
            int info = run_in_process(run_knitinfo, {"knitinfo", source}, &info_output);
            int pack = run_in_process(run_front_end, {"knitpack", source, out}, &pack_output);
            std::vector<std::string> broken = check_restore(scene, pack, false);

            bool agree = has_first ? (info == 0 || info == 1) && (info == 0) == (pack == 0)
                                   : info == 2 && pack == 253;
            if (!agree)
                broken.push_back("knitinfo ended with " + std::to_string(info) +
                                 ", knitpack with " + std::to_string(pack));
            if (set.clean && pack != 0)
                broken.push_back("a set without a defect was not restored");
            (pack == 0 ? restored : refused)++;
            if (!broken.empty()) {
                failures++;
                ADD_FAILURE() << failed_set(seed, n, set.story, broken) << "\nknitinfo said:\n"
                              << info_output << "knitpack said:\n"
                              << pack_output;
            }
        }
        EXPECT_EQ(open_descriptors(), descriptors) << "a run left a descriptor open";
        // Sets of both kinds, so agreement is not won by refusing everything.
        EXPECT_GT(restored, count / 5) << "seed " << seed;
        EXPECT_GT(refused, count / 5) << "seed " << seed;
    }
};

// The file system would refuse the name too, on Linux: the rule must come
// first, so that a system which took it could not make knitpack disagree.
TEST_F(Agreement, KnitpackRefusesANameTooLongByTheRuleBeforeAskingTheFileSystem)
{
    original_file original;
    original.name = std::string(256, 'N');
    original.content = "data";
    std::vector<planned_slice> slices = plan_slice_set(original, {4});
    slices[0].name = "PART.D00";
    std::string sets = root + "/sets", out = root + "/out";
    fs::create_directories(sets);
    fs::create_directories(out);
    std::string error;
    ASSERT_TRUE(write_slices(sets, slices, &error)) << error;

    install_faulty_platform(fault_plan());
    std::string output;
    int status = run_in_process(run_front_end, {"knitpack", sets, out}, &output);
    fault_record record = remove_faulty_platform();
    EXPECT_EQ(status, 249);
    EXPECT_NE(output.find(" = 206\n"), std::string::npos) << output;
    int creations = 0;
    for (const call_event &event : record.events)
        creations += event.call == CALL_CreateFileA ? 1 : 0;
    EXPECT_EQ(creations, 1) << "only the first slice is opened";
}

// ---------------------------------------------------------------- sealed sets

// A file knitslice cuts into a sealed set: a plain name or the longest a
// seal leaves room for, and slices of any size that keeps within 100.
struct cut_plan {
    original_file original;
    uint64_t slice_size;
    bool read_only;
};

cut_plan random_cut(Dice &dice)
{
    cut_plan plan;
    plan.original.name = dice.chance(10) ? std::string(LONGEST_SEALED_NAME - 4, 'S') + ".DAT"
                                         : plain_name(dice);
    if (plan.original.name.size() < 2)  // too short for knitslice to name slices by
        plan.original.name += ".DAT";
    uint64_t kind = dice.between(1, 100);
    size_t size = kind <= 10 ? 0 : kind <= 15 ? 1 : dice.between(2, 4000);
    for (size_t i = 0; i < size; i++)
        plan.original.content += (char)dice.between(0, 255);
    uint64_t smallest = SLICE_HEADER_SIZE + (size + MOST_SLICES - 1) / MOST_SLICES;
    if (smallest < SMALLEST_SLICE_SIZE)
        smallest = SMALLEST_SLICE_SIZE;
    plan.slice_size = smallest + dice.between(0, size + 500);
    plan.read_only = dice.chance(50);
    plan.original.last_access_time =
        filetime_from_unix((int64_t)dice.between(0, 2000000000), (uint32_t)dice.between(0, 9999999) * 100);
    plan.original.last_write_time =
        filetime_from_unix((int64_t)dice.between(0, 2000000000), (uint32_t)dice.between(0, 9999999) * 100);
    return plan;
}

// Where a bit is flipped: a slice's data, the bytes its seal is kept in
// (the mark and the seal after the name), or any other byte of its header.
enum flip_place { FLIP_DATA, FLIP_SEAL, FLIP_HEADER };
const char *const FLIP_PLACES[] = {"data", "seal", "header"};

size_t random_flip_offset(Dice &dice, size_t slice_size, flip_place *place)
{
    bool has_data = slice_size > SLICE_HEADER_SIZE;
    *place = (flip_place)dice.between(has_data ? 0 : 1, 2);
    switch (*place) {
    case FLIP_DATA:
        return dice.between(SLICE_HEADER_SIZE, slice_size - 1);
    case FLIP_SEAL: {
        size_t at = dice.between(0, 3 + (SLICE_HEADER_SIZE - SEAL_OFFSET));
        return at < 4 ? SEAL_MARK_OFFSET + at : SEAL_OFFSET + at - 4;
    }
    case FLIP_HEADER:
        break;
    }
    size_t others = SEAL_OFFSET - 4;  // header bytes outside the mark and the seal
    size_t at = dice.between(0, others - 1);
    return at < SEAL_MARK_OFFSET ? at : at + 4;
}

class SealedAgreement : public Agreement {
protected:
    // Cuts `count` random files with knitslice and checks each set whole,
    // then with one bit flipped in one of its slices.
    //
    // Which slice a flip must be blamed on: always the flipped one. Every
    // slice before it is as knitslice made it, and each slice is judged
    // (header, then data) before the next is read, so nothing is found
    // earlier; and whatever the flip does to the slice's header -- its seal
    // broken, its name without an end, or in slice 00 a name that cannot be
    // a file's -- each of those verdicts names that slice.
    void check_flipped_sets(uint64_t count)
    {
        const uint64_t seed = base_seed();
        const std::string from = root + "/from", sets = root + "/sets", out = root + "/out";
        std::set<int> descriptors = open_descriptors();
        uint64_t failures = 0;
        int places[3] = {0, 0, 0};
        for (uint64_t n = 0; n < count && failures < 5; n++) {
            Dice dice(seed + n);
            cut_plan plan = random_cut(dice);
            for (const std::string &folder : {from, sets, out}) {
                fs::remove_all(folder);
                fs::create_directories(folder);
            }
            std::string file = from + "/" + plan.original.name;
            ASSERT_TRUE(write_file(file, plan.original.content));
            struct timespec times[2] = {timespec_of(plan.original.last_access_time),
                                        timespec_of(plan.original.last_write_time)};
            ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
            if (plan.read_only) {
                ASSERT_EQ(chmod(file.c_str(), 0444), 0);
            }
            std::string cut_output;
            int cut = run_in_process(run_knitslice,
                                     {"knitslice", "-s", std::to_string(plan.slice_size), file, sets},
                                     &cut_output);
            ASSERT_EQ(cut, 0) << cut_output;
            std::vector<std::string> slices;
            while (fs::exists(sets + "/" + slice_name_for(plan.original.name, (uint32_t)slices.size())))
                slices.push_back(sets + "/" + slice_name_for(plan.original.name, (uint32_t)slices.size()));
            std::string story = std::to_string(plan.original.content.size()) + " bytes named " +
                                std::to_string(plan.original.name.size()) + " bytes long, -s " +
                                std::to_string(plan.slice_size) + ", " +
                                std::to_string(slices.size()) + " slices;";
            std::vector<std::string> broken;

            // As knitslice left it: whole, every byte checked, and restored.
            restore_scene scene = take_scene(slices[0], out);
            std::string whole_info, whole_pack;
            int info = run_in_process(run_knitinfo, {"knitinfo", sets}, &whole_info);
            int pack = run_in_process(run_front_end, {"knitpack", sets, out}, &whole_pack);
            if (info != 0 || whole_info.find("; sealed: every byte checked.\n") == std::string::npos)
                broken.push_back("knitinfo did not call the sealed set whole, every byte checked");
            if (pack != 0)
                broken.push_back("knitpack did not restore the sealed set");
            for (const std::string &b : check_restore(scene, pack, false))
                broken.push_back(b);

            // One bit flipped.
            size_t victim = dice.between(0, slices.size() - 1);
            std::string bytes = read_file(slices[victim]);
            flip_place place;
            size_t at = random_flip_offset(dice, bytes.size(), &place);
            int bit = (int)dice.between(0, 7);
            bytes[at] = (char)(bytes[at] ^ (1 << bit));
            ASSERT_TRUE(write_file(slices[victim], bytes));
            places[place]++;
            story += " bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " (" +
                     FLIP_PLACES[place] + ") of slice " + std::to_string(victim) + " flipped";
            fs::remove_all(out);
            fs::create_directories(out);
            scene = take_scene(slices[0], out);
            std::string info_output, pack_output;
            info = run_in_process(run_knitinfo, {"knitinfo", sets}, &info_output);
            pack = run_in_process(run_front_end, {"knitpack", sets, out}, &pack_output);
            size_t verdict = info_output.find("\nNot whole: ");
            std::string verdict_line =
                verdict == std::string::npos
                    ? ""
                    : info_output.substr(verdict + 1, info_output.find('\n', verdict + 1) - verdict);
            if (info != 1)
                broken.push_back("knitinfo ended with " + std::to_string(info) + ", not 1");
            if (verdict_line.find(slices[victim]) == std::string::npos)
                broken.push_back("knitinfo's verdict does not name the flipped slice");
            if (pack == 0)
                broken.push_back("knitpack ended with 0");
            // Its header is as it was: the slice is opened, copied, and
            // found out.
            if (place == FLIP_DATA &&
                pack_output.find(slices[victim] + " is damaged: its data does not match its "
                                                  "seal.\n") == std::string::npos)
                broken.push_back("knitpack did not say the flipped slice's data is damaged");
            for (const std::string &b : check_restore(scene, pack, false))
                broken.push_back(b);
            uint64_t original_write = filetime_value(plan.original.last_write_time);
            for (const auto &entry : fs::directory_iterator(out)) {
                struct stat st;
                if (lstat(entry.path().c_str(), &st) == 0 &&
                    (uint64_t)st.st_mtim.tv_sec * 10000000u + (uint64_t)st.st_mtim.tv_nsec / 100 +
                            filetime_value(filetime_from_unix(0, 0)) ==
                        original_write)
                    broken.push_back(entry.path().string() + " carries the original's times");
            }
            if (!broken.empty()) {
                failures++;
                ADD_FAILURE() << failed_set(seed, n, story, broken)
                              << "\nknitinfo on the whole set said:\n"
                              << whole_info << "knitpack on it said:\n"
                              << whole_pack << "knitinfo on the flipped set said:\n"
                              << info_output << "knitpack on it said:\n"
                              << pack_output;
            }
        }
        EXPECT_EQ(open_descriptors(), descriptors) << "a run left a descriptor open";
        // Flips of every kind, so none is left untried.
        for (int place = 0; place < 3; place++)
            EXPECT_GT(places[place], (int)count / 10) << FLIP_PLACES[place] << ", seed " << seed;
    }
};

TEST_F(SealedAgreement, AFlippedBitIsFoundInTheSliceItIsInAmongAFewHundredRandomSets)
{
    check_flipped_sets(300);
}

TEST_F(SealedAgreement, AFlippedBitIsFoundInTheSliceItIsInAmongTenThousandRandomSets)
{
    check_flipped_sets(10000);
}

TEST_F(Agreement, KnitinfoAndKnitpackAgreeOnAFewHundredRandomSets)
{
    check_sets(300);
}

TEST_F(Agreement, KnitinfoAndKnitpackAgreeOnTenThousandRandomSets)
{
    check_sets(10000);
}

}  // namespace
