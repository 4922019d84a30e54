// Rooms from the game data, the room table and order, and run-time tiles.
#include <gtest/gtest.h>
#include "test_paths.h"

#include <filesystem>

#include "../games/scenario.h"
#include "game_data_fixture.h"
#include "runtime/object.h"
#include "runtime/physics/world.h"
#include "runtime/room.h"
#include "runtime/room_table.h"
#include "script/error.h"

using gamepack::GameWriter;

namespace {

// Adds the room loader to the game data fixture. TearDown frees the rooms and drops the size
// source before the base cleans up, so neither carries over into the next test.
class Rooms : public GameData {
protected:
    void SetUp() override {
        GameData::SetUp();
        Room_InstallLoader();
    }
    void TearDown() override {
        Room_FreeAll();
        Room_SetBackgroundSizeSource(nullptr);
        GameData::TearDown();
        Error_Reset();
    }
};

// The fields not set here stay zero, the id among them, which AddTile assigns. The scales must be
// set to 1 because value-initialisation would leave them at 0.
RoomTile Tile(float x, float y, int w, int h, float depth) {
    RoomTile t{};
    t.x = x;
    t.y = y;
    t.width = w;
    t.height = h;
    t.depth = depth;
    t.xscale = t.yscale = 1;
    t.visible = true;
    return t;
}

} // namespace

TEST_F(Rooms, GamepackRoomsLoadWithTheirSlotsInstancesAndTiles) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("g"));
    // Describes two rooms: the first sets most of the values checked below, and the second leaves
    // nearly everything to the defaults. One of the two instances names no object.
    WriteFileText(dir.file("g/game.json"), R"({"objects": [{"name": "ship", "depth": 3}], "backgrounds": [{"name": "bg"}], "rooms": [
        {"name": "start", "caption": "Go", "width": 1024, "height": 768, "speed": 60, "persistent": true,
         "colour": 255, "backgrounds": [{"visible": true, "index": 0, "x": 5, "hspeed": 2, "stretch": true}],
         "views": [{"visible": true, "wview": 320, "object": 0}],
         "instances": [{"x": 10, "y": 20, "object": "ship", "colour": 2147548928, "xscale": 2},
                       {"x": 0, "y": 0, "object": -1}],
         "tiles": [{"x": 1, "y": 2, "background": 0, "width": 8, "height": 4, "depth": -5, "colour": 4278190335}]},
        {"name": "end", "views_enabled": true}]})");
    ScenarioRun packed = RunProgram(QV_GAMEPACK_BINARY, {"g", "-o", "data.win"}, dir.path());
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    // A stretched background is scaled by room size over image size, so the loader needs the size
    // of the image: 1024 / 256 = 4 across and 768 / 128 = 6 down.
    Room_SetBackgroundSizeSource([](int index, int* w, int* h) {
        *w = 256;
        *h = 128;
        return index == 0;
    });
    std::string bytes = ReadFileText(dir.file("data.win"));
    LoadResult r = LoadGameBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(r.ok) << r.log;

    ASSERT_EQ(Room_Count(), 2);
    EXPECT_EQ(Room_Order(), (std::vector<int>{0, 1}));
    EXPECT_STREQ(Room_GetName(1), "end");
    EXPECT_EQ(Room_Find("end"), 1);
    // Names are matched with their case.
    EXPECT_EQ(Room_Find("End"), -1);
    EXPECT_STREQ(Room_GetName(7), "<undefined>");
    CRoom* room = Room_Get(0);
    EXPECT_STREQ(room->Caption(), "Go");
    EXPECT_EQ(room->m_speed, 60);
    EXPECT_TRUE(room->m_persistent);
    EXPECT_EQ(room->m_colour, 255u);
    EXPECT_FALSE(room->m_viewsEnabled);
    EXPECT_FALSE(room->m_clearWindowColour);
    EXPECT_TRUE(room->m_clearBeforeDraw);
    EXPECT_TRUE(Room_Get(1)->m_viewsEnabled);
    EXPECT_FLOAT_EQ(room->GetBackground(0)->xscale, 4);
    EXPECT_FLOAT_EQ(room->GetBackground(0)->yscale, 6);
    EXPECT_FLOAT_EQ(room->GetBackground(0)->hspeed, 2);
    EXPECT_EQ(room->GetView(0)->wview, 320);
    EXPECT_EQ(room->GetView(0)->object, 0);
    // Index 8 is past the last view and gives null instead of reading beyond the slots.
    EXPECT_EQ(room->GetView(8), nullptr);
    // The JSON names no gravity, so this is the default.
    EXPECT_EQ(room->m_gravityY, 10);
    // The table room only holds its definition; the room of the run is built from it.
    EXPECT_EQ(room->Active()->count, 0);
    // The definition keeps both entries, even the one whose object is -1. That one is dropped only
    // when the live room is built, which is why Active()->count is 1 below.
    ASSERT_EQ(room->Definition()->instances.size(), 2u);

    CRoom live;
    live.Assign(room, true);
    ASSERT_EQ(live.Active()->count, 1);
    CInstance* ship = live.Active()->first;
    EXPECT_EQ(ship->i_id, 100001);
    EXPECT_FLOAT_EQ(ship->i_x, 10);
    EXPECT_FLOAT_EQ(ship->i_imagescalex, 2);
    // The packed colour 2147548928 is 0x8000FF00: the top byte 0x80 gives the alpha 128 / 255 and
    // the other three bytes give the blend 0x00FF00.
    EXPECT_EQ(ship->i_imageblend, 0xFF00u);
    EXPECT_FLOAT_EQ(ship->i_imagealpha, 128.0f / 255.0f);
    EXPECT_EQ(Instance_FindById(100001), ship);
    ASSERT_EQ(live.TileCount(), 1);
    EXPECT_FLOAT_EQ(live.Tile(0)->depth, -5);
    // 4278190335 is 0xFF0000FF, so the blend is 0xFF and the top byte 255 gives an alpha of 1.
    EXPECT_EQ(live.Tile(0)->blend, 0xFFu);
    EXPECT_FLOAT_EQ(live.Tile(0)->alpha, 1);
    // Clear must also take the instances out of the id lookup, or Instance_FindById would return a
    // pointer to one that is gone.
    live.Clear();
    EXPECT_EQ(Instance_FindById(100001), nullptr);
}

