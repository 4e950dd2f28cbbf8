// matrix.cpp -- the Cauchy rows, Gauss-Jordan inversion, and the plan that
// rebuilds lost data slices.
#include "recovery/matrix.h"

#include <string.h>

#include "recovery/galois.h"

// Each count is held to its own limit before the two are added, so huge values are refused before
// their sum could wrap round to a small one.
bool is_code_shape(uint32_t data_count, uint32_t recovery_count)
{
    return data_count >= 1 && data_count <= MOST_DATA_SLICES && recovery_count >= 1 &&
           recovery_count <= MOST_RECOVERY_FILES && data_count + recovery_count <= MOST_CODE_ROWS;
}

uint8_t recovery_coefficient(uint32_t data_count, uint32_t recovery_index, uint32_t data_index)
{
    // For 3 data slices, recovery file 1 and data slice 2, this is the inverse of (3 + 1) ^ 2 = 6.
    // The XOR is never 0 while data_index is below data_count and the shape is valid, so an
    // inverse exists.
    return gf_inverse((uint8_t)((data_count + recovery_index) ^ data_index));
}

void make_recovery_matrix(uint32_t data_count, uint32_t recovery_count, uint8_t *matrix)
{
    for (uint32_t r = 0; r < recovery_count; r++) {
        for (uint32_t j = 0; j < data_count; j++)
            matrix[r * data_count + j] = recovery_coefficient(data_count, r, j);
    }
}

// row_multiply_add -- row a += factor * row b, over n entries.
static void row_multiply_add(uint8_t *a, const uint8_t *b, uint8_t factor, uint32_t n)
{
    const uint8_t *products = gf_product_row(factor);
    for (uint32_t i = 0; i < n; i++)
        a[i] ^= products[b[i]];
}

static void swap_rows(uint8_t *a, uint8_t *b, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) {
        uint8_t kept = a[i];
        a[i] = b[i];
        b[i] = kept;
    }
}

bool invert_matrix(uint8_t *matrix, uint8_t *inverse, uint32_t n)
{
    memset(inverse, 0, (size_t)n * n);
    for (uint32_t i = 0; i < n; i++)
        inverse[i * n + i] = 1;
    // After each pass, the columns up to this one are those of the identity. Every row operation
    // is done on both matrices alike, which is what turns `inverse` from the identity into the
    // result.
    for (uint32_t column = 0; column < n; column++) {
        // The search starts at the diagonal, as the rows above have served as pivots. Swaps do
        // occur: with 2 data slices and slice 0 lost, the source rows are (0 1) and a recovery
        // row, so column 0 finds its pivot in row 1.
        uint32_t pivot = column;
        while (pivot < n && matrix[pivot * n + column] == 0)
            pivot++;
        if (pivot == n)
            return false;
        if (pivot != column) {
            swap_rows(matrix + pivot * n, matrix + column * n, n);
            swap_rows(inverse + pivot * n, inverse + column * n, n);
        }
        uint8_t scale = gf_inverse(matrix[column * n + column]);
        if (scale != 1) {
            const uint8_t *products = gf_product_row(scale);
            for (uint32_t i = 0; i < n; i++) {
                matrix[column * n + i] = products[matrix[column * n + i]];
                inverse[column * n + i] = products[inverse[column * n + i]];
            }
        }
        // Rows of the identity among the sources have nothing to clear:
        // most of the work is skipped when few slices are lost.
        for (uint32_t row = 0; row < n; row++) {
            // The factor is copied first because clearing the row turns this very entry into 0.
            // Adding clears it: the pivot is now 1, and factor ^ factor * 1 = 0.
            uint8_t factor = matrix[row * n + column];
            if (row == column || factor == 0)
                continue;
            row_multiply_add(matrix + row * n, matrix + column * n, factor, n);
            row_multiply_add(inverse + row * n, inverse + column * n, factor, n);
        }
    }
    return true;
}

void multiply_matrices(const uint8_t *a, const uint8_t *b, uint8_t *product, uint32_t rows,
                       uint32_t inner, uint32_t columns)
{
    // The rows are summed into product, so it must start at zero, and it must not overlap a or b,
    // which are still being read.
    memset(product, 0, (size_t)rows * columns);
    for (uint32_t i = 0; i < rows; i++) {
        for (uint32_t s = 0; s < inner; s++) {
            if (a[i * inner + s] != 0)
                row_multiply_add(product + i * columns, b + s * columns, a[i * inner + s], columns);
        }
    }
}

repair_outcome plan_repair(uint32_t data_count, uint32_t recovery_count, const bool *data_good,
                           const bool *recovery_good, repair_plan *plan, uint32_t *more_needed)
{
    *more_needed = 0;
    if (!is_code_shape(data_count, recovery_count))
        return REPAIR_BAD_SHAPE;
    uint32_t k = data_count;
    plan->data_count = k;
    plan->lost_count = 0;
    uint32_t sources = 0;
    for (uint32_t j = 0; j < k; j++) {
        if (data_good[j])
            plan->source_rows[sources++] = (uint8_t)j;
        else
            plan->lost[plan->lost_count++] = (uint8_t)j;
    }
    if (plan->lost_count == 0)
        return REPAIR_NOTHING_LOST;
    // Recovery files only fill the places of lost slices. With 3 data slices, slice 1 lost and
    // recovery file 0 good, source_rows becomes 0, 2, 3.
    for (uint32_t r = 0; r < recovery_count && sources < k; r++) {
        if (recovery_good[r])
            plan->source_rows[sources++] = (uint8_t)(k + r);
    }
    if (sources < k) {
        *more_needed = k - sources;
        return REPAIR_TOO_FEW;
    }
    // The rows of the sources, inverted, turn the sources back into data.
    static_assert(MOST_DATA_SLICES * MOST_DATA_SLICES <= 16384, "two matrices on the stack");
    // Both matrices are packed with k entries to a row, whatever their full capacity, as
    // invert_matrix expects.
    uint8_t rows[MOST_DATA_SLICES * MOST_DATA_SLICES];
    uint8_t inverse[MOST_DATA_SLICES * MOST_DATA_SLICES];
    for (uint32_t s = 0; s < k; s++) {
        uint32_t row = plan->source_rows[s];
        for (uint32_t j = 0; j < k; j++) {
            rows[s * k + j] = row < k ? (uint8_t)(row == j) : recovery_coefficient(k, row - k, j);
        }
    }
    if (!invert_matrix(rows, inverse, k))
        return REPAIR_BAD_SHAPE;  // cannot happen for a Cauchy code
    // The sources are `rows` times the data, so the data is `inverse` times the sources, and row j
    // of the inverse rebuilds data slice j. Only the lost slices' rows are kept.
    for (uint32_t l = 0; l < plan->lost_count; l++)
        memcpy(plan->factors + l * k, inverse + plan->lost[l] * k, k);
    return REPAIR_PLANNED;
}
