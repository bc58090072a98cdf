#pragma once

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform::testing {

// What a thread or a process has done so far: the CPU time it spent, user
// and system, and the bytes it read and wrote (through read and write
// calls, and from and to storage).
struct WorkDone {
    std::chrono::milliseconds cpu{0};
    long long bytes = 0;
};

// What each part of an awaited piece of work (a thread, a process) has
// done so far, by a name that stays with the part; nullopt once the work
// as a whole has ended. A part that ends leaves the map: what it did last
// was counted while it ran.
using WorkParts = std::map<std::string, WorkDone>;

namespace progress_detail {

// The CPU ticks of a /proc stat file: user and system, with those of the
// ended children it waited for when `withChildren`; nullopt when it is gone.
inline std::optional<long long> ticksIn(const std::string& statFile, bool withChildren) {
    std::ifstream stat(statFile);
    std::string line;
    const std::size_t end = std::getline(stat, line) ? line.rfind(") ") : std::string::npos;
    if (end == std::string::npos) {
        return std::nullopt;
    }
    // After the command name, which may hold blanks and parentheses: state,
    // ..., then user, system and the ended children's user and system time
    // as the 12th to 15th fields.
    std::istringstream fields(line.substr(end + 2));
    std::string field;
    long long ticks = 0;
    for (int index = 1; index <= 15 && fields >> field; ++index) {
        if (index >= 12 && (index <= 13 || withChildren)) {
            ticks += std::stoll(field);
        }
    }
    return ticks;
}

// The bytes a /proc io file counts as read and written, by calls and on
// storage alike (a writer whose pages reach the disk in a sync spends
// little CPU).
inline long long bytesIn(const std::string& ioFile) {
    std::ifstream io(ioFile);
    std::string key;
    long long value = 0;
    long long bytes = 0;
    while (io >> key >> value) {
        if (key == "rchar:" || key == "wchar:" || key == "read_bytes:" || key == "write_bytes:") {
            bytes += value;
        }
    }
    return bytes;
}

inline std::chrono::milliseconds ticksToTime(long long ticks) {
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

// The live processes `pid` started and those they started.
inline void addDescendants(long long pid, std::vector<long long>& found) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream children(task.path() / "children");
        for (long long child = 0; children >> child;) {
            found.push_back(child);
            addDescendants(child, found);
        }
    }
}

// What the process `pid` has done, with the children it waited for.
inline std::optional<WorkDone> processWork(long long pid) {
    const std::string folder = "/proc/" + std::to_string(pid);
    const auto ticks = ticksIn(folder + "/stat", true);
    if (!ticks) {
        return std::nullopt;
    }
    return WorkDone{ticksToTime(*ticks), bytesIn(folder + "/io")};
}

// Adds what each live process `pid` started has done, one part each.
inline void addDescendantWork(long long pid, WorkParts& parts) {
    std::vector<long long> descendants;
    addDescendants(pid, descendants);
    for (const long long descendant : descendants) {
        if (const auto work = processWork(descendant)) {
            parts["process " + std::to_string(descendant)] = *work;
        }
    }
}

}  // namespace progress_detail

// What the process `pid` and the live processes it started have done, one
// part each; nullopt once `pid` is gone.
inline std::optional<WorkParts> processTreeWork(pid_t pid) {
    const auto own = progress_detail::processWork(pid);
    if (!own) {
        return std::nullopt;
    }
    WorkParts parts{{"process " + std::to_string(pid), *own}};
    progress_detail::addDescendantWork(pid, parts);
    return parts;
}

// What this process's threads but the calling one have done, and the live
// processes it started: the kit's queues, a loopback service, a program the
// test runs. Counted thread by thread, so that neither the caller's own
// reading nor the processes it ran and waited for (which the process's
// own count takes in) look like progress.
inline WorkParts workOfOthers() {
    const long long self = ::getpid();
    const long long caller = ::syscall(SYS_gettid);
    WorkParts parts;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const std::string tid = task.path().filename().string();
        if (tid == std::to_string(caller)) {
            continue;
        }
        if (const auto ticks = progress_detail::ticksIn(task.path() / "stat", false)) {
            parts["thread " + tid] = {progress_detail::ticksToTime(*ticks),
                                      progress_detail::bytesIn(task.path() / "io")};
        }
    }
    progress_detail::addDescendantWork(self, parts);
    return parts;
}

// Watches the work a wait waits on, so that the wait ends by what the work
// does, never by a stretch of real time a busy machine can pass. It gives
// up when the work has ended (`ended`, or its parts gone), when it has
// spent `cpuBound` of CPU since its last progress (it spins without getting
// anywhere), or when it did nothing in `stallBound` of real time: under a
// second of CPU and under 256 KiB read and written (it waits for something
// that never comes). Load slows the work; it does not stop it spending CPU
// or moving bytes. One watch serves a wait in the test's own process (on
// the kit's threads, `workOfOthers`), a wait on a child
// (`processTreeWork`), and a child's own wait on its threads.
class ProgressWatch {
public:
    using Source = std::function<std::optional<WorkParts>()>;

