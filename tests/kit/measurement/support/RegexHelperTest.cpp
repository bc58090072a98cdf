#include "kit/measurement/support/MSRRegexHelper.h"
#include "kit/measurement/support/MSRRegexTestHooks.h"

#include "ProgressWait.h"
#include "TestSupport.h"
#include "platform/concurrency/WorkStop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace kit::measurement {
namespace {

MSRRegexAnswer search(std::u16string_view pattern, std::u16string_view text,
                      std::chrono::nanoseconds allowance = std::chrono::seconds(30)) {
    return MSRRegexRun(MSRRegexRequest{pattern, text, false, false, allowance, false});
}

// What a helper may map is bounded: a request whose text alone passes the
// bound (set small here) ends the helper, and the request fails, on any
// machine; the next helper, under the ordinary bound, answers the same
// request.
TEST(RegexHelper, ARequestPastTheMemoryBoundFails) {
    const std::u16string text(std::size_t{1} << 21, u'b');
    {
        const MSRScopedRegexHelperMemory small(std::size_t{1} << 20);
        const MSRRegexAnswer answer = search(u"a", text);
        EXPECT_EQ(answer.outcome, MSRRegexAnswer::Outcome::failed);
    }
    const MSRRegexAnswer answer = search(u"a", text);
    EXPECT_EQ(answer.outcome, MSRRegexAnswer::Outcome::answered);
    EXPECT_EQ(answer.start, -1);
}

// A request past its allowance is stopped by the helper's timer on its own
// CPU clock: within a tick of the allowance on an idle machine, later on one
// loaded far past its cores, so the ceiling is ten times the allowance, not
// the years the search would take. Ordinary requests before and after share
// helpers: ICU stops the search where it looks, and the helper serves on.
TEST(RegexHelper, HelpersAreKeptForOrdinarySearchesAndAfterOnesStoppedAtTheirAllowance) {
    EXPECT_EQ(search(u"b+", u"abbc").start, 1);
    const std::uint64_t started = MSRRegexHelpersStarted();
    for (int request = 0; request < 100; ++request) {
        const MSRRegexAnswer answer = search(u"(?i)B+", u"abbc");
        ASSERT_EQ(answer.outcome, MSRRegexAnswer::Outcome::answered);
        EXPECT_EQ(answer.start, 1);
        EXPECT_EQ(answer.end, 3);
    }
    EXPECT_EQ(MSRRegexHelpersStarted(), started);
    constexpr std::chrono::milliseconds allowance(50);
    const MSRRegexAnswer killed = search(u"(a+)+$", std::u16string(40, u'a') + u"X", allowance);
    EXPECT_EQ(killed.outcome, MSRRegexAnswer::Outcome::outOfTime);
    EXPECT_GE(killed.spent, allowance);
    EXPECT_LE(killed.spent, 10 * allowance);
    EXPECT_EQ(search(u"b+", u"abbc").start, 1);
    EXPECT_EQ(MSRRegexHelpersStarted(), started);
}

// A bad pattern is ICU's status, and compiling alone searches nothing.
TEST(RegexHelper, BadPatternsGiveICUsStatus) {
    const MSRRegexAnswer bad = MSRRegexRun(MSRRegexRequest{u"a(b", u"", false, true, std::chrono::seconds(30), false});
    EXPECT_EQ(bad.outcome, MSRRegexAnswer::Outcome::answered);
    EXPECT_NE(bad.status, 0);
    const MSRRegexAnswer good =
        MSRRegexRun(MSRRegexRequest{u"a(b)", u"ab", false, true, std::chrono::seconds(30), false});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.start, -1);
}

// The helper beside this program, started as the program starts it but
// speaking its protocol here directly, its standard error in `errors`.
struct DirectHelper {
    pid_t pid = -1;
    int socket = -1;

