// What lower layers may ask of the game being played without knowing rooms: the current room's size
// and speed and the frame rate. The room layer gives the source (filled by app/'s start-up); without
// it there is no room.
#pragma once

struct RunFactsSource {
    bool (*roomSize)(double* width, double* height) = nullptr; // false without a current room
    int (*roomSpeed)() = nullptr;                              // 0 without a current room
    int (*fps)() = nullptr;
};
void RunFacts_Set(const RunFactsSource& source);
const RunFactsSource& RunFacts_Source();

// The current room's size (0 by 0 without one).
void RunFacts_RoomSize(double* width, double* height);
// The current room's speed, 0 without a room.
int RunFacts_RoomSpeed();
// Frames in the last second.
int RunFacts_Fps();
