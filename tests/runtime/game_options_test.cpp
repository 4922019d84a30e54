/*
 * Checks that the options chunk is read into the same settings whichever layout it was written in,
 * and that a display mode is worked out from the stored codes. Most checks turn the loaded options
 * into one line of text through Describe, so whole sets of options can be compared at once and a
 * mismatch shows which field differs. The options and constants are global and each load replaces
 * them, so a description has to be taken before the next load.
 */
#include <gtest/gtest.h>

#include "game_data_fixture.h"
#include "script/constants.h"

using gamepack::GameWriter;
namespace opt = gamepack::opt;

namespace {

// Every option as one comparable text (the stored text compared by content).
std::string Describe(const GameOptions& o) {
    // The fixed buffer holds the fields and the stored text, and snprintf cuts off anything
    // longer. The constants are appended outside it and come from the global table, not from o, so
    // o should be the options now loaded.
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "fs%d na%d cur%d sdm%d %d/%d/%d col%x ae%d fr%d fe%d uz%d st%x %d %d %d %d %s",
                  o.fullScreen, o.newAudio, o.cursorShown, o.setDisplayMode, o.colourDepth, o.resolution,
                  o.frequency, o.windowColour, o.altEnterFullScreen, o.freezeWhenInactive, o.fatalErrors,
                  o.unsetIsError, o.storedFlags, o.storedValue10, o.storedValue24, o.storedValue28,
                  o.storedValue38, o.storedText ? o.storedText : "(none)");
    std::string text = buf;
    for (int i = 0; i < Option_ConstantCount(); ++i)
        text += std::string(" ") + Option_ConstantName(i) + "=" + Option_ConstantValue(i);
    return text;
}

std::string LoadWithOptions(const gamepack::Options& options) {
    GameWriter w;
    w.options = options;
    LoadResult r = LoadGameBytes(w.Build());
    // EXPECT rather than ASSERT, since ASSERT needs a function that returns void.
    EXPECT_TRUE(r.ok) << r.log;
    return Describe(Option_Get());
}

} // namespace

TEST_F(GameData, BothOptionLayoutsGiveEqualOptions) {
    gamepack::Options o;
    // The four unnamed bits come back as the stored flags: 0x2 + 0x20000 + 0x100000 + 0x800000 =
    // 0x920002. The cursor and alt-enter flags are left out, hence cur0 and ae0 below.
    o.flags = opt::kFullScreen | opt::kNewAudio | opt::kSetDisplayMode | opt::kFreezeInactive |
              opt::kFatalErrors | opt::kUnsetIsError | (1ull << 1) | (1ull << 17) | (1ull << 20) |
              (1ull << 23);
    o.windowColour = 0x123456;
    o.colourDepth = 2;
    o.resolution = 4;
    o.frequency = 3;
    o.value10 = 7;
    o.value24 = 8;
    o.value28 = 9;
    o.value38 = 0;
    o.text = "stored";
    o.constants = {{"VersionMajor", "3"}, {"VersionMinor", "12"}, {"LIMIT", "99"}};
    std::string fresh = LoadWithOptions(o);
    o.oldLayout = true;
    std::string old = LoadWithOptions(o);
    EXPECT_EQ(fresh, old);
    // Equality alone would also hold if both layouts were misread in the same way, so the text is
    // pinned too.
    EXPECT_EQ(fresh,
              "fs1 na1 cur0 sdm1 2/4/3 col123456 ae0 fr1 fe1 uz1 st920002 7 8 9 0 stored VersionMajor=3 "
              "VersionMinor=12 LIMIT=99");
    EXPECT_EQ(Option_VersionMajor(), 3);
    EXPECT_EQ(Option_VersionMinor(), 12);
    // The constants reach the constants table when it is prepared.
    EXPECT_TRUE(Code_Constant_Prepare());
    EXPECT_NE(FindConstant("LIMIT"), nullptr);
    Code_Constant_Free();

    // The writer's defaults read back as the loader's defaults (bit 23 survives the defaults: clear it).
    Option_Free();
    Option_Defaults();
    std::string defaults = Describe(Option_Get());
    EXPECT_EQ(LoadWithOptions(gamepack::Options{}), defaults);
}

TEST_F(GameData, UnknownOptionLayoutKeepsTheDefaultsAndInAWindowWins) {
    gamepack::Options o;
    o.layoutVersion = 3;
    o.flags = opt::kFullScreen | opt::kFreezeInactive;
    o.constants = {{"A", "1"}};
    GameWriter w;
    w.options = o;
    g_CommandLine.errorDisplay = 0; // -noerrors lasts only until the options are read
    LoadResult r = LoadGameBytes(w.Build());
    EXPECT_TRUE(r.ok) << r.log;
    EXPECT_FALSE(Option_Get().fullScreen);
    EXPECT_FALSE(Option_Get().freezeWhenInactive);
    EXPECT_EQ(Option_ConstantCount(), 0);
    EXPECT_EQ(g_CommandLine.errorDisplay, 1);

    // The same flags in a known layout now take effect: freezing turns on, while the command line
    // still keeps full screen off.
    g_CommandLine.inAWindow = true;
    o.layoutVersion = 2;
    w.options = o;
    r = LoadGameBytes(w.Build());
    EXPECT_FALSE(Option_Get().fullScreen);
    EXPECT_TRUE(Option_Get().freezeWhenInactive);
}

TEST_F(GameData, DisplayModeFromTheOptions) {
    struct Case {
        bool set;
        int depth, resolution, frequency;
        DisplayMode mode;
    };
    // The codes are indexes, not sizes: depth 1 is 16 bits, resolution 1 is 320x240 and frequency
    // 5 is 120 Hz. With the switch off, or with codes outside the tables such as 3, 7, 6 or 0, 0,
    // 0, the mode stays at its default.
    for (Case c :
         {Case{false, 2, 3, 1, {}}, Case{true, 1, 1, 5, {320, 240, 120, 16}},
          Case{true, 2, 6, 3, {1600, 1200, 85, 32}}, Case{true, 3, 7, 6, {}}, Case{true, 0, 0, 0, {}}}) {
        GameOptions& o = Option_Edit();
        o.setDisplayMode = c.set;
        o.colourDepth = c.depth;
        o.resolution = c.resolution;
        o.frequency = c.frequency;
        DisplayMode m = Game_DisplayMode();
        EXPECT_EQ(std::vector<int>({m.width, m.height, m.frequency, m.depth}),
                  std::vector<int>({c.mode.width, c.mode.height, c.mode.frequency, c.mode.depth}))
            << c.depth << " " << c.resolution << " " << c.frequency;
    }
}
