// The older sound layer's built-ins, CD audio, MCI_command and recording.
#include <string>

#include "audio/audio_engine.h"
#include "audio/audio_recorder.h"
#include "audio/audio_sound.h"
#include "audio/cd_audio.h"
#include "audio/legacy_sound.h"
#include "bindings/check_args.h"
#include "bindings/legacy_sound_routines.h"
#include "platform/mci.h"
#include "script/error.h"

namespace {

// The older layer serves the game: audio is on and the positional engine is not selected.
bool LegacyOn() { return !g_Audio.off && !g_Audio.newEngine; }

// The index is argument 0, rounded. A missing sound is reported here once and comes back as null,
// so each caller only has to test the pointer before using it.
CSound* LookUp(int argc, const VMValue* args) {
    CSound* s = Sound_Get(ArgRound(argc, args, 0));
    if (!s) ReportRuntimeError("Sound does not exist.", false);
    return s;
}

// The sound for the members that test the engine first: none, silently, when the layer is not in use.
CSound* Legacy(int argc, const VMValue* args) { return LegacyOn() ? LookUp(argc, args) : nullptr; }

// The shared body of play and loop, which differ only in the flag handed to Sound_Play. GetSample
// comes first because the slot it returns is needed both to start the sound and to set its volume.
void PlayLegacy(int argc, const VMValue* args, bool loop) {
    if (CSound* s = Legacy(argc, args)) {
        int slot = s->GetSample();
        Sound_Play(s->fileName.c_str(), slot, loop);
        // The volume kept in the sound is applied again at each start, so a level set through
        // F_SoundVolume carries over to later plays, while a level reached by F_SoundFade does
        // not.
        Sound_SetVolume(slot, s->volume, 1);
    }
}

} // namespace

QV_BUILTIN(F_SoundPlay) { PlayLegacy(argc, args, false); }
QV_BUILTIN(F_SoundLoop) { PlayLegacy(argc, args, true); }
QV_BUILTIN(F_SoundStop) {
    if (CSound* s = Legacy(argc, args)) Sound_Stop(s->fileName.c_str(), s->GetSample());
}
// Needs no sound index, so it tests the engine itself instead of going through Legacy.
QV_BUILTIN(F_SoundStopAll) {
    if (LegacyOn()) Sound_StopAll();
}
// Asks Sound_Get directly rather than Legacy, so an unknown index answers 0 without an error, as
// does a game served by the other engine.
QV_BUILTIN(F_SoundIsPlaying) {
    CSound* s = LegacyOn() ? Sound_Get(ArgRound(argc, args, 0)) : nullptr;
    ReturnReal(result, s && Sound_IsPlaying(s->fileName.c_str(), s->GetSample()) ? 1 : 0);
}
QV_BUILTIN(F_SoundVolume) {
    if (CSound* s = Legacy(argc, args)) {
        // Stored as well as applied, because PlayLegacy reads this field the next time the sound
        // starts.
        s->volume = ArgReal(argc, args, 1);
        Sound_SetVolume(s->GetSample(), s->volume, 1);
    }
}
// Passes the caller's rounded third argument where F_SoundVolume passes 1, and leaves s->volume as
// it was.
QV_BUILTIN(F_SoundFade) {
    if (CSound* s = Legacy(argc, args)) Sound_SetVolume(s->GetSample(), ArgReal(argc, args, 1), ArgRound(argc, args, 2));
}
QV_BUILTIN(F_SoundGlobalVolume) {
    if (LegacyOn()) Sound_SetGlobalVolume(ArgReal(argc, args, 0));
}
// Pan, effects and the 3D position: the sample is prepared, nothing else happens.
QV_BUILTIN(F_SoundPrepareOnly) {
    if (CSound* s = Legacy(argc, args)) s->GetSample();
}
// The other 3D members look the sound up whichever engine serves the game.
QV_BUILTIN(F_SoundLookUpAndPrepare) {
    if (CSound* s = LookUp(argc, args)) s->GetSample();
}
// Reads no argument and does not write result, so the caller keeps whatever result held before.
QV_BUILTIN(F_SoundNothing) {}

// The CD routines forward straight to the CD layer without testing LegacyOn, so the choice of
// sound engine does not hold them back.
QV_BUILTIN(F_CDInit) { CD_Init(); }
QV_BUILTIN(F_CDPresent) { ReturnReal(result, CD_Present() ? 1 : 0); }
QV_BUILTIN(F_CDNumber) { ReturnReal(result, CD_Number()); }
QV_BUILTIN(F_CDPlaying) { ReturnReal(result, CD_Playing() ? 1 : 0); }
QV_BUILTIN(F_CDPaused) { ReturnReal(result, CD_Paused() ? 1 : 0); }
QV_BUILTIN(F_CDTrack) { ReturnReal(result, CD_Track()); }
QV_BUILTIN(F_CDLength) { ReturnReal(result, CD_Length()); }
QV_BUILTIN(F_CDTrackLength) { ReturnReal(result, CD_TrackLength(ArgRound(argc, args, 0))); }
QV_BUILTIN(F_CDPosition) { ReturnReal(result, CD_Position()); }
QV_BUILTIN(F_CDTrackPosition) { ReturnReal(result, CD_TrackPosition()); }
QV_BUILTIN(F_CDPlay) { CD_Play(ArgRound(argc, args, 0), ArgRound(argc, args, 1)); }
QV_BUILTIN(F_CDStop) { CD_Stop(); }
QV_BUILTIN(F_CDPause) { CD_Pause(); }
QV_BUILTIN(F_CDResume) { CD_Resume(); }
QV_BUILTIN(F_CDSetPosition) { CD_SetPosition(ArgRound(argc, args, 0)); }
QV_BUILTIN(F_CDSetTrackPosition) { CD_SetTrackPosition(ArgRound(argc, args, 0)); }
QV_BUILTIN(F_CDOpenDoor) { CD_OpenDoor(); }
QV_BUILTIN(F_CDCloseDoor) { CD_CloseDoor(); }

