// The script, path and timeline groups of the resource family.
#include "bindings/resource_routines.h"
#include "foundation/console.h"
#include "foundation/memory.h"
#include "runtime/path.h"
#include "runtime/timeline.h"
#include "script/code.h"
#include "script/error.h"

namespace {

// Rounds argument i to an index and looks the path up. The pointer is null for a missing path,
// which callers test.
CPath* PathArg(int argc, const VMValue* args, int i) { return Path_Get(ArgRound(argc, args, i)); }
// The same for timelines. There is no shared getter or edit helper for them, so each timeline
// routine tests the pointer itself.
CTimeLine* TimeLineArg(int argc, const VMValue* args, int i) { return TimeLine_Get(ArgRound(argc, args, i)); }

// Shared body of the path getters. It passes argc and args on to get, so the lambdas need no
// captures to read further arguments. A missing path gives -1, which is also a possible
// coordinate, so only path_exists can tell the two apart.
template <typename Get> void PathField(VMValue& result, int argc, const VMValue* args, Get get) {
    CPath* p = PathArg(argc, args, 0);
    ReturnReal(result, p ? static_cast<double>(get(*p, argc, args)) : -1.0);
}

// Runs an edit on an existing path; nothing for a missing one.
template <typename Edit> void PathEdit(int argc, const VMValue* args, Edit edit) {
    if (CPath* p = PathArg(argc, args, 0)) edit(*p);
}

} // namespace

// --- scripts ---------------------------------------------------------------------------------------

QV_BUILTIN(F_ScriptName) { ReturnText(result, Script_GetName(ArgRound(argc, args, 0))); }
QV_BUILTIN(F_ScriptExists) { ReturnReal(result, Script_Exists(ArgRound(argc, args, 0)) ? 1 : 0); }
// A missing script gives an empty string, so the result is text in both cases.
QV_BUILTIN(F_ScriptGetText) {
    CScript* s = Script_Get(ArgRound(argc, args, 0));
    if (!s) return ReturnText(result, "");
    ReturnBlock(result, s->GetSource());
}

// Runs in a fixed order: find the index, check the script, limit the arguments, run, report a
// failure, then replace the result. Nothing is run and the result stays as it was when the script
// does not exist.
QV_BUILTIN(F_ScriptExecute) {
    // Stays -1 when there is no argument or the first one is not a real, so such a call is left to
    // the existence check below.
    int index = -1;
    if (argc >= 1 && VMValue_Kind(args[0]) == VALUE_REAL) {
        // A whole index (the common case) is its own rounding: no library call per script_execute.
        double d = args[0].val;
        // The range tests come before the casts, because converting a double outside the int range
        // is undefined; NaN fails the first test. A value of 7.0 takes the short way and gives 7,
        // while 2.5 fails the comparison and is rounded to 2 by ArgRound.
        index = d >= 0 && d < 2147483647.0 && static_cast<double>(static_cast<int>(d)) == d ? static_cast<int>(d)
                                                                                           : ArgRound(argc, args, 0);
    }
    if (!Script_At(index))
        return ReportRuntimeError("Trying to execute non-existing script.", false);
    // The script's own cells take at most 15 arguments after its index (the call drops its own copies
    // afterwards, so they move rather than copy); the rest are dropped.
    int count = std::min(argc - 1, kArgumentSlotCount - 1);
    // Starts as real 0, which is what the caller receives if the run leaves the value unset.
    VMValue value = MakeReal(0);
    // args + 1 skips the script index, so the script's first argument is args[1]. A failure is
    // reported but does not return, so the result is still replaced below. An empty message covers
    // a null Code_ErrorText.
    if (!Script_ExecuteTaking(index, self, other, count, &value, args + 1))
        ReportRuntimeError(Code_ErrorText ? Code_ErrorText : "", false);
    // The old result is released before the new value is assigned. The other way round, the free
    // would hit the value just returned by the script.
    FreeValue(&result);
    result = value;
}

// --- paths -----------------------------------------------------------------------------------------

