#pragma once

// What a regular-expression helper takes and writes back for a batch of
// searches: a record for each item, in order, then one that ends the batch.
// The helper writes them and the program reads them, both from this one
// layout, and the program's batches keep within the helper's bounds.
#include <cstdint>

namespace kit::measurement::regex_helper {

// A request's pattern or text is at most this many units, and so are a
// batch's patterns and texts together; a batch has at most this many items
// and texts.
constexpr std::uint32_t kMostUnits = 1u << 22;
constexpr std::uint32_t kMostBatchItems = 1u << 16;
// A batch's bytes after its header: its texts and patterns, and each
// item's and text's words.
constexpr std::uint32_t kMostBatchBytes = 4 * kMostUnits + kMostBatchItems * 28;

struct ItemRecord {
    std::uint32_t kind;
    std::uint32_t index;
    std::int32_t status;
    std::int32_t start;
    std::int32_t end;
    std::uint32_t zero;
    std::uint64_t spent;
};

struct EndRecord {
    std::uint32_t kind;
    std::uint32_t count;
    std::uint32_t zero[2];
    std::uint64_t spent;
    std::uint64_t cpuTime;
};

static_assert(sizeof(ItemRecord) == 32 && sizeof(EndRecord) == 32);

}  // namespace kit::measurement::regex_helper
