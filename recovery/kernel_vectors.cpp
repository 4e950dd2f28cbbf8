// kernel_vectors.cpp -- the SSSE3 and AVX2 kernels, each function compiled
// for its own instruction set only.
#include "recovery/kernel_vectors.h"

#ifdef KNITPACK_X86

#include <cpuid.h>
#include <tmmintrin.h>
#ifdef KNITPACK_AVX2_KERNEL
#include <immintrin.h>
#endif

// The 32-bit Windows ABI promises a stack aligned to 4 bytes only; vectors
// kept on the stack need 16.
#ifdef __i386__
#define KNITPACK_SSSE3 __attribute__((target("ssse3"), force_align_arg_pointer))
#else
// No stack realignment is asked for here, because the 64-bit ABIs already keep the stack aligned
// to 16 bytes at calls.
#define KNITPACK_SSSE3 __attribute__((target("ssse3")))
#endif

bool processor_has_ssse3()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid returns 0 when the processor does not offer leaf 1; ecx then holds nothing to
    // test.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    return (ecx & bit_SSSE3) != 0;
}

// Only whole 16-byte steps are done, so a remainder would be left as it was: with length 40, bytes
// 0 to 31 change and 32 to 39 do not. The unaligned loads and stores let dest and src start at any
// address.
KNITPACK_SSSE3 void ssse3_multiply_add(unsigned char *dest, const unsigned char *src, size_t length,
                                       const unsigned char *tables)
{
    const __m128i mask = _mm_set1_epi8(0x0F);
    const __m128i low_table = _mm_loadu_si128((const __m128i *)tables);
    const __m128i high_table = _mm_loadu_si128((const __m128i *)(tables + 16));
    for (size_t i = 0; i + 16 <= length; i += 16) {
        __m128i v = _mm_loadu_si128((const __m128i *)(src + i));
        __m128i low = _mm_and_si128(v, mask);
        // SSE has no shift of single bytes, so 64-bit lanes are shifted and each byte receives low
        // bits of its neighbour in its upper half. The mask clears them; without it, PSHUFB would
        // give 0 for any index byte whose top bit is set.
        __m128i high = _mm_and_si128(_mm_srli_epi64(v, 4), mask);
        // Multiplying distributes over XOR, so the two halves can be looked up apart. For the byte
        // 0xA7, which is 0x07 ^ 0xA0, the product is entry 7 of low_table XOR entry 10 of
        // high_table.
        __m128i product =
            _mm_xor_si128(_mm_shuffle_epi8(low_table, low), _mm_shuffle_epi8(high_table, high));
        __m128i d = _mm_loadu_si128((const __m128i *)(dest + i));
        _mm_storeu_si128((__m128i *)(dest + i), _mm_xor_si128(d, product));
    }
}

// ssse3_rows_by -- GROUP rows' outputs over VECTORS times 16 bytes from i:
// each 16 bytes of a source loaded and split once for all the rows, and
// each table loaded once for all the vectors.
template <int GROUP, int VECTORS>
KNITPACK_SSSE3 static void ssse3_rows_by(const unsigned char *nibbles, size_t row_stride,
                                         uint32_t columns, const unsigned char *const *sources,
                                         unsigned char *const *outputs, size_t i)
{
    const __m128i mask = _mm_set1_epi8(0x0F);
    // One running sum for each output vector. GROUP and VECTORS are compile-time constants, so the
    // loops over them can be unrolled fully and the sums need not go through memory for every
    // column.
    __m128i sums[GROUP][VECTORS];
#pragma GCC unroll 8
    for (int g = 0; g < GROUP; g++) {
#pragma GCC unroll 2
        for (int v = 0; v < VECTORS; v++)
            sums[g][v] = _mm_setzero_si128();
    }
    // The tables lie row by row, 32 bytes to a factor. This pointer walks along the columns of the
    // group's first row, and g * row_stride moves down to row g. With 3 columns the stride is 96,
    // so row 2, column 1 is at 2 * 96 + 32 = 224.
    const unsigned char *tables = nibbles;
    for (uint32_t c = 0; c < columns; c++, tables += NIBBLE_TABLES) {
        __m128i low[VECTORS], high[VECTORS];
#pragma GCC unroll 2
        for (int v = 0; v < VECTORS; v++) {
            __m128i bytes = _mm_loadu_si128((const __m128i *)(sources[c] + i + 16 * v));
            low[v] = _mm_and_si128(bytes, mask);
            high[v] = _mm_and_si128(_mm_srli_epi64(bytes, 4), mask);
        }
#pragma GCC unroll 8
        for (int g = 0; g < GROUP; g++) {
            const unsigned char *t = tables + g * row_stride;
            __m128i low_table = _mm_loadu_si128((const __m128i *)t);
            __m128i high_table = _mm_loadu_si128((const __m128i *)(t + 16));
#pragma GCC unroll 2
            for (int v = 0; v < VECTORS; v++) {
                // Addition in GF(2^8) is XOR, so the low and high products can be folded into the
                // sum one after the other, and the order of the columns does not matter.
                sums[g][v] = _mm_xor_si128(sums[g][v], _mm_shuffle_epi8(low_table, low[v]));
                sums[g][v] = _mm_xor_si128(sums[g][v], _mm_shuffle_epi8(high_table, high[v]));
            }
        }
    }
#pragma GCC unroll 8
    // The outputs are written only once every column is summed, and nothing is read from them:
    // what they held before is replaced, unlike in ssse3_multiply_add.
    for (int g = 0; g < GROUP; g++) {
#pragma GCC unroll 2
        for (int v = 0; v < VECTORS; v++)
            _mm_storeu_si128((__m128i *)(outputs[g] + i + 16 * v), sums[g][v]);
    }
}

