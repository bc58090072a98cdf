#pragma once

#include "csv/CSVDelimiter.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace csv {

struct HeaderReading {
    std::vector<std::string> header;  // empty when the text has no row
    CSVDelimiter delimiter;           // guessed from the text
};

// Appends up to `count` more bytes to `buffer`; returns false once the end
// has been reached.
using ByteSource = std::function<bool(std::string& buffer, std::size_t count)>;

inline constexpr std::size_t kHeaderChunkBytes = 64 * 1024;
// The most the header reader holds at once; a header row (with the line
// guessing looks at) that needs more is refused rather than read without
// end.
inline constexpr std::size_t kMaximumHeaderBytes = std::size_t{64} << 20;
// The most cells a header row may have: each becomes a column, and a line of
// commas would otherwise cost far more memory than its bytes.
inline constexpr std::size_t kMaximumHeaderCells = 10'000;

// The header row and guessed delimiter of a CSV document made from the
// whole text, and that document's errors: the whole text is read and every
// row parsed, a piece at a time, so memory holds a piece and the header,
// never the text. Throws CSVParseError for bytes that are not UTF-8
// anywhere (first, as the document checks its text before parsing it), a
// malformed row anywhere, a header that needs more than `maximumBytes`
// (messages::kHeaderTooLong) or has more than kMaximumHeaderCells cells
// (messages::kHeaderTooManyCells), a name longer than `maximumNameBytes`
// (messages::kHeaderNameTooLong and the maximum, as soon as the name has
// grown past it, so a quote left open does not read the rest of the text
// as one name; messages::kHeaderNameInOpenQuote where the name's opening
// quote is still open then), a single character longer than `maximumBytes`
// (messages::kCharacterTooLong), and whatever `source` throws.
HeaderReading readHeader(const ByteSource& source, std::size_t firstChunkBytes = kHeaderChunkBytes,
                         std::size_t maximumBytes = kMaximumHeaderBytes,
                         std::size_t maximumNameBytes = std::numeric_limits<std::size_t>::max());

// The same for a file; read failures and paths that are not regular files
// throw platform::Error (domain "CSV").
HeaderReading readHeader(const std::filesystem::path& path);

}  // namespace csv
