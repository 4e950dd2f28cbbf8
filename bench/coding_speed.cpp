// coding_speed.cpp -- the recovery code's throughput on one core: recovery
// files made from 100 data streams, and lost slices rebuilt, by each
// kernel this processor runs, in bytes of data per second.
//
//   coding_speed [ROUNDS]
//
// Time is the thread's processor time where the system keeps it (Linux),
// else the wall clock. Each case works through stripes of 64 KiB of every stream, as a cut
// reads them, over 64 MiB of data in all, ROUNDS times (default 7); it
// prints the median and the best round as a Markdown table. Every round's
// output is checked against the portable kernel's, so a fast wrong kernel
// cannot pass.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "recovery/kernel.h"
#include "recovery/matrix.h"

namespace {

// The thread's own processor time where the system keeps it, so the rate
// is one core's even on a machine busy with other work; else (Windows,
// whose C library here has no such clock) the wall.
double seconds_now()
{
#if defined(CLOCK_THREAD_CPUTIME_ID) && !defined(_WIN32)
    timespec now;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0)
        return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
#endif
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const uint32_t DATA_STREAMS = 100;
const size_t STRIPE = 65536;
const size_t DATA_PER_ROUND = (size_t)64 << 20;

struct measured {
    double median_gbps;
    double best_gbps;
    bool same_bytes;
};

// rows x columns coding over `columns` streams of STRIPE bytes, repeated
// until DATA_PER_ROUND bytes of data went through, `rounds` times.
measured measure(coding_kernel kernel, const std::vector<uint8_t> &matrix, uint32_t rows,
                 uint32_t columns, int rounds)
{
    std::mt19937_64 random(7);
    std::vector<unsigned char> data((size_t)columns * STRIPE);
    for (unsigned char &b : data)
        b = (unsigned char)random();
    std::vector<const unsigned char *> sources(columns);
    for (uint32_t c = 0; c < columns; c++)
        sources[c] = data.data() + c * STRIPE;
    std::vector<unsigned char> out((size_t)rows * STRIPE), expected((size_t)rows * STRIPE);
    std::vector<unsigned char *> outputs(rows), expected_outputs(rows);
    for (uint32_t r = 0; r < rows; r++) {
        outputs[r] = out.data() + r * STRIPE;
        expected_outputs[r] = expected.data() + r * STRIPE;
    }
    std::vector<unsigned char> tables(coding_tables_size(rows, columns));
    prepare_coding_tables(matrix.data(), rows, columns, tables.data());
    apply_coding(KERNEL_PORTABLE, tables.data(), rows, columns, sources.data(),
                 expected_outputs.data(), STRIPE);
    size_t passes = DATA_PER_ROUND / (columns * STRIPE);
    if (passes == 0)
        passes = 1;
    std::vector<double> rates;
    bool same = true;
    for (int round = 0; round < rounds; round++) {
        double start = seconds_now();
        for (size_t pass = 0; pass < passes; pass++)
            apply_coding(kernel, tables.data(), rows, columns, sources.data(), outputs.data(),
                         STRIPE);
        double seconds = seconds_now() - start;
        rates.push_back((double)passes * columns * STRIPE / seconds / 1e9);
        same = same && out == expected;
    }
    std::sort(rates.begin(), rates.end());
    return {rates[rates.size() / 2], rates.back(), same};
}

const char *kernel_name(coding_kernel kernel)
{
    return kernel == KERNEL_AVX2 ? "AVX2" : kernel == KERNEL_SSSE3 ? "SSSE3" : "portable";
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 7;
    if (rounds < 1)
        rounds = 1;
    printf(
        "| kernel | work | data streams | outputs | median GB/s of data | best GB/s | bytes |\n");
    printf("|---|---|---:|---:|---:|---:|---|\n");
    bool all_same = true;
    for (coding_kernel kernel : {KERNEL_AVX2, KERNEL_SSSE3, KERNEL_PORTABLE}) {
        if (!kernel_available(kernel)) {
            printf("| %s | not in this build, or not run by this processor | | | | | |\n",
                   kernel_name(kernel));
            continue;
        }
        struct work {
            const char *what;
            uint32_t rows;
        };
        // Making 10 recovery files; rebuilding 1 and 10 lost data slices
        // from the other 99 or 90 and as many recovery files.
        const work works[] = {{"encode", 10}, {"repair 1 lost", 1}, {"repair 10 lost", 10}};
        for (const work &w : works) {
            std::vector<uint8_t> matrix;
            if (w.what[0] == 'e') {
                matrix.resize(w.rows * DATA_STREAMS);
                make_recovery_matrix(DATA_STREAMS, w.rows, matrix.data());
            } else {
                bool data_good[MOST_DATA_SLICES], recovery_good[MOST_RECOVERY_FILES];
                for (uint32_t j = 0; j < DATA_STREAMS; j++)
                    data_good[j] = j >= w.rows;
                for (uint32_t r = 0; r < 10; r++)
                    recovery_good[r] = true;
                static repair_plan plan;
                uint32_t more = 0;
                if (plan_repair(DATA_STREAMS, 10, data_good, recovery_good, &plan, &more) !=
                    REPAIR_PLANNED)
                    return 2;
                matrix.assign(plan.factors, plan.factors + plan.lost_count * DATA_STREAMS);
            }
            measured m = measure(kernel, matrix, w.rows, DATA_STREAMS, rounds);
            all_same = all_same && m.same_bytes;
            printf("| %s | %s | %u | %u | %.2f | %.2f | %s |\n", kernel_name(kernel), w.what,
                   DATA_STREAMS, w.rows, m.median_gbps, m.best_gbps,
                   m.same_bytes ? "as portable" : "DIFFER");
        }
    }
    return all_same ? 0 : 1;
}
