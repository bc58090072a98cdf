#pragma once

#include "ProgressWait.h"

#include <sys/prctl.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QtGlobal>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <cstdio>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace platform::testing {

// The X server and the window manager a window test runs with, which the
// scripts that start them name (x-server.sh, check_window_manager.sh);
// none elsewhere.
inline std::vector<long long> displayProcesses() {
    std::istringstream named(qEnvironmentVariable("STUBFORGE_DISPLAY_PIDS").toStdString());
    std::vector<long long> pids;
    for (long long pid = 0; named >> pid;) {
        pids.push_back(pid);
    }
    return pids;
}

// What a window test waits on has done so far: the program's other threads
// and the processes it started, and the X server and the window manager,
// whose work is most of what a window waits for and which a busy core
// shares with the program.
inline WorkParts programWork() {
    WorkParts parts = workOfOthers();
    for (const long long pid : displayProcesses()) {
        if (const auto work = progress_detail::processWork(pid)) {
            parts["process " + std::to_string(pid)] = *work;
        }
    }
    return parts;
}

// A watch on what a window test waits for (programWork).
inline ProgressWatch watchProgram() {
    return ProgressWatch([] { return std::optional<WorkParts>(programWork()); },
                         "the program's other threads, the processes it started, the X server and the window manager");
}

// Prints what the program and the display stand still on, for a wait
// that gave up: how the program sees `window` (when given), then the
// program's stacks, the X server's and the window manager's, and what the
// server has of the window (of all the program's windows without one),
// through display-state.sh, which every look of its own bounds.
inline void reportStandstill(const QWidget* window = nullptr) {
    if (window != nullptr) {
        const QWindow* handle = window->window()->windowHandle();
        const bool native = handle != nullptr && handle->handle() != nullptr;
        qWarning(
            "the program's view of the window: visible %d, exposed %d, active %d, state 0x%x, geometry "
            "%d,%d %dx%d, native window 0x%llx; the focus window %s, the application %s",
            window->isVisible(), handle != nullptr && handle->isExposed(), handle != nullptr && handle->isActive(),
            static_cast<unsigned>(window->windowState().toInt()), window->geometry().x(), window->geometry().y(),
            window->geometry().width(), window->geometry().height(),
            native ? static_cast<unsigned long long>(handle->winId()) : 0ULL,
            QGuiApplication::focusWindow() != nullptr
                ? qPrintable(QGuiApplication::focusWindow()->objectName() + " " +
                             QGuiApplication::focusWindow()->metaObject()->className())
                : "none",
            QGuiApplication::applicationState() == Qt::ApplicationActive ? "active" : "not active");
    }
    QString script = qEnvironmentVariable("STUBFORGE_DISPLAY_REPORT");
    if (script.isEmpty() && !qEnvironmentVariable("STUBFORGE_SOURCE_DIR").isEmpty()) {
        script = qEnvironmentVariable("STUBFORGE_SOURCE_DIR") + "/tests/support/display-state.sh";
    }
    if (script.isEmpty()) {
        qWarning(
            "no report of the program's stacks and the display: neither STUBFORGE_DISPLAY_REPORT nor "
            "STUBFORGE_SOURCE_DIR is set");
        return;
    }
    QStringList arguments{script, QString::number(QCoreApplication::applicationPid())};
    if (window != nullptr) {
        if (const QWindow* handle = window->window()->windowHandle();
            handle != nullptr && handle->handle() != nullptr) {
            arguments << "0x" + QString::number(handle->winId(), 16);
        }
    }
    // gdb, which the report starts, may then read this process's stacks
    // where the kernel lets only a process's ancestors do so.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    std::fflush(nullptr);
    QProcess report;
    report.setProcessChannelMode(QProcess::ForwardedChannels);
    report.start("bash", arguments);
    if (!report.waitForFinished(-1)) {
        qWarning("the report of the program's stacks and the display did not run: %s",
                 qPrintable(report.errorString()));
    }
}

// eventuallyWhileWorking with the event loop running, for a test on Qt's
// main thread: true once `condition` holds; false, with why in the test's
// log, once the program's other threads, the processes it started, the X
// server and the window manager stop getting on (watchProgram): load slows
// them but does not stop them, and the watch gives up after minutes with
// nothing done, and then prints what they stood still on
// (reportStandstill, about `window` when given). `waitedFor`, when given,
// names the condition in that line.
inline bool qWaitWhileWorking(const std::function<bool()>& condition, const char* waitedFor = nullptr,
                              const QWidget* window = nullptr) {
    ProgressWatch watch = watchProgram();
    for (;;) {
        if (condition()) {
            return true;
        }
        if (const std::string why = watch.gaveUp(); !why.empty()) {
            if (condition()) {
                return true;
            }
            if (waitedFor != nullptr) {
                qWarning("gave up waiting for %s: %s", waitedFor, why.c_str());
            } else {
                qWarning("gave up waiting: %s", why.c_str());
            }
            reportStandstill(window);
            return false;
        }
        QTest::qWait(5);
    }
}

// Whether `window` was exposed (shown, with its size, by the window system)
// or made the active window while the program got on.
inline bool qWaitForExposedWhileWorking(QWidget* window) {
    const std::string what = std::string("a ") + window->metaObject()->className() + " to be exposed";
    return qWaitWhileWorking([window] { return QTest::qWaitForWindowExposed(window, 20); }, what.c_str(), window);
}

inline bool qWaitForActiveWhileWorking(QWidget* window) {
    const std::string what = std::string("a ") + window->metaObject()->className() + " to be active";
    return qWaitWhileWorking([window] { return QTest::qWaitForWindowActive(window, 20); }, what.c_str(), window);
}

}  // namespace platform::testing

// QTRY_VERIFY, QTRY_VERIFY2 and QTRY_COMPARE without a time limit: they wait
// with qWaitWhileWorking, then check as QVERIFY, QVERIFY2 and QCOMPARE do,
// so that a failure still shows the values.
#define TRY_VERIFY_WHILE_WORKING(expr)                                                                                 \
    do {                                                                                                               \
        ::platform::testing::qWaitWhileWorking([&]() -> bool { return (expr); }, #expr);                               \
        QVERIFY(expr);                                                                                                 \
    } while (false)

#define TRY_VERIFY2_WHILE_WORKING(expr, message)                                                                       \
    do {                                                                                                               \
        ::platform::testing::qWaitWhileWorking([&]() -> bool { return (expr); }, #expr);                               \
        QVERIFY2(expr, message);                                                                                       \
    } while (false)

#define TRY_COMPARE_WHILE_WORKING(expr, expected)                                                                      \
    do {                                                                                                               \
        ::platform::testing::qWaitWhileWorking([&]() -> bool { return (expr) == (expected); },                         \
                                               #expr " == " #expected);                                                \
        QCOMPARE(expr, expected);                                                                                      \
    } while (false)
