// The window and the analytics kit together, the program run whole as a
// child process on the offscreen platform: a Generate reaches the loopback
// service, a Generate quit at once is sent by the next run, with the
// shipped endpoints a Generate is kept and nothing leaves, a quit at any
// moment of the start ends cleanly and keeps every stored event, a click
// written after the quit began is kept when the program ends without its
// worker, and a quit while the window is active on a real X server keeps
// the last engagement for the next run. Batches are read with protoc, the
// stores with the sqlite3 shell.

#include "ChildProcess.h"
#include "Process.h"
#include "KitTestSupport.h"
#include "LoopbackEndpoints.h"
#include "LoopbackRawServer.h"
#include "MeasurementBatches.h"
#include "ProgressWait.h"

#include "platform/Bundle.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kit::testing {
namespace {

using namespace std::chrono_literals;
using platform::testing::LoopbackHttpServer;
using platform::testing::LoopbackRawServer;
using platform::testing::RecordedRequest;
using platform::testing::ScriptedResponse;
using ::testing::HasSubstr;

// Where a run's window is shown: the offscreen platform, or a real X
// server of its own (tests/support/x-server.sh).
enum class Display { offscreen, xServer };

// The quit's drain stores what was handed over within its bound (2 s), or
// loses it: a test whose next run sends what the first one stored is not
// one of that bound, and gives the drain as long as a busy machine needs.
constexpr const char* kPatientDrain = "STUBFORGE_QUIT_DRAIN_MS=600000";

// The program, with its window driven by stubforge-window-run in `mode`,
// events in real time (the debug switch), `more` program arguments and its
// output in `log`.
class WindowRun {
public:
    WindowRun(const char* mode, std::filesystem::path log, const std::vector<std::string>& environment = {},
              const std::vector<std::string>& more = {}, Display display = Display::offscreen)
        : log_(std::move(log)) {
        std::vector<std::string> entries = environment;
        if (display == Display::xServer) {
            entries.emplace_back("QT_QPA_PLATFORM=xcb");
        }
        for (char** entry = environ; *entry != nullptr; ++entry) {
            entries.emplace_back(*entry);  // later duplicates lose to the ones given
        }
        std::vector<char*> environmentPointers;
        for (std::string& entry : entries) {
            environmentPointers.push_back(entry.data());
        }
        environmentPointers.push_back(nullptr);
        std::vector<const char*> arguments;
        if (display == Display::xServer) {
            arguments = {"/bin/bash", X_SERVER_SCRIPT, "1280x800x24"};
        }
        arguments.insert(arguments.end(), {STUBFORGE_WINDOW_RUN, mode, "-MSRAnalyticsDebugEnabled"});
        for (const std::string& argument : more) {
            arguments.push_back(argument.c_str());
        }
        arguments.push_back(nullptr);

        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        const int output = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = ::fork();
        if (pid_ == 0) {
            // The program never outlives the test, even one that crashed.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
            ::execve(arguments.front(), const_cast<char**>(arguments.data()), environmentPointers.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output);
        input_ = input[1];
    }
    ~WindowRun() {
        if (pid_ > 0) {
            quit();
            platform::testing::waitForExitWhileChildWorks(pid_);
        }
    }
    WindowRun(const WindowRun&) = delete;
    WindowRun& operator=(const WindowRun&) = delete;

    // Asks a waiting window to quit, through its Quit command.
    void quit() {
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
    }

    // How the program ended; status -1, with why, when it stopped getting
    // on without ending (ChildWatch), and was killed.
    platform::testing::ChildExit exitStatus() {
        quit();
        platform::testing::ChildExit exit = platform::testing::waitForExitWhileChildWorks(pid_);
        pid_ = -1;
        return exit;
    }

    // Waits for `condition` while the program gets on (ChildWatch): a busy
    // machine slows it, only a hang or its end gives up.
    bool eventually(const std::function<bool()>& condition) {
        return platform::testing::eventuallyWhileChildWorks(pid_, condition, std::chrono::seconds(120));
    }

    std::string output() const { return platform::testing::readFile(log_); }

private:
    std::filesystem::path log_;
    pid_t pid_ = -1;
    int input_ = -1;
};

// Fresh folders, the program's shipped resources with endpoints of the
// test's choosing, and a loopback measurement service.
class KitWindowTest : public KitTest {
protected:
    KitWindowTest()
        : resources_("STUBFORGE_RESOURCES", resourcesFolder().c_str()),
          platform_("QT_QPA_PLATFORM", "offscreen"),
          runtime_("XDG_RUNTIME_DIR", (root() / "runtime").c_str()) {
        std::filesystem::create_directories(root() / "runtime");
        std::filesystem::permissions(root() / "runtime", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(resourcesFolder());
        for (const auto& entry : std::filesystem::directory_iterator(STUBFORGE_SHIPPED_RESOURCES)) {
            if (entry.path().filename() != kEndpointsFile) {
                std::filesystem::create_symlink(std::filesystem::canonical(entry.path()),
                                                resourcesFolder() / entry.path().filename());
            }
        }
        const std::vector<std::pair<std::string, std::string>> close{{"Connection", "close"}};
        server_.setDefaultResponse({404, close, ""});
        server_.script("/a", {{200, close, ""}});
    }

    static constexpr const char* kEndpointsFile = "LumenEndpoints.plist";

    std::filesystem::path resourcesFolder() const { return root() / "resources"; }
    std::filesystem::path logPath(const std::string& name) const { return root() / (name + ".log"); }

    // The measurement hosts of the next run at `service`.
    void pointEndpointsAt(const std::string& service) {
        std::filesystem::remove(resourcesFolder() / kEndpointsFile);
        platform::testing::writeFile(resourcesFolder() / kEndpointsFile,
                                     platform::Value(loopbackMeasurementEndpoints(service)).toXmlPlist());
    }
    void useShippedEndpoints() {
        std::filesystem::remove(resourcesFolder() / kEndpointsFile);
        std::filesystem::create_symlink(
            std::filesystem::canonical(std::filesystem::path(STUBFORGE_SHIPPED_RESOURCES) / kEndpointsFile),
            resourcesFolder() / kEndpointsFile);
    }

    std::vector<RecordedRequest> posts() const { return measurementPosts(server_.requests()); }
    std::string decodedPosts() const { return decodedRaw(posts(), root()); }

    // The engagement times ("_et", milliseconds) of the "_e" events posted
    // so far, read with the measurement schema.
    std::vector<long long> postedEngagementTimes() const {
        // An event's parameters come before its name.
        static const std::regex engagement(
            R"re(name: "_et"\s+int_value: (\d+)\s+\}(\s+params \{[^}]*\})*\s+name: "_e"\s)re");
        std::vector<long long> times;
        for (const RecordedRequest& request : posts()) {
            const std::string decoded = measurement::testing::protocDecode(
                "MeasurementBatch", measurement::testing::Bytes(request.body.begin(), request.body.end()), root());
            for (std::sregex_iterator match(decoded.begin(), decoded.end(), engagement), end; match != end; ++match) {
                times.push_back(std::stoll((*match)[1]));
            }
        }
        return times;
    }
    bool clickPostedBy(WindowRun& run) const {
        return run.eventually([&] { return decodedPosts().find("\"generate_click\"") != std::string::npos; });
    }

    // The names of the raw events in the store, once the engine made it.
    static std::vector<std::string> storedEventNames() {
        if (!std::filesystem::exists(measurementStorePath()) ||
            measurement::testing::sqliteRows(measurementStorePath(),
                                             "SELECT COUNT(*) FROM sqlite_master WHERE name = 'raw_events';") !=
                std::vector<std::string>{"1"}) {
            return {};
        }
        return measurement::testing::sqliteRows(measurementStorePath(), "SELECT name FROM raw_events ORDER BY rowid;");
    }

    static std::size_t occurrences(const std::string& text, const std::string& part) {
        std::size_t count = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
            ++count;
        }
        return count;
    }

