/*
 * Defines the configuration core's log lines as constant Line values, each pairing a number with a
 * logger level and a format text, and a log helper that writes one of them under the core's
 * service with the "I-COR" prefix. The numbers are distinct within this table but not consecutive,
 * and 15 to 22 are among those unused. kAllLines gathers pointers to all 25 lines so that one
 * check can hold this table against the others. A line added here must also be added to kAllLines,
 * or that check does not see it. Each format's placeholders are matched by the arguments given to
 * log after the line.
 */
#pragma once

#include "kit/core/LogLine.h"
#include "kit/core/Logger.h"

// The configuration core's log lines, "I-COR" and six digits.
namespace kit::core_lines {

using log_lines::Line;

// Every line of this table is written with this one prefix through log, so all core lines share
// it.
inline constexpr std::string_view kCodePrefix = "I-COR";

// The fields are, in order, the line's number, its logger level and its format. This line's format
// holds no placeholder.
inline constexpr Line kConfiguringDefault{1, LMULoggerLevelDebug, "Configuring the default app."};
// The format holds one placeholder, so log is given one argument with this line.
inline constexpr Line kConfiguringNamed{2, LMULoggerLevelDebug, "Configuring app named %@"};
// The format's one placeholder follows "Read more:".
inline constexpr Line kNoDefaultApp{
    3, LMULoggerLevelError,
    "The default Halo app has not yet been configured. Add `HaloApp.configure()` to your application "
    "initialization. This can be done in in the App Delegate's application(_:didFinishLaunchingWithOptions:)` (or "
    "the `@main` struct's initializer in SwiftUI). Read more: %@"};
// One placeholder, the name that was asked for.
inline constexpr Line kNoSuchApp{4, LMULoggerLevelError, "App with name %@ does not exist."};
inline constexpr Line kNoApps{5, LMULoggerLevelError, "No app has been configured yet."};
inline constexpr Line kDeletingApp{6, LMULoggerLevelDebug, "Deleting app named %@"};
inline constexpr Line kDeleteMissingApp{7, LMULoggerLevelError, "App does not exist."};
// Four placeholders; the first two are joined by a dot into a file name and type.
inline constexpr Line kBundleMismatch{
    8, LMULoggerLevelError,
    "The project's Bundle ID is inconsistent with either the Bundle ID in '%@.%@', or the Bundle ID in the options "
    "if you are using a customized options. To ensure that everything can be configured correctly, you may need to "
    "make the Bundle IDs consistent. To continue with this plist file, you may change your app's bundle identifier "
    "to '%@'. Or you can download a new configuration file that matches your bundle identifier from %@ and replace "
    "the current one."};
// It has the same four-placeholder shape as kBundleMismatch, so it is given arguments in the same
// order.
inline constexpr Line kInvalidAppID{
    9, LMULoggerLevelError,
    "The LUMEN_APP_ID either in the plist file '%@.%@' or the one set in the customized options is invalid. If you "
    "are using the plist file, use the iOS version of bundle identifier to download the file, and do not manually "
    "edit the LUMEN_APP_ID. You may change your app's bundle identifier to '%@'. Or you can download a new "
    "configuration file that matches your bundle identifier from %@ and replace the current one."};
inline constexpr Line kUnknownAppIDVersion{10, LMULoggerLevelInfo, "Unknown LUMEN_APP_ID version: %@"};
// "'%@.%@'" again takes a name and a type as two arguments.
inline constexpr Line kOptionsNotDictionary{11, LMULoggerLevelError,
                                            "The configuration file is not a dictionary: '%@.%@'."};
inline constexpr Line kOptionsNotFound{12, LMULoggerLevelError, "Could not locate configuration file: '%@.%@'."};
// No placeholder, so it is logged with no arguments.
inline constexpr Line kNilPath{13, LMULoggerLevelError, "The plist file path is nil."};
inline constexpr Line kBadOptionsFile{
    14, LMULoggerLevelError, "The configuration file at %@ does not exist or is not a well-formed plist file."};
// This is the only line here whose placeholder is %ld rather than %@, so its argument is an
// integer.
inline constexpr Line kInvalidLoggerLevel{23, LMULoggerLevelError, "Invalid logger level, %ld"};
inline constexpr Line kDebugModeNotStored{24, LMULoggerLevelWarning, "Cannot store the debug mode setting: %@"};
inline constexpr Line kBadLibraryName{
    27, LMULoggerLevelError,
    "The library name (%@) or version number (%@) contain invalid characters. Only alphanumeric, dash, underscore "
    "and period characters are allowed."};
inline constexpr Line kDuplicateProtocol{29, LMULoggerLevelError,
                                         "Attempted to register protocol %@, but it already has an implementation."};
inline constexpr Line kNonConforming{
    30, LMULoggerLevelError,
    "An instance conforming to %@ was requested, but the instance provided does not conform to the protocol"};
inline constexpr Line kIgnoringSecondConfigure{35, LMULoggerLevelDebug,
                                               "Ignoring second `configure` call in an extension."};
// This is a warning rather than an error; Endpoints::fromBundle writes it with the file's path as
// its one argument.
inline constexpr Line kEndpointsMalformed{
    40, LMULoggerLevelWarning, "The endpoints file at %@ is not a readable dictionary; the kit stays offline."};
// Two placeholders; the second follows the sentence about how long the change holds.
inline constexpr Line kSettingNotSaved{41, LMULoggerLevelError,
                                       "Could not save the setting %@; the change holds until the program ends. %@"};
// Two placeholders: the file's path, then the byte limit.
inline constexpr Line kHeartbeatFileTooLarge{
    42, LMULoggerLevelWarning, "The heartbeat file at %@ is larger than %@ bytes; it is read as holding none."};
// No placeholder, so it is logged with no arguments.
inline constexpr Line kSqliteHeapUncounted{
    43, LMULoggerLevelWarning,
    "SQLite was initialised before the kit could install its allocator; its heap is not charged to operations."};
// One placeholder, inside the parentheses.
inline constexpr Line kIcuHeapUncounted{44, LMULoggerLevelWarning,
                                        "ICU refused the kit's allocator (%@); its heap is not charged to operations."};

// Every line of this table, so one check can hold all tables against each other.
inline constexpr const Line* kAllLines[] = {&kConfiguringDefault,
                                            &kConfiguringNamed,
                                            &kNoDefaultApp,
                                            &kNoSuchApp,
                                            &kNoApps,
                                            &kDeletingApp,
                                            &kDeleteMissingApp,
                                            &kBundleMismatch,
                                            &kInvalidAppID,
                                            &kUnknownAppIDVersion,
                                            &kOptionsNotDictionary,
                                            &kOptionsNotFound,
                                            &kNilPath,
                                            &kBadOptionsFile,
                                            &kInvalidLoggerLevel,
                                            &kDebugModeNotStored,
                                            &kBadLibraryName,
                                            &kDuplicateProtocol,
                                            &kNonConforming,
                                            &kIgnoringSecondConfigure,
                                            &kEndpointsMalformed,
                                            &kSettingNotSaved,
                                            &kHeartbeatFileTooLarge,
                                            &kSqliteHeapUncounted,
                                            &kIcuHeapUncounted};

// Writes `line` under the core's service.
template <typename... Arguments>
void log(const Line& line, const Arguments&... arguments) {
    // The arguments are passed on unchanged after the prefix and the line; nothing here checks
    // them against the format's placeholders.
    HLOLogLine(kHLOLoggerServiceCore, kCodePrefix, line, arguments...);
}

}  // namespace kit::core_lines
