// What the voices and the tick ask of Ogg Vorbis streaming, audio groups, buffer sounds, play queues
// and recording.
#pragma once

#include "audio/audio_group.h"
#include "audio/audio_ogg.h"
#include "audio/audio_queue.h"

// Recorders deliver captured audio as asynchronous events (audio_recorder.cpp).
void Audio_TickRecorders();
