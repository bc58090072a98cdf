/*
 * Runs the background side of the experiment service on one serial worker queue. At start it opens
 * the snapshot store, prunes stale activated snapshots and auto-activates pending ones, then keeps
 * one alarm armed for the next fetch. Each fetch posts the built request, inflates and decodes the
 * reply, stores fetched snapshots as pending, reports them and any per-SDK errors to the delegate,
 * and schedules the next fetch. Success, failure and backoff timestamps in persisted storage carry
 * the schedule across launches. startTaskManager must come first: until it has opened database_,
 * every database operation returns without effect.
 */
#include "kit/measurement/controller/MSRETaskManager.h"

#include "ExperimentTexts.h"
#include "kit/core/Gzip.h"
#include "kit/core/network/Network.h"
#include "kit/measurement/messages/NanoMessageAccess.h"
#include "kit/measurement/support/MSRAlarm.h"
#include "kit/measurement/support/MSRPersistedConfig.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace kit::measurement {
namespace {

namespace text = experiment_text;

// Tolerance for treating a double as zero. The code reads a zero timestamp as "not recorded", and
// a fetch time of 0 as the give-up signal from fetchTimeFromLastSuccessfulTimestamp.
constexpr double epsilon = std::numeric_limits<double>::epsilon();
// A due time at or before now still waits this long, so the alarm fires
// from its own turn of the queue.
constexpr double minimumDelay = 0.001;

// Slots of ExperimentResponse and SdkResponse.
constexpr int responseSnapshotsSlot = 0;
constexpr int responseSdkResponsesSlot = 1;
constexpr int sdkResponseNameSlot = 0;
constexpr int sdkResponseStatusSlot = 1;
constexpr int sdkResponseSnapshotSlot = 2;
// Field of a snapshot message that receives the owning SDK's name when snapshots arrive inside
// per-SDK responses.
constexpr int snapshotSDKNameSlot = 0;

// A host may carry its own scheme (a test's "http://127.0.0.1:8080");
// otherwise it is reached over https.
std::string experimentURLForHost(const std::string& host) {
    // An empty host yields an empty URL. The constructor then leaves network_ unset, so every
    // schedule and fetch call only logs and returns.
    if (host.empty()) {
        return {};
    }
    if (host.starts_with("https://") || host.starts_with("http://")) {
        return host + std::string(kMSRExperimentPath);
    }
    return "https://" + host + std::string(kMSRExperimentPath);
}

// The host name alone, for the reachability probe.
std::string reachabilityHostFor(const std::string& host) {
    std::string_view rest = host;
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
    }
    return std::string(rest.substr(0, rest.find_first_of(":/")));
}

// Turns a non-zero per-SDK status into an error in the experiment domain. Statuses 1, 2 and 3 get
// codes -2, -3 and -4; any other status gets -1.
platform::Error responseError(int status) {
    int code = -1;
    switch (status) {
    case 1:
        code = -2;
        break;
    case 2:
        code = -3;
        break;
    case 3:
        code = -4;
        break;
    default:
        break;
    }
    return platform::Error(std::string(kMSRExperimentErrorDomain), code,
                           "The experiment service refused the SDK's request");
}

}  // namespace

struct MSRETaskManager::Private {};

// The constructor requires the Private tag, so this factory is the way to build one. The manager
// must live in a shared_ptr because its queued blocks and callbacks use weak_from_this.
std::shared_ptr<MSRETaskManager> MSRETaskManager::create(Environment environment) {
    return std::make_shared<MSRETaskManager>(Private{}, std::move(environment));
}

