/*
 * Sets up what the kit's engine benchmarks run against. A failed step ends the process through
 * fail. EngineServices forwards each query and each event write to whatever shared MSRMeasurement
 * instance exists at that moment. prepareKitWorld builds a fresh folder tree on /dev/shm and
 * points this process's HOME, XDG folders, resources and locale at it, so it has to run before
 * anything reads those variables.
 */
#pragma once

#include "kit/measurement/controller/MSRControllerServices.h"
#include "kit/measurement/controller/MSRMeasurement.h"
#include "kit/measurement/controller/measurement/MSREventWritePipeline.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSRScheduler.h"
#include "platform/Value.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

// What the kit's engine benchmarks start from: the controller's services as
// the started engine answers them, and a home, XDG folders and an
// application bundle on tmpfs.
namespace bench {

// Prints "<what> failed" to stderr and exits with status 1, so callers need no path that continues
// after a failed step.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
}

// The engine's store, worker queue and write entries, so conditional
// properties run for real.
class EngineServices final : public kit::measurement::MSRControllerServices {
public:
    // Each member fetches the shared instance again on every call, so before the engine exists
    // these answer false or null, or drop the event.
    bool isEnabled() override { return controller() != nullptr && controller()->isEnabled(); }
    kit::measurement::MSRDatabase* database() override {
        return controller() != nullptr ? controller()->database() : nullptr;
    }
    kit::measurement::MSRScheduler* scheduler() override {
        return controller() != nullptr ? &controller()->scheduler() : nullptr;
    }
    void writeEventOnWorkerQueue(const kit::measurement::MSREvent& event) override {
        // Holding the shared_ptr in `engine` keeps the controller alive for the whole forwarded
        // write.
        if (const auto engine = controller()) {
            engine->writePipeline().writeEventOnWorkerQueue(event);
        }
    }
    void writeFilteredEventOnWorkerQueue(const kit::measurement::MSREvent& event) override {
        if (const auto engine = controller()) {
            engine->writePipeline().writeFilteredEventOnWorkerQueue(event);
        }
    }

private:
    static std::shared_ptr<kit::measurement::MSRMeasurement> controller() {
        return kit::measurement::MSRMeasurement::sharedInstance();
    }
};

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    // Binary mode writes the text byte for byte; a failure to open or write is not reported.
    std::ofstream(path, std::ios::binary) << text;
}

// The process's home, XDG folders and bundle under /dev/shm, named after
// the benchmark and the process; returns the folder that holds them.
inline std::filesystem::path prepareKitWorld(std::string_view benchmark) {
    using platform::Value;
    // The process id keeps concurrent runs apart: benchmark "events" in process 4242 gives
    // /dev/shm/stubforge-bench-events-4242.
    const std::filesystem::path root = std::filesystem::path("/dev/shm") /
                                       ("stubforge-bench-" + std::string(benchmark) + "-" + std::to_string(getpid()));
    // Clearing first stops a leftover tree with the same name from carrying state into this run.
    std::filesystem::remove_all(root);
    const auto bundle = root / "bundle";
    std::filesystem::create_directories(bundle);
    // Overwrite flag 1 replaces inherited values; only the bundle folder is created here, not
    // data, config or cache.
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("STUBFORGE_RESOURCES", bundle.c_str(), 1);
    setenv("LANG", "en_US.UTF-8", 1);
    writeText(bundle / "Info.plist", Value(Value::Dictionary{{"CFBundleIdentifier", Value("org.stubforge.bench")},
                                                             {"CFBundleShortVersionString", Value("1.0")}})
                                         .toXmlPlist());
    // API_KEY is "A" plus 38 'b' characters, 39 in all.
    writeText(bundle / "LumenService-Info.plist",
              Value(Value::Dictionary{{"LUMEN_APP_ID", Value("1:1234567890:ios:abcdef0123456789")},
                                      {"BUNDLE_ID", Value("org.stubforge.bench")},
                                      {"API_KEY", Value("A" + std::string(38, 'b'))},
                                      {"GCM_SENDER_ID", Value("1234567890")},
                                      {"PROJECT_ID", Value("bench")}})
                  .toXmlPlist());
    // Returns the root rather than the bundle, so one remove_all clears everything made here.
    return root;
}

}  // namespace bench
