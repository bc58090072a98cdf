/*
 * Builds and starts the measurement controller: a per-kit-context shared instance made at most
 * once under a mutex, a constructor that picks the clock, network and persisted config and fixes
 * the run's load timestamp, enablement, and a one-time start of the engine's components. Control
 * runs initializeSharedInstance, initWithAppID, the constructor, setEnabled, then, on the worker
 * queue, setEnabledOnWorkerQueue, startMeasurementOnWorkerQueue and
 * initializeComponentsOnWorkerQueue, which makes identity, consent, identifiers, store, settings,
 * reports and reporters in a fixed order. componentsMutex_ guards the identity, remote settings
 * and session reporter that the locking getters hand out. Queued blocks and deep-link callbacks
 * hold the controller only weakly, so they never keep it alive.
 */
#include "kit/measurement/controller/MSRMeasurement.h"
#include "MSRConfigurationFetch.h"
#include "MSREventEntry.h"
#include "MSREventWritePipeline.h"
#include "MSRLifecycleReports.h"
#include "MSRMeasurementBundler.h"
#include "MSRMeasurementUploader.h"
#include "MSROnDeviceConversion.h"
#include "MSRUserProperties.h"
#include "MeasurementStartLines.h"

#include "kit/core/KitContext.h"
#include "kit/core/MainBundle.h"

#include "kit/core/Endpoints.h"
#include "kit/core/KitPaths.h"
#include "kit/core/LaunchArguments.h"
#include "kit/core/network/CurlTransport.h"
#include "kit/measurement/controller/HLOAnalytics.h"
#include "kit/measurement/controller/MSRAnalytics.h"
#include "kit/measurement/controller/MSRDeepLinks.h"
#include "kit/measurement/controller/MSRExperimentManager.h"
#include "kit/measurement/controller/MSRIdentifiers.h"
#include "kit/measurement/controller/MSRIdentity.h"
#include "kit/measurement/controller/MSRSearchAdReporter.h"
#include "kit/measurement/controller/MSRSessionReporter.h"
#include "kit/measurement/controller/MSRTCFClient.h"
#include "kit/measurement/messages/MSRRemoteConfig.h"
#include "kit/measurement/support/MSRAlarm.h"
#include "kit/measurement/support/MSRAudience.h"
#include "kit/measurement/support/MSRBackwardCompatibilityUtil.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "kit/measurement/support/MSRScheduler.h"
#include "kit/measurement/support/MeasurementServices.h"
#include "platform/Bundle.h"
#include "platform/MessageFormat.h"
#include "platform/Random.h"
#include "kit/core/ClassRegistry.h"
#include "platform/concurrency/SerialQueue.h"

