#pragma once

#include <functional>
#include <memory>

namespace platform {

// Something that runs work on threads of its own: serial queues, the global
// pool, the system clock's timer thread, network threads.
class Stoppable {
public:
    virtual ~Stoppable() = default;
    // Drops what is queued, waits for what runs and joins the threads. Called
    // after workStopped() holds, so nothing new is taken meanwhile.
    virtual void stopAndJoin() = 0;
};

// Held weakly: an owner that goes away needs no unregistering.
void registerStoppable(const std::shared_ptr<Stoppable>& stoppable);

// True between stopAllWork() and resumeAllWork(): new work is dropped
// uncalled, and sync calls run on their caller's thread.
bool workStopped() noexcept;

// The quit has begun: work that can take long (a bundling run, a table
// rebuilt at opening, a regular expression's match) stops at its next check
// and leaves what it had not done for the next launch, so that what the
// program accepted before the quit is written first. Queues still run.
void requestStop() noexcept;

// True from requestStop() or stopAllWork() until resumeAllWork().
bool stopRequested() noexcept;

// For a long step that checks for the quit by itself nowhere: while alive,
// `onStop` runs once when the quit begins (requestStop() or stopAllWork()),
// on the thread that begins it, or at once when it has begun already. It
// runs under a lock the destructor takes, so it never runs after it; it
// must be short and must not block.
class ScopedStopHandler {
public:
    explicit ScopedStopHandler(std::function<void()> onStop);
    ~ScopedStopHandler();
    ScopedStopHandler(const ScopedStopHandler&) = delete;
    ScopedStopHandler& operator=(const ScopedStopHandler&) = delete;

private:
    std::function<void()> onStop_;
    bool called_ = false;  // guarded by the handlers' lock
    friend void callStopHandlers() noexcept;
};

// Stops every registered thread and joins it, so that nothing runs while
// the process ends. The host calls it, through its kit context, after the
// quit drain and before main returns.
void stopAllWork();

// Takes work again, and clears requestStop(); threads start anew with the next work (tests building
// a fresh kit context after another one ended).
void resumeAllWork();

}  // namespace platform
