// recovery_property_test.cpp -- sets cut by knitslice -r over the whole
// range of shapes, 1 to 100 data slices by 1 to 100 recovery files, with
// random files of them lost: missing, a header byte or a data byte
// flipped, cut short or grown by a byte. With no more lost than there are
// recovery files knitpack restores every byte and names each slice it
// rebuilt; with one more it fails, saying how many slices it lacks, and
// never stamps what it wrote as the original. knitinfo says beforehand
// which it will be, and names every file lost.
//
// The corners of the range come first, each with as many lost as there are
// recovery files and with one more; then one set in each cell of an 8 by 8
// grid over the range, and a few sets with slices of more than one chunk
// and stripe. The sets come from a fixed seed (KNITPACK_RECOVERY_SEED picks
// others); a failure names the seed, the set's number, its shape and what
// was lost.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "format/slice_format.h"
#include "knitinfo/knitinfo.h"
#include "knitpack/front_end.h"
#include "knitslice/knitslice.h"
#include "tests/support/basics.h"
#include "tests/support/fault_modes.h"
#include "tests/support/recovery_writer.h"
#include "tests/support/slice_writer.h"

namespace {

namespace fs = std::filesystem;

const uint64_t DEFAULT_SEED = 27182818;
const struct timespec ORIGINAL_TIMES[2] = {{1234567890, 987654300}, {1111111111, 222222200}};

uint64_t base_seed()
{
    const char *text = getenv("KNITPACK_RECOVERY_SEED");
    return text != nullptr && *text != '\0' ? strtoull(text, nullptr, 0) : DEFAULT_SEED;
}

class Dice {
  public:
    explicit Dice(uint64_t seed) : engine(seed)
    {}
    // A number from low to high, both included.
    uint64_t between(uint64_t low, uint64_t high)
    {
        return std::uniform_int_distribution<uint64_t>(low, high)(engine);
    }
    std::mt19937_64 engine;
};

enum loss_kind {
    LOSS_MISSING,
    LOSS_HEADER_FLIPPED,
    LOSS_DATA_FLIPPED,
    LOSS_CUT_SHORT,
    LOSS_GROWN
};
const int LOSS_KINDS = 5;
const char *const LOSS_LABELS[LOSS_KINDS] = {"missing", "a header byte flipped",
                                             "a data byte flipped", "cut short", "grown"};

struct shape {
    uint32_t k = 1;       // data slices
    uint32_t m = 1;       // recovery files
    uint32_t data = 0;    // each data slice's data but the last's
    uint32_t size = 0;    // the file's
    uint32_t losses = 0;  // files lost, data or recovery
};

// The corners of the range: the count lost, and one more.
struct corner {
    uint32_t k, m;
    bool one_more;
    bool empty;  // an empty file: one slice, no data
};
const corner CORNERS[] = {
    {1, 1, true, false},      {1, 1, false, false},   {1, 100, true, false},
    {1, 100, false, false},   {100, 1, true, false},  {100, 1, false, false},
    {2, 1, true, false},      {1, 2, true, false},    {100, 100, true, false},
    {100, 100, false, false}, {99, 100, true, false}, {100, 99, true, false},
    {1, 1, true, true},       {1, 3, false, true},
};

const uint32_t GRID = 8;  // cells a side over 1..100

// A file of k slices of `data` bytes, the last of 1 to `data`.
void size_the_file(shape *s, Dice &dice)
{
    s->size = (s->k - 1) * s->data + (uint32_t)dice.between(1, s->data);
}

// As many lost as there are recovery files, one more, or fewer.
void draw_losses(shape *s, Dice &dice)
{
    uint64_t choice = dice.between(0, 9);
    s->losses = choice < 3 ? s->m + 1 : choice < 6 ? s->m : (uint32_t)dice.between(0, s->m);
}

shape corner_shape(const corner &c, Dice &dice)
{
    shape s;
    s.k = c.k;
    s.m = c.m;
    s.losses = c.one_more ? c.m + 1 : c.m;
    if (c.empty)
        return s;
    s.data = (uint32_t)dice.between(1, 64);
    size_the_file(&s, dice);
    return s;
}

// One set in grid cell `cell` (row: k, column: m) with tiny slices.
shape cell_shape(uint32_t cell, Dice &dice)
{
    auto in_band = [&](uint32_t band) {
        uint32_t low = 1 + band * 100 / GRID, high = (band + 1) * 100 / GRID;
        return (uint32_t)dice.between(low, high);
    };
    shape s;
    s.k = in_band(cell / GRID);
    s.m = in_band(cell % GRID);
    s.data = (uint32_t)dice.between(1, 300);
    size_the_file(&s, dice);
    draw_losses(&s, dice);
    return s;
}

// A few slices of more than one 64 KiB chunk, the recovery data in more
// than one stripe.
shape long_shape(Dice &dice)
{
    shape s;
    s.k = (uint32_t)dice.between(1, 4);
    s.m = (uint32_t)dice.between(1, 4);
    s.data = (uint32_t)dice.between(65536 - 300, 140000);
    size_the_file(&s, dice);
    draw_losses(&s, dice);
    return s;
}

std::string pattern_bytes(size_t size, uint64_t state)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        bytes[i] = (char)(state >> 56);
    }
    return bytes;
}

