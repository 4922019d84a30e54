// Recording from capture devices: 16 kHz mono 16-bit, delivered about ten times a second as a new
// script buffer with asynchronous event 73.
#pragma once

int Audio_GetRecorderCount();
// A new map describing the device, or -1.
int Audio_GetRecorderInfo(int device);
// The recorder index, or -1.
int Audio_StartRecording(int device);
int Audio_StopRecording(int recorder);
// Stops and closes every recorder and empties the device list (end of a run, tests).
void Audio_FreeRecorders();
