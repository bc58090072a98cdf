/*
 * Keeps the in-memory view of experiment snapshots for each registered SDK and answers flag
 * lookups from it. Maps keyed by SDK name hold the registered clients, their default flags, and
 * the activated, pending and launched snapshots. They are read and written inside blocks on the
 * manager's own serial queue. The task manager does storage and fetching on its worker queue and
 * reports back through the taskManager delegate methods, which copy results into these maps.
 * Activations, resets and manual upserts update the maps and then queue the matching store work on
 * the task manager.
 */
#include "kit/measurement/controller/MSRExperimentManager.h"

#include "ExperimentTexts.h"
#include "kit/core/KitContext.h"
#include "kit/measurement/support/MeasurementErrors.h"
#include "platform/concurrency/WorkStop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace kit::measurement {
namespace {

namespace text = experiment_text;

constexpr std::string_view kManagerQueueLabel = "MSREExperimentSerialQueue";
constexpr std::int64_t kVersion = 10000;
// An activated snapshot older than this is stale.
constexpr double kStaleAge = 259200;
// How long an activation waits for the task manager's start to hand over
// the stored snapshots. The start ends quickly whether its store opens or
// not; this bounds a store that hangs.
constexpr std::chrono::seconds kStartHandOverWait{10};

// Results of activatedSnapshotStatusOfSDKName, in order: unregistered or empty name, no usable
// activated snapshot, older than kStaleAge, and within kStaleAge.
constexpr int kStatusUnregistered = -1;
constexpr int kStatusNoSnapshot = -2;
constexpr int kStatusStale = 1;
constexpr int kStatusFresh = 0;

}  // namespace

struct MSRExperimentManager::Private {};

namespace {

// The kit context's manager, made on first need: its queues, alarm and store
// end with the context, and a later context makes its own over the folders
// and endpoints of its time.
struct SharedManager {
    // Obtained through the current KitContext's service<SharedManager>(). The mutex makes
    // concurrent first calls agree on one instance.
    std::mutex mutex;
    std::shared_ptr<MSRExperimentManager> instance;  // guarded by mutex
};

}  // namespace

std::shared_ptr<MSRExperimentManager> MSRExperimentManager::sharedInstance() {
    SharedManager& shared = KitContext::current().service<SharedManager>();
    std::lock_guard lock(shared.mutex);
    if (shared.instance == nullptr) {
        shared.instance = create();
    }
    return shared.instance;
}

std::shared_ptr<MSRExperimentManager> MSRExperimentManager::create(Environment environment) {
    // Installs the monitor before the manager is built. The delegate is set before the start is
    // queued, so taskManagerDidStart reaches this manager. setDelegate takes a weak pointer, so
    // the task manager does not keep the manager alive.
    installExperimentMonitor(std::make_shared<MSREMonitor>());
    auto manager = std::make_shared<MSRExperimentManager>(Private{}, std::move(environment));
    manager->taskManager_->setDelegate(manager);
    manager->taskManager_->startTaskManager();
    // Queued behind the start on the task manager's queue: it runs once the
    // start has ended, its hand-over (if any) already queued on ours.
    manager->taskManager_->dispatchAsyncOnWorkerQueue([weakManager = std::weak_ptr<MSRExperimentManager>(manager)] {
        if (const auto self = weakManager.lock()) {
            self->noteStartEnded();
        }
    });
    return manager;
}

// Hops to the serial queue so the flag is set only after any taskManagerDidStart block queued
// during the start has filled the maps.
void MSRExperimentManager::noteStartEnded() {
    dispatchAsyncOnSerialQueue([this] {
        std::lock_guard lock(startMutex_);
        startHandedOver_ = true;
        startEnded_.notify_all();
    });
}

// Waits at most kStartHandOverWait for startHandedOver_ and wakes early on a stop request. After a
// timeout or a stop, the caller goes on with whatever the maps hold. Once the flag is set, later
// calls return at once.
void MSRExperimentManager::waitForStartHandOver() {
    // The start reads its files, which takes long on a busy disk: the quit
    // ends the wait, as its end would.
    const platform::ScopedStopHandler wakeAtQuit([this] {
        std::lock_guard lock(startMutex_);
        startEnded_.notify_all();
    });
    std::unique_lock lock(startMutex_);
    startEnded_.wait_for(lock, kStartHandOverWait, [this] { return startHandedOver_ || platform::stopRequested(); });
}

