// Actions for sounds, rooms, alarms and timelines, messages, the game, resource replacement, the tests
// and scripts.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio/audio_engine.h"
#include "audio/audio_voice.h"
#include "audio/legacy_sound.h"
#include "bindings/action_args.h"
#include "bindings/action_routines.h"
#include "bindings/dialog_functions.h"
#include "bindings/game_routines.h"
#include "foundation/common.h"
#include "foundation/file_system.h"
#include "graphics/background.h"
#include "graphics/sprite.h"
#include "render/frame.h"
#include "runtime/dialog_requests.h"
#include "runtime/event.h"
#include "runtime/game_commands.h"
#include "runtime/game_save.h"
#include "runtime/input.h"
#include "runtime/object.h"
#include "runtime/room_change.h"
#include "runtime/room_draw.h"
#include "runtime/room_table.h"
#include "runtime/run_state.h"
#include "script/code.h"
#include "script/error.h"

using namespace action_args;

namespace {

// Chooses the layer for the sound actions: true sends them to the Audio_ functions, false to the
// older Sound_ functions.
bool Positional() { return Audio_GetSystem() == 1; }

// The older layer's sound, or the report that names the missing one.
CSound* LegacySound(int argc, const VMValue* args, const char* missing) {
    // The callers must test the result, because a missing sound is reported here and then returned
    // as null.
    int index = Round(argc, args, 0);
    if (!Sound_Exists(index)) {
        ReportRuntimeError(missing, false);
        return nullptr;
    }
    return Sound_Get(index);
}

bool IsNumber(const VMValue& v) {
    int kind = VMValue_Kind(v);
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64;
}

// Both checks of the replace actions: the resource, then the file by its name as given.
bool ReplaceAllowed(bool exists, const char* file) {
    // Stops at the first failed check, so at most one error is reported. Callers read the old
    // resource's settings only after this returns true, which is what makes the lookup by index
    // valid.
    if (!exists) {
        ReportRuntimeError("Trying to replace non-existing resource.", false);
        return false;
    }
    if (!File_Exists(file)) {
        ReportRuntimeError("File does not exist.", false);
        return false;
    }
    return true;
}

// The place tests of action_if_empty and action_if_collision: any instance, or only solid ones.
bool PlaceEmpty(CInstance* self, int argc, const VMValue* args) {
    // The position follows the relative flag. A nonzero third argument tests against any instance,
    // zero only against solid ones. Self is passed on unchecked, so the callers test it first.
    float x = X(self, argc, args, 0), y = Y(self, argc, args, 1);
    return Round(argc, args, 2) != 0 ? Command_PlaceEmpty(self, x, y) : Command_PlaceFree(self, x, y);
}

} // namespace

// Pads the exponent of %e output to three digits: 1234.5 prints as 1.234500e+03 and is returned as
// 1.234500e+003.
std::string Action_FormatExponent(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%e", value);
    // The engine's messages print the exponent with at least three digits, as games were shown them.
    std::string s = text;
    size_t e = s.find_first_of("eE");
    // Infinity and NaN print without an exponent and are returned as they are.
    if (e == std::string::npos || e + 2 > s.size()) return s;
    // Skips the letter and the sign, so the zeros go between the sign and the first digit.
    size_t digits = e + 2;
    while (s.size() - digits < 3) s.insert(digits, "0");
    return s;
}

// --- sounds --------------------------------------------------------------------------------------------

QV_BUILTIN(F_ActionSound) {
    if (Positional()) {
        Audio_PlaySimpleSound(Round(argc, args, 0), 1, Flag(argc, args, 1) ? 1 : 0);
        return;
    }
    CSound* s = LegacySound(argc, args, "Trying to play non-existing sound.");
    // The second argument is the loop flag. With audio off, GetSample is not called at all.
    if (s && !g_Audio.off) Sound_Play(s->fileName.c_str(), s->GetSample(), Flag(argc, args, 1));
}

QV_BUILTIN(F_ActionEndSound) {
    if (Positional()) {
        Audio_StopSound(Round(argc, args, 0));
        return;
    }
    CSound* s = LegacySound(argc, args, "Trying to stop non-existing sound.");
    if (s && !g_Audio.off) Sound_Stop(s->fileName.c_str(), s->GetSample());
}

