// Small builders for writer-made games whose code is source text.
#pragma once

#include <string>
#include <vector>

#include "game_writer.h"

namespace source_game {

// Event types and the sub-numbers the scenarios use.
enum : int { kCreate = 0, kAlarm = 2, kStep = 3, kCollision = 4, kOther = 7, kDraw = 8 };
// A number only has meaning beside its event type, so values may repeat: 2 is kEndStep under
// kStep, while kRoomStart goes with kOther.
enum : uint32_t { kBeginStep = 1, kEndStep = 2, kGameStart = 2, kGameEnd = 3, kRoomStart = 4, kRoomEnd = 5 };
constexpr uint32_t kUser0 = 10;

// For kAlarm the number is the alarm's index, for kCollision the other object's index.
inline gamepack::ObjectEvent On(int type, uint32_t number, const std::string& source) {
    gamepack::ObjectEvent e;
    e.type = type;
    e.number = number;
    e.source = source;
    return e;
}

// Sprite, solid and parent keep their defaults until the caller sets them. Higher depths draw
// first, 5 before -5.
inline gamepack::Object Obj(const std::string& name, std::vector<gamepack::ObjectEvent> events,
                            int depth = 0) {
    gamepack::Object o;
    o.name = name;
    o.events = std::move(events);
    o.depth = depth;
    return o;
}

// The object is an index into the game's object list. A y needs the code argument too, as in
// Put(0, 200, "", 100).
inline gamepack::RoomInstance Put(int object, int x, const std::string& code = "", int y = 0) {
    gamepack::RoomInstance i;
    i.object = object;
    i.x = x;
    i.y = y;
    i.code = code;
    return i;
}

// Order matters: instance ids count up from 100001, so the sixth placed is 100006.
inline gamepack::Room MakeRoom(const std::string& name, std::vector<gamepack::RoomInstance> instances,
                               const std::string& code = "") {
    gamepack::Room r;
    r.name = name;
    r.instances = std::move(instances);
    r.code = code;
    return r;
}

// show_debug_message of a text expression, as a statement.
inline std::string Say(const std::string& expression) { return "show_debug_message(" + expression + ");"; }

} // namespace source_game
