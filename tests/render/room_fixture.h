// A room being played, with objects whose events are native handlers, for the room-drawing and
// mouse-mapping tests.
#pragma once

#include "../runtime/instance_fixture.h"
#include "render/d3d_device.h"
#include "render/surface.h"
#include "runtime/room.h"
#include "runtime/room_draw.h"
#include "runtime/run_state.h"
#include "runtime/window_scaling.h"

class PlayedRoom {
public:
    // Objects, instances, handlers and run state are process-wide, so they are cleared here as
    // well as in the destructor; an earlier test may not have used this class.
    PlayedRoom() {
        Instance_FreeAll();
        Object_FreeAll();
        Object_ResetTable();
        instance_fixture::Handlers().clear();
        Code_SetRunner(instance_fixture::RunNative);
        g_Run.pendingRoom = kRoomNone;
        Instance_SetLastId(100000);
        GR_AppSurface_Width() = 640;
        GR_AppSurface_Height() = 480;
        room = new CRoom();
        // The run state and the instance code each keep their own pointer to the room; the
        // destructor has to clear both.
        Run_SetCurrentRoom(room);
        InstanceRoom_Set(room);
        Surfaces_ClearState();
        WindowScaling_ClearState();
        Room_SetDrawHooks({});
    }
    ~PlayedRoom() {
        // The active list is emptied and both room pointers are dropped before the room is
        // deleted, so nothing global refers to freed memory. Instances and objects go afterwards.
        room->ClearActive();
        InstanceRoom_Set(nullptr);
        Run_SetCurrentRoom(nullptr);
        delete room;
        Instance_FreeAll();
        Object_FreeAll();
        instance_fixture::Handlers().clear();
        Code_SetRunner(nullptr);
        Surfaces_ClearState();
        WindowScaling_ClearState();
        Room_SetDrawHooks({});
        g_Run.applicationSurfaceWidth = g_Run.applicationSurfaceHeight = -1;
        g_Run.cursorSprite = -1;
        Error_Reset();
    }
    // The destructor deletes the room, so a copy would delete it twice.
    PlayedRoom(const PlayedRoom&) = delete;
    PlayedRoom& operator=(const PlayedRoom&) = delete;

    // A visible instance of a new object at the given depth.
    CInstance* Add(float x, float y, int depth = 0) {
        int object = instance_fixture::AddObject("thing");
        // Set on the object before the instance is made from it.
        Object_FindByIndex(object)->m_depth = depth;
        CInstance* inst = Room_AddInstance(x, y, object);
        inst->i_visible = true;
        return inst;
    }
    // The first rectangle is in room units, the second is the port. Setting up one view also turns
    // views on for the whole room.
    void View(int i, float x, float y, float w, float h, int px, int py, int pw, int ph) {
        RoomView* v = room->GetView(i);
        v->visible = true;
        v->xview = x, v->yview = y, v->wview = w, v->hview = h;
        v->xport = px, v->yport = py, v->wport = pw, v->hport = ph;
        room->m_viewsEnabled = true;
    }

    CRoom* room;
};
