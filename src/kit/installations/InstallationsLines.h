/*
 * Defines the installation client's log lines as constants, each with a number, a level and a
 * format. Every line goes through one log helper that adds the service tag and the code prefix.
 * The numbers fall into groups by source: the 1000s for requests and response parsing, the 2000s
 * for the ID controller's calls and registration outcomes, 3000 and 4000 for archives written by a
 * newer coder version, and 8000 for unusable app options. kAllLines gathers every constant, so a
 * new line must be added there too or the cross-table check never sees it.
 */
#pragma once

#include "kit/core/LogLine.h"
#include "kit/core/Logger.h"

// The installation client's log lines, "I-INS" and six digits, written under
// its service.
namespace kit::installations_lines {

using log_lines::Line;

// Passed to HLOLogLine beside each line, so the line constants hold only their numbers.
inline constexpr std::string_view kCodePrefix = "I-INS";
// Service tag passed with every line of this table.
inline constexpr std::string_view kService = "[HaloInstallations]";

// Each %@ is filled in order by the arguments given to log, so this line needs the request, its
// body and its headers in that order.
inline constexpr Line kSendingRequest{1001, LMULoggerLevelDebug, "Sending request: %@, body:%@, headers: %@."};
inline constexpr Line kRequestFailed{1002, LMULoggerLevelDebug, "Request failed: %@, error: %@."};
inline constexpr Line kResponseReceived{1003, LMULoggerLevelDebug,
                                        "Request response received: %@, error: %@, body: %@."};
inline constexpr Line kUnexpectedResponse{1004, LMULoggerLevelDebug, "Unexpected API response: %@, body: %@."};
inline constexpr Line kParsingResponse{1005, LMULoggerLevelDebug, "Parsing server response for %@."};
inline constexpr Line kItemParseFailed{1006, LMULoggerLevelDebug, "Failed to parse HLOInstallationsItem: %@."};
inline constexpr Line kItemParsed{1007, LMULoggerLevelDebug, "HLOInstallationsItem parsed successfully."};
inline constexpr Line kTokenParseFailed{1008, LMULoggerLevelDebug,
                                        "Failed to parse HLOInstallationsStoredAuthToken: %@."};
inline constexpr Line kTokenParsed{1009, LMULoggerLevelDebug, "HLOInstallationsStoredAuthToken parsed successfully."};
// Shares its format with kDeleteInstallation, and only the number tells the two apart. The first
// field is %s, a C string, while appName takes %@.
inline constexpr Line kGetInstallation{2000, LMULoggerLevelDebug, "%s, appName: %@"};
inline constexpr Line kValidAuthToken{
    2001, LMULoggerLevelDebug,
    "-[HLOInstallationsIDController installationWithValidAuthTokenForcingRefresh:%@], appName: %@"};
inline constexpr Line kDeleteInstallation{2002, LMULoggerLevelDebug, "%s, appName: %@"};
// Error level, unlike the other 2000s. The error text is set off by a line break before and after
// it.
inline constexpr Line kRegistrationFailed{
    2003, LMULoggerLevelError,
    "Halo Installation registration failed for app with name: %@, error:\n%@\nPlease make sure you use valid "
    "LumenService-Info.plist"};
// Warning level: a stored record that fails validation is reported, not raised.
inline constexpr Line kStoredInstallationInvalid{2004, LMULoggerLevelWarning,
                                                 "Stored installation validation error: %@"};
// Both %ld fields take long values: the archive's version first, then the coder's own.
inline constexpr Line kNewerStoredItem{
    3000, LMULoggerLevelWarning,
    "HLOInstallationsStoredItem was encoded by a newer coder version %ld. Current coder version is %ld. Some "
    "installation data may be lost."};
// Same shape and level as kNewerStoredItem, for the auth token archive.
inline constexpr Line kNewerAuthToken{
    4000, LMULoggerLevelWarning,
    "HLOInstallationsStoredAuthToken was encoded by a newer coder version %ld. Current coder version is %ld. Some "
    "auth token data may be lost."};
// Raised, not logged, after the service and the code: one code for the
// options that can't be used, whichever check found them.
inline constexpr Line kMissingOptions{
    8000, LMULoggerLevelError,
    "Could not configure Halo Installations due to invalid HaloApp options. The following parameters are nil "
    "or empty: %@. If you use LumenServices-Info.plist please download the most recent version from the Halo "
    "Console. If you configure Halo in code, please make sure you specify all required parameters."};
// Shares number 8000 with kMissingOptions, so only the text tells them apart. Its single %@
// follows "expected format:" instead of naming a list of options.
inline constexpr Line kInvalidAPIKey{
    8000, LMULoggerLevelError,
    "Could not configure Halo Installations due to invalid HaloApp options. `HaloOptions.APIKey` doesn't match "
    "the expected format: %@. If you use LumenServices-Info.plist please download the most recent version from the "
    "Halo Console. If you configure Halo in code, please make sure you specify all required parameters."};

// Every line of this table, so one check can hold all tables against each other.
inline constexpr const Line* kAllLines[] = {&kSendingRequest,     &kRequestFailed,
                                            &kResponseReceived,   &kUnexpectedResponse,
                                            &kParsingResponse,    &kItemParseFailed,
                                            &kItemParsed,         &kTokenParseFailed,
                                            &kTokenParsed,        &kGetInstallation,
                                            &kValidAuthToken,     &kDeleteInstallation,
                                            &kRegistrationFailed, &kStoredInstallationInvalid,
                                            &kNewerStoredItem,    &kNewerAuthToken,
                                            &kMissingOptions,     &kInvalidAPIKey};

// Forwards to HLOLogLine with this table's service and prefix, so callers name only the line and
// its arguments. The arguments are passed by reference, in the order of the format's fields.
template <typename... Arguments>
void log(const Line& line, const Arguments&... arguments) {
    HLOLogLine(kService, kCodePrefix, line, arguments...);
}

}  // namespace kit::installations_lines
