#pragma once

#include "kit/core/LogLine.h"
#include "kit/core/Logger.h"

// The reachability checker's log lines, "I-REA" and six digits, and the
// service they are written under.
namespace kit::reachability_lines {

using log_lines::Line;

inline constexpr std::string_view kCodePrefix = "I-REA";
inline constexpr std::string_view kService = "[LumenUtilities/Reachability]";

inline constexpr Line kCannotChangeApi{
    902000, LMULoggerLevelError, "Cannot change reachability API while reachability is running. Call stop first."};
inline constexpr Line kInvalidHost{902001, LMULoggerLevelError, "Invalid host specified"};
inline constexpr Line kNotStarted{902002, LMULoggerLevelError, "Failed to start reachability handle"};
inline constexpr Line kMonitoring{902003, LMULoggerLevelDebug, "Monitoring the network status"};
inline constexpr Line kStatusChanged{902004, LMULoggerLevelDebug, "Network status has changed. Code:%@, status:%@"};
inline constexpr Line kRoutesNotWatched{902006, LMULoggerLevelWarning,
                                        "Cannot watch the routes (%@); reporting the network as connected"};

// Every line of this table, so one check can hold all tables against each other.
inline constexpr const Line* kAllLines[] = {&kCannotChangeApi, &kInvalidHost,   &kNotStarted,
                                            &kMonitoring,      &kStatusChanged, &kRoutesNotWatched};

// Writes `line` under the checker's service.
template <typename... Arguments>
void log(const Line& line, const Arguments&... arguments) {
    LMULogLine(kLMULoggerSubsystem, kService, false, kCodePrefix, line, arguments...);
}

}  // namespace kit::reachability_lines
