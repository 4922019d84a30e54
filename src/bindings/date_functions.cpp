// Calendar dates as reals counting days since 1899-12-30 00:00 (the fraction is the time of day), over
// the C library's time functions. Only 1970-01-01 00:00:00 UTC to the end of the year 3000 is a date:
// the range of the platform games were made on, which this library would otherwise exceed.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <cwchar>
#include <locale.h>
#include <string>
#include <wchar.h>

#include "bindings/builtin_variables.h"
#include "bindings/date_routines.h"
#include "foundation/utf8_codec.h"
#include "script/builtins.h"
#include "script/vm.h"

namespace {

constexpr double kEpochDays = 25569;                 // 1970-01-01 00:00
constexpr int64_t kLastSecond = 32535215999;          // 3000-12-31 23:59:59 UTC
constexpr const char* kInvalidTime = "invalid time";

bool InRange(int64_t t) { return t >= 0 && t <= kLastSecond; }

// The half second keeps the way back to whole seconds exact.
double DateFromSeconds(int64_t t) { return (static_cast<double>(t) + 0.5) / 86400.0 + kEpochDays; }

int64_t SecondsFromDate(double date) {
    double s = (date - kEpochDays) * 86400.0;
    if (!(s > -9e18 && s < 9e18)) return -1; // NaN and the far outside: not a date
    return static_cast<int64_t>(s);
}

// Fields of a moment in the current mode (or in UTC); false outside the range.
bool BreakDown(int64_t t, std::tm* fields, bool utc = g_DateUseUtc) {
    if (!InRange(t)) return false;
    std::time_t tt = static_cast<std::time_t>(t);
    return utc ? gmtime_r(&tt, fields) != nullptr : localtime_r(&tt, fields) != nullptr;
}

bool DateFields(double date, std::tm* fields) { return BreakDown(SecondsFromDate(date), fields); }

// The moment of the fields (normalised by the library); -1 outside the range.
int64_t MakeSeconds(std::tm fields, bool utc = g_DateUseUtc) {
    std::time_t t = utc ? timegm(&fields) : mktime(&fields);
    return InRange(t) ? static_cast<int64_t>(t) : -1;
}

// A field from a real already brought to an int, less an offset, in 64 bits: the int readers give
// INT32_MIN for NaN and numbers past the int range, and such a field makes no date.
bool SetField(int* field, int32_t value, int offset) {
    int64_t v = static_cast<int64_t>(value) - offset;
    if (value == INT32_MIN || v < INT32_MIN || v > INT32_MAX) return false;
    *field = static_cast<int>(v);
    return true;
}

// The date of the fields, or the conversion refused when a field was no number (set false).
void FieldsOrFail(VMValue& result, std::tm fields, bool set = true) {
    fields.tm_isdst = -1;
    int64_t t = set ? MakeSeconds(fields) : -1;
    if (t < 0) {
        VM_Error("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
        return;
    }
    ReturnReal(result, DateFromSeconds(t));
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int month, int year) { // month 1-12
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValidDate(int64_t day, int64_t month, int64_t year) {
    return year >= 1970 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(static_cast<int>(month), static_cast<int>(year));
}

bool IsValidTime(int64_t hour, int64_t minute, int64_t second) {
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

int64_t SecondsIntoYear(int year, int month, int64_t day, int64_t hour, int64_t minute, int64_t second) {
    int64_t days = day - 1;
    for (int m = 1; m < month; ++m) days += DaysInMonth(m, year);
    return ((hour + 24 * days) * 60 + minute) * 60 + second;
}

// The validity members take only reals holding whole 32-bit numbers, exactly as many as they declare.
bool WholeArgs(int argc, VMValue* args, int count, int64_t* out) {
    if (argc != count) return false;
    for (int i = 0; i < count; ++i) {
        if (!ArgKindIs(argc, args, i, VALUE_REAL)) return false;
        double v = args[i].val;
        if (!(v >= INT32_MIN && v <= INT32_MAX) || v != std::trunc(v)) return false;
        out[i] = static_cast<int64_t>(v);
    }
    return true;
}

// Stepping works in UTC fields whatever the mode; a date outside the range gives 0.
template <int std::tm::*Field> void IncrementField(VMValue& result, double date, int64_t amount) {
    std::tm fields{};
    if (!BreakDown(SecondsFromDate(date), &fields, true)) return;
    int64_t value = static_cast<int64_t>(fields.*Field) + amount;
    if (value < INT32_MIN || value > INT32_MAX) return;
    fields.*Field = static_cast<int>(value);
    int64_t t = MakeSeconds(fields, true);
    if (t >= 0) ReturnReal(result, DateFromSeconds(t));
}

// A field reader: the value of read(fields) for the date in the current mode, 0 when it is no date.
template <typename Read> void Field(VMValue& result, int argc, VMValue* args, Read read) {
    std::tm fields{};
    if (DateFields(ArgReal(argc, args, 0), &fields)) ReturnReal(result, static_cast<double>(read(fields)));
}

int64_t YearSeconds(const std::tm& f, int dayOffset) {
    return SecondsIntoYear(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday + dayOffset, f.tm_hour, f.tm_min, f.tm_sec);
}

double Span(int argc, VMValue* args) { return std::fabs(ArgReal(argc, args, 0) - ArgReal(argc, args, 1)); }

int Compare(double a, double b) { return a == b ? 0 : (a > b ? 1 : -1); }

// The player's own locale for the date texts (its time names and forms only: a locale named for the
// time alone still counts), made once; the process locale is never switched, since other threads format
// numbers meanwhile.
std::atomic<locale_t> g_dateLocale{static_cast<locale_t>(0)};

locale_t DateLocale() {
    locale_t locale = g_dateLocale.load(std::memory_order_acquire);
    if (locale) return locale;
    locale_t made = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (!made) made = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    if (g_dateLocale.compare_exchange_strong(locale, made, std::memory_order_acq_rel)) return made;
    if (made) freelocale(made); // another thread made it first
    return locale;
}

// The text in UTF-8 whatever the locale's own character set (Latin-1, EUC-JP, KOI8-R...): formatted as
// wide characters, which the C library keeps as Unicode for every locale.
void DateText(VMValue& result, int argc, VMValue* args, const wchar_t* format) {
    std::tm fields{};
    if (!DateFields(ArgReal(argc, args, 0), &fields)) return ReturnText(result, kInvalidTime);
    wchar_t wide[512];
    size_t n = wcsftime_l(wide, sizeof wide / sizeof wide[0], format, &fields, DateLocale());
    std::string text;
    char bytes[kUtf8Longest];
    for (size_t i = 0; i < n; ++i) {
        char* q = bytes;
        Utf8EncodeChar(&q, static_cast<uint32_t>(wide[i]));
        text.append(bytes, static_cast<size_t>(q - bytes));
    }
    ReturnText(result, text.c_str());
}

} // namespace

QV_BUILTIN(F_DateCurrentDatetime) { ReturnReal(result, DateFromSeconds(static_cast<int64_t>(std::time(nullptr)))); }

QV_BUILTIN(F_DateCreateDatetime) {
    std::tm f{};
    bool set =
        SetField(&f.tm_year, ArgRound(argc, args, 0), 1900) &&
        SetField(&f.tm_mon, ArgTrunc(argc, args, 1), 1) && SetField(&f.tm_mday, ArgTrunc(argc, args, 2), 0) &&
        SetField(&f.tm_hour, ArgTrunc(argc, args, 3), 0) && SetField(&f.tm_min, ArgTrunc(argc, args, 4), 0) &&
        SetField(&f.tm_sec, ArgTrunc(argc, args, 5), 0);
    f.tm_year = std::max(f.tm_year, 0);
    FieldsOrFail(result, f, set);
}

QV_BUILTIN(F_DateCreateDate) {
    std::tm f{};
    bool set = SetField(&f.tm_year, ArgRound(argc, args, 0), 1900) &&
               SetField(&f.tm_mon, ArgRound(argc, args, 1), 1) &&
               SetField(&f.tm_mday, ArgRound(argc, args, 2), 0);
    FieldsOrFail(result, f, set);
}

// A time of day without a date, as date_time_of gives it.
QV_BUILTIN(F_DateCreateTime) {
    double seconds = static_cast<double>(ArgRound(argc, args, 0)) * 3600 + ArgRound(argc, args, 1) * 60.0 +
                     ArgRound(argc, args, 2);
    ReturnReal(result, seconds / 86400.0);
}

QV_BUILTIN(F_DateValidDatetime) {
    int64_t v[6];
    ReturnReal(result, WholeArgs(argc, args, 6, v) && IsValidDate(v[2], v[1], v[0]) && IsValidTime(v[3], v[4], v[5]));
}

QV_BUILTIN(F_DateValidDate) {
    int64_t v[3];
    ReturnReal(result, WholeArgs(argc, args, 3, v) && IsValidDate(v[2], v[1], v[0]));
}

QV_BUILTIN(F_DateValidTime) {
    int64_t v[3];
    ReturnReal(result, WholeArgs(argc, args, 3, v) && IsValidTime(v[0], v[1], v[2]));
}

QV_BUILTIN(F_DateIncYear) {
    IncrementField<&std::tm::tm_year>(result, ArgReal(argc, args, 0), ArgRound(argc, args, 1));
}
QV_BUILTIN(F_DateIncMonth) {
    IncrementField<&std::tm::tm_mon>(result, ArgReal(argc, args, 0), ArgRound(argc, args, 1));
}
QV_BUILTIN(F_DateIncWeek) {
    IncrementField<&std::tm::tm_mday>(result, ArgReal(argc, args, 0),
                                      7 * static_cast<int64_t>(ArgRound(argc, args, 1)));
}
QV_BUILTIN(F_DateIncDay) {
    IncrementField<&std::tm::tm_mday>(result, ArgReal(argc, args, 0), ArgTrunc(argc, args, 1));
}
QV_BUILTIN(F_DateIncHour) {
    IncrementField<&std::tm::tm_hour>(result, ArgReal(argc, args, 0), ArgRound(argc, args, 1));
}
QV_BUILTIN(F_DateIncMinute) {
    IncrementField<&std::tm::tm_min>(result, ArgReal(argc, args, 0), ArgRound(argc, args, 1));
}
QV_BUILTIN(F_DateIncSecond) {
    IncrementField<&std::tm::tm_sec>(result, ArgReal(argc, args, 0), ArgRound(argc, args, 1));
}

QV_BUILTIN(F_DateGetYear) { Field(result, argc, args, [](const std::tm& f) { return f.tm_year + 1900; }); }
QV_BUILTIN(F_DateGetMonth) { Field(result, argc, args, [](const std::tm& f) { return f.tm_mon + 1; }); }
QV_BUILTIN(F_DateGetWeek) { Field(result, argc, args, [](const std::tm& f) { return f.tm_yday / 7; }); }
QV_BUILTIN(F_DateGetDay) { Field(result, argc, args, [](const std::tm& f) { return f.tm_mday; }); }
QV_BUILTIN(F_DateGetHour) { Field(result, argc, args, [](const std::tm& f) { return f.tm_hour; }); }
QV_BUILTIN(F_DateGetMinute) { Field(result, argc, args, [](const std::tm& f) { return f.tm_min; }); }
QV_BUILTIN(F_DateGetSecond) { Field(result, argc, args, [](const std::tm& f) { return f.tm_sec; }); }
QV_BUILTIN(F_DateGetWeekday) { Field(result, argc, args, [](const std::tm& f) { return f.tm_wday; }); }
QV_BUILTIN(F_DateGetDayOfYear) { Field(result, argc, args, [](const std::tm& f) { return YearSeconds(f, 1) / 86400; }); }
QV_BUILTIN(F_DateGetHourOfYear) { Field(result, argc, args, [](const std::tm& f) { return YearSeconds(f, 0) / 3600; }); }
QV_BUILTIN(F_DateGetMinuteOfYear) { Field(result, argc, args, [](const std::tm& f) { return YearSeconds(f, 0) / 60; }); }
QV_BUILTIN(F_DateGetSecondOfYear) { Field(result, argc, args, [](const std::tm& f) { return YearSeconds(f, 0); }); }

QV_BUILTIN(F_DateDaysInMonth) {
    Field(result, argc, args, [](const std::tm& f) { return DaysInMonth(f.tm_mon + 1, f.tm_year + 1900); });
}
QV_BUILTIN(F_DateDaysInYear) {
    Field(result, argc, args, [](const std::tm& f) { return IsLeapYear(f.tm_year + 1900) ? 366 : 365; });
}
QV_BUILTIN(F_DateLeapYear) { Field(result, argc, args, [](const std::tm& f) { return IsLeapYear(f.tm_year + 1900) ? 1 : 0; }); }

QV_BUILTIN(F_DateIsToday) {
    std::tm now{};
    if (!BreakDown(static_cast<int64_t>(std::time(nullptr)), &now)) return;
    Field(result, argc, args, [&](const std::tm& f) {
        return f.tm_year == now.tm_year && f.tm_mon == now.tm_mon && f.tm_yday == now.tm_yday ? 1 : 0;
    });
}

QV_BUILTIN(F_DateYearSpan) { ReturnReal(result, Span(argc, args) * 0.0027378507871321013); }
QV_BUILTIN(F_DateMonthSpan) { ReturnReal(result, Span(argc, args) * 0.03285420944558522); }
QV_BUILTIN(F_DateWeekSpan) { ReturnReal(result, Span(argc, args) * 0.14285714285714285); }
QV_BUILTIN(F_DateDaySpan) { ReturnReal(result, std::fabs(Code_GetArgReal(args, 0) - Code_GetArgReal(args, 1))); }
QV_BUILTIN(F_DateHourSpan) { ReturnReal(result, Span(argc, args) * 24); }
QV_BUILTIN(F_DateMinuteSpan) { ReturnReal(result, Span(argc, args) * 1440); }
QV_BUILTIN(F_DateSecondSpan) { ReturnReal(result, Span(argc, args) * 86400); }

QV_BUILTIN(F_DateCompareDatetime) { ReturnReal(result, Compare(ArgReal(argc, args, 0), ArgReal(argc, args, 1))); }
QV_BUILTIN(F_DateCompareDate) {
    ReturnReal(result, Compare(std::trunc(ArgReal(argc, args, 0)), std::trunc(ArgReal(argc, args, 1))));
}
QV_BUILTIN(F_DateCompareTime) {
    double a = ArgReal(argc, args, 0), b = ArgReal(argc, args, 1);
    ReturnReal(result, Compare(a - std::trunc(a), b - std::trunc(b)));
}
QV_BUILTIN(F_DateDateOf) { ReturnReal(result, std::trunc(ArgReal(argc, args, 0))); }
QV_BUILTIN(F_DateTimeOf) {
    double d = ArgReal(argc, args, 0);
    ReturnReal(result, d - std::trunc(d));
}

QV_BUILTIN(F_DateDatetimeString) { DateText(result, argc, args, L"%c"); }
QV_BUILTIN(F_DateDateString) { DateText(result, argc, args, L"%x"); }
QV_BUILTIN(F_DateTimeString) { DateText(result, argc, args, L"%X"); }

void Date_ForgetLocale() {
    if (locale_t locale = g_dateLocale.exchange(static_cast<locale_t>(0))) freelocale(locale);
}

QV_BUILTIN(F_DateSetTimezone) { g_DateUseUtc = ArgRound(argc, args, 0) != 0; }
QV_BUILTIN(F_DateGetTimezone) { ReturnReal(result, g_DateUseUtc ? 1 : 0); }
