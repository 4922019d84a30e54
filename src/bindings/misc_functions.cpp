// Events run from script, debug output, variables by name, native DLL calls, window handles, the
// clipboard, process priority and dates.
#include <string>

#include "bindings/builtin_args.h"
#include "bindings/date_routines.h"
#include "bindings/family.h"
#include "bindings/registry.h"
#include "foundation/command_line.h"
#include "foundation/console.h"
#include "platform/os_process.h"
#include "platform/window.h"
#include "render/d3d_device.h"
#include "runtime/event.h"
#include "runtime/object.h"
#include "script/error.h"
#include "script/variables.h"

namespace {

// ---- events run from script ------------------------------------------------------------------------

QV_BUILTIN(F_EventPerform) {
    // Argument 0 is the event type and argument 1 the number within it. No check for an instance
    // is made here, unlike the object form below.
    PerformEvent_Instance(self, other, ArgRound(argc, args, 0), ArgRound(argc, args, 1));
}

// User events sit ten places up in the numbering of ev_other, so user event 0 runs number 10 and
// user event 15 runs number 25.
QV_BUILTIN(F_EventUser) {
    // Widened to 64 bits before the addition, because 2147483647 + 10 would overflow a 32-bit int,
    // which is undefined. In 64 bits it is 2147483657, which the next line turns away.
    int64_t number = static_cast<int64_t>(ArgRound(argc, args, 0)) + 10;
    if (number > INT32_MAX) return; // no object has such an event
    PerformEvent_Instance(self, other, ev_other, static_cast<int>(number));
}

QV_BUILTIN(F_EventPerformObject) {
    // The handler is run on the calling instance, so without one there is nothing to do.
    if (!self) return;
    // Argument 0 names the object whose handler is wanted; the event type and number follow in
    // arguments 1 and 2.
    PerformEvent_Object(self, other, ArgRound(argc, args, 0), ArgRound(argc, args, 1),
                        ArgRound(argc, args, 2));
}

// The parent's handler of the event now running.
QV_BUILTIN(F_EventInherited) {
    // The starting object comes from the event context, not from self, so the parent is that of
    // the object recorded for the running event.
    const CObjectType* object = Object_FindByIndex(g_EventContext.objectIndex);
    // The null test on object has to come before its m_parentIndex is read. An object whose parent
    // does not exist makes the call do nothing, with no report.
    if (!self || !object || !Object_Exists(object->m_parentIndex)) return;
    PerformEvent_Object(self, other, object->m_parentIndex, g_EventContext.type, g_EventContext.number);
}

QV_BUILTIN(F_ShowDebugOverlay) {
    // Anything but exactly one real is ignored without a report, and the overlay keeps its state.
    if (argc != 1 || args[0].kind != VALUE_REAL) return;
    // 0.5 itself switches the overlay off, 0.51 switches it on. Both branches touch bit 0x2 alone,
    // so the other overlay flags survive.
    if (args[0].val > 0.5)
        g_CommandLine.debugOverlayFlags |= 0x2;
    else
        g_CommandLine.debugOverlayFlags &= ~0x2u;
}

// ---- variables by name -----------------------------------------------------------------------------

int VariableId(int argc, VMValue* args) {
    // holder has to live until the lookup is done, because the pointer from ArgText may refer to
    // its contents.
    std::string holder;
    const char* name = ArgText(argc, args, 0, &holder);
    return Code_Variable_GetId(name ? name : "");
}

// The packed index of the array forms from arguments first .. first + dims - 1; false (after the
// report) for an index the packed form cannot hold.
bool PackedIndex(int argc, VMValue* args, int first, int dims, int* packed) {
    // 64 bits are needed for strongly negative input: a first index of -2147483648 multiplied by
    // the row stride would overflow an int before the sign is dealt with at the end.
    int64_t index = 0;
    bool negative = false;
    for (int d = 0; d < dims; ++d) {
        int32_t i = ArgRound(argc, args, first + d);
        // 31999 is the last index accepted; 32000 is reported. The test covers each dimension on
        // its own, and the caller gives up without touching the variable.
        if (i > 31999) {
            ReportRuntimeError("Array index >= 32000", false);
            return false;
        }
        // The sign is remembered separately because the sum can hide it: indices (1, -1) pack to
        // kArrayRowStride - 1, a positive number. The loop goes on after a negative index, so (-1,
        // 40000) still gets the report.
        negative = negative || i < 0;
        // Row first, then column: (2, 5) becomes 2 * kArrayRowStride + 5, while a single index of
        // 7 stays 7.
        index = index * kArrayRowStride + i;
    }
    // A negative index stays out of range instead of reaching into the row before.
    *packed = negative ? -1 : static_cast<int>(index);
    // A negative index also ends here as a success, so the caller goes on to the variable call
    // with -1.
    return true;
}

// Gives the value to store, or a real 0 when the script passed too few arguments, so the setters
// always have a valid pointer to hand on.
VMValue* ValueArg(int argc, VMValue* args, int i) {
    // One static slot serves every call, so the returned pointer is good only until the next call.
    // It is refilled each time in case a callee wrote through the earlier pointer.
    static VMValue zero;
    zero = MakeReal(0);
    return i < argc ? &args[i] : &zero;
}

// Shared by the plain, one-index and two-index readers, with dims as 0, 1 or 2. The name is
// argument 0 and the indices start at argument 1. After an index error the result is left as it
// came in.
void GlobalGet(VMValue& result, int argc, VMValue* args, int dims) {
    int packed = kNoArrayIndex;
    if (dims && !PackedIndex(argc, args, 1, dims, &packed)) return;
    Variable_Global_GetValue(VariableId(argc, args), packed, &result);
}

// The value follows the indices, so its position is 1 + dims: argument 1 for a plain variable,
// argument 3 for a two-index one.
void GlobalSet(int argc, VMValue* args, int dims) {
    int packed = kNoArrayIndex;
    if (dims && !PackedIndex(argc, args, 1, dims, &packed)) return;
    Variable_Global_SetValue(VariableId(argc, args), packed, ValueArg(argc, args, 1 + dims));
}

void LocalGet(VMValue& result, CInstance* self, int argc, VMValue* args, int dims) {
    int packed = kNoArrayIndex;
    if (dims && !PackedIndex(argc, args, 1, dims, &packed)) return;
    // Tested after the index, so an index that is too large is reported even when there is no
    // instance to read from. Without an instance the result stays as it was.
    if (self) Variable_GetValue_Direct(self, VariableId(argc, args), packed, &result);
}

void LocalSet(CInstance* self, int argc, VMValue* args, int dims) {
    int packed = kNoArrayIndex;
    if (dims && !PackedIndex(argc, args, 1, dims, &packed)) return;
    // A read-only built-in variable refuses silently.
    if (self) Variable_SetValue_Direct(self, VariableId(argc, args), packed, ValueArg(argc, args, 1 + dims));
}

QV_BUILTIN(F_VariableGlobalExists) {
    // The existence test is a read whose value is thrown away. scratch starts as a real 0 so that
    // FreeValue gets a valid value even when the read finds nothing.
    VMValue scratch = MakeReal(0);
    bool found = Variable_Global_GetValue(VariableId(argc, args), kNoArrayIndex, &scratch);
    FreeValue(&scratch);
    ReturnReal(result, found ? 1 : 0);
}
// In these wrappers the last number is the count of array indices, which must agree with the
// argument count in kRest: name, indices and, for a setter, the value.
QV_BUILTIN(F_VariableGlobalGet) { GlobalGet(result, argc, args, 0); }
QV_BUILTIN(F_VariableGlobalArrayGet) { GlobalGet(result, argc, args, 1); }
QV_BUILTIN(F_VariableGlobalArray2Get) { GlobalGet(result, argc, args, 2); }
QV_BUILTIN(F_VariableGlobalSet) { GlobalSet(argc, args, 0); }
QV_BUILTIN(F_VariableGlobalArraySet) { GlobalSet(argc, args, 1); }
QV_BUILTIN(F_VariableGlobalArray2Set) { GlobalSet(argc, args, 2); }

QV_BUILTIN(F_VariableLocalExists) {
    // Without an instance this returns before the result is set, so no 0 is written for "not
    // found".
    if (!self) return;
    VMValue scratch = MakeReal(0);
    bool found = Variable_GetValue_Direct(self, VariableId(argc, args), kNoArrayIndex, &scratch);
    FreeValue(&scratch);
    ReturnReal(result, found ? 1 : 0);
}
QV_BUILTIN(F_VariableLocalGet) { LocalGet(result, self, argc, args, 0); }
QV_BUILTIN(F_VariableLocalArrayGet) { LocalGet(result, self, argc, args, 1); }
QV_BUILTIN(F_VariableLocalArray2Get) { LocalGet(result, self, argc, args, 2); }
QV_BUILTIN(F_VariableLocalSet) { LocalSet(self, argc, args, 0); }
QV_BUILTIN(F_VariableLocalArraySet) { LocalSet(self, argc, args, 1); }
QV_BUILTIN(F_VariableLocalArray2Set) { LocalSet(self, argc, args, 2); }

// ---- debug output ----------------------------------------------------------------------------------

// A string is printed as it is; any other value as its text form.
void F_ShowDebugMessage(VMValue&, CInstance*, CInstance*, int argc, VMValue* args) {
    if (argc < 1) {
        g_SecondConsole->Output("\n");
        return;
    }
    if (args[0].kind == VALUE_STRING) {
        // The text goes in as an argument and not as the format, so a percent sign in it prints as
        // it is. A null string prints an empty line, since %s must not be given a null pointer.
        g_SecondConsole->Output("%s\n", args[0].str ? args[0].str : "");
        return;
    }
    g_SecondConsole->Output("%s\n", ValueToString(args[0]).c_str());
}

// ---- window, device, priority and clipboard ---------------------------------------------------------

void ReturnPointer(VMValue& result, void* p) {
    // A null pointer is returned as VALUE_PTR too, not as a real 0.
    result.kind = VALUE_PTR;
    result.ptr = p;
}

// The SDL window; null without one.
QV_BUILTIN(F_WindowHandle) { ReturnPointer(result, Window_Handle()); }

// The GL context the device draws with (the device itself when it draws without one, as the
// recording device of tests); null before graphics start.
QV_BUILTIN(F_WindowDevice) {
    void* device = GR_D3D_Device();
    // The context is asked for only once a device exists, so before that the answer is null
    // whatever the window holds.
    void* context = device ? Window_GLContext() : nullptr;
    ReturnPointer(result, context ? context : device);
}

QV_BUILTIN(F_SetProgramPriority) { Process_SetPriority(ArgRound(argc, args, 0)); }

// Only a string changes the title bar; the stored caption stays.
QV_BUILTIN(F_SetApplicationTitle) {
    if (ArgKindIs(argc, args, 0, VALUE_STRING)) Window_SetTitle(args[0].str);
}

QV_BUILTIN(F_ClipboardHasText) { ReturnReal(result, Window_ClipboardHasText() ? 1 : 0); }
QV_BUILTIN(F_ClipboardGetText) { ReturnText(result, Window_GetClipboardText()); }

QV_BUILTIN(F_ClipboardSetText) {
    std::string holder;
    const char* text = ArgText(argc, args, 0, &holder);
    // A missing text is set as an empty string instead of passing null on.
    Window_SetClipboardText(text ? text : "");
}

// Kept apart from kRest because InitMiscFunctions registers the native call functions between the
// two tables.
constexpr BuiltinEntry kEvents[] = {
    {"event_inherited", 0, F_EventInherited},
    {"event_perform", 2, F_EventPerform},
    {"event_user", 1, F_EventUser},
    {"event_perform_object", 3, F_EventPerformObject},
};

// Each row gives the script name, the argument count and the function. The three date_current
// names share one function, so they give the same kind of value, date and time together.
constexpr BuiltinEntry kRest[] = {
    {"window_handle", 0, F_WindowHandle},
    {"window_device", 0, F_WindowDevice},
    {"show_debug_message", 1, F_ShowDebugMessage},
    {"show_debug_overlay", 1, F_ShowDebugOverlay},
    {"set_program_priority", 1, F_SetProgramPriority},
    {"set_application_title", 1, F_SetApplicationTitle},
    {"variable_global_exists", 1, F_VariableGlobalExists},
    {"variable_global_get", 1, F_VariableGlobalGet},
    {"variable_global_array_get", 2, F_VariableGlobalArrayGet},
    {"variable_global_array2_get", 3, F_VariableGlobalArray2Get},
    {"variable_global_set", 2, F_VariableGlobalSet},
    {"variable_global_array_set", 3, F_VariableGlobalArraySet},
    {"variable_global_array2_set", 4, F_VariableGlobalArray2Set},
    {"variable_local_exists", 1, F_VariableLocalExists},
    {"variable_local_get", 1, F_VariableLocalGet},
    {"variable_local_array_get", 2, F_VariableLocalArrayGet},
    {"variable_local_array2_get", 3, F_VariableLocalArray2Get},
    {"variable_local_set", 2, F_VariableLocalSet},
    {"variable_local_array_set", 3, F_VariableLocalArraySet},
    {"variable_local_array2_set", 4, F_VariableLocalArray2Set},
    {"clipboard_has_text", 0, F_ClipboardHasText},
    {"clipboard_set_text", 1, F_ClipboardSetText},
    {"clipboard_get_text", 0, F_ClipboardGetText},
    {"date_current_datetime", 0, F_DateCurrentDatetime},
    {"date_current_date", 0, F_DateCurrentDatetime},
    {"date_current_time", 0, F_DateCurrentDatetime},
    {"date_create_datetime", 6, F_DateCreateDatetime},
    {"date_create_date", 3, F_DateCreateDate},
    {"date_create_time", 3, F_DateCreateTime},
    {"date_valid_datetime", 6, F_DateValidDatetime},
    {"date_valid_date", 3, F_DateValidDate},
    {"date_valid_time", 3, F_DateValidTime},
    {"date_inc_year", 2, F_DateIncYear},
    {"date_inc_month", 2, F_DateIncMonth},
    {"date_inc_week", 2, F_DateIncWeek},
    {"date_inc_day", 2, F_DateIncDay},
    {"date_inc_hour", 2, F_DateIncHour},
    {"date_inc_minute", 2, F_DateIncMinute},
    {"date_inc_second", 2, F_DateIncSecond},
    {"date_get_year", 1, F_DateGetYear},
    {"date_get_month", 1, F_DateGetMonth},
    {"date_get_week", 1, F_DateGetWeek},
    {"date_get_day", 1, F_DateGetDay},
    {"date_get_hour", 1, F_DateGetHour},
    {"date_get_minute", 1, F_DateGetMinute},
    {"date_get_second", 1, F_DateGetSecond},
    {"date_get_weekday", 1, F_DateGetWeekday},
    {"date_get_day_of_year", 1, F_DateGetDayOfYear},
    {"date_get_hour_of_year", 1, F_DateGetHourOfYear},
    {"date_get_minute_of_year", 1, F_DateGetMinuteOfYear},
    {"date_get_second_of_year", 1, F_DateGetSecondOfYear},
    {"date_year_span", 2, F_DateYearSpan},
    {"date_month_span", 2, F_DateMonthSpan},
    {"date_week_span", 2, F_DateWeekSpan},
    {"date_day_span", 2, F_DateDaySpan},
    {"date_hour_span", 2, F_DateHourSpan},
    {"date_minute_span", 2, F_DateMinuteSpan},
    {"date_second_span", 2, F_DateSecondSpan},
    {"date_compare_datetime", 2, F_DateCompareDatetime},
    {"date_compare_date", 2, F_DateCompareDate},
    {"date_compare_time", 2, F_DateCompareTime},
    {"date_date_of", 1, F_DateDateOf},
    {"date_time_of", 1, F_DateTimeOf},
    {"date_datetime_string", 1, F_DateDatetimeString},
    {"date_date_string", 1, F_DateDateString},
    {"date_time_string", 1, F_DateTimeString},
    {"date_days_in_month", 1, F_DateDaysInMonth},
    {"date_days_in_year", 1, F_DateDaysInYear},
    {"date_leap_year", 1, F_DateLeapYear},
    {"date_is_today", 1, F_DateIsToday},
    {"date_set_timezone", 1, F_DateSetTimezone},
    {"date_get_timezone", 0, F_DateGetTimezone},
};

} // namespace

void InitMiscFunctions() {
    // The table is a template argument, which is why the tables are constexpr arrays at namespace
    // scope and not locals.
    RegisterFamily<kEvents>();
    if (!g_CommandLine.steamMode) InitExternalFunctions(); // native calls: left out in Steam mode
    RegisterFamily<kRest>();
}
