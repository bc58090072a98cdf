#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace platform::testing {
namespace {

// Whether `pid` runs on: its entry is there and is no zombie.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    return std::getline(stat, line) && line.find(") Z ") == std::string::npos && line.find(") X ") == std::string::npos;
}

// A child that spins past the watch's CPU bound is killed with what it
// started: here a grandchild that sleeps for good, which would otherwise be
// left running, handed to init.
TEST(ChildProcessTest, AChildKilledForSpinningTakesWhatItStartedWithIt) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ends[0]);
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            for (;;) {
                ::pause();
            }
        }
        [[maybe_unused]] const auto written = ::write(ends[1], &grandchild, sizeof grandchild);
        volatile unsigned long spin = 0;
        for (;;) {
            spin = spin + 1u;
        }
    }
    ::close(ends[1]);
    pid_t grandchild = -1;
    ASSERT_EQ(::read(ends[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    ::close(ends[0]);
    ASSERT_GT(grandchild, 0);

    const ChildExit exit = waitForExitWhileChildWorks(child, std::chrono::seconds(1));
    EXPECT_EQ(exit, -1);
    // A check of the status alone says why the child was given up.
    const std::string printed = ::testing::PrintToString(exit);
    EXPECT_NE(printed.find("given up: the child spent more than 1 s of CPU"), std::string::npos) << printed;
    // The kill is sent before the wait returns; its delivery takes no time
    // that load could stretch to a minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (running(grandchild) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool left = running(grandchild);
    if (left) {
        ::kill(grandchild, SIGKILL);
    }
    EXPECT_FALSE(left) << "the grandchild " << grandchild << " ran on";
}

}  // namespace
}  // namespace platform::testing
