/*
 * Checks the measurement value types: how platform objects become typed MSRValues, and that a
 * packed dictionary unpacks to an equal one. It also covers how numbers keep their kind and print,
 * and how app metadata indices and daily counters wrap or saturate. Tests that read logged codes
 * use the RulesTest fixture and drain its services() after each step. Table rows run inside one
 * test, with SCOPED_TRACE naming the failing row.
 */
#include "RulesTestSupport.h"
#include "TestSupport.h"
#include "kit/measurement/support/MSRPackedDictionary.h"
#include "kit/measurement/support/MSRRecords.h"
#include "kit/measurement/support/MSRValue.h"

#include <gtest/gtest.h>

#include <limits>

namespace kit::measurement {
namespace {

using testing::RulesTest;

class ValuesTest : public RulesTest {};

TEST_F(ValuesTest, ObjectsBecomeTypedValues) {
    struct Row {
        platform::Value object;
        bool allowArray;
        std::optional<MSRValue::Type> type;
        std::int64_t logCode;
    };
    // A bool becomes an Int64 (true 1, false 0, checked below). An array is refused with 35001
    // unless allowArray is set, a null is refused with 35000, and a dictionary is refused with
    // 35001 even when arrays are allowed.
    const Row rows[] = {
        {platform::Value(std::int64_t{3}), false, MSRValue::Type::Int64, 0},
        {platform::Value(3.5), false, MSRValue::Type::Double, 0},
        {platform::Value(true), false, MSRValue::Type::Int64, 0},
        {platform::Value("a"), false, MSRValue::Type::String, 0},
        {platform::Value(platform::Value::Array{}), false, std::nullopt, 35001},
        {platform::Value(platform::Value::Array{}), true, MSRValue::Type::Array, 0},
        {platform::Value(), false, std::nullopt, 35000},
        {platform::Value(platform::Value::Dictionary{}), true, std::nullopt, 35001},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.object.toJson());
        const auto value = MSRValue::valueFromObject(row.object, row.allowArray);
        ASSERT_EQ(value.has_value(), row.type.has_value());
        if (value) {
            EXPECT_EQ(value->valueType(), *row.type);
        }
        // Draining after each row keeps one row's code out of the next row's check.
        const auto codes = services().drainCodes();
        EXPECT_EQ(codes, row.logCode ? std::vector<std::int64_t>{row.logCode} : std::vector<std::int64_t>{});
    }
    EXPECT_EQ(MSRValue::valueFromObject(platform::Value(true))->int64Value(), 1);
    EXPECT_EQ(MSRValue::valueFromObject(platform::Value(false))->int64Value(), 0);
}

TEST(PackedDictionaryTest, UnpacksToAnEqualDictionary) {
    using platform::Value;
    const std::string longText(20000, 'x');
    const Value::Dictionary nested{{"inner", Value(Value::Array{Value(1), Value("two"), Value(Value::Dictionary{})})},
                                   {"", Value(nullptr)}};
    // Edge cases for the packer: no entries, both int64 limits, infinity, NULs inside a key and a
    // text, 20000-byte text, empty data, a date before 1970, a 300-element array and a nested
    // dictionary with an empty key. The explicit lengths 12 and 14 keep the NULs in, where a plain
    // literal would end there.
    const Value::Dictionary cases[] = {
        {},
        {{"file_type", Value("pdf")}, {"app_version", Value("1.0")}, {"sequence", Value(std::int64_t{39999})}},
        {{"null", Value(nullptr)},
         {"false", Value(false)},
         {"true", Value(true)},
         {"min", Value(std::numeric_limits<std::int64_t>::min())},
         {"max", Value(std::numeric_limits<std::int64_t>::max())},
         {"double", Value(-0.125)},
         {"infinity", Value(std::numeric_limits<double>::infinity())},
         {"integral double", Value(3.0)},
         {"empty text", Value("")},
         {std::string("key\0with nul", 12), Value(std::string("text\0with nul\xff", 14))},
         {"long text", Value(longText)},
         {"data", Value(Value::Data{0, 1, 0x7f, 0x80, 0xff})},
         {"empty data", Value(Value::Data{})},
         {"date", Value(Value::Date(std::chrono::microseconds(1'700'000'000'123'456)))},
         {"date before 1970", Value(Value::Date(std::chrono::microseconds(-86'400'000'001)))},
         {"array", Value(Value::Array(300, Value("item")))},
         {"dictionary", Value(nested)}},
    };
    for (const auto& dictionary : cases) {
        SCOPED_TRACE(Value(dictionary).toJson());
        EXPECT_EQ(MSRPackedDictionary(dictionary).unpack(), dictionary);
    }
    // Integers and doubles stay apart, as the store tells them apart.
    const auto unpacked = MSRPackedDictionary({{"a", Value(3.0)}, {"b", Value(3)}}).unpack();
    // 3.0 must come back as a double and 3 as an integer, not both as one numeric kind.
    EXPECT_TRUE(unpacked.at("a").isDouble());
    EXPECT_TRUE(unpacked.at("b").isInteger());
    // A default-constructed packed dictionary unpacks to an empty one.
    EXPECT_TRUE(MSRPackedDictionary().unpack().empty());
}

TEST_F(ValuesTest, NumbersKeepTheirKind) {
    // Int64 5 and double 5.0 are unequal, and each accessor of the other kind returns 0 rather
    // than converting. stringValue is null for a non-string.
    EXPECT_NE(MSRValue::initWithInt64(5), MSRValue::initWithDouble(5.0));
    EXPECT_EQ(MSRValue::initWithInt64(5).doubleValue(), 0.0);
    EXPECT_EQ(MSRValue::initWithDouble(5.0).int64Value(), 0);
    EXPECT_EQ(MSRValue::initWithString("a"), MSRValue::initWithString("a"));
    EXPECT_EQ(MSRValue::initWithString("a").hash(), MSRValue::initWithString("a").hash());
    EXPECT_EQ(MSRValue::initWithString("a").stringValue()->size(), 1u);
    EXPECT_EQ(MSRValue::initWithInt64(5).stringValue(), nullptr);
    EXPECT_EQ(MSRValue::initWithInt64(-7).description(), "-7");
}

// A double's text reads as the C library writes "%.17g" in its "C"
// locale, whatever the process's says (the window's toolkit sets the
// user's: a decimal comma for a German user).
TEST_F(ValuesTest, ADoublesTextKeepsItsPointWhateverTheCLocale) {
    // set() reports whether the decimal-comma locale could be switched on. When it could not, the
    // test is skipped rather than passed.
    const platform::testing::ScopedDecimalCommaLocale decimalComma;
    if (!decimalComma.set()) {
        GTEST_SKIP() << "the de_DE.UTF-8 C locale is not installed";
    }
    // Seventeen significant digits show the stored binary value: 0.1 prints as
    // 0.10000000000000001, and an integral 3.0 prints as 3 with no point.
    const struct {
        double value;
        const char* text;
    } rows[] = {{1.5, "1.5"}, {0.1, "0.10000000000000001"}, {-2.5e-20, "-2.4999999999999999e-20"}, {3.0, "3"}};
    for (const auto& row : rows) {
        EXPECT_EQ(MSRValue::initWithDouble(row.value).description(), row.text);
    }
}

TEST_F(ValuesTest, IndexesWrapAsStated) {
    // Both indices start at or just below INT32_MAX, 2147483647.
    auto metadata = MSRAppMetadata::initWithLastBundleIndex(2147483646, 2147483647, 1.0, 2.0);
    ASSERT_TRUE(metadata);
    // 2147483646 + 3 is 2147483649, past the maximum, and comes out as 2, logging 4001. The
    // delivery index at the maximum goes to 0, logging 4002.
    metadata->increaseLastBundleIndex(3);
    EXPECT_EQ(metadata->lastBundleIndex(), 2);
    metadata->incrementLastDeliveryIndex();
    EXPECT_EQ(metadata->lastDeliveryIndex(), 0);
    EXPECT_EQ(services().drainCodes(), (std::vector<std::int64_t>{4001, 4002}));
    // Once wrapped, increments are plain sums with no log: 2 + 5 = 7 and 0 + 1 = 1.
    metadata->increaseLastBundleIndex(5);
    metadata->incrementLastDeliveryIndex();
    EXPECT_EQ(metadata->lastBundleIndex(), 7);
    EXPECT_EQ(metadata->lastDeliveryIndex(), 1);
    EXPECT_TRUE(services().drainCodes().empty());

    // A negative bundle index is refused, logging 4000.
    EXPECT_FALSE(MSRAppMetadata::initWithLastBundleIndex(-1, 0, 0));
    EXPECT_EQ(services().drainCodes(), std::vector<std::int64_t>{4000});
}

TEST_F(ValuesTest, DailyCountsMoveToANewDayAndSaturate) {
    MSRDailyCounts counts(10, 7, 7, 7, 7, 7, 7);
    // Day 11 differs from the stored day 10, so every counter restarts. This call sets conversions
    // to 1 and all and public events to 5, and the rest read 0.
    counts.incrementCountsForCurrentDay(11, true, true, 5);
    EXPECT_EQ(counts.day(), 11u);
    EXPECT_EQ(counts.conversionsCount(), 1);
    EXPECT_EQ(counts.allEventsCount(), 5);
    EXPECT_EQ(counts.publicEventsCount(), 5);
    EXPECT_EQ(counts.errorEventsCount(), 0);
    EXPECT_EQ(counts.realtimeCount(), 0);
    EXPECT_EQ(counts.dcuRealtimeCount(), 0);

    // An error event counts toward both the error and the all-events counters: 5 + 1 = 6.
    counts.incrementErrorEventsCountForCurrentDay(11);
    EXPECT_EQ(counts.allEventsCount(), 6);
    EXPECT_EQ(counts.errorEventsCount(), 1);

    MSRDailyCounts zero(1, 0, 0, 0, 0, 0, 0);
    // Decrementing at 0 stays at 0 rather than going negative.
    zero.decrementAllEventsCount();
    EXPECT_EQ(zero.allEventsCount(), 0);

    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    MSRDailyCounts full(3, max, max, max, max, max, max);
    // Every counter starts at INT32_MAX on the same day 3, so each increment must saturate instead
    // of overflowing.
    full.incrementCountsForCurrentDay(3, true, true, 5);
    full.incrementErrorEventsCountForCurrentDay(3);
    full.incrementRealtimeCountsForCurrentDay(3);
    full.incrementDCURealtimeCountsForCurrentDay(3);
    for (std::int32_t counter : {full.conversionsCount(), full.allEventsCount(), full.publicEventsCount(),
                                 full.errorEventsCount(), full.realtimeCount(), full.dcuRealtimeCount()}) {
        EXPECT_EQ(counter, max);
    }
}

}  // namespace
}  // namespace kit::measurement
