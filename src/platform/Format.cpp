#include "platform/Format.h"

#include "platform/Error.h"
#include "platform/ErrorCodes.h"

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/ucurr.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <locale.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <tuple>

namespace platform::format {

namespace {

using namespace std::chrono;

// More fraction digits than a double carries; keeps the digit text bounded.
constexpr int kMostFractionDigits = 40;
// Formatters a thread keeps; a caller cycling through more makes them anew.
constexpr std::size_t kKeptFormatters = 32;

void checkICU(UErrorCode status, const char* what) {
    if (U_FAILURE(status)) {
        throw Error(FormatError::icuFailed, std::string("ICU could not ") + what + ".",
                    Error(std::string(kICUErrorDomain), status, u_errorName(status)));
    }
}

// US English: the fixed patterns (file names, texts read by programs) are
// in it, and its date styles are the fixed ones of date().
constexpr const char* kUSEnglish = "en_US";

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

enum class NumberKind { decimal, currency, percent };

struct Money {
    std::u16string code;
    int fractionDigits;
};

// The locale's currency and the fraction digits it shows (none for yen);
// dollars for a locale that names no country ICU knows a currency for.
Money moneyOf(const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::array<UChar, 4> code{};
    ucurr_forLocale(locale.c_str(), code.data(), static_cast<int32_t>(code.size()), &status);
    Money money{U_SUCCESS(status) && code[0] != 0 ? std::u16string(code.data(), 3) : std::u16string(u"USD"), 2};
    status = U_ZERO_ERROR;
    const int32_t digits = ucurr_getDefaultFractionDigits(money.code.c_str(), &status);
    if (U_SUCCESS(status)) {
        money.fractionDigits = digits;
    }
    return money;
}

UNumberSignDisplay icuSign(Sign sign) {
    switch (sign) {
    case Sign::always:
        return UNUM_SIGN_ALWAYS;
    case Sign::besideDigits:
        return UNUM_SIGN_NEVER;
    case Sign::negative:
        break;
    }
    return UNUM_SIGN_AUTO;
}

// ICU number formatters are immutable; each thread keeps the ones it used.
const icu::number::LocalizedNumberFormatter& numberFormatter(const std::string& locale, NumberKind kind,
                                                             const Money* money, int minimum, int maximum,
                                                             Grouping grouping = Grouping::grouped,
                                                             Sign sign = Sign::negative) {
    using Key = std::tuple<std::string, NumberKind, int, int, Grouping, Sign>;
    thread_local std::map<Key, icu::number::LocalizedNumberFormatter, std::less<>> formatters;
    const Key key(locale, kind, minimum, maximum, grouping, sign);
    if (const auto found = formatters.find(key); found != formatters.end()) {
        return found->second;
    }
    if (formatters.size() >= kKeptFormatters) {
        formatters.clear();
    }
    auto formatter = icu::number::NumberFormatter::withLocale(icu::Locale(locale.c_str()))
                         .precision(icu::number::Precision::minMaxFraction(minimum, maximum))
                         .sign(icuSign(sign));
    if (grouping == Grouping::none) {
        formatter = formatter.grouping(UNUM_GROUPING_OFF);
    }
    if (kind == NumberKind::currency) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::CurrencyUnit unit(money->code.c_str(), status);
        checkICU(status, "make the currency unit");
        formatter = formatter.unit(unit);
    } else if (kind == NumberKind::percent) {
        formatter = formatter.unit(icu::MeasureUnit::getPercent());
    }
    return formatters.emplace(key, std::move(formatter)).first->second;
}

// ICU rounds the shortest decimal form of a double, so 2.675 would give
// "2.68"; the documents round the binary value (just below 2.675: "2.67"),
// so std::to_chars makes the digits, whatever the C locale, and ICU lays
// them out. A value that rounds to zero loses its sign unless `signedZero`.
std::string roundedDigits(double value, int fractionDigits, bool signedZero = false) {
    // The largest double has 309 integer digits.
    std::array<char, 320 + kMostFractionDigits> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                       std::chars_format::fixed, fractionDigits);
    std::string digits(buffer.data(), written.ptr);
    // "-0" is never shown, but for a change that keeps its sign.
    if (std::signbit(value) && (signedZero || digits.find_first_not_of("0.") != std::string::npos)) {
        digits.insert(digits.begin(), '-');
    }
    return digits;
}

