/*
 * Gives the tick a recorder pass with nothing to do.
 */
#include "audio/audio_streams.h"

void Audio_TickRecorders() {}