    LoopbackHttpServer server_;

private:
    platform::testing::ScopedEnvironment resources_;
    platform::testing::ScopedEnvironment platform_;
    platform::testing::ScopedEnvironment runtime_;
};

TEST_F(KitWindowTest, GenerateReachesTheService) {
    pointEndpointsAt(server_.baseUrl());
    WindowRun run("generate-then-wait", logPath("window"));

    ASSERT_TRUE(clickPostedBy(run)) << "requests: " << server_.requests().size() << "\n" << run.output();
    for (const RecordedRequest& request : posts()) {
        EXPECT_EQ(request.header("content-encoding"), "gzip");
    }
    const std::string decoded = decodedPosts();
    const auto& bundle = platform::Bundle::main();
    EXPECT_THAT(decoded, HasSubstr("\"file_type\""));
    EXPECT_THAT(decoded, HasSubstr("\"txt\""));
    EXPECT_THAT(decoded, HasSubstr("\"app_version\""));
    EXPECT_THAT(decoded, HasSubstr("\"Stubforge v" + bundle.shortVersion() + " (" + bundle.buildNumber() + ")\""));
    EXPECT_THAT(decoded, HasSubstr("\"_o\""));
    EXPECT_THAT(decoded, HasSubstr("\"app\""));

    EXPECT_EQ(run.exitStatus(), 0) << run.output();
}

TEST_F(KitWindowTest, AGenerateQuitAtOnceIsSentByTheNextRun) {
    // The first run's requests are never answered: whatever it stored is
    // still there when it is gone.
    std::string firstOutput;
    {
        LoopbackRawServer unanswered(LoopbackRawServer::Mode::hold);
        pointEndpointsAt(unanswered.baseUrl());
        WindowRun first("generate-then-quit", logPath("first"), {kPatientDrain});
        ASSERT_EQ(first.exitStatus(), 0) << first.output();
        firstOutput = first.output();
    }

    pointEndpointsAt(server_.baseUrl());
    WindowRun next("wait", logPath("next"));
    ASSERT_TRUE(clickPostedBy(next)) << "requests: " << server_.requests().size() << "\nfirst run:\n"
                                     << firstOutput << "\nnext run:\n"
                                     << next.output();
    // The next run clicks nothing: the one click is the first run's.
    const std::string decoded = decodedPosts();
    EXPECT_EQ(occurrences(decoded, "\"generate_click\""), 1u) << decoded;
    EXPECT_THAT(decoded, HasSubstr("\"txt\""));
    // What the service took is deleted once its answer is read; a quit
    // before that keeps it for the run after.
    EXPECT_TRUE(next.eventually([&] { return storeRowCount("raw_events") == "0" && storeRowCount("queue") == "0"; }))
        << "raw events " << storeRowCount("raw_events") << ", queued bundles " << storeRowCount("queue");
    EXPECT_EQ(next.exitStatus(), 0) << next.output();
}

// The bundle indexes (field 23) of every bundle posted so far, in order.
std::vector<long long> postedBundleIndexes(const std::vector<RecordedRequest>& posts,
                                           const std::filesystem::path& scratch) {
    static const std::regex index(R"re(\bbundle_index: (\d+))re");
    std::vector<long long> indexes;
    for (const RecordedRequest& request : posts) {
        const std::string decoded = measurement::testing::protocDecode(
            "MeasurementBatch", measurement::testing::Bytes(request.body.begin(), request.body.end()), scratch);
        for (std::sregex_iterator match(decoded.begin(), decoded.end(), index), end; match != end; ++match) {
            indexes.push_back(std::stoll((*match)[1]));
        }
    }
    return indexes;
}

// An upload posted before the quit is answered while the program quits: the
// quit waits for the answer (the service holds it until the program says it
// waits, with the drain's bound set far past the test's pace), deletes what
// the service took and posts nothing more. The next run sends the rest, and
// no bundle reaches the service twice.
TEST_F(KitWindowTest, AnUploadInFlightAtQuitIsAnsweredAndNoBundleIsSentTwice) {
    struct Held {
        std::promise<void> arrived;
        std::promise<void> release;
        std::shared_future<void> answer = release.get_future().share();
        std::atomic<int> batches{0};
        std::once_flag released;
        void open() {
            std::call_once(released, [this] { release.set_value(); });
        }
    };
    const auto held = std::make_shared<Held>();
    // The answer waits while the program and the test get on.
    server_.respond("/a", [held](const RecordedRequest&) {
        if (held->batches++ == 0) {
            held->arrived.set_value();
            (void)platform::testing::readyWhileWorking(held->answer);
        }
        return ScriptedResponse{204, {{"Connection", "close"}}, ""};
    });
    pointEndpointsAt(server_.baseUrl());
    std::string firstOutput;
    {
        WindowRun first("generate-then-wait", logPath("first"), {kPatientDrain});
        // Whatever becomes of the test, the answer goes before the program
        // is asked to quit at the end.
        struct OpenAtEnd {
            std::shared_ptr<Held> held;
            ~OpenAtEnd() { held->open(); }
        } openAtEnd{held};
        const auto arrived = held->arrived.get_future();
        ASSERT_TRUE(first.eventually([&] { return arrived.wait_for(0s) == std::future_status::ready; }))
            << first.output();
        first.quit();
        const bool waiting =
            first.eventually([&] { return first.output().find("[I-ACS025062]") != std::string::npos; });
        held->open();
        ASSERT_TRUE(waiting) << "the quit did not wait for the answer\n" << first.output();
        ASSERT_EQ(first.exitStatus(), 0) << first.output();
        firstOutput = first.output();
    }
    // The quit posted nothing past the batch in flight.
    EXPECT_EQ(held->batches.load(), 1) << firstOutput;
    const auto firstIndexes = postedBundleIndexes(posts(), root());
    ASSERT_FALSE(firstIndexes.empty());
    WindowRun next("wait", logPath("next"));
    ASSERT_TRUE(clickPostedBy(next)) << "first run:\n" << firstOutput << "\nnext run:\n" << next.output();
    ASSERT_TRUE(next.eventually([&] { return storeRowCount("queue") == "0"; }))
        << "queued bundles " << storeRowCount("queue");
    EXPECT_EQ(next.exitStatus(), 0) << next.output();
    auto indexes = postedBundleIndexes(posts(), root());
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(std::adjacent_find(indexes.begin(), indexes.end()), indexes.end())
        << "a bundle went twice: " << ::testing::PrintToString(indexes) << "\nfirst run:\n"
        << firstOutput << "\nnext run:\n"
        << next.output();
    EXPECT_EQ(occurrences(decodedPosts(), "\"generate_click\""), 1u);
}

// A quit while the window is active ends the engagement first: the "_e"
// of the last span is stored before the kit drains, and the next run sends
// it. The first run shows its window on a real X server.
TEST_F(KitWindowTest, AQuitWhileActiveKeepsTheLastEngagementForTheNextRun) {
    constexpr auto kSpan = 2s;
    std::string firstOutput;
    long long firstLifetime = 0;
    {
        LoopbackRawServer unanswered(LoopbackRawServer::Mode::hold);
        pointEndpointsAt(unanswered.baseUrl());
        const auto launched = std::chrono::steady_clock::now();
        WindowRun first("active-then-wait", logPath("first"), {kPatientDrain}, {}, Display::xServer);
        ASSERT_TRUE(first.eventually([&] {
            return first.output().find("stubforge-window-run: window active") != std::string::npos;
        })) << first.output();
        // The span of engagement the quit reports.
        std::this_thread::sleep_for(kSpan);
        ASSERT_EQ(first.exitStatus(), 0) << first.output();
        firstLifetime =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - launched).count();
        firstOutput = first.output();
    }

