// kernel.cpp -- the portable and the SSSE3 kernels, and the choice between
// them.
#include "recovery/kernel.h"

#include <string.h>

#include "recovery/galois.h"

#if defined(__i386__) || defined(__x86_64__)
#define KNITPACK_X86 1
#include <cpuid.h>
#include <tmmintrin.h>
#endif

// Each factor's tables: the products of its low nibbles 0..15, then of its
// high nibbles 0x00, 0x10, .. 0xF0.
static const size_t NIBBLE_TABLES = 32;

// Bytes of each source worked on before the next chunk: 100 sources of
// 2 KiB stay in a core's second-level cache while every output is made.
static const size_t CODING_CHUNK = 2048;

static void make_nibble_tables(uint8_t factor, unsigned char *tables)
{
    const uint8_t *products = gf_product_row(factor);
    for (unsigned i = 0; i < 16; i++) {
        tables[i] = products[i];
        tables[16 + i] = products[i << 4];
    }
}

static void portable_multiply_add(unsigned char *dest, const unsigned char *src, size_t length,
                                  uint8_t factor)
{
    const uint8_t *products = gf_product_row(factor);
    for (size_t i = 0; i < length; i++)
        dest[i] ^= products[src[i]];
}

static void portable_multiply(unsigned char *dest, const unsigned char *src, size_t length,
                              uint8_t factor)
{
    const uint8_t *products = gf_product_row(factor);
    for (size_t i = 0; i < length; i++)
        dest[i] = products[src[i]];
}

// portable_rows -- apply_coding's work over bytes [from, to) of every row.
static void portable_rows(const unsigned char *factors, uint32_t rows, uint32_t columns,
                          const unsigned char *const *sources, unsigned char *const *outputs,
                          size_t from, size_t to)
{
    for (uint32_t r = 0; r < rows; r++) {
        const unsigned char *row = factors + (size_t)r * columns;
        portable_multiply(outputs[r] + from, sources[0] + from, to - from, row[0]);
        for (uint32_t c = 1; c < columns; c++)
            portable_multiply_add(outputs[r] + from, sources[c] + from, to - from, row[c]);
    }
}

#ifdef KNITPACK_X86

// The 32-bit Windows ABI promises a stack aligned to 4 bytes only; vectors
// kept on the stack need 16.
#ifdef __i386__
#define KNITPACK_SSSE3 __attribute__((target("ssse3"), force_align_arg_pointer))
#else
#define KNITPACK_SSSE3 __attribute__((target("ssse3")))
#endif

static bool processor_has_ssse3()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    return (ecx & bit_SSSE3) != 0;
}

KNITPACK_SSSE3 static void ssse3_multiply_add(unsigned char *dest, const unsigned char *src,
                                              size_t length, const unsigned char *tables)
{
    const __m128i mask = _mm_set1_epi8(0x0F);
    const __m128i low_table = _mm_loadu_si128((const __m128i *)tables);
    const __m128i high_table = _mm_loadu_si128((const __m128i *)(tables + 16));
    for (size_t i = 0; i + 16 <= length; i += 16) {
        __m128i v = _mm_loadu_si128((const __m128i *)(src + i));
        __m128i low = _mm_and_si128(v, mask);
        __m128i high = _mm_and_si128(_mm_srli_epi64(v, 4), mask);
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
    __m128i sums[GROUP][VECTORS];
#pragma GCC unroll 8
    for (int g = 0; g < GROUP; g++) {
#pragma GCC unroll 2
        for (int v = 0; v < VECTORS; v++)
            sums[g][v] = _mm_setzero_si128();
    }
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
                sums[g][v] = _mm_xor_si128(sums[g][v], _mm_shuffle_epi8(low_table, low[v]));
                sums[g][v] = _mm_xor_si128(sums[g][v], _mm_shuffle_epi8(high_table, high[v]));
            }
        }
    }
#pragma GCC unroll 8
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
    for (; i < to; i += 16)
        ssse3_rows_by<GROUP, 1>(nibbles, row_stride, columns, sources, outputs, i);
}

static void ssse3_all_rows(const unsigned char *nibbles, uint32_t rows, uint32_t columns,
                           const unsigned char *const *sources, unsigned char *const *outputs,
                           size_t from, size_t to)
{
    size_t row_stride = (size_t)columns * NIBBLE_TABLES;
    uint32_t r = 0;
    for (; r + 4 <= rows; r += 4)
        ssse3_rows<4>(nibbles + r * row_stride, row_stride, columns, sources, outputs + r, from,
                      to);
    const unsigned char *rest = nibbles + r * row_stride;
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

#endif  // KNITPACK_X86

bool kernel_available(coding_kernel kernel)
{
    switch (kernel) {
    case KERNEL_PORTABLE:
        return true;
    case KERNEL_SSSE3:
#ifdef KNITPACK_X86
        return processor_has_ssse3();
#else
        return false;
#endif
    }
    return false;
}

coding_kernel best_kernel()
{
    return kernel_available(KERNEL_SSSE3) ? KERNEL_SSSE3 : KERNEL_PORTABLE;
}

void multiply_add(coding_kernel kernel, unsigned char *dest, const unsigned char *src,
                  size_t length, uint8_t factor)
{
    size_t done = 0;
#ifdef KNITPACK_X86
    if (kernel == KERNEL_SSSE3) {
        unsigned char tables[NIBBLE_TABLES];
        make_nibble_tables(factor, tables);
        done = length - length % 16;
        ssse3_multiply_add(dest, src, done, tables);
    }
#else
    (void)kernel;
#endif
    portable_multiply_add(dest + done, src + done, length - done, factor);
}

size_t coding_tables_size(uint32_t rows, uint32_t columns)
{
    return (size_t)rows * columns * (1 + NIBBLE_TABLES);
}

void prepare_coding_tables(const uint8_t *matrix, uint32_t rows, uint32_t columns,
                           unsigned char *tables)
{
    size_t entries = (size_t)rows * columns;
    memcpy(tables, matrix, entries);
    for (size_t e = 0; e < entries; e++)
        make_nibble_tables(matrix[e], tables + entries + e * NIBBLE_TABLES);
}

void apply_coding(coding_kernel kernel, const unsigned char *tables, uint32_t rows,
                  uint32_t columns, const unsigned char *const *sources,
                  unsigned char *const *outputs, size_t length)
{
    if (rows == 0 || columns == 0)
        return;
    size_t vectors = length;
#ifdef KNITPACK_X86
    if (kernel == KERNEL_SSSE3) {
        vectors = length - length % 16;
        const unsigned char *nibbles = tables + (size_t)rows * columns;
        for (size_t from = 0; from < vectors; from += CODING_CHUNK) {
            size_t to = vectors - from < CODING_CHUNK ? vectors : from + CODING_CHUNK;
            ssse3_all_rows(nibbles, rows, columns, sources, outputs, from, to);
        }
        portable_rows(tables, rows, columns, sources, outputs, vectors, length);
        return;
    }
#else
    (void)kernel;
#endif
    for (size_t from = 0; from < vectors; from += CODING_CHUNK) {
        size_t to = vectors - from < CODING_CHUNK ? vectors : from + CODING_CHUNK;
        portable_rows(tables, rows, columns, sources, outputs, from, to);
    }
}
