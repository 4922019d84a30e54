// The collector of nested lists and maps against the model of the ring rule (fuzz/ds_ring_model.h),
// over fixed seeds of random operation sequences, collecting in full at each step end and a bounded
// part of it. QV_RING_SEEDS=count runs more seeds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "../../fuzz/ds_ring_model.h"

namespace {

TEST(DsRingDifferential, FixedSeedsAgreeWithTheModel) {
    int seeds = 300;
    if (const char* env = std::getenv("QV_RING_SEEDS")) seeds = std::atoi(env);
    long operations = 0;
    int divergent = 0, lost = 0;
    std::string first;
    for (int seed = 1; seed <= seeds; ++seed) {
        std::mt19937 rng(static_cast<uint32_t>(seed));
        std::vector<uint8_t> bytes(300);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        bytes[0] = static_cast<uint8_t>(seed % 2 ? bytes[0] & ~1u : bytes[0] | 1u); // exact and spread by turns
        ds_ring::Driver driver;
        if (!driver.Run(bytes.data(), bytes.size())) {
            ++divergent;
            lost += driver.failure.find("is held and was freed") != std::string::npos;
            if (first.empty()) first = "seed " + std::to_string(seed) + ": " + driver.failure;
            if (std::getenv("QV_RING_SHOW")) {
                // The shortest prefix of the sequence that still diverges.
                size_t n = bytes.size();
                while (n > 1) {
                    ds_ring::Driver d;
                    if (d.Run(bytes.data(), n - 1)) break;
                    --n;
                }
                ds_ring::Driver d;
                d.Run(bytes.data(), n);
                std::printf("seed %d: %s\n", seed, d.failure.c_str());
            }
        }
        operations += driver.operations;
    }
    if (std::getenv("QV_RING_SEEDS"))
        std::printf("%d seeds, %ld operations, %d divergent, %d of them freeing a held structure\n", seeds,
                    operations, divergent, lost);
    EXPECT_EQ(divergent, 0) << first;
}

} // namespace
