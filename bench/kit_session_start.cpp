// A session's start over a store of 1,000 and over a full one of 100,000
// stored raw events (the default maxEventsStored), on tmpfs: the first open
// oldest, then the earlier sessions' events, then 10 of the new session's.
// Each count with the first open kept and with it gone (as the cap deletes
// the oldest row), with row IDs in order and with gaps. The engine writes
// the session-start event "_s" as the write pipeline does, which backfills
// the session into the stored events of the session. Prints that write's
// time and CPU time on the worker (the least of three), the difference
// each case's CPU makes over 1,000 stored, and the process's peak resident
// memory over the large ones.
//
//   BENCH_STORED=N   another count for the full store (at least 1,000)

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

#include <algorithm>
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
    // own would be); the first open just before it, and the earlier
    // sessions' events a day before, so that only the session's are
    // backfilled whether the start is the first open or 15 s before the
    // session ID. One row fewer than the count: the write brings the store
    // to it without the cap deleting a row.
    // Each run's session is one of its own, an hour after the last.
    const std::int64_t kFirstSessionID = static_cast<std::int64_t>(std::time(nullptr));
    MSRDatabase& database = *controller->database();
    const auto plant = [&](std::int64_t sessionID, long count, bool firstOpenKept, bool gaps) {
        bool planted = false;
        controller->scheduler().dispatchSyncOnWorkerQueueBlockID("bench", [&] {
            planted = static_cast<bool>(database.performTransaction([&] {
                if (!database.sqliteStore().executeSQL("DELETE FROM raw_events")) {
                    return false;
                }
                auto firstOpen = MSREvent::initWithOrigin("auto", false, "_f", static_cast<double>(sessionID) - 10, 0,
                                                          {{"_fi", MSRObject(MSRValue::initWithInt64(1))}});
                auto firstOpenRow = firstOpen ? database.insertRawEvent(*firstOpen, 4242, false)
                                              : platform::Expected<std::int64_t>(std::int64_t{-1});
                if (!firstOpenRow || *firstOpenRow < 0) {
                    return false;
                }
                const long earlier = count - 1 - kSessionEvents - 1;
                for (long index = 0; index < earlier; ++index) {
                    auto event =
                        storedEvent("generate_click", index,
                                    static_cast<double>(sessionID) - 86400.0 + static_cast<double>(index) / 100);
                    if (!event || !database.insertRawEvent(*event, 4242, false)) {
                        return false;
                    }
                }
                for (long index = 0; index < kSessionEvents; ++index) {
                    auto event = storedEvent("generate_click", index, static_cast<double>(sessionID) + 1 + index);
                    if (!event || !database.insertRawEvent(*event, 4242, false)) {
                        return false;
                    }
                }
                if (!firstOpenKept && !database.sqliteStore().executeSQL("DELETE FROM raw_events WHERE rowid = " +
                                                                         std::to_string(*firstOpenRow))) {
                    return false;
                }
                // Row IDs 7 apart, in the same order.
                return !gaps || (database.sqliteStore().executeSQL("UPDATE raw_events SET rowid = -7 * rowid") &&
                                 database.sqliteStore().executeSQL("UPDATE raw_events SET rowid = -rowid"));
            }));
        });
        if (!planted) {
            fail("planting the store");
        }
    };
    const auto sessionStartOf = [](std::int64_t sessionID, std::int64_t number) {
        auto event = MSREvent::initWithOrigin("auto", false, "_s", static_cast<double>(sessionID), 0,
                                              {{"_sid", MSRObject(MSRValue::initWithInt64(sessionID))},
                                               {"_sno", MSRObject(MSRValue::initWithInt64(number))}});
        if (!event) {
            fail("session start event");
        }
        return std::move(*event);
    };
    const auto backfilledClicks = [&] {
        long backfilled = 0;
        controller->scheduler().dispatchSyncOnWorkerQueueBlockID("bench", [&] {
            sqlite3* reader = nullptr;
            if (sqlite3_open_v2(database.databasePath().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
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
        return backfilled;
    };

    struct Case {
        const char* firstOpen;
        const char* rowIDs;
        bool firstOpenKept;
        bool gaps;
    };
    constexpr Case kCases[] = {{"kept", "in order", true, false},
                               {"gone", "in order", false, false},
                               {"kept", "with gaps", true, true},
                               {"gone", "with gaps", false, true}};
    constexpr int kRuns = 3;
    struct Figures {
        double seconds = 1e9;
        double cpu = 1e9;
        double peak = 0;
        long backfilled = 0;
    };
    const long counts[] = {1000, stored};
    Figures figures[2][4];
    bool allBackfilled = true;
    for (int size = 0; size < 2; ++size) {
        for (int kind = 0; kind < 4; ++kind) {
            Figures& figure = figures[size][kind];
            for (int run = 0; run < kRuns; ++run) {
                const std::int64_t number = 2 + (size * 4 + kind) * kRuns + run;
                const std::int64_t sessionID = kFirstSessionID + (number - 2) * 3600;
                plant(sessionID, counts[size], kCases[kind].firstOpenKept, kCases[kind].gaps);
                const MSREvent sessionStart = sessionStartOf(sessionID, number);
                const bool reset = resetPeakResident();
                double cpu = 0;
                double seconds = 0;
                controller->scheduler().dispatchSyncOnWorkerQueueBlockID("bench", [&] {
                    const double cpuBefore = threadCPUSeconds();
                    seconds =
                        bench::secondsFor([&] { controller->writePipeline().handleEventOnWorkerQueue(sessionStart); });
                    cpu = threadCPUSeconds() - cpuBefore;
                });
                figure.peak = std::max(figure.peak, reset ? peakResidentSinceReset() : bench::peakResidentMegabytes());
                figure.seconds = std::min(figure.seconds, seconds);
                figure.cpu = std::min(figure.cpu, cpu);
                figure.backfilled = backfilledClicks();
                allBackfilled = allBackfilled && figure.backfilled == kSessionEvents;
            }
        }
    }

    std::printf(
        "kit session start: \"_s\" written over a store, its own %ld clicks among the last (tmpfs; least of "
        "%d runs)\n",
        kSessionEvents, kRuns);
    std::printf("  %-8s %-11s %-10s %10s %10s %10s %10s %8s\n", "stored", "first open", "row IDs", "write ms", "CPU ms",
                "CPU +ms", "peak MB", "backfill");
    for (int size = 0; size < 2; ++size) {
        for (int kind = 0; kind < 4; ++kind) {
            const Figures& figure = figures[size][kind];
            std::printf("  %-8ld %-11s %-10s %10.1f %10.1f %10.1f %10.1f %5ld/%ld\n", counts[size],
                        kCases[kind].firstOpen, kCases[kind].rowIDs, figure.seconds * 1000.0, figure.cpu * 1000.0,
                        (figure.cpu - figures[0][kind].cpu) * 1000.0, figure.peak, figure.backfilled, kSessionEvents);
        }
    }
    std::printf("  (CPU +ms: the worker CPU over that of the same case at %ld stored)\n", counts[0]);

    MSRAnalytics::waitUntilIdleForTesting();
    mainQueue->sync([] {});
    std::filesystem::remove_all(root);
    std::fflush(stdout);
    std::_Exit(allBackfilled ? 0 : 1);
}
