// Nested lists and maps attacked with random calls from fixed seeds: every call that makes, copies, lets
// go of or destroys a mark (nesting by map key and by list cell, again on a marked cell, a number that
// names nothing or a destroyed structure's slot, copies into itself and into what it holds, JSON and
// secure saves read back, text forms, sorts). Two checks, neither the engine's own: the model of README's
// nesting rule (fuzz/ds_ring_model.h), and a scene a game keeps, judged by the game's view of it
// (fuzz/ds_ring_scene.h). QV_NEST_SEEDS=seeds,calls runs more.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "../../fuzz/ds_ring_driver.h"
#include "../../fuzz/ds_ring_scene.h"
#include "../foundation/save_area_fixture.h"
#include "bindings/service_routines.h"
#include "ds_test_support.h"

namespace {

class NestDifferential : public DsTest {
protected:
    void SetUp() override { SecureSave_SetKey("nest"); }
    void TearDown() override {
        SecureSave_SetKey(nullptr);
        DsTest::TearDown();
    }
    SaveAreaFixture area;

    static void Sizes(int* seeds, int* calls) {
        if (const char* env = std::getenv("QV_NEST_SEEDS")) std::sscanf(env, "%d,%d", seeds, calls);
    }
    static std::vector<uint8_t> Bytes(uint32_t seed, size_t n) {
        std::mt19937 rng(seed);
        std::vector<uint8_t> bytes(n);
        for (uint8_t& b : bytes) b = uint8_t(rng());
        return bytes;
    }
};

TEST_F(NestDifferential, TheEngineDoesWhatTheModelOfTheRuleDoes) {
    int seeds = 40, calls = 300;
    Sizes(&seeds, &calls);
    for (int seed = 1; seed <= seeds; ++seed) {
        const std::vector<uint8_t> bytes = Bytes(uint32_t(seed), size_t(calls) * 4);
        nest_drive::Driver driver;
        driver.secure = true;
        ASSERT_TRUE(driver.Run(bytes.data(), bytes.size())) << "seed " << seed << ": " << driver.failure;
    }
}

TEST_F(NestDifferential, AScenesGameKeepsWhatItHoldsAndLosesWhatItCutOff) {
    int seeds = 40, calls = 300;
    Sizes(&seeds, &calls);
    for (int seed = 1; seed <= seeds; ++seed) {
        const std::vector<uint8_t> bytes = Bytes(uint32_t(seed) + 1000, size_t(calls) * 3 + 1);
        nest_scene::Scene scene;
        ASSERT_TRUE(scene.Run(bytes.data(), bytes.size())) << "seed " << seed << ": " << scene.failure;
    }
}

} // namespace
