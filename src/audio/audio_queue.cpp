/*
 * Turns ranges of game buffers into OpenAL buffers, held as sounds in one table, and chains such
 * sounds on the source of a voice that plays a queue. Queueing creates the buffer sound first,
 * then finds or allocates the queue's voice and appends the OpenAL buffer to its source. The tick
 * later takes played buffers off the source, frees their sounds and posts an event for each. Ids
 * are a table base plus a slot index, and a use count on the game buffer rises with each sound
 * created from it and falls when that sound is freed.
 */
#include "audio/audio_queue.h"

#include <AL/al.h>

#include <algorithm>
#include <memory>

#include "audio/audio_engine.h"
#include "audio/audio_sound.h"
#include "audio/audio_voice.h"
#include "data/async_requests.h"
#include "data/buffer.h"
#include "data/ds_map.h"
#include "foundation/console.h"
#include "script/error.h"

namespace {

constexpr int kBufferSoundGrowth = 16;
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 48000;
constexpr int kEventQueuePlayed = 74;
constexpr float kQueuePriority = 10;

bool ValidType(int dataType) { return dataType == eBuffer_U8 || dataType == eBuffer_S16; }
bool ValidLayout(int layout) { return layout >= 0 && layout <= 2; }

// Layouts 0 and 2 both give mono: OpenAL positions mono buffers in space but plays stereo ones
// unplaced.
ALenum QueueFormat(int dataType, int layout) {
    bool stereo = layout == 1;
    if (dataType == eBuffer_U8) return stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
    return stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
}

// The first empty slot, else a new one (the table grows by `growth`).
int FreeSlot(std::vector<std::unique_ptr<CAudioSound>>& table, int growth) {
    for (size_t i = 0; i < table.size(); ++i)
        if (!table[i]) return static_cast<int>(i);
    int slot = static_cast<int>(table.size());
    // Growing may move the table's pointers but not the sounds they own, so a CAudioSound* held
    // elsewhere stays valid. The returned slot stays empty until the caller fills it; a second
    // call before that would return the same one.
    table.resize(table.size() + growth);
    return slot;
}

// In 64 bits: an id from a game may be any int, INT32_MIN for a NaN.
CAudioSound* Slot(std::vector<std::unique_ptr<CAudioSound>>& table, int id, int base) {
    int64_t slot = int64_t(id) - base;
    return slot >= 0 && slot < static_cast<int64_t>(table.size()) ? table[size_t(slot)].get() : nullptr;
}

} // namespace

// Returns the new sound's id, or -1 with nothing allocated. alBufferData copies the samples, so
// later writes to the game buffer don't change the sound.
int Audio_CreateBufferSound(int handle, int dataType, int rate, int offset, int length, int layout) {
    if (g_Audio.off || !g_Audio.newEngine) return -1;
    if (!ValidType(dataType)) {
        ShowError("audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)", false);
        return -1;
    }
    IBuffer* buffer = Buffer_Get(handle);
    if (!buffer) {
        g_MainConsole->Output("audio_create_buffer_sound: Invalid buffer id: %d\n", handle);
        return -1;
    }
    if (buffer->m_UsedSize == 0) {
        g_MainConsole->Output("audio_create_buffer_sound: not queueing data, buffer %d is empty\n", handle);
        return -1;
    }
    // Only the declared rate is clamped, the samples are not converted: data given as 96000 is
    // played at 48000, half as fast.
    rate = std::clamp(rate, kMinRate, kMaxRate);
    if (!ValidLayout(layout)) {
        ShowError("audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3D", false);
        return -1;
    }
    // Raised to 0 before the size test, so that the test and the data pointer below use the same
    // start.
    offset = std::max(offset, 0);
    // A negative length would pass the size test and reach OpenAL; the sum is taken in 64 bits.
    if (length < 0 || int64_t(buffer->m_UsedSize) < int64_t(offset) + length) {
        g_MainConsole->Output(
            "audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d", offset,
            length);
        return -1;
    }
    // Length 0 means everything from the offset on: with 1000 bytes used and offset 200, 800 bytes
    // are taken.
    int bytes = length == 0 ? buffer->m_UsedSize - offset : length;
    int slot = FreeSlot(g_BufferSounds, kBufferSoundGrowth);
    auto sound = std::make_unique<CAudioSound>();
    ALuint alBuffer = 0;
    alGenBuffers(1, &alBuffer);
    Audio_CheckError("Audio_CreateBufferSound(1)");
    alBufferData(alBuffer, QueueFormat(dataType, layout), buffer->m_pData + offset, bytes, rate);
    Audio_CheckError("Audio_CreateBufferSound(2)");
    int channels = layout == 1 ? 2 : 1;
    int sampleBytes = dataType == eBuffer_U8 ? 1 : 2;
    sound->alBuffer = static_cast<int>(alBuffer);
    sound->channels = channels;
    sound->sampleRate = rate;
    // Whole frames divided by rate: 176400 bytes of 16-bit stereo are 176400 / (2 * 2) = 44100
    // frames, one second at 44100. The integer division drops an incomplete last frame.
    sound->length = static_cast<float>(double(bytes / (channels * sampleBytes)) / rate);
    sound->sourceBuffer = handle;
    g_BufferSounds[slot] = std::move(sound);
    ++buffer->m_InUse;
    return kBufferSoundBase + slot;
}

