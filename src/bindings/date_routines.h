// Routines of the date and time built-ins (rows of the miscellany family).
#pragma once

#include "bindings/builtin_args.h"

// Declares the built-in routines that make, test, shift, read, measure, compare and format dates
// and times, and those that set and read the time zone. The QV_BUILTIN macro gives them all one
// signature, with a result slot, an argument count and an argument array, so script calls can
// reach them alike. Date_ForgetLocale stands apart as an ordinary function: it drops the locale
// held for date texts, so a changed environment shows in the next text made.
QV_BUILTIN(F_DateCurrentDatetime);
QV_BUILTIN(F_DateCreateDatetime);
QV_BUILTIN(F_DateCreateDate);
QV_BUILTIN(F_DateCreateTime);
QV_BUILTIN(F_DateValidDatetime);
QV_BUILTIN(F_DateValidDate);
QV_BUILTIN(F_DateValidTime);
QV_BUILTIN(F_DateIncYear);
QV_BUILTIN(F_DateIncMonth);
QV_BUILTIN(F_DateIncWeek);
QV_BUILTIN(F_DateIncDay);
QV_BUILTIN(F_DateIncHour);
QV_BUILTIN(F_DateIncMinute);
QV_BUILTIN(F_DateIncSecond);
QV_BUILTIN(F_DateGetYear);
QV_BUILTIN(F_DateGetMonth);
QV_BUILTIN(F_DateGetWeek);
QV_BUILTIN(F_DateGetDay);
QV_BUILTIN(F_DateGetHour);
QV_BUILTIN(F_DateGetMinute);
QV_BUILTIN(F_DateGetSecond);
QV_BUILTIN(F_DateGetWeekday);
QV_BUILTIN(F_DateGetDayOfYear);
QV_BUILTIN(F_DateGetHourOfYear);
QV_BUILTIN(F_DateGetMinuteOfYear);
QV_BUILTIN(F_DateGetSecondOfYear);
QV_BUILTIN(F_DateYearSpan);
QV_BUILTIN(F_DateMonthSpan);
QV_BUILTIN(F_DateWeekSpan);
QV_BUILTIN(F_DateDaySpan);
QV_BUILTIN(F_DateHourSpan);
QV_BUILTIN(F_DateMinuteSpan);
QV_BUILTIN(F_DateSecondSpan);
QV_BUILTIN(F_DateCompareDatetime);
QV_BUILTIN(F_DateCompareDate);
QV_BUILTIN(F_DateCompareTime);
QV_BUILTIN(F_DateDateOf);
QV_BUILTIN(F_DateTimeOf);
QV_BUILTIN(F_DateDatetimeString);
QV_BUILTIN(F_DateDateString);
QV_BUILTIN(F_DateTimeString);
QV_BUILTIN(F_DateDaysInMonth);
QV_BUILTIN(F_DateDaysInYear);
QV_BUILTIN(F_DateLeapYear);
QV_BUILTIN(F_DateIsToday);
QV_BUILTIN(F_DateSetTimezone);
QV_BUILTIN(F_DateGetTimezone);

// Tests: the date texts' locale is made again from the environment at the next text.
void Date_ForgetLocale();
