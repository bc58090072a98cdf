/*
 * Manages the named app instances of a kit context. configureWithName checks the name, registers
 * the optional libraries once, builds an HLOApp with its component container, stores it in the
 * shared ClassState and posts a ready notification for other SDKs. All registry state lives in
 * ClassState, reached through classState() and guarded by its recursive mutex. The lookups
 * (defaultApp, appNamed, allApps) read it under that lock, and resetApps or deleteApp remove
 * entries. Each app owns a heartbeat logger, fired when the application becomes active, and a
 * per-app data collection setting kept in the standard settings. Library registration feeds both
 * the component registrants and the shared user agent string.
 */
#include "kit/core/HLOApp.h"

#include "CoreLines.h"

#include "kit/core/MainBundle.h"
#include "kit/core/CoreTexts.h"
#include "kit/core/Endpoints.h"
#include "kit/core/Environment.h"
#include "kit/core/KitContext.h"
#include "kit/core/KitError.h"
#include "kit/core/Logger.h"
#include "kit/core/UserAgent.h"
#include "kit/core/UserDefaults.h"
#include "kit/core/heartbeat/HLOHeartbeatLogger.h"

#include "platform/MessageFormat.h"
#include "platform/ProgrammerError.h"
#include "kit/core/ClassRegistry.h"
#include "platform/concurrency/OperationQueue.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <functional>

namespace kit {
namespace texts = core_texts;
using platform::Value;

namespace {

// The class-level state of the current kit context: its apps, the user
// agent's library entries and whether the optional libraries were looked
// for. `mutex` is recursive: a creation block or an observer of the ready
// notification may call back into HLOApp.
struct ClassState {
    // Seeds the user agent with the SDK's own version entry, so that entry is present from the
    // first use of this state, before any library registers.
    ClassState() { userAgent.setValue(std::string(HLOSDKVersionString()), "halo-ios"); }

    std::recursive_mutex mutex;
    std::shared_ptr<HLOApp> defaultApp;         // guarded by mutex
    std::optional<HLOApp::AppDictionary> apps;  // guarded by mutex
    platform::ResettableOnce optionalLibrariesOnce;
    HLOHaloUserAgent userAgent;
};
ClassState& classState() { return KitContext::current().service<ClassState>(); }

const char classObject = 0;  // the address stands for the class in notifications

// Configuration misuse is raised through here as a ProgrammerError that carries the kit's
// exception name and the given reason.
[[noreturn]] void raise(std::string_view reason) {
    throw platform::ProgrammerError(std::string(texts::kExceptionName), std::string(reason));
}

template <typename... Arguments>
std::string format(std::string_view format, const Arguments&... arguments) {
    return platform::formatMessage(format, {platform::MessageArgument(arguments)...});
}

HLOHaloUserAgent& sharedUserAgent() { return classState().userAgent; }

// Letters, marks and numbers of any script, plus the given extras.
bool isMadeOf(std::string_view text, std::string_view extras) {
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (offset < length) {
        UChar32 character = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), offset, length, character);
        if (character < 0) {
            return false;
        }
        if (character < 0x80 && extras.find(static_cast<char>(character)) != std::string_view::npos) {
            continue;
        }
        if ((U_GET_GC_MASK(character) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0) {
            return false;
        }
    }
    return true;
}

bool isDecimalDigit(char character) { return character >= '0' && character <= '9'; }
bool isHexDigit(char character) {
    return isDecimalDigit(character) || (character >= 'a' && character <= 'f') ||
           (character >= 'A' && character <= 'F');
}

// Keeps empty parts, so "a::b" gives {"a", "", "b"} and an empty text gives one empty part.
// validateAppID relies on this to count exactly four fields.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// Each app name gets its own settings key, so the data collection choices of different apps do not
// affect each other.
std::string dataCollectionKey(std::string_view appName) {
    return format(texts::kDataCollectionDefaultsKeyFormat, appName);
}

// Only number or boolean values count. A value of any other type under this Info.plist key is
// treated as absent.
const Value* infoPlistDataCollectionDefault() {
    const Value* value = kit::mainBundle().infoDictionary().find(texts::kDataCollectionDefaultEnabledPlistKey);
    return value != nullptr && (value->isNumber() || value->isBool()) ? value : nullptr;
}

struct OptionalLibrary {
    std::string_view className;
    std::string_view name;
};
// Libraries whose class provides components: each becomes a component registrant as well as a user
// agent entry.
constexpr OptionalLibrary kOptionalComponentLibraries[] = {
    {"HLOSessions", "halo-ses"},
    {"HLOAuthComponent", "halo-auth"},
};
// Libraries that only add a user agent entry, using their own version when their class reports
// one.
constexpr OptionalLibrary kOptionalVersionedLibraries[] = {
    {"HLOCombineAuthLibrary", "comb-auth"},
    {"HLOCombineVaultLibrary", "comb-vault"},
    {"HLOCombineFunctionsLibrary", "comb-functions"},
    {"HLOCombineStorageLibrary", "comb-storage"},
    {"HLOFunctions", "halo-fun"},
    {"HLOStorage", "halo-str"},
    {"HLOInferenceComponent", "halo-infer"},
    {"HLODataLinkComponent", "halo-dl"},
};

// Runs `write`, a change of the standard settings under `key`. A settings
// folder that cannot be written is logged, never raised to the caller: what
// the caller asked for still holds in this process.
void writeStandardSetting(std::string_view key, const std::function<void()>& write) {
    try {
        write();
    } catch (const platform::Error& error) {
        core_lines::log(core_lines::kSettingNotSaved, key, std::string_view(error.what()));
    }
}

}  // namespace

