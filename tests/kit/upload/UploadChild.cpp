// One kit process of the upload tests: the controller over the caller's
// folders, a test clock it moves itself, and the loopback service given.
//
//   kit-upload-child [OPTION...] SERVICE-URL FIRST-SEQ COUNT [HOURS]
//
// Logs COUNT events "seq_event" whose "seq" runs from FIRST-SEQ, then moves
// its clock an hour at a time (so every retry and backoff wait passes at
// once) until nothing is left to upload; exits 0 then, 1 when that takes
// more than HOURS of its clock (1,000 when not given: a service that never
// takes a batch ends it by its clock, not by the watchdog) or when it stops
// getting on (below), or at once, with the store's error, when the store
// cannot open. With KIT_UPLOAD_CHILD_SESSION
// set, a session starts first, logged as the session reporter logs one: its
// start reads the stored raw events to backfill its ID.
//
// The options set the bounds the kit reads and holds by (in bytes; each
// keeps the product's value when not given), so that a test plants past a
// small bound what it would plant past the real one:
//   --operation-budget=B    what one operation may take (128 MiB)
//   --queued-bundle-cap=B   the largest queued bundle (10 MiB)
//   --raw-event-cap=B       the largest stored event read (8 MiB)
//   --configuration-cap=B   the largest stored configuration or filter (4 MiB)
//   --value-length=B        the longest value a connection reads (16 MiB)
//
// No real-time ceiling: on a busy machine the kit's niced worker gets
// little CPU and each commit waits on the disk, so a wall-clock bound is
// reached by load. A watchdog thread ends the process when it stops getting
// on instead: when its CPU time passes a bound far above what the heaviest
// case spends (a spin), or when for minutes it spent under a second of CPU
// and read and wrote next to nothing (a wait that never ends). It runs on its own
// thread, so it ends the process even while the main thread waits on a
// worker that hangs.

#include "LoopbackEndpoints.h"
#include "ProgressWait.h"
#include "kit/core/LaunchArguments.h"
#include "kit/core/LibraryHeaps.h"
#include "kit/core/Logger.h"
#include "kit/core/OperationMemory.h"
#include "kit/core/network/Network.h"
#include "kit/measurement/controller/MSRMeasurement.h"
#include "kit/measurement/controller/measurement/MSREventEntry.h"
#include "kit/measurement/controller/measurement/MSRMeasurementUploader.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "kit/measurement/support/MSRScheduler.h"
#include "kit/measurement/support/MSRStoreLimits.h"
#include "platform/concurrency/Timers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

namespace {

using kit::measurement::MSRMeasurement;

void onWorkerQueue(MSRMeasurement& controller, const std::function<void()>& block) {
    controller.scheduler().dispatchSyncOnWorkerQueueBlockID("child", block);
}

// CPU seconds of the whole process. The heaviest case the tests plant
// (1,000 events each passing 1,000 filters) spends some 12 s, a sanitizer
// build a few times that: only a spin reaches this.
constexpr long kCpuCeilingSeconds = 600;

// Ends the process when it stops getting on: past the CPU ceiling, or after
// the watch's stall (no CPU to speak of and nothing read or written: a
// commit waiting on the disk has written its pages) with nothing done. Only
// a wait that never ends reaches it.
[[noreturn]] void watchProgress() {
    auto watch = platform::testing::watchOthers("the upload child", std::chrono::seconds(kCpuCeilingSeconds));
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (const std::string why = watch.gaveUp(); !why.empty()) {
            std::fprintf(stderr, "%s\n", why.c_str());
            std::fflush(nullptr);
            std::_Exit(1);
        }
    }
}

// Ends the process with `status` once the kit's lines so far are written:
// the logger writes them on a thread of its own, which on a busy machine
// may lag behind the end. Static destructors do not run: the shared
// controller and its queues live to the end.
[[noreturn]] void leave(int status) {
    kit::LMULoggerFlush();
    std::fflush(nullptr);
    std::_Exit(status);
}