    pointEndpointsAt(server_.baseUrl());
    WindowRun next("wait", logPath("next"));
    const auto lastSpanPosted = [&] {
        const auto times = postedEngagementTimes();
        return std::any_of(times.begin(), times.end(), [&](long long time) {
            return time >= std::chrono::milliseconds(kSpan).count() && time <= firstLifetime;
        });
    };
    ASSERT_TRUE(next.eventually(lastSpanPosted)) << "requests: " << server_.requests().size() << "\nfirst run:\n"
                                                 << firstOutput << "\nnext run:\n"
                                                 << next.output();
    EXPECT_EQ(next.exitStatus(), 0) << next.output();
}

TEST_F(KitWindowTest, WithTheShippedEndpointsAClickIsStoredAndNothingSent) {
    useShippedEndpoints();
    // Any request the program made, to any host, would come here.
    LoopbackRawServer proxy(LoopbackRawServer::Mode::hold);
    std::vector<std::string> environment;
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        environment.push_back(std::string(name) + "=" + proxy.baseUrl());
    }
    environment.emplace_back("no_proxy=");
    environment.emplace_back("NO_PROXY=");
    WindowRun run("generate-then-wait", logPath("window"), environment);

    ASSERT_TRUE(run.eventually([&] {
        const auto names = storedEventNames();
        return std::find(names.begin(), names.end(), "generate_click") != names.end();
    })) << run.output();
    EXPECT_EQ(run.exitStatus(), 0) << run.output();

