/*
 * Runs the events of a game step as passes over the instances, through functions that
 * StepEvents_Install puts into the frame's hook table. The list passes take a stamp, copy the
 * object and instance lists, and ask Instance_Eligible about each instance just before its
 * handler, because handlers may change all of these. Input is read through the replaceable
 * functions in g_input, and the mouse position is kept from one mouse pass to the next.
 * Run_Animation saves the positions that Run_CollisionEvents moves solid pairs back to, so it has
 * to run before motion.
 */
#include "runtime/step_events.h"

#include <cmath>
#include <vector>

#include "graphics/sprite_facts.h"
#include "runtime/event.h"
#include "runtime/input.h"
#include "runtime/instance.h"
#include "runtime/instance_geometry.h"
#include "runtime/object.h"
#include "runtime/physics/world.h"

namespace {

StepInput g_input;
// The current position and that of the mouse pass before it; the enter and leave events compare
// the two.
float g_mouseX = 0, g_mouseY = 0, g_mousePrevX = 0, g_mousePrevY = 0;

// A function that is not set counts as a key or button that is up.
bool Held(bool (*fn)(int), int code) { return fn && fn(code); }

// The instances of exactly this object, copied first: a handler may delete the object itself.
std::vector<CInstance*> InstancesOf(int objectIndex) {
    std::vector<CInstance*> out;
    if (CObjectType* obj = Object_FindByIndex(objectIndex))
        for (auto* n = obj->m_instances.First(); n; n = n->next) out.push_back(n->item);
    return out;
}

// Each object's instances are gathered only when its turn comes, so the copy can include ones
// created by earlier handlers in the same pass. Instance_Eligible decides on those by the stamp.
template <typename Fn> void ForEachListed(int type, int number, uint64_t stamp, Fn&& fn) {
    const std::vector<int>* list = Object_EventList(type, number);
    if (!list) return;
    std::vector<int> objects = *list; // a handler may rebuild the lists
    for (int index : objects)
        for (CInstance* inst : InstancesOf(index))
            if (Instance_Eligible(inst, stamp)) fn(inst);
}

// The predicate runs right before each instance's event, so it sees what earlier handlers of the
// pass have changed.
template <typename Pred> void FilteredPass(int type, int number, Pred&& pred) {
    uint64_t stamp = Run_TakePassStamp();
    ForEachListed(type, number, stamp, [&](CInstance* inst) {
        if (pred(inst)) PerformEvent_Instance(inst, inst, type, number);
    });
}

void OverInstancePass(int number) {
    FilteredPass(ev_mouse, number,
                 [](CInstance* inst) { return inst->CollisionPoint(g_mouseX, g_mouseY, true); });
}

// Facts for either the sprite or the mask are enough. Without both, the room and view tests fall
// back to the instance's position.
bool HasBox(const CInstance* inst) {
    SpriteFacts f;
    return Sprite_GetFacts(inst->i_spriteindex, &f) || Sprite_GetFacts(inst->i_maskindex, &f);
}

// The box of an instance that has one, brought up to date.
const int* BoxOf(CInstance* inst) {
    inst->EnsureBoundingBox();
    return inst->i_bbox;
}

// All four edges count as inside, so a point at x equal to the room width is still in the room.
bool PointIn(const CInstance* inst, float x1, float y1, float x2, float y2) {
    return x1 <= inst->i_x && inst->i_x <= x2 && y1 <= inst->i_y && inst->i_y <= y2;
}

} // namespace

// Replaces the whole set, not just the members given. A windowVisible left out stays null, and
// Run_MouseEvents then carries on as if the window were visible.
void StepEvents_SetInput(const StepInput& input) {
    // Members left out read the game side of the input state (pointer device 0).
    g_input = input;
    if (!g_input.keyDown) g_input.keyDown = IO_KeyDown;
    if (!g_input.keyPressed) g_input.keyPressed = IO_KeyPressed;
    if (!g_input.keyReleased) g_input.keyReleased = IO_KeyReleased;
    if (!g_input.buttonDown) g_input.buttonDown = [](int b) { return IO_ButtonDown(0, b); };
    if (!g_input.buttonPressed) g_input.buttonPressed = [](int b) { return IO_ButtonPressed(0, b); };
    if (!g_input.buttonReleased) g_input.buttonReleased = [](int b) { return IO_ButtonReleased(0, b); };
    if (!g_input.wheelUp) g_input.wheelUp = [] { return IO_GetWheelUp(0); };
    if (!g_input.wheelDown) g_input.wheelDown = [] { return IO_GetWheelDown(0); };
    // Without views the room is seen one to one in the window.
    if (!g_input.mousePosition)
        g_input.mousePosition = [](float* x, float* y) {
            *x = static_cast<float>(g_Input.mouseX);
            *y = static_cast<float>(g_Input.mouseY);
        };
}

