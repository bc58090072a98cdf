#include "platform/Decimal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace platform {

namespace {

using Mantissa = unsigned __int128;

// Multiplies in a loop with no overflow check, so callers keep the exponent small enough for the
// product to fit; zero or a negative exponent yields 1.
Mantissa powerOfTen(int exponent) {
    Mantissa result = 1;
    for (int i = 0; i < exponent; ++i) {
        result *= 10;
    }
    return result;
}

}  // namespace

// Zero has no digits and counts 0.
int Decimal::digitCount(Mantissa value) {
    int count = 0;
    while (value != 0) {
        value /= 10;
        ++count;
    }
    return count;
}

Decimal Decimal::fromInt64(std::int64_t value) {
    Decimal result;
    result.negative_ = value < 0;
    // Negating in unsigned arithmetic keeps INT64_MIN exact, where negating the signed value would
    // overflow; -1200 becomes magnitude 1200, then mantissa 12 with exponent 2.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    while (magnitude != 0 && magnitude % 10 == 0) {
        magnitude /= 10;
        ++result.exponent_;
    }
    result.mantissa_ = magnitude;
    if (magnitude == 0) {
        result = Decimal();
    }
    return result;
}

std::optional<Decimal> Decimal::fromDouble(double value) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    // Shortest round trip, scientific so the text stays short for any
    // magnitude; the exponent part is folded in below.
    std::array<char, 64> buffer{};
    // For example, 1500.0 becomes "1.5e+03".
    const auto written =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    if (written.ec != std::errc()) {
        return std::nullopt;
    }
    const std::string_view text(buffer.data(), static_cast<std::size_t>(written.ptr - buffer.data()));
    const std::size_t marker = text.find('e');
    auto mantissa = parse(text.substr(0, marker));
    // Scientific output always has an 'e', so the early return mostly passes on a failed parse;
    // "-0e+00" parses to the unsigned zero.
    if (!mantissa || marker == std::string_view::npos) {
        return mantissa;
    }
    std::string_view exponentText = text.substr(marker + 1);
    if (!exponentText.empty() && exponentText.front() == '+') {
        exponentText.remove_prefix(1);
    }
    int exponent = 0;
    const auto read = std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
    if (read.ec != std::errc() || read.ptr != exponentText.data() + exponentText.size()) {
        return std::nullopt;
    }
    // "1.5" parsed as 15 × 10^-1, scaled by 3, gives 15 × 10^2.
    return mantissa->scaledByPowerOfTen(exponent);
}

// Accepts an optional sign and digits with at most one dot, as in "5.", ".5" or "-012.340", but
// not "." or "". Exponent letters and spaces are rejected.
std::optional<Decimal> Decimal::parse(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::size_t dot = text.find('.');
    const std::string_view integerPart = text.substr(0, dot);
    const std::string_view fractionPart = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    if (integerPart.empty() && fractionPart.empty()) {
        return std::nullopt;
    }
    const auto allDigits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!allDigits(integerPart) || !allDigits(fractionPart)) {
        return std::nullopt;
    }

    // The digits as one run, value = run * 10^exponent; counted in 64-bit so
    // an absurdly long text cannot wrap the exponent.
    std::string digits;
    digits.reserve(integerPart.size() + fractionPart.size());
    digits.append(integerPart).append(fractionPart);
    // "-012.340" gives the run "012340" with exponent -3.
    std::int64_t exponent = -static_cast<std::int64_t>(fractionPart.size());
    const std::size_t firstSignificant = digits.find_first_not_of('0');
    if (firstSignificant == std::string::npos) {
        // An all-zero text such as "-0.00" gives the unsigned zero.
        return Decimal();
    }
    std::string_view significant = std::string_view(digits).substr(firstSignificant);
    const std::size_t lastSignificant = significant.find_last_not_of('0');
    // The trailing zeros move into the exponent: "12340" has one, so the exponent goes from -3 to
    // -2, leaving 1234 × 10^-2.
    exponent += static_cast<std::int64_t>(significant.size() - lastSignificant - 1);
    significant = significant.substr(0, lastSignificant + 1);
    // Digits past kMaxDigits are dropped, not rounded, and each dropped place raises the exponent.
    if (significant.size() > static_cast<std::size_t>(kMaxDigits)) {
        exponent += static_cast<std::int64_t>(significant.size() - kMaxDigits);
        significant = significant.substr(0, kMaxDigits);
    }
    Mantissa mantissa = 0;
    for (char digit : significant) {
        mantissa = mantissa * 10 + static_cast<unsigned>(digit - '0');
    }
    // Truncating can leave a kept prefix that ends in zeros. The mantissa is never zero here, so
    // this loop ends.
    while (mantissa % 10 == 0) {
        mantissa /= 10;
        ++exponent;
    }
    // An exponent outside the range fails the parse rather than being clamped.
    if (exponent < kMinExponent || exponent > kMaxExponent) {
        return std::nullopt;
    }
    Decimal result;
    result.mantissa_ = mantissa;
    result.exponent_ = static_cast<int>(exponent);
    result.negative_ = negative;
    return result;
}

