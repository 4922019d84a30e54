// The date built-ins under TZ=UTC: creating, reading, stepping, validity, spans, comparing, texts and
// the time-zone mode.
#include <cstdlib>
#include <ctime>
#include <string>

#include "bindings/builtin_variables.h"
#include "bindings/date_routines.h"
#include "builtin_call.h"

namespace {

// Runs each date test with the process time zone set to UTC, so that the expected values do not
// depend on the machine, and puts the earlier zone back afterwards.
class DateFunctions : public BuiltinCall {
protected:
    void SetUp() override {
        BuiltinCall::SetUp();
        const char* tz = std::getenv("TZ");
        m_hadTz = tz != nullptr;
        // Copied at once, because the setenv below may invalidate the pointer that getenv
        // returned.
        if (tz) m_tz = tz;
        setenv("TZ", "UTC", 1);
        // Makes the C library read TZ again; changing the variable alone need not affect its
        // conversions.
        tzset();
    }
    void TearDown() override {
        // The tests switch this global through date_set_timezone, so it goes back to local time
        // for whatever runs next.
        g_DateUseUtc = false;
        if (m_hadTz)
            setenv("TZ", m_tz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        BuiltinCall::TearDown();
    }
    // Builds a date through the built-in itself, so expected dates carry the same half second as
    // the results they are compared with.
    double Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        return Real("date_create_datetime", {y, mo, d, h, mi, s});
    }

private:
    // Keeps an unset TZ apart from one set to an empty text, since the first has to be removed
    // again and the second put back.
    bool m_hadTz = false;
    std::string m_tz;
};

// A date is a count of days with the time as the fraction. 1 January 1970 is day 25569, and
// creation adds half a second, or 0.5 / 86400 of a day.
TEST_F(DateFunctions, DatesCountDaysFrom1899WithAHalfSecond) {
    // Both time-zone modes must give the same number here, because the local zone is UTC as well.
    for (int mode : {0, 1}) {
        Call("date_set_timezone", {mode});
        EXPECT_EQ(Real("date_get_timezone"), mode);
        double epoch = Date(1970, 1, 1);
        EXPECT_DOUBLE_EQ(epoch, 25569 + 0.5 / 86400);
        EXPECT_EQ(Real("date_get_year", {epoch}), 1970);
    }
    // 31 January 2013 was a Thursday, which is weekday 4 when Sunday is 0. Thirty whole days
    // precede it, so the second of the year is 2592000 + 46800 + 2700 + 30 = 2641530.
    double d = Date(2013, 1, 31, 13, 45, 30);
    struct Case {
        const char* fn;
        double expected;
    } cases[] = {
        {"date_get_year", 2013},        {"date_get_month", 1},         {"date_get_day", 31},
        {"date_get_hour", 13},          {"date_get_minute", 45},       {"date_get_second", 30},
        {"date_get_weekday", 4},        {"date_get_week", 4},          {"date_get_day_of_year", 31},
        {"date_days_in_month", 31},     {"date_days_in_year", 365},    {"date_leap_year", 0},
        {"date_get_second_of_year", 30 * 86400 + 13 * 3600 + 45 * 60 + 30},
    };
    for (const Case& c : cases) EXPECT_EQ(Real(c.fn, {d}), c.expected) << c.fn;
    // Hours and minutes of the year count from zero, so 05:00 on 2 January is 24 + 5 = 29. The day
    // of the year counts from one.
    EXPECT_EQ(Real("date_get_hour_of_year", {Date(2013, 1, 2, 5)}), 29);
    EXPECT_EQ(Real("date_get_day_of_year", {Date(2013, 1, 1)}), 1);
    EXPECT_EQ(Real("date_get_minute_of_year", {Date(2013, 1, 1, 1, 2)}), 62);
    EXPECT_EQ(Real("date_days_in_month", {Date(2012, 2, 10)}), 29);
    EXPECT_EQ(Real("date_create_date", {2013, 1, 31}), Date(2013, 1, 31));
    EXPECT_EQ(Real("date_get_month", {Date(2013, 13, 1)}), 1); // normalised into the next year
    EXPECT_EQ(Real("date_is_today", {Real("date_current_datetime")}), 1);
    EXPECT_EQ(Real("date_is_today", {Date(2013, 1, 31)}), 0);
}

// A step can lead to a day that does not exist, and the C library then carries it over. One month
// after 31 January 2013 is 31 February, which becomes 3 March; in the leap year 2012 it becomes 2
// March.
TEST_F(DateFunctions, SteppingNormalisesThroughTheLibrary) {
    double jan31 = Date(2013, 1, 31);
    EXPECT_EQ(Real("date_get_day", {Real("date_inc_month", {jan31, 1})}), 3); // 3 March
    EXPECT_EQ(Real("date_get_month", {Real("date_inc_month", {jan31, 1})}), 3);
    EXPECT_EQ(Real("date_get_day", {Real("date_inc_month", {Date(2012, 1, 31), 1})}), 2); // leap year
    // The fraction of a day count is cut off: 1.7 steps one day, to 1 February.
    EXPECT_EQ(Real("date_inc_day", {jan31, 1.7}), Date(2013, 2, 1));
    // Hours are rounded instead, so 1.5 steps two hours. The two rules differ, and a change to a
    // shared helper would show up here.
    EXPECT_EQ(Real("date_inc_hour", {jan31, 1.5}), Date(2013, 1, 31, 2));
    EXPECT_EQ(Real("date_inc_week", {jan31, 1}), Date(2013, 2, 7));
    EXPECT_EQ(Real("date_inc_year", {jan31, -1}), Date(2012, 1, 31));
    EXPECT_EQ(Real("date_inc_second", {jan31, 61}), Date(2013, 1, 31, 0, 1, 1));
    EXPECT_EQ(Real("date_inc_minute", {jan31, -1}), Date(2013, 1, 30, 23, 59));
}

// Nothing is carried over here: month 13 or second 60 makes the call answer 0. The years also pin
// the leap rule, as 2000 has a 29 February and 2100 has none, and the end of 1969 is refused.
TEST_F(DateFunctions, ValidityNeedsWholeNumbersInRange) {
    struct Case {
        const char* fn;
        std::vector<double> args;
        double expected;
    } cases[] = {
        {"date_valid_date", {2012, 2, 29}, 1},
        {"date_valid_date", {2013, 2, 29}, 0},
        {"date_valid_date", {1969, 12, 31}, 0},
        {"date_valid_date", {2000, 2, 29}, 1},
        {"date_valid_date", {1900 + 200, 2, 29}, 0},
        {"date_valid_date", {2013, 13, 1}, 0},
        {"date_valid_time", {23, 59, 59}, 1},
        {"date_valid_time", {23, 59, 60}, 0},
        {"date_valid_time", {1.5, 0, 0}, 0},
        {"date_valid_time", {-1, 0, 0}, 0},
        {"date_valid_datetime", {2013, 1, 31, 23, 0, 0}, 1},
        {"date_valid_datetime", {2013, 1, 31, 24, 0, 0}, 0},
        {"date_valid_time", {1, 2}, 0}, // too few arguments
    };
    for (const Case& c : cases) {
        std::vector<Arg> args(c.args.begin(), c.args.end());
        EXPECT_EQ(Real(c.fn, args), c.expected) << c.fn << " " << c.args[0];
    }
    // A text is refused even when it spells a valid number.
    EXPECT_EQ(Real("date_valid_time", {"1", 0, 0}), 0);
}

// Spans are the same whichever date comes first: from 17:00 back to 9:00 is still 480 minutes. The
// hour, minute and second spans get a tolerance because fractions of a day are not exact in
// binary.
TEST_F(DateFunctions, SpansComparisonsAndSplits) {
    double nine = Date(2013, 5, 1, 9), five = Date(2013, 5, 1, 17);
    EXPECT_NEAR(Real("date_hour_span", {nine, five}), 8, 1e-6);
    EXPECT_NEAR(Real("date_minute_span", {five, nine}), 480, 1e-6);
    EXPECT_NEAR(Real("date_second_span", {five, nine}), 28800, 1e-4);
    EXPECT_DOUBLE_EQ(Real("date_day_span", {1, 3}), 2);
    // The factors turn days into units: one seventh for weeks, 1 / 365.25 for years and 12 /
    // 365.25 for months. So 14 days are 2 weeks, and 365.25 days are 1 year or 12 months.
    EXPECT_DOUBLE_EQ(Real("date_week_span", {0, 14}), 14 * 0.14285714285714285);
    EXPECT_DOUBLE_EQ(Real("date_year_span", {0, 365.25}), 365.25 * 0.0027378507871321013);
    EXPECT_DOUBLE_EQ(Real("date_month_span", {0, 365.25}), 365.25 * 0.03285420944558522);
    // Comparing answers 0 for equal, -1 when the first is earlier and 1 when it is later. The same
    // two values are equal as dates but not as times.
    EXPECT_EQ(Real("date_compare_date", {nine, five}), 0);
    EXPECT_EQ(Real("date_compare_time", {nine, five}), -1);
    EXPECT_EQ(Real("date_compare_datetime", {five, nine}), 1);
    EXPECT_EQ(Real("date_compare_datetime", {five, five}), 0);
    // The date part is a whole number of days, so the half second that date_create_date adds has
    // to be taken off the expected value. In the time part below it remains.
    EXPECT_DOUBLE_EQ(Real("date_date_of", {five}), Real("date_create_date", {2013, 5, 1}) - 0.5 / 86400);
    EXPECT_NEAR(Real("date_time_of", {five}), 17.0 / 24 + 0.5 / 86400, 1e-9);
}

// A time alone is the fraction date_time_of gives; dates the library cannot break down read as 0.
TEST_F(DateFunctions, TimesAndNonDatesAnswerWithoutEndingTheGame) {
    // 10:30 is 10.5 / 24 = 0.4375 exactly. No half second is added to a time on its own, so plain
    // equality works.
    EXPECT_EQ(Real("date_create_time", {10, 30, 0}), 0.4375);
    double time = Real("date_create_time", {10, 30, 0});
    for (const char* fn : {"date_get_year", "date_get_hour", "date_days_in_month", "date_leap_year",
                           "date_get_day_of_year", "date_is_today"})
        EXPECT_EQ(Real(fn, {time}), 0) << fn;
    // Stepping a value that cannot be broken down gives 0, not a shifted time.
    EXPECT_EQ(Real("date_inc_day", {time, 1}), 0);
    EXPECT_EQ(Real("date_get_year", {1e300}), 0);
    EXPECT_EQ(Text("date_datetime_string", {time}), "invalid time");
    EXPECT_EQ(Text("date_time_string", {1e300}), "invalid time");
}

// The texts depend on the user's locale; what counts is that one comes and numbers keep their point.
TEST_F(DateFunctions, TextsFollowTheUsersLocaleAndLeaveNumbersAlone) {
    double d = Date(2013, 1, 31, 13, 45, 30);
    for (const char* fn : {"date_datetime_string", "date_date_string", "date_time_string"}) {
        std::string text = Text(fn, {d});
        EXPECT_NE(text, "") << fn;
        EXPECT_NE(text, "invalid time") << fn;
    }
    EXPECT_NE(Text("date_datetime_string", {d}).find("2013"), std::string::npos);
    // If the locale used for the dates also applied to numbers, a locale with a decimal comma
    // would turn this into "1,50".
    EXPECT_EQ(Text("string", {1.5}), "1.50");
}

// The texts come in UTF-8 whatever the character set of the player's locale: a Latin-1 one's "März"
// (its ä a single byte there), the C locale's as it always was; a locale named for the time alone
// counts, and one the system lacks gives the C locale's text.
TEST_F(DateFunctions, TextsAreUtf8InEveryLocale) {
    // The German rows need this locale on the system; without it the test is skipped and does not
    // fail.
    if (std::string missing = MissingLocale("de_DE.ISO-8859-1"); !missing.empty()) GTEST_SKIP() << missing;
    LocaleVariables variables;
    double d = Date(2026, 3, 18, 13, 45, 30);
    const struct {
        // The variables set for the row. The third row names a character set locale that does not
        // exist, yet the German names must still come out, with the ä as the two bytes C3 A4.
        std::vector<std::string> environment;
        std::string datetime, date;
    } rows[] = {{{"LC_ALL=de_DE.ISO-8859-1"}, "Mi 18 M\xC3\xA4r 2026 13:45:30 UTC", "18.03.2026"},
                {{"LANG=C", "LC_TIME=de_DE.ISO-8859-1"}, "Mi 18 M\xC3\xA4r 2026 13:45:30 UTC", "18.03.2026"},
                {{"LANG=de_DE.ISO-8859-1", "LC_CTYPE=qv_QV.UTF-8"},
                 "Mi 18 M\xC3\xA4r 2026 13:45:30 UTC",
                 "18.03.2026"},
                {{"LANG=qv_QV.ISO-8859-1"}, "Wed Mar 18 13:45:30 2026", "03/18/26"},
                {{"LANG=C"}, "Wed Mar 18 13:45:30 2026", "03/18/26"}};
    for (const auto& row : rows) {
        variables.Set(row.environment);
        // Has to follow each change of the variables, so that the next text is made with the new
        // locale and not the one of the row before.
        Date_ForgetLocale();
        EXPECT_EQ(Text("date_datetime_string", {d}), row.datetime) << row.environment[0];
        EXPECT_EQ(Text("date_date_string", {d}), row.date) << row.environment[0];
        EXPECT_EQ(Text("date_time_string", {d}), "13:45:30") << row.environment[0];
    }
    // Drops the variables of the last row and its remembered locale, so later tests do not get
    // them.
    variables.Set({});
    Date_ForgetLocale();
}

// The mode is a truth value kept in g_DateUseUtc: 1 turns UTC on, and 0.4 counts as false and
// turns it off.
TEST_F(DateFunctions, UtcModeDecidesTheCurrentVariables) {
    Call("date_set_timezone", {1});
    EXPECT_EQ(Real("date_get_timezone"), 1);
    EXPECT_TRUE(g_DateUseUtc);
    Call("date_set_timezone", {0.4});
    EXPECT_EQ(Real("date_get_timezone"), 0);
}

} // namespace
