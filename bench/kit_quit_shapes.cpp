// The quit of the program whole (stubforge-window-run "generate-then-wait",
// offscreen, the analytics debug switch on) over stores planted with what
// keeps the analytics worker busy for long:
//   A: 25 user properties of 36 "a"s, each with 40 costly filters
//      "(a|aa)+c<i>" (100 audiences of 10 filters), planted after a first
//      launch; the quit comes 8 s after the window is shown, while the
//      click's bundling run is in its property passes;
//   B: 100,000 raw events of 2.6 KB under a CHECK on raw_events, which the
//      opening rebuilds; the quit comes 10 s after the launch, during it.
// For each, over three such launches in a row: the time from the quit to the
// end of the process, the clicks stored (in the store the next launch opens)
// and sent to a loopback service that takes every batch, the peak RSS and the
// CPU the process took.
// BENCH_ONLY_A set runs shape A alone; BENCH_KEEP set keeps each folder with
// the program's logs ("last.log").

#include "LoopbackEndpoints.h"
#include "LoopbackHttpServer.h"
#include "WindowRunChild.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A run that takes longer than this has failed.
constexpr auto kCeiling = 300s;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench-kit-quit-shapes: %s\n", what.c_str());
    std::exit(1);
}

using bench::readWholeFile;

using bench::seconds;

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Runs the sqlite3 shell on `store` with `sql` read from a file.
std::string sqlite(const std::filesystem::path& store, const std::string& sql) {
    const std::filesystem::path script = store.parent_path() / "bench.sql";
    std::ofstream(script) << sql;
    const std::filesystem::path output = store.parent_path() / "bench.out";
    const std::string command = "sqlite3 " + shellQuote(store.string()) + " < " + shellQuote(script.string()) + " > " +
                                shellQuote(output.string()) + " 2>&1";
    if (std::system(command.c_str()) != 0) {
        fail("sqlite3 failed: " + readWholeFile(output));
    }
    return readWholeFile(output);
}

struct Figures {
    double quit = 0;  // from closing stdin (Quit) to the process's end
    double cpu = 0;
    long peakKiB = 0;
    std::string log;
};

// One launch: the child's stdin is a pipe whose closing asks for Quit,
// `quitAfter` from launch (or from the window shown).
Figures runOnce(const std::filesystem::path& folder, const std::string& mode, Clock::duration quitAfter,
                bool fromShown) {
    const std::filesystem::path log = folder / "run.log";
    std::string what;
    const auto launched = Clock::now();
    const auto child = bench::startWindowRun(STUBFORGE_WINDOW_RUN, {mode, "-HLOAnalyticsDebugEnabled"}, log, what);
    if (!child) {
        fail(what);
    }
    auto from = launched;
    if (fromShown) {
        if (!bench::waitForWindowShown(*child, log, kCeiling)) {
            fail("the window was never shown:\n" + readWholeFile(log));
        }
        from = Clock::now();
    }
    std::this_thread::sleep_for(quitAfter - (Clock::now() - from));
    const auto quitting = Clock::now();
    int status = 0;
    rusage usage{};
    if (!bench::quitWindowRun(*child, kCeiling, status, usage)) {
        fail("the program did not quit:\n" + readWholeFile(log));
    }
    Figures figures;
    figures.quit = seconds(Clock::now() - quitting);
    figures.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    figures.peakKiB = usage.ru_maxrss;
    figures.log = readWholeFile(log);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail("the program ended with status " + std::to_string(status) + ":\n" + figures.log);
    }
    return figures;
}

// The service every launch posts to, and the shipped resources with
// endpoints pointing at it.
platform::testing::LoopbackHttpServer& service() {
    static platform::testing::LoopbackHttpServer server;
    return server;
}

std::size_t clicksSent() {
    std::size_t clicks = 0;
    for (const auto& request : service().requests()) {
        if (request.method != "POST") {
            continue;
        }
        const std::string& body = request.body;
        for (auto at = body.find("generate_click"); at != std::string::npos; at = body.find("generate_click", at + 1)) {
            ++clicks;
        }
    }
    return clicks;
}

std::filesystem::path freshFolder(const std::string& name) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("bench-kit-quit-shapes-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    for (const char* part : {"home", "data", "config", "cache", "runtime"}) {
        std::filesystem::create_directories(folder / part);
    }
    std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
    ::setenv("HOME", (folder / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
    const std::filesystem::path resources = folder / "resources";
    std::filesystem::create_directories(resources);
    for (const auto& entry : std::filesystem::directory_iterator(STUBFORGE_SHIPPED_RESOURCES)) {
        if (entry.path().filename() != "LumenEndpoints.plist") {
            std::filesystem::create_symlink(std::filesystem::canonical(entry.path()),
                                            resources / entry.path().filename());
        }
    }
    std::ofstream(resources / "LumenEndpoints.plist")
        << platform::Value(kit::testing::loopbackMeasurementEndpoints(service().baseUrl())).toXmlPlist();
    ::setenv("STUBFORGE_RESOURCES", resources.c_str(), 1);
    return folder;
}

// The measurement store under `folder`; empty when there is none yet.
std::filesystem::path findStore(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().filename() == "lumen-measurement.sql") {
            return entry.path();
        }
    }
    return {};
}

