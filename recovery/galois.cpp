// galois.cpp -- GF(2^8) through logarithm tables, built by the compiler.
#include "recovery/galois.h"

namespace {

struct field_tables {
    // exp[i] = 2^i, twice over, so exp[log a + log b] needs no reduction.
    uint8_t exp[510];
    uint8_t log[256];  // log[0] is unused
    uint8_t product[256][256];
};

}  // namespace

static constexpr field_tables make_field_tables()
{
    field_tables t{};
    unsigned value = 1;
    for (unsigned i = 0; i < 255; i++) {
        t.exp[i] = (uint8_t)value;
        t.exp[i + 255] = (uint8_t)value;
        t.log[value] = (uint8_t)i;
        value <<= 1;
        if (value & 0x100)
            value ^= GALOIS_POLYNOMIAL;
    }
    for (unsigned a = 1; a < 256; a++) {
        for (unsigned b = 1; b < 256; b++)
            t.product[a][b] = t.exp[t.log[a] + t.log[b]];
    }
    return t;
}

namespace {

constexpr field_tables FIELD = make_field_tables();

}  // namespace

uint8_t gf_multiply(uint8_t a, uint8_t b)
{
    return FIELD.product[a][b];
}

uint8_t gf_inverse(uint8_t a)
{
    if (a == 0)
        return 0;
    return FIELD.exp[255 - FIELD.log[a]];
}

const uint8_t *gf_product_row(uint8_t c)
{
    return FIELD.product[c];
}