// Two vectors at a time where the processor has the registers for them
// (sixteen in 64-bit mode, eight in 32-bit).
#ifdef __x86_64__
static const int PAIRED = 2;
#else
// A group of four rows with one vector already needs four sums, two nibble halves and two tables,
// eight values in all. A pair would need eight registers for its sums alone.
static const int PAIRED = 1;
#endif

// ssse3_rows -- GROUP rows' outputs over bytes [from, to), a multiple of 16
// long.
template <int GROUP>
KNITPACK_SSSE3 static void ssse3_rows(const unsigned char *nibbles, size_t row_stride,
                                      uint32_t columns, const unsigned char *const *sources,
                                      unsigned char *const *outputs, size_t from, size_t to)
{
    size_t i = from;
    for (; i + 16 * PAIRED <= to; i += 16 * PAIRED)
        ssse3_rows_by<GROUP, PAIRED>(nibbles, row_stride, columns, sources, outputs, i);
    // This loop tests i < to, not i + 16 <= to, so it depends on the range being a multiple of 16
    // long; otherwise its last step would write past `to`. For 48 bytes with PAIRED at 2, the
    // first loop does 32 and this one 16.
    for (; i < to; i += 16)
        ssse3_rows_by<GROUP, 1>(nibbles, row_stride, columns, sources, outputs, i);
}

// Rows are made four at a time and the remaining one to three as a smaller group, so 7 rows run as
// 4 + 3. Each group reads the whole range of every source again, so a short range lets later
// groups find it in the cache.
void ssse3_all_rows(const unsigned char *nibbles, uint32_t rows, uint32_t columns,
                    const unsigned char *const *sources, unsigned char *const *outputs, size_t from,
                    size_t to)
{
    size_t row_stride = (size_t)columns * NIBBLE_TABLES;
    uint32_t r = 0;
    for (; r + 4 <= rows; r += 4)
        ssse3_rows<4>(nibbles + r * row_stride, row_stride, columns, sources, outputs + r, from,
                      to);
    const unsigned char *rest = nibbles + r * row_stride;
    // GROUP is a template argument and must be known at compile time, so the count left over
    // selects an instance. The default case is 0 rows left, when rows is a multiple of 4.
    switch (rows - r) {
    case 3:
        ssse3_rows<3>(rest, row_stride, columns, sources, outputs + r, from, to);
        break;
    case 2:
        ssse3_rows<2>(rest, row_stride, columns, sources, outputs + r, from, to);
        break;
    case 1:
        ssse3_rows<1>(rest, row_stride, columns, sources, outputs + r, from, to);
        break;
    default:
        break;
    }
}

#ifdef KNITPACK_AVX2_KERNEL

// force_align_arg_pointer is absent because this kernel is not built for Windows, whose 32-bit ABI
// is the reason for it in KNITPACK_SSSE3.
#define KNITPACK_AVX2 __attribute__((target("avx2")))

// AVX2 needs the processor's instructions and a system that keeps the
// 32-byte registers across a switch (OSXSAVE, then XCR0's SSE and AVX bits).
bool processor_has_avx2()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const unsigned osxsave = 1u << 27, avx = 1u << 28;
    // Both bits must be tested before xgetbv runs: without OSXSAVE that instruction raises an
    // invalid-opcode fault.
    if ((ecx & (osxsave | avx)) != (osxsave | avx))
        return false;
    unsigned xcr0 = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    // Both bits of the mask 6 must be set. An XCR0 of 3, for x87 and SSE state alone, gives 3 & 6
    // = 2 and is refused.
    if ((xcr0 & 6) != 6)
        return false;
    // Leaf 7 may be read only if the processor has it; for a leaf beyond the highest, some
    // processors return another leaf's data, in which the AVX2 bit would mean something else.
    if (__get_cpuid_max(0, nullptr) < 7)
        return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & bit_AVX2) != 0;
}

