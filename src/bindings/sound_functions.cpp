// The legacy sound and CD built-ins and the audio engine.
#include <cstdint>

#include "audio/audio_emitter.h"
#include "audio/audio_engine.h"
#include "audio/audio_group.h"
#include "audio/audio_queue.h"
#include "audio/audio_sound.h"
#include "audio/audio_voice.h"
#include "bindings/builtin_args.h"
#include "bindings/check_args.h"
#include "bindings/family.h"
#include "bindings/legacy_sound_routines.h"
#include "bindings/registry.h"
#include "foundation/console.h"
#include "script/builtins.h"

namespace {

// Connects script calls to the audio engine. Each wrapper picks its values out of the argument
// array, converts them to integers or floats, makes one engine call and, where there is an answer,
// writes it to the result; no playback state is kept here. The kSoundFunctions table ties script
// names and argument counts to these wrappers and to the sound, CD and recording functions it
// takes from the included headers. InitSoundFunctions hands that table to the registry, and
// scripts reach the wrappers through it.
int I(int argc, const VMValue* args, int i) { return ArgRound(argc, args, i); }

// Playing.

QV_BUILTIN(F_AudioPlaySound) {
    // Set before the check, so a call refused by CheckArgs returns -1 instead of a voice.
    ReturnReal(result, -1);
    if (!CheckArgs(argc, args, {VALUE_REAL, VALUE_REAL, VALUE_REAL})) return;
    // The middle argument is a float and the last an integer; audio_play_sound_on has its float at
    // the end instead.
    ReturnReal(result, Audio_PlaySimpleSound(I(argc, args, 0), ArgSingle(argc, args, 1), I(argc, args, 2)));
}
QV_BUILTIN(F_AudioPlaySoundOn) {
    // Three integers come first and the float last, in the order the engine call takes them.
    ReturnReal(result, Audio_PlaySound(I(argc, args, 0), I(argc, args, 1), I(argc, args, 2),
                                       ArgSingle(argc, args, 3)));
}
QV_BUILTIN(F_AudioPlaySoundAt) {
    // Nine values in a fixed order: an integer, six floats, an integer and a closing float. They
    // match the count of 9 in the table, so a change to one needs the other changed as well.
    ReturnReal(result,
               Audio_PlaySoundAt(I(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                                 ArgSingle(argc, args, 3), ArgSingle(argc, args, 4), ArgSingle(argc, args, 5),
                                 ArgSingle(argc, args, 6), I(argc, args, 7), ArgSingle(argc, args, 8)));
}
// This and the other plain commands below do not write the result; a script gets whatever it held
// before the call.
QV_BUILTIN(F_AudioStopSound) { Audio_StopSound(I(argc, args, 0)); }
QV_BUILTIN(F_AudioPauseSound) { Audio_PauseSound(I(argc, args, 0)); }
QV_BUILTIN(F_AudioResumeSound) { Audio_ResumeSound(I(argc, args, 0)); }
// The flag is fixed here, so scripts have no way to choose it.
QV_BUILTIN(F_AudioStopAll) { Audio_StopAll(false); }
QV_BUILTIN(F_AudioPauseAll) { Audio_PauseAll(); }
QV_BUILTIN(F_AudioResumeAll) { Audio_ResumeAll(); }
// Yes-or-no answers are turned into the numbers 1 and 0, since results are stored as reals.
QV_BUILTIN(F_AudioIsPlaying) { ReturnReal(result, Audio_IsPlaying(I(argc, args, 0)) ? 1 : 0); }
QV_BUILTIN(F_AudioIsPaused) { ReturnReal(result, Audio_IsPaused(I(argc, args, 0)) ? 1 : 0); }
QV_BUILTIN(F_AudioExists) { ReturnReal(result, Audio_Exists(I(argc, args, 0)) ? 1 : 0); }
// The engine's value is passed through unchanged, unlike the yes-or-no queries above.
QV_BUILTIN(F_AudioGetType) { ReturnReal(result, Audio_GetType(I(argc, args, 0))); }
QV_BUILTIN(F_AudioGetName) { ReturnText(result, Audio_GetName(I(argc, args, 0))); }
// The gain is read as a float but the third argument as an integer, so a fraction there does not
// reach the engine.
QV_BUILTIN(F_AudioSoundGain) {
    Audio_SoundSetGain(I(argc, args, 0), ArgSingle(argc, args, 1), I(argc, args, 2));
}
QV_BUILTIN(F_AudioSoundPitch) { Audio_SoundSetPitch(I(argc, args, 0), ArgSingle(argc, args, 1)); }
QV_BUILTIN(F_AudioSoundGetGain) { ReturnReal(result, Audio_SoundGetGain(I(argc, args, 0))); }
QV_BUILTIN(F_AudioSoundGetPitch) { ReturnReal(result, Audio_SoundGetPitch(I(argc, args, 0))); }
QV_BUILTIN(F_AudioSoundLength) { ReturnReal(result, Audio_SoundLength(I(argc, args, 0))); }
// The position is read with ArgReal, not with ArgSingle as gain and pitch are, so it is not
// narrowed to single precision here.
QV_BUILTIN(F_AudioSetTrackPosition) { Audio_SetTrackPos(I(argc, args, 0), ArgReal(argc, args, 1)); }
QV_BUILTIN(F_AudioGetTrackPosition) { ReturnReal(result, Audio_GetTrackPos(I(argc, args, 0))); }
// Short form with the index fixed at 0: audio_master_gain(0.5) makes the same engine call as
// audio_set_master_gain(0, 0.5).
QV_BUILTIN(F_AudioMasterGain) { Audio_SetMasterGain(0, ArgSingle(argc, args, 0)); }
QV_BUILTIN(F_AudioSetMasterGain) { Audio_SetMasterGain(I(argc, args, 0), ArgSingle(argc, args, 1)); }
QV_BUILTIN(F_AudioGetMasterGain) { ReturnReal(result, Audio_GetMasterGain(I(argc, args, 0))); }
QV_BUILTIN(F_AudioChannelNum) { Audio_SetChannelNum(I(argc, args, 0)); }
QV_BUILTIN(F_AudioFalloffSetModel) { Audio_SetFalloffModel(I(argc, args, 0)); }
QV_BUILTIN(F_AudioSystem) { ReturnReal(result, Audio_GetSystem()); }

// Audio groups.

QV_BUILTIN(F_AudioGroupLoad) { ReturnReal(result, AudioGroup_BeginLoad(I(argc, args, 0)) ? 1 : 0); }
// Reports the engine's success flag as 1 or 0, as loading a group does.
QV_BUILTIN(F_AudioGroupUnload) { ReturnReal(result, AudioGroup_Unload(I(argc, args, 0)) ? 1 : 0); }
QV_BUILTIN(F_AudioGroupIsLoaded) { ReturnReal(result, AudioGroup_IsLoaded(I(argc, args, 0)) ? 1 : 0); }
// A progress number is stored as it comes and is not reduced to 1 or 0; audio_group_is_loaded
// gives the yes-or-no form.
QV_BUILTIN(F_AudioGroupLoadProgress) { ReturnReal(result, AudioGroup_GetProgress(I(argc, args, 0))); }
QV_BUILTIN(F_AudioGroupName) { ReturnText(result, AudioGroup_GetName(I(argc, args, 0))); }
QV_BUILTIN(F_AudioGroupStopAll) { AudioGroup_StopAll(I(argc, args, 0)); }
QV_BUILTIN(F_AudioGroupSetGain) {
    // On a refused call the group's gain is left as it was and the result is not written.
    if (!CheckArgs(argc, args, {VALUE_REAL, VALUE_REAL, VALUE_REAL})) return;
    AudioGroup_SetGain(I(argc, args, 0), ArgSingle(argc, args, 1), I(argc, args, 2));
}

// Buffer sounds and play queues.

QV_BUILTIN(F_AudioCreateBufferSound) {
    // Covers a refused call; otherwise the line at the end replaces it with the engine's answer.
    ReturnReal(result, -1);
    // Six kinds are listed for the six integers read below. Keep the list, the reads and the
    // table's count in step.
    if (!CheckArgs(argc, args, {VALUE_REAL, VALUE_REAL, VALUE_REAL, VALUE_REAL, VALUE_REAL, VALUE_REAL})) return;
    ReturnReal(result, Audio_CreateBufferSound(I(argc, args, 0), I(argc, args, 1), I(argc, args, 2),
                                               I(argc, args, 3), I(argc, args, 4), I(argc, args, 5)));
}
// The engine's own return value goes back to the script, with no check of the argument beforehand.
QV_BUILTIN(F_AudioFreeBufferSound) { ReturnReal(result, Audio_FreeBufferSound(I(argc, args, 0))); }
QV_BUILTIN(F_AudioCreatePlayQueue) {
    // As with buffer sounds, a refused call answers -1 rather than leaving the result untouched.
    ReturnReal(result, -1);
    if (!CheckArgs(argc, args, {VALUE_REAL, VALUE_REAL, VALUE_REAL})) return;
    ReturnReal(result, Audio_CreatePlayQueue(I(argc, args, 0), I(argc, args, 1), I(argc, args, 2)));
}
QV_BUILTIN(F_AudioFreePlayQueue) {
    // Unlike the create call, a refused call returns here without writing a result.
    if (!CheckArgs(argc, args, {VALUE_REAL})) return;
    ReturnReal(result, Audio_FreePlayQueue(I(argc, args, 0)));
}
QV_BUILTIN(F_AudioQueueSound) {
    // The four integers are forwarded in script order, queue call included only when the kinds
    // fit; otherwise nothing is queued.
    if (!CheckArgs(argc, args, {VALUE_REAL, VALUE_REAL, VALUE_REAL, VALUE_REAL})) return;
    ReturnReal(result, Audio_QueueSound(I(argc, args, 0), I(argc, args, 1), I(argc, args, 2), I(argc, args, 3)));
}

// Emitters and the listener.

QV_BUILTIN(F_AudioEmitterCreate) { ReturnReal(result, Audio_EmitterCreate()); }
// Gives the index from audio_emitter_create back to the engine. Nothing in this wrapper tests it
// first; scripts can ask audio_emitter_exists.
QV_BUILTIN(F_AudioEmitterFree) { Audio_EmitterFree(I(argc, args, 0)); }
QV_BUILTIN(F_AudioEmitterExists) { ReturnReal(result, Audio_EmitterExists(I(argc, args, 0)) ? 1 : 0); }
// The emitter index takes argument 0, so the three coordinates sit at 1 to 3.
QV_BUILTIN(F_AudioEmitterPosition) {
    Audio_EmitterSetPosition(I(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                             ArgSingle(argc, args, 3));
}
QV_BUILTIN(F_AudioEmitterVelocity) {
    Audio_EmitterSetVelocity(I(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                             ArgSingle(argc, args, 3));
}
QV_BUILTIN(F_AudioEmitterGain) { Audio_EmitterSetGain(I(argc, args, 0), ArgSingle(argc, args, 1)); }
QV_BUILTIN(F_AudioEmitterPitch) { Audio_EmitterSetPitch(I(argc, args, 0), ArgSingle(argc, args, 1)); }
// The three floats are passed on in script order with no range check or reordering here.
QV_BUILTIN(F_AudioEmitterFalloff) {
    Audio_EmitterSetFalloff(I(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                            ArgSingle(argc, args, 3));
}
QV_BUILTIN(F_AudioEmitterGetGain) { ReturnReal(result, Audio_EmitterGetGain(I(argc, args, 0))); }
QV_BUILTIN(F_AudioEmitterGetPitch) { ReturnReal(result, Audio_EmitterGetPitch(I(argc, args, 0))); }

// One component of an emitter's position (velocity false) or velocity.
template <bool Velocity, int Component> QV_BUILTIN(EmitterComponent) {
    // The getter fills the whole vector although one element is returned, so Component must be 0,
    // 1 or 2.
    float v[3];
    // Velocity is a compile-time constant: each instantiation makes just one of the two calls. For
    // example, EmitterComponent<true, 1> fetches the velocity and returns v[1].
    if (Velocity)
        Audio_EmitterGetVelocity(I(argc, args, 0), v);
    else
        Audio_EmitterGetPosition(I(argc, args, 0), v);
    ReturnReal(result, v[Component]);
}
// These give each instantiation a plain function name for the table. They have to be constexpr
// because the table that holds them is constexpr.
constexpr BuiltinFn F_AudioEmitterGetX = EmitterComponent<false, 0>;
constexpr BuiltinFn F_AudioEmitterGetY = EmitterComponent<false, 1>;
constexpr BuiltinFn F_AudioEmitterGetZ = EmitterComponent<false, 2>;
constexpr BuiltinFn F_AudioEmitterGetVX = EmitterComponent<true, 0>;
constexpr BuiltinFn F_AudioEmitterGetVY = EmitterComponent<true, 1>;
constexpr BuiltinFn F_AudioEmitterGetVZ = EmitterComponent<true, 2>;

// Short form for listener 0, with coordinates starting at argument 0: audio_listener_position(10,
// 20, 0) makes the same engine call as audio_listener_set_position(0, 10, 20, 0).
QV_BUILTIN(F_AudioListenerPosition) {
    Audio_ListenerSetPosition(0, ArgSingle(argc, args, 0), ArgSingle(argc, args, 1),
                              ArgSingle(argc, args, 2));
}
QV_BUILTIN(F_AudioListenerVelocity) {
    Audio_ListenerSetVelocity(0, ArgSingle(argc, args, 0), ArgSingle(argc, args, 1),
                              ArgSingle(argc, args, 2));
}
// Six floats go through in script order, again for listener 0.
QV_BUILTIN(F_AudioListenerOrientation) {
    Audio_ListenerSetOrientation(0, ArgSingle(argc, args, 0), ArgSingle(argc, args, 1),
                                 ArgSingle(argc, args, 2), ArgSingle(argc, args, 3), ArgSingle(argc, args, 4),
                                 ArgSingle(argc, args, 5));
}
// Here argument 0 names the listener, which moves each coordinate up by one place compared with
// the short form.
QV_BUILTIN(F_AudioListenerSetPosition) {
    Audio_ListenerSetPosition(I(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                              ArgSingle(argc, args, 3));
}
QV_BUILTIN(F_AudioListenerSetVelocity) {
    Audio_ListenerSetVelocity(I(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                              ArgSingle(argc, args, 3));
}
// Index plus six floats makes the seven arguments listed in the table, against six for the short
// form.
QV_BUILTIN(F_AudioListenerSetOrientation) {
    Audio_ListenerSetOrientation(I(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                                 ArgSingle(argc, args, 3), ArgSingle(argc, args, 4), ArgSingle(argc, args, 5),
                                 ArgSingle(argc, args, 6));
}
QV_BUILTIN(F_AudioListenerGetData) { ReturnReal(result, Audio_ListenerGetData(I(argc, args, 0))); }
QV_BUILTIN(F_AudioGetListenerCount) { ReturnReal(result, Audio_GetListenerCount()); }

// Masks and listener indexes are read as script integers; masks come back unsigned.
QV_BUILTIN(F_AudioGetListenerInfo) { ReturnReal(result, Audio_GetListenerInfo(Code_GetArgInt32(args, 0))); }
QV_BUILTIN(F_AudioGetListenerMask) { ReturnReal(result, Audio_GetListenerMask()); }
// The cast keeps the bit pattern, so a script can pass -1 to set all 32 bits. Code_GetArgInt32 is
// given no argc, so the argument must be present before this runs.
QV_BUILTIN(F_AudioSetListenerMask) { Audio_SetListenerMask(static_cast<uint32_t>(Code_GetArgInt32(args, 0))); }
QV_BUILTIN(F_AudioSoundGetListenerMask) {
    ReturnReal(result, Audio_SoundGetListenerMask(Code_GetArgInt32(args, 0)));
}
QV_BUILTIN(F_AudioSoundSetListenerMask) {
    // Reading the index into a local fixes the order of the two reads; C++ does not define the
    // order in which call arguments are evaluated.
    int32_t voice = Code_GetArgInt32(args, 0);
    Audio_SoundSetListenerMask(voice, static_cast<uint32_t>(Code_GetArgInt32(args, 1)));
}
QV_BUILTIN(F_AudioEmitterGetListenerMask) {
    ReturnReal(result, Audio_EmitterGetListenerMask(Code_GetArgInt32(args, 0)));
}
QV_BUILTIN(F_AudioEmitterSetListenerMask) {
    // Read ahead of the mask for the same reason as in the voice form above.
    int32_t emitter = Code_GetArgInt32(args, 0);
    Audio_EmitterSetListenerMask(emitter, static_cast<uint32_t>(Code_GetArgInt32(args, 1)));
}

// The retired music members only say so.
template <const char* Line> QV_BUILTIN(Deprecated) { g_MainConsole->Output("%s", Line); }
// The texts are named arrays because a string literal cannot itself be a template argument, while
// the address of a static array can. Each ends in its own newline, as Deprecated prints the text
// with nothing added.
constexpr char kPlayMusic[] = "audio_play_music :: deprecated function\n";
constexpr char kStopMusic[] = "audio_stop_music :: deprecated function\n";
constexpr char kPauseMusic[] = "audio_pause_music :: deprecated function\n";
constexpr char kResumeMusic[] = "audio_resume_music :: deprecated function\n";
constexpr char kMusicGain[] = "audio_music_gain :: deprecated function\n";
constexpr char kMusicIsPlaying[] = "audio_music_is_playing :: deprecated function\n";
// Each alias is a separate instantiation that prints its own line. None of them reads its
// arguments or writes the result.
constexpr BuiltinFn F_AudioPlayMusic = Deprecated<kPlayMusic>;
constexpr BuiltinFn F_AudioStopMusic = Deprecated<kStopMusic>;
constexpr BuiltinFn F_AudioPauseMusic = Deprecated<kPauseMusic>;
constexpr BuiltinFn F_AudioResumeMusic = Deprecated<kResumeMusic>;
constexpr BuiltinFn F_AudioMusicGain = Deprecated<kMusicGain>;
// Written out instead of using Deprecated because this one is a query and must also answer:
// scripts get 0, meaning not playing.
QV_BUILTIN(F_AudioMusicIsPlaying) {
    g_MainConsole->Output("%s", kMusicIsPlaying);
    ReturnReal(result, 0);
}

// Each row holds the script name, the argument count and the function. The script name is the one
// given here, which can differ from the function's: audio_sound_set_track_position runs
// F_AudioSetTrackPosition. Several rows may share a function, as sound_pan and the sound_effect
// rows do with F_SoundPrepareOnly. When a wrapper reads one more argument, its count must grow
// too; for instance audio_listener_set_position has 4 where the short form has 3.
constexpr BuiltinEntry kSoundFunctions[] = {
    {"sound_play", 1, F_SoundPlay},
    {"sound_loop", 1, F_SoundLoop},
    {"sound_stop", 1, F_SoundStop},
    {"sound_stop_all", 0, F_SoundStopAll},
    {"sound_isplaying", 1, F_SoundIsPlaying},
    {"sound_volume", 2, F_SoundVolume},
    {"sound_fade", 3, F_SoundFade},
    {"sound_pan", 2, F_SoundPrepareOnly},
    {"sound_background_tempo", 1, F_SoundNothing},
    {"sound_global_volume", 1, F_SoundGlobalVolume},
    {"sound_set_search_directory", 1, F_SoundNothing},
    {"sound_effect_set", 2, F_SoundPrepareOnly},
    {"sound_effect_chorus", 8, F_SoundPrepareOnly},
    {"sound_effect_compressor", 7, F_SoundPrepareOnly},
    {"sound_effect_echo", 6, F_SoundPrepareOnly},
    {"sound_effect_flanger", 8, F_SoundPrepareOnly},
    {"sound_effect_gargle", 3, F_SoundPrepareOnly},
    {"sound_effect_equalizer", 4, F_SoundPrepareOnly},
    {"sound_effect_reverb", 5, F_SoundPrepareOnly},
    {"sound_3d_set_sound_position", 4, F_SoundPrepareOnly},
    {"sound_3d_set_sound_velocity", 4, F_SoundLookUpAndPrepare},
    {"sound_3d_set_sound_distance", 3, F_SoundLookUpAndPrepare},
    {"sound_3d_set_sound_cone", 7, F_SoundLookUpAndPrepare},
    {"cd_init", 0, F_CDInit},
    {"cd_present", 0, F_CDPresent},
    {"cd_number", 0, F_CDNumber},
    {"cd_playing", 0, F_CDPlaying},
    {"cd_paused", 0, F_CDPaused},
    {"cd_track", 0, F_CDTrack},
    {"cd_length", 0, F_CDLength},
    {"cd_track_length", 1, F_CDTrackLength},
    {"cd_position", 0, F_CDPosition},
    {"cd_track_position", 0, F_CDTrackPosition},
    {"cd_play", 2, F_CDPlay},
    {"cd_stop", 0, F_CDStop},
    {"cd_pause", 0, F_CDPause},
    {"cd_resume", 0, F_CDResume},
    {"cd_set_position", 1, F_CDSetPosition},
    {"cd_set_track_position", 1, F_CDSetTrackPosition},
    {"cd_open_door", 0, F_CDOpenDoor},
    {"cd_close_door", 0, F_CDCloseDoor},
    {"MCI_command", 1, F_MCICommand},
    {"audio_listener_position", 3, F_AudioListenerPosition},
    {"audio_listener_velocity", 3, F_AudioListenerVelocity},
    {"audio_listener_orientation", 6, F_AudioListenerOrientation},
    {"audio_emitter_position", 4, F_AudioEmitterPosition},
    {"audio_emitter_velocity", 4, F_AudioEmitterVelocity},
    {"audio_system", 0, F_AudioSystem},
    {"audio_emitter_create", 0, F_AudioEmitterCreate},
    {"audio_emitter_free", 1, F_AudioEmitterFree},
    {"audio_play_sound", 3, F_AudioPlaySound},
    {"audio_play_sound_on", 4, F_AudioPlaySoundOn},
    {"audio_play_sound_at", 9, F_AudioPlaySoundAt},
    {"audio_falloff_set_model", 1, F_AudioFalloffSetModel},
    {"audio_stop_sound", 1, F_AudioStopSound},
    {"audio_pause_sound", 1, F_AudioPauseSound},
    {"audio_resume_sound", 1, F_AudioResumeSound},
    {"audio_pause_all", 0, F_AudioPauseAll},
    {"audio_resume_all", 0, F_AudioResumeAll},
    {"audio_is_playing", 1, F_AudioIsPlaying},
    {"audio_is_paused", 1, F_AudioIsPaused},
    {"audio_exists", 1, F_AudioExists},
    {"audio_master_gain", 1, F_AudioMasterGain},
    {"audio_emitter_exists", 1, F_AudioEmitterExists},
    {"audio_get_type", 1, F_AudioGetType},
    {"audio_emitter_gain", 2, F_AudioEmitterGain},
    {"audio_emitter_pitch", 2, F_AudioEmitterPitch},
    {"audio_emitter_falloff", 4, F_AudioEmitterFalloff},
    {"audio_channel_num", 1, F_AudioChannelNum},
    {"audio_play_music", 2, F_AudioPlayMusic},
    {"audio_stop_music", 0, F_AudioStopMusic},
    {"audio_pause_music", 0, F_AudioPauseMusic},
    {"audio_resume_music", 0, F_AudioResumeMusic},
    {"audio_music_is_playing", 0, F_AudioMusicIsPlaying},
    {"audio_music_gain", 2, F_AudioMusicGain},
    {"audio_sound_gain", 3, F_AudioSoundGain},
    {"audio_sound_pitch", 2, F_AudioSoundPitch},
    {"audio_stop_all", 0, F_AudioStopAll},
    {"audio_sound_length", 1, F_AudioSoundLength},
    {"audio_emitter_get_gain", 1, F_AudioEmitterGetGain},
    {"audio_emitter_get_pitch", 1, F_AudioEmitterGetPitch},
    {"audio_emitter_get_x", 1, F_AudioEmitterGetX},
    {"audio_emitter_get_y", 1, F_AudioEmitterGetY},
    {"audio_emitter_get_z", 1, F_AudioEmitterGetZ},
    {"audio_emitter_get_vx", 1, F_AudioEmitterGetVX},
    {"audio_emitter_get_vy", 1, F_AudioEmitterGetVY},
    {"audio_emitter_get_vz", 1, F_AudioEmitterGetVZ},
    {"audio_listener_set_position", 4, F_AudioListenerSetPosition},
    {"audio_listener_set_velocity", 4, F_AudioListenerSetVelocity},
    {"audio_listener_set_orientation", 7, F_AudioListenerSetOrientation},
    {"audio_listener_get_data", 1, F_AudioListenerGetData},
    {"audio_set_master_gain", 2, F_AudioSetMasterGain},
    {"audio_get_master_gain", 1, F_AudioGetMasterGain},
    {"audio_sound_get_gain", 1, F_AudioSoundGetGain},
    {"audio_sound_get_pitch", 1, F_AudioSoundGetPitch},
    {"audio_get_name", 1, F_AudioGetName},
    {"audio_sound_set_track_position", 2, F_AudioSetTrackPosition},
    {"audio_sound_get_track_position", 1, F_AudioGetTrackPosition},
    {"audio_group_load", 1, F_AudioGroupLoad},
    {"audio_group_unload", 1, F_AudioGroupUnload},
    {"audio_group_is_loaded", 1, F_AudioGroupIsLoaded},
    {"audio_group_load_progress", 1, F_AudioGroupLoadProgress},
    {"audio_group_name", 1, F_AudioGroupName},
    {"audio_group_stop_all", 1, F_AudioGroupStopAll},
    {"audio_group_set_gain", 3, F_AudioGroupSetGain},
    {"audio_create_buffer_sound", 6, F_AudioCreateBufferSound},
    {"audio_free_buffer_sound", 1, F_AudioFreeBufferSound},
    {"audio_create_play_queue", 3, F_AudioCreatePlayQueue},
    {"audio_free_play_queue", 1, F_AudioFreePlayQueue},
    {"audio_queue_sound", 4, F_AudioQueueSound},
    {"audio_start_recording", 1, F_AudioStartRecording},
    {"audio_stop_recording", 1, F_AudioStopRecording},
    {"audio_get_recorder_count", 0, F_AudioGetRecorderCount},
    {"audio_get_recorder_info", 1, F_AudioGetRecorderInfo},
    {"audio_sound_get_listener_mask", 1, F_AudioSoundGetListenerMask},
    {"audio_sound_set_listener_mask", 2, F_AudioSoundSetListenerMask},
    {"audio_emitter_get_listener_mask", 1, F_AudioEmitterGetListenerMask},
    {"audio_emitter_set_listener_mask", 2, F_AudioEmitterSetListenerMask},
    {"audio_get_listener_mask", 0, F_AudioGetListenerMask},
    {"audio_set_listener_mask", 1, F_AudioSetListenerMask},
    {"audio_get_listener_info", 1, F_AudioGetListenerInfo},
    {"audio_get_listener_count", 0, F_AudioGetListenerCount},
};

} // namespace

// The table is passed as a template argument, which works because it is a constexpr array with
// static storage. A new member needs just a wrapper and a row, with no change here.
void InitSoundFunctions() { RegisterFamily<kSoundFunctions>(); }
