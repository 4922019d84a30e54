// The event passes of the step: begin, normal and end step, alarms, keyboard, mouse, the position
// events, motion and collisions, each over the objects that have a handler for the event.
#pragma once

#include "runtime/frame.h"

// What the keyboard and mouse passes read of the input state; the input code fills it in. Buttons are
// 1 left, 2 right, 3 middle. Null members read the engine's input state.
struct StepInput {
    bool (*keyDown)(int key) = nullptr;
    bool (*keyPressed)(int key) = nullptr;
    bool (*keyReleased)(int key) = nullptr;
    bool (*buttonDown)(int button) = nullptr;
    bool (*buttonPressed)(int button) = nullptr;
    bool (*buttonReleased)(int button) = nullptr;
    bool (*wheelUp)() = nullptr;
    bool (*wheelDown)() = nullptr;
    bool (*windowVisible)() = nullptr; // null: visible
    // Pointer device 0 in room coordinates, through the view under it.
    void (*mousePosition)(float* x, float* y) = nullptr;
};
void StepEvents_SetInput(const StepInput& input);

// The common loop: (type, number) for every eligible instance of the listed objects.
void Run_ListPass(int type, int number);
void Run_StepEvents(int number);
void Run_AlarmEvents();
void Run_KeyboardEvents();
void Run_MouseEvents();
void Run_OtherEvents();
// Other-event n for every instance that has it. Unlike the other passes it runs while a room change
// is pending: asynchronous results are never held back.
void Run_RaiseAsyncEvent(int number);
void Run_CollisionEvents();
// Advances the running timelines of the room's instances and runs the moments passed.
void Run_TimeLines();
// True when a physics world stepped (then there is no collision pass).
bool Run_Motion(bool anyPath);
// Previous positions, image animation and the animation-end event.
AnimationResult Run_Animation();

// Installs the passes and the instance after-stage hooks into the frame's step.
void StepEvents_Install();
