/*
 * Checks HLOTimestamp: splitting seconds held in a double into whole seconds and nanoseconds, ISO
 * 8601 text, the range checks that raise ProgrammerError, and comparison, equality, hash,
 * description and the current time.
 */
#include "kit/core/Timestamp.h"
#include "platform/ProgrammerError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace kit {
namespace {

// Seconds are floored and nanoseconds stay within 0 to 999999999, so -1.5 becomes -2 seconds plus
// 500000000 nanoseconds; dateValue turns the pair back into the same double.
TEST(TimestampTest, FromDates) {
    const struct {
        double seconds;
        std::int64_t wholeSeconds;
        std::int32_t nanoseconds;
    } rows[] = {
        {-1.5, -2, 500000000}, {1.25, 1, 250000000}, {0, 0, 0}, {-2, -2, 0}, {1700000000.5, 1700000000, 500000000},
    };
    for (const auto& row : rows) {
        const auto timestamp = HLOTimestamp::timestampWithDate(row.seconds);
        EXPECT_EQ(timestamp.seconds(), row.wholeSeconds) << row.seconds;
        EXPECT_EQ(timestamp.nanoseconds(), row.nanoseconds) << row.seconds;
        EXPECT_DOUBLE_EQ(timestamp.dateValue(), row.seconds);
    }
    // A platform Date of -1,500,000 microseconds splits the same way, into (-2, 500000000).
    const auto fromValueDate =
        HLOTimestamp::timestampWithDate(platform::Value::Date(std::chrono::microseconds(-1'500'000)));
    EXPECT_EQ(fromValueDate, HLOTimestamp(-2, 500000000));
}

// The text always has nine fraction digits and ends in Z; the rows cover the smallest and largest
// allowed seconds, which are years 0001 and 9999, and a second before 1970.
TEST(TimestampTest, IsoText) {
    const struct {
        std::int64_t seconds;
        std::int32_t nanoseconds;
        const char* text;
    } rows[] = {
        {0, 5, "1970-01-01T00:00:00.000000005Z"},
        {HLOTimestamp::kMinimumSeconds, 0, "0001-01-01T00:00:00.000000000Z"},
        {HLOTimestamp::kMaximumSeconds, 999999999, "9999-12-31T23:59:59.999999999Z"},
        {-1, 0, "1969-12-31T23:59:59.000000000Z"},
        {951782400, 123456789, "2000-02-29T00:00:00.123456789Z"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(HLOTimestamp(row.seconds, row.nanoseconds).ISO8601String(), row.text);
    }
}

// Each out-of-range part raises ProgrammerError named "Invalid timestamp", with a reason that
// quotes the offending value; a double far past either end raises as well.
TEST(TimestampTest, OnePastEitherEndRaises) {
    const struct {
        std::int64_t seconds;
        std::int32_t nanoseconds;
        const char* reason;
    } rows[] = {
        {HLOTimestamp::kMinimumSeconds - 1, 0, "Timestamp seconds out of range: -62135596801"},
        {HLOTimestamp::kMaximumSeconds + 1, 0, "Timestamp seconds out of range: 253402300800"},
        {0, -1, "Timestamp nanoseconds out of range: -1"},
        {0, 1000000000, "Timestamp nanoseconds out of range: 1000000000"},
    };
    for (const auto& row : rows) {
        try {
            (void)HLOTimestamp::timestampWithSeconds(row.seconds, row.nanoseconds);
            ADD_FAILURE() << "no raise for " << row.reason;
        } catch (const platform::ProgrammerError& error) {
            EXPECT_EQ(error.name(), "Invalid timestamp");
            EXPECT_STREQ(error.reason(), row.reason);
        }
    }
    EXPECT_THROW((void)HLOTimestamp::timestampWithDate(1e300), platform::ProgrammerError);
    EXPECT_THROW((void)HLOTimestamp::timestampWithDate(-1e300), platform::ProgrammerError);
}

TEST(TimestampTest, OrderEqualityHashAndDescription) {
    const HLOTimestamp early(5, 10);
    const HLOTimestamp later(5, 11);
    // compare orders by seconds first, then by nanoseconds.
    EXPECT_EQ(early.compare(later), std::strong_ordering::less);
    EXPECT_EQ(HLOTimestamp(6, 0).compare(later), std::strong_ordering::greater);
    EXPECT_TRUE(early.isEqualToTimestamp(HLOTimestamp(5, 10)));
    EXPECT_EQ(early.hash(), HLOTimestamp(5, 10).hash());
    // The hash is seconds ^ (seconds >> 32) ^ nanoseconds. For -2 the shift gives -1, -2 ^ -1 is
    // 1, and 1 ^ 3 is 2.
    EXPECT_EQ(HLOTimestamp(-2, 3).hash(), static_cast<std::size_t>(std::int64_t{-2} ^ (std::int64_t{-2} >> 32) ^ 3));
    EXPECT_EQ(early.description(), "<HLOTimestamp: seconds=5 nanoseconds=10>");
    // Between two readings of the clock, however long apart a busy machine
    // leaves them (within what a double of seconds holds).
    const auto secondsNow = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    const double before = secondsNow();
    const auto now = HLOTimestamp::timestamp();
    const double after = secondsNow();
    EXPECT_GE(now.dateValue(), before - 1e-3);
    EXPECT_LE(now.dateValue(), after + 1e-3);
}

}  // namespace
}  // namespace kit