void Run_ListPass(int type, int number) {
    FilteredPass(type, number, [](CInstance*) { return true; });
}

void Run_StepEvents(int number) { Run_ListPass(ev_step, number); }

// One stamp serves all twelve alarms, so an instance created by alarm 0 is judged by the same
// stamp for alarm 1. A timer counts down only for instances whose object is listed for that alarm.
void Run_AlarmEvents() {
    uint64_t stamp = Run_TakePassStamp();
    for (int a = 0; a < 12; ++a) {
        ForEachListed(ev_alarm, a, stamp, [a](CInstance* inst) {
            // A timer of 2 goes to 1 on this pass and fires at 0 on the next. The pass after that
            // takes it to -1, where it rests unless it is set again. A timer set to 0 goes
            // straight to -1 without firing.
            if (inst->i_timer[a] >= 0) --inst->i_timer[a];
            if (inst->i_timer[a] == 0) PerformEvent_Instance(inst, inst, ev_alarm, a);
        });
    }
}

void Run_KeyboardEvents() {
    bool anyHeld = false, anyPressed = false, anyReleased = false;
    // Starting at 8 keeps codes 0 and 1 free for the "no key" and "any key" events raised after
    // the loop.
    for (int k = 8; k <= 255; ++k) {
        // A press counts as held too, so a key that went down and up again between two steps still
        // gets its ev_keyboard event.
        bool pressed = Held(g_input.keyPressed, k);
        if (pressed || Held(g_input.keyDown, k)) {
            anyHeld = true;
            Run_ListPass(ev_keyboard, k);
        }
        if (pressed) {
            anyPressed = true;
            Run_ListPass(ev_keypress, k);
        }
        if (Held(g_input.keyReleased, k)) {
            anyReleased = true;
            Run_ListPass(ev_keyrelease, k);
        }
    }
    // Each of the three kinds gets exactly one of the two summary events. A step with one key
    // newly pressed and none released raises 1, 1 and 0.
    Run_ListPass(ev_keyboard, anyHeld ? 1 : 0);
    Run_ListPass(ev_keypress, anyPressed ? 1 : 0);
    Run_ListPass(ev_keyrelease, anyReleased ? 1 : 0);
}

void Run_MouseEvents() {
    // Leaving before the positions are touched means that the first pass after a hidden spell
    // compares with the last visible one.
    if (g_input.windowVisible && !g_input.windowVisible()) return;
    g_mousePrevX = g_mouseX;
    g_mousePrevY = g_mouseY;
    if (g_input.mousePosition) g_input.mousePosition(&g_mouseX, &g_mouseY);
    bool any = false;
    // Button 2 gives event 1 to the instances under the pointer, then event 51 to all listed
    // instances wherever they are.
    for (int b = 1; b <= 3; ++b) {
        if (Held(g_input.buttonDown, b) || Held(g_input.buttonPressed, b)) {
            any = true;
            OverInstancePass(b - 1);
            Run_ListPass(ev_mouse, 49 + b);
        }
    }
    // Event 3 means that no button is held, and it too goes only to instances under the pointer.
    if (!any) OverInstancePass(3);
    // Button 1 gives 4 to the instances under the pointer, then 12 and 53 to all listed ones.
    // Event 12 is shared by the buttons, so two presses in one step raise it twice.
    for (int b = 1; b <= 3; ++b) {
        if (!Held(g_input.buttonPressed, b)) continue;
        OverInstancePass(b + 3);
        Run_ListPass(ev_mouse, 12);
        Run_ListPass(ev_mouse, 52 + b);
    }
    // Releases follow the same pattern as presses: button 1 gives 7 under the pointer, then 13 and
    // 56 to all listed instances.
    for (int b = 1; b <= 3; ++b) {
        if (!Held(g_input.buttonReleased, b)) continue;
        OverInstancePass(b + 6);
        Run_ListPass(ev_mouse, 13);
        Run_ListPass(ev_mouse, 55 + b);
    }
    // Both mouse positions are tested against the instance where it is now. An instance that
    // slides under a resting mouse therefore gets neither the enter event here nor the leave event
    // below.
    FilteredPass(ev_mouse, 10, [](CInstance* inst) {
        return inst->CollisionPoint(g_mouseX, g_mouseY, true) &&
               !inst->CollisionPoint(g_mousePrevX, g_mousePrevY, true);
    });
    FilteredPass(ev_mouse, 11, [](CInstance* inst) {
        return inst->CollisionPoint(g_mousePrevX, g_mousePrevY, true) &&
               !inst->CollisionPoint(g_mouseX, g_mouseY, true);
    });
    if (g_input.wheelUp && g_input.wheelUp()) Run_ListPass(ev_mouse, 60);
    if (g_input.wheelDown && g_input.wheelDown()) Run_ListPass(ev_mouse, 61);
}