int Audio_FreeBufferSound(int soundId) {
    CAudioSound* sound = Slot(g_BufferSounds, soundId, kBufferSoundBase);
    if (!sound) return 0;
    // Voices playing the sound are stopped while it still exists; the reset below destroys it.
    for (auto& v : g_AudioVoices)
        if (v->soundId == soundId) Audio_StopVoice(v.get(), true);
    // Looked up again by handle, since the game buffer may be gone by now; the count never drops
    // below zero here.
    if (IBuffer* source = Buffer_Get(sound->sourceBuffer); source && source->m_InUse > 0) --source->m_InUse;
    g_BufferSounds[soundId - kBufferSoundBase].reset();
    return 1;
}

// A queue is a sound without an OpenAL buffer of its own. The format, rate and layout fixed here
// apply to everything queued on it later.
int Audio_CreatePlayQueue(int dataType, int rate, int layout) {
    if (g_Audio.off || !g_Audio.newEngine) return -1;
    if (!ValidLayout(layout)) {
        ShowError("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3D", false);
        return -1;
    }
    rate = std::clamp(rate, kMinRate, kMaxRate);
    if (!ValidType(dataType)) {
        ShowError("audio_create_play_queue: unsupported format (use buffer_u8,buffer_s16)", false);
        return -1;
    }
    int slot = FreeSlot(g_QueueSounds, 1);
    auto queue = std::make_unique<CAudioSound>();
    queue->alBuffer = 0;
    queue->sampleRate = rate;
    queue->queueFormat = dataType;
    queue->queueLayout = layout;
    queue->length = 0;
    queue->isQueue = true;
    g_QueueSounds[slot] = std::move(queue);
    return kQueueBase + slot;
}

int Audio_FreePlayQueue(int soundId) {
    if (!Slot(g_QueueSounds, soundId, kQueueBase)) return 0;
    // Stopping releases the voice, which reports every buffer still queued.
    if (CAudioVoice* v = Audio_FindVoiceOfSound(soundId)) Audio_StopVoice(v, true);
    g_QueueSounds[soundId - kQueueBase].reset();
    return 1;
}