    DirectHelper(std::size_t memory, const std::string& errors) {
        int sockets[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, sockets[1], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string path =
            (std::filesystem::read_symlink("/proc/self/exe").parent_path() / kRegexHelperName).string();
        std::string bytes = std::to_string(memory);
        char* arguments[] = {const_cast<char*>(path.c_str()), bytes.data(), nullptr};
        const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, arguments, nullptr);
        posix_spawn_file_actions_destroy(&actions);
        close(sockets[1]);
        socket = sockets[0];
        if (spawned != 0) {
            pid = -1;
        }
    }
    ~DirectHelper() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(socket);
    }
    DirectHelper(const DirectHelper&) = delete;
    DirectHelper& operator=(const DirectHelper&) = delete;

    bool ready() const {
        std::uint64_t cpuTime = 0;
        return recv(socket, &cpuTime, sizeof cpuTime, MSG_WAITALL) == static_cast<ssize_t>(sizeof cpuTime);
    }

    // Sends one request whole, in one call as the program does (without
    // its text when `withText` is false).
    bool send(std::u16string_view pattern, std::u16string_view text, std::chrono::nanoseconds allowance,
              bool withText = true) const {
        struct {
            std::uint32_t words[4];
            std::uint64_t allowance;
        } header{{1, 0, static_cast<std::uint32_t>(pattern.size()), static_cast<std::uint32_t>(text.size())},
                 static_cast<std::uint64_t>(allowance.count())};
        iovec pieces[] = {{&header, sizeof header},
                          {const_cast<char16_t*>(pattern.data()), pattern.size() * sizeof(char16_t)},
                          {const_cast<char16_t*>(text.data()), withText ? text.size() * sizeof(char16_t) : 0}};
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = std::size(pieces);
        return sendmsg(socket, &message, MSG_NOSIGNAL) > 0;
    }

    // How it ended once its socket is closed: its status.
    int end() {
        close(socket);
        socket = -1;
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
};

struct Reply {
    std::int32_t words[4];
    std::uint64_t spent;
    std::uint64_t cpuTime;
};