bool has_line(const std::string &text, const std::string &line)
{
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        bool starts = at == 0 || text[at - 1] == '\n';
        bool ends = at + line.size() < text.size() && text[at + line.size()] == '\n';
        if (starts && ends)
            return true;
    }
    return false;
}

size_t count_of(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

std::string plural(uint32_t count, const char *word)
{
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// What was drawn, for a failure's message, and what the draws met.
struct tally {
    uint32_t repaired = 0, whole = 0, refused_one_more = 0, refused_without_header = 0;
    uint32_t first_repaired = 0;  // sets repaired without their slice 00
    uint32_t kinds[LOSS_KINDS] = {};
};

class RecoveryProperty : public ScratchDrives {
  protected:
    tally met;
    int failures = 0;

    // Cuts, loses, checks one set; a broken rule is added as a failure
    // naming the seed, the set's number and what was drawn.
    void check_set(uint64_t seed, uint64_t number, const shape &s, Dice &dice)
    {
        std::string story = std::to_string(s.k) + " data slices, " + std::to_string(s.m) +
                            " recovery files, " + std::to_string(s.size) + " bytes, " +
                            std::to_string(s.losses) + " lost:";
        std::vector<std::string> broken;
        std::string info_output, pack_output;
        run_set(s, dice, &story, &broken, &info_output, &pack_output);
        if (!broken.empty() && failures++ < 5) {
            std::string rules;
            for (const std::string &rule : broken)
                rules += "\n  BROKEN: " + rule;
            ADD_FAILURE() << "seed " << seed << " (KNITPACK_RECOVERY_SEED), set " << number << ": "
                          << story << rules << "\nknitinfo said:\n"
                          << info_output << "knitpack said:\n"
                          << pack_output;
        }
    }

    void run_set(const shape &s, Dice &dice, std::string *story, std::vector<std::string> *broken,
                 std::string *info_output, std::string *pack_output)
    {
        std::string content = pattern_bytes(s.size, dice.engine());
        std::string file = root + "/BIG.DAT";
        std::string set = sets + "/set";
        fs::remove_all(set);
        fs::create_directories(set);
        empty_out();
        if (!write_file(file, content) || utimensat(AT_FDCWD, file.c_str(), ORIGINAL_TIMES, 0)) {
            broken->push_back("the original cannot be written");
            return;
        }
        std::string cut_output;
        int cut = run_in_process(run_knitslice,
                                 {"knitslice", "-s",
                                  std::to_string(SLICE_HEADER_SIZE + std::max(s.data, 1u)), "-r",
                                  std::to_string(s.m), file, set},
                                 &cut_output);
        std::string first = set + "/BIG.D00";
        std::vector<std::string> paths;  // data slices, then recovery files
        for (uint32_t j = 0; j < s.k; j++)
            paths.push_back(set + "/" + slice_name_for("BIG.DAT", j));
        for (uint32_t r = 0; r < s.m; r++)
            paths.push_back(recovery_path(first, r));
        size_t files = 0;
        for (const auto &entry : fs::directory_iterator(set)) {
            (void)entry;
            files++;
        }
        if (cut != 0 || files != paths.size() ||
            !std::all_of(paths.begin(), paths.end(),
                         [](const std::string &p) { return fs::exists(p); })) {
            broken->push_back("knitslice did not make the set (status " + std::to_string(cut) +
                              "):\n" + cut_output);
            return;
        }

        // The recovery data is as long as the longest slice's data.
        uint64_t recovery_data = s.k == 1 ? s.size : s.data;
        uint32_t data_lost = 0, recovery_lost = 0;
        bool header_left = false;  // a recovery file whose header still reads
        std::vector<bool> lost(paths.size(), false);
        std::vector<loss_kind> kinds(paths.size(), LOSS_MISSING);
        std::vector<uint32_t> order(paths.size());
        for (uint32_t i = 0; i < order.size(); i++)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), dice.engine);
        for (uint32_t n = 0; n < s.losses; n++) {
            uint32_t item = order[n];
            bool recovery = item >= s.k;
            const std::string &path = paths[item];
            uint64_t length = fs::file_size(path);
            uint64_t header = recovery ? length - recovery_data : SLICE_HEADER_SIZE;
            // Slice 00 may go, the set then found through its recovery
            // files; a flipped bit in its header could leave it a valid
            // header of another tool's unsealed set, which is not looked past.
            std::vector<loss_kind> allowed = {LOSS_GROWN, LOSS_MISSING};
            if (item != 0)
                allowed.push_back(LOSS_HEADER_FLIPPED);
            if (length > header)
                allowed.push_back(LOSS_DATA_FLIPPED);
            if (item != 0 || length > header)
                allowed.push_back(LOSS_CUT_SHORT);
            loss_kind kind = allowed[dice.between(0, allowed.size() - 1)];
            uint64_t at = 0;
            std::string bytes = read_file(path);
            switch (kind) {
            case LOSS_MISSING:
                fs::remove(path);
                break;
            case LOSS_HEADER_FLIPPED:
                at = dice.between(0, header - 1);
                bytes[at] = (char)(bytes[at] ^ (1 << dice.between(0, 7)));
                break;
            case LOSS_DATA_FLIPPED:
                at = dice.between(header, length - 1);
                bytes[at] = (char)(bytes[at] ^ (1 << dice.between(0, 7)));
                break;
            case LOSS_CUT_SHORT:
                at = dice.between(item == 0 ? header : 0, length - 1);
                bytes.resize(at);
                break;
            case LOSS_GROWN:
                bytes.push_back((char)dice.between(0, 255));
                break;
            }
            if (kind != LOSS_MISSING && !write_file(path, bytes))
                broken->push_back("cannot damage " + path);
            lost[item] = true;
            kinds[item] = kind;
            met.kinds[kind]++;
            (recovery ? recovery_lost : data_lost)++;
            *story += "\n  " + path.substr(set.size() + 1) + " " + LOSS_LABELS[kind];
            if (kind == LOSS_HEADER_FLIPPED || kind == LOSS_DATA_FLIPPED || kind == LOSS_CUT_SHORT)
                *story += " at " + std::to_string(at);
            if (recovery && (kind == LOSS_DATA_FLIPPED || kind == LOSS_GROWN ||
                             (kind == LOSS_CUT_SHORT && at >= header)))
                header_left = true;
        }
        header_left = header_left || recovery_lost < s.m;
        bool repairable = data_lost > 0 && s.losses <= s.m;
        bool restorable = data_lost == 0 || repairable;

        int info = run_in_process(run_knitinfo, {"knitinfo", set}, info_output);
        int pack = run_in_process(run_front_end, {"knitpack", set, out}, pack_output);
        auto expect = [&](bool holds, const std::string &rule) {
            if (!holds)
                broken->push_back(rule);
        };

        // knitinfo: the verdict, every file lost named, and what it takes.
        expect(info == (data_lost == 0 ? KNITINFO_WHOLE : KNITINFO_NOT_WHOLE),
               "knitinfo ended with " + std::to_string(info));
        bool says_repairable = info_output->find("\nRepairable: ") != std::string::npos;
        expect((info == KNITINFO_WHOLE || says_repairable) == (pack == 0),
               "knitinfo and knitpack disagree on whether the set restores");
        if (header_left) {
            expect(has_line(*info_output, "Recovery files: " + std::to_string(s.m - recovery_lost) +
                                              " of " + std::to_string(s.m) + " good."),
                   "knitinfo miscounts the good recovery files");
            size_t named = 0;
            for (size_t item = 0; item < paths.size(); item++) {
                std::string line =
                    paths[item] + (kinds[item] == LOSS_MISSING ? " is missing." : " is damaged.");
                bool said = has_line(*info_output, line);
                named += said ? 1 : 0;
                expect(said == lost[item], "knitinfo " +
                                               std::string(said ? "says" : "does not say") + " \"" +
                                               line + "\"");
            }
            expect(named == s.losses, "knitinfo names " + std::to_string(named) + " lost files");
        } else {
            expect(info_output->find("Recovery files: ") == std::string::npos,
                   "knitinfo reports recovery files, none of which can be read");
        }
        expect(says_repairable == repairable, std::string("knitinfo ") +
                                                  (says_repairable ? "says" : "does not say") +
                                                  " the set is repairable");
        if (repairable)
            expect(has_line(*info_output, "Repairable: " + std::to_string(data_lost) + " of " +
                                              std::to_string(s.m) +
                                              " recovery slices needed; knitpack rebuilds the "
                                              "lost data from a folder."),
                   "knitinfo's repairable line is wrong");
        bool too_few = data_lost > 0 && !repairable && header_left;
        expect(has_line(*info_output, "Not repairable: " + plural(s.losses - s.m, "more slice") +
                                          " needed.") == too_few,
               "knitinfo's not-repairable line is wrong or missing");

        // knitpack: every byte, or a clean failure saying what it lacks.
        expect((pack == 0) == restorable, "knitpack ended with " + std::to_string(pack));
        std::string restored = out + "/BIG.DAT";
        struct stat st;
        bool stamped = stat(restored.c_str(), &st) == 0 &&
                       st.st_mtim.tv_sec == ORIGINAL_TIMES[1].tv_sec &&
                       st.st_mtim.tv_nsec == ORIGINAL_TIMES[1].tv_nsec;
        if (pack == 0) {
            expect(read_file(restored) == content, "knitpack succeeded with wrong bytes");
            expect(stamped, "the restored file does not carry the original's times");
        } else {
            expect(!stamped, "a failed restore left its file stamped as the original");
        }
        for (uint32_t j = 0; j < s.k; j++) {
            bool said = has_line(*pack_output, paths[j] + " rebuilt from the recovery files.");
            expect(said == (pack == 0 && lost[j]), "knitpack " +
                                                       std::string(said ? "says" : "does not say") +
                                                       " it rebuilt " + paths[j]);
        }
        expect(count_of(*pack_output, " rebuilt from the recovery files.") ==
                   (pack == 0 ? data_lost : 0),
               "knitpack names other rebuilt slices");
        expect(has_line(*pack_output, "Too few good slices to repair the set: " +
                                          plural(s.losses - s.m, "more slice") + " needed.") ==
                   too_few,
               "knitpack's too-few line is wrong or missing");

        if (repairable && lost[0] && kinds[0] == LOSS_MISSING)
            met.first_repaired++;
        if (repairable)
            met.repaired++;
        else if (restorable)
            met.whole++;
        else if (header_left)
            met.refused_one_more++;
        else
            met.refused_without_header++;
    }

    // The corners (when `corners`), `rounds` sets in each grid cell, and
    // `long_sets` of long slices.
    void check_sets(bool corners, uint32_t rounds, uint32_t long_sets)
    {
        const uint64_t seed = base_seed();
        std::set<int> descriptors = open_descriptors();
        uint64_t number = 0;
        if (corners)
            for (const corner &c : CORNERS) {
                Dice dice(seed + number);
                check_set(seed, number++, corner_shape(c, dice), dice);
            }
        for (uint32_t round = 0; round < rounds; round++)
            for (uint32_t cell = 0; cell < GRID * GRID; cell++) {
                Dice dice(seed + number);
                check_set(seed, number++, cell_shape(cell, dice), dice);
            }
        for (uint32_t l = 0; l < long_sets; l++) {
            Dice dice(seed + number);
            check_set(seed, number++, long_shape(dice), dice);
        }
        EXPECT_EQ(open_descriptors(), descriptors) << "a run left a descriptor open";
        // Every side of the limit, and every kind of loss, was met.
        EXPECT_GT(met.repaired, 0u) << "seed " << seed;
        EXPECT_GT(met.whole, 0u) << "seed " << seed;
        EXPECT_GT(met.refused_one_more, 0u) << "seed " << seed;
        EXPECT_GT(met.first_repaired, 0u) << "no set lost its slice 00, seed " << seed;
        for (int kind = 0; kind < LOSS_KINDS; kind++)
            EXPECT_GT(met.kinds[kind], 0u) << LOSS_LABELS[kind] << ", seed " << seed;
    }
};

TEST_F(RecoveryProperty, CornersAndEveryCellOfTheRangeRestoreExactlyOrFailCleanly)
{
    check_sets(true, 1, 6);
}

TEST_F(RecoveryProperty, ThousandsOfRandomSetsRestoreExactlyOrFailCleanly)
{
    check_sets(true, 32, 64);
}

}  // namespace
