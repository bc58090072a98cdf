#pragma once

#include "kit/core/LogLine.h"
#include "kit/core/Logger.h"

// The user-defaults wrapper's log lines, "I-LMU" and six digits.
namespace kit::user_defaults_lines {

using log_lines::Line;

inline constexpr std::string_view kCodePrefix = "I-LMU";

inline constexpr Line kInvalidKeyToGet{1, LMULoggerLevelWarning, "Cannot get object for invalid user default key."};
inline constexpr Line kInvalidKeyToSet{2, LMULoggerLevelWarning, "Cannot set object for invalid user default key."};
inline constexpr Line kInvalidObject{3, LMULoggerLevelWarning,
                                     "Cannot set invalid object to user defaults. Must be a string, number, array, "
                                     "dictionary, date, or data. Value: %@"};
inline constexpr Line kNotSaved{4, LMULoggerLevelWarning, "Cannot save user defaults. Error: %@"};

// Every line of this table, so one check can hold all tables against each other.
inline constexpr const Line* kAllLines[] = {&kInvalidKeyToGet, &kInvalidKeyToSet, &kInvalidObject, &kNotSaved};

}  // namespace kit::user_defaults_lines
