#include "ThreadStartGuard.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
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

class ThreadStartGuard final : public ::testing::EmptyTestEventListener {
public:
    ThreadStartGuard(std::string_view binaryName, std::initializer_list<std::string_view> threadedSources)
        : binaryName_(binaryName), threadedSources_(threadedSources) {}

    void OnTestStart(const ::testing::TestInfo&) override { startedBefore_ = threadsStarted.load(); }

    void OnTestEnd(const ::testing::TestInfo& test) override {
        const auto started = threadsStarted.load() - startedBefore_;
        if (started == 0 || test.file() == nullptr) {
            return;
        }
        for (const auto source : threadedSources_) {
            if (namesSource(test.file(), source)) {
                return;
            }
        }
        ADD_FAILURE_AT(test.file(), test.line())
            << "this test started " << started << " thread(s), but its source is not among the THREADED sources of "
            << binaryName_ << ", so the ThreadSanitizer tree never builds it: add the file to THREADED in its "
            << "CMakeLists.txt";
    }

private:
    std::string binaryName_;
    std::vector<std::string_view> threadedSources_;
    unsigned long startedBefore_ = 0;
};

}  // namespace

// Every thread of the process starts here, whoever starts it (the standard
// library, Qt, GLib or our queues): the test binaries export this symbol.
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
