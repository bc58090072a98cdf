/*
 * Checks the clock helpers and the locale-aware formatters against one fixed instant: compact and
 * ISO 8601 timestamps, a UTC breakdown of the day, month arithmetic across daylight saving, and
 * decimal, currency, percent, date, skeleton and byte-count text in several locales. Each test
 * names the TZ (and sometimes LC_ALL) it needs through testing::ScopedEnvironment, in a block of
 * its own when a later part needs another zone, so results rest only on the zone the test sets.
 * Most tests fill a table of computed and expected text and then compare it in one loop, so each
 * mismatch is reported on its own.
 */
#include "platform/Clock.h"
#include "platform/Format.h"

#include "TestSupport.h"

#include <unicode/locid.h>

#include <cmath>
#include <map>
#include <ctime>
#include <thread>
#include <tuple>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono;

// 2026-01-05 15:04:09 UTC, a Monday.
const TimePoint kMoment = sys_days(year(2026) / January / 5) + hours(15) + minutes(4) + seconds(9);

// Tests pass this locale explicitly instead of reading the environment, so its US output holds
// whatever LANG or LC_ALL say.
const UserLocale kUS("en_US");

// timestamp writes local time as fourteen digits, so the same instant gives different text under
// different TZ values.
TEST(ClockTest, TimestampFollowsTimeZone) {
    {
        testing::ScopedEnvironment zone("TZ", "UTC");
        EXPECT_EQ(timestamp(kMoment), "20260105150409");
    }
    {
        testing::ScopedEnvironment zone("TZ", "Asia/Tokyo");
        // Tokyo is nine hours ahead of UTC: 15:04:09 plus 9 h is 00:04:09, which rolls both the
        // hour and the day.
        EXPECT_EQ(timestamp(kMoment), "20260106000409");
    }
    // FixedClock answers with the instant it was built with, and no zone is applied to it.
    const FixedClock clock(kMoment);
    EXPECT_EQ(clock.now(), kMoment);
}

