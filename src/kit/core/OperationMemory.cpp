/*
 * Keeps a per-thread stack of memory budgets for operations. Constructing an OperationMemory makes
 * it the thread's current budget, and destroying it restores the one it replaced, so budgets on
 * one thread must end in the reverse order of their creation. takeOperationMemory and
 * giveBackOperationMemory charge whichever budget is current. OutsideOperationMemory clears the
 * stack for a scope.
 */
#include "kit/core/OperationMemory.h"

#include <atomic>

namespace kit {

namespace {

// One budget per thread: the operations of one queue run one at a time, and a
// block lent to another thread takes that thread's.
thread_local OperationMemory* currentBudget = nullptr;

// Zero stands for no budget in a block's record.
std::atomic<std::uint64_t> lastSerial{0};

std::atomic<std::size_t> defaultBudget{kOperationMemoryBudget};

}  // namespace

std::size_t operationMemoryBudget() noexcept { return defaultBudget.load(std::memory_order_relaxed); }

void setOperationMemoryBudget(std::size_t bytes) noexcept { defaultBudget.store(bytes, std::memory_order_relaxed); }

// The serial is the counter's new value, so serials start at 1 and no budget gets zero.
OperationMemory::OperationMemory(std::string_view operation, std::size_t limit) noexcept
    : operation_(operation),
      limit_(limit),
      serial_(lastSerial.fetch_add(1, std::memory_order_relaxed) + 1),
      replaced_(currentBudget) {
    currentBudget = this;
}

OperationMemory::~OperationMemory() { currentBudget = replaced_; }

OperationMemory* OperationMemory::current() noexcept { return currentBudget; }

OperationMemory* OperationMemory::runningWithSerial(std::uint64_t serial) noexcept {
    // Walks from the innermost budget out through the ones each replaced, so only budgets still
    // open on this thread are found.
    for (OperationMemory* budget = currentBudget; budget != nullptr; budget = budget->replaced_) {
        if (budget->serial_ == serial) {
            return budget;
        }
    }
    return nullptr;
}

bool OperationMemory::take(std::size_t bytes) noexcept {
    // Subtracting avoids overflowing spent plus bytes, since spent never exceeds limit. With a
    // limit of 100 and 90 spent, taking 20 fails and marks the budget passed, and spent stays at
    // 90.
    if (bytes > limit_ - spent_) {
        passed_ = true;
        return false;
    }
    spent_ += bytes;
    return true;
}

// Clamps at zero: giving back more than was spent leaves 0 instead of wrapping around.
void OperationMemory::giveBack(std::size_t bytes) noexcept { spent_ -= bytes < spent_ ? bytes : spent_; }

// Takes made inside this scope find no current budget and so always succeed.
OutsideOperationMemory::OutsideOperationMemory() noexcept : suspended_(currentBudget) { currentBudget = nullptr; }

OutsideOperationMemory::~OutsideOperationMemory() { currentBudget = suspended_; }

bool takeOperationMemory(std::size_t bytes) noexcept {
    OperationMemory* budget = OperationMemory::current();
    // With no current budget there is no limit, so the take succeeds.
    return budget == nullptr || budget->take(bytes);
}

void giveBackOperationMemory(std::size_t bytes) noexcept {
    if (OperationMemory* budget = OperationMemory::current()) {
        budget->giveBack(bytes);
    }
}

}  // namespace kit