TEST_F(Rooms, PhysicsGravityIsKeptWhole) {
    Physics_SetAssertReports(false); // a -debug game run earlier in this process sends refusals to the error report
    GameWriter game;
    gamepack::Room room;
    room.name = "r";
    room.physics = true;
    room.gravityX = 0;
    room.gravityY = 9.8f;
    // Damaged settings: a scale of 0 makes no world; a gravity out of range is refused.
    gamepack::Room flat = room, strong = room;
    flat.pixelToMetre = 0;
    strong.gravityY = 1e30f;
    game.rooms = {room, flat, strong};
    LoadResult r = LoadGameBytes(game.Build());
    ASSERT_TRUE(r.ok) << r.log;
    const std::string& out = r.log;
    EXPECT_TRUE(Room_Get(0)->m_usesPhysics);
    // The fraction is cut off, 9.8 to 9, and the physics world below gets the cut value as well.
    EXPECT_EQ(Room_Get(0)->m_gravityY, 9);
    // An ASSERT, because the next lines go through this pointer.
    ASSERT_NE(Room_Get(0)->PhysicsWorld(), nullptr);
    EXPECT_EQ(Room_Get(0)->PhysicsWorld()->Gravity().y, 9);
    EXPECT_FLOAT_EQ(Room_Get(0)->PhysicsWorld()->Scale(), 0.1f);
    EXPECT_EQ(Room_Get(1)->PhysicsWorld(), nullptr);
    EXPECT_EQ(Room_Get(2)->m_gravityY, INT32_MAX - 1); // clamped, not overflowed
    // The world refused the huge gravity and stays at 10, while the room's own field holds the
    // clamped number.
    EXPECT_EQ(Room_Get(2)->PhysicsWorld()->Gravity().y, 10);
    EXPECT_NE(out.find("the world scale is not a positive"), std::string::npos) << out;
    EXPECT_NE(out.find("the gravity is not a finite acceleration"), std::string::npos) << out;
}

