#pragma once

#include <cstddef>

// The sizes the store reads and writes no further than, as it applies them.
// A process keeps the defaults (the constants beside each reader: see
// MSRDatabase.h and MSRSqliteStore.h); a kit process under test may set them
// small before its store first opens, so that what it plants past a bound is
// past the small bound by as much, at a fraction of the bytes.
namespace kit::measurement {

struct MSRStoreLimits {
    // The largest bundle the queue stores or expands (kMSRMaximumQueuedBundleSize).
    std::size_t queuedBundleSize = std::size_t{10} << 20;
    // The largest stored event that is read (kMSRMaximumRawEventSize).
    std::size_t rawEventSize = std::size_t{8} << 20;
    // The largest stored configuration or audience filter that is read
    // (kMSRMaximumStoredConfigurationSize).
    std::size_t storedConfigurationSize = std::size_t{4} << 20;
    // The largest stored audience result that is read (kMSRMaximumStoredFilterResultSize).
    std::size_t storedFilterResultSize = std::size_t{4} << 20;
    // The longest value any connection reads or writes (kMSRLargestStoredValue).
    int largestStoredValue = 16 << 20;

    // The largest queue row that is read: the gzip of the largest bundle,
    // whose stored blocks add a few bytes per 16 KiB at worst.
    constexpr std::size_t queuedRowSize() const { return queuedBundleSize + queuedBundleSize / 1024 + 1024; }
};

// The limits in use: the defaults unless set.
const MSRStoreLimits& MSRStoreLimitsInUse() noexcept;
// Before the store first opens, and from one thread: readers keep no lock.
void MSRSetStoreLimits(const MSRStoreLimits& limits) noexcept;

}  // namespace kit::measurement
