#include "kit/measurement/support/MSRRegexHelper.h"
#include "kit/measurement/support/MSRRegexTestHooks.h"

#include "OrdinaryRegexCases.h"
#include "ProgressWait.h"
#include "TestSupport.h"
#include "TickingCPUClock.h"
#include "platform/concurrency/WorkStop.h"

#include <gtest/gtest.h>

#include <unicode/uregex.h>
#include <unicode/ustring.h>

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
#include <ctime>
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

// The CPU time of the calling thread.
std::chrono::nanoseconds threadSpent() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The CPU time of the helpers ended so far, the idle ones ended first.
std::chrono::nanoseconds endedHelpersSpent() {
    MSRRegexEndIdleHelpers();
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    std::chrono::nanoseconds spent{0};
    for (const timeval& time : {usage.ru_utime, usage.ru_stime}) {
        spent += std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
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
// the helper's searches were. Of what the searches cost, this thread's CPU
// in its calls and the helpers', nearly all is counted: the waiting
// thread's share is about as large as the helper's, so a count without it
// comes to some half.
TEST(RegexHelper, ARunOfManySearchesEndsWithinItsTimeInAllItsCPU) {
    constexpr std::chrono::seconds runTime(1);
    const std::u16string text(20, u'a');
    const std::chrono::nanoseconds before = cpuSpent();
    const std::chrono::nanoseconds helpersBefore = endedHelpersSpent();
    std::chrono::nanoseconds counted{0};
    std::chrono::nanoseconds inCalls{0};
    for (;;) {
        const std::chrono::nanoseconds called = threadSpent();
        const MSRRegexAnswer answer =
            MSRRegexRun(MSRRegexRequest{u"[0-9]+", text, false, false, runTime - counted, false});
        inCalls += threadSpent() - called;
        counted += answer.spent;
        if (answer.outcome != MSRRegexAnswer::Outcome::answered) {
            ASSERT_EQ(answer.outcome, MSRRegexAnswer::Outcome::outOfTime);
            break;
        }
    }
    const std::chrono::nanoseconds searches = inCalls + (endedHelpersSpent() - helpersBefore);
    const std::chrono::nanoseconds spent = cpuSpent() - before;
    EXPECT_LE(spent, 2 * runTime) << "counted " << counted.count() << " ns";
    EXPECT_GE(counted * 4, searches * 3) << "counted " << counted.count() << " ns of " << searches.count() << " ns";
}

// The stand-in helper (RegexHelperStandIn.cpp) under `name` in `folder`:
// its name tells it how to answer.
std::string standIn(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::create_symlink(REGEX_HELPER_STAND_IN, folder / name);
    return (folder / name).string();
}

// The callers cut the text where a helper's answer says: an answer whose
// match is not within the text is no answer (a helper gone wrong, or of
// another build), and says nothing of the request (EPROTO).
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
        {"answers_4_4", unavailable, -1, -1, EPROTO},
        {"answers_0_4", unavailable, -1, -1, EPROTO},
        {"answers_2_1", unavailable, -1, -1, EPROTO},
        {"answers_m5_2", unavailable, -1, -1, EPROTO},
        {"answers_m1_2", unavailable, -1, -1, EPROTO},
        {"answers_1_m1", unavailable, -1, -1, EPROTO},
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
// status ICU does not define. Each request is left unanswered, since such
// a reply says nothing of it, and the next starts another; a helper that
// answers as ICU does is kept.
TEST(RegexHelper, AProgramThatDoesNotAnswerAsICUIsNotKept) {
    const struct Row {
        const char* program;
        MSRRegexAnswer::Outcome outcome;
        int status;
        int startError;
    } rows[] = {
        {"silent", MSRRegexAnswer::Outcome::unavailable, 0, ETIMEDOUT},
        {"echoes", MSRRegexAnswer::Outcome::unavailable, 0, EPROTO},
        {"status_99999", MSRRegexAnswer::Outcome::unavailable, 0, EPROTO},
        {"status_m1", MSRRegexAnswer::Outcome::unavailable, 0, EPROTO},
        {"status_66310", MSRRegexAnswer::Outcome::answered, 66310, 0},
        {"status_0", MSRRegexAnswer::Outcome::answered, 0, 0},
    };
    const platform::testing::TemporaryDirectory folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.program);
        const MSRScopedRegexHelperProgram program(standIn(folder.path(), row.program));
        // Only the silent one waits for the ceiling: an ordinary start on a
        // loaded machine may take longer than it.
        std::optional<MSRScopedRegexRequestCeiling> ceiling;
        if (row.startError == ETIMEDOUT) {
            ceiling.emplace(std::chrono::milliseconds(200));
        }
        const std::uint64_t started = MSRRegexHelpersStarted();
        for (int request = 0; request < 2; ++request) {
            const MSRRegexAnswer answer = search(u"b", u"abc");
            EXPECT_EQ(answer.outcome, row.outcome);
            EXPECT_EQ(answer.status, row.status);
            EXPECT_EQ(answer.start, -1);
            EXPECT_EQ(answer.startError, row.startError);
        }
        EXPECT_EQ(MSRRegexHelpersStarted(), started + (row.outcome == MSRRegexAnswer::Outcome::answered ? 1 : 2));
    }
}