TEST_F(Rooms, RoomOrderAndTableOperations) {
    GameWriter game;
    for (const char* name : {"a", "b", "c", "d", "e"}) game.rooms.push_back(gamepack::Room{name});
    // The order lists room indices and may leave rooms out. Here 1 and 3 exist in the table but
    // have no neighbours.
    game.header.roomOrder = {2, 0, 4};
    game.objects.emplace_back();
    game.objects[0].name = "placed"; // rooms make no instance of an object that does not exist
    ASSERT_TRUE(LoadGameBytes(game.Build()).ok);
    EXPECT_EQ(Room_First(), 2);
    EXPECT_EQ(Room_Last(), 4);
    EXPECT_EQ(Room_Previous(0), 2);
    EXPECT_EQ(Room_Previous(2), -1);
    EXPECT_EQ(Room_Previous(1), -1); // not in the order
    EXPECT_EQ(Room_Next(0), 4);
    EXPECT_EQ(Room_Next(4), -1);

    // Duplicating a room that does not exist returns -1 and leaves the table at its five rooms.
    EXPECT_EQ(Room_Duplicate(9), -1);
    EXPECT_EQ(Room_Count(), 5);
    EXPECT_EQ(Room_Add(), 5);
    EXPECT_EQ(Room_Add(), 6);
    // The default name is made from the new room's index.
    EXPECT_STREQ(Room_GetName(5), "__newroom5");
    EXPECT_STREQ(Room_GetName(6), "__newroom6");
    EXPECT_EQ(Room_Get(5)->m_speed, 30);

    // A duplicate owns its definition: adding to it leaves the source alone.
    int id = Room_Get(0)->AddInstanceToDefinition(1.9f, -2.9f, 0);
    // The copy is taken after the first entry was added, so it starts with one and grows to two
    // while the source keeps one.
    int copy = Room_Duplicate(0);
    EXPECT_EQ(copy, 7);
    Room_Get(copy)->AddInstanceToDefinition(0, 0, 0);
    ASSERT_EQ(Room_Get(0)->Definition()->instances.size(), 1u);
    EXPECT_EQ(Room_Get(copy)->Definition()->instances.size(), 2u);
    const RoomInstanceEntry& e = Room_Get(0)->Definition()->instances[0];
    EXPECT_EQ(e.id, id);
    // Positions are cut towards zero: 1.9 becomes 1 and -2.9 becomes -2, where rounding down would
    // give -3.
    EXPECT_EQ(e.x, 1);
    EXPECT_EQ(e.y, -2);
    // The first argument is the room written to and the second the source. With no room 9 to write
    // to, the call reports false.
    EXPECT_FALSE(Room_Assign(9, 0));
    EXPECT_TRUE(Room_Assign(1, 0));
    EXPECT_EQ(Room_Get(1)->Active()->count, 1); // built from the source's definition
}

TEST_F(Rooms, HeaderOrderAtItsVersionOffset) {
    GameWriter game;
    game.header.version = 13;
    game.rooms = {gamepack::Room{"only"}};
    game.header.roomOrder = {0};
    ASSERT_TRUE(LoadGameBytes(game.Build()).ok);
    EXPECT_EQ(Room_Order(), (std::vector<int>{0}));
    EXPECT_EQ(Room_Next(0), -1);
}

TEST_F(Rooms, SourceCreationCodeThatDoesNotCompileStopsThePreparation) {
    GameWriter game;
    gamepack::Room room{"r"};
    // Loading accepts any source text. The syntax error comes out only when Room_Prepare compiles
    // it.
    room.code = "x = ;";
    game.rooms = {room};
    ASSERT_TRUE(LoadGameBytes(game.Build()).ok);
    std::string err;
    bool ok = true;
    std::string out = CaptureStdout([&] { err = CaptureStderr([&] { ok = Room_Prepare(); }); });
    EXPECT_FALSE(ok);
    // Both streams are searched, so the check does not depend on which one carries the message.
    EXPECT_NE((out + err).find("COMPILATION ERROR in room script"), std::string::npos) << out << err;
}

TEST(RoomTiles, FindDeleteAndLayerRules) {
    CRoom room;
    // Ids count up from the last one used, so the three tiles get 11, 12 and 13. AddTile returns
    // the position in the list, not the id.
    Room_SetLastTileId(10);
    int a = room.AddTile(Tile(0, 0, 10, 10, -1)); // foreground
    int b = room.AddTile(Tile(0, 0, 10, 10, 0));
    int c = room.AddTile(Tile(20, 0, 10, 10, 5));
    EXPECT_EQ(room.Tile(a)->id, 11);
    EXPECT_EQ(room.TileCapacity(), 10);
    EXPECT_EQ(room.FindTile(13), c);
    EXPECT_EQ(room.FindTile(99), -1);

    // Both tiles cover (5, 5). The flag chooses between them: false finds the one at depth 0, true
    // the foreground one at -1.
    EXPECT_EQ(room.FindTileAt(5, 5, false), b);
    EXPECT_EQ(room.FindTileAt(5, 5, true), a);
    // The right edge: found by delete_at, not by find.
    EXPECT_EQ(room.FindTileAt(30, 5, false), -1);
    room.DeleteTilesAt(30, 5, false);
    EXPECT_EQ(room.TileCount(), 2);

    // Flag false removes depth >= 0, flag true removes depth <= 0.
    room.AddTile(Tile(20, 0, 10, 10, 5));
    // Depth 0 falls under both flags, so this call removes the tile at -1 and the one at 0
    // together.
    room.DeleteTilesAt(5, 5, true);
    ASSERT_EQ(room.TileCount(), 1);
    EXPECT_FLOAT_EQ(room.Tile(0)->depth, 5);
    // Positions outside the list are ignored.
    room.DeleteTile(-1);
    room.DeleteTile(7);
    EXPECT_EQ(room.TileCount(), 1);
    room.DeleteTileLayer(5);
    EXPECT_EQ(room.TileCount(), 0);
    EXPECT_EQ(room.TileCapacity(), 0); // the last tile frees the storage
    room.AddTile(Tile(0, 0, 1, 1, 0));
    EXPECT_EQ(room.TileCapacity(), 10);
}

