// Virtual buttons: touches through the pointer block, buttons from options.ini, the table's limits, and
// the triangles drawn for visible buttons.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "runtime/input.h"
#include "runtime/virtual_buttons.h"
#include "script/constants.h"

namespace {

// Vertices from the latest drawTriangles call as x, y pairs. Being global, it can be filled by a
// hook that captures nothing.
std::vector<float> g_drawn;

// Runs buttons through the real input step: a test puts a touch in the pointer block, IO_Update
// calls the button update through its hook, and the result is read from g_Input. Table, touches
// and hooks are global, so they are reset both before and after a test.
class VirtualButtons : public testing::Test {
protected:
    void SetUp() override {
        IO_End();
        IO_Init();
        InputHooks hooks;
        hooks.virtualButtons = IO_UpdateVirtualButtons;
        IO_SetHooks(hooks);
        VirtualButton_RemoveAll();
        VirtualButton_ClearTouches();
        VirtualButton_SetHooks(VirtualButtonHooks{});
        g_drawn.clear();
        // Constants may still be registered from an earlier test, so they are added just once.
        if (!FindConstant("vk_space")) AddRealConstant("vk_space", 32);
        if (!FindConstant("mb_right")) AddRealConstant("mb_right", 2);
    }
    void TearDown() override {
        VirtualButton_RemoveAll();
        VirtualButton_ClearTouches();
        VirtualButton_SetHooks(VirtualButtonHooks{});
        IO_End();
    }
    // One step with pointer 0 held at (x, y), or with nothing touching.
    static void Step(int x = -1, int y = -1) {
        // A negative x writes no entry. That amounts to no touch because the previous step has
        // already consumed its own.
        if (x >= 0) g_PointerGame[0] = PointerEntry{static_cast<int32_t>(0x80000003u), x, y, 0, 0};
        IO_Update();
    }
    static std::string Key(int key) {
        // Three digits in the order pressed, down, released: "100" is the step a press begins,
        // "010" a held key, "001" the release.
        return std::to_string(g_Input.keyPressed[key]) + std::to_string(g_Input.keyDown[key]) +
               std::to_string(g_Input.keyReleased[key]);
    }
};

TEST_F(VirtualButtons, ATouchedKeyIsPressedThenDownThenReleased) {
    // Covers x from 10 up to but not including 60 and y from 10 up to 50, so the touch at y 49
    // below is on the last row inside. Handles are the table index plus 1.
    EXPECT_EQ(VirtualButton_Add(10, 10, 50, 40, 32), 1);
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        // The touch is written again in each step, since a step clears the entry it reads.
        Step(20, 49);
        seen.push_back(Key(32));
    }
    Step();
    seen.push_back(Key(32));
    Step();
    seen.push_back(Key(32));
    EXPECT_EQ(seen, (std::vector<std::string>{"100", "010", "010", "001", "000"}));
    // The step took the touch: the entry no longer touches.
    EXPECT_EQ(g_PointerGame[0].state, 0);

    // Right and bottom edges lie outside.
    Step(60, 20);
    EXPECT_EQ(Key(32), "000");
    Step(20, 50);
    EXPECT_EQ(Key(32), "000");
}

TEST_F(VirtualButtons, TouchesGoThroughTheWindowToGuiMatrix) {
    VirtualButtonHooks hooks;
    hooks.windowToGui = [](float m[16]) {
        // GUI x is 0.5 * window x - 5 and GUI y is 0.5 * window y: window (28, 18) gives (9, 9),
        // inside the 10 by 10 button, and x 32 gives 11, outside it.
        m[0] = 0.5f; // window 640 wide, GUI 320
        m[5] = 0.5f;
        m[12] = -5.0f;
    };
    VirtualButton_SetHooks(hooks);
    VirtualButton_Add(0, 0, 10, 10, 'A');
    Step(28, 18); // GUI (9, 9)
    EXPECT_EQ(Key('A'), "100");
    Step(32, 18); // GUI (11, 9)
    EXPECT_EQ(Key('A'), "001");
}

