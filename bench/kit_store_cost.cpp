// What the engine's store costs as it fills, on tmpfs:
//   - an event's write (a click through the write pipeline) at 1,000 stored
//     events and at 100,000, the default maxEventsStored, where each write
//     deletes the oldest row; its time, the worker's CPU time and SQLite's
//     steps (the statements' virtual machine steps);
//   - a session's start over 100,000 stored events in the order a store
//     that never uploaded has them: the first open the oldest row, every
//     later event written under metadata that already holds its session,
//     so that nothing needs writing but the session's own ten events;
//   - new default parameters over 100,000 stored events, when the
//     application has logged nothing in this run (the stored events are
//     all older than the engine's start).
//
//   BENCH_STORED=N   another count for the full store (at least 2,000)

#include "BenchTiming.h"
#include "KitBenchWorld.h"
#include "QuietMeasurement.h"

#include "kit.h"
#include "kit/core/LaunchArguments.h"
#include "kit/core/LibraryHeaps.h"
#include "kit/core/Logger.h"
#include "kit/measurement/controller/MSRAnalytics.h"
#include "kit/measurement/controller/MSRControllerServices.h"
#include "kit/measurement/controller/MSRMeasurement.h"
#include "kit/measurement/controller/measurement/MSREventEntry.h"
#include "kit/measurement/controller/measurement/MSREventWritePipeline.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSRScheduler.h"
#include "kit/measurement/support/MSRSqliteStore.h"
#include "platform/Log.h"
#include "platform/Value.h"
#include "platform/concurrency/SerialQueue.h"

#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::Value;
using namespace kit::measurement;

using bench::DiscardSink;
using bench::fail;

constexpr long kSmallStore = 1000;
constexpr int kWrites = 200;
constexpr long kSessionEvents = 10;

long fullStore() {
    const char* text = std::getenv("BENCH_STORED");
    const long asked = text != nullptr ? std::atol(text) : 0;
    return asked >= 2 * kSmallStore ? asked : 100000;
}

// The process's: the worker is the only thread at work while it is read.
double processCPUSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double threadCPUSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The steps SQLite's statements on `handle` took since the last call.
long takeSteps(sqlite3* handle) {
    long steps = 0;
    for (sqlite3_stmt* statement = sqlite3_next_stmt(handle, nullptr); statement != nullptr;
         statement = sqlite3_next_stmt(handle, statement)) {
        steps += sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_VM_STEP, 1);
    }
    return steps;
}

std::optional<MSREvent> click(long index, double timestamp) {
    return MSREvent::initWithOrigin("app", true, "generate_click", timestamp, 0,
                                    {{"file_type", MSRObject(MSRValue::initWithString("pdf"))},
                                     {"sequence", MSRObject(MSRValue::initWithInt64(index))},
                                     {"note", MSRObject(MSRValue::initWithString(std::string(90, 'n')))}});
}

struct Cost {
    double milliseconds = 0;
    double cpuMilliseconds = 0;
    double steps = 0;
};

