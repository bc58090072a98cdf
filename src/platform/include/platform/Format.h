#pragma once

#include "platform/Clock.h"
#include "platform/UserLocale.h"

#include <string>
#include <string_view>

// Number and date styles through ICU, in the locale the caller names: the
// documents pass the user's, so dates and amounts read as the user writes
// them. The examples are those of US English ("en_US"). The texts of a
// right-to-left locale (ar_EG, he_IL, fa_IR) come as a first-strong isolate
// (U+2068 ... U+2069), so they keep their own order inside a left-to-right
// line.
namespace platform::format {

// 1234.5 -> "1,234.5": grouped, between minimum and maximum fraction digits,
// in the locale's numbers. Rounds the binary value (2.675 is just below
// 2.675, so it gives "2.67"); exact ties go to even.
std::string decimal(const UserLocale& locale, double value, int minimumFractionDigits = 0,
                    int maximumFractionDigits = 3);

// The locale's money: its currency, symbol and separators, with as many
// fraction digits as the currency has. 1234.5 -> "$1,234.50", -3 ->
// "-$3.00"; "1.234,50 €" under de_DE, "￥1,235" under ja_JP, three digits
// for the Kuwaiti dinar. Empty for a value that is not finite.
std::string currency(const UserLocale& locale, double value);
// The same with `fractionDigits`, never more than the currency has.
std::string currency(const UserLocale& locale, double value, int fractionDigits);
// Between minimum and maximum fraction digits, trailing zeros dropped as in
// decimal(): (12345.6, 0, 2) -> "$12,345.6", (12345, 0, 2) -> "$12,345".
// Never more digits than the currency has: whole yen under ja_JP.
std::string currency(const UserLocale& locale, double value, int minimumFractionDigits, int maximumFractionDigits);

// How a figure shows its sign.
enum class Sign {
    // A minus on a negative figure where the locale writes it: "-$3.00".
    negative,
    // A plus or a minus where the locale writes it, as a change is shown:
    // "+$45,210.50", "-0.50%". A figure that rounds to zero keeps the sign
    // of its value ("-0.00%"), and zero itself takes the plus.
    always,
    // A minus on a negative figure just before its first digit, after a
    // symbol the locale puts first: "$-5" (currency only; "-5 €" under
    // de_DE).
    besideDigits,
};

enum class Grouping { grouped, none };

// A figure's fraction digits, groups and sign. A currency never shows more
// fraction digits than it has.
struct NumberStyle {
    int minimumFractionDigits = 0;
    int maximumFractionDigits = 0;
    Grouping grouping = Grouping::grouped;
    Sign sign = Sign::negative;
};

// A number in the locale's digits and separators: (1234.5, {1, 1,
// Grouping::none}) -> "1234.5".
std::string decimal(const UserLocale& locale, double value, const NumberStyle& style);
// The locale's money: (-5.4, {0, 0, Grouping::none, Sign::besideDigits})
// -> "$-5".
std::string currency(const UserLocale& locale, double value, const NumberStyle& style);
// A percentage, given in percent, as the locale writes one: 7.7 -> "7.7%",
// "7,7 %" under de_DE, "٧٫٧٪" under ar_EG.
std::string percent(const UserLocale& locale, double value, const NumberStyle& style);

// The fraction digits the locale's currency shows: 2 for dollars and euros,
// 0 for yen.
int currencyFractionDigits(const UserLocale& locale);

// Integer digits with the locale's grouping: 1234567 -> "1,234,567".
std::string groupedInteger(const UserLocale& locale, long long value);

// A count of bytes in the locale's numbers and its word for the unit, the
// word in the form the locale's plural rules give the count, ungrouped:
// "1 byte", "532 bytes"; "1 Byte", "532 Byte" under de_DE; "1 பைட்",
// "2 பைட்கள்" under ta_IN.
std::string byteCount(const UserLocale& locale, unsigned long long bytes);

enum class DateStyle { none, shortStyle, medium, longStyle, full };

// The locale's date and time styles in local time. US English keeps these
// patterns:
//   short "1/5/26", medium "Jan 5, 2026", long "January 5, 2026",
//   full "Monday, January 5, 2026"; time short "3:04 PM".
// A short date and a time are joined with ", " ("1/5/26, 3:04 PM"), the
// other date styles with " at ". Other locales take ICU's styles, joined as
// the locale joins them. A long or full time style shows as the medium one,
// since the zone it would name is not the one the time is in.
std::string date(const UserLocale& locale, TimePoint at, DateStyle dateStyle, DateStyle timeStyle = DateStyle::none);

// The locale's own form of the date fields a skeleton names, as ICU's best
// pattern for it: "yMMMM" -> "December 2026", "Dezember 2026" under de_DE,
// "2026年12月" under ja_JP.
std::string skeleton(const UserLocale& locale, TimePoint at, std::string_view dateSkeleton);

// An ICU date pattern in local time (TZ honoured), in US English with ASCII
// digits whatever the user's locale (file names use it), with such fields
// as yyyy, yy, MMMM, MMM, MM, M, dd, d, EEEE, EEE, HH, H, hh, h, mm, ss and
// a; text in single quotes is literal, '' is a single quote (inside quotes
// too), and other characters but ASCII letters are copied. Letters meant
// literally must be quoted. Throws platform::Error (domain "Format") for a pattern
// ICU refuses.
std::string pattern(TimePoint at, std::string_view datePattern);

// The same pattern with the names and digits of the locale's dates:
// "MMMM yyyy" -> "Dezember 2026" under de_DE.
std::string pattern(const UserLocale& locale, TimePoint at, std::string_view datePattern);

// The same pattern in UTC, in US English.
std::string patternUtc(TimePoint at, std::string_view datePattern);

// Numbers that C's printf and atof write and read on the calling thread
// keep a decimal point while one lives, whatever C locale the process runs
// in (the window's toolkit sets the user's, which may write "1,5"); no
// other thread is touched.
class CNumbersOnThisThread {
public:
    CNumbersOnThisThread();
    ~CNumbersOnThisThread();
    CNumbersOnThisThread(const CNumbersOnThisThread&) = delete;
    CNumbersOnThisThread& operator=(const CNumbersOnThisThread&) = delete;

private:
    void* previous_;
};

}  // namespace platform::format
