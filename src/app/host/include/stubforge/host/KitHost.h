#pragma once

#include <chrono>
#include <memory>

namespace kit {
class AppDelegateHooks;
class KitContext;
}  // namespace kit

class QApplication;
class QGuiApplication;

// What the program hands the analytics kit at start: the main queue on
// Qt's event loop and the application's lifecycle as the kit's
// notifications.
namespace stubforge::host {

// How long quitting waits for the kit's queues to take in accepted events
// and for the answer to an upload in flight.
inline constexpr std::chrono::milliseconds kQuitDrainTimeout{2000};
// How long the quit waits for the kit's queues to end once the window is
// gone. A worker held in one long step of its store (a large table dropped
// at opening on a busy disk) is not waited for past it: see runProgram.
inline constexpr std::chrono::milliseconds kKitEndTimeout{1000};
// Of that bound, what is kept for stopping the queues once the work the
// drain left has been waited for.
inline constexpr std::chrono::milliseconds kKitStopShare{200};

// The quit drain's bound of this process, kQuitDrainTimeout unless set
// (tests that hold an answer past the real bound). Set it before the loop runs.
std::chrono::milliseconds quitDrainTimeout();
void setQuitDrainTimeout(std::chrono::milliseconds timeout);

// The kit's main queue becomes a queued call on Qt's loop.
void installKitMainQueue();

// Posts the kit's lifecycle notifications: finished launching on the first
// turn of the event loop, became active and will resign active from the
// application state, window resigned key when a focused window loses focus,
// and, from aboutToQuit, closes the kit's uploads (none starts while the
// process ends), posts will resign active when the application is still
// active, then will terminate once the kit's queues have drained and an
// upload in flight has been answered (up to quitDrainTimeout()).
void connectKitLifecycle(QGuiApplication& application);

// Installs the main queue, connects the lifecycle and configures the kit,
// whose context gets `applicationHooks` (kept weakly), the callbacks the
// desktop hands the program.
// A missing or broken options file leaves the program running without
// analytics, with one line on stderr saying why. The caller keeps the
// context and, once the event loop has returned, calls its shutdown() before
// main returns: every queue, timer and network thread of the kit is joined,
// so nothing of it runs while static objects are destroyed.
[[nodiscard]] std::unique_ptr<kit::KitContext> startKit(QApplication& application,
                                                        std::weak_ptr<kit::AppDelegateHooks> applicationHooks);

}  // namespace stubforge::host