TEST_F(VirtualButtons, ButtonsFromTheOptionsFile) {
    std::map<std::string, std::string> ini = {
        {"IO_VIRTUAL_BUTTONS/NUM_BUTTONS", "5"}, {"IO_VIRTUAL_BUTTONS/TEXTURE", "pad"},
        {"IO_BUTTON_0/X", "0"},   {"IO_BUTTON_0/Y", "0"},  {"IO_BUTTON_0/W", "32"}, {"IO_BUTTON_0/H", "32"},
        {"IO_BUTTON_0/KEY", "vk_SPACE"}, {"IO_BUTTON_0/U", "7"},
        {"IO_BUTTON_1/X", "40"},  {"IO_BUTTON_1/W", "32"}, {"IO_BUTTON_1/H", "32"},
        {"IO_BUTTON_1/BUTTON", "MB_RIGHT"},
        {"IO_BUTTON_2/X", "80"},  {"IO_BUTTON_2/W", "32"}, {"IO_BUTTON_2/H", "32"}, {"IO_BUTTON_2/KEY", "300"},
        {"IO_BUTTON_3/X", "120"}, {"IO_BUTTON_3/W", "32"}, {"IO_BUTTON_3/H", "32"}, {"IO_BUTTON_3/KEY", "VK_NONE_SUCH"},
        {"IO_BUTTON_4/KEY", "MB_LEFT"},
    };
    // A missing entry is reported as null. The returned pointers refer to strings in ini, which
    // stays unchanged during the load.
    IO_LoadVirtualButtons([&](const char* section, const char* key) -> const char* {
        auto it = ini.find(std::string(section) + "/" + key);
        return it == ini.end() ? nullptr : it->second.c_str();
    });
    const VirtualButton* t = VirtualButton_Table();
    EXPECT_EQ(t[0].flags, 1); // in use, not shown
    // Found although the file writes vk_SPACE and the constant is vk_space: the case of a name
    // does not matter.
    EXPECT_EQ(t[0].key, 32);
    EXPECT_EQ(t[0].right, 32);
    EXPECT_EQ(t[0].u, 7);
    EXPECT_EQ(t[1].key, 0);
    EXPECT_EQ(t[1].button, 2);
    EXPECT_EQ(t[2].key, '3'); // a text's first character
    EXPECT_EQ(t[3].key, 0);   // no such constant
    EXPECT_EQ(t[4].key, 0);
    // NUM_BUTTONS is 5, so entries 0 to 4 are filled and this one stays free.
    EXPECT_EQ(t[5].flags, 0);

    // Only button 1 spans x 50 (40 to 72); its missing Y counts as 0, so y 10 is inside as well.
    Step(50, 10);
    // Mouse buttons are numbered from 1 but stored from 0, so button 2 is at index 1.
    EXPECT_EQ(g_Input.buttonPressed[0][1], 1);
    Step(50, 10);
    EXPECT_EQ(g_Input.buttonDown[0][1], 1);

    // Every button goes with the room.
    VirtualButton_RemoveAll();
    EXPECT_EQ(VirtualButton_Add(0, 0, 1, 1, 0), 1);
}

// Positions and sizes from the options file or a script whose sum leaves the int range: the far edge
// stays at the range's end and a touch inside still finds the button.
TEST_F(VirtualButtons, FarEdgesPastTheIntRangeStayAtItsEnds) {
    std::map<std::string, std::string> ini = {
        {"IO_VIRTUAL_BUTTONS/NUM_BUTTONS", "1"}, {"IO_BUTTON_0/X", "2147483647"}, {"IO_BUTTON_0/W", "1"},
        {"IO_BUTTON_0/Y", "-2147483648"}, {"IO_BUTTON_0/H", "-1"}};
    IO_LoadVirtualButtons([&](const char* section, const char* key) -> const char* {
        auto it = ini.find(std::string(section) + "/" + key);
        return it == ini.end() ? nullptr : it->second.c_str();
    });
    // The button from the options file holds entry 0, so this one gets handle 2. Its right edge,
    // the lowest int minus 5, and its bottom edge, 10 plus the highest int, both leave the range.
    EXPECT_EQ(VirtualButton_Add(-2147483647 - 1, 10, -5, 2147483647, 65), 2);
    const VirtualButton* t = VirtualButton_Table();
    EXPECT_EQ(t[0].right, INT32_MAX);
    EXPECT_EQ(t[0].bottom, INT32_MIN);
    EXPECT_EQ(t[1].right, INT32_MIN);
    EXPECT_EQ(t[1].bottom, INT32_MAX);
    // Of the three, this is the only button that contains (40, 40): the first starts at the
    // highest x and the second ends at the lowest.
    EXPECT_EQ(VirtualButton_Add(0, 0, 2147483647, 2147483647, 65), 3);
    Step(40, 40);
    EXPECT_EQ(Key(65), "100");
}