QV_BUILTIN(F_PathName) { ReturnText(result, Path_GetName(ArgRound(argc, args, 0))); }
QV_BUILTIN(F_PathExists) { ReturnReal(result, Path_Exists(ArgRound(argc, args, 0)) ? 1 : 0); }
QV_BUILTIN(F_PathGetLength) { PathField(result, argc, args, [](CPath& p, int, const VMValue*) { return p.GetLength(); }); }
QV_BUILTIN(F_PathGetKind) { PathField(result, argc, args, [](CPath& p, int, const VMValue*) { return p.GetKind(); }); }
QV_BUILTIN(F_PathGetClosed) {
    PathField(result, argc, args, [](CPath& p, int, const VMValue*) { return p.GetClosed() ? 1 : 0; });
}
QV_BUILTIN(F_PathGetPrecision) {
    PathField(result, argc, args, [](CPath& p, int, const VMValue*) { return p.GetPrecision(); });
}
QV_BUILTIN(F_PathGetNumber) { PathField(result, argc, args, [](CPath& p, int, const VMValue*) { return p.GetNumber(); }); }
// Argument 1 is a point number, rounded to an integer. The y and speed getters fetch the same
// point and differ only in the field they read.
QV_BUILTIN(F_PathGetPointX) {
    PathField(result, argc, args, [](CPath& p, int n, const VMValue* a) { return p.GetPoint(ArgRound(n, a, 1)).x; });
}
QV_BUILTIN(F_PathGetPointY) {
    PathField(result, argc, args, [](CPath& p, int n, const VMValue* a) { return p.GetPoint(ArgRound(n, a, 1)).y; });
}
QV_BUILTIN(F_PathGetPointSpeed) {
    PathField(result, argc, args,
              [](CPath& p, int n, const VMValue* a) { return p.GetPoint(ArgRound(n, a, 1)).speed; });
}
QV_BUILTIN(F_PathGetX) {
    PathField(result, argc, args,
              [](CPath& p, int n, const VMValue* a) { return p.GetX(ArgSingle(n, a, 1)); });
}
QV_BUILTIN(F_PathGetY) {
    PathField(result, argc, args,
              [](CPath& p, int n, const VMValue* a) { return p.GetY(ArgSingle(n, a, 1)); });
}
QV_BUILTIN(F_PathGetSpeed) {
    PathField(result, argc, args,
              [](CPath& p, int n, const VMValue* a) { return p.GetSpeed(ArgSingle(n, a, 1)); });
}
QV_BUILTIN(F_PathSetKind) { PathEdit(argc, args, [&](CPath& p) { p.SetKind(ArgRound(argc, args, 1)); }); }
QV_BUILTIN(F_PathSetClosed) { PathEdit(argc, args, [&](CPath& p) { p.SetClosed(ArgReal(argc, args, 1) >= 0.5); }); }
QV_BUILTIN(F_PathSetPrecision) { PathEdit(argc, args, [&](CPath& p) { p.SetPrecision(ArgRound(argc, args, 1)); }); }
QV_BUILTIN(F_PathAdd) { ReturnReal(result, Path_Add()); }
// Checks the source first, so a missing path is reported and the result stays untouched instead of
// receiving an index.
QV_BUILTIN(F_PathDuplicate) {
    int index = ArgRound(argc, args, 0);
    if (!Path_Exists(index)) return ReportRuntimeError("Trying to duplicate non-existing path.", false);
    ReturnReal(result, Path_Duplicate(index));
}
QV_BUILTIN(F_PathAssign) {
    if (!Path_Assign(ArgRound(argc, args, 0), ArgRound(argc, args, 1)))
        ReportRuntimeError("Error assigning a path.", false);
}
// The first path is changed and the second is only the source. Unlike the edits made through
// PathEdit, either one missing is reported, with its own message, and nothing is appended.
QV_BUILTIN(F_PathAppend) {
    CPath* to = PathArg(argc, args, 0);
    if (!to) return ReportRuntimeError("Appending to non-existing path.", false);
    CPath* from = PathArg(argc, args, 1);
    if (!from) return ReportRuntimeError("Appending a non-existing path.", false);
    to->Append(*from);
}
// Relies on Path_Delete to say whether the path was there, so the result is either 1 or left
// unset.
QV_BUILTIN(F_PathDelete) {
    if (!Path_Delete(ArgRound(argc, args, 0))) return ReportRuntimeError("Trying to delete non-existing path.", false);
    ReturnReal(result, 1);
}
QV_BUILTIN(F_PathAddPoint) {
    PathEdit(argc, args, [&](CPath& p) {
        p.AddPoint(ArgSingle(argc, args, 1), ArgSingle(argc, args, 2), ArgSingle(argc, args, 3));
    });
}
QV_BUILTIN(F_PathInsertPoint) {
    PathEdit(argc, args, [&](CPath& p) {
        // The point number takes position 1, which moves the three point values to 2, 3 and 4;
        // path_add_point reads them from 1, 2 and 3. path_change_point uses this same layout.
        p.InsertPoint(ArgRound(argc, args, 1), ArgSingle(argc, args, 2), ArgSingle(argc, args, 3),
                      ArgSingle(argc, args, 4));
    });
}
QV_BUILTIN(F_PathChangePoint) {
    PathEdit(argc, args, [&](CPath& p) {
        p.ChangePoint(ArgRound(argc, args, 1), ArgSingle(argc, args, 2), ArgSingle(argc, args, 3),
                      ArgSingle(argc, args, 4));
    });
}
QV_BUILTIN(F_PathDeletePoint) { PathEdit(argc, args, [&](CPath& p) { p.DeletePoint(ArgRound(argc, args, 1)); }); }
QV_BUILTIN(F_PathClearPoints) { PathEdit(argc, args, [](CPath& p) { p.ClearPoints(); }); }
QV_BUILTIN(F_PathReverse) { PathEdit(argc, args, [](CPath& p) { p.Reverse(); }); }
QV_BUILTIN(F_PathMirror) { PathEdit(argc, args, [](CPath& p) { p.Mirror(); }); }
QV_BUILTIN(F_PathFlip) { PathEdit(argc, args, [](CPath& p) { p.Flip(); }); }
QV_BUILTIN(F_PathRotate) {
    PathEdit(argc, args, [&](CPath& p) { p.Rotate(ArgSingle(argc, args, 1)); });
}
QV_BUILTIN(F_PathRescale) {
    PathEdit(argc, args, [&](CPath& p) { p.Rescale(ArgSingle(argc, args, 1), ArgSingle(argc, args, 2)); });
}
QV_BUILTIN(F_PathShift) {
    PathEdit(argc, args, [&](CPath& p) { p.Shift(ArgSingle(argc, args, 1), ArgSingle(argc, args, 2)); });
}

