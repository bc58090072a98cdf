#include "kit/measurement/support/MeasurementServices.h"

#include "kit/core/KitContext.h"
#include "kit/measurement/support/MSRMonitor.h"

#include <mutex>
#include <vector>

namespace kit::measurement {

namespace {

// Stands in until the controller installs its services.
class DefaultServices final : public MeasurementServices {
public:
    bool isFAS() override { return false; }
    std::int64_t appMeasurementLibraryVersion() override { return kMSRDefaultLibraryVersion; }
};

// The services of one kit context. The context stops every queue before it
// releases them, so no block logs through services that are gone.
struct Registry {
    // The context's one monitor: what the start sets on it (the log tag)
    // holds for every line after, whoever installed the services. Declared
    // first, so it outlives the services that hand it out.
    std::once_flag monitorOnce;
    std::unique_ptr<MSRMonitor> monitor;  // made once under monitorOnce
    std::mutex mutex;
    std::shared_ptr<MeasurementServices> current;  // guarded by mutex
    // Replaced services stay alive with the context: callers may still hold
    // references.
    std::vector<std::shared_ptr<MeasurementServices>> retired;  // guarded by mutex
};

Registry& registry() { return KitContext::current().service<Registry>(); }

}  // namespace

MeasurementServices& MeasurementServices::current() {
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    if (!shared.current) {
        shared.current = std::make_shared<DefaultServices>();
    }
    return *shared.current;
}

void MeasurementServices::install(std::shared_ptr<MeasurementServices> services) {
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    if (shared.current) {
        shared.retired.push_back(std::move(shared.current));
    }
    shared.current = std::move(services);
}

bool MeasurementServices::isEnabled() { return currentControllerFacts().isEnabled(); }

MSRMonitor& MeasurementServices::monitor() {
    Registry& shared = registry();
    std::call_once(shared.monitorOnce, [&shared] {
        MSRMonitor::Environment environment;
        // Asked of the services of the moment: the controller's know the
        // install, the default's say no.
        environment.isFromAppStore = [] { return MeasurementServices::current().isFAS(); };
        environment.holdLaunchLinesForLogTag = true;
        shared.monitor = std::make_unique<MSRMonitor>(6, std::make_shared<MSRASLLogger>(), kMSRDefaultLibraryVersion,
                                                      std::move(environment));
    });
    return *shared.monitor;
}

MSRMonitor& MSRMeasurementMonitor() { return MeasurementServices::current().monitor(); }

bool MSRIsAppActive() { return MeasurementServices::current().isAppActive(); }

}  // namespace kit::measurement
