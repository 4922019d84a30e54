// Audio groups: group 0 lives in the game data and is always loaded; every other group keeps its
// sounds in "audiogroup%d.dat" beside the game, loaded on request by a loader thread of its own and
// announced to the game by other event 72.
#pragma once

#include <cstdint>

// The AGRP chunk: one group per entry, each with its name.
bool AudioGroup_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize);
int AudioGroup_Count();
// Fills each group's sound array from the asset table (asset order).
void AudioGroup_AssignSounds();

// The script's operations.
bool AudioGroup_BeginLoad(int group);
bool AudioGroup_Unload(int group);
bool AudioGroup_IsLoaded(int group);
// True while the group's loader may be writing its sounds.
bool AudioGroup_IsLoading(int group);
int AudioGroup_GetProgress(int group);
// The group's name, "" for a group without one, "<undefined>" for no group.
const char* AudioGroup_GetName(int group);
void AudioGroup_StopAll(int group);
void AudioGroup_SetGain(int group, float gain, int milliseconds);

// Step 1 of the audio tick: groups that finished unloading or loading change state.
void AudioGroup_Tick();
// Waits for every running loader to finish its group.
void AudioGroup_WaitLoaders();
// Stops every loader after the sound it is preparing and waits for it.
void AudioGroup_StopLoaders();
// Stops the loaders, then frees every group with its file image: streams that read compressed sounds
// from an image must have ended before.
void AudioGroup_FreeAll();