// --- HLOAnalyticsConfiguration and HLOConfiguration

HLOAnalyticsConfiguration& HLOAnalyticsConfiguration::sharedInstance() {
    // Function-local static, so there is one instance per process, created on first use, not one
    // per kit context.
    static HLOAnalyticsConfiguration instance;
    return instance;
}

void HLOAnalyticsConfiguration::setAnalyticsCollectionEnabled(bool enabled) {
    setAnalyticsCollectionEnabled(enabled, true);
}

// With persistSetting, the choice is written to the standard settings as 1 for enabled and 2
// otherwise, before observers are told. The notification is posted whether or not the write
// succeeded, because writeStandardSetting only logs a failure.
void HLOAnalyticsConfiguration::setAnalyticsCollectionEnabled(bool enabled, bool persistSetting) {
    if (persistSetting) {
        writeStandardSetting(texts::kMeasurementEnabledStateKey, [enabled] {
            auto& defaults = kit::standardDefaults();
            defaults.set(texts::kMeasurementEnabledStateKey, Value(enabled ? 1 : 2));
            defaults.synchronize();
        });
    }
    platform::NotificationCenter::defaultCenter().post(
        std::string(texts::kAnalyticsConfigurationSetEnabledNotification), this,
        Value(Value::Dictionary{{std::string(texts::kAnalyticsConfigurationSetEnabledNotification), Value(enabled)}}));
}

HLOConfiguration& HLOConfiguration::sharedInstance() {
    static HLOConfiguration instance;
    return instance;
}

void HLOConfiguration::setLoggerLevel(long loggerLevel) {
    // The range is checked before the lock is taken, so a bad level throws without touching the
    // logger.
    if (loggerLevel < LMULoggerLevelMin || loggerLevel > LMULoggerLevelMax) {
        throw platform::ProgrammerError(std::string(texts::kAssertionException),
                                        format(core_lines::kInvalidLoggerLevel.text, loggerLevel));
    }
    std::lock_guard lock(mutex_);
    HLOSetLoggerMaximumLevel(loggerLevel);
}

long HLOConfiguration::loggerLevel() {
    std::lock_guard lock(mutex_);
    return HLOLoggerMaximumLevel();
}

// --- Configuration

void HLOApp::configure() {
    // Uses the cached default options read from the main bundle. When they are missing, the raised
    // reason names the console URL.
    const auto options = HLOOptions::defaultOptions();
    if (options == nullptr) {
        raise(format(texts::kMissingOptionsFormat, Endpoints::current().consoleURL));
    }
    configureWithOptions(options.get());
}

void HLOApp::configureWithOptions(const HLOOptions* options) {
    if (options == nullptr) {
        raise(texts::kNilOptions);
    }
    // Options given without a name configure the default app.
    configureWithName(texts::kDefaultAppName, options);
}

