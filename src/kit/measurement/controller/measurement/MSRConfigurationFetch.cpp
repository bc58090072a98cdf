/*
 * Requests the remote measurement configuration, sending back the stored Last-Modified and ETag as
 * conditional headers. The reply is handled on the worker queue only while the controller lives. A
 * 200 or 204 reply records the fetch time and applies a non-empty body in one database
 * transaction; new validators are stored only if that succeeds. A 304 or 404 reply only records
 * the fetch time. Any other status records a failure, plus a backoff time for 503 or 429, and
 * reschedules uploads. On success, uploads are suspended if the time was not stored, a pending
 * deferred deep link is requested, and the consent client learns the DMA region.
 */
#include "MSRConfigurationFetch.h"

#include "BundleSlots.h"
#include "MSRMeasurementUploader.h"
#include "RemoteConfigFetchLines.h"
#include "kit/core/OperationMemory.h"
#include "kit/measurement/controller/MSRDeepLinks.h"
#include "kit/measurement/controller/MSRIdentity.h"
#include "kit/measurement/controller/MSRTCFClient.h"
#include "kit/measurement/messages/MSRRemoteConfig.h"
#include "kit/measurement/messages/NanoMessageAccess.h"
#include "kit/measurement/script/ScriptRuntime.h"
#include "kit/measurement/support/MSRAudience.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MSRPersistedConfig.h"

#include <algorithm>
#include <utility>