QV_BUILTIN(F_ActionIfSound) {
    bool playing;
    if (Positional()) {
        playing = Audio_IsPlaying(Round(argc, args, 0));
    } else {
        int index = Round(argc, args, 0);
        // Unlike the play and stop actions, a missing sound is not reported here; it just counts
        // as not playing.
        CSound* s = Sound_Exists(index) ? Sound_Get(index) : nullptr;
        playing = s && !g_Audio.off && Sound_IsPlaying(s->fileName.c_str(), s->GetSample());
    }
    ReturnReal(result, playing ? 1 : 0);
}

// --- rooms (the transition argument is not used) -------------------------------------------------------

QV_BUILTIN(F_ActionAnotherRoom) { Command_GotoRoom(Round(argc, args, 0)); }
QV_BUILTIN(F_ActionCurrentRoom) { Command_RestartRoom(); }
QV_BUILTIN(F_ActionPreviousRoom) { Command_PreviousRoom(); }
QV_BUILTIN(F_ActionNextRoom) { Command_NextRoom(); }
QV_BUILTIN(F_ActionIfPreviousRoom) { ReturnReal(result, g_Run.currentRoomIndex != Room_First() ? 1 : 0); }
QV_BUILTIN(F_ActionIfNextRoom) { ReturnReal(result, g_Run.currentRoomIndex != Room_Last() ? 1 : 0); }

// --- alarms, sleeping and timelines ------------------------------------------------------------------

// A running alarm is added to while relative; a stopped one (-1) is set.
QV_BUILTIN(F_ActionSetAlarm) {
    if (!self) return;
    // The value comes first and the alarm number second.
    int alarm = Round(argc, args, 1), value = Round(argc, args, 0);
    int current = self->GetAlarm(alarm);
    // With a relative value of 5, an alarm at 10 becomes 15 and one at 0 becomes 5, since 0 still
    // counts as running; an alarm at -1 is set to 5 instead of 4.
    self->SetAlarm(alarm, Relative() && current >= 0 ? value + current : value);
}

QV_BUILTIN(F_ActionSleep) {
    // When the flag is set, the room is drawn and the frame finished before the pause, so the
    // screen shows the present state while the game waits. A new frame is started at once, so that
    // drawing after the sleep has an open frame to go into.
    if (Flag(argc, args, 1)) {
        Room_Draw();
        GR_D3D_Finish_Frame(true);
        GR_D3D_Start_Frame();
    }
    F_Sleep(result, self, other, argc, args);
}

QV_BUILTIN(F_ActionSetTimeline) {
    if (!self) return;
    // Always sets the timeline running, whereas F_ActionTimelineSet lets an argument decide. The
    // relative flag is not applied to the position here.
    self->i_timelineindex = Round(argc, args, 0);
    self->i_timelineposition = static_cast<float>(Round(argc, args, 1));
    self->i_timelinerunning = true;
}
QV_BUILTIN(F_ActionSetTimelinePosition) {
    if (!self) return;
    auto position = static_cast<float>(Round(argc, args, 0));
    self->i_timelineposition = Relative() ? self->i_timelineposition + position : position;
}
QV_BUILTIN(F_ActionSetTimelineSpeed) {
    if (self) self->i_timelinespeed = Value(self->i_timelinespeed, argc, args, 0);
}
QV_BUILTIN(F_ActionTimelineSet) {
    if (!self) return;
    self->i_timelineindex = Round(argc, args, 0);
    self->i_timelineposition = static_cast<float>(Round(argc, args, 1));
    // The argument is a choice, not a flag: 0 runs the timeline and any other number leaves it
    // stopped. Looping is the other way round, on only for exactly 1.
    self->i_timelinerunning = Round(argc, args, 2) == 0;
    self->i_timelineloop = Round(argc, args, 3) == 1;
}
QV_BUILTIN(F_ActionTimelineStart) {
    if (self) self->i_timelinerunning = true;
}
// Keeps the position, so a later start carries on from there; the stop action goes back to 0.
QV_BUILTIN(F_ActionTimelinePause) {
    if (self) self->i_timelinerunning = false;
}
QV_BUILTIN(F_ActionTimelineStop) {
    if (!self) return;
    self->i_timelineposition = 0;
    self->i_timelinerunning = false;
}

// --- messages and the game -----------------------------------------------------------------------------