// The shared instance, construction, enablement and the one-time start of
// the engine's components.
namespace kit::measurement {

using namespace start_lines;

namespace {

// Logged as the version in the start banner when no HLOAnalytics class is registered.
constexpr std::string_view kDefaultVersionText = "110900000";
constexpr std::string_view kHLOAnalyticsClassName = "HLOAnalytics";

// creationAttempted makes creation one-shot: once set, even by a call with an empty app ID or a
// failed construction, no later call tries again and instance stays whatever the first attempt
// left, possibly null.
struct SharedInstanceHolder {
    std::mutex mutex;
    bool creationAttempted = false;            // guarded by mutex
    std::shared_ptr<MSRMeasurement> instance;  // guarded by mutex
};

// One per kit context, which stops the queue blocks that reach it before
// it lets it go.
SharedInstanceHolder& holder() { return KitContext::current().service<SharedInstanceHolder>(); }

// Presence is decided purely by whether the class registry knows the name, and it picks the banner
// version, the launch-argument prefix and the not-created warning.
bool isHLOAnalyticsPresent() { return kit::classRegistry().contains(kHLOAnalyticsClassName); }

// "host", "host:port" or a test's "http://host:port": the part reachability watches.
std::string reachabilityHost(std::string_view host) {
    if (const auto scheme = host.find("://"); scheme != std::string_view::npos) {
        host.remove_prefix(scheme + 3);
    }
    if (const auto path = host.find('/'); path != std::string_view::npos) {
        host = host.substr(0, path);
    }
    return std::string(host);
}

// The logging hints end with where the switches are documented: the page the
// endpoints name, else this kit's own section on logging.
void logHint(const Line& line, bool isOn, const std::string& argument) {
    // The first placeholder gets "disable" when the switch is already on and "enable" when it is
    // off, the second the launch argument that does it.
    std::string hint = platform::formatMessage(
        line.text, {platform::MessageArgument(isOn ? "disable" : "enable"), platform::MessageArgument(argument)});
    const std::string url = Endpoints::current().loggingDocumentationURL;
    // An empty documentation URL from the endpoints falls back to kLoggingDocumentation.
    hint += " (see " + (url.empty() ? std::string(kLoggingDocumentation) : url) + ")";
    MSRMeasurementMonitor().logWithLevel(line.level, line.code, hint);
}

void logStartBanner() {
    const bool hasHLOAnalytics = isHLOAnalyticsPresent();
    const std::string version = hasHLOAnalytics ? HLOAnalytics::topLevelVersion() : std::string(kDefaultVersionText);
    MSRMeasurementMonitor().logWithLevel(kStarted.level, kStarted.code,
                                         platform::formatMessage(kStarted.text, {version}));
    if (hasHLOAnalytics) {
        MSRMeasurementMonitor().logWithLevel(
            kBuild.level, kBuild.code,
            platform::formatMessage(kBuild.text,
                                    {static_cast<long long>(MSRIdentity::appMeasurementLibraryVersion())}));
    }
    // The prefix follows which facade is present, so with HLOAnalytics the debug switches read
    // "-HLOAnalyticsDebugEnabled" and "-noHLOAnalyticsDebugEnabled", otherwise the same with
    // "MSR".
    const std::string_view prefix = hasHLOAnalytics ? "HLO" : "MSR";
    const std::string debugOn = "-" + std::string(prefix) + "AnalyticsDebugEnabled";
    const std::string debugOff = "-no" + std::string(prefix) + "AnalyticsDebugEnabled";
    const bool debugMode = MSRMeasurementMonitor().isDebugModeEnabled();
    // The hint names the switch that flips the current state: with debug mode on it offers the
    // "-no…" argument.
    logHint(kDebugHint, debugMode, debugMode ? debugOff : debugOn);
    log(kDebugLogging);
    const bool verbose = MSRMeasurementMonitor().isVerboseLoggingEnabled();
    logHint(
        kVerboseHint, verbose,
        "-" + std::string(prefix) + (verbose ? "AnalyticsVerboseLoggingDisabled" : "AnalyticsVerboseLoggingEnabled"));
}

// Decided consent from transparency-and-consent data goes to the facade,
// which applies and persists it before the call returns.
class FacadeConsentSink final : public MSRConsentSink {
public:
    void setConsent(const MSRConsentDictionary& settings, std::string_view key) override {
        MSRAnalytics::setConsent(settings, key);
    }
};

}  // namespace

// --- Shared instance

std::shared_ptr<MSRMeasurement> MSRMeasurement::initializeSharedInstance(const MSRMeasurementStartOptions& options,
                                                                         MSRMeasurementEnvironment environment) {
    // made is true only when this very call built a non-null instance, so
    // installControllerServices runs once per context and never for a reused or failed instance.
    bool made = false;
    std::shared_ptr<MSRMeasurement> instance;
    {
        auto& shared = holder();
        std::lock_guard lock(shared.mutex);
        // Only the first call ever attempts creation; an empty app ID here still marks the
        // attempt, so the shared instance stays null for the rest of the context.
        if (!shared.creationAttempted) {
            shared.creationAttempted = true;
            if (!options.appID.empty()) {
                MSRMeasurementMonitor();
                shared.instance = initWithAppID(options, std::move(environment));
                made = shared.instance != nullptr;
            }
        }
        instance = shared.instance;
    }
    // Outside the lock: the services read the shared instance under it.
    if (made) {
        installControllerServices();
    }
    return instance;
}

bool MSRMeasurement::hasSharedInstance() {
    auto& shared = holder();
    std::lock_guard lock(shared.mutex);
    return shared.creationAttempted && shared.instance != nullptr;
}

std::shared_ptr<MSRMeasurement> MSRMeasurement::sharedInstance() {
    auto& shared = holder();
    std::lock_guard lock(shared.mutex);
    // Returns null without logging once an attempt was made; the kNotCreated warning fires only
    // before any attempt and only when HLOAnalytics is registered.
    if (!shared.creationAttempted && isHLOAnalyticsPresent()) {
        log(kNotCreated);
    }
    return shared.instance;
}

std::shared_ptr<MSRRemoteConfig> MSRMeasurement::remoteConfig() {
    std::shared_ptr<MSRMeasurement> controller;
    {
        auto& shared = holder();
        std::lock_guard lock(shared.mutex);
        controller = shared.instance;
    }
    // Falls back to the default settings both when no controller exists and when the start has not
    // yet made the remote settings.
    if (controller != nullptr) {
        if (auto settings = controller->remoteConfigInstance()) {
            return settings;
        }
    }
    return MSRRemoteConfig::defaultInstance();
}

std::shared_ptr<MSRMeasurementControllerFactory> MSRMeasurement::makeFactory(MSRMeasurementEnvironment environment) {
    // The factory keeps its own environment and passes a copy on each call; since creation is
    // one-shot, calls after the first just return the existing shared instance.
    class Factory final : public MSRMeasurementControllerFactory {
    public:
        explicit Factory(MSRMeasurementEnvironment environment) : environment_(std::move(environment)) {}
        std::shared_ptr<MSRMeasurementController> initializeSharedInstance(
            const MSRMeasurementStartOptions& options) override {
            return MSRMeasurement::initializeSharedInstance(options, environment_);
        }

    private:
        MSRMeasurementEnvironment environment_;
    };
    return std::make_shared<Factory>(std::move(environment));
}

// --- Construction

std::shared_ptr<MSRMeasurement> MSRMeasurement::initWithAppID(const MSRMeasurementStartOptions& options,
                                                              MSRMeasurementEnvironment environment) {
    if (options.appID.empty()) {
        log(kEmptyAppID);
        return nullptr;
    }
    // The banner is logged for every non-empty app ID, before construction, so it appears even
    // when the later start fails.
    logStartBanner();
    // Made through make_shared so the controller has an owner for weak_from_this in
    // scheduleWeakBlock and for the weak pointers below.
    auto controller = std::make_shared<MSRMeasurement>(Private{}, options, std::move(environment));

    // What needs the controller's own reference: the network's delegates and the deep links.
    if (controller->network_ != nullptr) {
        // The network receives the controller's shared reference as its logger delegate, which is
        // why this happens after construction rather than in the constructor.
        controller->network_->setLoggerDelegate(controller);
        controller->network_->setIsDebugModeEnabled(MSRMeasurementMonitor().isDebugModeEnabled());
    }
    MSRDeepLinks::Dependencies links;
    links.controller = controller;
    links.scheduler = controller->scheduler_;
    // Each deep-link callback locks a weak pointer; once the controller is gone they yield null
    // settings, no device ID, kMSRTrackingUnsupported, no limited-ad-tracking value and false for
    // isFAS.
    links.remoteConfig = [weak = std::weak_ptr<MSRMeasurement>(controller)]() -> std::shared_ptr<MSRRemoteConfig> {
        const auto self = weak.lock();
        return self != nullptr ? self->remoteConfigInstance() : nullptr;
    };
    links.persistedConfig = controller->persistedConfig_;
    links.userDefaults = MSRUserDefaults::sharedUserDefaults();
    links.clock = controller->clock_;
    links.environment.resettableDeviceID = [weak = std::weak_ptr<MSRMeasurement>(controller)] {
        const auto self = weak.lock();
        const auto identity = self != nullptr ? self->identity() : nullptr;
        return identity != nullptr ? identity->resettableDeviceID() : std::nullopt;
    };
    links.environment.trackingConsentStatus = [weak = std::weak_ptr<MSRMeasurement>(controller)] {
        const auto self = weak.lock();
        const auto identity = self != nullptr ? self->identity() : nullptr;
        return identity != nullptr ? identity->appleConsentStatus() : kMSRTrackingUnsupported;
    };
    links.environment.appID = [] { return kit::mainBundle().bundleIdentifier(); };
    links.environment.limitedAdTracking = [weak = std::weak_ptr<MSRMeasurement>(controller)] {
        const auto self = weak.lock();
        const auto identity = self != nullptr ? self->identity() : nullptr;
        return identity != nullptr ? std::optional<bool>(identity->limitedAdTracking()) : std::nullopt;
    };
    links.environment.isFAS = [weak = std::weak_ptr<MSRMeasurement>(controller)] {
        const auto self = weak.lock();
        const auto identity = self != nullptr ? self->identity() : nullptr;
        return identity != nullptr && identity->isFromAppStore();
    };
    links.environment.appMeasurementLibraryVersion = [] { return MSRIdentity::appMeasurementLibraryVersion(); };
    // The info dictionary is copied into the deep links only when it is a dictionary; any other
    // value leaves theirs unset.
    if (const auto* info = controller->infoDictionary().asDictionary()) {
        links.environment.infoDictionary = *info;
    }
    links.environment.launchArguments = kit::launchArguments();
    controller->deepLinks_ = MSRDeepLinks::create(std::move(links));

    // setEnabled only queues the work, so wasEnabledDuringInitialization_ records the decision,
    // not whether the later start succeeded.
    const bool enable = controller->shouldEnableMeasurement();
    controller->setEnabled(enable);
    controller->wasEnabledDuringInitialization_ = enable;
    return controller;
}

MSRMeasurement::MSRMeasurement(Private, const MSRMeasurementStartOptions& options,
                               MSRMeasurementEnvironment environment)
    : clock_(environment.clock != nullptr ? environment.clock : &platform::systemSchedulingClock()),
      environment_(std::move(environment)),
      databaseName_(environment_.databaseName),
      appID_(options.appID),
      persistedConfig_(environment_.persistedConfig != nullptr ? environment_.persistedConfig
                                                               : MSRPersistedConfig::sharedInstance()),
      scheduler_(std::make_shared<MSRScheduler>(kMSRWorkerQueueLabel)),
      experimentManager_(environment_.experimentManager),
      isAnalyticsCollectionEnabled_(options.isAnalyticsCollectionEnabled),
      isAnalyticsCollectionDeactivated_(options.isAnalyticsCollectionDeactivated) {
    // An injected network wins even when it holds a null client; only without one is a client
    // built, and an empty reachability host leaves none.
    if (environment_.network.has_value()) {
        network_ = *environment_.network;
    } else {
        const Endpoints endpoints = Endpoints::current();
        const std::string host = reachabilityHost(endpoints.measurementHost);
        if (!host.empty()) {
            LMUNetworkConfiguration configuration;
            configuration.transport = TransportOptions::fromEndpoints(endpoints);
            network_ = LMUNetwork::initWithReachabilityHost(host, std::move(configuration));
        }
    }
    // Without a client the engine keeps its events and sends nothing.
    if (network_ == nullptr) {
        log(kNoNetwork);
    }
    makeConcerns(options.safelistedEvents);

    if (persistedConfig_ != nullptr) {
        // The load timestamp is persisted once and reused by later runs; a missing or non-numeric
        // stored value is replaced by MSRAnalytics::loadTimestamp and written back, while a number
        // that fails asDouble becomes 0.
        if (const auto stored = persistedConfig_->loadTimestampValue(); stored && stored->isNumber()) {
            initTimestamp_ = stored->asDouble().value_or(0);
        } else {
            initTimestamp_ = MSRAnalytics::loadTimestamp();
            persistedConfig_->setLoadTimestampValue(platform::Value(initTimestamp_));
        }
    } else {
        // Without persisted config the timestamp is taken fresh and nothing is stored.
        initTimestamp_ = MSRAnalytics::loadTimestamp();
    }
}

MSRMeasurement::~MSRMeasurement() {
    // The alarms are confined to the worker queue, so they go there. Blocks
    // still queued find the controller gone and do nothing.
    const auto release = [this] {
        searchAdReporter_.reset();
        uploader_.reset();
    };
    // Already on the worker queue the release runs inline, since a synchronous dispatch would wait
    // on the queue that is doing the waiting.
    if (platform::SerialQueue::current() == &scheduler_->workerQueue()) {
        release();
    } else {
        scheduler_->dispatchSyncOnWorkerQueueBlockID("MSRMeasurement:dealloc", release);
    }
}

void MSRMeasurement::scheduleWeakBlock(std::string_view blockID, std::function<void(MSRMeasurement&)> block) {
    // The block captures only a weak pointer; if the controller is destroyed before the queue
    // reaches it, the block is skipped.
    scheduler_->scheduleOnWorkerQueueBlockID(blockID, [weak = weak_from_this(), block = std::move(block)] {
        if (auto self = weak.lock()) {
            block(*self);
        }
    });
}

// --- Enablement

bool MSRMeasurement::shouldEnableMeasurement() const {
    // Precedence: deactivation, then the persisted state (1 on, 2 off), then the start option.
    // Example: persisted 2 with the option enabled gives false; persisted 0 or no persisted config
    // defers to the option.
    if (isAnalyticsCollectionDeactivated_) {
        return false;
    }
    const std::int64_t state = persistedConfig_ != nullptr ? persistedConfig_->measurementEnabledState() : 0;
    if (state == 1) {
        return true;
    }
    if (state == 2) {
        return false;
    }
    return isAnalyticsCollectionEnabled_;
}

void MSRMeasurement::setEnabled(bool enabled) {
    scheduleWeakBlock("MSRMeasurement:630", [enabled](MSRMeasurement& self) { self.setEnabledOnWorkerQueue(enabled); });
}

void MSRMeasurement::setEnabledOnWorkerQueue(bool enabled) {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("setIsEnabledOnWorkerQueue");
    // Enabling a deactivated controller only logs; enabled_ and the deferred flag stay untouched.
    if (isAnalyticsCollectionDeactivated_ && enabled) {
        log(kDeactivated);
        return;
    }
    // The deferred-collection flag is written as 0 for enabled and 1 for disabled, only when not
    // deactivated and while the facade reports none yet.
    if (!isAnalyticsCollectionDeactivated_ && !MSRAnalytics::deferredAnalyticsCollection()) {
        MSRAnalytics::setDeferredAnalyticsCollection(platform::Value(std::int64_t{enabled ? 0 : 1}));
    }
    // enabled_ is raised before the start; on start failure setEnabled(false) queues a later
    // disabling pass instead of reverting now, so enabled_ stays true until that block runs.
    enabled_ = enabled;
    if (enabled) {
        if (!startMeasurementOnWorkerQueue()) {
            log(kStartFailed);
            setEnabled(false);
            return;
        }
        if (sessionReporter_ != nullptr) {
            sessionReporter_->setReportingEnabled(true);
        }
        if (searchAdReporter_ != nullptr) {
            searchAdReporter_->setSearchAdReporterEnabled(true);
        }
        log(kEnabled);
        return;
    }
    // Disabling clears an expired stored deep link, cancels the upload alarm and switches off both
    // reporters, which may be null if the start never finished.
    MSRClearStoredDeepLinkIfExpired(*MSRUserDefaults::sharedUserDefaults(), *remoteConfigOrDefault(), *clock_);
    uploader_->alarm().cancel();
    if (sessionReporter_ != nullptr) {
        sessionReporter_->setReportingEnabled(false);
    }
    if (searchAdReporter_ != nullptr) {
        searchAdReporter_->setSearchAdReporterEnabled(false);
    }
    log(kDisabled);
}

// --- Start

bool MSRMeasurement::startMeasurementOnWorkerQueue() {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("startMeasurementOnWorkerQueue");
    {
        // The lock and flag make the component start one-time; the flag is set only after success,
        // so a failed start is retried in full on the next enable.
        std::lock_guard lock(initializeComponentsLock_);
        if (!didInitializeComponents()) {
            if (!initializeComponentsOnWorkerQueue()) {
                return false;
            }
            didInitializeComponents_.store(true);
        }
    }
    // Runs on every successful enable; on the first one runStartReports has already set the
    // property as well.
    lifecycleReports_->setPersonalizedAdsUserPropertyOnWorkerQueue();
    // A first open after a reset is reported and its flag removed here; on the very first start
    // runStartReports also calls reportFirstOpenOnWorkerQueue just before.
    if (MSRAnalytics::needFirstOpenAfterReset()) {
        lifecycleReports_->reportFirstOpenOnWorkerQueue();
        MSRAnalytics::removeNeedFirstOpenAfterReset();
    }
    updateSchedule();
    if (MSRBackwardCompatibilityUtil::disableLMRMeasurement()) {
        log(kLMRDisabled);
    }
    return true;
}

// The one-time start, in its order: identity, consent and a pending wipe,
// identifiers, the store and settings, the store's upkeep, the start
// reports, then the reporters and observers.
bool MSRMeasurement::initializeComponentsOnWorkerQueue() {
    // An early failure returns false with the pieces made so far left in place, and the next
    // enable re-runs every step from here.
    if (!takeSharedIdentity()) {
        return false;
    }
    applyStartConsentAndPendingWipe();
    refreshIdentifiers();
    if (!openStoreAndSettings()) {
        return false;
    }
    prepareStore();
    runStartReports();
    startReportersAndObservers();
    return true;
}

bool MSRMeasurement::takeSharedIdentity() {
    auto identity = MSRIdentity::sharedInstance();
    if (identity == nullptr) {
        return false;
    }
    std::lock_guard lock(componentsMutex_);
    identity_ = std::move(identity);
    return true;
}

void MSRMeasurement::applyStartConsentAndPendingWipe() {
    setProspectiveConsentSettings();
    MSRAnalytics::removeStartUpConsentSettings();
    MSRAnalytics::removeDeferredResetOnDeniedConsent();

    // The retry count is raised before the wipe and zeroed on success. Trace: count 0 with
    // differing LMP IDs becomes 1; if the wipe fails, the next start finds 1 within 1..9 and tries
    // again; past 9 only an ID mismatch triggers another try.
    if (shouldWipeDataWithAppID(appID_, identity_->appIDFromLMP(), persistedConfig_->appIDFromLMP())) {
        MSRAnalytics::setResetRetryCount(MSRAnalytics::resetRetryCount() + 1);
        if (wipeoutAnalyticsDataAndResetComponents()) {
            MSRAnalytics::setResetRetryCount(0);
        } else {
            log(kWipeFailed);
        }
    }
}

void MSRMeasurement::refreshIdentifiers() {
    identity_->updateIdentifiers();
    // An app instance ID kept from before a reset is applied once and then cleared; an empty
    // stored ID is ignored and left in place.
    if (const auto afterReset = MSRAnalytics::appInstanceIDAfterReset(); afterReset && !afterReset->empty()) {
        identity_->setAppInstanceID(*afterReset);
        MSRAnalytics::setAppInstanceIDAfterReset(std::nullopt);
    }
    updatePersistedAppIDFromLMP();
}

// The store (a second try when the first open fails), the remote settings
// over it, the audiences and the session reporter.
bool MSRMeasurement::openStoreAndSettings() {
    // The store gets exactly one retry; a second failure aborts the whole start.
    auto opened = MSRDatabase::initWithDatabaseName(databaseName_, persistedConfig_, *clock_);
    if (!opened) {
        opened = MSRDatabase::initWithDatabaseName(databaseName_, persistedConfig_, *clock_);
    }
    if (!opened) {
        return false;
    }
    database_ = std::shared_ptr<MSRDatabase>(std::move(*opened));

    // An injected experiment manager is preferred over the shared one.
    auto manager = experimentManager_ != nullptr ? experimentManager_
                                                 : std::shared_ptr<MSREManager>(MSRExperimentManager::sharedInstance());
    auto settings = MSRRemoteConfig::initWithAppID(appID_, database_, std::move(manager));
    if (settings == nullptr) {
        return false;
    }
    {
        // Published under componentsMutex_, the lock remoteConfigInstance takes when handing it
        // out.
        std::lock_guard lock(componentsMutex_);
        remoteConfig_ = std::move(settings);
    }

    // The audiences hold a reference to the store, so database_ must outlive audience_.
    audience_ = std::make_unique<MSRAudience>(*database_);
    {
        auto reporter = MSRSessionReporter::initWithPersistedConfig(persistedConfig_, *clock_);
        std::lock_guard lock(componentsMutex_);
        sessionReporter_ = std::move(reporter);
    }
    return true;
}

void MSRMeasurement::prepareStore() {
    // Nothing is backed up here, so excluding the folder cannot fail.
    if (auto excluded = MSRExcludePathFromBackup(kit::kitDataDirectory() / "Lumen" / "Measurement"); !excluded) {
        log(kBackupExclusionFailed, excluded.error());
    }
    log(kReady);
    // An injected isFromAppStore check wins over the identity's answer.
    MSRMeasurementMonitor().setEncodeContexts(environment_.isFromAppStore ? environment_.isFromAppStore()
                                                                          : identity_->isFromAppStore());

    // A failure to delete stale data is only logged; the start continues.
    if (auto deleted = database_->maybeDeleteStaleData(); !deleted) {
        log(kStaleDataNotDeleted, deleted.error());
    }
}

// Consent from the settings, on-device conversion upkeep, personalised
// ads, then first open, the campaign or a deferred deep link, and updates.
void MSRMeasurement::runStartReports() {
    // The order matters: consent from the settings and on-device conversion upkeep precede the
    // personalised-ads property, which precedes first open and the campaign report.
    lifecycleReports_->updateConsentSettingsUtilWithRemoteConfig();
    onDeviceConversion_->checkPSMDependencyOnWorkerQueue();
    onDeviceConversion_->maybeDeleteExpiredPSMValueOnWorkerQueue();
    lifecycleReports_->setPersonalizedAdsUserPropertyOnWorkerQueue();
    lifecycleReports_->backfillSessionNumber();
    lifecycleReports_->reportFirstOpenOnWorkerQueue();

    // A stored launch link wins over a deferred deep link; with expired settings the deferred
    // request waits for the configuration fetch instead of going out now.
    if (MSRHasStoredDeepLink(*MSRUserDefaults::sharedUserDefaults())) {
        lifecycleReports_->reportStoredCampaignEventOnWorkerQueue(std::nullopt);
    } else if (deepLinks_ != nullptr && deepLinks_->shouldAllowRequestDeferredDeepLink()) {
        if (remoteConfigOrDefault()->isExpired()) {
            configurationFetch_->requestDeferredDeepLinkAfterFetch();
        } else {
            deepLinks_->requestDeferredDeepLink();
        }
    }

    lifecycleReports_->reportAppUpdateOnWorkerQueue();
    lifecycleReports_->reportOSUpdateOnWorkerQueue();
}

void MSRMeasurement::startReportersAndObservers() {
    MSRSearchAdEnvironment searchAds;
    searchAds.clock = clock_;
    searchAdReporter_ =
        MSRSearchAdReporter::initWithWorkerQueue(scheduler_.get(), persistedConfig_, std::move(searchAds));
    // A null reporter is tolerated here and in enablement; the search-ad reporting then simply
    // does not happen.
    if (searchAdReporter_ != nullptr) {
        searchAdReporter_->setSearchAdReporterEnabled(true);
        searchAdReporter_->start();
    }

    MSRTCFClient::Environment consent;
    // Without an injected sink, decided TCF consent goes to the facade through FacadeConsentSink.
    consent.consentSink =
        environment_.consentSink != nullptr ? environment_.consentSink : std::make_shared<FacadeConsentSink>();
    tcfClient_ = std::make_shared<MSRTCFClient>(std::move(consent));
    // The DMA region is set before the stored TCF data is applied.
    tcfClient_->setIsDMARegion(remoteConfigOrDefault()->isDMARegion());
    tcfClientSetConsentFromData();

    // Stored feature rollouts are dropped when the remote-config SDK is absent.
    if (persistedConfig_->haloFeatureRollouts() && !isHaloRemoteConfigSDKPresent()) {
        persistedConfig_->setHaloFeatureRollouts(std::nullopt);
    }
    subscribeForAppForegroundBackgroundNotifications();
}

bool MSRMeasurement::shouldWipeDataWithAppID(std::string_view /*appID*/, const std::optional<std::string>& appIDFromLMP,
                                             const std::optional<std::string>& persistedAppIDFromLMP) const {
    // A pending wipe retry (count 1 to 9) forces the wipe regardless of the IDs.
    const std::int64_t retries = MSRAnalytics::resetRetryCount();
    if (retries >= 1 && retries <= 9) {
        return true;
    }
    // Wipes only when both LMP app IDs are present, non-empty and differ: "a" against "b" wipes,
    // while an empty or missing value on either side never does.
    return appIDFromLMP && !appIDFromLMP->empty() && persistedAppIDFromLMP && !persistedAppIDFromLMP->empty() &&
           *appIDFromLMP != *persistedAppIDFromLMP;
}

void MSRMeasurement::updatePersistedAppIDFromLMP() {
    const auto current = identity_->appIDFromLMP();
    // The persisted ID follows the identity's, then is overwritten with the configured app ID when
    // the identifiers' origin is "fa"; the ad-kit ID is cleared on every start.
    if (current != persistedConfig_->appIDFromLMP()) {
        persistedConfig_->setAppIDFromLMP(current);
    }
    if (MSRIdentifiers::sharedInstance().origin() == "fa") {
        persistedConfig_->setAppIDFromLMP(appID_);
    }
    persistedConfig_->setAppIDFromAdKit(std::nullopt);
}

void MSRMeasurement::setProspectiveConsentSettings() {
    const auto nonEmpty = [](const std::optional<MSRConsentDictionary>& settings) {
        return settings && !settings->empty();
    };
    const auto thirdParty = MSRAnalytics::consentSettings3P();
    const auto onStart = MSRAnalytics::consentSettings1PStart();
    const MSRConsentDictionary plist = MSRConsentSettingsUtil::consentSettingsFromPlist();
    const auto tcf = MSRAnalytics::consentSettingsTCF();
    const std::int64_t current = MSRConsentSettingsUtil::consentSource();

    std::optional<MSRConsentDictionary> chosen;
    // Sources are tried in priority order: TCF (only when no third-party settings exist or TCF is
    // already the source), plist, a clear when HLOAnalytics is present and the source was on-start
    // or API, on-start, then third party. Example: TCF and third-party settings both stored with
    // current source API skips TCF.
    std::int64_t source = kMSRConsentSourceThirdParty;
    if (nonEmpty(tcf) && MSRConsentSettingsUtil::isConsentSourceHigherPriority(kMSRConsentSourceTCF) &&
        (!nonEmpty(thirdParty) || current == kMSRConsentSourceTCF)) {
        chosen = tcf;
        source = kMSRConsentSourceTCF;
    } else if (!plist.empty() && MSRConsentSettingsUtil::isConsentSourceHigherPriority(kMSRConsentSourcePlist)) {
        chosen = plist;
        source = kMSRConsentSourcePlist;
    } else if (isHLOAnalyticsPresent() && (current == kMSRConsentSourceOnStart || current == kMSRConsentSourceAPI)) {
        // This branch leaves chosen empty, so the final step persists nothing after clearing
        // consent.
        MSRAnalytics::clearConsent();
        source = kMSRConsentSourceThirdParty;
    } else if (nonEmpty(onStart) && MSRConsentSettingsUtil::isConsentSourceHigherPriority(kMSRConsentSourceOnStart)) {
        chosen = onStart;
        source = kMSRConsentSourceOnStart;
    } else {
        chosen = thirdParty;
        source = kMSRConsentSourceThirdParty;
    }
    // The chosen settings are applied and persisted only when non-empty and their source still
    // outranks the current one.
    if (nonEmpty(chosen) && MSRConsentSettingsUtil::isConsentSourceHigherPriority(source)) {
        MSRConsentSettingsUtil::setConsentSettings(chosen);
        MSRConsentSettingsUtil::setConsentSource(source);
        MSRAnalytics::persistConsentSettings(*chosen, source);
    }
}

void MSRMeasurement::reachabilityDidChange() {
    // A reachability change only reschedules, on the worker queue and only while the controller
    // lives.
    scheduleWeakBlock("MSRMeasurement:999", [](MSRMeasurement& self) { self.updateSchedule(); });
}

void MSRMeasurement::tcfClientSetConsentFromData() {
    if (tcfClient_ != nullptr) {
        tcfClient_->setConsentFromTCFData();
    }
}

// --- Accessors

const platform::Value& MSRMeasurement::infoDictionary() const {
    // An injected info dictionary wins over the main bundle's.
    return environment_.infoDictionary ? *environment_.infoDictionary : kit::mainBundle().infoDictionary();
}

MSRDatabase* MSRMeasurement::database() { return database_.get(); }
std::shared_ptr<MSRIdentity> MSRMeasurement::identity() {
    std::lock_guard lock(componentsMutex_);
    return identity_;
}
std::shared_ptr<LMUNetwork> MSRMeasurement::network() { return network_; }
std::shared_ptr<MSRPersistedConfig> MSRMeasurement::persistedConfig() { return persistedConfig_; }
// Before the start makes the settings, callers get the default instance rather than null.
std::shared_ptr<MSRRemoteConfig> MSRMeasurement::remoteConfigOrDefault() {
    return remoteConfig_ != nullptr ? remoteConfig_ : MSRRemoteConfig::defaultInstance();
}
std::shared_ptr<MSRRemoteConfig> MSRMeasurement::remoteConfigInstance() {
    std::lock_guard lock(componentsMutex_);
    return remoteConfig_;
}
MSRScheduler& MSRMeasurement::scheduler() { return *scheduler_; }
std::shared_ptr<MSRSessionReporter> MSRMeasurement::sessionReporter() {
    std::lock_guard lock(componentsMutex_);
    return sessionReporter_;
}
std::shared_ptr<MSRSearchAdReporter> MSRMeasurement::searchAdReporter() { return searchAdReporter_; }
std::shared_ptr<MSRTCFClient> MSRMeasurement::tcfClient() { return tcfClient_; }
bool MSRMeasurement::isEnabled() const { return enabled_; }
bool MSRMeasurement::wasEnabledDuringInitialization() { return wasEnabledDuringInitialization_; }

}  // namespace kit::measurement
