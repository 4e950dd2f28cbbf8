// recovery_code_test.cpp -- the recovery code: the field against a slow
// reference, the inversion, both kernels, repairs of random sets, and the
// bytes of the published construction from ISA-L where it is installed.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "recovery/galois.h"
#include "recovery/kernel.h"
#include "recovery/matrix.h"

namespace {

// The cases come from a fixed seed; KNITPACK_RECOVERY_SEED picks another.
const uint64_t DEFAULT_SEED = 2718;

// Base 0 lets strtoull read decimal, hex and octal alike: "0x10" gives 16, "010" gives 8. A
// variable that is set but empty counts as unset.
uint64_t test_seed()
{
    const char *text = getenv("KNITPACK_RECOVERY_SEED");
    return text != nullptr && *text != '\0' ? strtoull(text, nullptr, 0) : DEFAULT_SEED;
}

// Goes into failure messages. The seed is printed in decimal, which test_seed reads back to the
// same value, so a failing run can be drawn again.
std::string seed_note(uint64_t seed)
{
    return "seed " + std::to_string(seed) + " (KNITPACK_RECOVERY_SEED)";
}

// Carry-less multiplication bit by bit, reduced by the polynomial at each
// step: the field's definition, with no table.
uint8_t reference_multiply(uint8_t a, uint8_t b)
{
    // Worked case, a = 0x80 and b = 2: bit 0 of b is clear, so nothing is added; the shift gives
    // 0x100, which the reduction turns into 0x1D; bit 1 is set, so the product is 0x1D.
    unsigned product = 0;
    unsigned shifted = a;
    for (int bit = 0; bit < 8; bit++) {
        if (b & (1u << bit))
            product ^= shifted;
        shifted <<= 1;
        // Reducing at once keeps shifted below 0x100 before the next bit, so the product always
        // fits in the byte returned.
        if (shifted & 0x100)
            shifted ^= 0x11D;
    }
    return (uint8_t)product;
}

// Takes one 64-bit draw per byte and keeps its low eight bits. The length therefore decides how
// far the generator moves, and changing a length changes all later draws from the same seed.
std::vector<unsigned char> random_bytes(std::mt19937_64 &random, size_t length)
{
    std::vector<unsigned char> bytes(length);
    for (unsigned char &b : bytes)
        b = (unsigned char)random();
    return bytes;
}

// outputs = matrix * sources by the reference product alone.
std::vector<std::vector<unsigned char>>
reference_coding(const std::vector<uint8_t> &matrix, uint32_t rows, uint32_t columns,
                 const std::vector<std::vector<unsigned char>> &sources, size_t length)
{
    // The outputs must start at zero, because each column's product is XORed in; XOR is addition
    // in this field.
    std::vector<std::vector<unsigned char>> outputs(rows, std::vector<unsigned char>(length, 0));
    for (uint32_t r = 0; r < rows; r++) {
        for (uint32_t c = 0; c < columns; c++) {
            for (size_t i = 0; i < length; i++)
                outputs[r][i] ^= reference_multiply(matrix[r * columns + c], sources[c][i]);
        }
    }
    return outputs;
}

// apply_coding over vectors, each output first filled with junk that must
// not survive.
std::vector<std::vector<unsigned char>>
coded(coding_kernel kernel, const std::vector<uint8_t> &matrix, uint32_t rows, uint32_t columns,
      const std::vector<const unsigned char *> &sources, size_t length)
{
    // The tables stand in for the matrix: apply_coding never sees the factors themselves, so the
    // preparation has to come first and use the same rows and columns.
    std::vector<unsigned char> tables(coding_tables_size(rows, columns));
    prepare_coding_tables(matrix.data(), rows, columns, tables.data());
    std::vector<std::vector<unsigned char>> outputs(rows, std::vector<unsigned char>(length, 0xA5));
    // These pointers borrow from outputs, which must not be resized until the coding is done.
    std::vector<unsigned char *> out(rows);
    for (uint32_t r = 0; r < rows; r++)
        out[r] = outputs[r].data();
    apply_coding(kernel, tables.data(), rows, columns, sources.data(), out.data(), length);
    return outputs;
}

// The result only borrows: it is good while the buffers live and keep their size. Callers use it
// within a single call.
std::vector<const unsigned char *> pointers(const std::vector<std::vector<unsigned char>> &buffers)
{
    std::vector<const unsigned char *> result;
    for (const std::vector<unsigned char> &buffer : buffers)
        result.push_back(buffer.data());
    return result;
}

// RandomSetsRepairExactlyOrReportTooFew picks from this list by trial % 3, so a kernel added here
// is not reached there until that divisor grows too.
const coding_kernel KERNELS[] = {KERNEL_PORTABLE, KERNEL_SSSE3, KERNEL_AVX2};

const char *kernel_name(coding_kernel kernel)
{
    return kernel == KERNEL_AVX2 ? "AVX2" : kernel == KERNEL_SSSE3 ? "SSSE3" : "portable";
}

// The kernels this processor cannot run, named for a skip; empty when none.
std::string kernels_missing()
{
    // Names are joined with ", " before each one but the first, so an empty string can serve as
    // the sign that nothing is missing.
    std::string missing;
    for (coding_kernel kernel : KERNELS) {
        if (!kernel_available(kernel))
            missing += (missing.empty() ? "" : ", ") + std::string(kernel_name(kernel));
    }
    return missing;
}

TEST(GaloisField, EveryProductAndInverseMatchesTheReference)
{
    for (unsigned a = 0; a < 256; a++) {
        // The row is held to the same reference as gf_multiply, so the two ways to a product
        // cannot drift apart unseen.
        const uint8_t *row = gf_product_row((uint8_t)a);
        for (unsigned b = 0; b < 256; b++) {
            uint8_t expected = reference_multiply((uint8_t)a, (uint8_t)b);
            ASSERT_EQ(gf_multiply((uint8_t)a, (uint8_t)b), expected) << a << " * " << b;
            ASSERT_EQ(row[b], expected) << "row " << a << ", " << b;
        }
        if (a != 0) {
            // The check multiplies with the reference, not with gf_multiply, so an error shared by
            // the field's own product and inverse cannot cancel out.
            ASSERT_EQ(reference_multiply((uint8_t)a, gf_inverse((uint8_t)a)), 1) << "1 / " << a;
        }
    }
    // Zero has no inverse; the convention held here is that asking for it gives 0.
    EXPECT_EQ(gf_inverse(0), 0);
}

TEST(RecoveryMatrix, CodeShapesAtTheirEdges)
{
    struct shape {
        uint32_t data, recovery;
        bool code;
    };
    // Each count has its own range of 1 to 100. 100 + 100 is a code while 101 + 99, with the same
    // sum, is not.
    const shape shapes[] = {
        {1, 1, true},  {100, 100, true}, {100, 1, true},  {1, 100, true},   {0, 1, false},
        {1, 0, false}, {101, 1, false},  {1, 101, false}, {101, 99, false},
    };
    for (const shape &s : shapes)
        EXPECT_EQ(is_code_shape(s.data, s.recovery), s.code) << s.data << " + " << s.recovery;
}

// Square parts of the Cauchy rows, drawn at random, inverted and multiplied
// back by the reference product, on both sides.
TEST(RecoveryMatrix, InverseOfCauchyPartsGivesTheIdentity)
{
    uint64_t seed = test_seed();
    std::mt19937_64 random(seed);
    for (int trial = 0; trial < 200; trial++) {
        uint32_t k = 1 + random() % MOST_DATA_SLICES;
        uint32_t m = 1 + random() % MOST_RECOVERY_FILES;
        // The part is square, so its side can be no larger than the smaller of the two counts.
        uint32_t n = 1 + random() % std::min(k, m);
        std::vector<uint32_t> rows(m), columns(k);
        for (uint32_t i = 0; i < m; i++)
            rows[i] = i;
        for (uint32_t j = 0; j < k; j++)
            columns[j] = j;
        // Shuffling the full index lists and taking the first n gives n distinct rows and n
        // distinct columns. A repeated one would make the part singular and the inversion would
        // rightly refuse it.
        std::shuffle(rows.begin(), rows.end(), random);
        std::shuffle(columns.begin(), columns.end(), random);
        std::vector<uint8_t> a(n * n), work(n * n), inverse(n * n);
        for (uint32_t i = 0; i < n; i++) {
            for (uint32_t j = 0; j < n; j++)
                a[i * n + j] = recovery_coefficient(k, rows[i], columns[j]);
        }
        // The inversion gets a copy, so a keeps the drawn values for the products below whatever
        // happens to the input.
        work = a;
        ASSERT_TRUE(invert_matrix(work.data(), inverse.data(), n)) << seed_note(seed);
        for (uint32_t i = 0; i < n; i++) {
            for (uint32_t j = 0; j < n; j++) {
                // left sums a * inverse and right sums inverse * a, with XOR as the addition; both
                // must be 1 on the diagonal and 0 elsewhere.
                uint8_t left = 0, right = 0;
                for (uint32_t s = 0; s < n; s++) {
                    left ^= reference_multiply(a[i * n + s], inverse[s * n + j]);
                    right ^= reference_multiply(inverse[i * n + s], a[s * n + j]);
                }
                ASSERT_EQ(left, i == j ? 1 : 0) << seed_note(seed) << ", trial " << trial;
                ASSERT_EQ(right, i == j ? 1 : 0) << seed_note(seed) << ", trial " << trial;
            }
        }
    }
}

TEST(RecoveryMatrix, SingularMatricesAreRefused)
{
    // Two equal rows; a zero column; rows that add up to a third.
    const std::vector<std::vector<uint8_t>> singular = {
        {1, 2, 3, 1, 2, 3, 4, 5, 6},
        {1, 0, 3, 4, 0, 6, 7, 0, 9},
        {1, 2, 3, 4, 5, 6, 1 ^ 4, 2 ^ 5, 3 ^ 6},
    };
    // Each matrix is copied, so the const list stays as written whatever the inversion does to its
    // input. In the third one the last row is 5, 7, 5, the XOR of the two above it, so the three
    // rows add up to zero.
    for (std::vector<uint8_t> matrix : singular) {
        std::vector<uint8_t> inverse(9);
        EXPECT_FALSE(invert_matrix(matrix.data(), inverse.data(), 3));
    }
    // The smallest matrix, one factor, must still invert: its inverse is simply the inverse of 7
    // in the field.
    uint8_t one[1] = {7}, inverse_one[1];
    ASSERT_TRUE(invert_matrix(one, inverse_one, 1));
    EXPECT_EQ(reference_multiply(7, inverse_one[0]), 1);
}

TEST(RecoveryKernel, EveryKernelMultipliesAndAddsAsTheReference)
{
    uint64_t seed = test_seed();
    std::mt19937_64 random(seed);
    // The fixed lengths sit on, just below and just above multiples of 16, 32 and 64, where vector
    // loops hand over to their tails; 4111 is 4096 + 15. Length 0 must change nothing.
    std::vector<size_t> lengths = {0, 1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 4096, 4111};
    for (int i = 0; i < 40; i++)
        lengths.push_back(random() % 5000);
    for (coding_kernel kernel : KERNELS) {
        // An unavailable kernel must not be called at all, since its instructions would stop the
        // process; it is reported at the end instead.
        if (!kernel_available(kernel))
            continue;
        for (size_t length : lengths) {
            // Buffers at every offset from 16-byte alignment.
            size_t dest_shift = random() % 16, src_shift = random() % 16;
            // A shift is at most 15, so 16 spare bytes are enough for the source. The destination
            // has 32, which leaves at least 17 bytes after the written range to show an overrun.
            std::vector<unsigned char> src = random_bytes(random, length + 16);
            std::vector<unsigned char> dest = random_bytes(random, length + 32);
            uint8_t factor = (uint8_t)random();
            // Factors 0 and 1 are pinned to two long lengths, so that every run meets them: 0 must
            // leave dest alone and 1 must XOR the source in unchanged. The draw above is made all
            // the same, so later draws do not shift.
            if (length == 4096)
                factor = 0;
            if (length == 4111)
                factor = 1;
            // Starts as a copy of the whole buffer, so the comparison also covers the bytes before
            // dest_shift and after the range, which must stay untouched.
            std::vector<unsigned char> expected = dest;
            for (size_t b = 0; b < length; b++)
                expected[dest_shift + b] ^= reference_multiply(factor, src[src_shift + b]);
            multiply_add(kernel, dest.data() + dest_shift, src.data() + src_shift, length, factor);
            ASSERT_EQ(dest, expected) << kernel_name(kernel) << ", length " << length << ", factor "
                                      << (int)factor << ", " << seed_note(seed);
        }
    }
    // The skip comes last, once the kernels that can run have been checked, so it tells what was
    // left out without hiding a failure.
    if (!kernels_missing().empty())
        GTEST_SKIP() << "this processor cannot run the kernels " << kernels_missing();
}

// Whole codings, over lengths at and around the chunk's and the vector's
// edges, against the reference and against each other.
TEST(RecoveryKernel, ApplyCodingMatchesTheReferenceWithEveryKernel)
{
    uint64_t seed = test_seed();
    std::mt19937_64 random(seed);
    struct shape {
        uint32_t rows, columns;
        size_t length;
    };
    std::vector<shape> shapes = {{1, 1, 0},    {1, 1, 1},      {10, 100, 2048}, {10, 100, 2049},
                                 {4, 7, 2047}, {5, 3, 4111},   {9, 2, 15},      {3, 1, 16},
                                 {8, 8, 17},   {100, 100, 48}, {7, 100, 6000},  {4, 5, 80},
                                 {6, 9, 112},  {5, 2, 32}};
    for (int i = 0; i < 20; i++)
        shapes.push_back({1 + (uint32_t)(random() % 12), 1 + (uint32_t)(random() % 40),
                          (size_t)(random() % 5000)});
    for (const shape &s : shapes) {
        std::vector<uint8_t> matrix(s.rows * s.columns);
        for (uint8_t &factor : matrix)
            factor = (uint8_t)random();
        std::vector<std::vector<unsigned char>> sources;
        for (uint32_t c = 0; c < s.columns; c++)
            sources.push_back(random_bytes(random, s.length));
        // Computed once per shape, outside the kernel loop. Kernels that all equal this result
        // also equal each other, which is why no pair is compared directly.
        std::vector<std::vector<unsigned char>> expected =
            reference_coding(matrix, s.rows, s.columns, sources, s.length);
        for (coding_kernel kernel : KERNELS) {
            if (!kernel_available(kernel))
                continue;
            EXPECT_EQ(coded(kernel, matrix, s.rows, s.columns, pointers(sources), s.length),
                      expected)
                << kernel_name(kernel) << ", " << s.rows << " x " << s.columns << ", length "
                << s.length << ", " << seed_note(seed);
        }
    }
    if (!kernels_missing().empty())
        GTEST_SKIP() << "this processor cannot run the kernels " << kernels_missing();
}

// One drawn set: its data, its recovery files, and which of them are lost.
struct drawn_set {
    uint32_t data_count, recovery_count;
    // Every buffer of data and recovery has exactly this many bytes; 0 is allowed.
    size_t length;
    std::vector<std::vector<unsigned char>> data;
    std::vector<std::vector<unsigned char>> recovery;
};

// The recovery slices are made by the given kernel from the m by k recovery matrix, one matrix row
// to each recovery file. The caller must pass a kernel this processor can run.
drawn_set draw_set(std::mt19937_64 &random, uint32_t k, uint32_t m, size_t length,
                   coding_kernel kernel)
{
    drawn_set set{k, m, length, {}, {}};
    for (uint32_t j = 0; j < k; j++)
        set.data.push_back(random_bytes(random, length));
    std::vector<uint8_t> matrix(m * k);
    make_recovery_matrix(k, m, matrix.data());
    set.recovery = coded(kernel, matrix, m, k, pointers(set.data), length);
    return set;
}

// Rebuilds the lost data from what is good; a lost slice's buffer holds
// junk, so a plan that read one would rebuild wrong bytes.
::testing::AssertionResult repairs_exactly(const drawn_set &set, const std::vector<bool> &lost,
                                           coding_kernel kernel, std::mt19937_64 &random)
{
    uint32_t k = set.data_count, m = set.recovery_count;
    // Data slices are rows 0 to k - 1 and recovery files follow from k, the numbering that lost
    // and plan->source_rows also use. With k = 4, recovery file 1 is row 5.
    std::vector<std::vector<unsigned char>> present(k + m);
    // Plain arrays because plan_repair takes pointers to bool, which std::vector<bool> cannot
    // give. Only the first k and m entries are filled, and k and m must stay within the two
    // limits.
    bool data_good[MOST_DATA_SLICES], recovery_good[MOST_RECOVERY_FILES];
    uint32_t lost_data = 0, lost_total = 0;
    for (uint32_t row = 0; row < k + m; row++) {
        present[row] = lost[row] ? random_bytes(random, set.length)
                       : row < k ? set.data[row]
                                 : set.recovery[row - k];
        if (row < k)
            data_good[row] = !lost[row];
        else
            recovery_good[row - k] = !lost[row];
        lost_data += row < k && lost[row];
        lost_total += lost[row];
    }
    // Freed at the single exit below, so the branches record a result and do not return.
    repair_plan *plan = new repair_plan;
    // Starts non-zero, so the checks for 0 below pass only if plan_repair really writes it.
    uint32_t more_needed = 99;
    repair_outcome outcome = plan_repair(k, m, data_good, recovery_good, plan, &more_needed);
    std::string shape = std::to_string(k) + " data, " + std::to_string(m) + " recovery, " +
                        std::to_string(lost_data) + " data lost of " + std::to_string(lost_total) +
                        " lost";
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    // Any k good slices are enough, and k + m - lost_total are left, so the shortfall is
    // lost_total - m. With k = 4, m = 3 and five lost, two are good and two more are needed.
    if (lost_total > m) {
        if (outcome != REPAIR_TOO_FEW || more_needed != lost_total - m)
            result = ::testing::AssertionFailure()
                     << shape << ": outcome " << outcome << ", " << more_needed << " more needed";
    } else if (lost_data == 0) {
        // Losing recovery files alone calls for no rebuilding, so this outcome is expected even
        // when lost_total is not zero.
        if (outcome != REPAIR_NOTHING_LOST || more_needed != 0)
            result = ::testing::AssertionFailure() << shape << ": outcome " << outcome;
    } else if (outcome != REPAIR_PLANNED || plan->lost_count != lost_data || more_needed != 0) {
        result = ::testing::AssertionFailure() << shape << ": outcome " << outcome;
    } else {
        // The order matters: column s of the factors belongs to the slice named by source_rows[s],
        // not to data slice s.
        std::vector<const unsigned char *> sources;
        for (uint32_t s = 0; s < k; s++)
            sources.push_back(present[plan->source_rows[s]].data());
        // The factors lie row by row, k to a row and one row for each lost slice, so the plan can
        // be run as an ordinary coding with the lost slices as its outputs.
        std::vector<uint8_t> factors(plan->factors, plan->factors + plan->lost_count * k);
        std::vector<std::vector<unsigned char>> rebuilt =
            coded(kernel, factors, plan->lost_count, k, sources, set.length);
        // The loop also tests result, so it stops at the first wrong slice and keeps that slice's
        // message.
        for (uint32_t l = 0; l < plan->lost_count && result; l++) {
            if (!lost[plan->lost[l]] || rebuilt[l] != set.data[plan->lost[l]])
                result = ::testing::AssertionFailure()
                         << shape << ": slice " << (int)plan->lost[l] << " rebuilt wrong";
        }
    }
    delete plan;
    return result;
}

// Shuffles all row numbers and marks the first count of them, so exactly count different rows are
// lost; a count above rows loses them all.
std::vector<bool> draw_lost(std::mt19937_64 &random, uint32_t rows, uint32_t count)
{
    std::vector<bool> lost(rows, false);
    std::vector<uint32_t> order(rows);
    for (uint32_t i = 0; i < rows; i++)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    for (uint32_t i = 0; i < count && i < rows; i++)
        lost[order[i]] = true;
    return lost;
}

// Random sets, data slices 1-100 and recovery files 1-100, lose up to m
// slices of any kind (rebuilt exactly), m + 1 (too few, never a wrong
// answer) or all of their data (rebuilt when m >= k).
TEST(RecoveryCode, RandomSetsRepairExactlyOrReportTooFew)
{
    uint64_t seed = test_seed();
    std::mt19937_64 random(seed);
    struct shape {
        uint32_t data, recovery;
    };
    std::vector<shape> shapes = {{1, 1}, {100, 100}, {100, 1}, {1, 100}, {2, 1}, {50, 50}};
    for (int i = 0; i < 120; i++)
        shapes.push_back({1 + (uint32_t)(random() % 100), 1 + (uint32_t)(random() % 100)});
    int trial = 0;
    for (const shape &s : shapes) {
        uint32_t k = s.data, m = s.recovery;
        // The kernels take turns by trial number. One that cannot run is replaced by the portable
        // kernel, so every set is still tried and this test needs no skip.
        coding_kernel kernel = KERNELS[trial % 3];
        if (!kernel_available(kernel))
            kernel = KERNEL_PORTABLE;
        size_t length = random() % 80;
        drawn_set set = draw_set(random, k, m, length, kernel);
        // The trial number goes up here, after it has picked the kernel, so the number in a
        // message, modulo 3, gives the kernel first chosen.
        std::string where = seed_note(seed) + ", trial " + std::to_string(trial++);
        // A random count within the limit, the limit itself, and one past it. m + 1 never exceeds
        // the k + m slices there are, because k is at least 1.
        std::vector<uint32_t> counts = {(uint32_t)(random() % (m + 1)), m, m + 1};
        for (uint32_t count : counts)
            ASSERT_TRUE(repairs_exactly(set, draw_lost(random, k + m, count), kernel, random))
                << where;
        // Every data slice gone: the recovery files alone, when enough.
        std::vector<bool> data_gone(k + m, false);
        // This loses exactly k slices, so 50 + 50 is just enough to rebuild from, while 100 + 1
        // must report 99 more needed.
        for (uint32_t j = 0; j < k; j++)
            data_gone[j] = true;
        ASSERT_TRUE(repairs_exactly(set, data_gone, kernel, random)) << where;
    }
}

TEST(RecoveryCode, PlanTakesGoodDataFirstThenTheLowestRecoveryFiles)
{
    // Data slices 1 and 3 are lost and recovery file 0 is bad, so the plan must pass over file 0
    // and take files 1 and 2.
    bool data_good[4] = {true, false, true, false};
    bool recovery_good[3] = {false, true, true};
    repair_plan plan;
    uint32_t more = 7;
    ASSERT_EQ(plan_repair(4, 3, data_good, recovery_good, &plan, &more), REPAIR_PLANNED);
    EXPECT_EQ(more, 0u);
    ASSERT_EQ(plan.lost_count, 2u);
    EXPECT_EQ(plan.lost[0], 1);
    EXPECT_EQ(plan.lost[1], 3);
    // Recovery files are numbered after the four data slices, so files 1 and 2 appear as rows 5
    // and 6.
    const uint8_t sources[4] = {0, 2, 4 + 1, 4 + 2};
    EXPECT_EQ(memcmp(plan.source_rows, sources, 4), 0);
    EXPECT_EQ(plan_repair(0, 3, data_good, recovery_good, &plan, &more), REPAIR_BAD_SHAPE);
    // recovery_good has only three entries, so the shape must be refused before any flag is read;
    // with 101 files a later refusal would read past the array.
    EXPECT_EQ(plan_repair(4, 101, data_good, recovery_good, &plan, &more), REPAIR_BAD_SHAPE);
}

// ISA-L, where installed, is looked up when the test runs: its Cauchy
// matrix, its tables and its encoder against ours, byte for byte.
struct isa_l {
    void *library = nullptr;
    // dlsym returns bare addresses without types, so these signatures and the casts in open_isa_l
    // must match the library's own; no compiler or linker checks them.
    void (*gen_cauchy1_matrix)(unsigned char *, int, int) = nullptr;
    void (*init_tables)(int, int, unsigned char *, unsigned char *) = nullptr;
    void (*encode_data)(int, int, int, unsigned char *, unsigned char **,
                        unsigned char **) = nullptr;
    unsigned char (*mul)(unsigned char, unsigned char) = nullptr;
    unsigned char (*inv)(unsigned char) = nullptr;
};

// True only when the library and all five functions are found, so the test can call any of them
// without looking again.
bool open_isa_l(isa_l *isal)
{
    for (const char *name : {"libisal.so.2", "libisal.so"}) {
        // The versioned name comes first, as the plain one usually exists only with the
        // development package. RTLD_LOCAL keeps the library's symbols from answering for names
        // elsewhere in the program.
        isal->library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (isal->library != nullptr)
            break;
    }
    if (isal->library == nullptr)
        return false;
    isal->gen_cauchy1_matrix =
        (void (*)(unsigned char *, int, int))dlsym(isal->library, "gf_gen_cauchy1_matrix");
    isal->init_tables = (void (*)(int, int, unsigned char *, unsigned char *))dlsym(
        isal->library, "ec_init_tables");
    isal->encode_data = (void (*)(int, int, int, unsigned char *, unsigned char **,
                                  unsigned char **))dlsym(isal->library, "ec_encode_data");
    isal->mul = (unsigned char (*)(unsigned char, unsigned char))dlsym(isal->library, "gf_mul");
    isal->inv = (unsigned char (*)(unsigned char))dlsym(isal->library, "gf_inv");
    return isal->gen_cauchy1_matrix != nullptr && isal->init_tables != nullptr &&
           isal->encode_data != nullptr && isal->mul != nullptr && isal->inv != nullptr;
}

TEST(RecoveryCode, SameBytesAsIsaL)
{
    isa_l isal;
    if (!open_isa_l(&isal)) {
        GTEST_SKIP() << "ISA-L is not installed (Debian package libisal-dev), so the code "
                        "is not compared with it";
    }
    // The arithmetic is compared before the codings, so a difference in the field shows as one
    // product or inverse and not as a whole buffer of wrong bytes. a = 0 is included: both must
    // give the same answer for the inverse of zero.
    for (unsigned a = 0; a < 256; a++) {
        for (unsigned b = 0; b < 256; b++)
            ASSERT_EQ(gf_multiply((uint8_t)a, (uint8_t)b), isal.mul((uint8_t)a, (uint8_t)b));
        ASSERT_EQ(gf_inverse((uint8_t)a), isal.inv((uint8_t)a)) << a;
    }
    uint64_t seed = test_seed();
    std::mt19937_64 random(seed);
    struct shape {
        uint32_t data, recovery;
        size_t length;
    };
    std::vector<shape> shapes = {{1, 1, 1}, {100, 100, 100}, {100, 10, 4099}, {3, 2, 64}};
    for (int i = 0; i < 20; i++)
        shapes.push_back({1 + (uint32_t)(random() % 100), 1 + (uint32_t)(random() % 100),
                          (size_t)(1 + random() % 3000)});
    for (const shape &s : shapes) {
        uint32_t k = s.data, m = s.recovery;
        // ISA-L makes the whole (k + m) by k matrix, its first k rows the identity, so the
        // recovery rows start at byte k * k. For 3 + 2 that is 15 bytes, with the 6 to compare
        // from offset 9.
        std::vector<unsigned char> full((k + m) * k);
        isal.gen_cauchy1_matrix(full.data(), (int)(k + m), (int)k);
        std::vector<uint8_t> ours(m * k);
        make_recovery_matrix(k, m, ours.data());
        ASSERT_EQ(memcmp(full.data() + k * k, ours.data(), m * k), 0) << k << " + " << m;
        // ISA-L's tables take 32 bytes for each factor. Its calls name the sources before the
        // outputs, k then m, where coded takes rows first, m then k.
        std::vector<unsigned char> tables(32 * k * m);
        isal.init_tables((int)k, (int)m, full.data() + k * k, tables.data());
        std::vector<std::vector<unsigned char>> data;
        for (uint32_t j = 0; j < k; j++)
            data.push_back(random_bytes(random, s.length));
        std::vector<std::vector<unsigned char>> theirs(m, std::vector<unsigned char>(s.length));
        std::vector<unsigned char *> data_pointers, their_pointers;
        for (std::vector<unsigned char> &d : data)
            data_pointers.push_back(d.data());
        for (std::vector<unsigned char> &t : theirs)
            their_pointers.push_back(t.data());
        isal.encode_data((int)s.length, (int)k, (int)m, tables.data(), data_pointers.data(),
                         their_pointers.data());
        for (coding_kernel kernel : KERNELS) {
            if (!kernel_available(kernel))
                continue;
            // One ISA-L result serves for all kernels. ours was just shown equal to ISA-L's rows,
            // so a difference here lies in the tables or the kernel and not in the matrix.
            ASSERT_EQ(coded(kernel, ours, m, k, pointers(data), s.length), theirs)
                << kernel_name(kernel) << ", " << k << " + " << m << ", length " << s.length << ", "
                << seed_note(seed);
        }
    }
    // Closed last, since the function pointers in isal must not be called after the library is
    // gone.
    dlclose(isal.library);
}

}  // namespace
