/*
 * Declares the persisted settings' log lines as constexpr Line constants, each with an id, a level
 * and a text, and gathers them in kAllLines. The ids fall in blocks by what they report: the
 * 19000s cover search paths, the 27000s the shared instance and dictionary values, the 41000s user
 * defaults and the 43000s config files. kAllLines holds each declared line once, in declaration
 * order.
 */
#pragma once

#include "kit/measurement/support/LogLines.h"

// The log lines of the persisted settings.
namespace kit::measurement::persisted_config_lines {

using log_lines::Line;
using log_lines::log;

// The two search-path lines share a level but have ids one apart, so a log reader can tell which
// directory came back empty.
inline constexpr Line kNSSearchPathLibraryDirectoryEmpty{19000, 2, "NSSearchPath for Library directory is empty"};
inline constexpr Line kNSSearchPathApplicationSupportDirectoryEmpty{
    19001, 2, "NSSearchPath for ApplicationSupport directory is empty"};
inline constexpr Line kPersistedConfigSSharedInstanceNil{27001, 1, "PersistedConfig's shared instance is nil"};
inline constexpr Line kUnsupportedValuePassedDictionary{27002, 1, "Unsupported value passed in dictionary"};

// The user defaults' and the config files' lines go straight to the SDK
// log, so their levels are the SDK's (3 error, 4 warning).
inline constexpr Line kInvalidUserDefaultKeyGet{41001, 4, "Cannot get object for invalid user default key."};
inline constexpr Line kInvalidUserDefaultKeySet{41002, 4, "Cannot set object for invalid user default key."};
// The %@ holds the rejected value. User defaults take fewer kinds than configs do, since configs
// also take dictionaries, dates and data (kInvalidConfigValue).
inline constexpr Line kInvalidUserDefaultValue{
    41003, 4, "Cannot set invalid object to user defaults. Must be a string or number or an array. Value %@"};
// Failing to synchronize or persist is logged at 3, an error on the SDK's scale, while invalid
// keys and values are warnings at 4.
inline constexpr Line kCannotSynchronizeUserDefaults{41004, 3, "Cannot synchronize user defaults to disk"};
inline constexpr Line kCannotPersistConfigs{43000, 3, "Cannot persist configs to disk"};
inline constexpr Line kInvalidConfigKeyGet{43001, 4, "Cannot get object for invalid config key."};
inline constexpr Line kInvalidConfigKeySet{43002, 4, "Cannot set object for invalid config key."};
inline constexpr Line kInvalidConfigValue{
    43003, 4,
    "Cannot set invalid object to config. Must be a string, number, array, dictionary, date, or data. Value %@"};
// Creating the config subdirectories is the last line of the 43000 block; it is logged as an
// error, like kCannotPersistConfigs.
inline constexpr Line kCannotCreateConfigFolders{43004, 3, "Cannot create subdirectories for config plist files."};

// Every line of this table, so one check can hold all tables against each other.
inline constexpr const Line* kAllLines[] = {&kNSSearchPathLibraryDirectoryEmpty,
                                            &kNSSearchPathApplicationSupportDirectoryEmpty,
                                            &kPersistedConfigSSharedInstanceNil,
                                            &kUnsupportedValuePassedDictionary,
                                            &kInvalidUserDefaultKeyGet,
                                            &kInvalidUserDefaultKeySet,
                                            &kInvalidUserDefaultValue,
                                            &kCannotSynchronizeUserDefaults,
                                            &kCannotPersistConfigs,
                                            &kInvalidConfigKeyGet,
                                            &kInvalidConfigKeySet,
                                            &kInvalidConfigValue,
                                            &kCannotCreateConfigFolders};

}  // namespace kit::measurement::persisted_config_lines