// A helper that ends under a request by a signal from outside says nothing
// of the request: killed (SIGKILL), it leaves the request unanswered; ended
// by another signal, the request runs again on another helper, and fails
// only if it ends that one too. The search would take years, so only the
// signals end it; each is sent once the request is with its helper.
TEST(RegexHelper, AHelperEndedUnderARequestFromOutsideIsNoVerdictOnIt) {
    const struct Row {
        const char* label;
        std::vector<int> signals;
    } rows[] = {
        {"killed", {SIGKILL}},
        {"ended, then killed on the next helper", {SIGTERM, SIGKILL}},
    };
    const std::u16string text = std::u16string(40, u'a') + u"X";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        MSRRegexEndIdleHelpers();
        const std::uint64_t sent = MSRRegexRequestsSent();
        const AsideAnswer aside =
            runAside(MSRRegexRequest{u"(a+)+$", text, false, false, std::chrono::seconds(30), false},
                     [&](const std::function<bool()>& ended) {
                         for (std::size_t at = 0; at < row.signals.size(); ++at) {
                             ASSERT_TRUE(platform::testing::eventuallyWhileWorking(
                                 [&] { return MSRRegexRequestsSent() > sent + at || ended(); }));
                             for (const pid_t pid : runningHelpers()) {
                                 kill(pid, row.signals[at]);
                             }
                         }
                     });
        ASSERT_TRUE(aside.ended);
        EXPECT_EQ(aside.answer.outcome, MSRRegexAnswer::Outcome::unavailable);
        EXPECT_EQ(aside.answer.startError, ESRCH);
        EXPECT_EQ(MSRRegexRequestsSent(), sent + row.signals.size());
    }
    EXPECT_EQ(search(u"b+", u"abbc").start, 1);
}

// --- Batches

std::u16string wide(const std::string& text) {
    std::u16string units(text.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()), &length,
                         text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    units.resize(static_cast<std::size_t>(length));
    return units;
}

// ICU's own first match in this process, or none (-1).
std::int32_t icuStart(std::u16string_view pattern, std::u16string_view text, bool caseInsensitive) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError error{};
    URegularExpression* regex =
        uregex_open(reinterpret_cast<const UChar*>(pattern.data()), static_cast<int32_t>(pattern.size()),
                    caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, &error, &status);
    uregex_setText(regex, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &status);
    const bool found = U_SUCCESS(status) && uregex_find(regex, 0, &status);
    const std::int32_t start = found && U_SUCCESS(status) ? uregex_start(regex, 0, &status) : -1;
    uregex_close(regex);
    return start;
}

struct BatchCase {
    std::u16string pattern;
    std::uint32_t text;
    bool caseInsensitive;
};

MSRRegexBatchAnswer runBatch(const std::vector<std::u16string>& texts, const std::vector<BatchCase>& cases,
                             std::chrono::nanoseconds allowance = std::chrono::seconds(30),
                             std::chrono::nanoseconds budget = std::chrono::seconds(600)) {
    std::vector<MSRRegexBatchItem> items;
    for (const BatchCase& item : cases) {
        items.push_back(MSRRegexBatchItem{item.pattern, item.text, item.caseInsensitive, allowance});
    }
    return MSRRegexRunBatch(MSRRegexBatch{texts, items, budget, false});
}

// A batch of many searches, ordinary expressions on ordinary texts and tens
// of thousands of short ones (as a pass of 500 audiences of 100 filters
// asks), is sent in one request and answered in one reply, each item as
// ICU in this process answers it alone.
TEST(RegexHelper, ABatchIsOneRequestAndAnswersEachSearchAsICUDoes) {
    const testing::OrdinaryRegexCases ordinary = testing::ordinaryRegexCases();
    std::vector<std::u16string> texts;
    for (const std::string& text : ordinary.texts) {
        texts.push_back(wide(text));
    }
    texts.push_back(u"purchase_42");
    texts.push_back(u"PURCHASE_7 never_5");
    std::vector<BatchCase> cases;
    for (const std::string& pattern : ordinary.patterns) {
        for (std::uint32_t text = 0; text < ordinary.texts.size(); ++text) {
            for (const bool caseInsensitive : {false, true}) {
                cases.push_back(BatchCase{wide(pattern), text, caseInsensitive});
            }
        }
    }
    for (int filter = 0; cases.size() < 50'000; ++filter) {
        cases.push_back(BatchCase{u"^purchase_[0-9]+$|never_" + wide(std::to_string(filter % 150)),
                                  static_cast<std::uint32_t>(texts.size() - 1 - filter % 2), filter % 3 != 0});
    }
    const std::uint64_t sent = MSRRegexRequestsSent();
    const MSRRegexBatchAnswer answer = runBatch(texts, cases);
    EXPECT_EQ(MSRRegexRequestsSent(), sent + 1);
    ASSERT_EQ(answer.outcome, MSRRegexAnswer::Outcome::answered);
    ASSERT_EQ(answer.items.size(), cases.size());
    std::size_t found = 0;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const BatchCase& item = cases[index];
        SCOPED_TRACE(index);
        ASSERT_EQ(answer.items[index].outcome, MSRRegexBatchAnswer::Item::Outcome::answered);
        EXPECT_EQ(answer.items[index].status, 0);
        EXPECT_EQ(answer.items[index].start, icuStart(item.pattern, texts[item.text], item.caseInsensitive));
        found += answer.items[index].start >= 0 ? 1 : 0;
    }
    EXPECT_GT(found, cases.size() / 4);
    EXPECT_LT(found, cases.size());
}

