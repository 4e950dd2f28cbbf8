// galois.h -- arithmetic in GF(2^8), the field the recovery code works in:
// bytes, added by XOR, multiplied as polynomials over GF(2) reduced by
// x^8 + x^4 + x^3 + x^2 + 1 (0x11D), the polynomial of the widely used
// Reed-Solomon libraries; 2 generates the field's multiplicative group.
#ifndef KNITPACK_GALOIS_H
#define KNITPACK_GALOIS_H

#include <stdint.h>

const unsigned GALOIS_POLYNOMIAL = 0x11D;

// gf_multiply -- the product a * b.
uint8_t gf_multiply(uint8_t a, uint8_t b);

// gf_inverse -- the b with a * b = 1; a must not be 0 (0 gives 0).
uint8_t gf_inverse(uint8_t a);

// gf_product_row -- the 256 products c * x for x = 0..255, in x's order:
// one row of a 64 KiB table kept for the portable kernel.
const uint8_t *gf_product_row(uint8_t c);

#endif  // KNITPACK_GALOIS_H