QV_BUILTIN(F_ActionMessage) {
    // The result is 1 whether or not a box is shown.
    ReturnReal(result, 1);
    std::string text;
    bool shown = true;
    // Strings go through Dialog_Shown. Numbers are shown in exponent form, so 5 appears as
    // 5.000000e+000. Any other kind, or no argument, shows no box.
    if (const char* t = Text(argc, args, 0))
        text = Dialog_Shown(t);
    else if (argc > 0 && IsNumber(args[0]))
        text = Action_FormatExponent(ValueAsReal(args[0]));
    else
        shown = false; // no text at all
    if (shown) ShowMessage_Modal(Dialog_Caption(), text.c_str());
    // Input is cleared even when no box was shown.
    IO_Clear();
}

// Shows nothing; its one effect is to clear the input.
QV_BUILTIN(F_ActionShowInfo) { IO_Clear(); }
QV_BUILTIN(F_ActionShowVideo) { F_ShowVideo(result, self, other, argc, args); }
QV_BUILTIN(F_ActionEndGame) { Command_EndGame(); }
QV_BUILTIN(F_ActionRestartGame) { Command_RestartGame(); }
QV_BUILTIN(F_ActionSaveGame) { Run_SaveGame(TextOrEmpty(argc, args, 0)); }
QV_BUILTIN(F_ActionLoadGame) { Run_LoadGame(TextOrEmpty(argc, args, 0)); }

// --- replacing resources: the resource's own flags are kept ----------------------------------------------

QV_BUILTIN(F_ActionReplaceSprite) {
    int index = Round(argc, args, 0);
    const char* file = TextOrEmpty(argc, args, 1);
    if (!ReplaceAllowed(Sprite_Exists(index), file)) return;
    const CSprite* s = Sprite_Get(index);
    Sprite_Replace(index, file, Round(argc, args, 2), s->precise, s->transparent, s->smooth, s->preload, s->xOrigin,
                   s->yOrigin);
}

QV_BUILTIN(F_ActionReplaceSound) {
    int index = Round(argc, args, 0);
    const char* file = TextOrEmpty(argc, args, 1);
    if (!ReplaceAllowed(Sound_Exists(index), file)) return;
    // Passing on the old kind keeps, for example, background music as background music when its
    // file changes.
    const CSound* s = Sound_Get(index);
    Sound_Replace(index, file, s->kind, s->preload != 0);
}

QV_BUILTIN(F_ActionReplaceBackground) {
    int index = Round(argc, args, 0);
    const char* file = TextOrEmpty(argc, args, 1);
    if (!ReplaceAllowed(Background_Exists(index), file)) return;
    const CBackground* b = Background_Get(index);
    Background_Replace(index, file, b->transparent, b->smooth, b->preload);
}

// --- tests ---------------------------------------------------------------------------------------------

QV_BUILTIN(F_ActionIf) {
    // Copies the argument as it is, whatever its kind, without applying the 0.5 threshold of Flag.
    // With no arguments the result is left untouched.
    if (argc > 0) CopyValue(&result, &args[0]);
}

QV_BUILTIN(F_ActionIfEmpty) { ReturnReal(result, self && PlaceEmpty(self, argc, args) ? 1 : 0); }
// The opposite of F_ActionIfEmpty only while there is a self; without one, both answer 0.
QV_BUILTIN(F_ActionIfCollision) { ReturnReal(result, self && !PlaceEmpty(self, argc, args) ? 1 : 0); }

QV_BUILTIN(F_ActionIfObject) {
    bool meets = self && Command_PlaceMeeting(self, Round(argc, args, 0), X(self, argc, args, 1), Y(self, argc, args, 2));
    ReturnReal(result, meets ? 1 : 0);
}

QV_BUILTIN(F_ActionIfNumber) {
    int n = Command_InstanceNumber(Round(argc, args, 0));
    // Operation 1 is less and 2 greater, anything else equal: with 3 instances, a number of 5 and
    // operation 1 the result is 1.
    ReturnReal(result, Compare(n, Round(argc, args, 1), Round(argc, args, 2)) ? 1 : 0);
}

QV_BUILTIN(F_ActionIfQuestion) {
    std::string question = Dialog_Shown(TextOrEmpty(argc, args, 0));
    bool yes = ShowQuestion_Modal("", question.c_str());
    // The answer is already held in yes, so clearing the input cannot affect it.
    IO_Clear();
    ReturnReal(result, yes ? 1 : 0);
}