void HLOApp::configureWithName(std::string_view name, const HLOOptions* options) {
    if (options == nullptr) {
        raise(texts::kNilNameOrOptions);
    }
    if (name.empty()) {
        raise(texts::kEmptyName);
    }
    const bool isDefault = name == texts::kDefaultAppName;
    if (isDefault) {
        // This first check does not hold the lock across logging and library registration. A
        // second configuration of the same name is handed to appWasConfiguredTwice, which either
        // raises or ignores it with a log.
        std::shared_ptr<HLOApp> existing;
        {
            std::lock_guard lock(classState().mutex);
            existing = classState().defaultApp;
        }
        if (existing != nullptr) {
            appWasConfiguredTwice(existing, *options);
            return;
        }
        core_lines::log(core_lines::kConfiguringDefault);
    } else {
        // Named apps may use letters, marks and numbers of any script plus '-' and '_'. The
        // default name skips this check.
        if (!isMadeOf(name, "-_")) {
            raise(texts::kBadNameCharacters);
        }
        std::shared_ptr<HLOApp> existing;
        {
            std::lock_guard lock(classState().mutex);
            if (classState().apps) {
                if (const auto found = classState().apps->find(name); found != classState().apps->end()) {
                    existing = found->second;
                }
            }
        }
        if (existing != nullptr) {
            appWasConfiguredTwice(existing, *options);
            return;
        }
        core_lines::log(core_lines::kConfiguringNamed, name);
    }

    // Registers the optional libraries once per kit context before the app is built, because the
    // container constructor copies the registrant list at that moment.
    classState().optionalLibrariesOnce.call([] { registerSwiftComponents(); });

    std::lock_guard lock(classState().mutex);
    // Another thread may have configured this name since the check above:
    // look again under the lock, so one name never gets two apps (nor the
    // engine two starts).
    if (isDefault && classState().defaultApp != nullptr) {
        appWasConfiguredTwice(classState().defaultApp, *options);
        return;
    }
    if (classState().apps) {
        if (const auto found = classState().apps->find(name); found != classState().apps->end()) {
            appWasConfiguredTwice(found->second, *options);
            return;
        }
    }
    // From here on the lock is held while the app is built, recorded as default if it has the
    // default name, checked by configureCore and stored. Eager components are then created and the
    // ready notification is posted, so observers see an app that is already registered.
    const auto app = initInstanceWithName(name, *options);
    if (app->isDefaultApp()) {
        classState().defaultApp = app;
    }
    addAppToAppDictionary(app);
    app->container().instantiateEagerComponents();
    sendNotificationsToSDKs(*app);
}

std::shared_ptr<HLOApp> HLOApp::initInstanceWithName(std::string_view name, const HLOOptions& options) {
    // The container needs a shared pointer to the app, which the constructor cannot hand out, so
    // the container is attached right after make_shared.
    auto app = std::make_shared<HLOApp>(Token{}, name, options);
    app->container_ = std::make_unique<HLOComponentContainer>(app);
    return app;
}

HLOApp::HLOApp(Token, std::string_view name, const HLOOptions& options)
    : name_(name),
      options_(options),
      isDefaultApp_(name == texts::kDefaultAppName),
      heartbeatLogger_(std::make_shared<HLOHeartbeatLogger>(options.lumenAppID().value_or(""))) {
    // From now on the app's options reject edits: the setters call checkEditingLocked and throw.
    options_.setEditingLocked(true);
}

HLOApp::~HLOApp() {
    // Removes the active-application callback registered by configureCore. An app that never
    // reached configureCore has no observer.
    if (activeObserver_) {
        platform::NotificationCenter::defaultCenter().removeObserver(*activeObserver_);
    }
}

std::shared_ptr<HLOHeartbeatLogger> HLOApp::heartbeatLogger() const { return heartbeatLogger_; }

void HLOApp::addAppToAppDictionary(const std::shared_ptr<HLOApp>& app) {
    // The dictionary is created on first use here, so allApps reports nullopt rather than an empty
    // dictionary until some app reaches this point.
    if (!classState().apps) {
        classState().apps.emplace();
    }
    // An app whose app ID fails validation raises here and is never put in the dictionary.
    if (!app->configureCore()) {
        raise(texts::kConfigurationFails);
    }
    (*classState().apps)[app->name()] = app;
}

