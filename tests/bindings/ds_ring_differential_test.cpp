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
    long renested = 0, touched = 0;
    std::string first;
    for (int seed = 1; seed <= seeds; ++seed) {
        // Exact and bounded collections by turns; every other pair of seeds nests more and collects in
        // small parts, so that rings are large and judged over many steps.
        std::mt19937 rng(static_cast<uint32_t>(seed));
        const bool exact = seed % 2, nesting = seed % 4 >= 2;
        std::vector<uint8_t> bytes{static_cast<uint8_t>(exact ? 0 : 1 + 2 * (nesting ? rng() % 3 : rng() % 8))};
        const int weights[11] = {6, 3, 12, 12, 3, 2, 2, 2, 4, 5, 1}; // of each operation, when nesting
        for (int op = 0; op < (nesting ? 150 : 75); ++op) {
            int pick = static_cast<int>(rng() % 52);
            int kind = 0;
            while (nesting && pick >= weights[kind]) pick -= weights[kind++];
            bytes.push_back(static_cast<uint8_t>(nesting ? kind : rng()));
            for (int i = 0; i < 3; ++i) bytes.push_back(static_cast<uint8_t>(rng()));
        }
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
        renested += driver.keptRenested;
        touched += driver.keptTouched;
    }
    if (std::getenv("QV_RING_SEEDS"))
        std::printf("%d seeds, %ld operations, %d divergent, %d of them freeing a held structure; garbage kept "
                    "past the quiet steps: %ld nested again, %ld changed by the game since\n",
                    seeds, operations, divergent, lost, renested, touched);
    EXPECT_EQ(divergent, 0) << first;
}

} // namespace
