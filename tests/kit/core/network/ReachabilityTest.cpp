/*
 * Tests the network client's reachability handling. Most tests build an LMUNetwork through
 * NetworkTest::makeNetwork over a FakeReachability. The test's report() hands flags to the
 * callback the client registered, and the assertions that follow at once expect the change to be
 * handled before report() returns. Startup failures and refused table swaps are checked through
 * the log codes that drainLines() returns. The netlink tests set no table and poll a
 * StatusDelegate until real route changes show.
 */
#include "NetworkTestSupport.h"
#include "ProgressWait.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace kit {
namespace {

using testing::FakeReachability;
using ::testing::HasSubstr;
using testing::NetworkTest;

// Atomic, so the count can be read whichever thread calls reachabilityDidChange.
class CountingReachabilityDelegate final : public LMUNetworkReachabilityDelegate {
public:
    void reachabilityDidChange() override { ++changes; }
    std::atomic<int> changes{0};
};

bool anyLineHas(const std::vector<std::string>& lines, std::string_view text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Rows without the reachable flag give NotReachable, and reachable alone is ViaWifi. Connection
// required cancels it unless on-traffic or on-demand is also set, and intervention required
// cancels it again only together with connection required.
TEST(ReachabilityFlagsTest, FlagsGiveTheStatus) {
    struct Row {
        LMUReachabilityFlags flags;
        LMUReachabilityStatus status;
    };
    const LMUReachabilityFlags reachable = kLMUReachabilityFlagsReachable;
    const LMUReachabilityFlags required = kLMUReachabilityFlagsConnectionRequired;
    const Row rows[] = {
        {0, kLMUReachabilityNotReachable},
        {reachable, kLMUReachabilityViaWifi},
        {reachable | required, kLMUReachabilityNotReachable},
        {reachable | required | kLMUReachabilityFlagsConnectionOnTraffic, kLMUReachabilityViaWifi},
        {reachable | required | kLMUReachabilityFlagsConnectionOnDemand, kLMUReachabilityViaWifi},
        {reachable | required | kLMUReachabilityFlagsConnectionOnTraffic | kLMUReachabilityFlagsInterventionRequired,
         kLMUReachabilityNotReachable},
        {reachable | kLMUReachabilityFlagsInterventionRequired, kLMUReachabilityViaWifi},
        {required | kLMUReachabilityFlagsConnectionOnTraffic, kLMUReachabilityNotReachable},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(LMUReachabilityChecker::statusForFlags(row.flags), row.status) << "flags " << row.flags;
    }
    EXPECT_EQ(LMUReachabilityStatusString(2), "Reachable via Wifi");
    // An unknown status, here 7, gets an invalid text that carries its number.
    EXPECT_EQ(LMUReachabilityStatusString(7), "Invalid reachability status 7");
}

TEST_F(NetworkTest, AChangeCallsTheDelegateOnceAndTheFlagFollows) {
    auto network = makeNetwork();
    ASSERT_TRUE(network);
    auto delegate = std::make_shared<CountingReachabilityDelegate>();
    network->setReachabilityDelegate(delegate);
    EXPECT_FALSE(network->isNetworkConnected());

    reachability_->report(kLMUReachabilityFlagsReachable);
    EXPECT_EQ(delegate->changes.load(), 1);
    EXPECT_TRUE(network->isNetworkConnected());
    // The same flags again leave the count at 1: the delegate hears of status changes, not of
    // every report.
    reachability_->report(kLMUReachabilityFlagsReachable);
    EXPECT_EQ(delegate->changes.load(), 1);
    reachability_->report(0);
    EXPECT_EQ(delegate->changes.load(), 2);
    EXPECT_FALSE(network->isNetworkConnected());

    // With the delegate cleared nothing is called, yet the connected flag still follows the
    // reported flags.
    network->setReachabilityDelegate({});
    reachability_->report(kLMUReachabilityFlagsReachable);
    EXPECT_EQ(delegate->changes.load(), 2);
    EXPECT_TRUE(network->isNetworkConnected());
}

TEST_F(NetworkTest, ReleasingTheClientStopsItsChecker) {
    auto network = makeNetwork();
    ASSERT_TRUE(network);
    // Dropping the client releases its reference once; release clears the fake's callback, so the
    // later report() finds none and does nothing.
    network.reset();
    EXPECT_EQ(reachability_->released, 1);
    reachability_->report(kLMUReachabilityFlagsReachable);  // nothing left to call
}

TEST_F(NetworkTest, EmptyHostOrFailedStartGivesNoClient) {
    LMUNetworkConfiguration configuration;
    configuration.reachabilityApi = testing::fakeReachabilityApi(reachability_);
    EXPECT_FALSE(LMUNetwork::initWithReachabilityHost("", configuration));
    EXPECT_TRUE(anyLineHas(drainLines(), "I-REA902001"));

    // With failSchedule set, scheduling fails, so there is no client, the code I-REA902002 is
    // logged, and the fake's released count ends at 1.
    reachability_->failSchedule = true;
    EXPECT_FALSE(LMUNetwork::initWithReachabilityHost("collect.test.invalid", configuration));
    EXPECT_TRUE(anyLineHas(drainLines(), "I-REA902002"));
    EXPECT_EQ(reachability_->released, 1);
}

TEST_F(NetworkTest, ChangingTheTableWhileActiveIsRefused) {
    auto delegate = std::shared_ptr<LMUReachabilityDelegate>();
    auto checker = LMUReachabilityChecker::initWithReachabilityDelegate(delegate, "collect.test.invalid");
    ASSERT_TRUE(checker);
    auto first = std::make_shared<FakeReachability>();
    checker->setReachabilityApi(testing::fakeReachabilityApi(first));
    ASSERT_TRUE(checker->start());
    EXPECT_TRUE(checker->isActive());
    auto second = std::make_shared<FakeReachability>();
    // Swapping the table while active is logged as I-REA902000 and ignored, since first still
    // delivers. After stop() the status falls back to Unknown and the swap is taken, so start()
    // creates its reference through second.
    checker->setReachabilityApi(testing::fakeReachabilityApi(second));
    EXPECT_TRUE(anyLineHas(drainLines(), "I-REA902000"));
    first->report(kLMUReachabilityFlagsReachable);
    EXPECT_EQ(checker->reachabilityStatus(), kLMUReachabilityViaWifi);
    checker->stop();
    EXPECT_FALSE(checker->isActive());
    EXPECT_EQ(checker->reachabilityStatus(), kLMUReachabilityUnknown);
    checker->setReachabilityApi(testing::fakeReachabilityApi(second));
    ASSERT_TRUE(checker->start());
    EXPECT_EQ(second->created, 1);
}

// A delegate that remembers the last status, for the real table.
class StatusDelegate final : public LMUReachabilityDelegate {
public:
    void reachability(LMUReachabilityChecker&, LMUReachabilityStatus status) override { last = status; }
    std::atomic<int> last{kLMUReachabilityUnknown};

    // Waits for `status` while the checker's thread and the processes the
    // test runs get on.
    bool waitFor(int status) const {
        return platform::testing::eventuallyWhileWorking([&] { return last.load() == status; });
    }
};

// A file that failed to open leaves the stream failed, so the flush result converts to false.
bool writeFile(const char* path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    return static_cast<bool>(file.flush());
}

// In a network namespace of its own (first thing, while the process has one
// thread): no default route, then one added with `ip`.
TEST(NetlinkReachabilityTest, FollowsTheDefaultRoute) {
    // Read before unshare: inside the new user namespace these calls stop returning the caller's
    // ids until the maps are written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // The kernel refuses CLONE_NEWUSER in a process with more than one thread, hence the skip when
    // it fails.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        GTEST_SKIP() << "no network namespace here: " << std::strerror(errno);
    }
    // setgroups must be denied before an unprivileged gid_map write. Each map makes id 0 inside
    // stand for the caller's id, so ip later runs as root of the namespace.
    ASSERT_TRUE(writeFile("/proc/self/setgroups", "deny"));
    ASSERT_TRUE(writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1"));
    ASSERT_TRUE(writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"));

    // A fresh network namespace has no default route, so NotReachable must be the first status
    // seen.
    auto delegate = std::make_shared<StatusDelegate>();
    auto checker = LMUReachabilityChecker::initWithReachabilityDelegate(delegate, "collect.test.invalid");
    ASSERT_TRUE(checker);
    ASSERT_TRUE(checker->start());
    EXPECT_TRUE(delegate->waitFor(kLMUReachabilityNotReachable)) << "the missing route was never reported";
    EXPECT_EQ(checker->reachabilityStatus(), kLMUReachabilityNotReachable);

    // Routes the default through loopback; the checker must then report ViaWifi.
    ASSERT_EQ(std::system("ip link set lo up && ip route add default dev lo"), 0);
    EXPECT_TRUE(delegate->waitFor(kLMUReachabilityViaWifi)) << "the added route was never reported";
    EXPECT_EQ(checker->reachabilityStatus(), kLMUReachabilityViaWifi);
    checker->stop();
}

TEST(NetlinkReachabilityTest, LoopbackHostIsReachable) {
    auto delegate = std::make_shared<StatusDelegate>();
    auto checker = LMUReachabilityChecker::initWithReachabilityDelegate(delegate, "127.0.0.1");
    ASSERT_TRUE(checker);
    ASSERT_TRUE(checker->start());
    EXPECT_TRUE(delegate->waitFor(kLMUReachabilityViaWifi)) << "the loopback host was never reported reachable";
}

}  // namespace
}  // namespace kit
