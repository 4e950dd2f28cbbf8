// kernel.cpp -- the portable kernel, and the choice among the kernels.
#include "recovery/kernel.h"

#include <string.h>

#include "recovery/galois.h"
#include "recovery/kernel_vectors.h"

// Bytes of each source worked on before the next chunk: 100 sources of
// 2 KiB stay in a core's second-level cache while every output is made.
static const size_t CODING_CHUNK = 2048;

// Fills 32 bytes: the products of `factor` with 0 to 15, then with 0x00, 0x10 up to 0xF0.
// Multiplication distributes over XOR, so two lookups give any product: for 0x53 it is tables[3] ^
// tables[16 + 5].
static void make_nibble_tables(uint8_t factor, unsigned char *tables)
{
    const uint8_t *products = gf_product_row(factor);
    for (unsigned i = 0; i < 16; i++) {
        tables[i] = products[i];
        tables[16 + i] = products[i << 4];
    }
}

// Adds into `dest`, which must already hold a value; factor 0 leaves it as it was, since row 0 of
// the product table is all zero.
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
        // The first column overwrites the output and the others are XORed in, so outputs need no
        // clearing beforehand. This reads column 0 unconditionally: `columns` must be at least 1.
        portable_multiply(outputs[r] + from, sources[0] + from, to - from, row[0]);
        for (uint32_t c = 1; c < columns; c++)
            portable_multiply_add(outputs[r] + from, sources[c] + from, to - from, row[c]);
    }
}

// A kernel left out of the build answers false here, before the processor is asked.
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
    case KERNEL_AVX2:
#ifdef KNITPACK_AVX2_KERNEL
        return processor_has_avx2();
#else
        return false;
#endif
    }
    return false;
}

coding_kernel best_kernel()
{
    if (kernel_available(KERNEL_AVX2))
        return KERNEL_AVX2;
    return kernel_available(KERNEL_SSSE3) ? KERNEL_SSSE3 : KERNEL_PORTABLE;
}

// `kernel` must be one that kernel_available accepts, as nothing here checks it. For a length of
// 100, the vector code takes 96 bytes and the portable loop the last 4.
void multiply_add(coding_kernel kernel, unsigned char *dest, const unsigned char *src,
                  size_t length, uint8_t factor)
{
    size_t done = 0;
#ifdef KNITPACK_X86
    // One multiply-add is too little work to gain from AVX2.
    if (kernel == KERNEL_SSSE3 || kernel == KERNEL_AVX2) {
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
    // One byte for the matrix entry itself plus its nibble tables. The cast comes first so that
    // the product is not cut to 32 bits.
    return (size_t)rows * columns * (1 + NIBBLE_TABLES);
}

// The matrix is copied to the front, row by row, and the nibble tables follow in the same order;
// apply_coding relies on this layout.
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
    // With no columns the outputs are left untouched, not zeroed.
    if (rows == 0 || columns == 0)
        return;
    size_t vectors = length;
#ifdef KNITPACK_X86
    if (kernel == KERNEL_SSSE3 || kernel == KERNEL_AVX2) {
        vectors = length - length % 16;
        const unsigned char *nibbles = tables + (size_t)rows * columns;
        for (size_t from = 0; from < vectors; from += CODING_CHUNK) {
            // CODING_CHUNK is a multiple of 16, so each range is too. A length of 5000 gives
            // 0-2048, 2048-4096 and 4096-4992.
            size_t to = vectors - from < CODING_CHUNK ? vectors : from + CODING_CHUNK;
#ifdef KNITPACK_AVX2_KERNEL
            if (kernel == KERNEL_AVX2) {
                avx2_all_rows(nibbles, rows, columns, sources, outputs, from, to);
                continue;
            }
#endif
            ssse3_all_rows(nibbles, rows, columns, sources, outputs, from, to);
        }
        // The last `length % 16` bytes, 8 of 5000, use the plain matrix at the front of `tables`;
        // the range is empty when nothing is left over.
        portable_rows(tables, rows, columns, sources, outputs, vectors, length);
        return;
    }
#else
    (void)kernel;
#endif
    // Here `vectors` is still the whole length, so no tail remains.
    for (size_t from = 0; from < vectors; from += CODING_CHUNK) {
        size_t to = vectors - from < CODING_CHUNK ? vectors : from + CODING_CHUNK;
        portable_rows(tables, rows, columns, sources, outputs, from, to);
    }
}
