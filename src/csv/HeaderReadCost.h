#pragma once

// The header reader with what it spends laid open, so a test can hold its
// reading linear in the bytes read whatever the text.

#include "csv/HeaderReader.h"

#include <cstddef>
#include <limits>

namespace csv::detail {

struct HeaderReadCost {
    // Every byte each pass over the text looked at, summed over the passes:
    // checking it as UTF-8, looking for a cut, splitting it into clusters,
    // guessing the delimiter and parsing rows.
    std::size_t bytesScanned = 0;
};

// csv::readHeader, adding what it spends to `cost`.
HeaderReading readHeader(const ByteSource& source, std::size_t firstChunkBytes, std::size_t maximumBytes,
                         HeaderReadCost& cost, std::size_t maximumNameBytes = std::numeric_limits<std::size_t>::max());

}  // namespace csv::detail