class World {
public:
    World() {
        kit::chargeLibraryHeaps();
        root_ = bench::prepareKitWorld("store-cost");
        kit::setLaunchArguments({"bench-kit-store-cost"});
        kit::LMULoggerInstallSink(std::make_shared<DiscardSink>());
        auto mainQueue = std::make_shared<platform::SerialQueue>("BenchMainQueue");
        platform::MainQueue::install(mainQueue);
        MeasurementServices::install(std::make_shared<bench::EngineServices>());
        MSRAnalytics::installSeams({MSRMeasurement::makeFactory(), nullptr, nullptr, nullptr, nullptr});
        context_ = kit::configure();
        for (int attempt = 0; attempt < 5000; ++attempt) {
            const auto controller = MSRMeasurement::sharedInstance();
            if (controller != nullptr && controller->didInitializeComponents()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        controller_ = MSRMeasurement::sharedInstance();
        if (controller_ == nullptr || !controller_->didInitializeComponents()) {
            fail("engine start");
        }
    }

    MSRMeasurement& controller() { return *controller_; }
    MSRDatabase& database() { return *controller_->database(); }
    sqlite3* handle() { return database().sqliteStore().sqliteHandle(); }

    void onWorker(const std::function<void()>& block) {
        controller_->scheduler().dispatchSyncOnWorkerQueueBlockID("bench", block);
    }

    long storedCount() {
        long count = 0;
        onWorker([&] {
            const auto rows = database().sqliteStore().rowCountForTableWithName("raw_events");
            count = rows ? static_cast<long>(*rows) : -1;
        });
        return count;
    }

    // Older clicks under `fingerprint` up to `count` stored events, in one
    // transaction; the n-th stamped `firstTimestamp` + n / 100.
    void plantUpTo(long count, std::int64_t fingerprint, double firstTimestamp) {
        const long already = storedCount();
        bool planted = false;
        onWorker([&] {
            planted = static_cast<bool>(database().performTransaction([&] {
                for (long index = 0; index < count - already; ++index) {
                    auto event = click(index, firstTimestamp + static_cast<double>(index) / 100);
                    if (!event || !database().insertRawEvent(*event, fingerprint, false)) {
                        return false;
                    }
                }
                return true;
            }));
        });
        if (!planted) {
            fail("planting the store");
        }
    }

    // The median cost of one click's write through the pipeline.
    Cost writeCost() {
        std::vector<double> wall;
        std::vector<double> cpu;
        std::vector<double> steps;
        onWorker([&] {
            // Once, so that the statements are prepared and kept.
            auto first = click(-1, static_cast<double>(std::time(nullptr)));
            controller_->writePipeline().handleEventOnWorkerQueue(*first);
            for (int index = 0; index < kWrites; ++index) {
                auto event = click(index, static_cast<double>(std::time(nullptr)));
                takeSteps(handle());
                const double cpuBefore = threadCPUSeconds();
                wall.push_back(
                    bench::secondsFor([&] { controller_->writePipeline().handleEventOnWorkerQueue(*event); }));
                cpu.push_back(threadCPUSeconds() - cpuBefore);
                steps.push_back(static_cast<double>(takeSteps(handle())));
            }
        });
        const auto median = [](std::vector<double> values) {
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        return {median(wall) * 1000.0, median(cpu) * 1000.0, median(steps)};
    }

private:
    std::filesystem::path root_;
    decltype(kit::configure()) context_;
    std::shared_ptr<MSRMeasurement> controller_;
};

void printCost(const char* label, const Cost& cost) {
    std::printf("  %-34s %8.3f ms  %8.3f ms CPU  %9.0f SQLite steps\n", label, cost.milliseconds, cost.cpuMilliseconds,
                cost.steps);
}

}  // namespace

int main() {
    const long stored = fullStore();
    World world;
    const std::int64_t kSessionID = static_cast<std::int64_t>(std::time(nullptr));

    // The first open the engine stored as it started becomes the oldest
    // event of a store two days old.
    world.onWorker([&] {
        if (!world.database().sqliteStore().executeSQL(
                "UPDATE raw_events SET timestamp = " + std::to_string(kSessionID - 2 * 86400) + " WHERE name = '_f'")) {
            fail("dating the first open");
        }
    });
    // The earlier sessions' metadata, as the pipeline writes it while a
    // session is on.
    std::int64_t inSession = 0;
    world.onWorker([&] {
        auto session = MSRUserAttribute::initWithOrigin("auto", "_sid", MSRValue::initWithInt64(kSessionID - 86400),
                                                        static_cast<double>(kSessionID - 86400));
        if (!session || !world.database().updateUserAttribute(*session)) {
            fail("the earlier session");
        }
        auto seed = click(-2, static_cast<double>(kSessionID - 86400));
        world.controller().writePipeline().writeEventOnWorkerQueue(*seed);
        auto fingerprint = world.database().sqliteStore().numberForQuery(
            "SELECT metadata_fingerprint FROM raw_events ORDER BY rowid DESC LIMIT 1", {});
        if (!fingerprint || !*fingerprint || !(*fingerprint)->asInteger()) {
            fail("the earlier session's metadata");
        }
        inSession = *(*fingerprint)->asInteger();
    });

    std::printf("kit store cost (tmpfs): medians of %d clicks' writes through the write pipeline\n", kWrites);
    world.plantUpTo(kSmallStore, inSession, static_cast<double>(kSessionID - 86400));
    printCost("an event's write at 1,000 stored:", world.writeCost());
    world.plantUpTo(stored, inSession, static_cast<double>(kSessionID - 86400));
    char label[64];
    std::snprintf(label, sizeof label, "an event's write at %ld stored:", stored);
    printCost(label, world.writeCost());
    std::printf("  stored after the writes:           %8ld\n", world.storedCount());

    // Default parameters while the application has logged nothing in this
    // run: the clicks written above are dated now, so they go first.
    world.onWorker([&] {
        if (!world.database().sqliteStore().executeSQL(
                "UPDATE raw_events SET timestamp = " + std::to_string(kSessionID - 3600) +
                " WHERE timestamp >= " + std::to_string(kSessionID - 60))) {
            fail("dating the clicks");
        }
    });
    double defaultsCPU = 0;
    double defaultsWall = 0;
    {
        double cpuBefore = 0;
        const auto started = std::chrono::steady_clock::now();
        world.onWorker([&] { cpuBefore = processCPUSeconds(); });
        world.controller().eventEntry().setDefaultEventParameters(
            Value::Dictionary{{"theme", Value(std::string("dark"))}});
        world.onWorker([&] { defaultsCPU = processCPUSeconds() - cpuBefore; });
        defaultsWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    std::printf("  new default parameters over %ld:  %8.1f ms  %8.1f ms CPU (process)\n", world.storedCount(),
                defaultsWall * 1000.0, defaultsCPU * 1000.0);

    // The session's own events, then its start. The cap took the first
    // open with the oldest rows: the oldest row left becomes it again.
    bool planted = false;
    world.onWorker([&] {
        planted = static_cast<bool>(world.database().performTransaction([&] {
            if (!world.database().sqliteStore().executeSQL(
                    "UPDATE raw_events SET name = '_f', timestamp = " + std::to_string(kSessionID - 2 * 86400) +
                    " WHERE rowid = (SELECT min(rowid) FROM raw_events)")) {
                return false;
            }
            if (!world.database().sqliteStore().executeSQL(
                    "DELETE FROM raw_events WHERE rowid IN (SELECT rowid FROM raw_events WHERE name != '_f' ORDER BY "
                    "rowid LIMIT " +
                    std::to_string(kSessionEvents) + ")")) {
                return false;
            }
            for (long index = 0; index < kSessionEvents; ++index) {
                auto event = click(index, static_cast<double>(kSessionID) + 1 + static_cast<double>(index));
                if (!event || !world.database().insertRawEvent(*event, 4242, false)) {
                    return false;
                }
            }
            return true;
        }));
    });
    if (!planted) {
        fail("the session's events");
    }
    const auto sessionStart = MSREvent::initWithOrigin(
        "auto", false, "_s", static_cast<double>(kSessionID), 0,
        {{"_sid", MSRObject(MSRValue::initWithInt64(kSessionID))}, {"_sno", MSRObject(MSRValue::initWithInt64(2))}});
    Cost session;
    world.onWorker([&] {
        takeSteps(world.handle());
        const double cpuBefore = threadCPUSeconds();
        session.milliseconds =
            bench::secondsFor([&] { world.controller().writePipeline().handleEventOnWorkerQueue(*sessionStart); }) *
            1000.0;
        session.cpuMilliseconds = (threadCPUSeconds() - cpuBefore) * 1000.0;
        session.steps = static_cast<double>(takeSteps(world.handle()));
    });
    long backfilled = 0;
    world.onWorker([&] {
        auto count = world.database().sqliteStore().numberForQuery(
            "SELECT count(*) FROM raw_events WHERE metadata_fingerprint = 4242 AND instr(data, CAST('_sid' AS BLOB))",
            {});
        backfilled = count && *count ? static_cast<long>((*count)->asInteger().value_or(0)) : -1;
    });
    std::snprintf(label, sizeof label, "a session's start over %ld:", world.storedCount());
    printCost(label, session);
    std::printf("  the session's events backfilled:   %8ld    (expected %ld)\n", backfilled, kSessionEvents);
    // The session's backfill again, now that nothing needs writing. The
    // start's write took the first open, the oldest row, to stay under
    // the cap: the oldest row left becomes it again.
    Cost again;
    world.onWorker([&] {
        if (!world.database().sqliteStore().executeSQL(
                "UPDATE raw_events SET name = '_f', timestamp = " + std::to_string(kSessionID - 2 * 86400) +
                " WHERE rowid = (SELECT min(rowid) FROM raw_events)")) {
            fail("the first open again");
        }
        takeSteps(world.handle());
        const double cpuBefore = threadCPUSeconds();
        again.milliseconds =
            bench::secondsFor([&] { world.controller().eventEntry().backfillSessionID(kSessionID, 2); }) * 1000.0;
        again.cpuMilliseconds = (threadCPUSeconds() - cpuBefore) * 1000.0;
        again.steps = static_cast<double>(takeSteps(world.handle()));
    });
    printCost("its backfill, nothing to write:", again);
    return 0;
}