// Only a string is a command: any other value sends nothing.
QV_BUILTIN(F_MCICommand) {
    // Zero-filled so that the answer is an empty text when no command is sent. Its size must stay
    // in step with the 256 passed to Mci_SendString.
    char reply[256] = {};
    if (argc >= 1 && VMValue_Kind(args[0]) == VALUE_STRING && args[0].str) Mci_SendString(args[0].str, reply, 256);
    ReturnText(result, reply);
}

// A refused argument answers -1, the operations' own failure: 0 would name recorder 0 (or map 0).
QV_BUILTIN(F_AudioStartRecording) {
    // The failure answer is written before the check, so it stands when CheckArgs refuses; an
    // accepted call overwrites it with the operation's own answer.
    ReturnReal(result, -1);
    if (CheckArgs(argc, args, {VALUE_REAL})) ReturnReal(result, Audio_StartRecording(ArgRound(argc, args, 0)));
}
QV_BUILTIN(F_AudioStopRecording) {
    ReturnReal(result, -1);
    if (CheckArgs(argc, args, {VALUE_REAL})) ReturnReal(result, Audio_StopRecording(ArgRound(argc, args, 0)));
}
QV_BUILTIN(F_AudioGetRecorderCount) { ReturnReal(result, Audio_GetRecorderCount()); }
QV_BUILTIN(F_AudioGetRecorderInfo) {
    ReturnReal(result, -1);
    if (CheckArgs(argc, args, {VALUE_REAL})) ReturnReal(result, Audio_GetRecorderInfo(ArgRound(argc, args, 0)));
}

// The resource rows.
QV_BUILTIN(F_SoundName) { ReturnText(result, Sound_GetName(ArgRound(argc, args, 0))); }
QV_BUILTIN(F_SoundExists) {
    int index = ArgRound(argc, args, 0);
    // The index is looked up in the table of the active system: system 1 has its own, and any
    // other value means the older sounds.
    ReturnReal(result, (Audio_GetSystem() == 1 ? Audio_Exists(index) : Sound_Exists(index)) ? 1 : 0);
}
QV_BUILTIN(F_SoundGetKind) {
    CSound* s = Sound_Get(ArgRound(argc, args, 0));
    // A missing sound answers -1 and reports nothing, unlike the members that go through LookUp.
    ReturnReal(result, s ? s->kind : -1);
}
QV_BUILTIN(F_SoundGetPreload) {
    CSound* s = Sound_Get(ArgRound(argc, args, 0));
    ReturnReal(result, s ? s->preload : -1);
}
QV_BUILTIN(F_SoundDiscard) {
    // While system 1 is active this and the other changing resource rows return at once, with no
    // error and with result untouched.
    if (Audio_GetSystem() == 1) return;
    if (CSound* s = Sound_Get(ArgRound(argc, args, 0))) s->Discard();
}
QV_BUILTIN(F_SoundRestore) {
    if (Audio_GetSystem() == 1) return;
    // The counterpart of F_SoundDiscard: it prepares the sound again. An unknown index is ignored
    // in both.
    if (CSound* s = Sound_Get(ArgRound(argc, args, 0))) s->Prepare();
}
QV_BUILTIN(F_SoundAdd) {
    if (Audio_GetSystem() == 1) return;
    // Declared outside the call because the text ArgText returns may live in it; it has to last
    // until Sound_Add has finished.
    std::string holder;
    const char* name = ArgText(argc, args, 0, &holder);
    ReturnReal(result, Sound_Add(name ? name : "", ArgRound(argc, args, 1), ArgHalfOrMore(argc, args, 2)));
}
QV_BUILTIN(F_SoundReplace) {
    if (Audio_GetSystem() == 1) return;
    int index = ArgRound(argc, args, 0);
    // Checked before the other arguments are read, so a bad index gives one error and leaves both
    // result and the sound table alone.
    if (!Sound_Exists(index)) {
        ReportRuntimeError("Trying to replace non-existing sound.", false);
        return;
    }
    std::string holder;
    const char* name = ArgText(argc, args, 1, &holder);
    ReturnReal(result,
               Sound_Replace(index, name ? name : "", ArgRound(argc, args, 2), ArgHalfOrMore(argc, args, 3))
                   ? 1
                   : 0);
}
QV_BUILTIN(F_SoundDelete) {
    if (Audio_GetSystem() == 1) return;
    int index = ArgRound(argc, args, 0);
    // The error path returns before result is written; 0 is therefore the answer only when
    // Sound_Delete itself fails.
    if (!Sound_Exists(index)) {
        ReportRuntimeError("Trying to delete non-existing sound.", false);
        return;
    }
    ReturnReal(result, Sound_Delete(index) ? 1 : 0);
}