// Each missing Environment piece falls back to a default: the system scheduling clock, a
// user-defaults store under the experiment suite name, the measurement file path, and the current
// endpoints. initializationTimestamp_ reads clock_, and alarm_ uses workerQueue_ and clock_, so
// those must already be set up. With no experiment host the body returns before network_ is
// created. Otherwise the network gets the bare host name for reachability and transport options
// from the same endpoints.
MSRETaskManager::MSRETaskManager(Private, Environment environment)
    : clock_(environment.clock != nullptr ? *environment.clock : platform::systemSchedulingClock()),
      persistedStorage_(environment.persistedStorage != nullptr
                            ? std::move(environment.persistedStorage)
                            : std::make_shared<MSRUserDefaults>(std::string(kMSRExperimentSuiteName))),
      databasePath_(!environment.databasePath.empty() ? environment.databasePath
                                                      : MSRMeasurementFilePath(kMSREDatabaseFileName)),
      experimentURL_(experimentURLForHost(
          (environment.endpoints ? *environment.endpoints : kit::Endpoints::current()).experimentHost)),
      fetchHandled_(std::move(environment.fetchHandled)),
      requestBuilder_(std::move(environment.request)),
      initializationTimestamp_(platform::secondsSince1970(clock_.now())),
      workerQueue_(std::make_shared<platform::SerialQueue>(std::string(kMSRExperimentWorkerQueueLabel))),
      alarm_(std::make_unique<MSRAlarm>(*workerQueue_, kMSRExperimentAlarmName, clock_)) {
    if (experimentURL_.empty()) {
        return;
    }
    const kit::Endpoints endpoints = environment.endpoints ? *environment.endpoints : kit::Endpoints::current();
    kit::LMUNetworkConfiguration configuration;
    configuration.transport = kit::TransportOptions::fromEndpoints(endpoints);
    configuration.reachabilityApi = std::move(environment.reachabilityApi);
    network_ = kit::LMUNetwork::initWithReachabilityHost(reachabilityHostFor(endpoints.experimentHost),
                                                         std::move(configuration));
}

MSRETaskManager::~MSRETaskManager() = default;

