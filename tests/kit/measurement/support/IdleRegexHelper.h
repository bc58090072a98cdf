#pragma once

#include "kit/measurement/support/MSRRegexHelper.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kit::measurement::testing {

// Leaves a regular-expression helper idle, so that the next request (of the
// same memory bound and program) finds it started: its start, tens of ms of
// CPU and more on a busy machine, is spent here and not out of the time of
// what the test measures.
inline void startIdleRegexHelper() {
    const MSRRegexAnswer answer =
        MSRRegexRun(MSRRegexRequest{u"b", u"abc", false, false, std::chrono::seconds(30), false});
    EXPECT_EQ(answer.outcome, MSRRegexAnswer::Outcome::answered);
}

}  // namespace kit::measurement::testing
