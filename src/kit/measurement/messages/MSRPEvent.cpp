/*
 * Holds an event's parameters, decides how a new value fits the one already stored under its name,
 * and compares events value by value. setParameter runs every new value through
 * coercedParameterValue, which turns numbers into integers or text to match the existing value or
 * a fixed list of names. isEqualToEvent allows a tiny timestamp difference, requires the same name
 * and key set, and compares values with parameterValuesEqual, which treats an integer and a double
 * of the same whole value as equal.
 */
#include "kit/measurement/messages/MSRPEvent.h"

#include "kit/measurement/messages/InternalNames.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <vector>

namespace kit::measurement {
namespace {

// Numbers under these three names are stored as integers, whatever they were set with or already
// hold.
constexpr std::array<std::string_view, 3> wholeNumberParameters = {
    internal_names::kSyntheticParameter, internal_names::kErrorParameter, internal_names::kErrorLengthParameter};
// This is the double machine epsilon used as an absolute bound: for timestamps of 2 or more,
// adjacent doubles already differ by more, so only exact matches pass.
constexpr double timestampTolerance = 2.220446049250313e-16;

// Truncated toward zero; NaN gives 0 and the rest saturates.
std::int64_t truncatedInteger(double number) {
    if (std::isnan(number)) {
        return 0;
    }
    // The literal rounds to 2^63, which no int64 holds, so 2^63 and above saturate before the
    // cast.
    if (number >= 9223372036854775807.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (number <= -9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::min();
    }
    // In range, the cast drops the fraction toward zero: 7.9 gives 7 and -2.7 gives -2.
    return static_cast<std::int64_t>(number);
}

std::int64_t asWholeNumber(const platform::Value& number) {
    if (number.isInteger()) {
        return *number.asInteger();
    }
    // A value that is neither an integer nor a double reads as 0.
    return truncatedInteger(number.asDouble().value_or(0));
}

std::string decimalText(const platform::Value& number) {
    char buffer[64];
    std::to_chars_result written{};
    if (number.isInteger()) {
        written = std::to_chars(buffer, buffer + sizeof buffer, *number.asInteger());
    } else {
        double value = number.asDouble().value_or(0);
        if (std::isnan(value)) {
            return "nan";
        }
        if (std::isinf(value)) {
            return value > 0 ? "inf" : "-inf";
        }
        // Whole numbers print without a fraction, as 12 and not 12.0.
        if (value == std::trunc(value) && std::fabs(value) < 1e15) {
            // Below 1e15 a whole value fits int64 exactly, so 12.0 prints as "12"; 1e20 takes the
            // double path and prints in shortest form, "1e+20".
            written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(value));
        } else {
            written = std::to_chars(buffer, buffer + sizeof buffer, value);
        }
    }
    return std::string(buffer, written.ptr);
}

bool numbersEqual(const platform::Value& first, const platform::Value& second) {
    if (first.isInteger() && second.isInteger()) {
        return *first.asInteger() == *second.asInteger();
    }
    if (first.isInteger() || second.isInteger()) {
        // An integer and a double: equal when the double is exactly that integer.
        const platform::Value& integer = first.isInteger() ? first : second;
        double other = (first.isInteger() ? second : first).asDouble().value_or(0);
        // The range test comes before the cast, which would be undefined for a double outside
        // int64; 3 and 3.0 match, 3 and 3.5 do not.
        return other == std::trunc(other) && other >= -9223372036854775808.0 && other < 9223372036854775808.0 &&
               static_cast<std::int64_t>(other) == *integer.asInteger();
    }
    // Both are doubles here; NaN equals nothing, itself included.
    return *first.asDouble() == *second.asDouble();
}

}  // namespace

// Rules in order: non-numbers pass through; the whole-number names always get an integer; with no
// existing value or an existing double the new number is kept as given; an existing integer
// truncates the new one, so 7.9 becomes 7; an existing string turns it into text, so 2.5 becomes
// "2.5".
platform::Value coercedParameterValue(std::string_view name, const platform::Value* existing, platform::Value value) {
    if (!value.isNumber()) {
        return value;
    }
    for (std::string_view whole : wholeNumberParameters) {
        if (name == whole) {
            return platform::Value(asWholeNumber(value));
        }
    }
    if (existing == nullptr) {
        return value;
    }
    if (existing->isDouble()) {
        return value;
    }
    if (existing->isInteger()) {
        // Under the internal prefix, an integer already set wins and the new number is dropped.
        if (name.starts_with(internal_names::kInternalPrefix)) {
            return *existing;
        }
        return platform::Value(asWholeNumber(value));
    }
    if (existing->isString()) {
        return platform::Value(decimalText(value));
    }
    return value;
}

bool parameterValuesEqual(const platform::Value& first, const platform::Value& second) {
    // An explicit stack: values from scripts may nest deeply.
    std::vector<std::pair<const platform::Value*, const platform::Value*>> pending{{&first, &second}};
    while (!pending.empty()) {
        auto [left, right] = pending.back();
        pending.pop_back();
        // A number matches only a number, so 1 and "1" differ.
        if (left->isNumber() || right->isNumber()) {
            if (!left->isNumber() || !right->isNumber() || !numbersEqual(*left, *right)) {
                return false;
            }
        } else if (const auto* leftArray = left->asArray()) {
            const auto* rightArray = right->asArray();
            if (rightArray == nullptr || rightArray->size() != leftArray->size()) {
                return false;
            }
            for (std::size_t index = 0; index < leftArray->size(); ++index) {
                pending.emplace_back(&(*leftArray)[index], &(*rightArray)[index]);
            }
        } else if (const auto* leftDictionary = left->asDictionary()) {
            const auto* rightDictionary = right->asDictionary();
            if (rightDictionary == nullptr || rightDictionary->size() != leftDictionary->size()) {
                return false;
            }
            // Keys are compared pairwise in iteration order, so two dictionaries match only when
            // they list the same keys in the same order.
            for (auto leftEntry = leftDictionary->begin(), rightEntry = rightDictionary->begin();
                 leftEntry != leftDictionary->end(); ++leftEntry, ++rightEntry) {
                if (leftEntry->first != rightEntry->first) {
                    return false;
                }
                pending.emplace_back(&leftEntry->second, &rightEntry->second);
            }
        } else if (!(*left == *right)) {
            // Strings and other plain values fall back to operator==.
            return false;
        }
    }
    return true;
}

const platform::Value* MSRPEvent::parameterForName(std::string_view name) const {
    auto found = parameters_.find(name);
    return found == parameters_.end() ? nullptr : &found->second;
}

// An empty optional erases the name; erasing a name that is absent does nothing.
void MSRPEvent::setParameter(std::optional<platform::Value> value, std::string_view name) {
    if (!value) {
        if (auto found = parameters_.find(name); found != parameters_.end()) {
            parameters_.erase(found);
        }
        return;
    }
    // Coercion sees the current value before it is replaced.
    platform::Value fitted = coercedParameterValue(name, parameterForName(name), std::move(*value));
    parameters_.insert_or_assign(std::string(name), std::move(fitted));
}

bool MSRPEvent::isEqualToEvent(const MSRPEvent& other) const {
    if (this == &other) {
        return true;
    }
    if (std::fabs(timestamp_ - other.timestamp_) > timestampTolerance || name_ != other.name_) {
        return false;
    }
    // Both sides count: a parameter only the other event has (one a script
    // removed) is a difference too.
    if (parameters_.size() != other.parameters_.size()) {
        // With equal sizes and every key of this event found in the other, both events hold the
        // same key set.
        return false;
    }
    for (const auto& [key, value] : parameters_) {
        const platform::Value* otherValue = other.parameterForName(key);
        if (otherValue == nullptr || !parameterValuesEqual(value, *otherValue)) {
            return false;
        }
        // At the top level an integer and a double differ even with the same value, which
        // parameterValuesEqual alone would accept; nested values get no such check.
        if (value.isNumber() && value.isDouble() != otherValue->isDouble()) {
            return false;
        }
    }
    return true;
}

}  // namespace kit::measurement