// avx2_rows_by -- ssse3_rows_by's work 32 bytes to a vector: the 16-byte
// tables stand in both halves, as PSHUFB looks up within each half.
template <int GROUP, int VECTORS>
KNITPACK_AVX2 static void avx2_rows_by(const unsigned char *nibbles, size_t row_stride,
                                       uint32_t columns, const unsigned char *const *sources,
                                       unsigned char *const *outputs, size_t i)
{
    const __m256i mask = _mm256_set1_epi8(0x0F);
    __m256i sums[GROUP][VECTORS];
#pragma GCC unroll 8
    for (int g = 0; g < GROUP; g++) {
#pragma GCC unroll 2
        for (int v = 0; v < VECTORS; v++)
            sums[g][v] = _mm256_setzero_si256();
    }
    const unsigned char *tables = nibbles;
    for (uint32_t c = 0; c < columns; c++, tables += NIBBLE_TABLES) {
        __m256i low[VECTORS], high[VECTORS];
#pragma GCC unroll 2
        for (int v = 0; v < VECTORS; v++) {
            __m256i bytes = _mm256_loadu_si256((const __m256i *)(sources[c] + i + 32 * v));
            low[v] = _mm256_and_si256(bytes, mask);
            // The shift works on 64-bit lanes, so the mask is needed here as in the SSSE3 kernel.
            high[v] = _mm256_and_si256(_mm256_srli_epi64(bytes, 4), mask);
        }
#pragma GCC unroll 8
        for (int g = 0; g < GROUP; g++) {
            const unsigned char *t = tables + g * row_stride;
            __m256i low_table = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)t));
            __m256i high_table =
                _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)(t + 16)));
#pragma GCC unroll 2
            for (int v = 0; v < VECTORS; v++) {
                sums[g][v] = _mm256_xor_si256(sums[g][v], _mm256_shuffle_epi8(low_table, low[v]));
                sums[g][v] = _mm256_xor_si256(sums[g][v], _mm256_shuffle_epi8(high_table, high[v]));
            }
        }
    }
#pragma GCC unroll 8
    for (int g = 0; g < GROUP; g++) {
#pragma GCC unroll 2
        for (int v = 0; v < VECTORS; v++)
            _mm256_storeu_si256((__m256i *)(outputs[g] + i + 32 * v), sums[g][v]);
    }
}

// avx2_rows -- GROUP rows' outputs over bytes [from, to), a multiple of 16
// long: 32 bytes at a time, the last 16 by SSSE3, which AVX2 includes.
template <int GROUP>
KNITPACK_AVX2 static void avx2_rows(const unsigned char *nibbles, size_t row_stride,
                                    uint32_t columns, const unsigned char *const *sources,
                                    unsigned char *const *outputs, size_t from, size_t to)
{
    size_t i = from;
    for (; i + 32 * PAIRED <= to; i += 32 * PAIRED)
        avx2_rows_by<GROUP, PAIRED>(nibbles, row_stride, columns, sources, outputs, i);
    // For 112 bytes with PAIRED at 2, the first loop does 64, this one 32 and the SSSE3 step the
    // last 16. With PAIRED at 1 the first loop leaves this one nothing to do.
    for (; i + 32 <= to; i += 32)
        avx2_rows_by<GROUP, 1>(nibbles, row_stride, columns, sources, outputs, i);
    // Fewer than 32 bytes remain, and the length is a multiple of 16, so what is left is either
    // nothing or exactly 16 bytes: one step is enough.
    if (i < to)
        ssse3_rows_by<GROUP, 1>(nibbles, row_stride, columns, sources, outputs, i);
}

// The grouping and the table layout are those of ssse3_all_rows, so the same prepared tables serve
// both; a change to the layout must be made in both.
void avx2_all_rows(const unsigned char *nibbles, uint32_t rows, uint32_t columns,
                   const unsigned char *const *sources, unsigned char *const *outputs, size_t from,
                   size_t to)
{
    size_t row_stride = (size_t)columns * NIBBLE_TABLES;
    uint32_t r = 0;
    for (; r + 4 <= rows; r += 4)
        avx2_rows<4>(nibbles + r * row_stride, row_stride, columns, sources, outputs + r, from, to);
    const unsigned char *rest = nibbles + r * row_stride;
    switch (rows - r) {
    case 3:
        avx2_rows<3>(rest, row_stride, columns, sources, outputs + r, from, to);
        break;
    case 2:
        avx2_rows<2>(rest, row_stride, columns, sources, outputs + r, from, to);
        break;
    case 1:
        avx2_rows<1>(rest, row_stride, columns, sources, outputs + r, from, to);
        break;
    default:
        break;
    }
}

#endif  // KNITPACK_AVX2_KERNEL

#endif  // KNITPACK_X86