void Run_RaiseAsyncEvent(int number) {
    uint64_t stamp = Run_TakePassStamp();
    ForEachListed(ev_other, number, stamp,
                  [number](CInstance* inst) { PerformEvent(inst, inst, inst->i_objindex, ev_other, number); });
}

void Run_RaiseAsyncEventPerInstance(int number) {
    uint64_t stamp = Run_TakePassStamp();
    ForEachListed(ev_other, number, stamp,
                  [number](CInstance* inst) { PerformEvent_Instance(inst, inst, ev_other, number); });
}

void Run_OtherEvents() {
    InstanceRoom* room = InstanceRoom_Current();
    const int width = room->Width(), height = room->Height();
    const float fw = static_cast<float>(width), fh = static_cast<float>(height);

    // Outside the room: once on leaving, again only after coming back in.
    uint64_t stamp = Run_TakePassStamp();
    ForEachListed(ev_other, 0, stamp, [&](CInstance* inst) {
        bool inside;
        if (HasBox(inst)) {
            const int* b = BoxOf(inst);
            // Touching an edge still counts as inside: a box from -10 to 0 has its right side at 0
            // and is not yet out.
            inside =
                b[bbox_right] >= 0 && b[bbox_left] <= width && b[bbox_bottom] >= 0 && b[bbox_top] <= height;
        } else {
            inside = PointIn(inst, 0, 0, fw, fh);
        }
        if (inside) {
            inst->outside_room = false;
        } else if (!inst->outside_room) {
            PerformEvent_Instance(inst, inst, ev_other, 0);
            inst->outside_room = true;
        }
    });

    // One part of the box past an edge is enough, and no flag holds the event back, so it repeats
    // on each step. In a room 640 wide a box from 600 to 650 gets this event but not event 0.
    FilteredPass(ev_other, 1, [&](CInstance* inst) {
        if (!HasBox(inst)) return !PointIn(inst, 0, 0, fw, fh);
        const int* b = BoxOf(inst);
        return !(b[bbox_left] >= 0 && b[bbox_right] <= width && b[bbox_top] >= 0 && b[bbox_bottom] <= height);
    });

    if (!room->ViewsEnabled()) return;
    // Two rounds over the views put the outside events (40 to 47) of all views before the boundary
    // events (50 to 57). View 2 gets 42 in the first round and 52 in the second, and its
    // visibility is read again in between.
    for (int pass = 0; pass < 2; ++pass) {
        for (int v = 0; v < 8; ++v) {
            RoomViewFacts view = room->View(v);
            if (!view.visible) continue;
            // The edges are rounded once and used both as integers for boxes and as floats for
            // points, so the two tests agree on where the view ends.
            int x1 = Geometry_Nearest(view.x), y1 = Geometry_Nearest(view.y);
            int x2 = Geometry_Nearest(view.x + view.width), y2 = Geometry_Nearest(view.y + view.height);
            auto fx1 = static_cast<float>(x1), fy1 = static_cast<float>(y1);
            auto fx2 = static_cast<float>(x2), fy2 = static_cast<float>(y2);
            if (pass == 0) {
                FilteredPass(ev_other, 40 + v, [&](CInstance* inst) {
                    if (!HasBox(inst)) return !PointIn(inst, fx1, fy1, fx2, fy2);
                    const int* b = BoxOf(inst);
                    return !(b[bbox_right] >= x1 && b[bbox_left] <= x2 && b[bbox_bottom] >= y1 &&
                             b[bbox_top] <= y2);
                });
            } else {
                FilteredPass(ev_other, 50 + v, [&](CInstance* inst) {
                    if (!HasBox(inst)) return !PointIn(inst, fx1, fy1, fx2, fy2);
                    const int* b = BoxOf(inst);
                    return !(b[bbox_left] >= x1 && b[bbox_right] <= x2 && b[bbox_top] >= y1 &&
                             b[bbox_bottom] <= y2);
                });
            }
        }
    }
}