// Sets the bound an option names; false for an option it does not know.
bool setBound(std::string_view option, kit::measurement::MSRStoreLimits& limits) {
    const std::size_t equals = option.find('=');
    if (equals == std::string_view::npos) {
        return false;
    }
    const std::string_view name = option.substr(0, equals);
    const std::size_t bytes = std::stoull(std::string(option.substr(equals + 1)));
    if (name == "--operation-budget") {
        kit::setOperationMemoryBudget(bytes);
    } else if (name == "--queued-bundle-cap") {
        limits.queuedBundleSize = bytes;
    } else if (name == "--raw-event-cap") {
        limits.rawEventSize = bytes;
    } else if (name == "--configuration-cap") {
        limits.storedConfigurationSize = bytes;
    } else if (name == "--value-length") {
        limits.largestStoredValue = static_cast<int>(bytes);
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    kit::chargeLibraryHeaps();
    kit::measurement::MSRStoreLimits limits;
    int next = 1;
    for (; next < argc && std::string_view(argv[next]).starts_with("--"); ++next) {
        if (!setBound(argv[next], limits)) {
            std::fprintf(stderr, "unknown option %s\n", argv[next]);
            return 2;
        }
    }
    kit::measurement::MSRSetStoreLimits(limits);
    argv += next - 1;
    argc -= next - 1;
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: kit-upload-child [OPTION...] SERVICE-URL FIRST-SEQ COUNT [HOURS]\n");
        return 2;
    }
    const std::string service = argv[1];
    const long first = std::stol(argv[2]);
    const long count = std::stol(argv[3]);
    // Hours of its clock left: far past the longest retry and backoff waits.
    long hoursLeft = argc == 5 ? std::stol(argv[4]) : 1000;
    kit::setLaunchArguments({"kit-upload-child"});
    std::thread(watchProgress).detach();

    kit::testing::useLoopbackMeasurementService(service);
    auto network = kit::LMUNetwork::initWithReachabilityHost("127.0.0.1");
    if (network != nullptr) {
        (void)platform::testing::eventuallyWhileWorking([&] { return network->isNetworkConnected(); });
    }
    if (network == nullptr || !network->isNetworkConnected()) {
        std::fprintf(stderr, "no network\n");
        return 1;
    }

    static platform::TestClock clock(std::chrono::system_clock::now(), std::chrono::hours(1));
    kit::measurement::MSRMeasurementEnvironment environment;
    environment.clock = &clock;
    environment.network = network;
    kit::measurement::MSRMeasurementStartOptions options;
    options.appID = "1:1234567890:linux:child";
    auto controller = MSRMeasurement::initializeSharedInstance(options, environment);
    if (controller == nullptr) {
        std::fprintf(stderr, "no controller\n");
        return 1;
    }
    onWorkerQueue(*controller, [] {});
    bool opened = false;
    onWorkerQueue(*controller, [&] { opened = controller->database() != nullptr; });
    if (!opened) {
        // The controller runs on without a store; what kept it closed is
        // the store's own error, which a second opening gives again.
        auto store = kit::measurement::MSRDatabase::initWithDatabaseName(kit::measurement::kMSRDatabaseFileName,
                                                                         controller->persistedConfig(), clock);
        std::fprintf(stderr, "the store could not open: %s\n",
                     store ? "it opened at the second try" : store.error().what());
        leave(1);
    }

    if (std::getenv("KIT_UPLOAD_CHILD_SESSION") != nullptr) {
        const double now = std::chrono::duration<double>(clock.now().time_since_epoch()).count();
        controller->eventEntry().logEvent(kit::measurement::MSREvent::initWithOrigin(
            "auto", false, "_s", now, 0,
            {{"_sid", platform::Value(static_cast<std::int64_t>(now))}, {"_sno", platform::Value(std::int64_t{1})}}));
    }
    for (long seq = first; seq < first + count; ++seq) {
        const double now = std::chrono::duration<double>(clock.now().time_since_epoch()).count();
        controller->eventEntry().logEvent(kit::measurement::MSREvent::initWithOrigin(
            "app", true, "seq_event", now, 0, {{"seq", platform::Value(std::int64_t{seq})}}));
    }
    onWorkerQueue(*controller, [] {});

    for (;;) {
        bool done = false;
        onWorkerQueue(*controller, [&] {
            auto& database = *controller->database();
            const auto rawEmpty = database.isRawEventsTableEmpty();
            const auto queueEmpty = database.isQueuedBundleTableEmpty();
            done =
                rawEmpty && *rawEmpty && queueEmpty && *queueEmpty && !controller->uploader().isNetworkRequestPending();
        });
        if (done) {
            leave(0);
        }
        // Real time for the service to answer, test time for the waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        bool pending = false;
        onWorkerQueue(*controller, [&] { pending = controller->uploader().isNetworkRequestPending(); });
        if (!pending) {
            if (hoursLeft <= 0) {
                break;
            }
            clock.advance(std::chrono::hours(1));
            --hoursLeft;
        }
    }
    std::fprintf(stderr, "still uploading after the hours given\n");
    leave(1);
}
