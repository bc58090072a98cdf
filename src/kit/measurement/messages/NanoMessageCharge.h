#pragma once

#include "kit/measurement/messages/NanoMessageInfo.h"

#include <cstddef>
#include <cstdint>

// What decoding a record took from the operation's memory budget
// (kit/core/OperationMemory.h) travels with the record: its slot block starts
// with a record of the bytes and the serial of the budget that took them, in
// front of the cells, and freeing the block gives them back while that budget
// runs on the freeing thread. A record made any other way records nothing.
namespace kit::measurement {

// The bytes the record adds to every slot block.
inline constexpr std::size_t kSlotChargeRecordBytes = 8;

// Adds `bytes` taken by the budget `serial` to the record's own block; false
// when it has none (a record with no filled slot takes nothing to record).
bool recordSlotCharge(NanoMessageInfo& message, std::size_t bytes, std::uint64_t serial) noexcept;

}  // namespace kit::measurement