std::string contentsOf(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// At its memory bound the helper ends quietly: the request fails (above),
// but the helper neither aborts (a crash the system would record, with a
// core of all it maps) nor writes on the program's standard error. It may
// end before it has read all it was sent (here always: the pattern waits
// behind the header, and the text, which alone passes the bound, is never
// sent), and the system then resets the connection rather than ending it
// in order: either end is quiet.
TEST(RegexHelper, TheHelperEndsQuietlyAtItsMemoryBound) {
    const platform::testing::TemporaryDirectory folder;
    const std::string errors = (folder.path() / "errors").string();
    DirectHelper helper(std::size_t{1} << 20, errors);
    ASSERT_GT(helper.pid, 0);
    EXPECT_TRUE(helper.ready());
    ASSERT_TRUE(helper.send(u"a", std::u16string(std::size_t{1} << 21, u'b'), std::chrono::seconds(30), false));
    char answer[32];
    const ssize_t got = recv(helper.socket, answer, sizeof answer, MSG_WAITALL);
    const int error = errno;
    EXPECT_TRUE(got == 0 || (got < 0 && error == ECONNRESET)) << got << ": " << std::strerror(error);
    const int status = helper.end();
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(contentsOf(errors), "");
}

// The helper's own timer on its CPU clock stops a search at its allowance
// and answers what it spent, with nobody killing it: the search here would
// take years, and nothing but its timer ends it (the wait below gives up
// only after a minute). ICU stops where it looks, so the helper serves on
// and answers the next request; it writes nothing on its standard error.
TEST(RegexHelper, TheHelpersOwnTimerStopsASearchAtItsAllowance) {
    const platform::testing::TemporaryDirectory folder;
    const std::string errors = (folder.path() / "errors").string();
    DirectHelper helper(kRegexHelperMemoryBytes, errors);
    ASSERT_GT(helper.pid, 0);
    ASSERT_TRUE(helper.ready());
    constexpr std::chrono::milliseconds allowance(50);
    ASSERT_TRUE(helper.send(u"(a+)+$", std::u16string(40, u'a') + u"X", allowance));
    pollfd answered{helper.socket, POLLIN, 0};
    ASSERT_EQ(poll(&answered, 1, 60'000), 1) << "no answer in a minute";
    Reply reply{};
    ASSERT_EQ(recv(helper.socket, &reply, sizeof reply, MSG_WAITALL), static_cast<ssize_t>(sizeof reply));
    EXPECT_EQ(reply.words[3], 2);
    EXPECT_EQ(reply.words[1], -1);
    EXPECT_GE(std::chrono::nanoseconds(reply.spent), allowance);
    EXPECT_LE(std::chrono::nanoseconds(reply.spent), 10 * allowance);
    ASSERT_TRUE(helper.send(u"b+", u"abbc", allowance));
    ASSERT_EQ(recv(helper.socket, &reply, sizeof reply, MSG_WAITALL), static_cast<ssize_t>(sizeof reply));
    EXPECT_EQ(reply.words[0], 0);
    EXPECT_EQ(reply.words[1], 1);
    EXPECT_EQ(reply.words[2], 3);
    EXPECT_EQ(reply.words[3], 0);
    const int status = helper.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(contentsOf(errors), "");
}

// What the program and its helpers spent since `from`, in CPU time: the
// idle helpers are ended first, so that what they spent is counted.
std::chrono::nanoseconds cpuSpent() {
    MSRRegexEndIdleHelpers();
    std::chrono::nanoseconds spent{0};
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        for (const timeval& time : {usage.ru_utime, usage.ru_stime}) {
            spent += std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
        }
    }
    return spent;
}

// A request counts every CPU second spent for it: a helper started for it
// (loading ICU, some tens of ms) counts, and so does the helper kept for
// the next, which does not start again.
TEST(RegexHelper, ARequestCountsTheStartOfItsHelper) {
    MSRRegexEndIdleHelpers();
    const std::chrono::nanoseconds before = cpuSpent();
    const MSRRegexAnswer first = search(u"b+", u"abbc");
    const std::chrono::nanoseconds spent = cpuSpent() - before;
    ASSERT_EQ(first.outcome, MSRRegexAnswer::Outcome::answered);
    EXPECT_GE(first.spent, spent / 2) << "spent " << spent.count() << " ns in all";
}

// A run of many searches ends within its time in the CPU of the program
// and its helpers together: each search is charged what its round trip
// costs here as well as in the helper. The searches would go on for ever;
// the run's time is a second, and the ceiling of twice that is far above
// what it costs with everything counted and below what it cost when only
// the helper's searches were.
TEST(RegexHelper, ARunOfManySearchesEndsWithinItsTimeInAllItsCPU) {
    constexpr std::chrono::seconds runTime(1);
    const std::u16string text(20, u'a');
    const std::chrono::nanoseconds before = cpuSpent();
    std::chrono::nanoseconds counted{0};
    for (;;) {
        const MSRRegexAnswer answer =
            MSRRegexRun(MSRRegexRequest{u"[0-9]+", text, false, false, runTime - counted, false});
        counted += answer.spent;
        if (answer.outcome != MSRRegexAnswer::Outcome::answered) {
            ASSERT_EQ(answer.outcome, MSRRegexAnswer::Outcome::outOfTime);
            break;
        }
    }
    const std::chrono::nanoseconds spent = cpuSpent() - before;
    EXPECT_LE(spent, 2 * runTime) << "counted " << counted.count() << " ns";
}

// The stand-in helper (RegexHelperStandIn.cpp) under `name` in `folder`:
// its name tells it how to answer.
std::string standIn(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::create_symlink(REGEX_HELPER_STAND_IN, folder / name);
    return (folder / name).string();
}

// The callers cut the text where a helper's answer says: an answer whose
// match is not within the text is no answer (a helper gone wrong, or of
// another build), and the request fails as one whose helper died does.
// A helper that cannot be started (its file absent, or it ends before it
// is ready) leaves the request unanswered, which says nothing of it, and
// names why.
TEST(RegexHelper, AMatchOutsideTheTextIsNoAnswer) {
    struct Row {
        const char* program;
        MSRRegexAnswer::Outcome outcome;
        std::int32_t start = -1;
        std::int32_t end = -1;
        int startError = 0;
    };
    using enum MSRRegexAnswer::Outcome;
    const Row rows[] = {
        {"answers_1_3", answered, 1, 3},
        {"answers_3_3", answered, 3, 3},
        {"answers_m1_m1", answered},
        {"answers_4_4", failed},
        {"answers_0_4", failed},
        {"answers_2_1", failed},
        {"answers_m5_2", failed},
        {"answers_m1_2", failed},
        {"answers_1_m1", failed},
        {"absent", unavailable, -1, -1, ENOENT},
        {"ends-before-ready", unavailable},
    };
    const platform::testing::TemporaryDirectory folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.program);
        const std::string path = row.program == std::string("absent") ? (folder.path() / "absent").string()
                                                                      : standIn(folder.path(), row.program);
        const MSRScopedRegexHelperProgram program(path);
        for (int request = 0; request < 2; ++request) {
            const MSRRegexAnswer answer = search(u"b", u"abc");
            EXPECT_EQ(answer.outcome, row.outcome);
            EXPECT_EQ(answer.start, row.start);
            EXPECT_EQ(answer.end, row.end);
            EXPECT_EQ(answer.startError, row.startError);
        }
    }
    EXPECT_EQ(search(u"b+", u"abbc").start, 1);
}

