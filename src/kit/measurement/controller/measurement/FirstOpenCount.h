#pragma once

#include "kit/measurement/support/MSRPersistedConfig.h"
#include "platform/Value.h"

#include <cstdint>
#include <optional>
#include <string>

// The persisted count of earlier first opens, which the first-open report
// and the write pipeline keep as text.
namespace kit::measurement {

// None when unset.
inline std::optional<std::string> previousFirstOpenCount(MSRPersistedConfig& persistedConfig) {
    const auto count = persistedConfig.previousFirstOpenCount();
    if (!count) {
        return std::nullopt;
    }
    if (const std::string* text = count->asString()) {
        return *text;
    }
    return std::to_string(count->integerValue().value_or(0));
}

// As a 64-bit integer; 0 for none.
inline std::int64_t storedFirstOpenCount(MSRPersistedConfig& persistedConfig) {
    const auto text = previousFirstOpenCount(persistedConfig);
    return text ? platform::Value(*text).integerValue().value_or(0) : 0;
}

// None clears it.
inline void setPreviousFirstOpenCount(MSRPersistedConfig& persistedConfig, const std::optional<std::string>& count) {
    if (!count) {
        persistedConfig.setPreviousFirstOpenCount(std::nullopt);
        return;
    }
    persistedConfig.setPreviousFirstOpenCount(platform::Value(platform::Value(*count).integerValue().value_or(0)));
}

}  // namespace kit::measurement
