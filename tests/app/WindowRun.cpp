// The program, whole, with the window driven as a user would: the window
// tests start it as a child process over their own folders and resources.
//
//   stubforge-window-run MODE [program arguments…]
//
//   generate-then-quit   once the analytics engine has started: txt, "0.01",
//                        Generate, then Quit at once
//   generate-then-wait   txt, "0.01", Generate, then Quit once stdin closes
//   wait                 Quit once stdin closes
//   hold-then-quit       once the analytics engine has started: holds its
//                        worker for good, as one endless step of its store
//                        would, then txt, "0.01", Generate, then Quit at once
//   stop-generate-hold-then-quit
//                        once the analytics engine has started: begins the
//                        quit's stop of long work, txt, "0.01", Generate,
//                        holds the worker for good behind the click's
//                        write, then Quit at once
//   active-then-wait     asks for the window to be active; once it is and
//                        the analytics engine has started, prints
//                        "stubforge-window-run: window active" on stderr;
//                        Quit once stdin closes
//
// Prints "stubforge-window-run: window shown" on stderr once the window is
// first exposed (the start benchmark waits for it). Exits as the program
// does; 3 when the window is not as expected. STUBFORGE_QUIT_DRAIN_MS, when
// set, replaces the quit drain's bound (a test holding an answer past it).

#include "kit/measurement/controller/MSRAnalytics.h"
#include "kit/measurement/support/MSRScheduler.h"
#include "kit/measurement/support/MeasurementServices.h"
#include "platform/concurrency/WorkStop.h"
#include "stubforge/host/KitHost.h"
#include "stubforge/host/Program.h"
#include "stubforge/ui/GenerationForm.h"
#include "stubforge/ui/MainWindow.h"
#include "stubforge/ui/Sidebar.h"
#include "stubforge/ui/StubforgeApp.h"

#include "ProgressWait.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string_view>
#include <vector>

namespace {

using stubforge::ui::StubforgeApp;

void fail(const char* reason) {
    std::fprintf(stderr, "stubforge-window-run: %s\n", reason);
    QCoreApplication::exit(3);
}

bool clickGenerate(StubforgeApp& app) {
    stubforge::ui::MainWindow& window = app.mainWindow();
    window.sidebar().select(stubforge::FileExtension::txt);
    auto* size = window.findChild<QLineEdit*>("fileSizeInput");
    if (size == nullptr) {
        fail("no size field");
        return false;
    }
    size->selectAll();
    QTest::keyClicks(size, "0.01");
    QPushButton* generate = window.form().generateButton();
    if (!generate->isEnabled()) {
        fail("Generate is disabled");
        return false;
    }
    QTest::mouseClick(generate, Qt::LeftButton);
    return true;
}

void quit(StubforgeApp& app) {
    auto* action = app.mainWindow().findChild<QAction*>("quit");
    if (action == nullptr) {
        fail("no Quit command");
        return;
    }
    action->trigger();
}

// Quits when the parent closes our stdin.
void quitWhenStdinCloses(StubforgeApp& app) {
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, notifier] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            notifier->setEnabled(false);
            quit(app);
        }
    });
}

// Whether the analytics engine has started: its controller made and its
// components, the store among them, ready for events.
bool engineStarted() {
    const auto controller = kit::measurement::MSRAnalytics::controller();
    return controller != nullptr && controller->hasInitializedComponents();
}

// Runs `then` on the loop once `condition` holds; fails with `failure` when
// the program's threads stop getting on without it (ProgressWatch): a busy
// machine slows the start, it does not stop it.
void whenTrue(StubforgeApp& app, std::function<bool()> condition, const char* failure, std::function<void()> then) {
    auto* poll = new QTimer(&app);
    poll->setInterval(5);
    auto watch = std::make_shared<platform::testing::ProgressWatch>(platform::testing::watchOthers());
    QObject::connect(poll, &QTimer::timeout, &app,
                     [poll, watch, failure, condition = std::move(condition), then = std::move(then)] {
                         if (condition()) {
                             poll->stop();
                             poll->deleteLater();
                             then();
                         } else if (const std::string why = watch->gaveUp(); !why.empty()) {
                             poll->stop();
                             std::fprintf(stderr, "stubforge-window-run: %s\n", why.c_str());
                             fail(failure);
                         }
                     });
    poll->start();
}

// Set once the worker has taken up the hold.
std::atomic<bool> workerHeld{false};

