// matrix.h -- the recovery code's matrices over GF(2^8).
//
// The code is systematic: the data slices are kept as they are, and
// recovery file r (0..m-1) of a set of k data slices holds
//     sum over j of C[k + r][j] * data_j,   C[i][j] = 1 / (i XOR j),
// byte by byte. This is the Cauchy construction of Intel's ISA-L
// (gf_gen_cauchy1_matrix: the identity on top, then these rows): x_i = i
// and y_j = j are distinct for all rows i >= k > j, so every square part
// of the rows below the identity is a Cauchy matrix and invertible, and
// any k of the k + m rows give back the data. A row depends on k alone,
// not on m. k + m <= 200 < 256 keeps every i XOR j a distinct nonzero byte.
#ifndef KNITPACK_RECOVERY_MATRIX_H
#define KNITPACK_RECOVERY_MATRIX_H

#include <stdint.h>

const uint32_t MOST_DATA_SLICES = 100;
const uint32_t MOST_RECOVERY_FILES = 100;
const uint32_t MOST_CODE_ROWS = 200;

// is_code_shape -- true when k data slices and m recovery files make a
// code: k and m each 1..100 and k + m <= 200.
bool is_code_shape(uint32_t data_count, uint32_t recovery_count);

// recovery_coefficient -- C[k + r][j]: data slice j's factor in recovery
// file r of a set of k data slices.
uint8_t recovery_coefficient(uint32_t data_count, uint32_t recovery_index, uint32_t data_index);

// make_recovery_matrix -- the m x k factors of every recovery file, row by
// row, into `matrix` (m * k bytes).
void make_recovery_matrix(uint32_t data_count, uint32_t recovery_count, uint8_t *matrix);

// invert_matrix -- Gauss-Jordan elimination of the n x n `matrix`, row by
// row, which it destroys, into `inverse` (n * n bytes). False, with
// `inverse` undefined, when the matrix is singular.
bool invert_matrix(uint8_t *matrix, uint8_t *inverse, uint32_t n);

// multiply_matrices -- product = a (rows x inner) times b (inner x columns).
void multiply_matrices(const uint8_t *a, const uint8_t *b, uint8_t *product, uint32_t rows,
                       uint32_t inner, uint32_t columns);

// What rebuilds the lost data slices of one stripe: from k sources, each a
// data slice or a recovery file that is good there, every lost data slice
// as a sum of the sources times a row of factors.
struct repair_plan {
    uint32_t data_count;
    uint32_t lost_count;
    uint8_t lost[MOST_DATA_SLICES];  // the lost data slices' indices, ascending
    // The k sources: a row below k is that data slice, row k + r recovery
    // file r. The good data slices come first, ascending, then the fewest
    // recovery files needed, lowest indices first.
    uint8_t source_rows[MOST_DATA_SLICES];
    // lost_count rows of k factors: lost[l] = sum over s of
    // factors[l * k + s] * source s.
    uint8_t factors[MOST_DATA_SLICES * MOST_DATA_SLICES];
};

enum repair_outcome {
    REPAIR_NOTHING_LOST,  // every data slice is good: nothing to rebuild
    REPAIR_PLANNED,       // the plan rebuilds every lost data slice
    REPAIR_TOO_FEW,       // fewer than k good slices: `more_needed` says how many more
    REPAIR_BAD_SHAPE,     // k and m make no code
};

// plan_repair -- the plan for k data slices and m recovery files, of which
// data_good[j] and recovery_good[r] tell which are good. On
// REPAIR_TOO_FEW, *more_needed is the count of further good slices, data
// or recovery, that would make the set repairable; 0 otherwise.
repair_outcome plan_repair(uint32_t data_count, uint32_t recovery_count, const bool *data_good,
                           const bool *recovery_good, repair_plan *plan, uint32_t *more_needed);

#endif  // KNITPACK_RECOVERY_MATRIX_H