    ProgressWatch(Source source, std::string what, std::chrono::seconds cpuBound = std::chrono::seconds(60),
                  std::chrono::seconds stallBound = std::chrono::seconds(300), std::function<bool()> ended = {})
        : source_(std::move(source)),
          what_(std::move(what)),
          ended_(std::move(ended)),
          cpuBound_(cpuBound),
          stallBound_(stallBound) {
        last_ = source_().value_or(WorkParts{});
        markTime_ = lastLook_ = std::chrono::steady_clock::now();
    }

    // The work got somewhere: its CPU counts from here.
    void progressed() {
        look();
        sinceProgressCpu_ = {};
    }

    // Why the wait should end, saying what it waited on; empty while the
    // work gets on.
    std::string gaveUp() {
        if (ended_ && ended_()) {
            return what_ + " ended";
        }
        // Reading /proc costs: twice a second is enough.
        const auto now = std::chrono::steady_clock::now();
        if (now - lastLook_ < std::chrono::milliseconds(500)) {
            return {};
        }
        if (!look()) {
            return what_ + " ended";
        }
        if (sinceMarkCpu_ >= std::chrono::seconds(1) || sinceMarkBytes_ >= kBytesOfProgress) {
            sinceMarkCpu_ = {};
            sinceMarkBytes_ = 0;
            markTime_ = now;
        }
        if (sinceProgressCpu_ > cpuBound_) {
            return what_ + " spent more than " + std::to_string(cpuBound_.count()) + " s of CPU without getting there";
        }
        if (now - markTime_ > stallBound_) {
            return what_ + " did nothing (under a second of CPU, under 256 KiB read and written) in " +
                   std::to_string(stallBound_.count()) + " s";
        }
        return {};
    }

private:
    static constexpr long long kBytesOfProgress = 256 * 1024;

    // Adds what each part did since the last look; false once the work ended.
    bool look() {
        lastLook_ = std::chrono::steady_clock::now();
        const auto now = source_();
        if (!now) {
            return false;
        }
        for (const auto& [part, work] : *now) {
            const auto before = last_.find(part);
            const WorkDone from = before == last_.end() ? WorkDone{} : before->second;
            const auto cpu = std::max(work.cpu - from.cpu, std::chrono::milliseconds(0));
            sinceMarkCpu_ += cpu;
            sinceProgressCpu_ += cpu;
            sinceMarkBytes_ += std::max(work.bytes - from.bytes, 0LL);
        }
        last_ = *now;
        return true;
    }

    Source source_;
    std::string what_;
    std::function<bool()> ended_;
    std::chrono::seconds cpuBound_;
    std::chrono::seconds stallBound_;
    WorkParts last_;
    std::chrono::milliseconds sinceProgressCpu_{0};
    std::chrono::milliseconds sinceMarkCpu_{0};
    long long sinceMarkBytes_ = 0;
    std::chrono::steady_clock::time_point markTime_;
    std::chrono::steady_clock::time_point lastLook_;
};

// A watch on this process's other threads and the processes it started.
inline ProgressWatch watchOthers(std::string what = "the process's other threads",
                                 std::chrono::seconds cpuBound = std::chrono::seconds(60),
                                 std::chrono::seconds stallBound = std::chrono::seconds(300)) {
    return ProgressWatch([] { return std::optional<WorkParts>(workOfOthers()); }, std::move(what), cpuBound,
                         stallBound);
}

// Waits for `condition` while the work it waits for gets on (a watch on
// this process's other threads and the processes it started): true once it
// holds; false when the watch gives up, with why on stderr and in `why`
// when given.
inline bool eventuallyWhileWorking(const std::function<bool()>& condition,
                                   std::chrono::seconds cpuBound = std::chrono::seconds(60),
                                   std::chrono::seconds stallBound = std::chrono::seconds(300),
                                   std::chrono::milliseconds poll = std::chrono::milliseconds(1),
                                   std::string* why = nullptr) {
    auto watch = watchOthers("the process's other threads", cpuBound, stallBound);
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::string reason = watch.gaveUp(); !reason.empty()) {
            if (condition()) {
                return true;
            }
            std::fprintf(stderr, "gave up waiting: %s\n", reason.c_str());
            if (why != nullptr) {
                *why = std::move(reason);
            }
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
}

// eventuallyWhileWorking for `future` to be ready.
template <typename Future>
bool readyWhileWorking(const Future& future) {
    return eventuallyWhileWorking(
        [&] { return future.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready; });
}

// eventuallyWhileWorking for `condition`, read under `mutex` and looked at
// again as soon as `changed` is notified (a latch, a count of answers).
template <typename Condition>
bool notifiedWhileWorking(std::mutex& mutex, std::condition_variable& changed, Condition condition) {
    return eventuallyWhileWorking([&] {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(10), condition);
    });
}

}  // namespace platform::testing