namespace {

// Index of the first moment at or after t (count when none).
int FirstMomentAtOrAfter(const TimelineSource& tl, int timeline, int count, float t) {
    // The scan stops at the first moment that is not earlier than t, so it relies on moment times
    // in ascending order.
    int i = 0;
    while (i < count && tl.momentTime(timeline, i) < t) ++i;
    return i;
}

// Index of the last moment at or before t (-1 when none).
int LastMomentAtOrBefore(const TimelineSource& tl, int timeline, int count, float t) {
    int i = count - 1;
    while (i >= 0 && tl.momentTime(timeline, i) > t) --i;
    return i;
}

} // namespace

void Run_TimeLines() {
    const TimelineSource& tl = Timeline_Source();
    if (!tl.momentCount || !tl.momentTime) return;
    uint64_t stamp = Run_TakePassStamp();
    for (CInstance* inst = InstanceRoom_Current()->Active()->first; inst;) {
        // The successor is read before a moment can run, since a moment may change the list.
        CInstance* next = inst->next;
        int timeline = inst->i_timelineindex;
        int count = timeline >= 0 ? tl.momentCount(timeline) : 0;
        if (!Instance_Eligible(inst, stamp) || !inst->i_timelinerunning || count <= 0) {
            inst = next;
            continue;
        }
        const float p = inst->i_timelineposition, s = inst->i_timelinespeed;
        if (s > 0) {
            // The range includes the start and excludes the end: from position 3 at speed 2 the
            // moments at 3 and 4 run, and the one at 5 waits for the next step.
            int end = FirstMomentAtOrAfter(tl, timeline, count, p + s);
            for (int i = FirstMomentAtOrAfter(tl, timeline, count, p); i < end; ++i)
                Timeline_RunMoment(inst, inst, timeline, i);
        } else if (s < 0) {
            // The mirror of the forward case: from position 5 at speed -2 the moments at 5 and 4
            // run, and the one at 3 is left for the next step.
            int end = LastMomentAtOrBefore(tl, timeline, count, p + s);
            for (int i = LastMomentAtOrBefore(tl, timeline, count, p); i > end; --i)
                Timeline_RunMoment(inst, inst, timeline, i);
        } else {
            // At speed zero only a position changed from outside runs anything. Going from 2 to 5
            // runs the moments at 2, 3 and 4, while a jump backwards or no change runs none.
            int end = FirstMomentAtOrAfter(tl, timeline, count, p);
            for (int i = FirstMomentAtOrAfter(tl, timeline, count, inst->timeline_previous); i < end; ++i)
                Timeline_RunMoment(inst, inst, timeline, i);
        }
        // A moment that moved the position keeps it.
        if (inst->i_timelineposition == p) inst->i_timelineposition = p + s;
        // This holds the position the pass started from, not the advanced one; the zero-speed case
        // of a later step starts from it.
        inst->timeline_previous = p;
        if (inst->i_timelineloop) {
            float last = tl.momentTime(timeline, count - 1);
            // With the last moment at 10, position 12 restarts at 0 and the excess is dropped.
            // Position 10 itself stays, because its moment runs only on the next step.
            if (s >= 0 && inst->i_timelineposition > last) inst->i_timelineposition = 0;
            if (s < 0 && inst->i_timelineposition < 0) inst->i_timelineposition = last;
        }
        inst = next;
    }
}

void Run_CollisionEvents() {
    uint64_t stamp = Run_TakePassStamp();
    std::vector<CollisionPair> pairs = Object_CollisionPairs();
    // Returns an instance to the position and path position saved by Run_Animation, which is where
    // it stood before this step's motion.
    auto back = [](CInstance* inst) {
        inst->SetPosition(inst->i_xprevious, inst->i_yprevious);
        inst->SetPathPosition(inst->i_pathpositionprevious);
    };
    for (const CollisionPair& pair : pairs) {
        std::vector<CInstance*> as = InstancesOf(pair.a);
        std::vector<CInstance*> bs = InstancesOf(pair.b);
        for (CInstance* i : as) {
            for (CInstance* j : bs) {
                // Once i is no longer eligible the rest of its row is pointless, whereas an
                // ineligible j costs only this one pairing.
                if (!Instance_Eligible(i, stamp)) break;
                if (!Instance_Eligible(j, stamp) || !i->CollisionInstance(j, true)) continue;
                if (i->i_solid || j->i_solid) {
                    // One solid partner is enough to move both back, so the handlers find the two
                    // where they stood before they met.
                    back(i);
                    back(j);
                }
                PerformEvent_Instance(i, j, ev_collision, j->i_objindex);
                PerformEvent_Instance(j, i, ev_collision, i->i_objindex);
                // Solidity is read again because the handlers may have changed it. Both instances
                // then repeat their move with the speeds the handlers left: one sent back to x 10
                // with i_hspeed 4 goes to 14, and back to 10 if the two still overlap there.
                if (i->i_solid || j->i_solid) {
                    for (CInstance* k : {i, j}) {
                        k->AdvancePath();
                        k->SetPosition(k->i_x + k->i_hspeed, k->i_y + k->i_vspeed);
                    }
                    if (i->CollisionInstance(j, true)) {
                        back(i);
                        back(j);
                    }
                }
            }
        }
    }
}