// --- timelines -------------------------------------------------------------------------------------

QV_BUILTIN(F_TimeLineName) { ReturnText(result, TimeLine_GetName(ArgRound(argc, args, 0))); }
QV_BUILTIN(F_TimeLineExists) { ReturnReal(result, TimeLine_Exists(ArgRound(argc, args, 0)) ? 1 : 0); }
QV_BUILTIN(F_TimeLineAdd) { ReturnReal(result, TimeLine_Add()); }
// Existence is tested first, so the message is only for a missing timeline. A deletion that fails
// for another reason gives 0 without a message.
QV_BUILTIN(F_TimeLineDelete) {
    int index = ArgRound(argc, args, 0);
    if (!TimeLine_Exists(index)) return ReportRuntimeError("Trying to delete non-existing timeline.", false);
    ReturnReal(result, TimeLine_Delete(index) ? 1 : 0);
}
QV_BUILTIN(F_TimeLineMomentClear) {
    if (CTimeLine* t = TimeLineArg(argc, args, 0)) t->DeleteMoment(ArgRound(argc, args, 1));
}
// Empties the timeline but does not delete it, so its index can still be filled again.
QV_BUILTIN(F_TimeLineClear) {
    if (CTimeLine* t = TimeLineArg(argc, args, 0)) t->Clear();
}
// Only prints a notice; adding a moment is done by timeline_moment_add_script.
QV_BUILTIN(F_TimeLineMomentAdd) { g_MainConsole->Output("timeline_moment_add :: deprecated function\n"); }
QV_BUILTIN(F_TimeLineMomentAddScript) {
    CTimeLine* t = TimeLineArg(argc, args, 0);
    if (!t) return;
    int step = ArgRound(argc, args, 1), script = ArgRound(argc, args, 2);
    // A negative position means the step has no moment yet. Testing first keeps one moment per
    // step: adding script 4 and then script 9 at step 30 inserts the moment once and then replaces
    // its script with 9.
    if (t->FindMoment(step) < 0)
        t->InsertMomentScript(step, script);
    else
        t->SetMomentScript(step, script);
}
// A missing timeline leaves the result untouched, unlike the path getters, which give -1.
QV_BUILTIN(F_TimeLineSize) {
    if (CTimeLine* t = TimeLineArg(argc, args, 0)) ReturnReal(result, t->GetMomentCount());
}
QV_BUILTIN(F_TimeLineMaxMoment) {
    CTimeLine* t = TimeLineArg(argc, args, 0);
    // Takes the last moment as the latest, which depends on the moments being kept in rising time
    // order. With moments at 0, 10 and 45 the count is 3, so entry 2 is read and gives 45. The
    // count test keeps an empty timeline from asking for entry -1.
    if (t && t->GetMomentCount() > 0) ReturnReal(result, t->GetMomentTime(t->GetMomentCount() - 1));
}
