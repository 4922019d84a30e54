// Buffer sounds (ids from 100000): PCM copied from a script byte buffer into one OpenAL buffer, holding
// one use of that buffer while they live. Play queues (ids from 200000): one voice whose source plays
// buffer sounds one after the other, each reported back to the game by other event 74 when played.
#pragma once

struct CAudioVoice;

int Audio_CreateBufferSound(int buffer, int dataType, int rate, int offset, int length, int layout);
int Audio_FreeBufferSound(int soundId);
int Audio_CreatePlayQueue(int dataType, int rate, int layout);
int Audio_FreePlayQueue(int soundId);
int Audio_QueueSound(int queueId, int buffer, int offset, int length);

// Takes the voice's played buffers back (freeing their buffer sounds) and, for a queue, posts an
// event 74 for each; shutdown marks the events of a voice being released.
void Audio_ReportQueueBuffers(CAudioVoice* voice, int soundId, bool shutdown);
// The tick's queue pass: every queue's voice reports what it played.
void Audio_TickQueues();
