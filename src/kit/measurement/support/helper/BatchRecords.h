#pragma once

// What a regular-expression helper writes back for a batch of searches: a
// record for each item, in order, then one that ends the batch. The helper
// writes them and the program reads them, both from this one layout.
#include <cstdint>

namespace kit::measurement::regex_helper {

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