bool HLOApp::configureCore() {
    const std::string consoleURL = Endpoints::current().consoleURL;
    if (const auto expected = options_.bundleID()) {
        // A bundle identifier mismatch is only logged; configuration continues.
        if (!HLOBundleUtil::hasBundleIdentifierPrefix(*expected, HLOBundleUtil::relevantBundles())) {
            core_lines::log(core_lines::kBundleMismatch, texts::kOptionsFileName, texts::kOptionsFileType, *expected,
                            consoleURL);
        }
    }
    // An invalid or missing app ID is the only failure here that stops configuration. The log
    // names the options file and its bundle ID, or "(null)" when there is none.
    if (!validateAppID(options_.lumenAppID().value_or(""))) {
        core_lines::log(core_lines::kInvalidAppID, texts::kOptionsFileName, texts::kOptionsFileType,
                        options_.bundleID().value_or("(null)"), consoleURL);
        return false;
    }
    // Analytics is started only for the default app, and only when its class is found in the class
    // registry.
    if (isDefaultApp_) {
        if (const auto analytics =
                kit::classRegistry().lookup<HLOAnalyticsStarting>(HLOAnalyticsStarting::kClassName)) {
            analytics->startWithConfiguration(&HLOConfiguration::sharedInstance().analyticsConfiguration(), options_);
        }
    }
    // The observer is registered once per app. It captures a weak pointer, so it never keeps a
    // deleted or reset app alive, and a notification for an app that is already gone does nothing.
    if (!activeObserver_) {
        std::weak_ptr<HLOApp> weakApp = weak_from_this();
        activeObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
            std::string(texts::kApplicationDidBecomeActiveNotification), nullptr,
            [weakApp](const platform::Notification&) {
                if (const auto app = weakApp.lock()) {
                    app->appDidBecomeActive();
                }
            });
    }
    return true;
}

void HLOApp::appDidBecomeActive() {
    // The heartbeat is logged only while the app's data collection default is enabled.
    if (isDataCollectionDefaultEnabled()) {
        heartbeatLogger_->log();
    }
}

void HLOApp::sendNotificationsToSDKs(const HLOApp& app) {
    // The user info always carries the app name and the default flag; the app ID key is added only
    // when the options have one. The sender is the class token from notificationSender, not the
    // app.
    Value::Dictionary userInfo{
        {std::string(texts::kAppNameKey), Value(app.name())},
        {std::string(texts::kAppIsDefaultAppKey), Value(app.isDefaultApp())},
    };
    if (const auto appID = app.options_.lumenAppID()) {
        userInfo.emplace(texts::kLumenAppIDKey, Value(*appID));
    }
    platform::NotificationCenter::defaultCenter().post(std::string(texts::kAppReadyToConfigureSDKNotification),
                                                       notificationSender(), Value(std::move(userInfo)));
}

void HLOApp::appWasConfiguredTwice(const std::shared_ptr<HLOApp>& app, const HLOOptions& options) {
    // Outside an app extension, a second configuration always raises. Inside one, the call is
    // ignored with a log when the new options compare equal under HLOOptions::operator==, and
    // raises otherwise.
    if (!LMUAppEnvironmentUtil::isAppExtension()) {
        if (app->isDefaultApp()) {
            raise(texts::kDefaultConfiguredTwice);
        }
        raise(format(texts::kNamedConfiguredTwiceFormat, app->name()));
    }
    if (app->options_ == options) {
        core_lines::log(core_lines::kIgnoringSecondConfigure);
        return;
    }
    raise(format(texts::kNamedConfiguredTwiceFormat, app->name()));
}

// Accepts IDs of the form version:project:ios:hex. Trace for "1:123:ios:abc": the digit run ends
// at position 1 with ':' after it, so the version is "1". split gives four parts, "123" is all
// digits, parts[2] is "ios" and "abc" is hex, so the result is true. A version other than "1",
// such as "2:x", is logged and accepted without further checks. ":1:ios:a" fails because the
// version is empty, and "1" fails because no ':' follows.
bool HLOApp::validateAppID(std::string_view appID) {
    if (appID.empty()) {
        return false;
    }
    std::size_t position = 0;
    while (position < appID.size() && isDecimalDigit(appID[position])) {
        ++position;
    }
    if (position == 0 || position == appID.size() || appID[position] != ':') {
        return false;
    }
    const std::string_view version = appID.substr(0, position);
    if (version != "1") {
        core_lines::log(core_lines::kUnknownAppIDVersion, version);
        return true;
    }
    const auto parts = split(appID, ':');
    if (parts.size() != 4) {
        return false;
    }
    std::string_view project = parts[1];
    // One leading sign is allowed on the project number, so "1:-123:ios:ab" is valid. A bare sign
    // leaves the project empty and fails.
    if (!project.empty() && (project.front() == '+' || project.front() == '-')) {
        project.remove_prefix(1);
    }
    if (project.empty() || !std::all_of(project.begin(), project.end(), isDecimalDigit)) {
        return false;
    }
    const std::string_view tail = parts[3];
    return parts[2] == "ios" && !tail.empty() && std::all_of(tail.begin(), tail.end(), isHexDigit);
}

