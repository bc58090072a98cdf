#include "kit/measurement/controller/MSRMeasurement.h"

#include "MSRConfigurationFetch.h"
#include "MSRMeasurementUploader.h"
#include "MSRMeasurementBundler.h"
#include "MSROnDeviceConversion.h"
#include "kit/measurement/support/MSRAlarm.h"
#include "kit/measurement/support/MSRScheduler.h"

#include <memory>
#include <utility>

// The controller's side of the upload: the worker queue the network answers
// on, the reachability it watches, and the deep links' calls.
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
