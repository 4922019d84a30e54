#include "bindings/builtin_call.h"
#include "graphics/background.h"
#include "runtime/room.h"
#include "runtime/room_change.h"
#include "runtime/run_state.h"

namespace {

// A running room with one background to cut tiles from; the game data's last tile id is 500.
class TileBuiltins : public BuiltinCall {
protected:
    void SetUp() override {
        BuiltinCall::SetUp();
        Background_FreeAll();
        Background_AddEmpty();
        m_savedLastId = Room_LastTileId();
        Room_SetLastTileId(500);
        Run_SetCurrentRoom(&room);
    }
    void TearDown() override {
        Run_SetCurrentRoom(nullptr);
        Room_SetLastTileId(m_savedLastId);
        Background_FreeAll();
        BuiltinCall::TearDown();
    }
    // A 10 x 10 tile at (x, y).
    double Add(double x, double y, double depth) { return Real("tile_add", {0, 0, 0, 10, 10, x, y, depth}); }
    std::vector<double> Ids(const char* name, std::vector<Arg> args = {}) {
        VMValue v = Call(name, std::move(args));
        std::vector<double> ids;
        if (v.kind == VALUE_ARRAY)
            for (int i = 0; i < v.arr->rows[0].length; i++) ids.push_back(v.arr->rows[0].items[i].val);
        FreeValue(&v);
        return ids;
    }
    CRoom room;
    int m_savedLastId = 0;
};

} // namespace

TEST_F(TileBuiltins, IdsFollowTheHeadersLastIdAndReportsNameWhatIsMissing) {
    EXPECT_EQ(Real("tile_get_ids"), 0); // no tiles: no array
    EXPECT_EQ(Add(0, 0, 0), 501);
    EXPECT_EQ(Add(20, 0, 5), 502);
    Call("tile_delete", {502});
    EXPECT_EQ(Add(40, 0, 5), 503); // ids are never reused

    EXPECT_EQ(Real("tile_add", {7, 0, 0, 10, 10, 0, 0, 0}), -1);
    EXPECT_TRUE(Reported("Background does not exist.")) << printed;
    EXPECT_EQ(Real("tile_get_alpha", {999}), 0);
    EXPECT_TRUE(Reported("Tile does not exist.")) << printed;
    Call("tile_set_alpha", {999, 0.5});
    EXPECT_TRUE(Reported("Tile does not exist.")) << printed;

    EXPECT_EQ(Real("tile_get_id", {-1}), -1);
    EXPECT_EQ(Real("tile_get_id", {1}), 503);
    Call("tile_get_id", {"1"});
    EXPECT_TRUE(Reported("Incorrect argument type")) << printed;
    EXPECT_EQ(Ids("tile_get_ids"), (std::vector<double>{501, 503}));
    EXPECT_EQ(Ids("tile_get_ids_at_depth", {5}), (std::vector<double>{503}));
    EXPECT_EQ(Ids("tile_get_ids_at_depth", {7}), (std::vector<double>{0}));
    EXPECT_EQ(Real("tile_get_blend", {501}), 0xFFFFFF);
    EXPECT_EQ(Real("tile_get_count"), 2);
}

TEST_F(TileBuiltins, FindersKeepTheirEdgeRules) {
    double flat = Add(0, 0, 0);
    // Depth 0 is background for tile_find, but both kinds for tile_delete_at.
    EXPECT_EQ(Real("tile_find", {5, 5, 1}), -1);
    EXPECT_EQ(Real("tile_find", {5, 5, 0}), flat);
    // The right edge is outside for the finders, inside for tile_delete_at.
    EXPECT_EQ(Real("tile_find", {10, 5, 0}), -1);
    EXPECT_EQ(Real("tile_layer_find", {0, 10, 5}), -1);
    Call("tile_layer_delete_at", {0, 10, 5});
    EXPECT_EQ(Real("tile_exists", {flat}), 1);
    Call("tile_delete_at", {10, 5, 1});
    EXPECT_EQ(Real("tile_exists", {flat}), 0);

    // Depths compare in single precision: 0.1 matches the tile stored at 0.1f.
    double a = Add(0, 0, 0.1), b = Add(5, 0, -3);
    Call("tile_layer_hide", {0.1});
    EXPECT_EQ(Real("tile_get_visible", {a}), 0);
    EXPECT_EQ(Real("tile_get_visible", {b}), 1);
    EXPECT_EQ(Real("tile_layer_find", {0.1, 6, 5}), a);
    EXPECT_EQ(Real("tile_find", {6, 5, 1}), b);

    // tile_set_depth keeps the array order.
    Call("tile_set_depth", {a, -10});
    EXPECT_EQ(Real("tile_get_id", {0}), a);
    EXPECT_EQ(Real("tile_get_depth", {a}), -10);
    Call("tile_layer_shift", {-10, 3, 4});
    EXPECT_EQ(Real("tile_get_x", {a}), 3);
    EXPECT_EQ(Real("tile_get_y", {a}), 4);
}
