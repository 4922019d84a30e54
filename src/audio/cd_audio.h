// CD audio as command sequences for the "cdaudio" media device. The engine keeps no CD state: every
// query asks the device again.
#pragma once

int CD_Init();
bool CD_Present();
int CD_Number();
bool CD_Playing();
bool CD_Paused();
int CD_Track();
int CD_Length();
int CD_TrackLength(int track);
int CD_Position();
int CD_TrackPosition();
void CD_Play(int first, int last);
void CD_Stop();
void CD_Pause();
void CD_Resume();
void CD_SetPosition(int milliseconds);
void CD_SetTrackPosition(int milliseconds);
void CD_OpenDoor();
void CD_CloseDoor();
