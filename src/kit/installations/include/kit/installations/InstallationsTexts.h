/*
 * Collects the installation client's fixed texts as string_view constants. They cover the error
 * domain, reason texts and formats, archive keys and versions, store and keychain names, legacy
 * instance-identifier names, REST paths, headers and JSON keys, and the public interface's names
 * and reasons. Formats use %@ for object or text fields and %ld, %li or %lu for integers, which
 * the code building each message fills in. A field's order and type must therefore stay in step
 * with its callers. Archive keys and REST names are what is stored and sent, so changing one
 * changes the data written or the request made.
 */
#pragma once

#include <cstddef>
#include <string_view>

// The installation client's own texts: error domain and reasons, archive
// keys, queue labels, keychain services and legacy names. Its log lines are
// in InstallationsLines.h.
namespace kit::installations {

// Same text as kInstallationsExceptionName, so raised exceptions and returned errors carry the
// same name.
inline constexpr std::string_view kHLOInstallationsErrorDomain = "com.halo.installations";

// --- Error reasons
inline constexpr std::string_view kKeyedArchiverExceptionFormat =
    "NSKeyedArchiver exception with name: %@, reason: %@, userInfo: %@";
// A fixed reason with no fields, unlike the exception format above it.
inline constexpr std::string_view kKeyedArchiverErrorReason = "NSKeyedArchiver error.";
// A text, then a long status in parentheses; for example, a name and -1 give "name (-1)".
inline constexpr std::string_view kKeychainErrorFormat = "%@ (%li)";
// Takes two %@ fields: the appID first, then the app name.
inline constexpr std::string_view kItemNotFoundFormat = "Installation for appID %@ appName %@ not found";
inline constexpr std::string_view kCorruptedIIDTokenDataReason =
    "IID token data stored in Keychain is corrupted or in an incompatible format.";
inline constexpr std::string_view kJSONSerializationReason = "Failed to serialize JSON data.";
// Its %@ takes a field name such as kMissingFieldAuthTokenExpiresIn, giving "...with name
// authToken.expiresIn is missing".
inline constexpr std::string_view kMissingResponseFieldFormat = "A required response field with name %@ is missing";
inline constexpr std::string_view kNetworkErrorReason = "Network connection error.";
inline constexpr std::string_view kBackoffIntervalWaitReason = "Too many server requests.";
// The reason used when an error is made without one; its %@ takes the underlying error's
// description.
inline constexpr std::string_view kUnderlyingErrorFormat = "Underlying error: %@";
// The URL, then the status as %ld, then the body, each on its own indented line.
inline constexpr std::string_view kHTTPErrorFormat =
    "The server responded with an error: \n - URL: %@ \n - HTTP status code: %ld \n - Response body: %@";
inline constexpr std::string_view kMarkerWriteFailedFormat = "Could not write the installation marker to %@: %@";

// --- Validation of an installation record
inline constexpr std::string_view kValidationErrorsFormat = "HLOInstallationsItem validation errors: %@";
inline constexpr std::string_view kValidationAppIDEmpty = "`appID` must not be empty";
inline constexpr std::string_view kValidationAppNameEmpty = "`haloAppName` must not be empty";
inline constexpr std::string_view kValidationFIDEmpty = "`haloInstallationID` must not be empty";
// The same character set that isSafeFID accepts for an fid in a server answer.
inline constexpr std::string_view kValidationFIDUnsafe =
    "`haloInstallationID` must hold only letters, digits, '-' and '_'";
inline constexpr std::string_view kValidationStatusInvalid = "invalid `registrationStatus`";
// Matches the control-character refusal that validStringOrNilForKey applies to response strings.
inline constexpr std::string_view kValidationTokenUnsafe =
    "registered installation must have tokens without control characters";
inline constexpr std::string_view kValidationRefreshTokenEmpty =
    "registered installation must have non-empty `refreshToken`";
inline constexpr std::string_view kValidationAuthTokenEmpty =
    "registered installation must have non-empty `authToken.token`";
inline constexpr std::string_view kValidationExpirationDateEmpty =
    "registered installation must have non-empty `authToken.expirationDate`";

// --- Archived forms
inline constexpr std::string_view kStoredItemClassName = "HLOInstallationsStoredItem";
// Keys of a stored installation record. A record written under an old key would not be found under
// a renamed one.
inline constexpr std::string_view kStoredItemFIDKey = "haloInstallationID";
inline constexpr std::string_view kStoredItemRefreshTokenKey = "refreshToken";
inline constexpr std::string_view kStoredItemAuthTokenKey = "authToken";
inline constexpr std::string_view kStoredItemStatusKey = "registrationStatus";
inline constexpr std::string_view kStoredItemIIDDefaultTokenKey = "IIDDefaultToken";
// Key of the version number, the same in both archived forms.
inline constexpr std::string_view kStorageVersionKey = "storageVersion";
inline constexpr std::string_view kAuthTokenStatusKey = "status";
inline constexpr std::string_view kAuthTokenTokenKey = "token";
inline constexpr std::string_view kAuthTokenExpirationDateKey = "expirationDate";
inline constexpr std::string_view kHTTPErrorResponseKey = "HTTPResponse";
inline constexpr std::string_view kHTTPErrorDataKey = "data";
// Inside "HTTPResponse".
inline constexpr std::string_view kHTTPResponseURLKey = "URL";
inline constexpr std::string_view kHTTPResponseStatusCodeKey = "statusCode";
// The headers are archived under "headerFields", not under the struct member's name headers.
inline constexpr std::string_view kHTTPResponseHeadersKey = "headerFields";
// Storage versions of the stored item and the auth token archives, kept apart so each can change
// on its own.
inline constexpr long kStoredItemStorageVersion = 1;
inline constexpr long kStoredAuthTokenStorageVersion = 1;

// --- Store
inline constexpr std::string_view kStoreQueueLabel = "com.halo.HLOInstallationsStore";
// A prefix only, not a full keychain service name.
inline constexpr std::string_view kKeychainServicePrefix = "com.halo.HLOInstallations.installations";
inline constexpr std::string_view kDefaultMarkerSuiteName = "com.halo.HLOInstallations";

// --- Legacy instance identifier
inline constexpr std::string_view kLegacyFolder = "Lumen/HaloInstanceID";
inline constexpr std::string_view kLegacyFlagFileName = "com.lumen.iid-keypair.plist";
inline constexpr std::string_view kLegacyFlagKey = "|S|cre";
inline constexpr std::string_view kLegacyPublicKeyTagPrefix = "com.lumen.iid.keypair.public-";
inline constexpr std::string_view kLegacyPrivateKeyTagPrefix = "com.lumen.iid.keypair.private-";
inline constexpr std::string_view kLegacyTokenGeneric = "com.lumen.iid-tokens";
// Two %@ fields joined by a colon.
inline constexpr std::string_view kLegacyTokenServiceFormat = "%@:%@";
inline constexpr std::string_view kLegacyTokenScope = "*";
inline constexpr std::string_view kLegacyTokenKey = "token";
// Keychain function names, the text that kKeychainErrorFormat places before the status.
inline constexpr std::string_view kSecItemDelete = "SecItemDelete";
inline constexpr std::string_view kSecItemCopyMatching = "SecItemCopyMatching";

// --- REST client
inline constexpr std::string_view kRegisterPathFormat = "%@/v1/projects/%@/installations/";
// The third %@ is the installation, placed after projects/%@/installations/.
inline constexpr std::string_view kGenerateAuthTokenPathFormat =
    "%@/v1/projects/%@/installations/%@/authTokens:generate";
// Same segments as the generate path, with a trailing slash in place of the authTokens:generate
// suffix.
inline constexpr std::string_view kDeletePathFormat = "%@/v1/projects/%@/installations/%@/";
inline constexpr std::string_view kSDKVersionFormat = "i:%@";
// kAuthorizationFormat starts with this same text, so the two must change together.
inline constexpr std::string_view kAuthVersion = "INS_v2";
inline constexpr std::string_view kAuthorizationFormat = "INS_v2 %@";
inline constexpr std::string_view kMethodPost = "POST";
inline constexpr std::string_view kMethodDelete = "DELETE";
inline constexpr std::string_view kHeaderAPIKey = "X-Lumen-Api-Key";
inline constexpr std::string_view kHeaderBundleIdentifier = "X-Ios-Bundle-Identifier";
inline constexpr std::string_view kHeaderContentType = "Content-Type";
inline constexpr std::string_view kContentTypeJSON = "application/json";
inline constexpr std::string_view kHeaderAuthorization = "Authorization";
inline constexpr std::string_view kHeaderHeartbeat = "X-halo-client";
inline constexpr std::string_view kHeaderIIDMigrationAuth = "x-lumen-ins-ios-iid-migration-auth";
// Both the request body and the response name the installation ID "fid".
inline constexpr std::string_view kBodyFIDKey = "fid";
inline constexpr std::string_view kBodyAuthVersionKey = "authVersion";
inline constexpr std::string_view kBodyAppIDKey = "appId";
inline constexpr std::string_view kBodySDKVersionKey = "sdkVersion";
inline constexpr std::string_view kBodyInstallationKey = "installation";
inline constexpr std::string_view kResponseFIDKey = "fid";
inline constexpr std::string_view kResponseRefreshTokenKey = "refreshToken";
inline constexpr std::string_view kResponseAuthTokenKey = "authToken";
inline constexpr std::string_view kResponseTokenKey = "token";
inline constexpr std::string_view kResponseExpiresInKey = "expiresIn";
inline constexpr std::string_view kMissingFieldAuthToken = "authToken";
// Dotted names for fields nested in authToken, in the form missing-field errors report them.
inline constexpr std::string_view kMissingFieldAuthTokenToken = "authToken.token";
inline constexpr std::string_view kMissingFieldAuthTokenExpiresIn = "authToken.expiresIn";
inline constexpr std::string_view kMissingFieldRefreshToken = "refreshToken";
inline constexpr std::string_view kMissingFieldFID = "fid";
// Context text for a header value refused because it holds a line break.
inline constexpr std::string_view kUnsafeHeaderContext = "A header value holds a line break";

// --- ID controller
inline constexpr std::string_view kHLOInstallationIDDidChangeNotification = "HLOInstallationIDDidChangeNotification";
// The name used for the default app.
inline constexpr std::string_view kDefaultAppName = "__HLOAPP_DEFAULT";
inline constexpr std::string_view kGetInstallationFunction =
    "-[HLOInstallationsIDController createGetInstallationItemPromise]";
inline constexpr std::string_view kDeleteInstallationFunction =
    "-[HLOInstallationsIDController createDeleteInstallationPromise]";
// Reason given when a call outlives the controller it needs.
inline constexpr std::string_view kControllerGoneReason = "The installations controller has been released.";
// Exception name paired with the two nil-argument reasons below.
inline constexpr std::string_view kInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr std::string_view kNilOperationHandlerReason = "`newOperationHandler` must not be `nil`.";
inline constexpr std::string_view kNilControllerReason = "`installationsIDController` must not be `nil`.";

// --- Public interface
inline constexpr std::string_view kInstallationsClassName = "HLOInstallations";
inline constexpr std::string_view kInstallationsLibraryName = "halo-install";
inline constexpr std::string_view kInstallationsExceptionName = "com.halo.installations";
// Reason raised by installations() when no default app is configured.
inline constexpr std::string_view kNoDefaultAppReason =
    "The default HaloApp instance must be configured before the defaultHaloApp instance can be initialized. One way "
    "to ensure this is to call `HaloApp.configure()` in the App  Delegate's "
    "`application(_:didFinishLaunchingWithOptions:)` "
    "(or the `@main` struct's initializer in SwiftUI).";
// Backquoted option names, in the form the missing-options message lists them.
inline constexpr std::string_view kOptionAppName = "`HaloApp.name`";
inline constexpr std::string_view kOptionAPIKey = "`HaloOptions.APIKey`";
inline constexpr std::string_view kOptionAppID = "`HaloOptions.lumenAppID`";
inline constexpr std::string_view kOptionProjectID = "`HaloOptions.projectID`";
// A key must be exactly 39 characters, begin with 'A' and hold only url-safe base64 characters.
// The %@lu in the length reason takes this size.
inline constexpr std::size_t kAPIKeyLength = 39;
inline constexpr std::string_view kAPIKeyLengthFormat = "API Key length must be %lu characters";
inline constexpr std::string_view kAPIKeyFirstCharacter = "API Key must start with `A`";
inline constexpr std::string_view kAPIKeyCharacters = "API Key must contain only base64 url-safe characters characters";
inline constexpr std::string_view kLegacyInstanceIDClassName = "HLOInstanceID";
// Reason raised for the legacy class named by kLegacyInstanceIDClassName when it does not report
// that it works beside the installations.
inline constexpr std::string_view kIncompatibleInstanceIDReason =
    "Halo Instance ID is not compatible with Halo 8.x+. Please remove the dependency from the app. See the kit's "
    "setup guide (\"SetupGuideURL\" of the endpoints resource) for how to move to Halo Installations.";

}  // namespace kit::installations
