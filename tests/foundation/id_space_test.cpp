#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <set>
#include <vector>

#include "foundation/id_space.h"

namespace {

// What the game holds, for the look (a test stands in for the engine's walk of its values).
std::vector<double> g_held;
int g_scans = 0;
void ScanHeld(const std::function<void(double)>& visit) {
    ++g_scans;
    for (double n : g_held) visit(n);
}

class IdSpaces : public testing::Test {
protected:
    void SetUp() override {
        g_held.clear();
        g_scans = 0;
        IdSpace_SetHeldNumbersScan(ScanHeld);
    }
    void TearDown() override {
        IdSpace_SetHeldNumbersScan(nullptr);
        g_held.clear();
    }
};

// A small space: ids go up from where the count starts, come round past the last one over the ids
// neither in use nor held, and run out when every id is one or the other.
TEST_F(IdSpaces, ComeRoundOverIdsNothingNamesAndRunOut) {
    std::set<int> inUse;
    IdSpace space(
        10, 19, [&](int id) { return inUse.count(id) != 0; },
        [&](const IdSpace::Visitor& visit) {
            for (int id : inUse) visit(id);
        });
    space.Start(17);
    std::vector<int> got;
    for (int i = 0; i < 3; ++i) got.push_back(space.Next());
    EXPECT_EQ(got, (std::vector<int>{17, 18, 19}));
    EXPECT_EQ(space.Last(), 19);
    inUse = {10, 12};
    g_held = {11.0, 13.7, 14.5, -3, 1e300, 0.0 / 0.0}; // 13.7 names 13 and 14; 14.5 names 14 and 15
    EXPECT_EQ(space.Next(), 16);
    EXPECT_EQ(space.Laps(), 1);
    inUse.insert(16);
    // The last look saw 11, 13, 14 and 15 held: once let go of, they stay skipped until the next look.
    g_held.clear();
    EXPECT_EQ(space.Next(), 17);
    EXPECT_EQ(space.Next(), 18);
    EXPECT_EQ(space.Next(), 19);
    inUse.insert({17, 18, 19});
    // Round again: a new look, and only the ids free now.
    EXPECT_EQ(space.Next(), 11);
    inUse.insert(11);
    EXPECT_EQ(space.Next(), 13);
    inUse.insert({13, 14});
    EXPECT_EQ(space.Next(), 15);
    inUse.insert(15);
    g_held = {12};
    EXPECT_EQ(space.Next(), -1); // every id in use or held
    EXPECT_EQ(space.Next(), -1);
    inUse.erase(18);
    EXPECT_EQ(space.Next(), 18);

    // A count moved with the world replaced looks before it hands out anything.
    inUse = {10};
    g_held = {11};
    int scans = g_scans;
    space.MoveTo(10);
    EXPECT_TRUE(space.LookDue());
    EXPECT_EQ(space.Next(), 12);
    EXPECT_EQ(g_scans, scans + 1);
}

// A count started anywhere (below the first id as tests do, at the last id, past it, far past the int
// range) hands out each id of a round once, and past the last id only ids of the space.
TEST_F(IdSpaces, ACountStartedAnywhereHandsOutEachIdOfARoundOnce) {
    for (int64_t start : {int64_t{0}, int64_t{10}, int64_t{15}, int64_t{19}, int64_t{20}, int64_t{INT_MAX} + 7}) {
        SCOPED_TRACE(start);
        IdSpace space(10, 19, nullptr, nullptr);
        space.Start(start);
        std::set<int> round;
        for (int i = 0; i < 10; ++i) round.insert(space.Next());
        EXPECT_EQ(round.size(), 10u);
        EXPECT_EQ(*round.begin(), start == 0 ? 0 : 10);
        EXPECT_EQ(*round.rbegin(), start == 0 ? 9 : 19);
        for (int i = 0; i < 25; ++i) {
            int id = space.Next();
            EXPECT_TRUE(id >= 10 && id <= 19) << id;
        }
    }
}

// Against a model of a game: random steps that create, destroy, store ids in variables (or copy what a
// variable holds), let go of them, look between steps, and now and then move the count as a load does.
// An id handed out is never in use and never held at that moment, and none is refused while one is
// free; with fewer ids a step than the margin, every look is one between steps.
TEST_F(IdSpaces, NeverHandOutAnIdInUseOrHeldAgainstAModel) {
    struct Case {
        int first, last, perStep;
        bool moves;
    } cases[] = {{100, 104, 2, false}, {100, 115, 3, true}, {0, 36, 5, true}, {1000, 1000 + (1 << 12), 40, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
        std::set<int> inUse;
        IdSpace space(
            c.first, c.last, [&](int id) { return inUse.count(id) != 0; },
            [&](const IdSpace::Visitor& visit) {
                for (int id : inUse) visit(id);
            });
        space.Start(c.first);
        g_held.clear();
        uint32_t seed = 2024u + static_cast<uint32_t>(c.last);
        auto next = [&](uint32_t n) {
            seed = seed * 1664525u + 1013904223u;
            return (seed >> 8) % n;
        };
        const int range = c.last - c.first + 1;
        int betweenSteps = 0, handed = 0, refused = 0, rounds = 0, previous = -1;
        for (int step = 0; step < 3000; ++step) {
            const int scans = g_scans;
            IdSpace_LookIfDue();
            betweenSteps += g_scans - scans;
            const int scansInStep = g_scans;
            for (int k = 0; k < c.perStep; ++k) {
                int id = space.Next();
                if (id < 0) {
                    ++refused;
                    int free = 0;
                    for (int i = c.first; i <= c.last; ++i) {
                        bool held = false;
                        for (double n : g_held) held |= static_cast<int>(n) == i;
                        free += !inUse.count(i) && !held;
                    }
                    ASSERT_EQ(free, 0) << "refused with an id free, step " << step;
                    continue;
                }
                ++handed;
                rounds += id < previous;
                previous = id;
                ASSERT_GE(id, c.first);
                ASSERT_LE(id, c.last);
                ASSERT_EQ(inUse.count(id), 0u) << id << " handed out while in use, step " << step;
                for (double n : g_held) ASSERT_NE(static_cast<int>(n), id) << "handed out while held, step " << step;
                inUse.insert(id);
                if (next(3) == 0) g_held.push_back(id); // stored in a variable
            }
            if (range > 64 * c.perStep)
                EXPECT_EQ(g_scans, scansInStep) << "a look in the middle of step " << step;
            // Destroyed, let go of, copied.
            for (auto it = inUse.begin(); it != inUse.end();)
                it = next(4) == 0 ? inUse.erase(it) : std::next(it);
            for (auto it = g_held.begin(); it != g_held.end();)
                it = next(5) == 0 ? g_held.erase(it) : std::next(it);
            if (!g_held.empty() && next(5) == 0) g_held.push_back(g_held[next(static_cast<uint32_t>(g_held.size()))]);
            if (c.moves && next(200) == 0) space.MoveTo(c.first + next(static_cast<uint32_t>(range)));
        }
        EXPECT_GT(handed, 3000 * c.perStep / 3);
        EXPECT_GT(rounds, 2);
        EXPECT_GT(betweenSteps, 2);
        if (range < 8) EXPECT_GT(refused, 0);
    }
}

} // namespace
