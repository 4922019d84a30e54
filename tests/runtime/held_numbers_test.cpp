// The numbers a game holds in its data structures, as the look of the id counts walks them: every cell
// of every kind (map keys and priorities too), and no cell a structure no longer holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../bindings/builtin_call.h"
#include "data/ds_pool.h"
#include "runtime/held_numbers.h"
#include "runtime/room.h"
#include "runtime/room_table.h"

namespace {

class HeldNumbers : public DsBuiltinCall {
protected:
    std::vector<double> Held() {
        std::vector<double> held;
        HeldNumbers_Scan([&](const double* numbers, size_t count) { held.insert(held.end(), numbers, numbers + count); });
        return held;
    }
};

TEST_F(HeldNumbers, EveryKindOfStructureIsWalked) {
    double stack = Real("ds_stack_create"), queue = Real("ds_queue_create"), list = Real("ds_list_create");
    double map = Real("ds_map_create"), priority = Real("ds_priority_create"), grid = Real("ds_grid_create", {3, 2});
    Call("ds_stack_push", {stack, 1001});
    Call("ds_stack_push", {stack, 2001});
    Call("ds_stack_pop", {stack}); // 2001 is no longer held
    Call("ds_queue_enqueue", {queue, 2002});
    Call("ds_queue_enqueue", {queue, 1002});
    Call("ds_queue_dequeue", {queue}); // nor is 2002
    Call("ds_list_add", {list, 1003});
    Call("ds_list_add", {list, "1999"}); // a number in a string is not looked at
    Call("ds_map_add", {map, 1004, 1005});
    Call("ds_map_add", {map, "key", 1006});
    Call("ds_priority_add", {priority, 1007, 1008});
    Call("ds_grid_set", {grid, 2, 1, 1009});
    std::vector<double> held = Held();
    for (double n : {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009})
        EXPECT_NE(std::find(held.begin(), held.end(), n), held.end()) << n;
    for (double n : {2001, 2002, 1999}) EXPECT_EQ(std::find(held.begin(), held.end(), n), held.end()) << n;
}

// A view names the instance it follows and the surface it draws into: neither id may be handed out
// again while a view keeps it.
TEST_F(HeldNumbers, RoomViewsAreWalked) {
    const bool tableWasEmpty = Room_Count() == 0;
    CRoom* room = Room_Get(Room_Add());
    ASSERT_NE(room, nullptr);
    room->GetView(3)->object = 100123;
    room->GetView(3)->surfaceId = 4321;
    std::vector<double> held = Held();
    for (double n : {100123, 4321}) EXPECT_NE(std::find(held.begin(), held.end(), n), held.end()) << n;
    room->GetView(3)->object = room->GetView(3)->surfaceId = -1;
    if (tableWasEmpty) Room_FreeAll();
}

} // namespace
