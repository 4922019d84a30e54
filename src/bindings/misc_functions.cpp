// Events run from script, debug output, variables by name, native DLL calls, window handles, the
// clipboard, process priority and dates.
#include "bindings/family.h"
#include "bindings/registry.h"
#include "foundation/console.h"
#include "runtime/command_line.h"

namespace {

// A string is printed as it is; any other value as its text form.
void F_ShowDebugMessage(VMValue&, CInstance*, CInstance*, int argc, VMValue* args) {
    if (argc < 1) {
        g_SecondConsole->Output("\n");
        return;
    }
    if (args[0].kind == VALUE_STRING) {
        g_SecondConsole->Output("%s\n", args[0].str ? args[0].str : "");
        return;
    }
    g_SecondConsole->Output("%s\n", ValueToString(args[0]).c_str());
}

constexpr BuiltinEntry kEvents[] = {
    {"event_inherited", 0},
    {"event_perform", 2},
    {"event_user", 1},
    {"event_perform_object", 3},
};

// Native DLL calls: left out in Steam mode.
constexpr BuiltinEntry kExternal[] = {
    {"external_define", -1}, {"external_call", -1},   {"external_free", 1},  {"external_define0", 3},
    {"external_call0", 1},   {"external_define1", 4}, {"external_call1", 2}, {"external_define2", 5},
    {"external_call2", 3},   {"external_define3", 6}, {"external_call3", 4}, {"external_define4", 7},
    {"external_call4", 5},   {"external_define5", 3}, {"external_call5", 6}, {"external_define6", 3},
    {"external_call6", 7},   {"external_define7", 3}, {"external_call7", 8}, {"external_define8", 3},
    {"external_call8", 9},
};

constexpr BuiltinEntry kRest[] = {
    {"window_handle", 0},
    {"window_device", 0},
    {"show_debug_message", 1, F_ShowDebugMessage},
    {"show_debug_overlay", 1},
    {"set_program_priority", 1},
    {"set_application_title", 1},
    {"variable_global_exists", 1},
    {"variable_global_get", 1},
    {"variable_global_array_get", 2},
    {"variable_global_array2_get", 3},
    {"variable_global_set", 2},
    {"variable_global_array_set", 3},
    {"variable_global_array2_set", 4},
    {"variable_local_exists", 1},
    {"variable_local_get", 1},
    {"variable_local_array_get", 2},
    {"variable_local_array2_get", 3},
    {"variable_local_set", 2},
    {"variable_local_array_set", 3},
    {"variable_local_array2_set", 4},
    {"clipboard_has_text", 0},
    {"clipboard_set_text", 1},
    {"clipboard_get_text", 0},
    {"date_current_datetime", 0},
    {"date_current_date", 0},
    {"date_current_time", 0},
    {"date_create_datetime", 6},
    {"date_create_date", 3},
    {"date_create_time", 3},
    {"date_valid_datetime", 6},
    {"date_valid_date", 3},
    {"date_valid_time", 3},
    {"date_inc_year", 2},
    {"date_inc_month", 2},
    {"date_inc_week", 2},
    {"date_inc_day", 2},
    {"date_inc_hour", 2},
    {"date_inc_minute", 2},
    {"date_inc_second", 2},
    {"date_get_year", 1},
    {"date_get_month", 1},
    {"date_get_week", 1},
    {"date_get_day", 1},
    {"date_get_hour", 1},
    {"date_get_minute", 1},
    {"date_get_second", 1},
    {"date_get_weekday", 1},
    {"date_get_day_of_year", 1},
    {"date_get_hour_of_year", 1},
    {"date_get_minute_of_year", 1},
    {"date_get_second_of_year", 1},
    {"date_year_span", 2},
    {"date_month_span", 2},
    {"date_week_span", 2},
    {"date_day_span", 2},
    {"date_hour_span", 2},
    {"date_minute_span", 2},
    {"date_second_span", 2},
    {"date_compare_datetime", 2},
    {"date_compare_date", 2},
    {"date_compare_time", 2},
    {"date_date_of", 1},
    {"date_time_of", 1},
    {"date_datetime_string", 1},
    {"date_date_string", 1},
    {"date_time_string", 1},
    {"date_days_in_month", 1},
    {"date_days_in_year", 1},
    {"date_leap_year", 1},
    {"date_is_today", 1},
    {"date_set_timezone", 1},
    {"date_get_timezone", 0},
};

} // namespace

void InitMiscFunctions() {
    RegisterFamily<kEvents>();
    if (!g_CommandLine.steamMode) RegisterFamily<kExternal>();
    RegisterFamily<kRest>();
}