TEST(ClockTest, Iso8601InUtc) {
    using Micro = sys_time<microseconds>;
    // Floored to whole microseconds for the overloads that take a microsecond time point and an
    // IsoFraction.
    const Micro moment = floor<microseconds>(kMoment);
    struct Case {
        std::string actual;
        const char* expected;
    };
    // Without a fraction option the text is cut, not rounded: 999 ms still shows second 09, and
    // one nanosecond before the epoch floors back to 23:59:59 rather than rounding up to midnight.
    // microsecondsWhenPresent writes six digits only when the part is nonzero, and 250,000 µs
    // before the epoch shows as .750000 of the previous second.
    const Case cases[] = {
        {iso8601(kMoment), "2026-01-05T15:04:09Z"},
        {iso8601(kMoment + milliseconds(999) + nanoseconds(999)), "2026-01-05T15:04:09Z"},
        {iso8601(TimePoint()), "1970-01-01T00:00:00Z"},
        {iso8601(TimePoint() - nanoseconds(1)), "1969-12-31T23:59:59Z"},
        {iso8601(sys_days(year(2024) / February / 29) + hours(23) + minutes(59) + seconds(59)), "2024-02-29T23:59:59Z"},
        {iso8601(moment, IsoFraction::microsecondsWhenPresent), "2026-01-05T15:04:09Z"},
        {iso8601(moment + microseconds(250), IsoFraction::microsecondsWhenPresent), "2026-01-05T15:04:09.000250Z"},
        {iso8601(moment + microseconds(250), IsoFraction::none), "2026-01-05T15:04:09Z"},
        {iso8601(Micro() - microseconds(250'000), IsoFraction::microsecondsWhenPresent), "1969-12-31T23:59:59.750000Z"},
        {iso8601(Micro(sys_days(year(9999) / December / 31)), IsoFraction::none), "9999-12-31T00:00:00Z"},
        {iso8601(Micro(sys_days(year(1) / January / 1)), IsoFraction::none), "0001-01-01T00:00:00Z"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(item.actual, item.expected);
    }
    // The same text whatever the local zone.
    testing::ScopedEnvironment zone("TZ", "Pacific/Kiritimati");
    EXPECT_EQ(iso8601(kMoment), "2026-01-05T15:04:09Z");
}

TEST(ClockTest, UtcTimeBreaksDownTheDay) {
    // Tokyo is set so that a utcTime reading local time would differ from gmtime_r by nine hours
    // on every case.
    testing::ScopedEnvironment zone("TZ", "Asia/Tokyo");
    // The cases are a normal afternoon, one second before the epoch (a negative time_t) and the
    // last day of a leap year, where tm_yday reaches 365.
    for (const TimePoint at :
         {kMoment, TimePoint() - seconds(1), TimePoint(sys_days(year(2024) / December / 31)) + hours(5)}) {
        const std::time_t seconds = system_clock::to_time_t(at);
        std::tm expected{};
        gmtime_r(&seconds, &expected);
        const std::tm actual = utcTime(at);
        // Compared as tuples, so one failure prints every field, including weekday and day of
        // year; the streamed seconds identify the case.
        EXPECT_EQ(std::make_tuple(actual.tm_year, actual.tm_mon, actual.tm_mday, actual.tm_hour, actual.tm_min,
                                  actual.tm_sec, actual.tm_wday, actual.tm_yday),
                  std::make_tuple(expected.tm_year, expected.tm_mon, expected.tm_mday, expected.tm_hour,
                                  expected.tm_min, expected.tm_sec, expected.tm_wday, expected.tm_yday))
            << seconds;
    }
}

TEST(FormatTest, Numbers) {
    struct Case {
        std::string actual;
        const char* expected;
    };
    // The two numbers after the value act as the least and most fraction digits: 12.0 with (1, 1)
    // keeps "12.0", and 1.5 with (3, 1) gives "1.500", so the least wins when it is larger. A
    // result that rounds to zero drops its minus (-0.0004 and -0.004). 999999.9996 carries into a
    // new group of digits. Infinity and NaN give an empty text for currency but a symbol or "NaN"
    // for decimal.
    const Case cases[] = {
        {format::decimal(kUS, 1234.5), "1,234.5"},
        {format::decimal(kUS, 12.0, 1, 1), "12.0"},
        {format::decimal(kUS, -0.0004), "0"},
        {format::decimal(kUS, 999999.9996), "1,000,000"},
        {format::decimal(kUS, 0.125, 0, 2), "0.12"},
        {format::currency(kUS, 1234.5), "$1,234.50"},
        {format::currency(kUS, -3), "-$3.00"},
        {format::currency(kUS, -0.001), "$0.00"},
        {format::currency(kUS, 45210.5), "$45,210.50"},
        {format::currency(kUS, 1234567.891), "$1,234,567.89"},
        {format::currency(kUS, std::numeric_limits<double>::infinity()), ""},
        {format::currency(kUS, 12345.6, 0, 2), "$12,345.6"},
        {format::currency(kUS, 12345, 0, 2), "$12,345"},
        {format::currency(kUS, 12345.6, 0, 0), "$12,346"},
        {format::currency(kUS, 12345.678, 0, 2), "$12,345.68"},
        {format::currency(kUS, 12345.6, 2, 2), "$12,345.60"},
        {format::currency(kUS, -0.004, 0, 2), "$0"},
        {format::currency(kUS, -1234.5, 0, 2), "-$1,234.5"},
        {format::currency(kUS, std::nan(""), 0, 2), ""},
        // printf rounds the binary value: 2.675 is stored just below it.
        {format::decimal(kUS, 2.675, 0, 2), "2.67"},
        {format::groupedInteger(kUS, 1234567), "1,234,567"},
        {format::groupedInteger(kUS, -1000), "-1,000"},
        {format::groupedInteger(kUS, 999), "999"},
        {format::groupedInteger(kUS, std::numeric_limits<long long>::min()), "-9,223,372,036,854,775,808"},
        // 1.005 is stored just below it; 0.375 is an exact tie and goes to even.
        {format::decimal(kUS, 1.005, 0, 2), "1"},
        {format::decimal(kUS, 0.375, 0, 2), "0.38"},
        {format::decimal(kUS, 0.625, 0, 2), "0.62"},
        {format::decimal(kUS, 1e20, 0, 0), "100,000,000,000,000,000,000"},
        {format::decimal(kUS, 0.1, 0, 25), "0.1000000000000000055511151"},
        {format::decimal(kUS, 1.5, 3, 1), "1.500"},
        {format::decimal(kUS, -2.5, -4, 0), "-2"},
        {format::decimal(kUS, std::nan("")), "NaN"},
        {format::decimal(kUS, -std::numeric_limits<double>::quiet_NaN()), "NaN"},
        {format::decimal(kUS, std::numeric_limits<double>::infinity()), "\u221E"},
        {format::decimal(kUS, -std::numeric_limits<double>::infinity()), "-\u221E"},
        {format::currency(kUS, std::numeric_limits<double>::max(), 0, 0).substr(0, 8), "$179,769"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(item.actual, item.expected);
    }
}

TEST(FormatTest, DatesInLocalTime) {
    // UTC is set because date and pattern write local time.
    testing::ScopedEnvironment zone("TZ", "UTC");
    using format::DateStyle;
    struct Case {
        std::string actual;
        const char* expected;
    };
    // In patterns a doubled apostrophe writes one apostrophe, inside quotes or out, and an
    // unclosed quote makes the rest literal. HH gives 15 and a still gives PM beside it. kMoment
    // minus 15 h is 00:04, which the 12-hour h field writes as 12.
    const Case cases[] = {
        {format::date(kUS, kMoment, DateStyle::shortStyle), "1/5/26"},
        {format::date(kUS, kMoment, DateStyle::medium), "Jan 5, 2026"},
        {format::date(kUS, kMoment, DateStyle::longStyle), "January 5, 2026"},
        {format::date(kUS, kMoment, DateStyle::full), "Monday, January 5, 2026"},
        {format::date(kUS, kMoment, DateStyle::longStyle, DateStyle::shortStyle), "January 5, 2026 at 3:04 PM"},
        {format::date(kUS, kMoment, DateStyle::shortStyle, DateStyle::shortStyle), "1/5/26, 3:04 PM"},
        {format::date(kUS, kMoment, DateStyle::medium, DateStyle::shortStyle), "Jan 5, 2026 at 3:04 PM"},
        {format::date(kUS, kMoment, DateStyle::full, DateStyle::medium), "Monday, January 5, 2026 at 3:04:09 PM"},
        {format::date(kUS, kMoment, DateStyle::none, DateStyle::shortStyle), "3:04 PM"},
        {format::pattern(kMoment, "yyyy-MM-dd"), "2026-01-05"},
        {format::pattern(kMoment, "MMMM yyyy"), "January 2026"},
        {format::pattern(kMoment, "EEE, d MMM yy 'at' HH:mm:ss a"), "Mon, 5 Jan 26 at 15:04:09 PM"},
        {format::pattern(kMoment - hours(15), "h:mm a"), "12:04 AM"},
        {format::pattern(kMoment, "yyyyMMddHHmmss"), "20260105150409"},
        {format::pattern(kMoment, "h 'o''clock' a"), "3 o'clock PM"},
        {format::pattern(kMoment, "h''mm"), "3'04"},
        {format::pattern(kMoment, "''''"), "''"},
        {format::pattern(kMoment, "'''yy'''"), "'yy'"},
        {format::pattern(kMoment, "'unclosed h"), "unclosed h"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(item.actual, item.expected);
    }
    testing::ScopedEnvironment tokyo("TZ", "Asia/Tokyo");
    // patternUtc ignores TZ while pattern applies it: 15:04 UTC is 00 the next day in Tokyo, nine
    // hours ahead.
    EXPECT_EQ(format::patternUtc(kMoment, "yyyy-MM-dd HH"), "2026-01-05 15");
    EXPECT_EQ(format::pattern(kMoment, "yyyy-MM-dd HH"), "2026-01-06 00");
}

// ICU's default locale, which follows the user's, changes nothing.
TEST(FormatTest, IgnoresTheDefaultLocale) {
    testing::ScopedEnvironment zone("TZ", "UTC");
    // Kept so ICU's default can be put back once the checks are done, since later tests share the
    // process.
    const icu::Locale previous = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    // German is made ICU's default, so any formatter that fell back to the default would print
    // comma decimals.
    icu::Locale::setDefault(icu::Locale("de_DE"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    EXPECT_EQ(format::decimal(kUS, 1234.5), "1,234.5");
    EXPECT_EQ(format::currency(kUS, -1234.5), "-$1,234.50");
    EXPECT_EQ(format::date(kUS, kMoment, format::DateStyle::full, format::DateStyle::shortStyle),
              "Monday, January 5, 2026 at 3:04 PM");
    icu::Locale::setDefault(previous, status);
}

// Formatters kept per thread: threads formatting at once agree.
TEST(FormatTest, ThreadsFormatAlike) {
    testing::ScopedEnvironment zone("TZ", "UTC");
    // index % 5 moves the most fraction digits from 0 to 4 and each hour moves the pattern's day
    // and time, so the threads exercise more than one kept formatter.
    const auto formatMany = [] {
        std::string all;
        for (int index = 0; index < 200; ++index) {
            all += format::pattern(kMoment + hours(index), "EEE d MMM h a") + format::currency(kUS, index * 1.25) +
                   format::decimal(kUS, index / 7.0, 0, index % 5);
        }
        return all;
    };
    // The expected text is made on this thread before any other starts, so it cannot be affected
    // by the threads that follow.
    const std::string expected = formatMany();
    // Sized before the threads start, so the references each thread holds to its own element stay
    // valid; no two threads write the same string.
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (std::string& result : results) {
        threads.emplace_back([&result, &formatMany] { result = formatMany(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::string& result : results) {
        EXPECT_EQ(result, expected);
    }
}

// A local wall-clock time in the current TZ.
TimePoint localWallTime(int y, int mo, int d, int h, int mi) {
    std::tm parts{};
    parts.tm_year = y - 1900;
    parts.tm_mon = mo - 1;
    parts.tm_mday = d;
    parts.tm_hour = h;
    parts.tm_min = mi;
    // -1 lets mktime decide whether daylight saving applies on that day; a fixed 0 or 1 would
    // shift summer or winter times by an hour.
    parts.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&parts));
}

TEST(ClockTest, AddingMonthsKeepsWallClockAndClampsTheDay) {
    struct Case {
        const char* zone;
        int start[5];  // local year, month, day, hour, minute
        int months;
        const char* local;
        const char* utc;
    };
    // A day past the end of the target month clamps to its last day: the 31st minus one month
    // gives the 28th, or the 29th in a leap year, and -13 months from a 31st lands on the 30th.
    // The 29th plus 12 months gives the 28th, and zero months returns the start unchanged.
    const Case cases[] = {
        {"UTC", {2026, 3, 31, 10, 0}, -1, "2026-02-28 10:00:00", "2026-02-28 10"},
        {"UTC", {2024, 3, 31, 10, 0}, -1, "2024-02-29 10:00:00", "2024-02-29 10"},
        {"UTC", {2026, 1, 31, 23, 59}, 1, "2026-02-28 23:59:00", "2026-02-28 23"},
        {"UTC", {2026, 1, 15, 8, 0}, -3, "2025-10-15 08:00:00", "2025-10-15 08"},
        {"UTC", {2026, 5, 31, 8, 0}, -3, "2026-02-28 08:00:00", "2026-02-28 08"},
        {"UTC", {2026, 12, 31, 8, 0}, 2, "2027-02-28 08:00:00", "2027-02-28 08"},
        {"UTC", {2026, 5, 31, 8, 0}, -13, "2025-04-30 08:00:00", "2025-04-30 08"},
        {"UTC", {2000, 2, 29, 8, 0}, 12, "2001-02-28 08:00:00", "2001-02-28 08"},
        {"UTC", {2026, 6, 15, 8, 0}, 0, "2026-06-15 08:00:00", "2026-06-15 08"},
        // Across daylight saving the wall clock stays and the UTC offset moves.
        {"America/New_York", {2026, 4, 15, 12, 0}, -3, "2026-01-15 12:00:00", "2026-01-15 17"},
        {"America/New_York", {2026, 1, 15, 9, 30}, 6, "2026-07-15 09:30:00", "2026-07-15 13"},
        {"America/New_York", {2026, 3, 31, 0, 30}, -1, "2026-02-28 00:30:00", "2026-02-28 05"},
        {"Europe/Berlin", {2026, 10, 31, 1, 0}, -1, "2026-09-30 01:00:00", "2026-09-29 23"},
    };
    for (const auto& item : cases) {
        // Set inside the loop so that localWallTime, addingMonths and pattern all read the case's
        // zone.
        testing::ScopedEnvironment zone("TZ", item.zone);
        const auto& [y, mo, d, h, mi] = item.start;
        const TimePoint start = localWallTime(y, mo, d, h, mi);
        SCOPED_TRACE(std::string(item.zone) + " " + format::pattern(start, "yyyy-MM-dd HH:mm") + " " +
                     std::to_string(item.months));
        const TimePoint result = addingMonths(start, item.months);
        EXPECT_EQ(format::pattern(result, "yyyy-MM-dd HH:mm:ss"), item.local);
        EXPECT_EQ(format::patternUtc(result, "yyyy-MM-dd HH"), item.utc);
    }
    // Parts of a second are kept.
    testing::ScopedEnvironment zone("TZ", "UTC");
    // The difference of the two results is compared, so the fraction is shown to survive whatever
    // the calendar part does.
    EXPECT_EQ(addingMonths(kMoment + microseconds(250), -1) - addingMonths(kMoment, -1), microseconds(250));
}

// Each locale's own currency, symbol, separators and digits, and its date
// styles; the currency's fraction digits bound those asked for.
TEST(FormatTest, FollowsTheLocaleItIsGiven) {
    testing::ScopedEnvironment zone("TZ", "UTC");
    using format::DateStyle;
    // Names carry the C library's encoding suffix, as environment variables do.
    const UserLocale german("de_DE.UTF-8");
    const UserLocale french("fr_FR.UTF-8");
    const UserLocale japanese("ja_JP.UTF-8");
    const UserLocale arabic("ar_EG.UTF-8");
    struct Case {
        std::string actual;
        const char* expected;
    };
    // Each locale supplies its own grouping and decimal marks, symbol placement and date order, so
    // the same values produce visibly different text per locale. For yen the currency's zero
    // fraction digits override what is asked for, and 12345.6 rounds to 12,346 even when two
    // digits are requested.
    const Case cases[] = {
        {format::decimal(german, 1234567.5), "1.234.567,5"},
        {format::currency(german, 1234567.5), "1.234.567,50\u00A0\u20AC"},
        {format::currency(german, -3), "-3,00\u00A0\u20AC"},
        {format::currency(german, 12345.6, 0, 2), "12.345,6\u00A0\u20AC"},
        {format::groupedInteger(german, 1234567), "1.234.567"},
        {format::date(german, kMoment, DateStyle::medium), "05.01.2026"},
        {format::date(german, kMoment, DateStyle::longStyle), "5. Januar 2026"},
        {format::date(german, kMoment, DateStyle::longStyle, DateStyle::shortStyle), "5. Januar 2026 um 15:04"},
        {format::date(german, kMoment, DateStyle::medium, DateStyle::shortStyle), "05.01.2026, 15:04"},
        {format::date(german, kMoment, DateStyle::none, DateStyle::shortStyle), "15:04"},
        {format::date(german, kMoment, DateStyle::full, DateStyle::full), "Montag, 5. Januar 2026 um 15:04:09"},
        {format::pattern(german, kMoment, "MMMM yyyy"), "Januar 2026"},
        {format::decimal(french, 1234567.5), "1\u202F234\u202F567,5"},
        {format::currency(french, 1234567.5), "1\u202F234\u202F567,50\u00A0\u20AC"},
        {format::date(french, kMoment, DateStyle::medium), "5 janv. 2026"},
        {format::date(french, kMoment, DateStyle::longStyle, DateStyle::shortStyle), "5 janvier 2026 \u00E0 15:04"},
        {format::pattern(french, kMoment, "MMMM yyyy"), "janvier 2026"},
        {format::decimal(japanese, 1234567.5), "1,234,567.5"},
        // The yen has no fraction: whatever digits are asked for, none show.
        {format::currency(japanese, 1234567.5), "\uFFE51,234,568"},
        {format::currency(japanese, -3), "-\uFFE53"},
        {format::currency(japanese, 12345.6, 0, 2), "\uFFE512,346"},
        {format::currency(japanese, 12345.6, 2, 2), "\uFFE512,346"},
        {format::date(japanese, kMoment, DateStyle::medium), "2026/01/05"},
        {format::date(japanese, kMoment, DateStyle::longStyle), "2026\u5E741\u67085\u65E5"},
        {format::date(japanese, kMoment, DateStyle::longStyle, DateStyle::shortStyle),
         "2026\u5E741\u67085\u65E5 15:04"},
        {format::date(japanese, kMoment, DateStyle::medium, DateStyle::shortStyle), "2026/01/05 15:04"},
        {format::pattern(japanese, kMoment, "MMMM yyyy"), "1\u6708 2026"},
        {format::decimal(arabic, 1234567.5),
         "\u2068\u0661\u066C\u0662\u0663\u0664\u066C\u0665\u0666\u0667\u066B\u0665\u2069"},
        {format::currency(arabic, 12345.6, 0, 2),
         "\u2068\u200F\u0661\u0662\u066C\u0663\u0664\u0665\u066B\u0666\u00A0\u062C.\u0645.\u200F\u2069"},
        {format::date(arabic, kMoment, DateStyle::longStyle),
         "\u2068\u0665 \u064A\u0646\u0627\u064A\u0631 \u0662\u0660\u0662\u0666\u2069"},
        {format::date(arabic, kMoment, DateStyle::medium),
         "\u2068\u0660\u0665\u200F/\u0660\u0661\u200F/\u0662\u0660\u0662\u0666\u2069"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(item.actual, item.expected);
    }
}

// Figures with their own fraction digits, groups and signs: a change signed
// as the locale signs it, a minus beside the digits where a fixed format
// puts it, a percentage as the locale writes one; US English as printf
// writes "%+.2f", "$%.0f" and "%.1f%%".
TEST(FormatTest, FiguresWithTheirSignsAndGroups) {
    testing::ScopedEnvironment zone("TZ", "UTC");
    using format::Grouping;
    using format::NumberStyle;
    using format::Sign;
    const UserLocale german("de_DE.UTF-8");
    const UserLocale swiss("de_CH.UTF-8");
    const UserLocale japanese("ja_JP.UTF-8");
    const UserLocale arabic("ar_EG.UTF-8");
    // A NumberStyle lists the least and most fraction digits, then grouping, then sign placement.
    const NumberStyle signedCents{2, 2, Grouping::grouped, Sign::always};
    const NumberStyle wholeBesideDigits{0, 0, Grouping::none, Sign::besideDigits};
    const NumberStyle tenths{1, 1, Grouping::none};
    struct Case {
        std::string actual;
        const char* expected;
    };
    // percent takes a value already in percent: 2.4112 gives "+2.41%", not 241%. Sign::always
    // keeps the minus of -0.0001 even when it shows as 0.00, while the default style drops it from
    // -0.04, which shows as "0.0%". wholeBesideDigits puts the minus between symbol and digits
    // ("$-5") and drops it when -0.4 rounds to 0. With a fixed style the yen still takes no
    // fraction digits.
    const Case cases[] = {
        {format::currency(kUS, 45210.5, signedCents), "+$45,210.50"},
        {format::currency(kUS, -8000, signedCents), "-$8,000.00"},
        {format::currency(kUS, 0, signedCents), "+$0.00"},
        {format::percent(kUS, 2.4112, {2, 2, Grouping::none, Sign::always}), "+2.41%"},
        {format::percent(kUS, -0.0001, {2, 2, Grouping::none, Sign::always}), "-0.00%"},
        {format::percent(kUS, 0, {2, 2, Grouping::none, Sign::always}), "+0.00%"},
        {format::currency(kUS, -5.4, wholeBesideDigits), "$-5"},
        {format::currency(kUS, -0.4, wholeBesideDigits), "$0"},
        {format::currency(kUS, 25265.2, wholeBesideDigits), "$25265"},
        {format::currency(kUS, 270.456, {2, 2, Grouping::none}), "$270.46"},
        {format::percent(kUS, -2.34, tenths), "-2.3%"},
        {format::percent(kUS, -0.04, tenths), "0.0%"},
        {format::percent(kUS, 1234.5, tenths), "1234.5%"},
        {format::decimal(kUS, 4053, {0, 0, Grouping::none}), "4053"},
        {format::decimal(kUS, -1.2345, {2, 2, Grouping::none}), "-1.23"},
        {format::currency(german, -164930.07, signedCents), "-164.930,07\u00A0\u20AC"},
        {format::currency(german, -36086.4, wholeBesideDigits), "-36086\u00A0\u20AC"},
        {format::currency(german, 270.46, {2, 2, Grouping::none}), "270,46\u00A0\u20AC"},
        {format::percent(german, 7.7, tenths), "7,7\u00A0%"},
        {format::percent(german, -8.41, {2, 2, Grouping::none, Sign::always}), "-8,41\u00A0%"},
        {format::decimal(german, 4053, {0, 0, Grouping::none}), "4053"},
        {format::currency(swiss, -164930.07, signedCents), "CHF-164\u2019930.07"},
        {format::currency(swiss, 164930.07, signedCents), "CHF+164\u2019930.07"},
        {format::currency(swiss, -5, wholeBesideDigits), "CHF\u00A0-5"},
        {format::currency(japanese, 310.44, {2, 2, Grouping::none}), "\uFFE5310"},
        {format::currency(japanese, -36086.4, wholeBesideDigits), "\uFFE5-36086"},
        {format::currency(japanese, 12345.6, signedCents), "+\uFFE512,346"},
        {format::percent(japanese, 7.7, tenths), "7.7%"},
        // The sign stands inside the isolate, beside the digits.
        {format::currency(arabic, -27675.52, signedCents),
         "\u2068\u061C-\u200F\u0662\u0667\u066C\u0666\u0667\u0665\u066B\u0665\u0662\u00A0\u062C.\u0645.\u200F\u2069"},
        {format::currency(arabic, -5, wholeBesideDigits), "\u2068\u200F\u061C-\u0665\u00A0\u062C.\u0645.\u200F\u2069"},
        {format::percent(arabic, 7.7, tenths), "\u2068\u0667\u066B\u0667\u066A\u061C\u2069"},
        {format::decimal(arabic, 4053, {0, 0, Grouping::none}), "\u2068\u0664\u0660\u0665\u0663\u2069"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(item.actual, item.expected);
    }
}

// A date of the fields a skeleton names, in the locale's own order.
TEST(FormatTest, SkeletonsTakeTheLocalesOwnForm) {
    testing::ScopedEnvironment zone("TZ", "UTC");
    // The same skeleton is laid out in each locale's own order and month name, as the cases show.
    EXPECT_EQ(format::skeleton(kUS, kMoment, "yMMMM"), "January 2026");
    EXPECT_EQ(format::skeleton(UserLocale("de_DE.UTF-8"), kMoment, "yMMMM"), "Januar 2026");
    EXPECT_EQ(format::skeleton(UserLocale("ja_JP.UTF-8"), kMoment, "yMMMM"), "2026\u5E741\u6708");
    EXPECT_EQ(format::skeleton(UserLocale("ko_KR.UTF-8"), kMoment, "yMMMM"), "2026\uB144 1\uC6D4");
    EXPECT_EQ(format::skeleton(UserLocale("ar_EG.UTF-8"), kMoment, "yMMMM"),
              "\u2068\u064A\u0646\u0627\u064A\u0631 \u0662\u0660\u0662\u0666\u2069");
}

// A count of bytes takes the unit's form the locale's plural rules give
// the count, in the locale's digits, and the space ICU's pattern for that
// form has (no break in some).
TEST(FormatTest, ByteCountsTakeThePluralTheCountNeeds) {
    // The count picks the plural form: in English 1 takes the singular and 0 the plural, and in
    // Russian 1 and 11 take the same text though 3 takes another. The largest unsigned 64-bit
    // count is printed in full and ungrouped.
    const struct {
        const char* locale;
        unsigned long long bytes;
        const char* expected;
    } cases[] = {
        {"en_US", 1, "1 byte"},
        {"en_US", 0, "0 bytes"},
        {"en_US", 1234, "1234 bytes"},
        {"de_DE.UTF-8", 1, "1\u00A0Byte"},
        {"de_DE.UTF-8", 532, "532 Byte"},
        {"ta_IN.UTF-8", 1, "1 \u0BAA\u0BC8\u0B9F\u0BCD"},
        {"ta_IN.UTF-8", 2, "2 \u0BAA\u0BC8\u0B9F\u0BCD\u0B95\u0BB3\u0BCD"},
        {"ru_RU.UTF-8", 1, "1 \u0431\u0430\u0439\u0442"},
        {"ru_RU.UTF-8", 3, "3 \u0431\u0430\u0439\u0442\u0430"},
        {"ru_RU.UTF-8", 11, "11 \u0431\u0430\u0439\u0442"},
        {"pl_PL.UTF-8", 22, "22 bajty"},
        {"pl_PL.UTF-8", 25, "25 bajt\u00F3w"},
        {"fr_FR.UTF-8", 1, "1\u00A0octet"},
        {"fr_FR.UTF-8", 2, "2\u00A0octets"},
        {"ar_EG.UTF-8", 5, "\u0665 \u0628\u0627\u064A\u062A"},
        {"en_US", 18446744073709551615ULL, "18446744073709551615 bytes"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(format::byteCount(UserLocale(item.locale), item.bytes), item.expected)
            << item.locale << " " << item.bytes;
    }
}

// File names and texts for programs stay in US English with ASCII digits,
// whatever locale the documents are in.
TEST(FormatTest, FixedPatternsIgnoreTheLocale) {
    testing::ScopedEnvironment zone("TZ", "UTC");
    // LC_ALL names Arabic here, which must not reach fixed patterns or timestamp: they keep ASCII
    // digits and English month names.
    testing::ScopedEnvironment all("LC_ALL", "ar_EG.UTF-8");
    EXPECT_EQ(format::pattern(kMoment, "yyyyMMddHHmmss"), "20260105150409");
    EXPECT_EQ(format::pattern(kMoment, "MMMM yyyy"), "January 2026");
    EXPECT_EQ(format::patternUtc(kMoment, "yyyy-MM-dd'T'HH:mm:ss'Z'"), "2026-01-05T15:04:09Z");
    EXPECT_EQ(timestamp(kMoment), "20260105150409");
}

// A name that gives no locale, or one ICU has no data for, shows US English,
// never an empty text.
TEST(UserLocaleTest, NoLocaleOrAnUnknownOneIsUSEnglish) {
    testing::ScopedEnvironment zone("TZ", "UTC");
    // Empty, C and POSIX names, names without ICU data and malformed bytes all fall back to the
    // default locale.
    for (const char* name : {"", "C", "POSIX", "C.UTF-8", "xx_YY.UTF-8", "qqq", "@", "._", "de_DE\xFF garbage"}) {
        SCOPED_TRACE(name);
        const UserLocale locale(name);
        // Equal to the default-built locale, so every later format call behaves as the en_US cases
        // above do.
        EXPECT_EQ(locale, UserLocale());
        EXPECT_EQ(format::currency(locale, 1234.5), "$1,234.50");
        EXPECT_EQ(format::date(locale, kMoment, format::DateStyle::medium), "Jan 5, 2026");
    }
    // The encoding suffix and a modifier that is not a script are dropped from the name ICU gets.
    EXPECT_EQ(UserLocale("de_DE.UTF-8@euro").time(), "de_DE");
    EXPECT_EQ(UserLocale("ja_JP").money(), "ja_JP");
}

// A modifier naming a script picks that script, as the C library's
// locales of that name do ("sr_RS@latin" writes "januar", not "јануар");
// other modifiers say nothing of dates and amounts.
TEST(UserLocaleTest, AScriptModifierPicksTheScript) {
    testing::ScopedEnvironment zone("TZ", "UTC");
    struct Case {
        const char* name;
        const char* icuName;
        const char* longDate;
    };
    // latin and cyrillic modifiers become the ICU script subtags Latn and Cyrl placed between
    // language and region; euro leaves the name as it was.
    const Case cases[] = {
        {"sr_RS@latin", "sr_Latn_RS", "5. januar 2026."},
        {"sr_RS.UTF-8@latin", "sr_Latn_RS", "5. januar 2026."},
        {"sr_RS.UTF-8", "sr_RS", "5. \u0458\u0430\u043D\u0443\u0430\u0440 2026."},
        {"uz_UZ.UTF-8@cyrillic", "uz_Cyrl_UZ", nullptr},
        {"de_DE.UTF-8@euro", "de_DE", "5. Januar 2026"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const UserLocale locale(item.name);
        EXPECT_EQ(locale.time(), item.icuName);
        // The uz case has no long date to check, only the ICU name.
        if (item.longDate != nullptr) {
            EXPECT_EQ(format::date(locale, kMoment, format::DateStyle::longStyle), item.longDate);
        }
    }
}

// LC_ALL first, then each kind's own variable, then LANG; empty means unset.
TEST(UserLocaleTest, ReadsTheVariablesAsTheCLibraryDoes) {
    using Variables = std::map<std::string, std::string>;
    struct Case {
        Variables variables;
        const char* time;
        const char* money;
        const char* numbers;
    };
    // LC_ALL overrides LC_TIME when set, but an empty LC_ALL counts as unset, so LC_TIME gives the
    // time and LANG the rest. A C.UTF-8 LANG gives en_US, and LC_ALL set to POSIX gives en_US even
    // with a German LANG.
    const Case cases[] = {
        {{}, "en_US", "en_US", "en_US"},
        {{{"LANG", "de_DE.UTF-8"}}, "de_DE", "de_DE", "de_DE"},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "fr_FR.UTF-8"}, {"LC_TIME", "ja_JP.UTF-8"}}, "fr_FR", "fr_FR", "fr_FR"},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", ""}, {"LC_TIME", "ja_JP.UTF-8"}}, "ja_JP", "de_DE", "de_DE"},
        {{{"LANG", "C.UTF-8"}, {"LC_MONETARY", "ja_JP.UTF-8"}, {"LC_NUMERIC", "ar_EG.UTF-8"}},
         "en_US",
         "ja_JP",
         "ar_EG"},
        {{{"LC_ALL", "POSIX"}, {"LANG", "de_DE.UTF-8"}}, "en_US", "en_US", "en_US"},
        // Messages have their own variables, which say nothing of dates.
        {{{"LANGUAGE", "de"}, {"LC_MESSAGES", "de_DE.UTF-8"}}, "en_US", "en_US", "en_US"},
    };
    for (const auto& item : cases) {
        // The lookup returns nullptr for a name the case does not set, as getenv does for an unset
        // variable.
        const UserLocale locale = UserLocale::fromVariables([&item](const char* name) -> const char* {
            const auto found = item.variables.find(name);
            return found == item.variables.end() ? nullptr : found->second.c_str();
        });
        EXPECT_EQ(locale.time(), item.time);
        EXPECT_EQ(locale.money(), item.money);
        EXPECT_EQ(locale.numbers(), item.numbers);
    }
    testing::ScopedEnvironment all("LC_ALL", "de_DE.UTF-8");
    // fromEnvironment reads the process's real variables and resolves them by the same precedence
    // the fromVariables cases check.
    EXPECT_EQ(UserLocale::fromEnvironment(), UserLocale("de_DE"));
}

}  // namespace
}  // namespace platform