// A PropertyFilter message: filter_id, property_name, filter { string_filter
// { match_type: REGEXP, expression } }.
std::string propertyFilterHex(int filterID, const std::string& name, const std::string& expression) {
    const auto bytes = [](std::initializer_list<std::string> parts) {
        std::string joined;
        for (const std::string& part : parts) {
            joined += part;
        }
        return joined;
    };
    const auto field = [](int tag, const std::string& body) {
        std::string encoded(1, static_cast<char>(tag << 3 | 2));
        encoded += static_cast<char>(body.size());  // every body here is under 128 bytes
        return encoded + body;
    };
    std::string varint;
    for (auto value = static_cast<unsigned>(filterID); value >= 0x80; value >>= 7) {
        varint += static_cast<char>(value | 0x80);
    }
    varint += static_cast<char>(static_cast<unsigned>(filterID) >> (7 * varint.size()));
    const std::string stringFilter = bytes({std::string{0x08, 0x01}, field(2, expression)});
    const std::string message =
        bytes({std::string(1, 0x08) + varint, field(2, name), field(3, field(1, stringFilter))});
    std::string hex;
    for (const char c : message) {
        constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

void plantShapeA(const std::filesystem::path& store) {
    std::string sql = "BEGIN;\n";
    for (int property = 0; property < 25; ++property) {
        const std::string name = "p" + std::to_string(property);
        sql += "INSERT OR REPLACE INTO user_attributes (name, set_timestamp, value, origin) VALUES ('" + name +
               "', 1700000000, '" + std::string(36, 'a') + "', 'app');\n";
        for (int filter = 0; filter < 40; ++filter) {
            const int filterID = property * 40 + filter;
            sql += "INSERT INTO property_filters (audience_id, filter_id, property_name, data) VALUES (" +
                   std::to_string(filterID / 10 + 1) + ", " + std::to_string(filterID) + ", '" + name + "', x'" +
                   propertyFilterHex(filterID, name, "(a|aa)+c" + std::to_string(filter)) + "');\n";
        }
    }
    sqlite(store, sql + "COMMIT;\n");
}

void plantShapeB(const std::filesystem::path& store) {
    sqlite(store,
           "BEGIN;\n"
           "CREATE TABLE raw_events_new (name TEXT NOT NULL, timestamp REAL NOT NULL, metadata_fingerprint INTEGER "
           "NOT NULL, data BLOB NOT NULL, is_realtime INTEGER, CHECK (length(data) > 0));\n"
           "INSERT INTO raw_events_new SELECT * FROM raw_events;\n"
           "DROP TABLE raw_events;\n"
           "ALTER TABLE raw_events_new RENAME TO raw_events;\n"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)\n"
           "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime)\n"
           "SELECT 'planted', 1700000000 + i, 1, randomblob(2600), 0 FROM n;\n"
           "COMMIT;\n");
}

// Three launches, each with one Generate and the quit `quitAfter` later:
// after each, the figures of that launch and the clicks stored and sent so
// far, which at the end should add up to three, each once.
void shape(const char* name, void (*plant)(const std::filesystem::path&), Clock::duration quitAfter, bool fromShown) {
    const std::filesystem::path folder = freshFolder(name);
    // A first launch makes the store, as any launch after the first finds
    // it; on a busy disk its opening may take longer than the wait, so it
    // goes again until the store has its tables.
    std::filesystem::path store;
    for (int launch = 0;; ++launch) {
        runOnce(folder, "wait", 3s, true);
        store = findStore(folder);
        if (!store.empty() &&
            sqlite(store,
                   "SELECT count(*) FROM sqlite_master WHERE name IN ('user_attributes', 'property_filters', "
                   "'raw_events');\n")
                .starts_with("3")) {
            break;
        }
        if (launch == 20) {
            fail("the store has no tables after 20 launches");
        }
    }
    plant(store);
    const std::size_t sentBefore = clicksSent();
    std::string log;
    for (int launch = 1; launch <= 3; ++launch) {
        const Figures figures = runOnce(folder, "generate-then-wait", quitAfter, fromShown);
        log += figures.log;
        const std::string clicks =
            sqlite(store,
                   "SELECT (SELECT count(*) FROM raw_events WHERE name = 'generate_click') || ' raw, ' || "
                   "(SELECT count(*) FROM queue) || ' bundles queued';\n");
        std::string left = "none";
        if (const auto at = figures.log.find("25070"); at != std::string::npos) {
            left = figures.log.substr(at, figures.log.find('\n', at) - at);
        }
        std::printf(
            "shape %s, launch %d: quit to end %.3f s; clicks stored: %s; clicks sent so far: %zu of %d; work left "
            "logged: %s; peak RSS %ld kB; CPU %.2f s\n",
            name, launch, figures.quit, clicks.substr(0, clicks.find('\n')).c_str(), clicksSent() - sentBefore, launch,
            left.c_str(), figures.peakKiB, figures.cpu);
        std::fflush(stdout);
    }
    if (std::getenv("BENCH_KEEP") == nullptr) {
        std::filesystem::remove_all(folder);
    } else {
        std::ofstream(folder / "last.log") << log;
    }
}

}  // namespace

int main() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::vector<std::pair<std::string, std::string>> close{{"Connection", "close"}};
    service().setDefaultResponse({404, close, ""});
    service().script("/a", std::vector<platform::testing::ScriptedResponse>(1000, {200, close, ""}));
    std::printf("machine: %s", readWholeFile("/proc/loadavg").c_str());
    std::printf("  (load average over 1, 5, 15 min; %u cores); target: each quit ends within 5 s\n",
                std::thread::hardware_concurrency());
    shape("A", &plantShapeA, 8s, true);
    if (std::getenv("BENCH_ONLY_A") == nullptr) {
        shape("B", &plantShapeB, 10s, false);
    }
    return 0;
}
