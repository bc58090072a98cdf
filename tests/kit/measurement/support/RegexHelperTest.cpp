#include "kit/measurement/support/MSRRegexHelper.h"
#include "kit/measurement/support/MSRRegexTestHooks.h"

#include "ProgressWait.h"
#include "TestSupport.h"
#include "platform/concurrency/WorkStop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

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
// helpers, and a new one takes the stopped one's place.
TEST(RegexHelper, HelpersAreKeptForOrdinarySearchesAndReplacedWhenKilled) {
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
    EXPECT_EQ(MSRRegexHelpersStarted(), started + 1);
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

// At its memory bound the helper ends quietly: the request fails (above),
// but the helper neither aborts (a crash the system would record, with a
// core of all it maps) nor writes on the program's standard error. Its
// protocol is spoken here directly, so its ending can be seen.
TEST(RegexHelper, TheHelperEndsQuietlyAtItsMemoryBound) {
    const platform::testing::TemporaryDirectory folder;
    const std::string errors = (folder.path() / "errors").string();
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string path =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / kRegexHelperName).string();
    std::string memory = std::to_string(std::size_t{1} << 20);
    char* arguments[] = {const_cast<char*>(path.c_str()), memory.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, arguments, nullptr);
    posix_spawn_file_actions_destroy(&actions);
    close(sockets[1]);
    ASSERT_EQ(spawned, 0);
    std::uint64_t ready = 0;
    EXPECT_EQ(recv(sockets[0], &ready, sizeof ready, MSG_WAITALL), static_cast<ssize_t>(sizeof ready));
    // Its text alone, 4 MiB, passes the bound. It may end before it has
    // all of it.
    const std::u16string text(std::size_t{1} << 21, u'b');
    const struct {
        std::uint32_t words[4];
        std::uint64_t allowance;
    } header{{1, 0, 1, static_cast<std::uint32_t>(text.size())}, 30'000'000'000u};
    const char16_t pattern = u'a';
    if (send(sockets[0], &header, sizeof header, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof header) &&
        send(sockets[0], &pattern, sizeof pattern, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof pattern)) {
        send(sockets[0], text.data(), text.size() * sizeof(char16_t), MSG_NOSIGNAL);
    }
    char answer[32];
    EXPECT_EQ(recv(sockets[0], answer, sizeof answer, MSG_WAITALL), 0);
    close(sockets[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    std::ifstream written(errors);
    const std::string said((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(said, "");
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

}  // namespace
}  // namespace kit::measurement
