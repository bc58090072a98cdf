#pragma once

#include "kit/measurement/messages/NanoMessage.h"
#include "kit/measurement/support/MSRValue.h"
#include "platform/Decimal.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// The leaf test of audience evaluation: a filter decides true, false, or
// nothing (it cannot be evaluated, and its stored bits stay as they are).
namespace kit::measurement {

enum MSRComparisonType : int {
    MSRComparisonLessThan = 1,
    MSRComparisonGreaterThan = 2,
    MSRComparisonEqual = 3,
    MSRComparisonBetween = 4
};
enum MSRMatchType : int {
    MSRMatchRegexp = 1,
    MSRMatchBeginsWith = 2,
    MSRMatchEndsWith = 3,
    MSRMatchContains = 4,
    MSRMatchExact = 5,
    MSRMatchInList = 6
};

// The parsed decimals of one number filter; invalid from the first value
// that is missing or does not parse.
struct MSRAudienceComparisonValues {
    std::optional<platform::Decimal> comparisonValue;
    std::optional<platform::Decimal> minComparisonValue;
    std::optional<platform::Decimal> maxComparisonValue;
    bool isValid = true;

    static MSRAudienceComparisonValues fromNumberFilter(const MSRPBNumberFilter& filter);
};

// The CPU time the regular-expression filters of one pass (one event, one
// user property) may spend together, and the filters cut off in it so far.
// Each match is cut off past kFilterMatchTime or past what the pass has left.
inline constexpr std::chrono::nanoseconds kFilterPassTime = std::chrono::milliseconds(450);
inline constexpr std::chrono::nanoseconds kFilterMatchTime = std::chrono::milliseconds(20);
struct MSRFilterTime {
    std::chrono::nanoseconds remaining = kFilterPassTime;
    std::set<std::string> cutOffFilters;
};

// `time`: the pass's, or none for a filter matched on its own.
std::optional<bool> MSRFilterOutcome(const MSRPBFilter& filter, const MSRValue& value, MSRFilterTime* time = nullptr);

bool MSRIsValidNumberFilter(const MSRPBNumberFilter& filter);
std::optional<bool> MSRCompareDecimal(const MSRPBNumberFilter& filter, const platform::Decimal& value);
std::optional<bool> MSRCompareDouble(const MSRPBNumberFilter& filter, double value);
std::optional<bool> MSRCompareInt64(const MSRPBNumberFilter& filter, std::int64_t value);

bool MSRIsValidStringFilter(const MSRPBStringFilter& filter);
// `text` nothing stands for nil.
std::optional<bool> MSRMatchString(const MSRPBStringFilter& filter, std::optional<std::string_view> text,
                                   MSRFilterTime* time = nullptr);

}  // namespace kit::measurement
