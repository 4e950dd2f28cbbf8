// kernel_vectors.h -- the x86 vector kernels kernel.cpp chooses among:
// SSSE3 on every x86 build, AVX2 on all but the Windows builds, whose stack
// GCC does not align for the 32-byte values it may keep there.
#ifndef KNITPACK_RECOVERY_KERNEL_VECTORS_H
#define KNITPACK_RECOVERY_KERNEL_VECTORS_H

#include <stddef.h>
#include <stdint.h>

#if defined(__i386__) || defined(__x86_64__)
#define KNITPACK_X86 1
#ifndef _WIN32
#define KNITPACK_AVX2_KERNEL 1
#endif
#endif

// Each factor's tables: the products of its low nibbles 0..15, then of its
// high nibbles 0x00, 0x10, .. 0xF0.
const size_t NIBBLE_TABLES = 32;

#ifdef KNITPACK_X86

bool processor_has_ssse3();

// ssse3_multiply_add -- dest[i] ^= factor * src[i] for i < length, a
// multiple of 16, with the factor's nibble tables.
void ssse3_multiply_add(unsigned char *dest, const unsigned char *src, size_t length,
                        const unsigned char *tables);

// ssse3_all_rows, avx2_all_rows -- apply_coding's work over bytes [from,
// to), a multiple of 16 long, of every row, from the nibble tables of
// prepare_coding_tables.
void ssse3_all_rows(const unsigned char *nibbles, uint32_t rows, uint32_t columns,
                    const unsigned char *const *sources, unsigned char *const *outputs, size_t from,
                    size_t to);

#endif  // KNITPACK_X86

#ifdef KNITPACK_AVX2_KERNEL

bool processor_has_avx2();

void avx2_all_rows(const unsigned char *nibbles, uint32_t rows, uint32_t columns,
                   const unsigned char *const *sources, unsigned char *const *outputs, size_t from,
                   size_t to);

#endif  // KNITPACK_AVX2_KERNEL

#endif  // KNITPACK_RECOVERY_KERNEL_VECTORS_H
