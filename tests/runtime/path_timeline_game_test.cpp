// A game's own paths and timelines, played in-process through the start-up, frames and shutdown.
#include "room_game_fixture.h"
#include "runtime/path.h"
#include "runtime/timeline.h"

using namespace room_game;

// Builds a small game whose one instance starts a timeline and a path in its create event, then
// steps four frames and checks which handlers ran, when and where.
TEST_F(NativeGame, PathsAndTimelinesOfTheGameRunInItsFrames) {
    gamepack::GameWriter game;
    game.paths = {{"pth", 0, false, 4, {{0, 0, 100}, {100, 0, 100}}}};
    game.timelines = {{"tl", {{0, "tl.0"}, {2, "tl.2"}}}};
    gamepack::Object a;
    a.name = "A";
    a.events.push_back(Event(ev_create, 0, "A.create"));
    a.events.push_back(Event(ev_other, 8, "A.end"));
    game.objects = {a};
    gamepack::Room room;
    room.name = "r";
    room.instances.resize(1);
    game.rooms = {room};
    Handlers()["A.create"] = [](CInstance* self) {
        self->i_timelineindex = TimeLine_Find("tl");
        self->i_timelinerunning = true;
        self->StartPath(Path_Find("pth"), 50, 1, 0, false, 0);
    };
    int frame = 0;
    for (const char* name : {"tl.0", "tl.2", "A.end"})
        Handlers()[name] = [&frame, name](CInstance* self) {
            Log().push_back(std::to_string(frame) + " " + name + " x=" + std::to_string(int(self->i_x)));
        };
    ASSERT_TRUE(Start(game)) << m_out << m_err;
    for (frame = 1; frame <= 4; ++frame) Frames(1);
    // At 50 a frame the 100-long path ends in frame 2; moment 0 still sees x=0 in frame 1, before
    // the path's first move.
    EXPECT_EQ(Take(), (std::vector<std::string>{"1 tl.0 x=0", "2 A.end x=100", "3 tl.2 x=100"}));
    Finish();
    EXPECT_EQ(Path_Count(), 0);
    EXPECT_EQ(TimeLine_Count(), 0);
}
