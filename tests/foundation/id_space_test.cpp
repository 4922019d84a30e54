#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <set>
#include <vector>

#include "foundation/id_space.h"

namespace {

// What the game holds, for the look (a test stands in for the engine's walk of its values): numbers a
// load keeps (data structures) and numbers it brings (globals).
std::vector<double> g_held, g_brought;
int g_scans = 0;
void ScanHeld(const HeldNumbersVisit& visit) {
    ++g_scans;
    visit(g_held.data(), g_held.size());
    visit(g_brought.data(), g_brought.size());
}

class IdSpaces : public testing::Test {
protected:
    void SetUp() override {
        g_held.clear();
        g_brought.clear();
        g_scans = 0;
        IdSpace_SetHeldNumbersScan(ScanHeld);
    }
    void TearDown() override {
        IdSpace_SetHeldNumbersScan(nullptr);
        g_held.clear();
        g_brought.clear();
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
    space.MoveTo(10, space.LastId());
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

// Against a model of a game, written from the rule the README gives: an id is handed out only when no
// instance has it and, if the game's world may have been given it before (in this run, or in the run
// that made a save it loaded), no number the game holds names it. Random steps create, destroy, store
// ids and made-up numbers in globals (which a save keeps and a load brings back) and in data structures
// (which a load keeps), copy and let go of them, look between steps, save, and load saves of this run
// or of an earlier one. The model keeps the set of ids each world may have been given. Besides: no id
// is refused while one is neither in use nor held, with fewer ids a step than the margin every look is
// one between steps, and a load whose count is past every id its world and its save were given takes no
// look.
TEST_F(IdSpaces, NeverHandOutAGivenIdInUseOrHeldAgainstAModel) {
    struct Case {
        int first, last, perStep;
        bool loads;
        uint32_t letGo; // a number held is let go of one step in letGo
    } cases[] = {{100, 104, 2, false, 5},
                 {100, 115, 3, true, 5},
                 {0, 36, 5, true, 5},
                 {1000, 1000 + (1 << 12), 40, false, 5},
                 {1000, 1000 + (1 << 12), 40, true, 5},
                 {5000, 5000 + (1 << 16), 6, true, 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
        struct Save {
            std::set<int> inUse, given;
            std::vector<double> globals;
            int64_t last, givenHigh;
        };
        std::vector<Save> saves; // of both runs
        size_t firstRunSaves = 0;
        uint32_t seed = 2024u + static_cast<uint32_t>(c.last) + (c.loads ? 7u : 0u);
        auto next = [&](uint32_t n) {
            seed = seed * 1664525u + 1013904223u;
            return (seed >> 8) % n;
        };
        const int range = c.last - c.first + 1;
        int handed = 0, refused = 0, rounds = 0, quietLoads = 0, betweenSteps = 0;
        // Two runs one after the other: the second loads saves of the first as well as its own.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            if (run == 1) firstRunSaves = saves.size();
            std::set<int> inUse, given; // the world's instances; the ids its world may have been given
            IdSpace space(
                c.first, c.last, [&](int id) { return inUse.count(id) != 0; },
                [&](const IdSpace::Visitor& visit) {
                    for (int id : inUse) visit(id);
                });
            space.Start(c.first);
            g_held.clear();
            g_brought.clear();
            auto holds = [&](int id) {
                for (const auto* list : {&g_held, &g_brought})
                    for (double n : *list)
                        if (static_cast<int>(n) == id) return true;
                return false;
            };
            int previous = -1;
            for (int step = 0; step < 1500; ++step) {
                const int scans = g_scans;
                IdSpace_LookIfDue();
                betweenSteps += g_scans - scans;
                const int scansInStep = g_scans;
                for (int k = 0; k < c.perStep; ++k) {
                    int id = space.Next();
                    if (id < 0) {
                        ++refused;
                        int free = 0;
                        for (int i = c.first; i <= c.last; ++i) free += !inUse.count(i) && !holds(i);
                        ASSERT_EQ(free, 0) << "refused with an id free, step " << step;
                        continue;
                    }
                    ++handed;
                    rounds += id < previous;
                    previous = id;
                    ASSERT_GE(id, c.first);
                    ASSERT_LE(id, c.last);
                    ASSERT_EQ(inUse.count(id), 0u) << id << " handed out while in use, step " << step;
                    ASSERT_FALSE(given.count(id) && holds(id)) << id << " handed out again while held, step " << step;
                    inUse.insert(id);
                    given.insert(id);
                    if (next(3) == 0) (next(2) ? g_held : g_brought).push_back(id);
                }
                if (range > 64 * c.perStep) {
                    EXPECT_EQ(g_scans, scansInStep) << "a look in the middle of step " << step;
                }
                // Destroyed, let go of, copied, made up.
                for (auto it = inUse.begin(); it != inUse.end();)
                    it = next(4) == 0 ? inUse.erase(it) : std::next(it);
                for (auto* list : {&g_held, &g_brought}) {
                    for (auto it = list->begin(); it != list->end();)
                        it = next(c.letGo) == 0 ? list->erase(it) : std::next(it);
                    if (!list->empty() && next(5) == 0) {
                        double n = (*list)[next(static_cast<uint32_t>(list->size()))];
                        (next(2) ? g_held : g_brought).push_back(n);
                    }
                }
                // A number made up (an id the world was never given: one it was given and stored after the
                // last look may come back, as the README says).
                if (int n = c.first + static_cast<int>(next(static_cast<uint32_t>(range))); next(20) == 0 && !given.count(n))
                    (next(2) ? g_held : g_brought).push_back(n);
                if (!c.loads) continue;
                // Saves, and loads: of a save just made (a game that saves and loads again), of any save,
                // and early in the second run of one of the first (the first run saves a while before it
                // loads, so that there are saves to go on from).
                int pick = -1;
                if (next(60) == 0) {
                    saves.push_back({inUse, given, g_brought, space.Last(), space.GivenHigh()});
                    if (next(3) == 0) pick = static_cast<int>(saves.size()) - 1;
                }
                if (next(150) == 0 && (run == 1 || step >= 750)) pick = static_cast<int>(next(static_cast<uint32_t>(saves.size())));
                if (run == 1 && step == 20 && firstRunSaves) pick = static_cast<int>(next(static_cast<uint32_t>(firstRunSaves)));
                if (pick >= 0) {
                    const Save& save = saves[static_cast<size_t>(pick)];
                    // The load: the saved instances and globals; the data structures stay.
                    int64_t ahead = -1; // the highest id either world may have been given
                    if (!given.empty()) ahead = *given.rbegin();
                    if (!save.given.empty()) ahead = std::max<int64_t>(ahead, *save.given.rbegin());
                    inUse = save.inUse;
                    g_brought = save.globals;
                    given.insert(save.given.begin(), save.given.end());
                    space.MoveTo(save.last + 1, save.givenHigh);
                    const int before = g_scans;
                    IdSpace_LookIfDue();
                    if (ahead <= save.last && save.last + 1 - c.first < range / 2) {
                        EXPECT_EQ(g_scans, before) << "a look at a load with nothing given past its count";
                        ++quietLoads;
                    }
                    previous = -1;
                }
            }
        }
        EXPECT_GT(handed, 3000 * c.perStep / 3);
        if (range < 40000) {
            EXPECT_GT(rounds, 2);
            EXPECT_GT(betweenSteps, 2);
        }
        if (range < 8) {
            EXPECT_GT(refused, 0);
        }
        if (range > 60000) {
            EXPECT_GT(quietLoads, 0);
        }
    }
}

} // namespace