// The locale's minus put just before the first digit of `text`.
std::string withMinusBesideDigits(const std::string& locale, const std::string& text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::DecimalFormatSymbols symbols(icu::Locale(locale.c_str()), status);
    checkICU(status, "read the locale's number symbols");
    int32_t at = 0;
    while (at < unicode.length() && u_charType(unicode.char32At(at)) != U_DECIMAL_DIGIT_NUMBER) {
        at = unicode.moveIndex32(at, 1);
    }
    unicode.insert(at, symbols.getConstSymbol(icu::DecimalFormatSymbols::kMinusSignSymbol));
    return utf8(unicode);
}

std::string formatNumber(const std::string& locale, NumberKind kind, double value, int minimumFractionDigits,
                         int maximumFractionDigits, Grouping grouping = Grouping::grouped, Sign sign = Sign::negative) {
    int minimum = std::clamp(minimumFractionDigits, 0, kMostFractionDigits);
    int maximum = std::clamp(maximumFractionDigits, minimum, kMostFractionDigits);
    Money money{u"", 0};
    if (kind == NumberKind::currency) {
        money = moneyOf(locale);
        maximum = std::min(maximum, money.fractionDigits);
        minimum = std::min(minimum, maximum);
    } else if (sign == Sign::besideDigits) {
        sign = Sign::negative;
    }
    const auto& formatter = numberFormatter(locale, kind, &money, minimum, maximum, grouping, sign);
    UErrorCode status = U_ZERO_ERROR;
    const std::string digits =
        std::isfinite(value) ? roundedDigits(value, maximum, sign == Sign::always) : std::string();
    // ICU shows "NaN" with the sign bit of the NaN; it has none here.
    const auto formatted = std::isnan(value) ? formatter.formatDouble(std::numeric_limits<double>::quiet_NaN(), status)
                           : std::isinf(value) ? formatter.formatDouble(value, status)
                                               : formatter.formatDecimal(digits, status);
    checkICU(status, "format a number");
    std::string text = utf8(formatted.toString(status));
    checkICU(status, "format a number");
    if (sign == Sign::besideDigits && (std::isinf(value) ? value < 0 : !digits.empty() && digits.front() == '-')) {
        text = withMinusBesideDigits(locale, text);
    }
    return text;
}

// Whole seconds as ICU's milliseconds.
UDate icuDate(sys_seconds at) { return static_cast<UDate>(at.time_since_epoch().count()) * 1000.0; }

// The wall-clock time of `parts` as if it were UTC: ICU then formats it in
// GMT, never in its own idea of the local zone, which may differ from TZ.
sys_seconds wallClock(const std::tm& parts) {
    const sys_days day = year(parts.tm_year + 1900) / month(static_cast<unsigned>(parts.tm_mon + 1)) /
                         std::chrono::day(static_cast<unsigned>(parts.tm_mday));
    return day + hours(parts.tm_hour) + minutes(parts.tm_min) + seconds(parts.tm_sec);
}

std::unique_ptr<icu::DateFormat> patternFormat(const icu::Locale& locale, std::string_view datePattern,
                                               UErrorCode& status);
std::unique_ptr<icu::DateFormat> styleFormat(const icu::Locale& locale, std::string_view styles, UErrorCode& status);
std::unique_ptr<icu::DateFormat> skeletonFormat(const icu::Locale& locale, std::string_view skeleton,
                                                UErrorCode& status);

// A date format made from an ICU pattern, or from a date and a time style.
enum class MadeFrom { pattern, styles, skeleton };

// Date formats are costly to make and not safe to share between threads;
// each thread keeps the ones it used, by locale and by what they are made
// from.
std::string formatDate(sys_seconds at, const std::string& locale, MadeFrom madeFrom, std::string_view what) {
    using Key = std::tuple<std::string, MadeFrom, std::string>;
    thread_local std::map<Key, std::unique_ptr<icu::DateFormat>, std::less<>> formats;
    Key key(locale, madeFrom, std::string(what));
    auto found = formats.find(key);
    if (found == formats.end()) {
        if (formats.size() >= kKeptFormatters) {
            formats.clear();
        }
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale icuLocale(locale.c_str());
        auto format = madeFrom == MadeFrom::pattern    ? patternFormat(icuLocale, what, status)
                      : madeFrom == MadeFrom::skeleton ? skeletonFormat(icuLocale, what, status)
                                                       : styleFormat(icuLocale, what, status);
        checkICU(status, "read a date pattern");
        if (!format) {
            checkICU(U_UNSUPPORTED_ERROR, "make a date format");
        }
        format->setTimeZone(*icu::TimeZone::getGMT());
        found = formats.emplace(std::move(key), std::move(format)).first;
    }
    icu::UnicodeString text;
    icu::FieldPosition position;
    found->second->format(icuDate(at), text, position);
    return utf8(text);
}

