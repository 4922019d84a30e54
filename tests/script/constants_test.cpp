/*
 * Checks the table of named constants through its global functions: what registration puts in it,
 * how names are found, and how a game's own constants join it. The fixture fills an empty table
 * before a test and clears it after. Tests then add constants or asset lookups on top and read
 * back by index or by name.
 */
#include <gtest/gtest.h>

#include <string>

#include "script/constants.h"
#include "test_support.h"

namespace {

class Constants : public ::testing::Test {
protected:
    void SetUp() override {
        Code_Constant_Free();
        RegisterBuiltinConstants();
    }
    // The Steam mode, the game's list and the asset lookups are set apart from the table, so each
    // is put back by its own call before the next test.
    void TearDown() override {
        Code_Constant_Free();
        Code_Constant_SetSteamMode(false);
        Code_Constant_SetGameConstants(0, nullptr, nullptr);
        for (int k = 0; k < ASSET_LOOKUP_KINDS; ++k) Constant_SetAssetLookup(ConstantAssetKind(k), nullptr);
    }
    // A missing name fails the test without ending it, so a number is returned instead of reading
    // through null.
    static double Value(const char* name) {
        VMValue* v = FindConstant(name);
        EXPECT_NE(v, nullptr) << name;
        return v ? v->val : -12345;
    }
};

} // namespace

TEST_F(Constants, BuiltInsThenPlatformConstantsInOrder) {
    // Every constant the language lists (369) and then the 82 platform ones.
    ASSERT_EQ(Constant_Count(), 369 + 82);
    struct Spot {
        int index;
        const char* name;
        double value;
    };
    // The indexes pin both ends of each group: 368 is the last language constant, 369 the first
    // platform one, 450 the last of 451. The value of pi is the single-precision one.
    const Spot spots[] = {
        {0, "self", -1},
        {5, "local", -7},
        {8, "pi", 3.1415927410125732},
        {33, "c_orange", 0x40A0FF},
        {106, "vk_f12", 123},
        {368, "timezone_utc", 1},
        {369, "os_unknown", -1},
        {450, "fb_login_forcing_safari", 5},
    };
    for (const Spot& s : spots) {
        EXPECT_STREQ(Constant_Name(s.index), s.name);
        EXPECT_EQ(Constant_Value(s.index)->val, s.value) << s.name;
    }
    EXPECT_EQ(Value("ev_joystick2_button8"), 43);
    EXPECT_EQ(Value("ev_user15"), 25);
    EXPECT_EQ(Value("cr_size_all"), -22);
    EXPECT_EQ(Value("gp_axisrv"), 32788);
    EXPECT_EQ(Value("dll_stdcall"), 1);

    Code_Constant_Free();
    // The mode is set before registering, which then leaves out the two dll names: 369 becomes
    // 367.
    Code_Constant_SetSteamMode(true);
    RegisterBuiltinConstants();
    EXPECT_EQ(Constant_Count(), 367 + 82);
    EXPECT_EQ(FindConstant("dll_cdecl"), nullptr);
    EXPECT_EQ(FindConstant("dll_stdcall"), nullptr);
}

TEST_F(Constants, LookupsAndNewestWins) {
    // FindConstant ignores case, while ResolveConstantName wants the exact spelling.
    EXPECT_EQ(Value("C_RED"), 0x0000FF);
    VMValue out = MakeUndefined();
    EXPECT_FALSE(ResolveConstantName("C_RED", &out));
    ASSERT_TRUE(ResolveConstantName("c_red", &out));
    EXPECT_EQ(out.val, 255);

    AddStringConstant("c_red", "shadow");
    ASSERT_TRUE(ResolveConstantName("c_red", &out));
    EXPECT_STREQ(out.str, "shadow");
    EXPECT_STREQ(FindConstant("C_Red")->str, "shadow");

    // Asset names come first, in their fixed order.
    Constant_SetAssetLookup(ASSET_LOOKUP_ROOM,
                            [](const char* n) { return std::string(n) == "c_red" ? 9 : -1; });
    // The room lookup was installed first, yet the object's 4 beats its 9: the kind decides, not
    // the order of installation.
    Constant_SetAssetLookup(ASSET_LOOKUP_OBJECT,
                            [](const char* n) { return std::string(n) == "c_red" ? 4 : -1; });
    ASSERT_TRUE(ResolveConstantName("c_red", &out));
    EXPECT_EQ(VMValue_Kind(out), VALUE_REAL);
    EXPECT_EQ(out.val, 4);
    EXPECT_FALSE(ResolveConstantName("nothing_here", &out));
}

TEST_F(Constants, GameConstantNamesAreTrimmedAndChecked) {
    const char* names[] = {"  spaced \t", "_x9", "2abc", "never"};
    const char* values[] = {"1", "2", "3", "4"};
    // Preparation stops at the first bad name, so the two before it stay defined and the one after
    // it is not reached.
    Code_Constant_SetGameConstants(4, names, values);
    bool ok = true;
    std::string err = CaptureStderr([&] { ok = Code_Constant_Prepare(); });
    EXPECT_FALSE(ok);
    EXPECT_NE(err.find("Constant name 2abc  is not valid."), std::string::npos) << err;
    EXPECT_EQ(Constant_Count(), 451 + 2);
    EXPECT_STREQ(Constant_Name(451), "spaced");
    EXPECT_EQ(Constant_Value(451)->val, 0);
    EXPECT_STREQ(Constant_Name(452), "_x9");
    EXPECT_EQ(FindConstant("never"), nullptr);

    for (const char* bad : {"", "   ", "a-b",
                            "a\xc3\xa9"
                            "b"}) {
        CaptureStderr([&] { EXPECT_FALSE(Code_Constant_Define(bad, nullptr)) << bad; });
    }
    EXPECT_EQ(Constant_Count(), 453);
}
