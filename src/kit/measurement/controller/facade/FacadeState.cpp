#include "FacadeState.h"

#include "kit/core/KitContext.h"

namespace kit::measurement {

MSRAnalyticsSeams makeDefaultSeams() {
    MSRAnalyticsSeams seams;
    seams.entryPoints = makeFacadeEntryPoints();
    seams.screenViews = makeSharedScreenViews();
    return seams;
}

// The facade's state comes with its first use in a context, as the class
// with its loading: a host that never registers the library still stamps
// its events from then, never from 1970.
FacadeState::FacadeState()
    : loadTimestamp(platform::secondsSince1970(platform::systemSchedulingClock().now())),
      defaults(makeDefaultSeams()) {}

FacadeState::~FacadeState() {
    platform::PaymentQueue::defaultQueue().removeTransactionObserver(paymentObserver.get());
    if (configurationObserver) {
        platform::NotificationCenter::defaultCenter().removeObserver(*configurationObserver);
    }
    if (unsuspendTimer) {
        unsuspendTimer->cancel();
    }
}

FacadeState& facadeState() { return KitContext::current().service<FacadeState>(); }

platform::SchedulingClock& facadeClock() {
    FacadeState& state = facadeState();
    std::lock_guard lock(state.mutex);
    return *state.clock;
}

void MSRAnalyticsPaymentObserver::paymentQueueUpdatedTransactions(
    platform::PaymentQueue&, const std::vector<platform::PaymentTransaction>& transactions) {
    MSRAnalytics::queueOperationWithBlock([transactions] {
        if (!MSRAnalytics::isAnalyticsEnabled()) {
            return;
        }
        if (const auto controller = MSRAnalytics::controller()) {
            controller->paymentQueueUpdatedTransactions(transactions);
        }
    });
}

}  // namespace kit::measurement