// A batch is sent to one helper in as few requests as the helper's bounds
// allow, and each item is answered as ICU answers it: tens of thousands of
// short searches past 4 MiB, one item past the most a request holds (two
// requests), a text of 3 Mi units; an item past what a helper takes is not
// run, and none is sent for it.
TEST(RegexHelper, ABatchWithinTheHelpersBoundsIsAnsweredWhole) {
    // Tens of thousands of searches on a loaded machine's wall: no ceiling
    // of it comes before the helper answers.
    const MSRScopedRegexRequestCeiling unhurried(std::chrono::minutes(10));
    struct Case {
        const char* name;
        std::size_t items;
        std::size_t textUnits;
        std::uint64_t requests;
        bool answered;
    };
    const std::vector<Case> table{
        {"past 4 MiB", 60'000, 0, 1, true},
        {"one item past the most", (std::size_t{1} << 16) + 1, 0, 2, true},
        {"a long text", 1, std::size_t{3} << 20, 1, true},
        {"a text past what a helper takes", 1, (std::size_t{1} << 22) + 1, 0, false},
    };
    for (const Case& test : table) {
        SCOPED_TRACE(test.name);
        std::vector<std::u16string> texts{u"purchase_42", u"PURCHASE_7 never_5"};
        std::vector<BatchCase> cases;
        if (test.textUnits > 0) {
            texts.push_back(std::u16string(test.textUnits - 1, u'b') + u"a");
            cases.push_back(BatchCase{u"a", 2, false});
        }
        for (std::size_t filter = 0; cases.size() < test.items; ++filter) {
            cases.push_back(BatchCase{u"^purchase_[0-9]+$|never_" + wide(std::to_string(filter % 150)) + u"|n{3}",
                                      static_cast<std::uint32_t>(filter % 2), filter % 3 != 0});
        }
        MSRRegexEndIdleHelpers();
        const std::uint64_t sent = MSRRegexRequestsSent();
        const std::uint64_t started = MSRRegexHelpersStarted();
        const MSRRegexBatchAnswer answer = runBatch(texts, cases);
        EXPECT_EQ(MSRRegexRequestsSent() - sent, test.requests);
        EXPECT_EQ(MSRRegexHelpersStarted() - started, test.requests > 0 ? 1u : 0u);
        ASSERT_EQ(answer.outcome, MSRRegexAnswer::Outcome::answered);
        ASSERT_EQ(answer.items.size(), cases.size());
        for (std::size_t index = 0; index < cases.size(); ++index) {
            const BatchCase& item = cases[index];
            SCOPED_TRACE(index);
            if (!test.answered) {
                ASSERT_EQ(answer.items[index].outcome, MSRRegexBatchAnswer::Item::Outcome::notRun);
                continue;
            }
            ASSERT_EQ(answer.items[index].outcome, MSRRegexBatchAnswer::Item::Outcome::answered);
            ASSERT_EQ(answer.items[index].start, icuStart(item.pattern, texts[item.text], item.caseInsensitive));
        }
    }
}

// A costly search in a batch is cut off at its own allowance alone, and the
// searches after it are answered: one that ICU stops where it looks in the
// same helper, one whose compile outlasts its allowance (the helper ends
// there) by a new one, sent the rest. The costly ones would take years; the
// allowance is 50 ms.
TEST(RegexHelper, ACostlySearchInABatchIsCutOffAloneAndTheRestAnswered) {
    std::u16string dear = u"(?i)[";
    for (int property = 0; property < 400; ++property) {
        dear += property % 2 == 0 ? u"\\p{Any}" : u"\\P{Any}";
    }
    dear += u"]";
    const std::vector<std::u16string> texts{u"abbc", std::u16string(40, u'a') + u"X"};
    const std::vector<BatchCase> cases{
        {u"b+", 0, false}, {u"(a+)+$", 1, false}, {u"c", 0, false},
        {dear, 0, false},  {u"(?i)B", 0, true},   {u"x", 0, false},
    };
    const std::uint64_t sent = MSRRegexRequestsSent();
    const MSRRegexBatchAnswer answer = runBatch(texts, cases, std::chrono::milliseconds(50));
    ASSERT_EQ(answer.outcome, MSRRegexAnswer::Outcome::answered);
    using Outcome = MSRRegexBatchAnswer::Item::Outcome;
    const std::vector<Outcome> outcomes{Outcome::answered,  Outcome::outOfTime, Outcome::answered,
                                        Outcome::outOfTime, Outcome::answered,  Outcome::answered};
    const std::vector<std::int32_t> starts{1, -1, 3, -1, 1, -1};
    for (std::size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(answer.items[index].outcome, outcomes[index]);
        EXPECT_EQ(answer.items[index].start, starts[index]);
    }
    EXPECT_EQ(MSRRegexRequestsSent(), sent + 2);
}

// Once the batch's budget is spent, the searches left are not run, each of
// them taking years, and so is the one under way: it spent far less than its
// own allowance, and the budget's end is no verdict on it.
TEST(RegexHelper, ABatchPastItsBudgetLeavesTheRestNotRun) {
    const std::vector<std::u16string> texts{std::u16string(40, u'a') + u"X"};
    const std::vector<BatchCase> cases(4, BatchCase{u"(a+)+$", 0, false});
    const MSRRegexBatchAnswer answer = runBatch(texts, cases, std::chrono::seconds(30), std::chrono::milliseconds(300));
    ASSERT_EQ(answer.outcome, MSRRegexAnswer::Outcome::answered);
    for (std::size_t index = 0; index < cases.size(); ++index) {
        EXPECT_EQ(answer.items[index].outcome, MSRRegexBatchAnswer::Item::Outcome::notRun) << index;
    }
    EXPECT_GE(answer.spent, std::chrono::milliseconds(300));
}

// The item under way when a batch's budget ends is cut off only when it
// alone spent more than its own allowance (20 ms here): one that had only
// just started when earlier items spent the budget is not run, like the
// items after it, and its filter is no costly match. Stand-ins say what the
// item spent, in a record as the helper's timer gives it (the helper serving
// on, or ending there), or spend CPU time until they are killed, saying
// nothing (a timer very late), where only an item run alone is known to have
// spent it.
TEST(RegexHelper, TheItemUnderWayAtTheBudgetsEndIsCutOffOnlyPastItsOwnAllowance) {
    const platform::testing::TemporaryDirectory folder;
    // The stand-ins' CPU time decides: no wall-clock ceiling a loaded
    // machine could reach.
    const MSRScopedRegexRequestCeiling unhurried(std::chrono::minutes(10));
    // Nor does this thread's work: on a slow machine, its driving of a
    // stand-in's start does not spend a budget before the item does.
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    const std::vector<std::u16string> texts{u"abc"};
    using Outcome = MSRRegexBatchAnswer::Item::Outcome;
    struct Row {
        const char* program;
        std::size_t items;
        std::chrono::nanoseconds budget;
        std::vector<Outcome> outcomes;
    };
    constexpr std::chrono::seconds kAmple(600);
    constexpr std::chrono::milliseconds kShort(100);
    // Ten times what a stand-in's start takes under the sanitizers: the item
    // run alone, not the start, spends this budget.
    constexpr std::chrono::seconds kPastItsStart(1);
    const std::vector<Row> rows{
        {"batch_cut_1000000", 4, kAmple, {Outcome::answered, Outcome::notRun, Outcome::notRun, Outcome::notRun}},
        {"batch_cut_50000000", 4, kAmple, {Outcome::answered, Outcome::outOfTime, Outcome::notRun, Outcome::notRun}},
        {"batch_cutend_1000000", 4, kAmple, {Outcome::answered, Outcome::notRun, Outcome::notRun, Outcome::notRun}},
        {"batch_cutend_50000000",
         4,
         kAmple,
         {Outcome::answered, Outcome::outOfTime, Outcome::answered, Outcome::outOfTime}},
        {"spins", 3, kShort, {Outcome::notRun, Outcome::notRun, Outcome::notRun}},
        {"spins", 1, kPastItsStart, {Outcome::outOfTime}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.program) + " " + std::to_string(row.items));
        const std::filesystem::path path = folder.path() / row.program;
        const MSRScopedRegexHelperProgram program(std::filesystem::exists(path) ? path.string()
                                                                                : standIn(folder.path(), row.program));
        const std::vector<BatchCase> cases(row.items, BatchCase{u"b", 0, false});
        const MSRRegexBatchAnswer answer = runBatch(texts, cases, std::chrono::milliseconds(20), row.budget);
        ASSERT_EQ(answer.outcome, MSRRegexAnswer::Outcome::answered);
        for (std::size_t index = 0; index < row.items; ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(answer.items[index].outcome, row.outcomes[index]);
        }
    }
    // An item run alone that spent the budget, far short of its own
    // allowance, is not run either.
    const MSRScopedRegexHelperProgram program((folder.path() / "spins").string());
    const MSRRegexBatchAnswer answer = runBatch(texts, {BatchCase{u"b", 0, false}}, std::chrono::seconds(30), kShort);
    ASSERT_EQ(answer.outcome, MSRRegexAnswer::Outcome::answered);
    EXPECT_EQ(answer.items[0].outcome, Outcome::notRun);
}