// True tells the caller that a physics world did the moving. Only that branch uses anyPath; the
// plain branch tries to advance a path for each active instance.
bool Run_Motion(bool anyPath) {
    InstanceRoom* room = InstanceRoom_Current();
    // Rooms with a physics world move their instances through it, and its contacts raise the
    // collision events.
    if (CPhysicsWorld* world = room->PhysicsWorld()) {
        world->Step(room->Speed(), anyPath);
        return true;
    }
    uint64_t stamp = Run_TakePassStamp();
    for (CInstance* inst = room->Active()->first; inst;) {
        CInstance* next = inst->next;
        // Friction and gravity come first, so the speeds they change already count in this step's
        // move.
        inst->ApplyFrictionAndGravity();
        // An instance created during this pass still moves, but its creation_stamp is above the
        // stamp and keeps it from getting the end-of-path event.
        if (inst->AdvancePath() && inst->creation_stamp <= stamp)
            PerformEvent_Instance(inst, inst, ev_other, 8);
        // The sum is made in double and rounded to float once at the end.
        inst->SetPosition(static_cast<float>(static_cast<double>(inst->i_x) + inst->i_hspeed),
                          static_cast<float>(static_cast<double>(inst->i_y) + inst->i_vspeed));
        inst = next;
    }
    return false;
}

AnimationResult Run_Animation() {
    AnimationResult seen;
    for (CInstance* inst = InstanceRoom_Current()->Active()->first; inst;) {
        CInstance* next = inst->next;
        // Saved before anything moves or a handler runs, as the place that collisions can return
        // the instance to.
        inst->i_xprevious = inst->i_x;
        inst->i_yprevious = inst->i_y;
        inst->i_pathpositionprevious = inst->i_pathposition;
        int n = inst->GetImageNumber();
        if (n <= 0) {
            // Nothing to animate: the index stays and the animation ends every step.
            PerformEvent_Instance(inst, inst, ev_other, 7);
        } else {
            inst->i_imageindex += inst->i_imagespeed;
            // Wrapping keeps the fraction: with 4 frames, 4.25 becomes 0.25, and running backwards
            // -0.5 becomes 3.5. The index is wrapped before the event, so the handler sees a frame
            // number that is already corrected.
            if (std::trunc(inst->i_imageindex) >= static_cast<float>(n)) {
                inst->i_imageindex -= static_cast<float>(n);
                PerformEvent_Instance(inst, inst, ev_other, 7);
            } else if (inst->i_imageindex < 0) {
                inst->i_imageindex += static_cast<float>(n);
                PerformEvent_Instance(inst, inst, ev_other, 7);
            }
        }
        // Read after the animation event, so a timeline or path that its handler has just started
        // is counted.
        if (inst->i_timelinerunning && inst->i_timelineindex >= 0) seen.anyTimeline = true;
        if (inst->i_pathindex >= 0) seen.anyPath = true;
        inst = next;
    }
    return seen;
}

void StepEvents_Install() {
    Instance_InstallHooks();
    // StepEvents_SetInput leaves no gap in keyDown, so a set keyDown shows that input was supplied
    // earlier, and that choice is kept.
    if (!g_input.keyDown) StepEvents_SetInput({});
    // Starting from the present hooks keeps the entries that are not assigned below.
    StepHooks hooks = Frame_StepHooks();
    hooks.animation = Run_Animation;
    hooks.stepEvents = Run_StepEvents;
    hooks.alarms = Run_AlarmEvents;
    hooks.keyboard = Run_KeyboardEvents;
    hooks.mouse = Run_MouseEvents;
    hooks.motion = Run_Motion;
    hooks.otherEvents = Run_OtherEvents;
    hooks.collisions = Run_CollisionEvents;
    hooks.timelines = Run_TimeLines;
    Frame_SetStepHooks(hooks);
}
