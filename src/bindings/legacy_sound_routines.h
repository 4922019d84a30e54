// The older sound layer's built-ins, CD audio, MCI_command and recording: shared by the sound family
// and the sound rows of the resource family.
#pragma once

#include "bindings/builtin_args.h"

// Script calls arrive here through one shared signature: arguments come in as argc and args, and
// an answer goes out through result. The playback group acts only while the older layer serves the
// game, except F_SoundLookUpAndPrepare, which skips that test.
QV_BUILTIN(F_SoundPlay);
QV_BUILTIN(F_SoundLoop);
QV_BUILTIN(F_SoundStop);
QV_BUILTIN(F_SoundStopAll);
QV_BUILTIN(F_SoundIsPlaying);
QV_BUILTIN(F_SoundVolume);
QV_BUILTIN(F_SoundFade);
QV_BUILTIN(F_SoundGlobalVolume);
QV_BUILTIN(F_SoundPrepareOnly);
QV_BUILTIN(F_SoundLookUpAndPrepare);
QV_BUILTIN(F_SoundNothing);

// None of these depends on the selected sound engine.
QV_BUILTIN(F_CDInit);
QV_BUILTIN(F_CDPresent);
QV_BUILTIN(F_CDNumber);
QV_BUILTIN(F_CDPlaying);
QV_BUILTIN(F_CDPaused);
QV_BUILTIN(F_CDTrack);
QV_BUILTIN(F_CDLength);
QV_BUILTIN(F_CDTrackLength);
QV_BUILTIN(F_CDPosition);
QV_BUILTIN(F_CDTrackPosition);
QV_BUILTIN(F_CDPlay);
QV_BUILTIN(F_CDStop);
QV_BUILTIN(F_CDPause);
QV_BUILTIN(F_CDResume);
QV_BUILTIN(F_CDSetPosition);
QV_BUILTIN(F_CDSetTrackPosition);
QV_BUILTIN(F_CDOpenDoor);
QV_BUILTIN(F_CDCloseDoor);

QV_BUILTIN(F_MCICommand);

QV_BUILTIN(F_AudioStartRecording);
QV_BUILTIN(F_AudioStopRecording);
QV_BUILTIN(F_AudioGetRecorderCount);
QV_BUILTIN(F_AudioGetRecorderInfo);

QV_BUILTIN(F_SoundName);
QV_BUILTIN(F_SoundExists);
QV_BUILTIN(F_SoundGetKind);
QV_BUILTIN(F_SoundGetPreload);
// This and the next four do nothing while Audio_GetSystem() is 1.
QV_BUILTIN(F_SoundDiscard);
QV_BUILTIN(F_SoundRestore);
QV_BUILTIN(F_SoundAdd);
QV_BUILTIN(F_SoundReplace);
QV_BUILTIN(F_SoundDelete);
