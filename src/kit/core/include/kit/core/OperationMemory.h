#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// What one piece of kit work may take from the heap. The measurement worker
// runs its operations one at a time (an event written, a bundling run, an
// upload, a configuration load, a session's backfill), and each runs inside
// one budget, made current on its thread for as long as it runs. The places
// that hand out memory take their bytes from the current budget as they
// allocate: the message codec for every record it decodes, the inflation of
// a queued bundle, and, once `chargeLibraryHeaps` (kit/core/LibraryHeaps.h)
// has run, every block of SQLite's and ICU's heaps. So the bound holds for
// the operation as a whole, however many rows or replies it reads; past it,
// what asked fails, and the reader refuses the row or the operation (see
// src/kit/README.md, "Errors").
namespace kit {

// 128 MiB: the largest queued bundle the kit writes (10 MiB of its densest
// events, some 12.5 bytes decoded per byte) decodes within it, and the
// upload child stays under 256 MB with it spent.
inline constexpr std::size_t kOperationMemoryBudget = std::size_t{128} << 20;

// The budget of an operation that names none: kOperationMemoryBudget, unless
// a kit process under test set a smaller one before its kit started.
std::size_t operationMemoryBudget() noexcept;
void setOperationMemoryBudget(std::size_t bytes) noexcept;

class OperationMemory {
public:
    // Current on this thread until it ends, when the one it replaced (if any)
    // comes back. `operation` names the work in log lines; it must outlive
    // the budget (a literal).
    explicit OperationMemory(std::string_view operation, std::size_t limit = operationMemoryBudget()) noexcept;
    ~OperationMemory();
    OperationMemory(const OperationMemory&) = delete;
    OperationMemory& operator=(const OperationMemory&) = delete;

    // The budget of the work running on this thread; null outside any.
    static OperationMemory* current() noexcept;

    // Takes `bytes`; when they do not fit, takes nothing, marks the budget
    // passed and answers false.
    bool take(std::size_t bytes) noexcept;
    // Bytes taken for memory that is freed again (a refused record).
    void giveBack(std::size_t bytes) noexcept;

    // Unique in the process: a block records the serial of the budget that
    // took it, so freeing it gives back only while that budget runs.
    std::uint64_t serial() const noexcept { return serial_; }
    // The budget of this serial if it runs on this thread (current, or
    // replaced by a nested one); null otherwise.
    static OperationMemory* runningWithSerial(std::uint64_t serial) noexcept;

    std::string_view operation() const noexcept { return operation_; }
    std::size_t limit() const noexcept { return limit_; }
    std::size_t spent() const noexcept { return spent_; }
    // Whether a take was refused since the budget began or was last cleared.
    bool passed() const noexcept { return passed_; }
    void clearPassed() noexcept { passed_ = false; }

private:
    std::string_view operation_;
    std::size_t limit_;
    std::size_t spent_ = 0;
    bool passed_ = false;
    std::uint64_t serial_;
    OperationMemory* replaced_;
};

// For its scope no budget is current on this thread: cleanup that must not
// fail for the budget it cleans up after (a rollback, ending a read).
class OutsideOperationMemory {
public:
    OutsideOperationMemory() noexcept;
    ~OutsideOperationMemory();
    OutsideOperationMemory(const OutsideOperationMemory&) = delete;
    OutsideOperationMemory& operator=(const OutsideOperationMemory&) = delete;

private:
    OperationMemory* suspended_;
};

// From the current budget; outside any, every take succeeds.
bool takeOperationMemory(std::size_t bytes) noexcept;
void giveBackOperationMemory(std::size_t bytes) noexcept;

}  // namespace kit
