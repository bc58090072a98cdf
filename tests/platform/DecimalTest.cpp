/*
 * Checks the decimal type against tables of inputs and expected results. It covers the text
 * grammar it accepts and the canonical text it prints, the exponent limits, exact ordering,
 * scaling by powers of ten into int64 under two rounding modes, conversion from doubles, and
 * reading under a comma-decimal C locale.
 */
#include "platform/Decimal.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace platform {
namespace {

TEST(DecimalTest, ParsesTheFixedGrammarIntoCanonicalText) {
    struct Row {
        const char* text;
        const char* canonical;  // nullptr: refused
    };
    const Row rows[] = {
        {".5", "0.5"},
        {"-.5", "-0.5"},
        {"+1.50", "1.5"},
        {"007", "7"},
        {"5.", "5"},
        {"-0", "0"},
        {"0.000", "0"},
        {"1200", "1200"},
        {"0.00012", "0.00012"},
        {"12345678901234567890123456789012345678", "12345678901234567890123456789012345678"},
        // Past 38 significant digits the rest is dropped.
        {"1234567890123456789012345678901234567891", "1234567890123456789012345678901234567800"},
        {"1e5", nullptr},
        {"1,5", nullptr},
        {"", nullptr},
        {".", nullptr},
        {"-", nullptr},
        {"1.2.3", nullptr},
        {" 1", nullptr},
        {"abc", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto decimal = Decimal::parse(row.text);
        // ASSERT leaves the whole test on a mismatch, so an empty result is never dereferenced.
        ASSERT_EQ(decimal.has_value(), row.canonical != nullptr);
        if (decimal) {
            EXPECT_EQ(decimal->toString(), row.canonical);
        }
    }
}

TEST(DecimalTest, ExponentStaysWithinItsRange) {
    // The accepted range ends at 127 zeros on either side: "1" followed by 127 zeros parses and
    // 128 does not, and likewise a 1 after 127 versus 128 fractional zeros.
    EXPECT_TRUE(Decimal::parse("1" + std::string(127, '0')));
    EXPECT_FALSE(Decimal::parse("1" + std::string(128, '0')));
    EXPECT_TRUE(Decimal::parse("0." + std::string(127, '0') + "1"));
    EXPECT_FALSE(Decimal::parse("0." + std::string(128, '0') + "1"));
    // Zeros alone are zero however many there are.
    EXPECT_EQ(Decimal::parse(std::string(5000, '0'))->toString(), "0");
}

TEST(DecimalTest, ComparesExactly) {
    const auto d = [](const char* text) { return *Decimal::parse(text); };
    // Twenty places apart, which a double would round to the same value, so the order must come
    // from the digits.
    EXPECT_LT(d("0.1"), d("0.10000000000000000001"));
    EXPECT_EQ(d("1.0"), d("1"));
    EXPECT_LT(d("-2"), d("-1.5"));
    EXPECT_LT(d("-0.001"), d("0"));
    EXPECT_GT(d("100"), d("99.999"));
    EXPECT_LT(d("0.5"), d("5"));
    EXPECT_EQ(Decimal::fromInt64(3), d("3.000"));
    EXPECT_EQ(Decimal::fromInt64(-1200), d("-1200"));
    // The most negative int64 has no positive counterpart, yet its full magnitude must appear in
    // the text.
    EXPECT_EQ(Decimal::fromInt64(std::numeric_limits<std::int64_t>::min()).toString(), "-9223372036854775808");
    EXPECT_EQ(Decimal::fromInt64(0), Decimal());
    EXPECT_EQ(d("-0.5").negated(), d("0.5"));
    EXPECT_DOUBLE_EQ(d("-0.25").toDouble(), -0.25);
}

TEST(DecimalTest, ScalesAndRoundsToWholeIntegers) {
    struct Row {
        const char* text;
        int power;
        std::optional<std::int64_t> towardZero;
        std::optional<std::int64_t> halfAway;
    };
    constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
    constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
    const Row rows[] = {
        {"9.99", 6, 9990000, 9990000},
        {"0.0000015", 6, 1, 2},
        {"-0.0000015", 6, -1, -2},
        {"0.0000014", 6, 1, 1},
        {"0.04", 0, 0, 0},
        {"0.5", 0, 0, 1},
        {"-0.5", 0, 0, -1},
        {"9223372036854.775807", 6, int64Max, int64Max},
        {"-9223372036854.775808", 6, int64Min, int64Min},
        // One past either end, and far past, never wraps.
        {"9223372036854.775808", 6, std::nullopt, std::nullopt},
        {"9223372036854.7758075", 6, int64Max, std::nullopt},
        {"-9223372036854.775809", 6, std::nullopt, std::nullopt},
        {"100000000000000000000000000000", 6, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // For "0.0000015" at power 6 the scaled value is 1.5, which truncates to 1 and rounds half
        // away to 2. "9223372036854.7758075" becomes 9223372036854775807.5, which truncates to the
        // int64 maximum but rounds up past it, so halfAway is empty.
        const auto scaled = Decimal::parse(row.text)->scaledByPowerOfTen(row.power);
        ASSERT_TRUE(scaled.has_value());
        EXPECT_EQ(scaled->toInt64(Decimal::Rounding::towardZero), row.towardZero);
        EXPECT_EQ(scaled->toInt64(Decimal::Rounding::halfAwayFromZero), row.halfAway);
    }
    EXPECT_FALSE(Decimal::parse("1")->scaledByPowerOfTen(Decimal::kMaxExponent + 1).has_value());
    // Zero scales by any power, as the parse of 5000 zeros above also shows.
    EXPECT_TRUE(Decimal().scaledByPowerOfTen(1000).has_value());
}

TEST(DecimalTest, ReadsDoublesAsTheirShortestText) {
    struct Row {
        double value;
        const char* canonical;  // nullptr: refused
    };
    const Row rows[] = {
        {9.99, "9.99"},
        {-0.1, "-0.1"},
        {1e20, "100000000000000000000"},
        {123456.789, "123456.789"},
        {0.0, "0"},
        {1e300, nullptr},
        {std::numeric_limits<double>::quiet_NaN(), nullptr},
        {std::numeric_limits<double>::infinity(), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        // Expected text is the shortest that reads back as the same double, so 9.99 gives "9.99".
        // 1e300 lies past the exponent range and is refused, as are NaN and infinity.
        const auto decimal = Decimal::fromDouble(row.value);
        if (row.canonical == nullptr) {
            EXPECT_FALSE(decimal.has_value());
        } else {
            ASSERT_TRUE(decimal.has_value());
            EXPECT_EQ(decimal->toString(), row.canonical);
        }
    }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// The window's toolkit sets the C library's numbers to the user's; a
// decimal reads as the same double under a locale of decimal commas.
TEST(DecimalTest, ReadsAsTheSameDoubleWhateverTheCLocale) {
    // set() reports whether the comma locale could be applied for this object's scope; when it
    // could not, the test is skipped rather than failed.
    const testing::ScopedDecimalCommaLocale decimalComma;
    if (!decimalComma.set()) {
        GTEST_SKIP() << "the de_DE.UTF-8 C locale is not installed";
    }
    const struct {
        const char* text;
        double value;
    } rows[] = {{"1.5", 1.5}, {"-0.0015", -0.0015}, {"79378.619", 79378.619}, {"1500", 1500.0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto decimal = Decimal::parse(row.text);
        ASSERT_TRUE(decimal.has_value());
        // Exact equality: the conversion must give the very double of the literal, which a read
        // that stopped at the "." would not.
        EXPECT_EQ(decimal->toDouble(), row.value);
    }
}

}  // namespace
}  // namespace platform