// When the environment gives no clock, both this manager and its task manager default to the
// system scheduling clock.
MSRExperimentManager::MSRExperimentManager(Private, Environment environment)
    : clock_(environment.clock != nullptr ? *environment.clock : platform::systemSchedulingClock()),
      taskManager_(MSRETaskManager::create(std::move(environment))),
      queue_(std::make_unique<platform::SerialQueue>(std::string(kManagerQueueLabel))) {}

MSRExperimentManager::~MSRExperimentManager() = default;

std::int64_t MSRExperimentManager::version() { return kVersion; }

double MSRExperimentManager::now() const { return platform::secondsSince1970(clock_.now()); }

// Like the task manager's dispatch, a block reaching the queue after the manager is destroyed is
// dropped.
void MSRExperimentManager::dispatchAsyncOnSerialQueue(std::function<void()> block) {
    queue_->async([weakSelf = weak_from_this(), block = std::move(block)] {
        const auto self = weakSelf.lock();
        if (self == nullptr) {
            return;
        }
        text::runLogged(block, text::asyncQueueException);
    });
}

void MSRExperimentManager::dispatchSyncOnSerialQueue(const std::function<void()>& block) {
    queue_->sync([&block] { text::runLogged(block, text::syncQueueException); });
}

// Returns nullptr, registering nothing, if the name is empty or any default flag cannot be made
// into a flag message. The client is returned before the queued registration runs, but later calls
// this thread makes through the serial queue run after it. Registering a name again replaces its
// client and defaults and calls addSDKProperty again.
std::shared_ptr<MSREClient> MSRExperimentManager::registerSDKProperty(const MSRESDKProperty& property,
                                                                      const platform::Value::Dictionary& defaultFlags) {
    if (property.name.empty()) {
        text::log(text::registerNoName);
        return nullptr;
    }
    std::map<std::string, MSRPBFlag, std::less<>> flags;
    for (const auto& [name, value] : defaultFlags) {
        auto flag = MSRFlagProtoWithNameValue(platform::Value(name), value);
        if (!flag) {
            text::log(text::registerInvalidFlags, name, value);
            return nullptr;
        }
        flags.insert_or_assign(name, std::move(*flag));
    }
    auto client = std::make_shared<MSRExperimentClient>(property, flags, weak_from_this());
    dispatchAsyncOnSerialQueue([this, client, flags] {
        const std::string& name = client->SDKName();
        if (registeredClientsBySDKName_.contains(name)) {
            text::log(text::registeredTwice, name);
        }
        registeredClientsBySDKName_.insert_or_assign(name, client);
        defaultFlagsBySDKName_.insert_or_assign(name, flags);
        taskManager_->requestBuilder().addSDKProperty(client->SDKProperty());
        text::log(text::registeredClient, name);
    });
    return client;
}

std::shared_ptr<MSRExperimentClient> MSRExperimentManager::clientForSDKName(std::string_view sdkName) {
    if (sdkName.empty()) {
        text::log(text::clientForEmptyName);
        return nullptr;
    }
    std::shared_ptr<MSRExperimentClient> client;
    dispatchSyncOnSerialQueue([&] {
        if (const auto found = registeredClientsBySDKName_.find(sdkName); found != registeredClientsBySDKName_.end()) {
            client = found->second;
        }
    });
    return client;
}

