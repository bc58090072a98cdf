/*
 * Keeps one process-wide set of store limits, which starts as a default-made MSRStoreLimits;
 * callers read it through MSRStoreLimitsInUse and replace it with MSRSetStoreLimits.
 */
#include "kit/measurement/support/MSRStoreLimits.h"

#include "kit/measurement/support/MSRDatabase.h"

namespace kit::measurement {

namespace {

// The static_asserts tie each default member of a default-made MSRStoreLimits to its named
// constant, so changing one without the other fails to build.
constexpr MSRStoreLimits kDefaults;
static_assert(kDefaults.queuedBundleSize == kMSRMaximumQueuedBundleSize);
static_assert(kDefaults.rawEventSize == kMSRMaximumRawEventSize);
static_assert(kDefaults.storedConfigurationSize == kMSRMaximumStoredConfigurationSize);
static_assert(kDefaults.storedFilterResultSize == kMSRMaximumStoredFilterResultSize);
static_assert(kDefaults.largestStoredValue == kMSRLargestStoredValue);
static_assert(kDefaults.queuedRowSize() == kMSRMaximumQueuedRowSize);

MSRStoreLimits limitsInUse;

}  // namespace

const MSRStoreLimits& MSRStoreLimitsInUse() noexcept { return limitsInUse; }

// The whole set is replaced by one assignment; references already handed out by
// MSRStoreLimitsInUse point at the same object and see the new values.
void MSRSetStoreLimits(const MSRStoreLimits& limits) noexcept { limitsInUse = limits; }

}  // namespace kit::measurement