// Holds the kit's worker from its next turn on, never to let it go. What
// comes after waits for workerHeld: a hold still queued when the program
// ends is dropped with the queue, and the worker ends in time after all.
void holdWorker() {
    kit::measurement::MSRScheduler* worker = kit::measurement::MeasurementServices::current().scheduler();
    if (worker == nullptr) {
        fail("no analytics worker");
        return;
    }
    static std::promise<void> never;
    worker->scheduleOnWorkerQueueBlockID("hold", [] {
        workerHeld = true;
        never.get_future().wait();
    });
}

void whenEngineStarted(StubforgeApp& app, std::function<void()> then) {
    whenTrue(app, engineStarted, "the analytics engine did not start", std::move(then));
}

void reportShown() {
    std::fprintf(stderr, "stubforge-window-run: window shown\n");
    std::fflush(stderr);
}

// Reports the window's first exposure, the moment a user would see it.
class ShownReporter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            reportShown();
            watched->removeEventFilter(this);
        }
        return false;
    }
};

void reportWhenShown(StubforgeApp& app) {
    QWindow* window = app.mainWindow().windowHandle();
    if (window == nullptr) {
        fail("no window");
        return;
    }
    if (window->isExposed()) {
        reportShown();
        return;
    }
    window->installEventFilter(new ShownReporter(&app));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: stubforge-window-run generate-then-quit|generate-then-wait|wait|active-then-wait|hold-then-quit|"
            "stop-generate-hold-then-quit [arguments]\n");
        return 2;
    }
    const std::string_view mode = argv[1];
    const bool holdAfter = mode == "stop-generate-hold-then-quit";
    const bool generate =
        mode == "generate-then-quit" || mode == "generate-then-wait" || mode == "hold-then-quit" || holdAfter;
    const bool hold = mode == "hold-then-quit";
    const bool quitAtOnce = mode == "generate-then-quit" || hold || holdAfter;
    const bool activate = mode == "active-then-wait";
    if (!generate && !activate && mode != "wait") {
        std::fprintf(stderr, "stubforge-window-run: unknown mode %s\n", argv[1]);
        return 2;
    }
    if (const char* drain = std::getenv("STUBFORGE_QUIT_DRAIN_MS"); drain != nullptr) {
        stubforge::host::setQuitDrainTimeout(std::chrono::milliseconds(std::strtoll(drain, nullptr, 10)));
    }
    // The program sees its own name and the arguments after the mode.
    std::vector<char*> arguments{argv[0]};
    arguments.insert(arguments.end(), argv + 2, argv + argc);
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    return stubforge::host::runProgram(count, arguments.data(), [=](StubforgeApp& app) {
        reportWhenShown(app);
        if (quitAtOnce) {
            // The kit's drain at quit is bounded (2 s): it promises to store
            // what was handed over, not to wait for the engine's start on a
            // busy machine. So the click comes once the engine runs, and the
            // quit right behind it.
            whenEngineStarted(app, [&app, hold, holdAfter] {
                const auto whenHeld = [&app](std::function<void()> then) {
                    whenTrue(
                        app, [] { return workerHeld.load(); }, "the analytics worker was never held", std::move(then));
                };
                if (hold) {
                    holdWorker();
                    whenHeld([&app] {
                        if (clickGenerate(app)) {
                            quit(app);
                        }
                    });
                    return;
                }
                if (holdAfter) {
                    platform::requestStop();
                }
                if (!clickGenerate(app)) {
                    return;
                }
                if (holdAfter) {
                    // The click's block is on the worker once the facade's
                    // queues have handed it on; the hold goes behind it.
                    kit::measurement::MSRAnalytics::waitUntilIdleForTesting();
                    holdWorker();
                    whenHeld([&app] { quit(app); });
                    return;
                }
                quit(app);
            });
            return;
        }
        if (activate) {
            whenEngineStarted(app, [&app] {
                whenTrue(
                    app,
                    [&app, polls = 0]() mutable {
                        if (QGuiApplication::applicationState() == Qt::ApplicationActive) {
                            return true;
                        }
                        // Without a window manager nothing gives the window
                        // the focus: ask for it, now and again.
                        if (polls++ % 100 == 0) {
                            app.mainWindow().activateWindow();
                        }
                        return false;
                    },
                    "the window did not become active",
                    [] {
                        std::fprintf(stderr, "stubforge-window-run: window active\n");
                        std::fflush(stderr);
                    });
            });
            quitWhenStdinCloses(app);
            return;
        }
        // Once the loop runs, as a user's first click would.
        QTimer::singleShot(0, &app, [&app, generate] {
            if (generate && !clickGenerate(app)) {
                return;
            }
            quitWhenStdinCloses(app);
        });
    });
}