// A helper that ends under a batch (its memory bound, met here by one
// item's text) is not taken as the end of the item it had not answered
// yet: it answers in groups, so that item is often another. The items left
// run again one at a time, each answered as ICU answers it alone, and only
// the item that ends a helper alone, again, fails; the items after it are
// answered too.
TEST(RegexHelper, AHelperEndedUnderABatchFailsOnlyTheItemThatEndsItAlone) {
    const std::vector<std::u16string> texts{u"abc", std::u16string(std::size_t{1} << 21, u'b')};
    const std::vector<BatchCase> cases{{u"b", 0, false}, {u"c", 0, false}, {u"a", 1, false}, {u"x|c", 0, false}};
    using Outcome = MSRRegexBatchAnswer::Item::Outcome;
    const std::vector<Outcome> outcomes{Outcome::answered, Outcome::answered, Outcome::failed, Outcome::answered};
    const std::vector<std::int32_t> starts{1, 2, -1, 2};
    const MSRScopedRegexHelperMemory small(std::size_t{1} << 20);
    for (int batch = 0; batch < 2; ++batch) {
        SCOPED_TRACE(batch);
        const MSRRegexBatchAnswer answer = runBatch(texts, cases);
        ASSERT_EQ(answer.outcome, MSRRegexAnswer::Outcome::answered);
        for (std::size_t index = 0; index < cases.size(); ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(answer.items[index].outcome, outcomes[index]);
            EXPECT_EQ(answer.items[index].start, starts[index]);
        }
    }
}

