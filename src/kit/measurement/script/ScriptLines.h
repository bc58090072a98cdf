#pragma once

#include "kit/measurement/support/LogLines.h"

// The log lines of the script runtime.
namespace kit::measurement::script_lines {

using log_lines::Line;

// A line a script logs through "internal.logger": the text is the script's
// own message and the level follows the script's level
// (`MSRScriptLogger::monitorLevel`); the level here is that of a plain "log"
// with one argument.
inline constexpr Line kScriptMessage{24005, 6, ""};

// Every line of this table, so one check can hold all tables against each other.
inline constexpr const Line* kAllLines[] = {&kScriptMessage};

}  // namespace kit::measurement::script_lines