// The remote configuration fetch and its reply.
namespace kit::measurement {

using namespace remote_config_fetch_lines;

namespace {

// The platform name placed into the configuration URL.
constexpr std::string_view kPlatform = "macos";
// A configuration is a few kilobytes; a longer reply is refused.
constexpr std::size_t kMaximumConfigurationReplySize = std::size_t{1} << 20;

// Applies a fetched configuration; false (logged) rolls its transaction back.
bool applyConfiguration(const std::vector<std::uint8_t>& body, const std::optional<std::string>& appIDFromLMP,
                        MSRRemoteConfig& remoteConfig, MSRAudience* audience,
                        const std::function<void()>& updateConsentFromSettings) {
    // A body that does not parse is refused before any field is read.
    auto config = MSRPBMeasurementConfig::initWithBuffer(body);
    if (!config || !config->protoBuffer()) {
        log(kInvalidConfiguration);
        return false;
    }
    const auto appID = NanoMessageGetString(*config, config_slots::kAppID);
    // The configuration must name the same app ID as the stored one. If either is missing, it is
    // refused.
    if (!appID || !appIDFromLMP || *appID != *appIDFromLMP) {
        log(kNoValidAppID);
        return false;
    }
    const auto audiences =
        NanoMessageGetArray<MSRPBAudience>(*config, config_slots::kAudiences).value_or(std::vector<MSRPBAudience>{});
    // Audiences are taken out before the configuration is stored, so they reach only the audience
    // store.
    NanoMessageClearField(*config, config_slots::kAudiences);
    if (!remoteConfig.updateMeasurementConfig(config)) {
        log(kConfigurationNotApplied, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        return false;
    }
    // Runs before the audience update, so it has already happened when that update then fails.
    updateConsentFromSettings();
    // A null audience store skips this step and counts as success.
    if (audience != nullptr && !audience->updateAudiences(audiences)) {
        log(kAudiencesNotApplied);
        return false;
    }
    return true;
}

}  // namespace

MSRConfigurationFetch::MSRConfigurationFetch(MSRConfigurationFetchCollaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

double MSRConfigurationFetch::nowSince1970() const { return platform::secondsSince1970(collaborators_.clock.now()); }

void MSRConfigurationFetch::fetchRemoteConfig() {
    MSRRemoteConfig* remoteConfig = collaborators_.remoteConfig();
    const auto& network = collaborators_.network;
    // Either collaborator missing is reported as an invalid server URL.
    if (remoteConfig == nullptr || network == nullptr) {
        log(kInvalidServerURL);
        return;
    }
    const auto url = remoteConfig->remoteConfigURLWithPlatform(kPlatform, MSRIdentity::appMeasurementLibraryVersion(),
                                                               script::MSRPRuntime::runtimeVersion());
    if (!url) {
        log(kInvalidServerURL);
        return;
    }
    log(kFetching);
    LMUNetworkHeaders headers;
    // Only a non-empty string is sent back; a stored value of another type is ignored.
    if (const auto lastModified = collaborators_.persistedConfig->configServerLastModifiedString();
        lastModified && lastModified->asString() != nullptr && !lastModified->asString()->empty()) {
        headers["If-Modified-Since"] = *lastModified->asString();
    }
    if (const auto eTag = collaborators_.persistedConfig->configServerETag(); eTag && !eTag->empty()) {
        headers["If-None-Match"] = *eTag;
    }
    // Set before the request and cleared in the reply callback. If the controller is gone when the
    // reply comes, the callback does nothing.
    collaborators_.uploader().setIsNetworkRequestPending(true);
    network->setTimeoutInterval(remoteConfig->networkTimeout());
    // The reply is delivered on the worker queue, and bodies are capped at 1 MiB.
    network->getURL(
        *url, headers, collaborators_.workerQueue(), false,
        [this, lifetime = collaborators_.lifetime()](std::optional<HTTPURLResponse> response,
                                                     std::vector<std::uint8_t> data,
                                                     std::optional<platform::Error> error) {
            if (const auto alive = lifetime.lock()) {
                collaborators_.uploader().setIsNetworkRequestPending(false);
                handleReply(response, std::move(data), error);
            }
        },
        kMaximumConfigurationReplySize);
}

void MSRConfigurationFetch::handleReply(const std::optional<HTTPURLResponse>& response,
                                        const std::optional<std::vector<std::uint8_t>>& data,
                                        const std::optional<platform::Error>& error) {
    OperationMemory memory("configuration load");
    // A missing response reads as status 0, which takes the failure path.
    const int status = response ? response->statusCode : 0;
    const double now = nowSince1970();
    log(kFetched, status);
    // Example: status 500 or 0 is a failure. Status 304 or 404 keeps the current configuration,
    // and 200 or 204 goes on to apply the body.
    if (status != 200 && status != 204 && status != 304 && status != 404) {
        recordFailedConfigurationFetch(status, error, now);
        return;
    }
    // Any accepted status resets the failure and backoff times before the outcome of applying is
    // known.
    collaborators_.persistedConfig->setLastFailedUploadTimestamp(0);
    collaborators_.persistedConfig->setLastBackoffTimestamp(0);
    const bool timestampUpdated = status == 304 || status == 404 ? recordUnchangedConfiguration(status, now)
                                                                 : applyFetchedConfiguration(*response, data, now);
    finishConfigurationFetch(timestampUpdated);
}

void MSRConfigurationFetch::recordFailedConfigurationFetch(int status, const std::optional<platform::Error>& error,
                                                           double now) {
    const MSRLogContext errorContext = error ? MSRLogContext(*error) : MSRLogContext();
    log(kFetchFailed, status, errorContext);
    collaborators_.persistedConfig->setLastFailedUploadTimestamp(now);
    if (status == 503 || status == 429) {
        collaborators_.persistedConfig->setLastBackoffTimestamp(now);
    }
    log(kFetchRetryLater, status, errorContext);
    // The failure path never reaches finishConfigurationFetch. A deferred deep link stays pending
    // for the next fetch, and the suspension time is left unchanged.
    collaborators_.uploader().updateSchedule();
}

// 304 and 404 keep the configuration there is; true when the fetch time was recorded.
bool MSRConfigurationFetch::recordUnchangedConfiguration(int status, double now) {
    if (status == 304) {
        log(kNotModified, status);
    } else {
        log(kNotFound);
    }
    MSRDatabase* database = collaborators_.database();
    // Without a database the time cannot be stored, so the caller suspends uploads.
    if (database == nullptr) {
        return false;
    }
    if (const auto updated = database->updateRemoteConfigSuccessfulTimestamp(now); !updated) {
        log(kUnchangedTimestampNotStored, updated.error());
        return false;
    }
    return true;
}

// A new configuration, applied in one transaction; true when the fetch time was recorded.
bool MSRConfigurationFetch::applyFetchedConfiguration(const HTTPURLResponse& response,
                                                      const std::optional<std::vector<std::uint8_t>>& data,
                                                      double now) {
    log(kFetchSucceeded, response.statusCode, static_cast<std::int64_t>(response.expectedContentLength));
    // The fetch time is stored independently of applying the body. A body that fails to apply
    // still returns true if that write succeeded.
    bool timestampUpdated = false;
    MSRDatabase* database = collaborators_.database();
    MSRRemoteConfig* remoteConfig = collaborators_.remoteConfig();
    if (database != nullptr) {
        if (const auto updated = database->updateRemoteConfigSuccessfulTimestamp(now); !updated) {
            log(kTimestampNotStored, updated.error());
        } else {
            timestampUpdated = true;
        }
    }
    // An empty body, as a 204 reply usually has, leaves the configuration and the validators as
    // they were.
    if (data && !data->empty() && database != nullptr && remoteConfig != nullptr) {
        const auto appIDFromLMP = collaborators_.persistedConfig->appIDFromLMP();
        const auto applied = database->performTransaction([&] {
            return applyConfiguration(*data, appIDFromLMP, *remoteConfig, collaborators_.audience(),
                                      collaborators_.updateConsentFromSettings);
        });
        // Validators are replaced only after a successful apply, so the next fetch does not
        // present those of a refused reply.
        if (applied) {
            collaborators_.persistedConfig->setConfigServerLastModifiedString(
                response.valueForHTTPHeaderField("Last-Modified"));
            collaborators_.persistedConfig->setConfigServerETag(response.valueForHTTPHeaderField("ETag"));
        }
    }
    return timestampUpdated;
}

// Uploads stay off while the fetch could not be recorded; then what waited
// for the configuration goes on.
void MSRConfigurationFetch::finishConfigurationFetch(bool timestampUpdated) {
    MSRMeasurementUploader& uploader = collaborators_.uploader();
    // On failure, the time since boot is floored at 1e-6, so a reading of 0 does not become the 0
    // that clears the suspension.
    uploader.setSuspendedUploadTimestamp(timestampUpdated ? 0 : std::max(uploader.nowSinceBoot(), 1e-6));
    // The flag is cleared either way, so one request is made per setting. The deep link request
    // takes the place of the upload call; without a deep-links component, the upload goes ahead.
    if (shouldRequestDeferredDeepLinkAfterFetch_) {
        shouldRequestDeferredDeepLinkAfterFetch_ = false;
        if (const auto deepLinks = collaborators_.deepLinks()) {
            deepLinks->requestDeferredDeepLink();
        } else {
            uploader.uploadDataOrRegisterAlarm();
        }
    } else {
        uploader.uploadDataOrRegisterAlarm();
    }
    // Runs after every accepted reply, even one whose configuration failed to apply.
    const auto tcfClient = collaborators_.tcfClient();
    if (MSRRemoteConfig* remoteConfig = collaborators_.remoteConfig();
        tcfClient != nullptr && remoteConfig != nullptr) {
        tcfClient->setIsDMARegion(remoteConfig->isDMARegion());
    }
}

}  // namespace kit::measurement