// The items run one at a time still spend the batch's budget: each that
// ends a helper costs the starts of those it ends, and once the budget is
// spent the items left are not run. Two hundred such items would cost four
// hundred starts, some tens of ms of CPU each, far past the budget. Where
// the budget ends depends on the machine; on any, the item that ends no
// helper is not failed, and none of the others is answered.
TEST(RegexHelper, ItemsRunAloneAfterAHelperEndedStayWithinTheBatchsBudget) {
    const std::vector<std::u16string> texts{u"abc", std::u16string(std::size_t{1} << 21, u'b')};
    std::vector<BatchCase> cases{{u"b", 0, false}};
    cases.resize(201, BatchCase{u"a", 1, false});
    const MSRScopedRegexHelperMemory small(std::size_t{1} << 20);
    const MSRRegexBatchAnswer answer = runBatch(texts, cases, std::chrono::seconds(30), std::chrono::milliseconds(500));
    using Outcome = MSRRegexBatchAnswer::Item::Outcome;
    ASSERT_EQ(answer.outcome, MSRRegexAnswer::Outcome::answered);
    EXPECT_NE(answer.items.front().outcome, Outcome::failed);
    for (std::size_t index = 1; index < cases.size(); ++index) {
        EXPECT_NE(answer.items[index].outcome, Outcome::answered) << index;
    }
    EXPECT_EQ(answer.items.back().outcome, Outcome::notRun);
    EXPECT_GE(answer.spent, std::chrono::milliseconds(500));
}

// After a helper ends under a batch, the items it had not answered go again
// as a batch of half of them, and a half that ends a helper again is halved
// again: one item of 512 that ends every helper (its text past the memory
// bound) costs some twenty requests, not one for each item left, and every
// other item is answered as ICU answers it.
TEST(RegexHelper, AHelperEndedUnderABatchRunsTheItemsLeftInHalves) {
    const std::vector<std::u16string> texts{u"abc", std::u16string(std::size_t{1} << 21, u'b')};
    constexpr std::size_t kItems = 512;
    constexpr std::size_t kBad = 300;
    std::vector<BatchCase> cases(kItems, BatchCase{u"c", 0, false});
    cases[kBad] = BatchCase{u"a", 1, false};
    const MSRScopedRegexHelperMemory small(std::size_t{1} << 20);
    // A dozen helpers started: no wall-clock ceiling a loaded machine could
    // reach.
    const MSRScopedRegexRequestCeiling unhurried(std::chrono::minutes(10));
    const std::uint64_t sent = MSRRegexRequestsSent();
    const MSRRegexBatchAnswer answer = runBatch(texts, cases);
    const std::uint64_t requests = MSRRegexRequestsSent() - sent;
    ASSERT_EQ(answer.outcome, MSRRegexAnswer::Outcome::answered);
    using Outcome = MSRRegexBatchAnswer::Item::Outcome;
    for (std::size_t index = 0; index < kItems; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(answer.items[index].outcome, index == kBad ? Outcome::failed : Outcome::answered);
        EXPECT_EQ(answer.items[index].start, index == kBad ? -1 : 2);
    }
    EXPECT_LT(requests, 48u);
}