TEST(RoomTiles, LayerFindTiesAndTheStableSort) {
    CRoom room;
    // Two tiles with centres equally far from (10, 5): the earlier one wins.
    room.AddTile(Tile(0, 0, 10, 10, 3));
    room.AddTile(Tile(10, 0, 10, 10, 3));
    room.AddTile(Tile(0, 0, 20, 20, 4));
    EXPECT_EQ(room.FindTileInLayer(3, 10, 5), 1); // (10, 5) is outside the first (right edge excluded)
    EXPECT_EQ(room.FindTileInLayer(3, 9.5f, 5), 0);
    // This tile's centre is at x 9.5 and the first one's at 5. The point 7.25 is 2.25 from both,
    // so the tie goes to the earlier tile.
    room.AddTile(Tile(4.5f, 0, 10, 10, 3));
    EXPECT_EQ(room.FindTileInLayer(3, 7.25f, 5), 0);
    EXPECT_EQ(room.FindTileInLayer(7, 1, 1), -1);

    room.ShiftTileLayer(4, 1, 2);
    EXPECT_FLOAT_EQ(room.Tile(2)->y, 2);
    room.HideTileLayer(3);
    EXPECT_FALSE(room.Tile(0)->visible);
    EXPECT_TRUE(room.Tile(2)->visible);
    room.SetTileLayerDepth(4, 1);
    // Sorting moves the tiles, so their ids are kept to tell them apart afterwards.
    int ids[4];
    for (int i = 0; i < 4; ++i) ids[i] = room.Tile(i)->id;
    room.SortTiles(); // 3, 3, 1, 3 -> 3, 3, 3, 1 with the depth-3 tiles in their order
    EXPECT_EQ(room.Tile(0)->id, ids[0]);
    EXPECT_EQ(room.Tile(1)->id, ids[1]);
    EXPECT_EQ(room.Tile(2)->id, ids[3]);
    EXPECT_EQ(room.Tile(3)->id, ids[2]);
    // Among the depth-3 tiles, those starting at x 0 and 4.5 cover (5, 5) and are removed. The one
    // starting at 10 does not, and it stays with the tile at depth 1.
    room.DeleteTileLayerAt(3, 5, 5);
    EXPECT_EQ(room.TileCount(), 2);
}

TEST(RoomInstances, DumpShowsAtMostAThousandInstances) {
    Object_ResetTable();
    CRoom room;
    for (int i = 0; i < 1500; ++i) room.AddInstance(0, 0, -1);
    std::string out = CaptureStdout([&] { room.DumpActiveList(); });
    EXPECT_EQ(out.rfind("Dump active list\n", 0), 0u);
    // One heading line plus a thousand instances, though 1500 are in the list.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1001);
    room.Clear();
    EXPECT_EQ(Instance_Count(), 0);
    Instance_FreeAll();
}

TEST_F(Rooms, AnEntryWhoseListLeavesTheFileFailsTheLoad) {
    GameWriter game;
    game.SetChunk("ROOM", [](gamepack::ChunkContext& c) {
        c.U32(1);
        // The offset of the only room entry, which starts right after this four-byte word.
        c.U32(c.Position() + 4);
        c.StringRef("r");
        // 0xFFFFFF00 stands where the entry holds the offset of a list and points far past the end
        // of the file. The load must fail there instead of following it.
        for (uint32_t word : {0u, 640u, 480u, 30u, 0u, 0u, 1u, 0u, 0u, 0u, 0u, 0xFFFFFF00u, 0u}) c.U32(word);
        c.Zeros(32);
    });
    LoadResult r = LoadGameBytes(game.Build());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.log.find("Damaged chunk ROOM"), std::string::npos) << r.log;
}