// Looks in the SDK's activated snapshot, then its launched snapshot, then the registered defaults.
// Example: a flag absent from the activated snapshot but present in the launched one returns the
// launched value, even when a default exists. Unregistered SDKs and flags found nowhere give
// nullopt.
std::optional<platform::Value> MSRExperimentManager::flagValueForFlagName(std::string_view flagName,
                                                                          std::string_view sdkName) {
    if (sdkName.empty()) {
        text::log(text::flagForEmptySDKName);
        return std::nullopt;
    }
    if (flagName.empty()) {
        text::log(text::flagForEmptyFlagName);
        return std::nullopt;
    }
    std::optional<platform::Value> value;
    dispatchSyncOnSerialQueue([&] {
        if (!registeredClientsBySDKName_.contains(sdkName)) {
            text::log(text::sdkNotRegistered, sdkName);
            return;
        }
        const auto defaults = defaultFlagsBySDKName_.find(sdkName);
        if (defaults == defaultFlagsBySDKName_.end()) {
            text::log(text::noDefaultFlags, sdkName, flagName);
            return;
        }
        const bool hasActivated = activatedSnapshotsBySDKName_.contains(sdkName);
        text::log(text::lookingForActivated, sdkName, flagName, hasActivated);
        if (const auto found = activatedSnapshotsBySDKName_.find(sdkName);
            found != activatedSnapshotsBySDKName_.end()) {
            if (auto flag = found->second.flagByName(flagName)) {
                value = MSRFlagValueFromProto(*flag);
                return;
            }
        }
        text::log(text::lookingForLaunched, sdkName, flagName);
        if (const auto found = launchedSnapshotsBySDKName_.find(sdkName); found != launchedSnapshotsBySDKName_.end()) {
            if (auto flag = found->second.flagByName(flagName)) {
                value = MSRFlagValueFromProto(*flag);
                return;
            }
        }
        if (const auto flag = defaults->second.find(flagName); flag != defaults->second.end()) {
            text::log(text::returningDefault, sdkName, flagName);
            value = MSRFlagValueFromProto(flag->second);
            return;
        }
        text::log(text::noDefaultFlag, sdkName, flagName);
    });
    return value;
}

// Returns false, not an error, when nothing is pending. Only an empty name is an error. The wait
// comes first so that pending snapshots loaded from storage are in the map.
platform::Expected<bool> MSRExperimentManager::activateSnapshotOfSDK(std::string_view sdkName) {
    if (sdkName.empty()) {
        text::log(text::activateEmptyName);
        return platform::unexpected(msr_errorWithCode(MSRErrorCode::invalidArgument, text::activateEmptyNameError));
    }
    waitForStartHandOver();
    bool activated = false;
    dispatchSyncOnSerialQueue([&] {
        const auto pending = pendingSnapshotsBySDKName_.find(sdkName);
        if (pending == pendingSnapshotsBySDKName_.end()) {
            text::log(text::noPendingSnapshot, sdkName);
            return;
        }
        const double timestamp = now();
        std::vector<MSREExperiment> activatedExperiments;
        std::optional<MSREExperiment> launchedExperiment;
        // Experiment ID 0 goes into the launched snapshot. Every other experiment goes into the
        // activated snapshot, which replaces the previous one even with an empty list, provided
        // initWithSDKName accepts it.
        for (const auto& [experimentID, experiment] : pending->second.experimentsByExperimentID()) {
            if (experimentID == 0) {
                launchedExperiment = experiment;
            } else {
                activatedExperiments.push_back(experiment);
            }
        }
        const std::string name(sdkName);
        if (auto snapshot = MSRESnapshot::initWithSDKName(name, activatedExperiments, timestamp)) {
            activatedSnapshotsBySDKName_.insert_or_assign(name, std::move(*snapshot));
        }
        if (launchedExperiment) {
            if (auto snapshot = MSRESnapshot::initWithSDKName(name, {*launchedExperiment}, timestamp)) {
                launchedSnapshotsBySDKName_.insert_or_assign(name, std::move(*snapshot));
            }
        }
        // Copied before erasing because erase invalidates the entry the iterator refers to. The
        // store update runs later on the worker queue.
        MSRESnapshot activatedPending = pending->second;
        pendingSnapshotsBySDKName_.erase(pending);
        taskManager_->activatePendingSnapshot(activatedPending, timestamp);
        text::log(text::activated, name);
        activated = true;
    });
    return activated;
}

