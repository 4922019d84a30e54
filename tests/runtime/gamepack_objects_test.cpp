// Objects described in a packed game folder.
#include <gtest/gtest.h>
#include "test_paths.h"

#include <filesystem>

#include "../games/scenario.h"
#include "game_data_fixture.h"
#include "runtime/event.h"
#include "runtime/object.h"

// Runs the packer as a separate program on a folder with two objects, then loads its output
// in-process and checks the objects that result. Objects get their index from their place in the
// JSON list, so obj_base is 0 and obj_child is 1.
TEST_F(GameData, GamepackWritesTheObjectsOfAFolder) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("g/objects"));
    WriteFileText(dir.file("g/game.json"), R"({"objects": [
        {"name": "obj_base", "solid": true, "depth": 5,
         "events": [{"type": 3, "number": 1, "code": "x = 1;"}]},
        {"name": "obj_child", "parent": "obj_base", "visible": false,
         "events": [{"type": 4, "number": 0, "file": "objects/hit.qvs"}]}
    ]})");
    // The event names this file relative to the game folder g, not to the directory the packer
    // runs in.
    WriteFileText(dir.file("g/objects/hit.qvs"), "hit = true;");
    ScenarioRun packed = RunProgram(QV_GAMEPACK_BINARY, {"g", "-o", "data.win"}, dir.path());
    ASSERT_EQ(packed.exitCode, 0) << packed.err;

    std::string bytes = ReadFileText(dir.file("data.win"));
    LoadResult r = LoadGameBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(r.ok) << r.log;
    CObjectType* base = Object_FindByIndex(0);
    CObjectType* child = Object_FindByIndex(1);
    ASSERT_TRUE(base && child);
    EXPECT_TRUE(base->IsSolid());
    EXPECT_EQ(base->m_depth, 5);
    EXPECT_FALSE(child->IsVisible());
    EXPECT_EQ(child->m_pParent, base);
    EXPECT_STREQ(child->GetEvent(ev_collision, 0)->m_pSource, "hit = true;");
    // The child defines no step event, so the lookup for object 1 has to climb to its parent to
    // find this code.
    EXPECT_STREQ(Event_FindHandler(1, ev_step, ev_step_begin, nullptr)->m_pSource, "x = 1;");

    // A parent that matches no object must fail the packing and name both objects.
    WriteFileText(dir.file("g/game.json"), R"({"objects": [{"name": "a", "parent": "nobody"}]})");
    ScenarioRun bad = RunProgram(QV_GAMEPACK_BINARY, {"g", "-o", "bad.win"}, dir.path());
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("object a: \"parent\" names no object called nobody"), std::string::npos) << bad.err;
}