int Audio_QueueSound(int queueId, int handle, int offset, int length) {
    if (g_Audio.off || !g_Audio.newEngine) return -1;
    CAudioSound* queue = Slot(g_QueueSounds, queueId, kQueueBase);
    if (!queue) {
        g_MainConsole->Output("audio_queue_buffer_sound : Invalid queue id: %d\n", queueId);
        return -1;
    }
    // The queue's own format is used because OpenAL rejects a source queue whose buffers differ in
    // format.
    int soundId =
        Audio_CreateBufferSound(handle, queue->queueFormat, queue->sampleRate, offset, length, queue->queueLayout);
    CAudioSound* sound = Audio_GetSound(soundId);
    if (!sound) {
        g_MainConsole->Output("audio_queue_buffer_sound : Invalid buffer sound id: %d\n", soundId);
        return -1;
    }
    CAudioVoice* v = Audio_FindVoiceOfSound(queueId);
    // Without a voice on the queue, one is allocated and set up here; later calls append to that
    // voice and return the same voice id while it lasts.
    if (!v) {
        v = Audio_AllocVoice(queueId, kQueuePriority);
        int voiceId = v ? Audio_NextVoiceId() : -1;
        if (voiceId < 0) {
            // Nothing will play it: the buffer gets its use back.
            Audio_FreeBufferSound(soundId);
            return -1;
        }
        v->voiceId = voiceId;
        v->soundId = queueId;
        v->gain = 1;
        v->fadeFrames = 0;
        v->fadeStep = 0;
        v->listenerMask = g_Audio.defaultListenerMask;
        v->loop = false;
        v->priority = kQueuePriority;
        Audio_PlaceAtListener(v->Source(), queue->gain, queue->pitch);
    }
    if (sound->alBuffer > 0 && v->Source()) {
        ALuint b = static_cast<ALuint>(sound->alBuffer);
        alSourceQueueBuffers(v->Source(), 1, &b);
        if (Audio_TakeError()) g_MainConsole->Output("audio_queue_buffer_sound : OpenAL Error queueing buffer\n");
        // A looping source never counts its buffers as processed, so none would be reported or
        // freed.
        alSourcei(v->Source(), AL_LOOPING, AL_FALSE);
    }
    if (Audio_TakeError()) g_MainConsole->Output("audio_queue_buffer_sound : OpenAL Error playing queued sound\n");
    return v->voiceId;
}

// Takes the processed buffers off the voice's source and frees their sounds; shutdown also goes
// into the event, so a script can tell a stopped queue from normal progress.
void Audio_ReportQueueBuffers(CAudioVoice* voice, int soundId, bool shutdown) {
    // A streamed voice's buffers belong to its decoding thread.
    if (!voice || voice->streamed || !voice->Source()) return;
    unsigned source = voice->Source();
    ALint queued = 0, state = AL_STOPPED;
    alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    // With three buffers queued on a source that never played, the processed count is 0 before
    // this step and 3 after it. The gain is left at 0.
    if (shutdown && queued > 0 && state == AL_INITIAL) {
        // Buffers of a queue that never played count as unplayed, not processed: a silent start and
        // stop hands them all back, so that every one is reported.
        alSourcef(source, AL_GAIN, 0);
        alSourcePlay(source);
        alSourceStop(source);
    }
    ALint processed = 0;
    // Read after the silent stop, so that the buffers it handed back are counted.
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    for (ALint i = 0; i < processed; ++i) {
        ALuint b = 0;
        // Buffers come off in the order they were queued, so events are posted in that order.
        // Unqueueing comes before the sound is freed, as OpenAL refuses to delete a buffer still
        // attached to a source.
        alSourceUnqueueBuffers(source, 1, &b);
        int bufferId = -1;
        for (size_t slot = 0; slot < g_BufferSounds.size(); ++slot) {
            CAudioSound* s = g_BufferSounds[slot].get();
            if (s && s->alBuffer == static_cast<int>(b)) {
                // Read before the free, which destroys the sound. It is the game buffer's handle,
                // not the sound id, and stays -1 when no sound owns the OpenAL buffer.
                bufferId = s->sourceBuffer;
                Audio_FreeBufferSound(kBufferSoundBase + static_cast<int>(slot));
                break;
            }
        }
        // Buffers of a sound that is not a queue are still taken off and freed, but without an
        // event.
        if (Audio_IsQueueId(soundId))
            AsyncEvent_Post(CreateDsMap({{"queue_id", static_cast<double>(soundId), nullptr},
                                         {"buffer_id", static_cast<double>(bufferId), nullptr},
                                         {"queue_shutdown", shutdown ? 1.0 : 0.0, nullptr}}),
                            kEventQueuePlayed);
    }
}

// Reports what has played since the last call, freeing those sounds while their queues go on.
// Queues without a voice have nothing on a source and are passed over.
void Audio_TickQueues() {
    for (size_t slot = 0; slot < g_QueueSounds.size(); ++slot) {
        if (!g_QueueSounds[slot]) continue;
        int id = kQueueBase + static_cast<int>(slot);
        if (CAudioVoice* v = Audio_FindVoiceOfSound(id)) Audio_ReportQueueBuffers(v, id, false);
    }
}
