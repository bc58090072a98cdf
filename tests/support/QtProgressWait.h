#pragma once

#include "ProgressWait.h"

#include <QtGlobal>
#include <QTest>

#include <functional>
#include <string>

namespace platform::testing {

// eventuallyWhileWorking with the event loop running, for a test on Qt's
// main thread: true once `condition` holds; false, with why in the test's
// log, once the program's other threads and the processes it started stop
// getting on. What a window waits for mostly comes from the X server and
// the window manager, which load slows but does not stop: the watch gives
// up after minutes with nothing done.
inline bool qWaitWhileWorking(const std::function<bool()>& condition) {
    ProgressWatch watch = watchOthers("the program's other threads and the processes it started");
    for (;;) {
        if (condition()) {
            return true;
        }
        if (const std::string why = watch.gaveUp(); !why.empty()) {
            if (condition()) {
                return true;
            }
            qWarning("gave up waiting: %s", why.c_str());
            return false;
        }
        QTest::qWait(5);
    }
}

}  // namespace platform::testing
