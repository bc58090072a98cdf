#pragma once

#include <cstdint>
#include <functional>

// For tests: a look into the backfill of stored events between its rows, so
// that a test can quit in the middle of one.
namespace kit::measurement::backfill_test_hooks {

using RowObserver = std::function<void(std::int64_t rowID)>;

// While alive, `observer` is called on the constructing thread before the
// backfill reads and decodes a row (after its check for the quit), with the
// row's ID: each first open it tries for the session's start, then each row
// it may write. Scopes nest; the innermost is called.
class ScopedRowObserver {
public:
    explicit ScopedRowObserver(RowObserver observer);
    ~ScopedRowObserver();
    ScopedRowObserver(const ScopedRowObserver&) = delete;
    ScopedRowObserver& operator=(const ScopedRowObserver&) = delete;

private:
    RowObserver observer_;
    const ScopedRowObserver* outer_;
    friend const RowObserver* rowObserver() noexcept;
};

// The innermost observer of this thread; null when none is set.
const RowObserver* rowObserver() noexcept;

}  // namespace kit::measurement::backfill_test_hooks