// --- Lookups

std::shared_ptr<HLOApp> HLOApp::defaultApp() {
    {
        std::lock_guard lock(classState().mutex);
        if (classState().defaultApp != nullptr) {
            return classState().defaultApp;
        }
    }
    // A missing default app is logged with the setup guide URL, and the call returns null rather
    // than raising.
    core_lines::log(core_lines::kNoDefaultApp, Endpoints::current().setupGuideURL);
    return nullptr;
}

std::shared_ptr<HLOApp> HLOApp::appNamed(std::string_view name) {
    std::lock_guard lock(classState().mutex);
    if (classState().apps) {
        if (const auto found = classState().apps->find(name); found != classState().apps->end()) {
            return found->second;
        }
    }
    core_lines::log(core_lines::kNoSuchApp, name);
    return nullptr;
}

// Returns a snapshot of the dictionary. It is nullopt, with a log, when no app has been added
// since start or since the last resetApps.
std::optional<HLOApp::AppDictionary> HLOApp::allApps() {
    std::lock_guard lock(classState().mutex);
    if (!classState().apps) {
        core_lines::log(core_lines::kNoApps);
    }
    return classState().apps;
}

bool HLOApp::isDefaultAppConfigured() {
    std::lock_guard lock(classState().mutex);
    return classState().defaultApp != nullptr;
}

// Clears the default app, the dictionary and the user agent entries in one locked step. The
// pointers moved into these locals keep the apps alive until the function returns.
void HLOApp::resetApps() {
    std::shared_ptr<HLOApp> released;
    std::optional<AppDictionary> releasedApps;
    {
        std::lock_guard lock(classState().mutex);
        released = std::move(classState().defaultApp);
        classState().defaultApp.reset();
        releasedApps = std::move(classState().apps);
        classState().apps.reset();
        sharedUserAgent().reset();
    }
    // The apps end here, outside the lock: their heartbeat storage may wait
    // for its queue.
}

const void* HLOApp::notificationSender() { return &classObject; }

// --- Libraries

void HLOApp::registerInternalLibrary(std::string_view className, std::string_view name) {
    registerInternalLibrary(className, name, HLOSDKVersionString());
}

// Throws when no HLOLibrary is registered under className. A class name that is already a
// registrant is not added again, but the user agent entry is set on every call.
void HLOApp::registerInternalLibrary(std::string_view className, std::string_view name, std::string_view version) {
    auto library = kit::classRegistry().lookup<HLOLibrary>(className);
    if (library == nullptr) {
        throw platform::ProgrammerError(std::string(texts::kInvalidArgumentException),
                                        format(texts::kBadLibraryFormat, className));
    }
    HLOComponentContainer::registerAsComponentRegistrant(std::string(className), std::move(library));
    registerLibrary(name, version);
}

void HLOApp::registerLibrary(std::string_view name, std::string_view version) {
    // Both parts must be non-empty and made of letters, marks, numbers, '-', '_' or '.'. For
    // example, name "halo-ses" with version "10.2.0" is accepted, while a version containing a
    // space is only logged and not added.
    if (!name.empty() && !version.empty() && isMadeOf(name, "-_.") && isMadeOf(version, "-_.")) {
        sharedUserAgent().setValue(std::string(version), std::string(name));
        return;
    }
    core_lines::log(core_lines::kBadLibraryName, name, version);
}

std::string HLOApp::haloUserAgent() { return sharedUserAgent().haloUserAgent(); }