std::unique_ptr<icu::DateFormat> patternFormat(const icu::Locale& locale, std::string_view datePattern,
                                               UErrorCode& status) {
    return std::make_unique<icu::SimpleDateFormat>(
        icu::UnicodeString::fromUTF8(icu::StringPiece(datePattern.data(), static_cast<int32_t>(datePattern.size()))),
        locale, status);
}

std::unique_ptr<icu::DateFormat> skeletonFormat(const icu::Locale& locale, std::string_view skeleton,
                                                UErrorCode& status) {
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    const icu::UnicodeString best = generator->getBestPattern(
        icu::UnicodeString::fromUTF8(icu::StringPiece(skeleton.data(), static_cast<int32_t>(skeleton.size()))), status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return std::make_unique<icu::SimpleDateFormat>(best, locale, status);
}

icu::DateFormat::EStyle icuStyle(DateStyle style) {
    switch (style) {
    case DateStyle::shortStyle:
        return icu::DateFormat::kShort;
    case DateStyle::medium:
        return icu::DateFormat::kMedium;
    case DateStyle::longStyle:
        return icu::DateFormat::kLong;
    case DateStyle::full:
        return icu::DateFormat::kFull;
    case DateStyle::none:
        break;
    }
    return icu::DateFormat::kNone;
}

// `styles` holds the date style and the time style, one character each.
std::unique_ptr<icu::DateFormat> styleFormat(const icu::Locale& locale, std::string_view styles, UErrorCode& status) {
    const auto dateStyle = icuStyle(static_cast<DateStyle>(styles[0]));
    const auto timeStyle = icuStyle(static_cast<DateStyle>(styles[1]));
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, locale));
    if (!format) {
        status = U_UNSUPPORTED_ERROR;
    }
    return format;
}

// US English keeps fixed patterns: ICU's own en-US styles put a narrow
// no-break space before AM and PM and differ between releases.
std::string usEnglishDate(TimePoint at, DateStyle dateStyle, DateStyle timeStyle) {
    std::string_view datePattern;
    switch (dateStyle) {
    case DateStyle::shortStyle:
        datePattern = "M/d/yy";
        break;
    case DateStyle::medium:
        datePattern = "MMM d, yyyy";
        break;
    case DateStyle::longStyle:
        datePattern = "MMMM d, yyyy";
        break;
    case DateStyle::full:
        datePattern = "EEEE, MMMM d, yyyy";
        break;
    case DateStyle::none:
        break;
    }
    std::string_view timePattern;
    switch (timeStyle) {
    case DateStyle::none:
        break;
    case DateStyle::shortStyle:
        timePattern = "h:mm a";
        break;
    case DateStyle::medium:
    case DateStyle::longStyle:
    case DateStyle::full:
        timePattern = "h:mm:ss a";
        break;
    }
    if (datePattern.empty() || timePattern.empty()) {
        return pattern(at, std::string(datePattern) + std::string(timePattern));
    }
    // en-US joins a short date to its time with a comma, longer ones with "at".
    const std::string joined =
        std::string(datePattern) + (dateStyle == DateStyle::shortStyle ? ", " : " 'at' ") + std::string(timePattern);
    return pattern(at, joined);
}

// A right-to-left locale's text set in a left-to-right line (after a label,
// inside a sentence) keeps its own order only as an isolate: "8 בדצמ׳ 2026"
// after "Date: " would show its day next to the label and its year at the
// far end, and a bracket after it would join its run. The first strong
// character sets the isolate's direction, so a figure with no letters reads
// as it did.
std::string isolated(const std::string& locale, std::string text) {
    if (text.empty() || !icu::Locale(locale.c_str()).isRightToLeft()) {
        return text;
    }
    return "\u2068" + text + "\u2069";
}

}  // namespace

std::string groupedInteger(const UserLocale& locale, long long value) {
    UErrorCode status = U_ZERO_ERROR;
    const auto formatted =
        numberFormatter(locale.numbers(), NumberKind::decimal, nullptr, 0, 0).formatInt(value, status);
    std::string text = utf8(formatted.toString(status));
    checkICU(status, "format a number");
    return isolated(locale.numbers(), std::move(text));
}