    const auto names = storedEventNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "generate_click"), 1) << run.output();
    EXPECT_EQ(proxy.connectionCount(), 0u);
    EXPECT_TRUE(server_.requests().empty());
    // The run made no network client at all.
    EXPECT_THAT(run.output(), HasSubstr("[I-ACS023010] Failed to initialize network component"));
}

// The SQLite files under `folder`, by their header.
std::vector<std::filesystem::path> sqliteFilesIn(const std::filesystem::path& folder) {
    static constexpr char kHeader[] = "SQLite format 3";  // and its NUL: 16 bytes
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        char header[sizeof kHeader] = {};
        std::ifstream(entry.path(), std::ios::binary).read(header, sizeof header);
        if (std::memcmp(header, kHeader, sizeof header) == 0) {
            files.push_back(entry.path());
        }
    }
    return files;
}

// The program quit at random moments of its start, over the same folders
// run after run, some runs clicking Generate first: each run ends with
// status 0 (a sanitizer report would end it otherwise), and at the end the
// stores are whole and hold every click a run reported as stored.
// STUBFORGE_QUIT_SEED repeats a sequence.
// A worker that never ends its turn, as one endless step of the store would,
// does not hold the process past the quit: it ends without the worker (the
// click queued behind it is lost), and the next launch's store works.
TEST_F(KitWindowTest, AQuitEndsTheProgramWhileTheAnalyticsWorkerIsHeld) {
    pointEndpointsAt(server_.baseUrl());
    {
        WindowRun held("hold-then-quit", logPath("held"));
        ASSERT_EQ(held.exitStatus(), 0) << held.output();
        EXPECT_THAT(held.output(), HasSubstr("the analytics worker did not end within 1000 ms of the quit"));
        EXPECT_THAT(held.output(), HasSubstr("[I-ACS025070]"));
    }
    WindowRun next("generate-then-wait", logPath("next"));
    ASSERT_TRUE(clickPostedBy(next)) << next.output();
    EXPECT_EQ(next.exitStatus(), 0) << next.output();
}