void HLOApp::registerSwiftComponents() {
    // Runs once per kit context, through optionalLibrariesOnce in configureWithName. Classes
    // absent from the registry are skipped, so only libraries found in the registry appear.
    auto& registry = kit::classRegistry();
    for (const OptionalLibrary& library : kOptionalComponentLibraries) {
        if (registry.lookup<HLOLibrary>(library.className) != nullptr) {
            registerInternalLibrary(library.className, library.name);
        }
    }
    for (const OptionalLibrary& library : kOptionalVersionedLibraries) {
        if (!registry.contains(library.className)) {
            continue;
        }
        std::optional<std::string> version;
        if (const auto provider = registry.lookup<HLOSDKVersionProviding>(library.className)) {
            version = provider->sdkVersion();
        }
        // Falls back to the SDK's own version when the class provides none.
        registerLibrary(library.name, version.value_or(std::string(HLOSDKVersionString())));
    }
}

// --- Data collection and deletion

bool HLOApp::isDataCollectionDefaultEnabled() const {
    // Order of precedence: the app's stored setting, then the Info.plist default, then enabled.
    // Only number or boolean stored values count, so a string stored under the key is ignored.
    if (const auto stored = kit::standardDefaults().object(dataCollectionKey(name_));
        stored && (stored->isNumber() || stored->isBool())) {
        return stored->asBool().value_or(true);
    }
    if (const Value* plist = infoPlistDataCollectionDefault()) {
        return plist->asBool().value_or(true);
    }
    return true;
}

void HLOApp::setDataCollectionDefaultEnabled(bool enabled) {
    const std::string key = dataCollectionKey(name_);
    writeStandardSetting(key, [&] { kit::standardDefaults().set(key, Value(enabled)); });
    // For the default app, unless the options set analytics collection explicitly, the choice is
    // mirrored to analytics without persisting it there. The per-app key written above stays the
    // source for isDataCollectionDefaultEnabled.
    if (isDefaultApp_ && !options_.isAnalyticsCollectionExplicitlySet()) {
        HLOAnalyticsConfiguration::sharedInstance().setAnalyticsCollectionEnabled(enabled, false);
    }
}

void HLOApp::deleteApp(const std::function<void(bool success)>& completion) {
    // Keeps the app alive while it is erased from the dictionary and, for the default app, from
    // defaultApp, since those may hold its last owners.
    std::shared_ptr<HLOApp> keepAlive = shared_from_this();
    bool deleted = false;
    {
        std::lock_guard lock(classState().mutex);
        if (classState().apps && classState().apps->contains(name_)) {
            core_lines::log(core_lines::kDeletingApp, name_);
            // Components are removed before cached instances, so no new instance can be created
            // for them while lifecycle maintainers are told the app will be deleted.
            container_->removeAllComponents();
            container_->removeAllCachedInstances();
            classState().apps->erase(classState().apps->find(name_));
            const std::string key = dataCollectionKey(name_);
            // The app's data collection key is removed too, so a later app with the same name
            // starts again from the Info.plist default.
            writeStandardSetting(key, [&] { kit::standardDefaults().removeObject(key); });
            if (name_ == texts::kDefaultAppName) {
                classState().defaultApp.reset();
            }
            platform::NotificationCenter::defaultCenter().post(
                std::string(texts::kAppDeleteNotification), notificationSender(),
                Value(Value::Dictionary{{std::string(texts::kAppNameKey), Value(name_)}}));
            deleted = true;
        } else {
            core_lines::log(core_lines::kDeleteMissingApp);
        }
    }
    // The completion runs after the lock is released. It receives false when no app of this name
    // was registered.
    if (completion) {
        completion(deleted);
    }
}

// --- Errors

platform::Error HLOApp::errorForMissingOptions() {
    // Builds an error in the kit's domain whose user info carries a recovery suggestion;
    // errorForInvalidAppID below has the same shape.
    return makeKitError(
        texts::kErrorDomain, texts::kMissingOptionsErrorCode,
        {std::string(texts::kMissingOptionsDescription),
         {},
         Value::Dictionary{{std::string(texts::kRecoverySuggestionKey), Value(texts::kMissingOptionsRecovery)}}});
}

platform::Error HLOApp::errorForInvalidAppID() {
    return makeKitError(
        texts::kErrorDomain, texts::kInvalidAppIDErrorCode,
        {std::string(texts::kInvalidAppIDDescription),
         {},
         Value::Dictionary{{std::string(texts::kRecoverySuggestionKey), Value(texts::kInvalidAppIDRecovery)}}});
}

}  // namespace kit
