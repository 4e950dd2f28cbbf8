// kernel.h -- the recovery code's work on buffers: every output the sum
// of the sources, each times its factor in GF(2^8), byte by byte.
//
// Two kernels give the same bytes: a portable one (a 256-byte row of
// products for each factor, one look-up a byte) for any processor, and
// one for processors with SSSE3, which multiplies 16 bytes at a time by
// splitting each into its two nibbles and looking both up with PSHUFB in
// 16-byte tables, and one for processors with AVX2, which does the same 32
// bytes at a time. An XP-era processor has neither: the kernel is chosen
// when the program runs, and only its own functions are compiled for each
// instruction set. The Windows builds have no AVX2 kernel: GCC does not
// align their stack for the 32-byte values it may keep there.
#ifndef KNITPACK_RECOVERY_KERNEL_H
#define KNITPACK_RECOVERY_KERNEL_H

#include <stddef.h>
#include <stdint.h>

enum coding_kernel {
    KERNEL_PORTABLE,
    KERNEL_SSSE3,
    KERNEL_AVX2,
};

// kernel_available -- true when this processor runs `kernel`.
bool kernel_available(coding_kernel kernel);

// best_kernel -- the fastest kernel this processor runs.
coding_kernel best_kernel();

// multiply_add -- dest[i] ^= factor * src[i] for i < length. Any length
// and alignment. `kernel` must be available.
void multiply_add(coding_kernel kernel, unsigned char *dest, const unsigned char *src,
                  size_t length, uint8_t factor);

// coding_tables_size -- the bytes prepare_coding_tables fills for a
// matrix of `rows` x `columns` (at most 100 x 100: 330,000 bytes).
size_t coding_tables_size(uint32_t rows, uint32_t columns);

// prepare_coding_tables -- the factors of `matrix` (rows x columns, row by
// row) and the nibble tables of each, for apply_coding.
void prepare_coding_tables(const uint8_t *matrix, uint32_t rows, uint32_t columns,
                           unsigned char *tables);

// apply_coding -- outputs[r][i] = sum over c of matrix[r][c] *
// sources[c][i] for i < length: each output overwritten, none of them one
// of the sources. The buffers are worked through in chunks small enough
// that every source's chunk stays in the processor's cache while all the
// outputs are made from it: each source byte is fetched from memory once.
void apply_coding(coding_kernel kernel, const unsigned char *tables, uint32_t rows,
                  uint32_t columns, const unsigned char *const *sources,
                  unsigned char *const *outputs, size_t length);

#endif  // KNITPACK_RECOVERY_KERNEL_H
