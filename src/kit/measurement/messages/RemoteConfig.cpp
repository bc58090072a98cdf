/*
 * Builds MSRRemoteConfig objects, loads or stores their measurement configuration, and turns it
 * into the values the query methods answer. Everything parsed lives in an immutable State
 * snapshot. Each change copies the current snapshot, fills the copy and swaps it in through
 * publish under mutex_; readers take a shared pointer through state() and keep reading it
 * unaffected by later swaps. An instance made with no store and an empty app ID is the default
 * instance, created lazily per kit context, and it refuses loading, storing and store queries. The
 * experiment client reports new snapshots through delegate callbacks that set hasNewSnapshot_, and
 * activateNewSnapshot consumes that flag.
 */
#include "RemoteConfigPrivate.h"
#include "kit/core/KitContext.h"
#include "kit/core/OperationMemory.h"

#include "kit/measurement/messages/MSRControllerFacts.h"
#include "kit/measurement/messages/MSREventNames.h"
#include "kit/measurement/messages/NanoMessageAccess.h"

#include <cmath>
#include <utility>

// Creation, storing and parsing a configuration, and what is derived from it
// besides the settings and the URLs.
namespace kit::measurement {
namespace {

using platform::Value;

// MeasurementConfig slots.
constexpr int kConfigVersion = 0;
constexpr int kConfigAppID = 1;
constexpr int kConfigSettings = 3;
constexpr int kConfigEventConfigs = 4;
constexpr int kConfigPrograms = 8;
constexpr int kConfigDataControls = 9;
constexpr int kConfigConsent = 12;
constexpr int kConfigPSM = 13;

// Indexed by the PSM message's slots 0 to 2, so slot i sets the key kPSMKeys[i].
constexpr std::string_view kPSMKeys[] = {"measurement.psm_prefix_email", "measurement.psm_prefix_phone",
                                         "measurement.psm_signin_delay"};

// Unknown codes yield nothing, so callers drop entries whose type or status they cannot name.
std::optional<std::string> consentTypeName(std::int32_t type) {
    switch (type) {
    case 1:
        return "ad_storage";
    case 2:
        return "analytics_storage";
    case 3:
        return "ad_user_data";
    case 4:
        return "ad_personalization";
    default:
        return std::nullopt;
    }
}

std::optional<std::string> consentStatusName(std::int32_t status) {
    switch (status) {
    case 1:
        return "granted";
    case 2:
        return "denied";
    default:
        return std::nullopt;
    }
}

// Later entries for the same type overwrite earlier ones: type 1 granted followed by type 1 denied
// leaves ad_storage denied.
MSRRemoteConfig::Dictionary consentEntries(const std::vector<MSRPBConsentDefaultEntry>& entries) {
    MSRRemoteConfig::Dictionary result;
    for (const auto& entry : entries) {
        auto type = consentTypeName(NanoMessageGetInt32(entry, 0));
        auto status = consentStatusName(NanoMessageGetInt32(entry, 1));
        if (type && status) {
            result.insert_or_assign(std::move(*type), std::move(*status));
        }
    }
    return result;
}

bool appIDMatches(const MSRPBMeasurementConfig& config, std::string_view appID) {
    // A missing app ID reads as empty, so it matches only an instance whose app ID is empty.
    return NanoMessageGetString(config, kConfigAppID).value_or("") == appID;
}

// Shared by all callers of defaultInstance in one kit context; its mutex makes the lazy creation
// happen once.
struct DefaultInstance {
    std::mutex mutex;
    std::shared_ptr<MSRRemoteConfig> instance;  // guarded by mutex
};

// One per kit context.
DefaultInstance& defaultInstanceHolder() { return KitContext::current().service<DefaultInstance>(); }

}  // namespace

// database is copied, not moved, so the null test for isDefaultInstance_ still sees the caller's
// pointer; state_ starts as an empty snapshot, so state() has something to return before any
// configuration is loaded.
MSRRemoteConfig::MSRRemoteConfig(Token, std::string_view appID, std::shared_ptr<MSRRemoteConfigStore> database,
                                 std::shared_ptr<MSRPersistedAppInstanceID> persistedConfig,
                                 std::shared_ptr<MSREManager> experimentManager)
    : appID_(appID),
      database_(database),
      persistedConfig_(std::move(persistedConfig)),
      experimentManager_(std::move(experimentManager)),
      isDefaultInstance_(database == nullptr && appID.empty()),
      state_(std::make_shared<const State>()) {}

MSRRemoteConfig::~MSRRemoteConfig() = default;

std::shared_ptr<MSRRemoteConfig> MSRRemoteConfig::make(std::string_view appID,
                                                       std::shared_ptr<MSRRemoteConfigStore> database,
                                                       std::optional<MSRPBMeasurementConfig> measurementConfig,
                                                       std::shared_ptr<MSRPersistedAppInstanceID> persistedConfig,
                                                       std::shared_ptr<MSREManager> experimentManager) {
    auto config = std::make_shared<MSRRemoteConfig>(Token{}, appID, std::move(database), std::move(persistedConfig),
                                                    std::move(experimentManager));
    // The experiment client and the scripts' modules hold the object weakly,
    // so both wait until it is owned.
    config->connectExperiments();
    // A given configuration is stored and parsed; without one, the stored row is read; the default
    // instance skips both.
    config->loadInitialConfiguration(std::move(measurementConfig));
    return config;
}

std::shared_ptr<MSRRemoteConfig> MSRRemoteConfig::initWithAppID(
    std::string_view appID, std::shared_ptr<MSRRemoteConfigStore> database,
    std::shared_ptr<MSRPersistedAppInstanceID> persistedConfig, std::shared_ptr<MSREManager> experimentManager) {
    // Only this overload checks its arguments: an empty app ID or a missing store logs and yields
    // no object, while the overloads that take a configuration go straight to make.
    if (appID.empty()) {
        logRemoteConfigLine(remote_config_line::emptyAppID);
        return nullptr;
    }
    if (database == nullptr) {
        logRemoteConfigLine(remote_config_line::noDatabase);
        return nullptr;
    }
    return make(appID, std::move(database), std::nullopt, std::move(persistedConfig), std::move(experimentManager));
}

std::shared_ptr<MSRRemoteConfig> MSRRemoteConfig::initWithAppID(std::string_view appID,
                                                                std::shared_ptr<MSRRemoteConfigStore> database,
                                                                std::shared_ptr<MSREManager> experimentManager) {
    // Goes through the checking overload with no persisted app instance ID.
    return initWithAppID(appID, std::move(database), std::shared_ptr<MSRPersistedAppInstanceID>(),
                         std::move(experimentManager));
}

std::shared_ptr<MSRRemoteConfig> MSRRemoteConfig::initWithAppID(std::string_view appID,
                                                                std::shared_ptr<MSRRemoteConfigStore> database,
                                                                std::optional<MSRPBMeasurementConfig> measurementConfig,
                                                                std::shared_ptr<MSREManager> experimentManager) {
    // Nothing is checked here: an empty app ID with a null store makes a default-style instance
    // that ignores the given configuration.
    return make(appID, std::move(database), std::move(measurementConfig), nullptr, std::move(experimentManager));
}

std::shared_ptr<MSRRemoteConfig> MSRRemoteConfig::initWithAppID(
    std::string_view appID, std::shared_ptr<MSRRemoteConfigStore> database,
    std::optional<MSRPBMeasurementConfig> measurementConfig, std::shared_ptr<MSRPersistedAppInstanceID> persistedConfig,
    std::shared_ptr<MSREManager> experimentManager) {
    return make(appID, std::move(database), std::move(measurementConfig), std::move(persistedConfig),
                std::move(experimentManager));
}

std::shared_ptr<MSRRemoteConfig> MSRRemoteConfig::defaultInstance() {
    DefaultInstance& holder = defaultInstanceHolder();
    std::lock_guard lock(holder.mutex);
    if (holder.instance == nullptr) {
        // An empty app ID and no store make isDefaultInstance_ true, so this instance loads
        // nothing and keeps an empty state.
        holder.instance = make({}, nullptr, std::nullopt, nullptr, nullptr);
    }
    return holder.instance;
}

void MSRRemoteConfig::connectExperiments() {
    // Without a manager no client is registered and experimentClient_ stays null, so activation is
    // skipped here and activateNewSnapshot later returns false.
    if (experimentManager_ != nullptr) {
        MSRESDKProperty property;
        property.name = std::string(kExperimentSDKName);
        property.version = currentControllerFacts().appMeasurementLibraryVersion();
        experimentClient_ = experimentManager_->registerSDKProperty(property, {});
        if (experimentClient_ != nullptr) {
            experimentClient_->setDelegate(weak_from_this());
        }
    }
    if (experimentClient_ != nullptr) {
        // A failed activation is only logged; the object stays usable with whatever snapshot the
        // client has.
        if (auto activated = experimentClient_->activateLatestSnapshot(); !activated) {
            logRemoteConfigLine(remote_config_line::staleSnapshot, activated.error());
        }
        updateCachedExperimentFlags();
    }
}

void MSRRemoteConfig::loadInitialConfiguration(std::optional<MSRPBMeasurementConfig> measurementConfig) {
    if (isDefaultInstance_) {
        return;
    }
    if (measurementConfig) {
        // A given configuration takes the full update path, so it is also written to the store and
        // must match the app ID; the result is ignored.
        updateMeasurementConfig(measurementConfig);
        return;
    }
    // What is decoded here is kept for the run: the row's reading and its
    // decoding take one budget of their own, and a configuration past it is
    // refused whole (the defaults stand until the next fetch).
    std::optional<MSRPBMeasurementConfig> stored;
    {
        OperationMemory memory("configuration load", storedConfigurationLoadLimit());
        // The budget lives only in this scope, so it covers the database read and decoding but not
        // the parse below.
        stored = measurementConfigFromDatabase();
    }
    if (stored) {
        // The stored row is published without being stored again, then parsed into the derived
        // values.
        auto proto = std::make_shared<const MSRPBMeasurementConfig>(std::move(*stored));
        auto next = std::make_shared<State>(*state());
        next->config = proto;
        publish(std::move(next));
        parseRemoteConfigFromMeasurementConfig(*proto);
    }
}

// The mutex guards only the pointer; a published snapshot is const, so callers read it after the
// lock is released.
std::shared_ptr<const MSRRemoteConfig::State> MSRRemoteConfig::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void MSRRemoteConfig::publish(std::shared_ptr<const State> state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

bool MSRRemoteConfig::updateMeasurementConfig(const std::optional<MSRPBMeasurementConfig>& config) {
    // The thread check runs before any refusal, so even rejected calls go through it.
    currentControllerFacts().checkOnBackgroundThreadWithMethodName("updateMeasurementConfig:");
    if (isDefaultInstance_) {
        logRemoteConfigLine(remote_config_line::updateDefault);
        return false;
    }
    if (!config) {
        logRemoteConfigLine(remote_config_line::updateEmpty);
        return false;
    }
    if (!appIDMatches(*config, appID_)) {
        logRemoteConfigLine(remote_config_line::updateAppIDMismatch);
        return false;
    }
    // Only a store that succeeded changes what the settings answer: a refusal
    // or an error leaves the previous configuration in force.
    const std::shared_ptr<MSRRemoteConfigStore> database = database_.lock();
    if (database == nullptr) {
        logRemoteConfigLine(remote_config_line::storeFailed, std::string("The database is gone"));
        return false;
    }
    if (auto stored = database->updateRemoteConfig(*config); !stored) {
        logRemoteConfigLine(remote_config_line::storeFailed, stored.error());
        return false;
    }
    // The message is copied into a shared const object owned by the new snapshot; the caller's
    // optional is left untouched.
    auto proto = std::make_shared<const MSRPBMeasurementConfig>(*config);
    auto next = std::make_shared<State>(*state());
    next->config = proto;
    publish(std::move(next));
    // Parsing reads state() again, so it starts from the snapshot that already holds the new
    // message.
    parseRemoteConfigFromMeasurementConfig(*proto);
    return true;
}

void MSRRemoteConfig::parseRemoteConfigFromMeasurementConfig(const MSRPBMeasurementConfig& config) {
    const auto settings = NanoMessageGetArray<MSRPBSetting>(config, kConfigSettings);
    // A configuration without a settings array is not parsed at all: no new state is published,
    // and every derived value stays as before.
    if (!settings) {
        logRemoteConfigLine(remote_config_line::parseEmpty);
        return;
    }
    // A configuration for another app ID is ignored silently; updateMeasurementConfig refuses such
    // input earlier, but the stored row reaches here unchecked.
    if (!appIDMatches(config, appID_)) {
        return;
    }
    // The whole parse goes into a new state, published at the end (or where
    // a failed program stops it), so no reader sees it half done.
    auto next = std::make_shared<State>(*state());

    // A fresh cache replaces the old settings whole, so a key absent from this configuration stops
    // answering.
    next->settings = std::make_shared<SettingsCache>();
    for (const auto& setting : *settings) {
        const auto name = NanoMessageGetString(setting, 0);
        auto value = NanoMessageGetString(setting, 1);
        // Entries without a value, or with a missing or empty name, are logged and skipped; an
        // empty value is kept.
        if (!value || !name || name->empty()) {
            logRemoteConfigLine(remote_config_line::cacheEmpty);
            continue;
        }
        next->settings->setObject(Value(std::move(*value)), *name);
    }

    auto eventConfigs = std::make_shared<State::EventConfigs>();
    for (auto& eventConfig :
         NanoMessageGetArray<MSRPBEventConfig>(config, kConfigEventConfigs).value_or(std::vector<MSRPBEventConfig>{})) {
        const std::string name = NanoMessageGetString(eventConfig, 0).value_or("");
        if (name.empty()) {
            logRemoteConfigLine(remote_config_line::emptyEventConfigName);
            continue;
        }
        const auto& names = MSRInternalEventNameMap();
        const auto internal = names.find(name);
        // Names found in the internal map are stored under their internal form, which
        // eventConfigWithName must then be given; a repeated name keeps its last entry.
        eventConfigs->insert_or_assign(internal != names.end() ? internal->second : name, std::move(eventConfig));
    }
    next->eventConfigs = std::move(eventConfigs);

    if (NanoMessageHasField(config, kConfigVersion)) {
        logRemoteConfigLine(remote_config_line::parsed, NanoMessageGetInt64(config, kConfigVersion));
    }

    const auto programs = NanoMessageGetArray<MSRPBProgram>(config, kConfigPrograms);
    // An empty program list counts as no programs.
    if (programs && !programs->empty()) {
        MSREventEditingModules modules;
        // The scripts read whatever configuration is current when they ask.
        modules.remoteConfigValue = [weak = weak_from_this()](std::string_view key) -> std::optional<std::string> {
            const auto self = weak.lock();
            // Returns nothing once the object is gone, so the script runtime does not keep it
            // alive.
            return self != nullptr ? self->settingText(key) : std::nullopt;
        };
        modules.appMetadata = [] {
            const MSRControllerFacts facts = currentControllerFacts();
            Value::Dictionary metadata;
            metadata.emplace("platform", Value(kAppMetadataPlatform));
            metadata.emplace("package_name", Value(remoteConfigBundle()->bundleIdentifier()));
            metadata.emplace("lmp_version", Value(facts.appMeasurementLibraryVersion()));
            if (auto appVersion = facts.appVersion()) {
                metadata.emplace("app_version", Value(std::move(*appVersion)));
            }
            return metadata;
        };
        // Only the first program is loaded even when several are present; the logged count is the
        // size of the whole list.
        std::shared_ptr<MSREventEditingInstance> instance = makeEventEditingInstance(std::move(modules));
        std::optional<MessagesMonitorContext> failure;
        if (instance == nullptr) {
            failure = std::string("No event-editing runtime is installed");
        } else if (auto loaded = instance->loadProgram(programs->front()); !loaded) {
            failure = MessagesMonitorContext(loaded.error());
        }
        // On failure, event editing is turned off, and the state published here already holds the
        // new settings and event configurations, but this configuration's data controls, consent
        // and PSM values are not applied.
        if (failure) {
            logRemoteConfigLine(remote_config_line::eventEditingFailed, *failure);
            next->eventEditing = nullptr;
            publish(std::move(next));
            return;
        }
        next->eventEditing = std::move(instance);
        logRemoteConfigLine(remote_config_line::eventEditingLoaded, static_cast<std::int64_t>(programs->size()));
    }
    // A configuration without programs leaves the loaded one editing events.

    next->dataControls.clear();
    // Data controls are rebuilt on every parse; entries without slot 0, or without a string there,
    // are dropped.
    for (const auto& control :
         NanoMessageGetArray<MSRPBDataControl>(config, kConfigDataControls).value_or(std::vector<MSRPBDataControl>{})) {
        if (NanoMessageHasField(control, 0)) {
            if (auto field = NanoMessageGetString(control, 0)) {
                next->dataControls.push_back(std::move(*field));
            }
        }
    }

    // Consent values change only when the configuration carries a consent message; otherwise the
    // copied snapshot keeps the previous ones.
    if (const auto consent = NanoMessageGetMessage<MSRPBConsentConfig>(config, kConfigConsent)) {
        next->consentDefaults = consentEntries(NanoMessageGetArray<MSRPBConsentDefaultEntry>(*consent, 0)
                                                   .value_or(std::vector<MSRPBConsentDefaultEntry>{}));
        // Each delegation maps a consent type to the type it follows, and both codes must be
        // known: 4 with 3 gives ad_personalization following ad_user_data.
        next->consentDelegations.clear();
        for (const auto& delegation : NanoMessageGetArray<MSRPBConsentDelegationEntry>(*consent, 1)
                                          .value_or(std::vector<MSRPBConsentDelegationEntry>{})) {
            auto type = consentTypeName(NanoMessageGetInt32(delegation, 0));
            auto follows = consentTypeName(NanoMessageGetInt32(delegation, 1));
            if (type && follows) {
                next->consentDelegations.insert_or_assign(std::move(*type), std::move(*follows));
            }
        }
        next->corePlatformServices.clear();
        for (const auto& service : NanoMessageGetArray<MSRPBCorePlatformServiceEntry>(*consent, 2)
                                       .value_or(std::vector<MSRPBCorePlatformServiceEntry>{})) {
            if (auto name = NanoMessageGetString(service, 0)) {
                next->corePlatformServices.insert(std::move(*name));
            }
        }
        next->isDMARegion = NanoMessageGetBool(*consent, 3);
        next->regionalDefaults = consentEntries(NanoMessageGetArray<MSRPBConsentDefaultEntry>(*consent, 4)
                                                    .value_or(std::vector<MSRPBConsentDefaultEntry>{}));
    }

    // The PSM values win over settings of the same keys, and no bounds apply.
    if (const auto psm = NanoMessageGetMessage<MSRPBPsmSetting>(config, kConfigPSM)) {
        // Slots 0 to 2 line up with kPSMKeys, and an absent slot leaves any setting of that key as
        // parsed above.
        for (int slot = 0; slot < 3; ++slot) {
            if (NanoMessageHasField(*psm, slot)) {
                // The int32 is read as unsigned before widening, so -1 is stored as 4294967295.
                const auto value = static_cast<std::uint32_t>(NanoMessageGetInt32(*psm, slot));
                next->settings->setObject(Value(static_cast<std::int64_t>(value)), std::string(kPSMKeys[slot]));
            }
        }
    }
    // Published once, with everything parsed above.
    publish(std::move(next));
}

std::optional<MSRPBMeasurementConfig> MSRRemoteConfig::measurementConfigFromDatabase() {
    currentControllerFacts().checkOnBackgroundThreadWithMethodName("measurementConfigFromDatabase");
    if (isDefaultInstance_) {
        logRemoteConfigLine(remote_config_line::databaseOfDefault);
        return std::nullopt;
    }
    // Without a database nothing is stored.
    const std::shared_ptr<MSRRemoteConfigStore> database = database_.lock();
    if (database == nullptr) {
        logRemoteConfigLine(remote_config_line::notInDatabase);
        return std::nullopt;
    }
    // The query separates a failed read (an error) from no stored row (an empty value); both
    // return nothing but log different lines.
    auto stored = database->queryMeasurementConfigWithError();
    if (!stored) {
        logRemoteConfigLine(remote_config_line::databaseFailed, stored.error());
        return std::nullopt;
    }
    if (!*stored) {
        logRemoteConfigLine(remote_config_line::notInDatabase);
        return std::nullopt;
    }
    return std::move(**stored);
}

void MSRRemoteConfig::reset() {
    // Starts from an empty snapshot, dropping configuration, settings and consent values; the
    // loaded event-editing program carries over, and only the default instance also keeps its
    // message.
    auto next = std::make_shared<State>();
    const auto previous = state();
    next->eventEditing = previous->eventEditing;
    if (isDefaultInstance_) {
        next->config = previous->config;
    }
    publish(std::move(next));
    if (experimentManager_ != nullptr) {
        // The experiment manager is reset as well, when there is one.
        experimentManager_->reset();
    }
}

std::int64_t MSRRemoteConfig::version() const {
    const auto config = state()->config;
    // -1 stands for no version: no message has been loaded, or its version field is absent.
    if (config == nullptr || !NanoMessageHasField(*config, kConfigVersion)) {
        return -1;
    }
    return NanoMessageGetInt64(*config, kConfigVersion);
}

double MSRRemoteConfig::lastRemoteConfigUpdateTimestamp() const {
    if (isDefaultInstance_) {
        logRemoteConfigLine(remote_config_line::timestampOfDefault);
        return 0.0;
    }
    // 0.0 is returned for the default instance, a destroyed store, a failed query, or no stored
    // time.
    const std::shared_ptr<MSRRemoteConfigStore> database = database_.lock();
    if (database == nullptr) {
        return 0.0;
    }
    auto timestamp = database->lastRemoteConfigUpdateTimestamp();
    if (!timestamp) {
        logRemoteConfigLine(remote_config_line::timestampQueryFailed, timestamp.error());
        return 0.0;
    }
    return timestamp->value_or(0.0);
}

bool MSRRemoteConfig::isExpired() const {
    if (isDefaultInstance_) {
        logRemoteConfigLine(remote_config_line::expiryOfDefault);
        return false;
    }
    const double now = platform::secondsSince1970(remoteConfigNow());
    // fabs counts a clock set back as elapsed time too. With a 0.0 timestamp the difference is the
    // whole time since 1970, so an instance never updated reads as expired unless the cache
    // interval is longer.
    return std::fabs(now - lastRemoteConfigUpdateTimestamp()) >= remoteConfigCacheTimeInterval();
}

std::shared_ptr<MSREventEditingInstance> MSRRemoteConfig::eventEditing() const { return state()->eventEditing; }

std::shared_ptr<const MSRPBMeasurementConfig> MSRRemoteConfig::remoteConfigProto() const { return state()->config; }

std::optional<MSRPBEventConfig> MSRRemoteConfig::eventConfigWithName(std::string_view name) const {
    if (name.empty()) {
        logRemoteConfigLine(remote_config_line::emptyEventName);
        return std::nullopt;
    }
    const auto eventConfigs = state()->eventConfigs;
    // Returns a copy of the stored message, so callers do not hold on to the snapshot's map.
    if (const auto found = eventConfigs->find(name); found != eventConfigs->end()) {
        return found->second;
    }
    return std::nullopt;
}

bool MSRRemoteConfig::isEventBlocklisted(std::string_view name) const {
    if (const auto eventConfig = eventConfigWithName(name)) {
        // A present, true field 1 blocks the event outright. Otherwise the general switch applies:
        // names starting with an underscore, and the empty name, use the internal switch, and all
        // others use the public one.
        if (NanoMessageHasField(*eventConfig, 1) && NanoMessageGetBool(*eventConfig, 1)) {
            return true;
        }
    }
    const bool isPublic = !name.empty() && name.front() != '_';
    return isPublic ? blocklistPublic() : blocklistInternal();
}

bool MSRRemoteConfig::isEventCustomConversion(std::string_view name) const {
    const auto eventConfig = eventConfigWithName(name);
    // Field 2 must be both present and true.
    return eventConfig && NanoMessageHasField(*eventConfig, 2) && NanoMessageGetBool(*eventConfig, 2);
}

bool MSRRemoteConfig::eventHasSamplingRate(std::string_view name) const {
    const auto eventConfig = eventConfigWithName(name);
    // Only presence is checked, so a present rate outside the accepted range still counts here,
    // while samplingRateForEvent returns 1 for it.
    return eventConfig && NanoMessageHasField(*eventConfig, 3);
}

std::int32_t MSRRemoteConfig::samplingRateForEvent(std::string_view name) const {
    const auto eventConfig = eventConfigWithName(name);
    if (!eventConfig) {
        return 1;
    }
    const std::int32_t rate = NanoMessageGetInt32(*eventConfig, 3);
    // Rates outside 2 to 65535 fall back to 1: 0, 1 or 70000 all give 1, while 10 stays 10.
    return rate >= 2 && rate <= 65535 ? rate : 1;
}

// Each getter copies its value out of the current snapshot.
MSRRemoteConfig::Dictionary MSRRemoteConfig::consentDefaults() const { return state()->consentDefaults; }
MSRRemoteConfig::Dictionary MSRRemoteConfig::consentDelegations() const { return state()->consentDelegations; }
MSRRemoteConfig::Dictionary MSRRemoteConfig::regionalDefaults() const { return state()->regionalDefaults; }
std::set<std::string> MSRRemoteConfig::corePlatformServices() const { return state()->corePlatformServices; }
bool MSRRemoteConfig::isDMARegion() const { return state()->isDMARegion; }
std::vector<std::string> MSRRemoteConfig::dataControls() const { return state()->dataControls; }

void MSRRemoteConfig::clientDidReceiveNewSnapshot(MSREClient& /*client*/) {
    // Only sets the flag; the activation itself waits for activateNewSnapshot.
    std::lock_guard lock(mutex_);
    hasNewSnapshot_ = true;
}

void MSRRemoteConfig::clientDidReceiveFetchError(MSREClient& /*client*/, const std::optional<platform::Error>& error) {
    // A callback without an error logs nothing.
    if (error) {
        logRemoteConfigLine(remote_config_line::fetchFailed, *error);
    }
}

bool MSRRemoteConfig::shouldFetchExperimentsForClient(MSREClient& /*client*/) {
    const MSRControllerFacts facts = currentControllerFacts();
    // Fetching is allowed only when a shared instance exists and measurement is enabled.
    return facts.hasSharedInstance() && facts.isEnabled();
}

bool MSRRemoteConfig::activateNewSnapshot() {
    {
        std::lock_guard lock(mutex_);
        // The lock is released before activation, so the client call runs without holding mutex_.
        if (!hasNewSnapshot_) {
            return false;
        }
    }
    if (experimentClient_ == nullptr) {
        return false;
    }
    if (auto activated = experimentClient_->activateLatestSnapshot(); !activated) {
        logRemoteConfigLine(remote_config_line::snapshotFailed, activated.error());
        return false;
    }
    updateCachedExperimentFlags();
    std::lock_guard lock(mutex_);
    // The flag is cleared only after a successful activation, so a failed one is tried again on
    // the next call.
    hasNewSnapshot_ = false;
    return true;
}

void MSRRemoteConfig::updateCachedExperimentFlags() {}

}  // namespace kit::measurement