Decimal Decimal::negated() const {
    Decimal result = *this;
    // Zero stays unsigned, which operator<=> depends on.
    if (!isZero()) {
        result.negative_ = !negative_;
    }
    return result;
}

std::optional<Decimal> Decimal::scaledByPowerOfTen(int power) const {
    if (isZero()) {
        return *this;
    }
    // Summing in 64 bits keeps a large power from overflowing int before the range check.
    const std::int64_t exponent = static_cast<std::int64_t>(exponent_) + power;
    if (exponent < kMinExponent || exponent > kMaxExponent) {
        return std::nullopt;
    }
    Decimal result = *this;
    result.exponent_ = static_cast<int>(exponent);
    return result;
}

std::optional<std::int64_t> Decimal::toInt64(Rounding rounding) const {
    // 2^63 has 19 digits: a leading digit past the 20th place never fits.
    const int digits = digitCount(mantissa_);
    if (digits + exponent_ > 20) {
        return std::nullopt;
    }
    // At most 20 integer digits remain, so the scaled magnitude fits in 128 bits.
    Mantissa magnitude = mantissa_;
    if (exponent_ >= 0) {
        magnitude *= powerOfTen(exponent_);
    } else if (-exponent_ > digits) {
        // Below 0.1: rounds to zero either way.
        magnitude = 0;
    } else {
        const Mantissa divisor = powerOfTen(-exponent_);
        const Mantissa remainder = magnitude % divisor;
        magnitude /= divisor;
        // Only halfAwayFromZero rounds up; any other mode truncates toward zero. The sign is
        // applied afterwards, so 2.5 (25 × 10^-1: remainder 5, divisor 10) gives 3, and -2.5 gives
        // -3.
        if (rounding == Rounding::halfAwayFromZero && remainder * 2 >= divisor) {
            ++magnitude;
        }
    }
    // A negative result may reach 2^63, which is INT64_MIN.
    const Mantissa limit = static_cast<Mantissa>(std::numeric_limits<std::int64_t>::max()) + (negative_ ? 1 : 0);
    if (magnitude > limit) {
        return std::nullopt;
    }
    if (negative_) {
        // Unsigned negation wraps to the right bit pattern, including 2^63 to INT64_MIN.
        return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(magnitude));
    }
    return static_cast<std::int64_t>(magnitude);
}

// Writes plain positional notation with no exponent: 1234 × 10^-6 is "0.001234" and 1234 × 10^2 is
// "123400".
std::string Decimal::toString() const {
    if (isZero()) {
        return "0";
    }
    std::string digits;
    for (Mantissa value = mantissa_; value != 0; value /= 10) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    }
    std::reverse(digits.begin(), digits.end());
    std::string text = negative_ ? "-" : "";
    if (exponent_ >= 0) {
        text += digits;
        text.append(static_cast<std::size_t>(exponent_), '0');
    } else {
        const std::size_t fraction = static_cast<std::size_t>(-exponent_);
        if (digits.size() <= fraction) {
            text += "0.";
            text.append(fraction - digits.size(), '0');
            text += digits;
        } else {
            text += digits.substr(0, digits.size() - fraction);
            text += '.';
            text += digits.substr(digits.size() - fraction);
        }
    }
    return text;
}

double Decimal::toDouble() const {
    // from_chars rounds correctly and reads the canonical text the same
    // whatever the C library's locale, where strtod takes its decimal point.
    // Every decimal (39 digits at most, exponents -128 to 127) lies within
    // the doubles' range.
    const std::string text = toString();
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::strong_ordering Decimal::compareMagnitude(const Decimal& other) const {
    if (isZero() || other.isZero()) {
        // A zero compares below any non-zero magnitude and equal to another zero.
        return other.isZero() <=> isZero();
    }
    const int digits = digitCount(mantissa_);
    const int otherDigits = digitCount(other.mantissa_);
    // The place of the leading digit decides first.
    if (const auto order = (digits + exponent_) <=> (otherDigits + other.exponent_); order != 0) {
        return order;
    }
    // Padding both mantissas to kMaxDigits digits aligns their leading digits. For example, 12 and
    // 115 × 10^-1 both lead in the second place, and 120… compares above 115…, so 12 is greater.
    const Mantissa scaled = mantissa_ * powerOfTen(kMaxDigits - digits);
    const Mantissa otherScaled = other.mantissa_ * powerOfTen(kMaxDigits - otherDigits);
    return scaled <=> otherScaled;
}

std::strong_ordering Decimal::operator<=>(const Decimal& other) const {
    // This sign check is only correct because zero never carries the negative flag.
    if (negative_ != other.negative_) {
        return negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    const std::strong_ordering magnitude = compareMagnitude(other);
    // For two negatives the larger magnitude is the smaller number, so the magnitude order is
    // reversed.
    return negative_ ? 0 <=> magnitude : magnitude;
}

}  // namespace platform