// A quit that comes while a helper starts stops the request, as it would
// have stopped its search: the quit's start for a request that stops
// there, the end of all work for one that does not. The stand-in never
// says that it is ready, so only the quit ends the wait.
TEST(RegexHelper, AQuitWhileAHelperStartsStopsTheRequest) {
    struct ResumeWork {
        ~ResumeWork() { platform::resumeAllWork(); }
    } resume;
    const platform::testing::TemporaryDirectory folder;
    const MSRScopedRegexHelperProgram program(standIn(folder.path(), "never-ready"));
    for (const bool stopAtQuit : {true, false}) {
        SCOPED_TRACE(stopAtQuit ? "stops at the quit's start" : "stops once all work stops");
        const std::uint64_t started = MSRRegexHelpersStarted();
        std::promise<MSRRegexAnswer> answer;
        std::thread searching([&] {
            answer.set_value(
                MSRRegexRun(MSRRegexRequest{u"b", u"abc", false, false, std::chrono::seconds(30), stopAtQuit}));
        });
        const bool starting =
            platform::testing::eventuallyWhileWorking([&] { return MSRRegexHelpersStarted() > started; });
        if (stopAtQuit) {
            platform::requestStop();
        } else {
            platform::stopAllWork();
        }
        searching.join();
        platform::resumeAllWork();
        ASSERT_TRUE(starting);
        EXPECT_EQ(answer.get_future().get().outcome, MSRRegexAnswer::Outcome::stopped);
    }
}

// The regular-expression helpers this process has running: their pids.
std::vector<pid_t> runningHelpers() {
    std::vector<pid_t> found;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        pid_t pid = 0;
        while (children >> pid) {
            if (contentsOf("/proc/" + std::to_string(pid) + "/comm").starts_with("stubforge-regex")) {
                found.push_back(pid);
            }
        }
    }
    return found;
}

struct AsideAnswer {
    MSRRegexAnswer answer;
    // False when it had not ended after ten minutes, far past what load
    // gives (its helpers were then killed, so that the test ends).
    bool ended = false;
};

// The request run on another thread while `meanwhile` runs on this one;
// `meanwhile` is told whether the request has ended, so that what it waits
// for cannot outlast a request that ended first.
AsideAnswer runAside(const MSRRegexRequest& request,
                     const std::function<void(const std::function<bool()>& ended)>& meanwhile) {
    std::atomic<bool> done{false};
    std::packaged_task<MSRRegexAnswer()> task([&] {
        MSRRegexAnswer result = MSRRegexRun(request);
        done.store(true);
        return result;
    });
    std::future<MSRRegexAnswer> answer = task.get_future();
    std::thread running(std::move(task));
    meanwhile([&] { return done.load(); });
    AsideAnswer aside;
    aside.ended = answer.wait_for(std::chrono::minutes(10)) == std::future_status::ready;
    if (!aside.ended) {
        for (const pid_t pid : runningHelpers()) {
            kill(pid, SIGKILL);
        }
    }
    running.join();
    aside.answer = answer.get();
    return aside;
}