void MSRETaskManager::setDelegate(std::weak_ptr<MSRETaskManagerDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<MSRETaskManagerDelegate> MSRETaskManager::delegate() {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

double MSRETaskManager::now() const { return platform::secondsSince1970(clock_.now()); }

// The block captures only a weak pointer. If the manager is destroyed before the worker queue
// reaches the block, the block is dropped. The strong pointer taken here keeps the manager alive
// until the block ends.
void MSRETaskManager::dispatchAsyncOnWorkerQueue(std::function<void()> block) {
    workerQueue_->async([weakSelf = weak_from_this(), block = std::move(block)] {
        // Held for the block: it works on the task manager's fields.
        const auto self = weakSelf.lock();
        if (self == nullptr) {
            return;
        }
        text::runLogged(block, text::asyncWorkerException);
    });
}

// Blocks the caller until the worker queue has run the block. Capturing the block by reference
// relies on this wait.
void MSRETaskManager::dispatchSyncOnWorkerQueue(const std::function<void()>& block) {
    workerQueue_->sync([&block] { text::runLogged(block, text::syncWorkerException); });
}

void MSRETaskManager::startTaskManager() {
    dispatchAsyncOnWorkerQueue([this] { startTaskManagerOnWorkerQueue(); });
}

// Opens the store, then runs one transaction that first deletes activated snapshots that are stale
// as of now and then auto-activates pending ones. A failure in either step returns false from the
// transaction. If the store cannot be opened, the method returns without ever scheduling a fetch.
// Otherwise the delegate receives the activated, pending and launched lists, each replaced by an
// empty list when its read fails. The first fetch is scheduled even when the transaction failed.
void MSRETaskManager::startTaskManagerOnWorkerQueue() {
    database_ = MSREDatabase::initWithPath(databasePath_);
    if (database_ == nullptr) {
        return;
    }
    const double startTime = now();
    const bool started = database_->performTransaction([&] {
        if (auto deleted = database_->deleteStaleActivatedSnapshots(startTime); !deleted) {
            text::log(text::staleDeletionFailed, deleted.error());
            return false;
        }
        if (auto activated = database_->activatePendingSnapshotsAutomatically(); !activated) {
            text::log(text::autoActivationFailed, activated.error());
            return false;
        }
        return true;
    });
    if (!started) {
        text::log(text::startFailed);
    } else {
        text::log(text::started);
        if (auto target = delegate()) {
            auto read = [](platform::Expected<MSRESnapshotList> snapshots, const text::Line& failure) {
                if (!snapshots) {
                    text::log(failure, snapshots.error());
                    return MSRESnapshotList{};
                }
                return std::move(*snapshots);
            };
            const MSRESnapshotList activated =
                read(database_->fetchAllActivatedSnapshots(), text::fetchActivatedFailed);
            const MSRESnapshotList pending = read(database_->fetchAllPendingSnapshots(), text::fetchPendingFailed);
            const MSRESnapshotList launched = read(database_->fetchAllLaunchedSnapshots(), text::fetchLaunchedFailed);
            target->taskManagerDidStart(activated, pending, launched);
        }
    }
    scheduleFetchingExperimentsOnWorkerQueue();
}

// Returns when the next fetch is due, in seconds since 1970, or 0 when retries are used up. The
// first call of a run gives at least now plus the initial delay. With no recorded failure the
// answer is base plus the fetch interval. After a failure, let R be the retry interval: attempts
// step from next by R, doubled each time (next+R, next+3R, next+7R, and so on). The first attempt
// later than the failure wins. If all kMSRExperimentMaxRetries steps fall at or before the
// failure, the result is 0.
double MSRETaskManager::fetchTimeFromLastSuccessfulTimestamp(double lastSuccess, double lastFailure) {
    const double current = now();
    // A success in the future (a clock set back) counts as far in the past.
    const double base = current - std::fabs(lastSuccess - current);
    const double next = base + kMSRExperimentFetchInterval;
    if (!hasMadeInitialFetch_) {
        hasMadeInitialFetch_ = true;
        return std::max(next, current + kMSRExperimentInitialFetchDelay);
    }
    if (lastFailure <= 0) {
        return next;
    }
    // A zero base means no success is on record. The retry ladder then starts from when this
    // manager was created instead of from near the epoch.
    double attempt = std::fabs(base) < epsilon ? initializationTimestamp_ : next;
    for (int retry = 0; retry < kMSRExperimentMaxRetries; ++retry) {
        attempt += kMSRExperimentRetryInterval * std::ldexp(1.0, retry);
        if (attempt > lastFailure) {
            return attempt;
        }
    }
    return 0;
}

// Arms the alarm for the next fetch. A fetch time of 0 ends retrying: the success timestamp is
// removed and nothing is scheduled, so the next schedule call starts its ladder from
// initializationTimestamp_. A due time that has already passed becomes minimumDelay.
void MSRETaskManager::scheduleFetchingExperimentsOnWorkerQueue() {
    if (experimentURL_.empty() || network_ == nullptr) {
        text::log(text::noExperimentHost);
        return;
    }
    double fetchTime =
        fetchTimeFromLastSuccessfulTimestamp(persistedStorage_->doubleForKey(kMSRExperimentFetchSuccessTimestampKey),
                                             persistedStorage_->doubleForKey(kMSRExperimentFetchFailureTimestampKey));
    if (std::fabs(fetchTime) < epsilon) {
        persistedStorage_->removeObjectForKey(kMSRExperimentFetchSuccessTimestampKey);
        text::log(text::tooManyAttempts);
        return;
    }
    const double current = now();
    // An existing alarm due no later than the new time is kept. Example: an alarm at 1200 stays
    // when the computed time is 1500. A computed time of 1100 falls through to runAfterDelay.
    if (const auto scheduled = alarm_->scheduledTimestamp()) {
        const double scheduledTime = platform::secondsSince1970(*scheduled);
        if (scheduledTime <= fetchTime) {
            text::log(text::fetchAlreadyScheduled, scheduledTime - current);
            return;
        }
    }
    const double backoff = persistedStorage_->doubleForKey(kMSRExperimentFetchBackoffTimestampKey);
    // A 503 or 429 backoff recorded less than kMSRExperimentBackoffInterval ago holds the fetch
    // until the window ends. Example: backoff at 1000 and now at 1010 move the fetch to no earlier
    // than 1000 plus the interval.
    if (std::fabs(backoff) >= epsilon && current - backoff < kMSRExperimentBackoffInterval) {
        fetchTime = std::max(fetchTime, backoff + kMSRExperimentBackoffInterval);
    }
    double delay = fetchTime - current;
    if (delay <= epsilon) {
        delay = minimumDelay;
    }
    // When the alarm fires, a delegate that declines causes a postponement instead of a fetch.
    // With no delegate the fetch always runs.
    alarm_->runAfterDelay(delay, [weakSelf = weak_from_this()] {
        const auto self = weakSelf.lock();
        if (self == nullptr) {
            return;
        }
        const auto target = self->delegate();
        if (target != nullptr && !target->taskManagerShouldFetchExperiments()) {
            self->postponeFetchExperiments();
        } else {
            self->fetchExperiments();
        }
    });
}

// Treats a declined fetch as a success at this moment. Failure and backoff are cleared, so the
// next alarm lands one fetch interval from now.
void MSRETaskManager::postponeFetchExperiments() {
    persistedStorage_->setDouble(now(), kMSRExperimentFetchSuccessTimestampKey);
    persistedStorage_->removeObjectForKey(kMSRExperimentFetchFailureTimestampKey);
    persistedStorage_->removeObjectForKey(kMSRExperimentFetchBackoffTimestampKey);
    scheduleFetchingExperimentsOnWorkerQueue();
}

// Builds the request from requestBuilder_ and posts it. A request that cannot be serialized is
// sent with an empty body. Once the callback finds the manager alive, fetchHandled_ runs after
// each reply, success or failure.
void MSRETaskManager::fetchExperiments() {
    if (network_ == nullptr) {
        text::log(text::noExperimentHost);
        return;
    }
    const MSRPBExperimentRequest request = requestBuilder_.request();
    const auto payload = request.protoBuffer().value_or(NanoBytes{});
    text::log(text::fetching, static_cast<long>(payload.size()));
    network_->postURL(
        experimentURL_, {}, payload, workerQueue_, false,
        [weakSelf = weak_from_this()](std::optional<kit::HTTPURLResponse> response, std::vector<std::uint8_t> data,
                                      std::optional<platform::Error> error) {
            const auto self = weakSelf.lock();
            if (self == nullptr) {
                return;
            }
            // A missing response gives status 0, which the handler records as a failure.
            const int status = response ? response->statusCode : 0;
            std::vector<std::uint8_t> inflated;
            bool unreadable = false;
            if (!data.empty()) {
                // Inflation is capped at kMSRExperimentMaximumReplySize. An error marks the body
                // unreadable. An empty result leaves inflated empty, which the handler treats as a
                // reply without news.
                auto expanded = kit::lmu_dataByInflatingGzippedData(data, kMSRExperimentMaximumReplySize);
                if (!expanded) {
                    text::log(text::inflateFailed, expanded.error());
                    unreadable = true;
                } else if (*expanded) {
                    inflated = std::move(**expanded);
                }
            }
            // Unreadability only matters for 200 and 204. Any other status goes to the handler,
            // which records it as a failure anyway.
            if (unreadable && (status == 200 || status == 204)) {
                // A body that was sent but cannot be read is no answer.
                text::log(text::undecodableReply, status);
                self->recordFailedFetch(status, error);
            } else {
                self->handleFetchingExperimentsResponse(status, inflated, error);
            }
            if (self->fetchHandled_) {
                self->fetchHandled_();
            }
        },
        kMSRExperimentMaximumReplySize);
}

// Records the failure time that drives the retry ladder. 503 and 429 also open a backoff window.
// The success timestamp is left untouched, so retries keep stepping from it.
void MSRETaskManager::recordFailedFetch(int statusCode, const std::optional<platform::Error>& error) {
    const double current = now();
    persistedStorage_->setDouble(current, kMSRExperimentFetchFailureTimestampKey);
    if (statusCode == 503 || statusCode == 429) {
        persistedStorage_->setDouble(current, kMSRExperimentFetchBackoffTimestampKey);
    }
    if (error) {
        text::log(text::fetchFailed, statusCode, *error);
    } else {
        text::log(text::fetchFailed, statusCode);
    }
    scheduleFetchingExperimentsOnWorkerQueue();
}

// Only 200 and 204 count as success. An empty body becomes an absent response, a success with
// nothing new. A body that fails to decode is recorded as a failed fetch with the same status.
void MSRETaskManager::handleFetchingExperimentsResponse(int statusCode, std::span<const std::uint8_t> data,
                                                        const std::optional<platform::Error>& error) {
    if (statusCode != 200 && statusCode != 204) {
        recordFailedFetch(statusCode, error);
        return;
    }
    std::optional<MSRPBExperimentResponse> response;
    if (!data.empty()) {
        response = MSRPBExperimentResponse::initWithBuffer(data);
        if (!response) {
            text::log(text::undecodableReply, statusCode);
            recordFailedFetch(statusCode, error);
            return;
        }
    }
    handleSuccessfulFetch(statusCode, response);
}

// Stamps the success time and clears failure and backoff. Stores any fetched snapshots as pending,
// each carrying this fetch's time. A failed store write is only logged, and the delegate still
// hears of the snapshots. The delegate is called even when both the snapshot and error lists are
// empty.
void MSRETaskManager::handleSuccessfulFetch(int statusCode, const std::optional<MSRPBExperimentResponse>& response) {
    const double current = now();
    text::log(text::fetchSucceeded, statusCode);
    persistedStorage_->setDouble(current, kMSRExperimentFetchSuccessTimestampKey);
    persistedStorage_->removeObjectForKey(kMSRExperimentFetchFailureTimestampKey);
    persistedStorage_->removeObjectForKey(kMSRExperimentFetchBackoffTimestampKey);
    // An empty reply (204, or 200 without a body) is a fetch without news.
    MSRESnapshotList snapshots;
    MSREFetchErrors errors;
    if (response) {
        snapshots = experimentSnapshotsFromExperimentResponse(response, current);
        errors = errorsFromExperimentResponse(response);
    }
    if (!snapshots.empty() && database_ != nullptr) {
        if (auto stored = database_->upsertPendingExperimentSnapshots(snapshots); !stored) {
            text::log(text::upsertFetchedFailed, stored.error());
        }
    }
    if (auto target = delegate()) {
        target->taskManagerDidFinishFetching(snapshots, errors);
    }
    scheduleFetchingExperimentsOnWorkerQueue();
}

// Uses the reply's top-level snapshot list. Only when that list is empty does it gather the
// snapshot inside each per-SDK response, copying the response's non-empty SDK name into it.
// Responses without a snapshot are skipped. Snapshots that fail conversion are logged and dropped,
// so the result can be shorter than the reply.
MSRESnapshotList MSRETaskManager::experimentSnapshotsFromExperimentResponse(
    const std::optional<MSRPBExperimentResponse>& response, double timestamp) {
    if (!response) {
        text::log(text::nilResponse);
        return {};
    }
    auto messages =
        NanoMessageGetArray<MSRPBSnapshot>(*response, responseSnapshotsSlot).value_or(std::vector<MSRPBSnapshot>{});
    if (messages.empty()) {
        for (const MSRPBSdkResponse& sdkResponse :
             NanoMessageGetArray<MSRPBSdkResponse>(*response, responseSdkResponsesSlot)
                 .value_or(std::vector<MSRPBSdkResponse>{})) {
            auto snapshot = NanoMessageGetMessage<MSRPBSnapshot>(sdkResponse, sdkResponseSnapshotSlot);
            if (!snapshot) {
                continue;
            }
            if (auto name = NanoMessageGetString(sdkResponse, sdkResponseNameSlot); name && !name->empty()) {
                NanoMessageSetString(*snapshot, snapshotSDKNameSlot, *name);
            }
            messages.push_back(std::move(*snapshot));
        }
    }
    MSRESnapshotList snapshots;
    for (const MSRPBSnapshot& message : messages) {
        if (auto snapshot = MSRESnapshot::initWithProtobuf(message, timestamp)) {
            snapshots.push_back(std::move(*snapshot));
        } else {
            text::log(text::snapshotFromProtoFailed);
        }
    }
    return snapshots;
}

// Adds an error for each per-SDK response with a non-zero status and a non-empty name; status 0
// means no error. A name that appears twice keeps its later status.
MSREFetchErrors MSRETaskManager::errorsFromExperimentResponse(const std::optional<MSRPBExperimentResponse>& response) {
    MSREFetchErrors errors;
    if (!response) {
        return errors;
    }
    for (const MSRPBSdkResponse& sdkResponse :
         NanoMessageGetArray<MSRPBSdkResponse>(*response, responseSdkResponsesSlot)
             .value_or(std::vector<MSRPBSdkResponse>{})) {
        const int status = NanoMessageGetInt32(sdkResponse, sdkResponseStatusSlot);
        auto name = NanoMessageGetString(sdkResponse, sdkResponseNameSlot);
        if (status != 0 && name && !name->empty()) {
            errors.insert_or_assign(std::move(*name), responseError(status));
        }
    }
    return errors;
}

// Checks the snapshot on the calling thread. The activation itself is written in a transaction on
// the worker queue, and a failure returns false from the transaction and is logged with the
// snapshot's SDK name.
void MSRETaskManager::activatePendingSnapshot(const std::optional<MSRESnapshot>& snapshot, double timestamp) {
    if (!snapshot) {
        text::log(text::activateEmptySnapshot);
        return;
    }
    dispatchAsyncOnWorkerQueue([this, snapshot, timestamp] {
        if (database_ == nullptr) {
            return;
        }
        std::optional<platform::Error> failure;
        database_->performTransaction([&] {
            if (auto activated = database_->activateSnapshot(snapshot, timestamp); !activated) {
                failure = activated.error();
                return false;
            }
            return true;
        });
        if (failure) {
            text::log(text::activateSnapshotFailed, snapshot->SDKName(), *failure);
        }
    });
}

// Deletes only the SDK's activated experiments from the store. MSRExperimentManager drops its
// in-memory copy before calling this.
void MSRETaskManager::resetToDefaultsForSDKName(std::string_view sdkName) {
    if (sdkName.empty()) {
        text::log(text::resetEmptySDKName);
        return;
    }
    dispatchAsyncOnWorkerQueue([this, name = std::string(sdkName)] {
        if (database_ == nullptr) {
            return;
        }
        if (auto deleted = database_->deleteActivatedExperimentsOfSDKName(name); !deleted) {
            text::log(text::resetInDatabaseFailed, name, deleted.error());
        }
    });
}

// The delegate is told only after the store write succeeds, and receives the same list that was
// passed in.
void MSRETaskManager::upsertPendingSnapshots(const MSRESnapshotList& snapshots) {
    if (snapshots.empty()) {
        text::log(text::upsertEmptyList);
        return;
    }
    dispatchAsyncOnWorkerQueue([this, snapshots] {
        if (database_ == nullptr) {
            return;
        }
        if (auto stored = database_->upsertPendingExperimentSnapshots(snapshots); !stored) {
            text::log(text::upsertPendingFailed, stored.error());
            return;
        }
        if (auto target = delegate()) {
            target->taskManagerDidUpsertPendingSnapshots(snapshots);
        }
    });
}

// Clears the store and all fetch timestamps, then reschedules. With no success recorded, base is 0
// and the due time sits near the epoch. After this run's first schedule, the alarm is therefore
// armed with minimumDelay.
void MSRETaskManager::reset() {
    dispatchAsyncOnWorkerQueue([this] {
        if (database_ != nullptr) {
            database_->reset();
        }
        removeFetchTimes();
        scheduleFetchingExperimentsOnWorkerQueue();
    });
}

// Unlike reset, nothing is scheduled afterwards.
void MSRETaskManager::clearAndDelete() {
    dispatchAsyncOnWorkerQueue([this] {
        if (database_ != nullptr) {
            database_->closeAndDelete();
        }
        removeFetchTimes();
    });
}

void MSRETaskManager::removeFetchTimes() {
    for (const std::string_view key : {kMSRExperimentFetchBackoffTimestampKey, kMSRExperimentFetchFailureTimestampKey,
                                       kMSRExperimentFetchSuccessTimestampKey}) {
        persistedStorage_->removeObjectForKey(key);
    }
}

// Reads the alarm on the worker queue, so the answer reflects blocks queued before this call.
std::optional<platform::TimePoint> MSRETaskManager::scheduledFetchTime() {
    std::optional<platform::TimePoint> scheduled;
    dispatchSyncOnWorkerQueue([&] { scheduled = alarm_->scheduledTimestamp(); });
    return scheduled;
}

}  // namespace kit::measurement
