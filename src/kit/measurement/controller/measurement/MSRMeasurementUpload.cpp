#include "kit/measurement/controller/MSRMeasurement.h"

#include "MSRMeasurementUploader.h"
#include "MSRMeasurementBundler.h"
#include "MSROnDeviceConversion.h"
#include "kit/measurement/support/MSRAlarm.h"
#include "kit/measurement/support/MSRScheduler.h"

#include <memory>
#include <utility>

// The controller's side of the upload: it makes the uploader over its
// components and hands it the deep links' and the reachability's calls.
namespace kit::measurement {

namespace {

// Hands the network's completions to the worker queue while the controller
// lives; afterwards they go nowhere.
class WorkerQueueForwarder final : public platform::Executor {
public:
    explicit WorkerQueueForwarder(std::weak_ptr<MSRMeasurement> controller) : controller_(std::move(controller)) {}
    void async(platform::Work work) override {
        if (const auto controller = controller_.lock()) {
            controller->scheduler().scheduleOnWorkerQueueBlockID("MSRMeasurement:network", std::move(work));
        }
    }

private:
    const std::weak_ptr<MSRMeasurement> controller_;
};

}  // namespace

std::unique_ptr<MSRMeasurementUploader> MSRMeasurement::makeUploader() {
    return std::make_unique<MSRMeasurementUploader>(MSRUploaderCollaborators{
        .clock = *clock_,
        .scheduler = *scheduler_,
        .persistedConfig = persistedConfig_,
        .network = network_,
        .database = [this] { return database_.get(); },
        .remoteConfig = [this] { return remoteConfig_.get(); },
        .identity = [this] { return identity_.get(); },
        .lifetime = [this] { return std::weak_ptr<void>(weak_from_this()); },
        .workerQueue = [this] { return workerQueueExecutor(); },
        .observeReachability = [this](bool observe) { setReachabilityDelegateToSelf(observe); },
        .bundleRawEvents = [this] { return bundler_->bundleRawEvents(); },
        .fetchRemoteConfig = [this] { fetchRemoteConfig(); },
        .applyTCFConsent = [this] { tcfClientSetConsentFromData(); },
        .isPSMRequestPostponed = [this] { return onDeviceConversion_->isPSMRequestPostponed(); },
        .retrievePostponedPSMResponse = [this] { onDeviceConversion_->retrievePostponedPSMResponseOnWorkerQueue(); },
    });
}

std::shared_ptr<platform::Executor> MSRMeasurement::workerQueueExecutor() {
    if (workerQueueExecutor_ == nullptr) {
        workerQueueExecutor_ = std::make_shared<WorkerQueueForwarder>(weak_from_this());
    }
    return workerQueueExecutor_;
}

void MSRMeasurement::setReachabilityDelegateToSelf(bool observe) {
    if (network_ == nullptr) {
        return;
    }
    if (observe) {
        network_->setReachabilityDelegate(std::weak_ptr<LMUNetworkReachabilityDelegate>(shared_from_this()));
    } else {
        network_->setReachabilityDelegate({});
    }
}

double MSRMeasurement::nowSince1970() const { return platform::secondsSince1970(clock_->now()); }

void MSRMeasurement::updateSchedule() { uploader_->updateSchedule(); }
void MSRMeasurement::setIsNetworkRequestPending(bool pending) { uploader_->setIsNetworkRequestPending(pending); }

}  // namespace kit::measurement