// A click written once the quit began, the worker then held in another
// step until the program ends without it: the click was committed as it
// was written, and the store holds it after the process ended.
TEST_F(KitWindowTest, AClickWrittenAfterTheQuitBeganIsKeptWhenTheProgramEndsWithoutItsWorker) {
    useShippedEndpoints();
    WindowRun run("stop-generate-hold-then-quit", logPath("held"), {}, {"-HLODebugEnabled"});
    ASSERT_EQ(run.exitStatus(), 0) << run.output();
    const std::string output = run.output();
    ASSERT_THAT(output, HasSubstr("the analytics worker did not end within"));
    ASSERT_THAT(output, HasSubstr("[I-ACS023072] Event logged. Event name, event params: generate_click"));
    const auto names = storedEventNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "generate_click"), 1) << output;
}

TEST_F(KitWindowTest, AQuitAtAnyMomentOfTheStartEndsCleanlyAndKeepsWhatWasStored) {
    constexpr int kRuns = 30;
    constexpr int kLatestQuitMilliseconds = 1500;
    // The engine's line for an event written to the store (debug lines on).
    const std::string storedClick = "[I-ACS023072] Event logged. Event name, event params: generate_click";
    useShippedEndpoints();

    const char* given = std::getenv("STUBFORGE_QUIT_SEED");
    const unsigned seed =
        given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::printf("quit moments seed: %u (STUBFORGE_QUIT_SEED=%u repeats them)\n", seed, seed);
    std::fflush(stdout);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> quitAfter(0, kLatestQuitMilliseconds);
    std::bernoulli_distribution clicks(0.5);

    int clicked = 0;
    std::size_t acknowledged = 0;
    for (int index = 0; index < kRuns; ++index) {
        const bool generate = clicks(random);
        const auto moment = std::chrono::milliseconds(quitAfter(random));
        const auto launched = std::chrono::steady_clock::now();
        WindowRun run(generate ? "generate-then-wait" : "wait", logPath("run-" + std::to_string(index)), {},
                      {"-HLODebugEnabled"});
        std::this_thread::sleep_until(launched + moment);
        const platform::testing::ChildExit status = run.exitStatus();
        const std::string output = run.output();
        ASSERT_EQ(status, 0) << "run " << index << " (seed " << seed << ", quit after " << moment.count() << " ms)\n"
                             << output;
        ASSERT_THAT(output, ::testing::Not(HasSubstr("Sanitizer"))) << "run " << index << " (seed " << seed << ")";
        clicked += generate ? 1 : 0;
        acknowledged += occurrences(output, storedClick);
        ASSERT_LE(occurrences(output, storedClick), generate ? 1u : 0u) << output;
    }

    const auto stores = sqliteFilesIn(root() / "data");
    ASSERT_FALSE(stores.empty());
    for (const auto& store : stores) {
        EXPECT_EQ(measurement::testing::sqliteRows(store, "PRAGMA integrity_check;"), std::vector<std::string>{"ok"})
            << store;
    }
    const auto names = storedEventNames();
    const auto stored = static_cast<std::size_t>(std::count(names.begin(), names.end(), "generate_click"));
    std::printf("clicks: %d, reported stored: %zu, in the store: %zu\n", clicked, acknowledged, stored);
    // Nothing leaves with the shipped endpoints: every click stored is
    // still a raw event. A click whose line a drain cut short may be there
    // unreported, never the other way round.
    EXPECT_GE(stored, acknowledged) << "seed " << seed;
    EXPECT_LE(stored, static_cast<std::size_t>(clicked)) << "seed " << seed;
    // A store that no run took as far as its tables holds no bundle either.
    if (measurement::testing::sqliteRows(measurementStorePath(),
                                         "SELECT COUNT(*) FROM sqlite_master WHERE name = 'queue';") ==
        std::vector<std::string>{"1"}) {
        EXPECT_EQ(storeRowCount("queue"), "0") << "seed " << seed;
    }
}