TEST_F(VirtualButtons, KeysOutsideTheKeyArraysAndAFullTable) {
    EXPECT_EQ(VirtualButton_Add(0, 0, 10, 10, 300), 1);
    // A key of 256 or more has no place in the key arrays and is stored as 0, which means no key.
    EXPECT_EQ(VirtualButton_Table()[0].key, 0);
    EXPECT_EQ(VirtualButton_Add(0, 0, 10, 10, -1), 2);
    Step(5, 5); // touches both: acts as nothing
    for (int k = 0; k < 256; ++k) ASSERT_EQ(g_Input.keyPressed[k], 0) << k;

    // With the two buttons above, this fills all 128 entries; the next add returns 0, which is
    // never a valid handle.
    for (int i = 3; i <= 128; ++i) ASSERT_EQ(VirtualButton_Add(0, 0, 1, 1, 65), i);
    EXPECT_EQ(VirtualButton_Add(0, 0, 1, 1, 65), 0);
    EXPECT_TRUE(VirtualButton_Delete(7));
    // A deleted entry is reused, so the handle 7 comes back for a different button.
    EXPECT_EQ(VirtualButton_Add(0, 0, 1, 1, 65), 7);
    // Valid handles run from 1 to 128; these lie just outside at both ends, plus a negative one.
    for (int bad : {0, 129, -1}) {
        EXPECT_FALSE(VirtualButton_Delete(bad));
        EXPECT_FALSE(VirtualButton_Show(bad));
        EXPECT_FALSE(VirtualButton_Hide(bad));
    }
}

// The surface offset of 10 is taken off both sides of the window, so the 320 GUI units spread over
// 660 - 2 * 10 = 640 pixels. A GUI height of -1 takes the window's 480, which leaves y as it is.
TEST_F(VirtualButtons, VisibleButtonsAreTwoTrianglesScaledFromTheGuiToTheWindow) {
    VirtualButtonHooks hooks;
    // Copies two floats for each vertex, so the check does not depend on how long the caller's
    // array lives.
    hooks.drawTriangles = [](const float* xy, int vertices) { g_drawn.assign(xy, xy + 2 * vertices); };
    hooks.guiSize = [](int* w, int* h) {
        *w = 320;
        *h = -1; // the window's
    };
    hooks.windowSize = [](int* w, int* h) {
        *w = 660;
        *h = 480;
    };
    hooks.appSurfaceOffset = [](int* x, int* y) {
        *x = 10;
        *y = 0;
    };
    VirtualButton_SetHooks(hooks);
    int handle = VirtualButton_Add(16, 20, 32, 40, 32);
    IO_DrawVirtualButtons();
    EXPECT_TRUE(g_drawn.empty()); // in use but not shown

    VirtualButton_Show(handle);
    IO_DrawVirtualButtons();
    // x: 16 / 320 * 640 + 10 = 42, 48 -> 106; y unscaled.
    EXPECT_EQ(g_drawn, (std::vector<float>{42, 20, 106, 20, 106, 60, 106, 60, 42, 60, 42, 20}));

    VirtualButton_Hide(handle);
    // Without this the triangles of the previous draw would still be here, since a hidden button
    // does not call the hook.
    g_drawn.clear();
    IO_DrawVirtualButtons();
    EXPECT_TRUE(g_drawn.empty());
}

} // namespace