// The helper's timer may fire between two items of a batch, once one is
// answered and before the next starts (the one before ran past its
// allowance but finished first, or the batch's time ran out there): no item
// is under way, and none is blamed. While the batch's time lasts, the next
// item gets its own and the helper serves on: each item is answered once,
// in one request. Once the batch's time is spent, the items not started are
// not run. A build of the helper whose timer fires there after the first
// item of each batch (once the batch's time is spent, for a batch of less
// than a second) stands in for a timer that comes so.
TEST(RegexHelper, ATimerBetweenTwoItemsAnswersNoItemTwice) {
    const MSRScopedRegexHelperProgram program(REGEX_HELPER_TIMER_BETWEEN_ITEMS);
    // The batch's time spent by the helper's CPU clock: no wall-clock
    // ceiling a loaded machine could reach first.
    const MSRScopedRegexRequestCeiling unhurried(std::chrono::minutes(10));
    const std::vector<std::u16string> texts{u"abbc"};
    const std::vector<BatchCase> cases{{u"b+", 0, false}, {u"c", 0, false}, {u"a", 0, false}, {u"x", 0, false}};
    using Outcome = MSRRegexBatchAnswer::Item::Outcome;
    struct Row {
        const char* name;
        std::chrono::nanoseconds budget;
        std::vector<Outcome> outcomes;
        std::vector<std::int32_t> starts;
    };
    const std::vector<Row> rows{
        {"time left",
         std::chrono::seconds(600),
         {Outcome::answered, Outcome::answered, Outcome::answered, Outcome::answered},
         {1, 3, 0, -1}},
        {"time spent",
         std::chrono::milliseconds(300),
         {Outcome::answered, Outcome::notRun, Outcome::notRun, Outcome::notRun},
         {1, -1, -1, -1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A helper started before: its start is not the batch's to spend.
        ASSERT_EQ(runBatch(texts, {{u"b", 0, false}}).outcome, MSRRegexAnswer::Outcome::answered);
        const std::uint64_t sent = MSRRegexRequestsSent();
        const MSRRegexBatchAnswer answer = runBatch(texts, cases, std::chrono::seconds(30), row.budget);
        ASSERT_EQ(answer.outcome, MSRRegexAnswer::Outcome::answered);
        for (std::size_t index = 0; index < cases.size(); ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(answer.items[index].outcome, row.outcomes[index]);
            EXPECT_EQ(answer.items[index].start, row.starts[index]);
        }
        EXPECT_EQ(MSRRegexRequestsSent(), sent + 1);
    }
}

// ICU short of memory in a helper that keeps many compiled patterns may be
// short of what they hold, not of what the search needs: a pattern that fits
// a helper alone (under a bound set small) is answered after others filled
// the helper, in a batch with them or alone after them; one that fits no
// helper still fails.
TEST(RegexHelper, AnItemShortOfMemoryWhereOthersAreKeptIsAnsweredAsAlone) {
    const MSRScopedRegexHelperMemory small(std::size_t{8} << 20);
    // Megabytes of patterns and thousands of compiles: no wall-clock
    // ceiling a loaded machine could reach.
    const MSRScopedRegexRequestCeiling unhurried(std::chrono::minutes(10));
    const std::vector<std::u16string> texts{u"purchase_42", u"abc"};
    std::vector<BatchCase> others;
    for (int other = 0; other < 5000; ++other) {
        const std::string number = std::to_string(other);
        others.push_back({u"(?i)^purchase_[0-9]+$|never_" + std::u16string(number.begin(), number.end()), 0, false});
    }
    const auto longPattern = [](std::size_t units) {
        std::u16string pattern;
        for (std::size_t unit = 0; unit < units; ++unit) {
            pattern.push_back(static_cast<char16_t>(u'a' + unit * 7 % 26));
        }
        return pattern + u"|c";
    };
    using Outcome = MSRRegexBatchAnswer::Item::Outcome;
    struct Row {
        std::size_t units;
        Outcome outcome;
        std::int32_t start;
    };
    for (const Row& row : {Row{600'000, Outcome::answered, 2}, Row{2'000'000, Outcome::failed, -1}}) {
        SCOPED_TRACE(row.units);
        const std::u16string pattern = longPattern(row.units);
        std::vector<BatchCase> cases = others;
        cases.push_back({pattern, 1, false});
        const MSRRegexBatchAnswer batch = runBatch(texts, cases);
        ASSERT_EQ(batch.outcome, MSRRegexAnswer::Outcome::answered) << batch.startError;
        EXPECT_EQ(batch.items.front().outcome, Outcome::answered);
        EXPECT_EQ(batch.items.front().start, 0);
        EXPECT_EQ(batch.items.back().outcome, row.outcome);
        EXPECT_EQ(batch.items.back().start, row.start);

        ASSERT_EQ(runBatch(texts, others).outcome, MSRRegexAnswer::Outcome::answered);
        const MSRRegexAnswer alone = search(pattern, texts[1]);
        EXPECT_EQ(alone.outcome, row.outcome == Outcome::answered ? MSRRegexAnswer::Outcome::answered
                                                                  : MSRRegexAnswer::Outcome::failed);
        EXPECT_EQ(alone.start, row.start);
    }
}

// A program whose reply does not fit the batch (a stand-in that echoes what
// it reads) answers none of it and says nothing of its items, which are
// left unanswered (EPROTO), and is not kept; a quit's start ends a batch a
// silent helper holds, with nothing answered.
TEST(RegexHelper, ABatchTakesNoReplyThatDoesNotFitAndEndsAtTheQuit) {
    const platform::testing::TemporaryDirectory folder;
    for (const char* name : {"echoes", "silent"}) {
        std::filesystem::create_symlink(REGEX_HELPER_STAND_IN, folder.path() / name);
    }
    const std::vector<std::u16string> texts{u"abbc"};
    const std::vector<BatchCase> cases{{u"b+", 0, false}, {u"c", 0, false}};
    {
        const MSRScopedRegexHelperProgram echoes((folder.path() / "echoes").string());
        const std::uint64_t started = MSRRegexHelpersStarted();
        for (int batch = 0; batch < 2; ++batch) {
            const MSRRegexBatchAnswer answer = runBatch(texts, cases);
            EXPECT_EQ(answer.outcome, MSRRegexAnswer::Outcome::unavailable);
            EXPECT_EQ(answer.startError, EPROTO);
            for (const auto& item : answer.items) {
                EXPECT_EQ(item.outcome, MSRRegexBatchAnswer::Item::Outcome::notRun);
            }
        }
        EXPECT_EQ(MSRRegexHelpersStarted(), started + 2);
    }
    struct ResumeWork {
        ~ResumeWork() { platform::resumeAllWork(); }
    } resume;
    const MSRScopedRegexHelperProgram silent((folder.path() / "silent").string());
    const std::uint64_t sent = MSRRegexRequestsSent();
    std::promise<MSRRegexBatchAnswer> answered;
    std::thread asking([&] {
        std::vector<MSRRegexBatchItem> items;
        for (const BatchCase& item : cases) {
            items.push_back(MSRRegexBatchItem{item.pattern, item.text, false, std::chrono::seconds(30)});
        }
        answered.set_value(MSRRegexRunBatch(MSRRegexBatch{texts, items, std::chrono::seconds(600), true}));
    });
    const bool underWay = platform::testing::eventuallyWhileWorking([&] { return MSRRegexRequestsSent() > sent; });
    platform::requestStop();
    asking.join();
    platform::resumeAllWork();
    ASSERT_TRUE(underWay);
    const MSRRegexBatchAnswer answer = answered.get_future().get();
    EXPECT_EQ(answer.outcome, MSRRegexAnswer::Outcome::stopped);
    for (const auto& item : answer.items) {
        EXPECT_EQ(item.outcome, MSRRegexBatchAnswer::Item::Outcome::notRun);
    }
}

// The descriptors this process has open.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// A request that runs out of memory once it has taken its helper, new or
// kept, ends that helper: it answers that it could not be run, and once the
// idle helpers are ended no helper and no descriptor is left of it.
TEST(RegexHelper, ARequestOutOfMemoryEndsTheHelperItTook) {
    const std::vector<std::u16string> texts{u"abc"};
    for (const bool batch : {false, true}) {
        for (const bool kept : {false, true}) {
            SCOPED_TRACE(std::string(batch ? "batch" : "single") + (kept ? ", kept helper" : ", new helper"));
            MSRRegexEndIdleHelpers();
            ASSERT_TRUE(runningHelpers().empty());
            const std::size_t descriptors = openDescriptors();
            if (kept) {
                ASSERT_EQ(search(u"b", u"abc").outcome, MSRRegexAnswer::Outcome::answered);
            }
            const std::uint64_t started = MSRRegexHelpersStarted();
            MSRRegexAnswer::Outcome outcome{};
            int error = 0;
            {
                const MSRScopedRegexAllocationFailure failing;
                if (batch) {
                    const MSRRegexBatchAnswer answer = runBatch(texts, {BatchCase{u"b", 0, false}});
                    outcome = answer.outcome;
                    error = answer.startError;
                    ASSERT_EQ(answer.items.size(), 1U);
                    EXPECT_EQ(answer.items[0].outcome, MSRRegexBatchAnswer::Item::Outcome::notRun);
                } else {
                    const MSRRegexAnswer answer = search(u"b", u"abc");
                    outcome = answer.outcome;
                    error = answer.startError;
                }
            }
            EXPECT_EQ(outcome, MSRRegexAnswer::Outcome::unavailable);
            EXPECT_EQ(error, ENOMEM);
            EXPECT_EQ(MSRRegexHelpersStarted(), started + (kept ? 0 : 1));
            MSRRegexEndIdleHelpers();
            EXPECT_TRUE(runningHelpers().empty());
            EXPECT_EQ(openDescriptors(), descriptors);
            // What a fault left behind, so that the next case starts clean.
            for (const pid_t pid : runningHelpers()) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    }
}

// A helper that is not kept (here: one of another memory bound, taken from
// the idle ones) is ended without the pool's lock: one slow to die once
// killed holds the request that ends it, and no other. While the end of
// one is held, another request starts a helper of its own and is answered.
TEST(RegexHelper, AHelperSlowToDieHoldsNoOtherRequest) {
    ASSERT_EQ(search(u"b+", u"abbc").start, 1);
    const MSRScopedRegexHelperMemory larger(kRegexHelperMemoryBytes + (std::size_t{1} << 20));
    MSRScopedRegexHelperEndHeld held;
    auto ending = std::async(std::launch::async, [] { return search(u"c", u"abc"); });
    ASSERT_TRUE(platform::testing::eventuallyWhileWorking([&] { return held.holding(); }));
    auto other = std::async(std::launch::async, [] { return search(u"a", u"abc"); });
    const bool answered = platform::testing::eventuallyWhileWorking(
        [&] { return other.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready; },
        std::chrono::seconds(60), std::chrono::seconds(60));
    held.release();
    EXPECT_TRUE(answered);
    const MSRRegexAnswer first = ending.get();
    const MSRRegexAnswer second = other.get();
    EXPECT_EQ(first.outcome, MSRRegexAnswer::Outcome::answered);
    EXPECT_EQ(first.start, 2);
    EXPECT_EQ(second.outcome, MSRRegexAnswer::Outcome::answered);
    EXPECT_EQ(second.start, 0);
}

// The wait for a helper slow to die ends at the quit's start: the request
// that ends it is not held, and the helper is waited for by a later end.
TEST(RegexHelper, AQuitEndsTheWaitForAHelperSlowToDie) {
    struct ResumeWork {
        ~ResumeWork() { platform::resumeAllWork(); }
    } resume;
    ASSERT_EQ(search(u"b+", u"abbc").start, 1);
    const MSRScopedRegexHelperMemory larger(kRegexHelperMemoryBytes + (std::size_t{1} << 20));
    MSRScopedRegexHelperEndHeld held;
    auto ending = std::async(std::launch::async, [] {
        return MSRRegexRun(MSRRegexRequest{u"c", u"abc", false, false, std::chrono::seconds(30), true});
    });
    ASSERT_TRUE(platform::testing::eventuallyWhileWorking([&] { return held.holding(); }));
    platform::requestStop();
    const bool ended = platform::testing::eventuallyWhileWorking(
        [&] { return ending.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready; },
        std::chrono::seconds(60), std::chrono::seconds(60));
    const bool stillHeld = held.holding();
    held.release();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(stillHeld);
    EXPECT_EQ(ending.get().outcome, MSRRegexAnswer::Outcome::stopped);
    platform::resumeAllWork();
    MSRRegexEndIdleHelpers();
    EXPECT_EQ(search(u"b+", u"abbc").start, 1);
}

// A terminal's Ctrl-C (SIGINT to the foreground process group) is for the
// program, not its helpers: a kept helper lives through it and answers the
// next request, and no other is started. Run in a child of its own group
// (which ignores SIGINT), so that the signal reaches nothing else; it says
// how it went by its exit status.
TEST(RegexHelper, ASignalToTheProgramsGroupLeavesItsHelpersAlone) {
    MSRRegexEndIdleHelpers();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int result = 0;
        // Its helpers take SIGINT as the ordinary program's do, whatever
        // this test was started with.
        struct sigaction ordinary {};
        ordinary.sa_handler = SIG_DFL;
        sigemptyset(&ordinary.sa_mask);
        sigaction(SIGINT, &ordinary, nullptr);
        if (setpgid(0, 0) != 0) {
            result = 2;
        } else if (search(u"b", u"abc").outcome != MSRRegexAnswer::Outcome::answered) {
            result = 3;
        } else {
            // Ignored only now: a helper started while it was ignored would
            // ignore it too.
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            sigaction(SIGINT, &ignore, nullptr);
            const std::uint64_t started = MSRRegexHelpersStarted();
            kill(0, SIGINT);
            const MSRRegexAnswer answer = search(u"c", u"abc");
            if (answer.outcome != MSRRegexAnswer::Outcome::answered || answer.start != 2) {
                result = 4;
            } else if (MSRRegexHelpersStarted() != started) {
                result = 5;
            }
        }
        MSRRegexEndIdleHelpers();
        _exit(result);
    }
    int status = 0;
    pid_t ended = -1;
    while ((ended = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    ASSERT_EQ(ended, child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // 2: no group of its own; 3: no answer before; 4: no answer after; 5: a
    // helper was started again.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kit::measurement
