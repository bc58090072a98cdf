// A session's start over a full store: 100,000 stored raw events (the
// default maxEventsStored): 10 of the new session's, those the engine
// wrote as it started, and the rest from earlier sessions, on tmpfs. The engine writes the session-start event "_s" as
// the write pipeline does, which backfills the session into the stored events of the session. Prints that write's time
// and CPU time on the worker, and the process's peak resident memory over it (its peak reset just before).
//
//   BENCH_STORED=N   another count of stored events (at least 1,000)
//   BENCH_NO_FIRST_OPEN=1   deletes the first open the engine stored, so
//                     that the look for one passes every stored row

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
#include "kit/measurement/controller/measurement/MSREventWritePipeline.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSRScheduler.h"
#include "kit/measurement/support/MSRSqliteStore.h"
#include "platform/Log.h"
#include "platform/Value.h"
#include "platform/concurrency/SerialQueue.h"

#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using platform::Value;
using namespace kit::measurement;

constexpr long kSessionEvents = 10;

long storedCount() {
    const char* text = std::getenv("BENCH_STORED");
    const long asked = text != nullptr ? std::atol(text) : 0;
    return asked >= 1000 ? asked : 100000;
}

using bench::DiscardSink;
using bench::fail;

double threadCPUSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Linux resets the peak resident size (VmHWM) on "5" to clear_refs.
bool resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

// Megabytes in the line of /proc/self/status that starts with `field`.
double statusMegabytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0) {
            return std::atof(line.c_str() + length) / 1024.0;
        }
    }
    return 0;
}

double peakResidentSinceReset() { return statusMegabytes("VmHWM:"); }

double residentNow() { return statusMegabytes("VmRSS:"); }

// A click as the program logs it, with a note as long as a file name's path.
std::optional<MSREvent> storedEvent(const std::string& name, long index, double timestamp) {
    return MSREvent::initWithOrigin("app", true, name, timestamp, 0,
                                    {{"file_type", MSRObject(MSRValue::initWithString("pdf"))},
                                     {"app_version", MSRObject(MSRValue::initWithString("1.0"))},
                                     {"sequence", MSRObject(MSRValue::initWithInt64(index))},
                                     {"note", MSRObject(MSRValue::initWithString(std::string(90, 'n')))}});
}

}  // namespace

int main() {
    kit::chargeLibraryHeaps();
    const long stored = storedCount();
    const std::filesystem::path root = bench::prepareKitWorld("session");

    kit::setLaunchArguments({"bench-kit-session-start"});
    kit::LMULoggerInstallSink(std::make_shared<DiscardSink>());
    auto mainQueue = std::make_shared<platform::SerialQueue>("BenchMainQueue");
    platform::MainQueue::install(mainQueue);
    MeasurementServices::install(std::make_shared<bench::EngineServices>());
    MSRAnalytics::installSeams({MSRMeasurement::makeFactory(), nullptr, nullptr, nullptr, nullptr});
    const auto context = kit::configure();
    for (int attempt = 0; attempt < 5000; ++attempt) {
        const auto controller = MSRMeasurement::sharedInstance();
        if (controller != nullptr && controller->didInitializeComponents()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto controller = MSRMeasurement::sharedInstance();
    if (controller == nullptr || !controller->didInitializeComponents()) {
        fail("engine start");
    }

    // The session starts now (its ID is its start's time, as the engine's
    // own would be), after the first open the engine stored as it started,
    // from which on its events are backfilled. The earlier sessions' events, then the new one's, in
    // one transaction, up to the store's count with those already there.
    const std::int64_t kSessionID = static_cast<std::int64_t>(std::time(nullptr));
    bool planted = false;
    long earlier = 0;
    controller->scheduler().dispatchSyncOnWorkerQueueBlockID("bench", [&] {
        MSRDatabase& database = *controller->database();
        const auto already = database.sqliteStore().rowCountForTableWithName("raw_events");
        if (!already) {
            return;
        }
        earlier = stored - kSessionEvents - static_cast<long>(*already);
        planted = static_cast<bool>(database.performTransaction([&] {
            if (std::getenv("BENCH_NO_FIRST_OPEN") != nullptr &&
                !database.sqliteStore().executeSQL("DELETE FROM raw_events WHERE name = '_f'")) {
                return false;
            }
            for (long index = 0; index < earlier; ++index) {
                auto event = storedEvent("generate_click", index,
                                         static_cast<double>(kSessionID) - 86400.0 + static_cast<double>(index) / 100);
                if (!event || !database.insertRawEvent(*event, 4242, false)) {
                    return false;
                }
            }
            for (long index = 0; index < kSessionEvents; ++index) {
                auto event = storedEvent("generate_click", index, static_cast<double>(kSessionID) + 1 + index);
                if (!event || !database.insertRawEvent(*event, 4242, false)) {
                    return false;
                }
            }
            return true;
        }));
    });
    if (!planted) {
        fail("planting the store");
    }
    const auto sessionStart = MSREvent::initWithOrigin(
        "auto", false, "_s", static_cast<double>(kSessionID), 0,
        {{"_sid", MSRObject(MSRValue::initWithInt64(kSessionID))}, {"_sno", MSRObject(MSRValue::initWithInt64(2))}});
    if (!sessionStart) {
        fail("session start event");
    }

    const double before = residentNow();
    const bool reset = resetPeakResident();
    double cpu = 0;
    double seconds = 0;
    controller->scheduler().dispatchSyncOnWorkerQueueBlockID("bench", [&] {
        const double cpuBefore = threadCPUSeconds();
        seconds = bench::secondsFor([&] { controller->writePipeline().handleEventOnWorkerQueue(*sessionStart); });
        cpu = threadCPUSeconds() - cpuBefore;
    });
    const double peak = reset ? peakResidentSinceReset() : bench::peakResidentMegabytes();

    long backfilled = 0;
    controller->scheduler().dispatchSyncOnWorkerQueueBlockID("bench", [&] {
        sqlite3* reader = nullptr;
        if (sqlite3_open_v2(controller->database()->databasePath().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_stmt* count = nullptr;
            if (sqlite3_prepare_v2(reader,
                                   "SELECT count(*) FROM raw_events WHERE name = 'generate_click' AND "
                                   "instr(data, CAST('_sid' AS BLOB))",
                                   -1, &count, nullptr) == SQLITE_OK &&
                sqlite3_step(count) == SQLITE_ROW) {
                backfilled = static_cast<long>(sqlite3_column_int64(count, 0));
            }
            sqlite3_finalize(count);
        }
        sqlite3_close(reader);
    });

    std::printf(
        "kit session start: \"_s\" written over %ld stored events, %ld of earlier sessions and %ld of its own "
        "(tmpfs)\n",
        stored, earlier, kSessionEvents);
    std::printf("  write time:            %8.1f ms\n", seconds * 1000.0);
    std::printf("  write CPU (worker):    %8.1f ms\n", cpu * 1000.0);
    std::printf("  peak RSS over it:      %8.1f MB   (%.1f MB before it%s)\n", peak, before,
                reset ? "" : "; peak of the whole process");
    std::printf("  clicks backfilled:     %8ld    (expected %ld)\n", backfilled, kSessionEvents);

    MSRAnalytics::waitUntilIdleForTesting();
    mainQueue->sync([] {});
    std::filesystem::remove_all(root);
    std::fflush(stdout);
    std::_Exit(backfilled == kSessionEvents ? 0 : 1);
}