// 1001 of the sides x 1000 outcomes count, not 1000. The product is kept within the integer range.
QV_BUILTIN(F_ActionIfDice) {
    double sides = Real(argc, args, 0);
    // Written as a negation so that NaN also lands here. One side or fewer always succeeds.
    if (!(sides > 1)) {
        ReturnReal(result, 1);
        return;
    }
    // Limited while still a double, because converting a value beyond INT_MAX to int is undefined:
    // 3,000,000 sides would ask for 3,000,000,000 outcomes. Two sides give 2000, of which 1001
    // succeed.
    double outcomes = std::min(std::nearbyint(sides * 1000), static_cast<double>(INT_MAX));
    ReturnReal(result, Random_Int(static_cast<int>(outcomes)) <= 1000 ? 1 : 0);
}

QV_BUILTIN(F_ActionIfMouse) {
    int button = Round(argc, args, 0);
    // Buttons 1 to 3 pass while held and also when reported as released. Any other number turns
    // the test round and passes when no button is reported.
    bool test = button >= 1 && button <= 3 ? IO_ButtonDown(0, button) || IO_ButtonReleased(0, button)
                                           : IO_GetMouseButton(0) == 0;
    ReturnReal(result, test ? 1 : 0);
}

QV_BUILTIN(F_ActionIfVariable) {
    // Both operands must be strings or both numbers. A mixed pair is reported and leaves the
    // result unwritten.
    bool strings = argc > 1 && VMValue_Kind(args[0]) == VALUE_STRING && VMValue_Kind(args[1]) == VALUE_STRING;
    bool numbers = argc > 1 && IsNumber(args[0]) && IsNumber(args[1]);
    if (!strings && !numbers) {
        ReportRuntimeError("Cannot compare arguments.", false);
        return;
    }
    // Both kinds are reduced to a signed difference, so one switch serves them: "a" against "b" is
    // negative and 7 against 4 gives 3. Equality means a difference of exactly 0, with no
    // tolerance for rounding.
    double difference;
    if (strings) {
        const char* a = args[0].str ? args[0].str : "";
        const char* b = args[1].str ? args[1].str : "";
        difference = std::strcmp(a, b); // strcmp compares unsigned bytes
    } else {
        difference = ValueAsReal(args[0]) - ValueAsReal(args[1]);
    }
    bool holds;
    switch (Round(argc, args, 2)) {
    case 1: holds = difference < 0; break;
    case 2: holds = difference > 0; break;
    case 3: holds = difference <= 0; break;
    case 4: holds = difference >= 0; break;
    default: holds = difference == 0; break;
    }
    ReturnReal(result, holds ? 1 : 0);
}

// --- scripts and inheritance -------------------------------------------------------------------------

QV_BUILTIN(F_ActionExecuteScript) {
    int script = Round(argc, args, 0);
    if (!Script_Exists(script)) {
        ReportRuntimeError("Trying to execute non-existing script.", false);
        return;
    }
    // The script receives five arguments however many the action was given. With argc 3, the first
    // two come from args[1] and args[2] and the other three stay 0; args[0] is the script index
    // and is not passed.
    constexpr int kPassed = 5;
    VMValue passed[kPassed];
    for (int i = 0; i < kPassed; ++i) {
        passed[i] = MakeReal(0);
        if (i + 1 < argc) CopyValue(&passed[i], &args[i + 1]);
    }
    // The count is global, so it is put back afterwards; otherwise a calling script would see 5
    // instead of its own count.
    int savedCount = g_ArgumentCount;
    g_ArgumentCount = kPassed;
    bool ok = Script_Execute(script, self, other, kPassed, &result, passed);
    g_ArgumentCount = savedCount;
    if (!ok) ReportRuntimeError(Code_ErrorText ? Code_ErrorText : "", false);
    // The copies are released after success and failure alike, since the failure path only
    // reports.
    for (VMValue& v : passed) FreeValue(&v);
}

// The parent's handler of the event now running, when the object and its parent exist.
QV_BUILTIN(F_ActionInherited) {
    // The parent is looked up from the event context's object and not from self's own, which
    // matters when the running handler was itself inherited.
    const CObjectType* object = Object_FindByIndex(g_EventContext.objectIndex);
    if (self && object && Object_Exists(object->m_parentIndex))
        PerformEvent_Object(self, other, object->m_parentIndex, g_EventContext.type, g_EventContext.number);
}
