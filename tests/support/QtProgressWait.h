#pragma once

#include "ProgressWait.h"

#include <QtGlobal>
#include <QTest>
#include <QWidget>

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

// eventuallyWhileWorking with the event loop running, for a test on Qt's
// main thread: true once `condition` holds; false, with why in the test's
// log, once the program's other threads, the processes it started, the X
// server and the window manager stop getting on (watchProgram): load slows
// them but does not stop them, and the watch gives up after minutes with
// nothing done. `waitedFor`, when given, names the
// condition in that line.
inline bool qWaitWhileWorking(const std::function<bool()>& condition, const char* waitedFor = nullptr) {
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
            return false;
        }
        QTest::qWait(5);
    }
}

// Whether `window` was exposed (shown, with its size, by the window system)
// or made the active window while the program got on.
inline bool qWaitForExposedWhileWorking(QWidget* window) {
    const std::string what = std::string("a ") + window->metaObject()->className() + " to be exposed";
    return qWaitWhileWorking([window] { return QTest::qWaitForWindowExposed(window, 20); }, what.c_str());
}

inline bool qWaitForActiveWhileWorking(QWidget* window) {
    const std::string what = std::string("a ") + window->metaObject()->className() + " to be active";
    return qWaitWhileWorking([window] { return QTest::qWaitForWindowActive(window, 20); }, what.c_str());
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
