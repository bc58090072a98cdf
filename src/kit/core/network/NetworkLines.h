#pragma once

#include "kit/core/LogLine.h"
#include "kit/core/network/Network.h"

// The network client's own log lines, "I-NET" and six digits, written
// through its logger delegate.
namespace kit::network_lines {

using log_lines::Line;

inline constexpr std::string_view kCodePrefix = "I-NET";

inline constexpr Line kUploadingData{kLMUNetworkMessageCodeNetwork000, kLMUNetworkLogLevelDebug,
                                     "Uploading data. Host"};
inline constexpr Line kDownloadingData{kLMUNetworkMessageCodeNetwork001, kLMUNetworkLogLevelDebug,
                                       "Downloading data. Host"};
inline constexpr Line kRequestNotCreated{kLMUNetworkMessageCodeNetwork002, kLMUNetworkLogLevelWarning,
                                         "Failed to create network request. Code, error"};
// Written to the kit's logger: no client, so no delegate, is at hand.
inline constexpr Line kBackgroundSessionNotFound{
    kLMUNetworkMessageCodeNetwork003, kLMUNetworkLogLevelError,
    "Failed to retrieve background session with ID %@ after app is relaunched."};
// A code of its own: a refused delegate is not a request that failed.
inline constexpr Line kLoggerDelegateRefused{
    kLMUNetworkMessageCodeNetwork004, kLMUNetworkLogLevelError,
    "Cannot set the network logger delegate: delegate does not conform to the network logger protocol."};
inline constexpr Line kServerTrustChallenge{kLMUNetworkMessageCodeURLSession006, kLMUNetworkLogLevelDebug,
                                            "Received SSL challenge for host. Host"};
inline constexpr Line kServerTrustNotEvaluated{kLMUNetworkMessageCodeURLSession008, kLMUNetworkLogLevelError,
                                               "Cannot evaluate server trust. Error, host"};
inline constexpr Line kServerTrustRefused{kLMUNetworkMessageCodeURLSession007, kLMUNetworkLogLevelDebug,
                                          "Cancelling authentication challenge for host. Host"};
inline constexpr Line kNetworkError{kLMUNetworkMessageCodeURLSession017, kLMUNetworkLogLevelError,
                                    "Encounter network error. Code, error"};

// Every line of this table, so one check can hold all tables against each other.
inline constexpr const Line* kAllLines[] = {
    &kUploadingData,         &kDownloadingData,      &kRequestNotCreated,       &kBackgroundSessionNotFound,
    &kLoggerDelegateRefused, &kServerTrustChallenge, &kServerTrustNotEvaluated, &kServerTrustRefused,
    &kNetworkError};

}  // namespace kit::network_lines
