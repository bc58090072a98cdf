#include "stubforge/host/KitHost.h"

#include "kit.h"
#include "kit/core/CoreTexts.h"
#include "kit/measurement/controller/MSRAnalytics.h"
#include "platform/ProgrammerError.h"
#include "platform/concurrency/NotificationCenter.h"
#include "platform/concurrency/SerialQueue.h"
#include "stubforge/ui/LoopQueue.h"

#include <QApplication>
#include <QMetaObject>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace stubforge::host {

namespace {

// The kit's main queue, on the loop's thread. The loop queue belongs to the
// application and dies with it; blocks queued after that are dropped.
class QtMainQueue final : public platform::Executor {
public:
    explicit QtMainQueue(QCoreApplication& application) : post_((new ui::LoopQueue(&application))->poster()) {}

    void async(platform::Work work) override { post_(std::move(work)); }

private:
    ui::LoopQueue::Poster post_;
};

void postLifecycle(std::string_view name) { platform::NotificationCenter::defaultCenter().post(std::string(name)); }

// Read and written on the loop's thread.
std::chrono::milliseconds drainTimeout = kQuitDrainTimeout;

}  // namespace

std::chrono::milliseconds quitDrainTimeout() { return drainTimeout; }

void setQuitDrainTimeout(std::chrono::milliseconds timeout) { drainTimeout = timeout; }

void installKitMainQueue() {
    platform::MainQueue::install(std::make_shared<QtMainQueue>(*QCoreApplication::instance()));
}

void connectKitLifecycle(QGuiApplication& application) {
    // Whether the application is active, as the kit was last told; read and
    // written on the loop's thread only.
    auto active = std::make_shared<bool>(false);
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, [active](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            *active = true;
            postLifecycle(kit::core_texts::kApplicationDidBecomeActiveNotification);
        } else if (*active) {
            *active = false;
            postLifecycle(kit::core_texts::kApplicationWillResignActiveNotification);
        }
    });
    QObject::connect(&application, &QGuiApplication::focusWindowChanged, [hadFocus = false](QWindow* focused) mutable {
        if (hadFocus) {
            postLifecycle(kit::core_texts::kWindowDidResignKeyNotification);
        }
        hadFocus = focused != nullptr;
    });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [active] {
        // The program has no teardown of its own: a batch posted from here on
        // would be cut off with the process and sent again at the next
        // launch. What is queued goes then; one already posted is waited for.
        kit::measurement::MSRAnalytics::closeUploadsForTermination();
        // A window that closes as the program quits stops being active: the
        // resignation's work (the engagement since the last report, the
        // settings written, an upload) is handed over before the drain.
        if (*active) {
            *active = false;
            postLifecycle(kit::core_texts::kApplicationWillResignActiveNotification);
        }
        // Events the window handed over are still on their way to the
        // store, and an upload's answer to the worker; the process ends right
        // after this.
        kit::measurement::MSRAnalytics::drainForTermination(drainTimeout);
        postLifecycle(kit::core_texts::kApplicationWillTerminateNotification);
    });
    // Posted once the event loop runs, as a launch that has finished.
    QMetaObject::invokeMethod(
        &application, [] { postLifecycle(kit::core_texts::kApplicationDidFinishLaunchingNotification); },
        Qt::QueuedConnection);
}

std::unique_ptr<kit::KitContext> startKit(QApplication& application,
                                          std::weak_ptr<kit::AppDelegateHooks> applicationHooks) {
    installKitMainQueue();
    connectKitLifecycle(application);
    try {
        return kit::configure(std::move(applicationHooks));
    } catch (const platform::ProgrammerError& error) {
        std::fprintf(stderr, "Stubforge: analytics are off: %s: %s\n", error.name().c_str(), error.reason());
    }
    return std::make_unique<kit::KitContext>();
}

}  // namespace stubforge::host