int MSRExperimentManager::activatedSnapshotStatusOfSDKName(std::string_view sdkName) {
    if (sdkName.empty()) {
        text::log(text::statusForEmptyName);
        return kStatusUnregistered;
    }
    int status = kStatusUnregistered;
    dispatchSyncOnSerialQueue([&] {
        if (!registeredClientsBySDKName_.contains(sdkName)) {
            return;
        }
        const auto found = activatedSnapshotsBySDKName_.find(sdkName);
        if (found == activatedSnapshotsBySDKName_.end() ||
            found->second.timestamp() <= std::numeric_limits<double>::epsilon()) {
            status = kStatusNoSnapshot;
            return;
        }
        // fabs makes a timestamp far in the future stale as well. Example: a snapshot activated
        // 300000 seconds ago exceeds kStaleAge and gives kStatusStale; one activated 1000 seconds
        // ago gives kStatusFresh.
        status = std::fabs(now() - found->second.timestamp()) > kStaleAge ? kStatusStale : kStatusFresh;
    });
    return status;
}

// Drops only the activated snapshot; the launched snapshot and the defaults remain, so lookups
// fall back to them. The in-memory drop is complete on return, while the store deletion is queued
// on the worker queue.
void MSRExperimentManager::resetToDefaultsOfSDKName(std::string_view sdkName) {
    if (sdkName.empty()) {
        text::log(text::resetEmptyName);
        return;
    }
    dispatchSyncOnSerialQueue([&] {
        if (!registeredClientsBySDKName_.contains(sdkName)) {
            text::log(text::resetUnregistered, sdkName);
            return;
        }
        if (const auto found = activatedSnapshotsBySDKName_.find(sdkName);
            found != activatedSnapshotsBySDKName_.end()) {
            activatedSnapshotsBySDKName_.erase(found);
        }
        taskManager_->resetToDefaultsForSDKName(sdkName);
        text::log(text::resetToDefaults, sdkName);
    });
}

// Takes IDs only from activated snapshots of clients whose property has no diversion key. The
// result is sorted ascending and keeps duplicates across SDKs.
std::vector<std::int64_t> MSRExperimentManager::experimentIDs() {
    std::vector<std::int64_t> identifiers;
    dispatchSyncOnSerialQueue([&] {
        for (const auto& [name, client] : registeredClientsBySDKName_) {
            if (!client->SDKProperty().diversionKey.empty()) {
                continue;
            }
            const auto found = activatedSnapshotsBySDKName_.find(name);
            if (found == activatedSnapshotsBySDKName_.end()) {
                continue;
            }
            for (const auto& entry : found->second.experimentsByExperimentID()) {
                identifiers.push_back(entry.first);
            }
        }
    });
    std::sort(identifiers.begin(), identifiers.end());
    return identifiers;
}

// The task manager's store and timestamp work runs on its own queue, and the maps are cleared on
// this one. Registered clients and their defaults are kept.
void MSRExperimentManager::reset() {
    taskManager_->reset();
    dispatchAsyncOnSerialQueue([this] { forgetSnapshots(); });
}

void MSRExperimentManager::clearAndDelete() {
    taskManager_->clearAndDelete();
    dispatchAsyncOnSerialQueue([this] { forgetSnapshots(); });
}

void MSRExperimentManager::forgetSnapshots() {
    activatedSnapshotsBySDKName_.clear();
    pendingSnapshotsBySDKName_.clear();
    launchedSnapshotsBySDKName_.clear();
}

// Reads the given map inside a sync block, so the read is ordered with other queue work, and
// returns a copy.
std::optional<MSRESnapshot> MSRExperimentManager::snapshotIn(const SnapshotsBySDKName& snapshots,
                                                             std::string_view sdkName) {
    std::optional<MSRESnapshot> snapshot;
    dispatchSyncOnSerialQueue([&] {
        if (const auto found = snapshots.find(sdkName); found != snapshots.end()) {
            snapshot = found->second;
        }
    });
    return snapshot;
}

std::optional<MSRESnapshot> MSRExperimentManager::activatedSnapshot(std::string_view sdkName) {
    return snapshotIn(activatedSnapshotsBySDKName_, sdkName);
}

std::optional<MSRESnapshot> MSRExperimentManager::pendingSnapshot(std::string_view sdkName) {
    return snapshotIn(pendingSnapshotsBySDKName_, sdkName);
}

std::optional<MSRESnapshot> MSRExperimentManager::launchedSnapshot(std::string_view sdkName) {
    return snapshotIn(launchedSnapshotsBySDKName_, sdkName);
}

