/*
 * Looks up a one-time ad attribution for the app. It asks a registered token source for an
 * attribution token, posts the token to the attribution host, and stores the answer in the
 * persisted config. An alarm on the worker queue drives the attempts, spaced a day apart and
 * capped at kMaximumAttempts. The attempt count and last lookup time are persisted, so both limits
 * hold across launches. Each reply is moved back onto the worker queue. A settled reply stores the
 * campaign value, logs a campaign event when attributed, and drops the alarm; any failure leaves
 * the next attempt armed.
 */
#include "kit/measurement/controller/MSRSearchAdReporter.h"

#include "kit/measurement/messages/InternalNames.h"

#include "../deeplinks/DeepLinkURLs.h"
#include "ReporterLines.h"
#include "kit/core/WireLiterals.h"
#include "kit/core/network/CurlTransport.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "kit/measurement/support/MSRScheduler.h"
#include "kit/measurement/support/MSRValue.h"
#include "kit/measurement/support/MeasurementServices.h"

#include "platform/Value.h"
#include "kit/core/ClassRegistry.h"
#include "platform/concurrency/SerialQueue.h"

#include <chrono>
#include <cmath>

namespace kit::measurement {

namespace {

// Limit on attempts across all launches; the persisted retry count is checked both in the factory
// and before each scheduling.
constexpr std::int64_t kMaximumAttempts = 10;
// One day in seconds, the spacing between attribution lookups.
constexpr double kSecondsBetweenAttempts = 86400;
constexpr double kRequestTimeoutSeconds = 10;
// The attribution answer is a small JSON object.
constexpr std::size_t kMaximumReplySize = std::size_t{64} << 10;
// The service answers these IDs when it has only test data to give.
constexpr std::string_view kTestDataID = "1234567890";

// A number or text read as text; anything else reads as empty.
std::string textOf(const platform::Value::Dictionary& reply, std::string_view key) {
    const auto found = reply.find(key);
    // Booleans also read as text through descriptionText. Objects, arrays and null give an empty
    // string, which callers treat as absent: an empty campaign or term is left out of the event.
    if (found == reply.end() || !(found->second.isNumber() || found->second.isString() || found->second.isBool())) {
        return {};
    }
    return found->second.descriptionText();
}

}  // namespace

// Passkey type that only this file can build, so make_shared can reach the public constructor
// while callers must go through initWithWorkerQueue.
struct MSRSearchAdReporter::Private {};

// Returns nullptr instead of a reporter when the queue or config is missing, when the attempt
// limit is already reached (silently), or when a campaign value is already stored.
std::shared_ptr<MSRSearchAdReporter> MSRSearchAdReporter::initWithWorkerQueue(
    MSRScheduler* workerQueue, std::shared_ptr<MSRPersistedConfig> persistedConfig,
    MSRSearchAdEnvironment environment) {
    if (workerQueue == nullptr) {
        reporter_lines::log(reporter_lines::kSearchAdNoQueue);
        return nullptr;
    }
    if (persistedConfig == nullptr) {
        reporter_lines::log(reporter_lines::kSearchAdNoPersistedConfig);
        return nullptr;
    }
    if (persistedConfig->searchAdRetryCount() >= kMaximumAttempts) {
        return nullptr;
    }
    if (persistedConfig->searchAdCampaignValue()) {
        reporter_lines::log(reporter_lines::kSearchAdAlreadyReportedAtInit);
        return nullptr;
    }
    return std::make_shared<MSRSearchAdReporter>(Private{}, *workerQueue, std::move(persistedConfig),
                                                 std::move(environment));
}

// Clock, endpoints and first-open provider fall back to the system clock, the current endpoints
// and the persisted config when the environment leaves them unset. The alarm reads workerQueue_
// and clock_, which are set earlier in this list.
MSRSearchAdReporter::MSRSearchAdReporter(Private, MSRScheduler& workerQueue,
                                         std::shared_ptr<MSRPersistedConfig> persistedConfig,
                                         MSRSearchAdEnvironment environment)
    : workerQueue_(workerQueue),
      clock_(environment.clock != nullptr ? *environment.clock : platform::systemSchedulingClock()),
      searchAdReporterAlarm_(
          std::make_unique<MSRAlarm>(workerQueue_.workerQueue(), kMSRSearchAdReporterAlarmName, clock_)),
      persistedConfig_(std::move(persistedConfig)),
      firstOpenTimestampMilliseconds_(std::move(environment.firstOpenTimestampMilliseconds)),
      replyHandled_(std::move(environment.replyHandled)),
      endpoints_(environment.endpoints ? std::move(*environment.endpoints) : kit::Endpoints::current()) {
    if (!firstOpenTimestampMilliseconds_) {
        // Captures the shared config by value, so the provider keeps it alive on its own.
        firstOpenTimestampMilliseconds_ = [config = persistedConfig_] {
            return config->firstOpenTimestampMilliseconds();
        };
    }
}

MSRSearchAdReporter::~MSRSearchAdReporter() {
    // The transport first: once it is gone no reply can be on its way here.
    transport_.reset();
    searchAdReporterAlarm_.reset();
}

// Wall-clock seconds since 1970 from the injected clock, in the same unit as the stored last
// lookup time.
double MSRSearchAdReporter::now() const { return platform::secondsSince1970(clock_.now()); }

// Resolved from the class registry on every call, so a token source registered later is still
// found; nullptr means none is registered.
std::shared_ptr<MSRAttributionTokenSource> MSRSearchAdReporter::adClientInstance() const {
    return kit::classRegistry().lookup<MSRAttributionTokenSource>(kMSRAttributionTokenSourceClassName);
}

// Without a token source nothing is scheduled and no state changes, so a later start call can try
// again.
void MSRSearchAdReporter::start() {
    if (adClientInstance() == nullptr) {
        reporter_lines::log(reporter_lines::kSearchAdNoTokenSource);
        return;
    }
    scheduleSearchAdReport();
}

// Stop conditions are checked in order: alarm already dropped, measurement disabled, attribution
// settled, an attempt already pending, then the attempt limit.
void MSRSearchAdReporter::scheduleSearchAdReport() {
    if (searchAdReporterAlarm_ == nullptr) {
        reporter_lines::log(reporter_lines::kSearchAdAlreadyCanceled);
        return;
    }
    if (!isSearchAdReporterEnabled()) {
        // Kept for when measurement is enabled again.
        searchAdReporterAlarm_->cancel();
        return;
    }
    if (persistedConfig_->searchAdCampaignValue()) {
        reporter_lines::log(reporter_lines::kSearchAdAlreadyReported);
        cancelScheduling();
        return;
    }
    // Keeps at most one pending attempt.
    if (searchAdReporterAlarm_->scheduledTimestamp()) {
        reporter_lines::log(reporter_lines::kSearchAdAlreadyScheduled);
        return;
    }
    if (persistedConfig_->searchAdRetryCount() >= kMaximumAttempts) {
        reporter_lines::log(reporter_lines::kSearchAdTooManyAttempts);
        cancelScheduling();
        return;
    }
    reporter_lines::log(reporter_lines::kSearchAdScheduling);
    // A day after the last attempt; at once when that is past (the first
    // attempt's stored time reads 0).
    const double delay = kSecondsBetweenAttempts - std::fabs(now() - persistedConfig_->lastSearchAdLookUpTimestamp());
    // Holds only a weak reference, so an alarm that fires after the reporter is gone does nothing.
    searchAdReporterAlarm_->runAfterDelay(delay, [weakSelf = weak_from_this()] {
        if (const auto self = weakSelf.lock()) {
            self->maybeLogIAdCampaignEvent();
        }
    });
}

void MSRSearchAdReporter::maybeLogIAdCampaignEvent() {
    if (adClientInstance() == nullptr) {
        return;
    }
    // Stamped before fetching, so the scheduling call below measures its day from this attempt.
    persistedConfig_->setLastSearchAdLookUpTimestamp(now());
    fetchAttributionDetails();
    // The next attempt is armed now; a reply that settles the attribution
    // cancels it.
    scheduleSearchAdReport();
}

void MSRSearchAdReporter::fetchAttributionDetails() {
    // Counted before asking, so that every failure counts against the limit.
    persistedConfig_->setSearchAdRetryCount(persistedConfig_->searchAdRetryCount() + 1);
    const auto source = adClientInstance();
    if (source == nullptr) {
        return;
    }
    // A failed token is logged and an empty token is skipped; both have already counted as an
    // attempt.
    auto token = source->attributionTokenWithError();
    if (!token) {
        reporter_lines::log(reporter_lines::kSearchAdTokenFailed, token.error());
        return;
    }
    if (!token->empty()) {
        requestAttributionPayloadWithToken(*token);
    }
}

void MSRSearchAdReporter::requestAttributionPayloadWithToken(std::string_view token) {
    if (token.empty()) {
        return;
    }
    // Without an attribution host nothing is sent; the next attempt stays armed.
    const auto url = deeplinks::serviceURL(endpoints_.adAttributionHost, kMSRSearchAdAttributionPath, "");
    if (!url) {
        return;
    }
    // Created once and reused for later attempts; the destructor drops it before the alarm.
    if (transport_ == nullptr) {
        transport_ = std::make_unique<kit::CurlTransport>(kit::TransportOptions::fromEndpoints(endpoints_));
    }
    kit::TransportRequest request;
    request.method = "POST";
    request.url = *url;
    request.headers = {{"cache-control", "no-cache"}, {"Content-Type", "text/plain"}};
    // The token is sent as the raw plain-text POST body.
    request.body.assign(token.begin(), token.end());
    request.timeoutInterval = kRequestTimeoutSeconds;
    request.maximumBodySize = kMaximumReplySize;
    // The completion runs on the network thread: the reply is handled on the
    // worker queue, where the alarm lives. The queue outlives the transport,
    // which the reporter drops first.
    transport_->start(
        std::move(request), [weakSelf = weak_from_this(), queue = &workerQueue_](kit::TransportResult result) {
            // The result is moved into the queued block, and the weak reference drops a reply that
            // arrives after the reporter is destroyed.
            queue->scheduleOnWorkerQueueBlockID("MSRSearchAdReporter:reply", [weakSelf, result = std::move(result)] {
                if (const auto self = weakSelf.lock()) {
                    self->handleReply(result);
                    // Optional hook from the environment, called after every handled reply
                    // whatever its outcome.
                    if (self->replyHandled_) {
                        self->replyHandled_();
                    }
                }
            });
        });
}

// On failure this calls scheduleSearchAdReport. That call normally finds the alarm already armed
// by maybeLogIAdCampaignEvent and only logs; it arms a new attempt only when none is pending.
void MSRSearchAdReporter::handleReply(const kit::TransportResult& result) {
    if (result.error || !result.response) {
        reporter_lines::log(reporter_lines::kSearchAdRequestFailed,
                            result.error ? MSRLogContext(*result.error) : MSRLogContext("no response"));
        scheduleSearchAdReport();
        return;
    }
    // Only a 200 answers the question; any other status is a failed attempt,
    // whatever its body says.
    if (result.response->statusCode != 200) {
        reporter_lines::log(reporter_lines::kSearchAdRequestFailed, result.response->statusCode);
        scheduleSearchAdReport();
        return;
    }
    // Views the reply bytes as text for the JSON parser without copying them.
    const std::string_view body(reinterpret_cast<const char*>(result.data.data()), result.data.size());
    const auto json = platform::Value::fromJson(body);
    const platform::Value::Dictionary* reply = json ? json->asDictionary() : nullptr;
    if (reply == nullptr) {
        reporter_lines::log(reporter_lines::kSearchAdNotJSON, json ? "not a JSON object" : "not JSON");
        scheduleSearchAdReport();
        return;
    }
    // An empty object carries no answer and counts as a failed attempt.
    if (reply->empty()) {
        scheduleSearchAdReport();
        return;
    }
    const std::string campaignID = textOf(*reply, "campaignId");
    // Both IDs must equal kTestDataID; a reply where only one of them matches is treated as a real
    // answer.
    if (textOf(*reply, "adId") == kTestDataID && campaignID == kTestDataID) {
        reporter_lines::log(reporter_lines::kSearchAdTestData);
        scheduleSearchAdReport();
        return;
    }
    const auto attribution = reply->find("attribution");
    // A missing or non-boolean attribution field reads as not attributed, which still counts as a
    // settled answer.
    const bool attributed = attribution != reply->end() && attribution->second.boolValue().value_or(false);
    logCampaignEventWithSearchAdCampaign(attributed, campaignID, textOf(*reply, "keywordId"));
    // Dropping the alarm ends all further attempts by this reporter.
    cancelScheduling();
}

// The check and the store happen together under outcomeMutex_, so only the first settled reply
// stores a value and logs. An unattributed answer is stored but logs no event.
void MSRSearchAdReporter::logCampaignEventWithSearchAdCampaign(bool searchAdCampaign, std::string_view campaign,
                                                               std::string_view term) {
    {
        std::lock_guard lock(outcomeMutex_);
        if (persistedConfig_->searchAdCampaignValue()) {
            reporter_lines::log(reporter_lines::kSearchAdAlreadyTracked);
            return;
        }
        persistedConfig_->setSearchAdCampaignValue(platform::Value(searchAdCampaign));
    }
    if (!searchAdCampaign) {
        return;
    }
    MSRParameters parameters{
        {"source", MSRValue::initWithString(std::string(kit::kSearchAdCampaignSource))},
        {"medium", MSRValue::initWithString("search")},
    };
    if (!campaign.empty()) {
        parameters.emplace("campaign", MSRValue::initWithString(std::string(campaign)));
    }
    if (!term.empty()) {
        parameters.emplace("term", MSRValue::initWithString(std::string(term)));
    }
    const std::int64_t firstOpen = firstOpenTimestampMilliseconds_();
    // Values 0 and 1 give no usable click time. Otherwise the click is placed 1 ms before first
    // open; for example, 5000 gives 4999.
    if (firstOpen < 2) {
        reporter_lines::log(reporter_lines::kSearchAdNoClickTimestamp);
    } else {
        parameters.emplace("click_timestamp", MSRValue::initWithInt64(firstOpen - 1));
    }
    MeasurementServices::current().logInternalEventWithOrigin("auto", internal_names::kCampaignEvent, parameters);
}

// After this, scheduleSearchAdReport finds no alarm, logs that it is cancelled and returns, so
// this reporter never tries again.
void MSRSearchAdReporter::cancelScheduling() {
    if (searchAdReporterAlarm_ != nullptr) {
        searchAdReporterAlarm_->cancel();
        searchAdReporterAlarm_.reset();
    }
}

}  // namespace kit::measurement