std::string byteCount(const UserLocale& locale, unsigned long long bytes) {
    // The unit's full name carries the plural forms; the short one is the
    // same word for every count in many locales ("B", "Byte").
    const auto formatter = icu::number::NumberFormatter::withLocale(icu::Locale(locale.numbers().c_str()))
                               .unit(icu::MeasureUnit::getByte())
                               .unitWidth(UNUM_UNIT_WIDTH_FULL_NAME)
                               .grouping(UNUM_GROUPING_OFF);
    UErrorCode status = U_ZERO_ERROR;
    const std::string digits = std::to_string(bytes);
    const auto formatted =
        formatter.formatDecimal(icu::StringPiece(digits.data(), static_cast<int32_t>(digits.size())), status);
    std::string text = utf8(formatted.toString(status));
    checkICU(status, "format a byte count");
    return text;
}

std::string decimal(const UserLocale& locale, double value, int minimumFractionDigits, int maximumFractionDigits) {
    return isolated(locale.numbers(), formatNumber(locale.numbers(), NumberKind::decimal, value, minimumFractionDigits,
                                                   maximumFractionDigits));
}

std::string currency(const UserLocale& locale, double value) {
    return currency(locale, value, currencyFractionDigits(locale));
}

std::string currency(const UserLocale& locale, double value, int fractionDigits) {
    return currency(locale, value, fractionDigits, fractionDigits);
}

std::string currency(const UserLocale& locale, double value, int minimumFractionDigits, int maximumFractionDigits) {
    if (!std::isfinite(value)) {
        return {};
    }
    return isolated(locale.money(), formatNumber(locale.money(), NumberKind::currency, value, minimumFractionDigits,
                                                 maximumFractionDigits));
}

std::string decimal(const UserLocale& locale, double value, const NumberStyle& style) {
    return isolated(locale.numbers(),
                    formatNumber(locale.numbers(), NumberKind::decimal, value, style.minimumFractionDigits,
                                 style.maximumFractionDigits, style.grouping, style.sign));
}

std::string currency(const UserLocale& locale, double value, const NumberStyle& style) {
    if (!std::isfinite(value)) {
        return {};
    }
    return isolated(locale.money(),
                    formatNumber(locale.money(), NumberKind::currency, value, style.minimumFractionDigits,
                                 style.maximumFractionDigits, style.grouping, style.sign));
}

std::string percent(const UserLocale& locale, double value, const NumberStyle& style) {
    return isolated(locale.numbers(),
                    formatNumber(locale.numbers(), NumberKind::percent, value, style.minimumFractionDigits,
                                 style.maximumFractionDigits, style.grouping, style.sign));
}

int currencyFractionDigits(const UserLocale& locale) { return moneyOf(locale.money()).fractionDigits; }

std::string date(const UserLocale& locale, TimePoint at, DateStyle dateStyle, DateStyle timeStyle) {
    if (locale.time() == kUSEnglish) {
        return usEnglishDate(at, dateStyle, timeStyle);
    }
    if (dateStyle == DateStyle::none && timeStyle == DateStyle::none) {
        return {};
    }
    // The zone a long time style names would be ICU's GMT, not the user's.
    if (timeStyle == DateStyle::longStyle || timeStyle == DateStyle::full) {
        timeStyle = DateStyle::medium;
    }
    const std::array<char, 2> styles{static_cast<char>(dateStyle), static_cast<char>(timeStyle)};
    return isolated(locale.time(), formatDate(wallClock(localTime(at)), locale.time(), MadeFrom::styles,
                                              std::string_view(styles.data(), styles.size())));
}

std::string pattern(TimePoint at, std::string_view datePattern) {
    return formatDate(wallClock(localTime(at)), kUSEnglish, MadeFrom::pattern, datePattern);
}

std::string pattern(const UserLocale& locale, TimePoint at, std::string_view datePattern) {
    return isolated(locale.time(), formatDate(wallClock(localTime(at)), locale.time(), MadeFrom::pattern, datePattern));
}

std::string skeleton(const UserLocale& locale, TimePoint at, std::string_view dateSkeleton) {
    return isolated(locale.time(),
                    formatDate(wallClock(localTime(at)), locale.time(), MadeFrom::skeleton, dateSkeleton));
}

std::string patternUtc(TimePoint at, std::string_view datePattern) {
    return formatDate(floor<seconds>(at), kUSEnglish, MadeFrom::pattern, datePattern);
}

namespace {

locale_t cNumbersLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
}

}  // namespace

CNumbersOnThisThread::CNumbersOnThisThread() : previous_(uselocale(cNumbersLocale())) {}

CNumbersOnThisThread::~CNumbersOnThisThread() { uselocale(static_cast<locale_t>(previous_)); }

}  // namespace platform::format