// Fetches if any registered client has no delegate, or has one that agrees. With no registered
// clients any_of gives false, so the task manager postpones.
bool MSRExperimentManager::taskManagerShouldFetchExperiments() {
    std::vector<std::shared_ptr<MSRExperimentClient>> clients;
    dispatchSyncOnSerialQueue([&] {
        for (const auto& entry : registeredClientsBySDKName_) {
            clients.push_back(entry.second);
        }
    });
    // Asked outside the queue: an observer may call back into the manager.
    return std::any_of(clients.begin(), clients.end(), [](const auto& client) {
        const auto delegate = client->delegate();
        return delegate == nullptr || delegate->shouldFetchExperimentsForClient(*client);
    });
}

// In each map, a later snapshot with the same SDK name overwrites an earlier one.
void MSRExperimentManager::taskManagerDidStart(const MSRESnapshotList& activated, const MSRESnapshotList& pending,
                                               const MSRESnapshotList& launched) {
    dispatchAsyncOnSerialQueue([this, activated, pending, launched] {
        for (const MSRESnapshot& snapshot : activated) {
            activatedSnapshotsBySDKName_.insert_or_assign(snapshot.SDKName(), snapshot);
        }
        for (const MSRESnapshot& snapshot : pending) {
            pendingSnapshotsBySDKName_.insert_or_assign(snapshot.SDKName(), snapshot);
        }
        for (const MSRESnapshot& snapshot : launched) {
            launchedSnapshotsBySDKName_.insert_or_assign(snapshot.SDKName(), snapshot);
        }
    });
}

// Every fetched snapshot becomes its SDK's pending snapshot, replacing any earlier one. Fetch
// errors reach only registered clients with a delegate, and are delivered from this serial queue.
void MSRExperimentManager::taskManagerDidFinishFetching(const MSRESnapshotList& snapshots,
                                                        const MSREFetchErrors& errors) {
    if (snapshots.empty() && errors.empty()) {
        text::log(text::nothingToNotify);
        return;
    }
    dispatchAsyncOnSerialQueue([this, snapshots, errors] {
        MSRESnapshotList manual;
        for (MSRESnapshot snapshot : snapshots) {
            const auto client = registeredClientsBySDKName_.find(snapshot.SDKName());
            // An SDK that hears of new snapshots activates them itself.
            if (client != registeredClientsBySDKName_.end() && client->second->delegate() != nullptr) {
                snapshot.setManuallyActivated(true);
                manual.push_back(snapshot);
            }
            pendingSnapshotsBySDKName_.insert_or_assign(snapshot.SDKName(), std::move(snapshot));
        }
        for (const auto& [name, error] : errors) {
            const auto client = registeredClientsBySDKName_.find(name);
            if (client == registeredClientsBySDKName_.end()) {
                continue;
            }
            if (const auto delegate = client->second->delegate()) {
                delegate->clientDidReceiveFetchError(*client->second, error);
            }
        }
        // The flagged copies go back to the store through the task manager. Its successful upsert
        // calls taskManagerDidUpsertPendingSnapshots, which notifies these clients.
        if (!manual.empty()) {
            taskManager_->upsertPendingSnapshots(manual);
        }
    });
}

// Clients are collected on the serial queue, then each is notified on the main queue, once per
// matching snapshot. A client whose delegate is gone by then is skipped.
void MSRExperimentManager::taskManagerDidUpsertPendingSnapshots(const MSRESnapshotList& snapshots) {
    std::vector<std::shared_ptr<MSRExperimentClient>> clients;
    dispatchSyncOnSerialQueue([&] {
        for (const MSRESnapshot& snapshot : snapshots) {
            if (const auto found = registeredClientsBySDKName_.find(snapshot.SDKName());
                found != registeredClientsBySDKName_.end()) {
                clients.push_back(found->second);
            }
        }
    });
    for (const auto& client : clients) {
        platform::MainQueue::get()->async([client] {
            if (const auto delegate = client->delegate()) {
                delegate->clientDidReceiveNewSnapshot(*client);
            }
        });
    }
}

}  // namespace kit::measurement