// A helper stopped (SIGSTOP) holds no request: stopped in a search, or
// idle before a request whose text the socket cannot hold, the request
// ends at the quit (stopped) or at its wall-clock ceiling (set short here;
// failed, as one the helper could not answer), and that helper is not kept.
TEST(RegexHelper, AStoppedHelperHoldsNoRequest) {
    struct ResumeWork {
        ~ResumeWork() { platform::resumeAllWork(); }
    } resume;
    const struct Row {
        const char* label;
        bool midSearch;
        bool quit;
    } rows[] = {
        {"stopped in a search, ceiling", true, false},
        {"stopped in a search, quit", true, true},
        {"stopped idle, long text, ceiling", false, false},
        {"stopped idle, long text, quit", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The request finds its helper started: a start on a loaded machine
        // may take longer than the short ceiling.
        MSRRegexEndIdleHelpers();
        ASSERT_EQ(search(u"b", u"abc").start, 1);
        if (!row.midSearch) {
            for (const pid_t pid : runningHelpers()) {
                kill(pid, SIGSTOP);
            }
        }
        const std::u16string text =
            row.midSearch ? std::u16string(40, u'a') + u"X" : std::u16string(std::size_t{1} << 21, u'b');
        const std::u16string pattern = row.midSearch ? u"(a+)+$" : u"a";
        const std::uint64_t sent = MSRRegexRequestsSent();
        const std::uint64_t heldUp = MSRRegexSendsHeldUp();
        std::optional<MSRScopedRegexRequestCeiling> ceiling;
        ceiling.emplace(row.quit ? std::chrono::nanoseconds(std::chrono::minutes(10))
                                 : std::chrono::nanoseconds(std::chrono::milliseconds(200)));
        const AsideAnswer aside = runAside(MSRRegexRequest{pattern, text, false, false, std::chrono::seconds(30), true},
                                           [&](const std::function<bool()>& ended) {
                                               // Should the ceiling pass first (a thread held back
                                               // on a busy machine), the request has ended as the
                                               // stop would have ended it.
                                               if (row.midSearch) {
                                                   ASSERT_TRUE(platform::testing::eventuallyWhileWorking(
                                                       [&] { return MSRRegexRequestsSent() > sent || ended(); }));
                                                   for (const pid_t pid : runningHelpers()) {
                                                       kill(pid, SIGSTOP);
                                                   }
                                               } else {
                                                   ASSERT_TRUE(platform::testing::eventuallyWhileWorking(
                                                       [&] { return MSRRegexSendsHeldUp() > heldUp || ended(); }));
                                               }
                                               if (row.quit) {
                                                   platform::requestStop();
                                               }
                                           });
        ceiling.reset();
        platform::resumeAllWork();
        ASSERT_TRUE(aside.ended);
        // Past the ceiling nothing is known of the request.
        EXPECT_EQ(aside.answer.outcome,
                  row.quit ? MSRRegexAnswer::Outcome::stopped : MSRRegexAnswer::Outcome::unavailable);
        const std::uint64_t started = MSRRegexHelpersStarted();
        EXPECT_EQ(search(u"b", u"abc").start, 1);
        EXPECT_EQ(MSRRegexHelpersStarted(), started + 1);
    }
}

// A program that does not answer as the helper does is not kept: one that
// says it is ready and then answers nothing (the request ends at its
// ceiling, set short here), one that writes back what it reads, one whose
// status ICU does not define. Each request fails and the next starts
// another; a helper that answers as ICU does is kept.
TEST(RegexHelper, AProgramThatDoesNotAnswerAsICUIsNotKept) {
    const struct Row {
        const char* program;
        MSRRegexAnswer::Outcome outcome;
        int status;
    } rows[] = {
        {"silent", MSRRegexAnswer::Outcome::unavailable, 0},        {"echoes", MSRRegexAnswer::Outcome::failed, 0},
        {"status_99999", MSRRegexAnswer::Outcome::failed, 0},       {"status_m1", MSRRegexAnswer::Outcome::failed, 0},
        {"status_66310", MSRRegexAnswer::Outcome::answered, 66310}, {"status_0", MSRRegexAnswer::Outcome::answered, 0},
    };
    const platform::testing::TemporaryDirectory folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.program);
        const MSRScopedRegexHelperProgram program(standIn(folder.path(), row.program));
        // Only the silent one waits for the ceiling: an ordinary start on a
        // loaded machine may take longer than it.
        std::optional<MSRScopedRegexRequestCeiling> ceiling;
        if (row.outcome == MSRRegexAnswer::Outcome::unavailable) {
            ceiling.emplace(std::chrono::milliseconds(200));
        }
        const std::uint64_t started = MSRRegexHelpersStarted();
        for (int request = 0; request < 2; ++request) {
            const MSRRegexAnswer answer = search(u"b", u"abc");
            EXPECT_EQ(answer.outcome, row.outcome);
            EXPECT_EQ(answer.status, row.status);
            EXPECT_EQ(answer.start, -1);
        }
        EXPECT_EQ(MSRRegexHelpersStarted(), started + (row.outcome == MSRRegexAnswer::Outcome::answered ? 1 : 2));
    }
}

}  // namespace
}  // namespace kit::measurement