// The settings files under `folder` that hold `key`.
std::vector<std::filesystem::path> settingsFilesHolding(const std::filesystem::path& folder, const std::string& key) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".plist" &&
            platform::testing::readFile(entry.path()).find(key) != std::string::npos) {
            files.push_back(entry.path());
        }
    }
    return files;
}

// Runs Python's plistlib, a reader of our settings files that is not ours,
// on `path` with `script` (which finds the file as `path` and the keys as
// `keys`); its output.
std::string plistlibRun(const std::filesystem::path& path, const std::string& script) {
    const std::string command = "python3 -c " +
                                platform::testing::shellQuote(
                                    "import plistlib, sys\npath = sys.argv[1]\n"
                                    "keys = ['/lumen/measurement/midnight_offset', "
                                    "'/lumen/measurement/last_delete_stale', "
                                    "'/lumen/measurement/test_small_real']\n" +
                                    script) +
                                " " + platform::testing::shellQuote(path.string()) + " 2>&1";
    const auto result = platform::testing::runCommand(command, false);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

// The window's toolkit sets the C library's locale to the user's, numbers
// too. Under LANG=de_DE.UTF-8 the program, run whole on a real X server,
// keeps every real of its settings file, launch after launch: a fraction
// and an exponent read and write as they stand, as Python's reader sees
// them.
TEST_F(KitWindowTest, TheSettingsRealsStayAsTheyAreUnderADecimalCommaLocale) {
    const locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
    if (german == nullptr) {
        GTEST_SKIP() << "the de_DE.UTF-8 C locale is not installed";
    }
    freelocale(german);
    useShippedEndpoints();
    // Set in this process's own environment: the X server's script, a
    // shell, would keep an inherited LANG over one given ahead of it.
    const platform::testing::ScopedEnvironment language("LANG", "de_DE.UTF-8");
    const platform::testing::ScopedEnvironment all("LC_ALL", nullptr);
    const platform::testing::ScopedEnvironment numeric("LC_NUMERIC", nullptr);
    const auto launch = [&](const std::string& name) {
        WindowRun run("generate-then-wait", logPath(name), {}, {}, Display::xServer);
        EXPECT_TRUE(run.eventually([&] {
            const auto names = storedEventNames();
            return std::find(names.begin(), names.end(), "generate_click") != names.end();
        })) << run.output();
        EXPECT_EQ(run.exitStatus(), 0) << run.output();
        return run.output();
    };
    // The engine's settings file, which every launch writes.
    const std::string key = "/lumen/measurement/app_instance_id";
    const std::string first = launch("first");
    const auto files = settingsFilesHolding(root(), key);
    ASSERT_EQ(files.size(), 1u) << first;
    const std::filesystem::path settings = files.front();
    // The last deletion of stale bundles a minute ago, so that no launch
    // of the test does it again.
    const std::string readBack =
        "with open(path, 'rb') as f: d = plistlib.load(f)\nprint(' '.join(repr(d.get(k)) for k in keys))\n";
    const std::string planted = plistlibRun(settings,
                                            "import time\n"
                                            "values = dict(zip(keys, [79378.619, round(time.time() - 60) + 0.2885, "
                                            "1.5e-05]))\n"
                                            "with open(path, 'rb') as f: d = plistlib.load(f)\n"
                                            "d.update(values)\n"
                                            "with open(path, 'wb') as f: plistlib.dump(d, f)\n" +
                                                readBack);
    ASSERT_THAT(planted, ::testing::MatchesRegex("79378\\.619 [0-9]+\\.2885 1\\.5e-05\n"));
    for (const char* name : {"second", "third"}) {
        SCOPED_TRACE(name);
        const std::string output = launch(name);
        EXPECT_EQ(plistlibRun(settings, readBack), planted) << output;
    }
}

}  // namespace
}  // namespace kit::testing
