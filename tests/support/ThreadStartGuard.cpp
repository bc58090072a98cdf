#include "ThreadStartGuard.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::atomic<unsigned long> threadsStarted{0};

using ThreadStart = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Whether `file`, as the compiler named it (absolute, or relative to the
// build tree), is the source `source`, relative to the source tree.
bool namesSource(std::string_view file, std::string_view source) {
    if (!file.ends_with(source)) {
        return false;
    }
    const auto before = file.size() - source.size();
    return before == 0 || file[before - 1] == '/';
}

// The process's live threads, by id, sorted.
std::vector<long> liveThreads() {
    std::vector<long> threads;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] != '.') {
                threads.push_back(std::strtol(entry->d_name, nullptr, 10));
            }
        }
        ::closedir(tasks);
    }
    std::sort(threads.begin(), threads.end());
    return threads;
}

// Sees a thread two ways: a start through pthread_create, which catches one
// that has ended again, and a thread alive at the end of a span that was
// not at its start, which catches one that glibc starts inside a library
// call without going through the exported pthread_create (timer_create's
// SIGEV_THREAD helper, for one).
class ThreadStartGuard final : public ::testing::EmptyTestEventListener {
public:
    ThreadStartGuard(std::string_view binaryName, std::initializer_list<std::string_view> threadedSources)
        : binaryName_(binaryName), threadedSources_(threadedSources) {}

    // A suite's SetUpTestSuite runs between its start and its first test's
    // start, its TearDownTestSuite between its last test's end and its own:
    // a thread started there counts against the suite's source.
    void OnTestSuiteStart(const ::testing::TestSuite&) override { mark(); }

    void OnTestStart(const ::testing::TestInfo& test) override {
        check(test.file(), test.line(), "its suite's SetUpTestSuite");
        mark();
    }

    void OnTestEnd(const ::testing::TestInfo& test) override {
        check(test.file(), test.line(), "this test");
        mark();
    }

    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override {
        if (suite.total_test_count() > 0) {
            const auto* first = suite.GetTestInfo(0);
            check(first->file(), first->line(), "its suite's TearDownTestSuite");
        }
    }

private:
    void mark() {
        startedBefore_ = threadsStarted.load();
        liveBefore_ = liveThreads();
    }

    void check(const char* file, int line, std::string_view where) const {
        const auto live = liveThreads();
        std::vector<long> appeared;
        std::set_difference(live.begin(), live.end(), liveBefore_.begin(), liveBefore_.end(),
                            std::back_inserter(appeared));
        const auto started = std::max<unsigned long>(threadsStarted.load() - startedBefore_, appeared.size());
        if (started == 0 || file == nullptr) {
            return;
        }
        for (const auto source : threadedSources_) {
            if (namesSource(file, source)) {
                return;
            }
        }
        ADD_FAILURE_AT(file, line) << where << " started " << started
                                   << " thread(s), but its source is not among the THREADED sources of " << binaryName_
                                   << ", so the ThreadSanitizer tree never builds it: add the file to "
                                   << "THREADED in its CMakeLists.txt";
    }

    std::string binaryName_;
    std::vector<std::string_view> threadedSources_;
    unsigned long startedBefore_ = 0;
    std::vector<long> liveBefore_;
};

}  // namespace

// Every thread that the standard library, Qt, GLib or our queues start
// starts here: the test binaries export this symbol. glibc's own calls
// inside libc do not come here; the live threads show those.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    static const auto next = reinterpret_cast<ThreadStart>(dlsym(RTLD_NEXT, "pthread_create"));
    threadsStarted.fetch_add(1);
    return next(thread, attributes, start, argument);
}

namespace stubforge::test {

bool installThreadStartGuard(std::string_view binaryName, std::initializer_list<std::string_view> threadedSources) {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ThreadStartGuard(binaryName, threadedSources));
    return true;
}

}  // namespace stubforge::test
