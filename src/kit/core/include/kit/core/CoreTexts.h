/*
 * Keeps the configuration core's fixed texts as inline constexpr string views, so every
 * translation unit shares one definition and none of them needs storage set up at run time. They
 * cover exception names, the default app's name, the options file's name and type, notification
 * names and user-info keys, plist and user-defaults keys, raise messages, and error codes paired
 * with their descriptions and recovery suggestions.
 */
#pragma once

#include <string_view>

// The configuration core's own texts: names, keys and messages. Its log
// lines are in CoreLines.h.
namespace kit::core_texts {

// This carries the same text as kErrorDomain, so a raised exception's name and a returned error's
// domain read alike.
inline constexpr std::string_view kExceptionName = "com.halo.core";
// These two are the standard Foundation exception names, kept here so raises can pass them without
// linking Foundation's constants.
inline constexpr std::string_view kInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr std::string_view kAssertionException = "NSInternalInconsistencyException";
inline constexpr std::string_view kErrorDomain = "com.halo.core";

inline constexpr std::string_view kDefaultAppName = "__HLOAPP_DEFAULT";
// This name and kOptionsFileType together make up the file name "LumenService-Info.plist", which
// several raise and error texts below spell out in full.
inline constexpr std::string_view kOptionsFileName = "LumenService-Info";
inline constexpr std::string_view kOptionsFileType = "plist";

// Notifications and their user-info keys.
inline constexpr std::string_view kAppReadyToConfigureSDKNotification = "HLOAppReadyToConfigureSDKNotification";
inline constexpr std::string_view kAppDeleteNotification = "HLOAppDeleteNotification";
inline constexpr std::string_view kAnalyticsConfigurationSetEnabledNotification =
    "HLOAnalyticsConfigurationSetEnabledNotification";
// These are the user-info keys that go with the notifications just above.
inline constexpr std::string_view kAppNameKey = "HLOAppNameKey";
inline constexpr std::string_view kAppIsDefaultAppKey = "HLOAppIsDefaultAppKey";
inline constexpr std::string_view kLumenAppIDKey = "HLOLumenAppIDKey";

// Info.plist and options keys.
inline constexpr std::string_view kDataCollectionDefaultEnabledPlistKey = "HaloDataCollectionDefaultEnabled";
inline constexpr std::string_view kIsMeasurementEnabledKey = "IS_MEASUREMENT_ENABLED";
inline constexpr std::string_view kAnalyticsCollectionEnabledKey = "HALO_ANALYTICS_COLLECTION_ENABLED";
inline constexpr std::string_view kAnalyticsCollectionDeactivatedKey = "HALO_ANALYTICS_COLLECTION_DEACTIVATED";
// These are the standard bundle keys: the URL-types array of the Info.plist, and the schemes list
// inside each of its entries.
inline constexpr std::string_view kURLTypesKey = "CFBundleURLTypes";
inline constexpr std::string_view kURLSchemesKey = "CFBundleURLSchemes";

// User-defaults keys.
inline constexpr std::string_view kDataCollectionDefaultsKeyFormat = "/lumen/halo/global_data_collection_enabled:%@";
// Unlike the data-collection key just above, this key has no %@ placeholder to fill, so it names
// one entry.
inline constexpr std::string_view kMeasurementEnabledStateKey = "/lumen/measurement/measurement_enabled_state";

// Raises.
inline constexpr std::string_view kMissingOptionsFormat =
    "`HaloApp.configure()` could not find a valid LumenService-Info.plist in your project. Please download one "
    "from %@.";
// From here on the messages are plain text for raises; only those whose names end in Format take
// an argument at %@.
inline constexpr std::string_view kNilOptions = "Options is nil. Please pass a valid options.";
inline constexpr std::string_view kNilNameOrOptions = "Neither name nor options can be nil.";
inline constexpr std::string_view kEmptyName = "Name cannot be empty.";
inline constexpr std::string_view kBadNameCharacters =
    "App name can only contain alphanumeric, hyphen (-), and underscore (_) characters";
inline constexpr std::string_view kDefaultConfiguredTwice = "Default app has already been configured.";
// The %@ takes the app's name, while the default app's twin raise takes no argument at all.
inline constexpr std::string_view kNamedConfiguredTwiceFormat = "App named %@ has already been configured.";
inline constexpr std::string_view kConfigurationFails =
    "Configuration fails. It may be caused by an invalid LUMEN_APP_ID in LumenService-Info.plist or set in the "
    "customized options.";
inline constexpr std::string_view kOptionsLocked =
    "Attempted to modify options after it's set on HLOApp. Please modify all properties before initializing "
    "HLOApp.";
// The %@ takes the name of the class that tried to register.
inline constexpr std::string_view kBadLibraryFormat =
    "Class %@ attempted to register components, but it does not conform to `HLOLibrary or provide a "
    "`componentsToRegister:` method.";

// Returned errors.
inline constexpr int kMissingOptionsErrorCode = -100;
// This description and kMissingOptionsRecovery belong to code -100, declared just above.
inline constexpr std::string_view kMissingOptionsDescription =
    "Unable to parse LumenService-Info.plist in order to configure services.";
inline constexpr std::string_view kMissingOptionsRecovery = "Check formatting and location of LumenService-Info.plist.";
inline constexpr int kInvalidAppIDErrorCode = -101;
// This description and kInvalidAppIDRecovery belong to code -101.
inline constexpr std::string_view kInvalidAppIDDescription = "Unable to validate Lumen App ID";
inline constexpr std::string_view kInvalidAppIDRecovery =
    "Check formatting and location of LumenService-Info.plist or LumenAppID set in the customized options.";
// This is the standard Foundation user-info key under which one of the recovery texts above
// travels with its error.
inline constexpr std::string_view kRecoverySuggestionKey = "NSLocalizedRecoverySuggestion";

// Lifecycle notifications the host posts on the default notification
// center, for every part of the kit.
inline constexpr std::string_view kApplicationDidFinishLaunchingNotification = "LumenApplicationDidFinishLaunching";
inline constexpr std::string_view kApplicationDidBecomeActiveNotification = "LumenApplicationDidBecomeActive";
inline constexpr std::string_view kApplicationWillResignActiveNotification = "LumenApplicationWillResignActive";
inline constexpr std::string_view kWindowDidResignKeyNotification = "LumenWindowDidResignKey";
inline constexpr std::string_view kApplicationWillTerminateNotification = "LumenApplicationWillTerminate";

}  // namespace kit::core_texts
