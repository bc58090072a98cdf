#include "csv/HeaderReader.h"

#include "csv/CSVParseError.h"
#include "csv/Messages.h"

#include "Characters.h"
#include "FileReader.h"
#include "Parsing.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

namespace csv {

namespace {

constexpr std::size_t kNoCut = std::string_view::npos;

// Where the bytes read so far can be cut so that every character before the
// cut is whole and will not change with what follows: just after the last
// line feed, or after the last carriage return followed by something other
// than a line feed. A grapheme cluster always ends after either.
std::size_t safeCut(std::string_view bytes) {
    for (std::size_t index = bytes.size(); index-- > 0;) {
        if (bytes[index] == '\n' || (bytes[index] == '\r' && index + 1 < bytes.size())) {
            return index + 1;
        }
    }
    return kNoCut;
}

// The same for well-formed UTF-8 of which more may follow, also between two
// ASCII characters (other than a carriage return and its line feed), or,
// failing both, before the last character: what comes before a character
// decides whether a cluster breaks there, never what comes after.
std::size_t streamCut(std::string_view bytes) {
    for (std::size_t index = bytes.size(); index-- > 1;) {
        const auto before = static_cast<unsigned char>(bytes[index - 1]);
        const auto after = static_cast<unsigned char>(bytes[index]);
        if (before == '\n' || (before == '\r' && after != '\n') || (before < 0x80 && after < 0x80 && before != '\r')) {
            return index;
        }
    }
    detail::GraphemeScanner scanner(bytes, detail::GraphemeScanner::Validation::unchecked);
    std::size_t lastStart = 0;
    for (std::size_t start = 0; !scanner.next().empty(); start = scanner.offset()) {
        lastStart = start;
    }
    return lastStart == 0 ? kNoCut : lastStart;
}

struct HeaderPart {
    HeaderReading reading;
    std::size_t offset;  // where the rows after the header begin
};

// The header row and the delimiter, reading only as much as they need.
// `buffer` keeps what was read; the text starts after `textStart`, past a
// byte-order mark.
HeaderPart readHeaderPart(const ByteSource& source, std::size_t firstChunkBytes, std::size_t maximumBytes,
                          std::string& buffer, std::size_t& textStart, bool& more) {
    std::size_t chunkBytes = std::max<std::size_t>(firstChunkBytes, 1);
    for (;;) {
        if (more) {
            const std::size_t before = buffer.size();
            if (before >= maximumBytes) {
                throw CSVParseError::generic(std::string(messages::kHeaderTooLong));
            }
            // A source that has nothing more to give has reached its end.
            more = source(buffer, std::min(chunkBytes, maximumBytes - before)) && buffer.size() > before;
            // Each read doubles what there is, so the text is parsed again
            // only a logarithmic number of times.
            chunkBytes = std::max(chunkBytes, buffer.size());
        }
        const std::size_t cut = more ? safeCut(buffer) : buffer.size();
        if (cut == kNoCut) {
            continue;
        }
        std::string_view text = std::string_view(buffer).substr(0, cut);
        textStart = 0;
        if (text.starts_with(detail::kByteOrderMark)) {
            text.remove_prefix(detail::kByteOrderMark.size());
            textStart = detail::kByteOrderMark.size();
        }
        const detail::TextEnd end = more ? detail::TextEnd::partial : detail::TextEnd::complete;
        const std::optional<detail::GuessProgress> guess = detail::guessDelimiter(text, end);
        if (!guess) {
            continue;
        }
        std::vector<std::string> header;
        const detail::ParseProgress progress = detail::parseRows(
            text, guess->delimiter, 0, 1, [&](std::vector<std::string> row) { header = std::move(row); }, end,
            kMaximumHeaderCells, messages::kHeaderTooManyCells);
        if (end == detail::TextEnd::partial && !progress.reachedRowLimit) {
            continue;
        }
        return {{std::move(header), guess->delimiter}, progress.offset};
    }
}

}  // namespace

HeaderReading readHeader(const ByteSource& source, std::size_t firstChunkBytes, std::size_t maximumBytes) {
    std::string buffer;
    std::size_t textStart = 0;
    bool more = true;
    // A document made from the whole text checks its text before it parses
    // a row: bytes that are not UTF-8 anywhere win over a malformed row
    // before them, so a malformed row is kept until the text has been read.
    std::optional<CSVParseError> malformed;
    std::optional<HeaderPart> part;
    try {
        part = readHeaderPart(source, firstChunkBytes, maximumBytes, buffer, textStart, more);
    } catch (const CSVParseError& error) {
        if (error.kind() != CSVParseError::Kind::quotation) {
            throw;
        }
        malformed = error;
    }

    // The rest of the text, a piece at a time: each piece checked as text,
    // then its rows parsed and dropped. `base` is the offset in the text of
    // the first byte still in `buffer`, past what was read before.
    detail::ParseState rows;
    rows.rowIndex = 1;
    buffer.erase(0, textStart);
    std::size_t base = 0;
    if (part) {
        buffer.erase(0, part->offset);
        base = part->offset;
    }
    const std::size_t chunkBytes = std::max<std::size_t>(firstChunkBytes, 1);
    for (;;) {
        const std::size_t valid = detail::validUTF8Length(buffer);
        // A character cut short at the end may be completed by what follows.
        if (valid < buffer.size() && (!more || buffer.size() - valid >= 4)) {
            detail::requireUTF8(buffer, base);
        }
        // The last piece, even an empty one, ends the text: a quote left
        // open fails there.
        const std::size_t cut = more ? streamCut(std::string_view(buffer).substr(0, valid)) : buffer.size();
        if (!more || (cut != kNoCut && cut > 0)) {
            if (!malformed) {
                try {
                    detail::parseRows(
                        std::string_view(buffer).substr(0, cut), part->reading.delimiter,
                        std::numeric_limits<std::int64_t>::max(), std::nullopt, [](std::vector<std::string>) {},
                        more ? detail::TextEnd::partial : detail::TextEnd::complete,
                        std::numeric_limits<std::size_t>::max(), {}, &rows);
                } catch (const CSVParseError& error) {
                    malformed = error;
                }
            }
            if (!more) {
                break;
            }
            buffer.erase(0, cut);
            base += cut;
        } else if (buffer.size() >= maximumBytes) {
            // One character of this length is no text a person wrote.
            throw CSVParseError::generic(std::string(messages::kCharacterTooLong));
        }
        const std::size_t before = buffer.size();
        more = source(buffer, chunkBytes) && buffer.size() > before;
    }
    if (malformed) {
        throw *malformed;
    }
    return std::move(part->reading);
}

HeaderReading readHeader(const std::filesystem::path& path) {
    detail::FileReader reader(path);
    return readHeader([&](std::string& buffer, std::size_t count) { return reader.read(buffer, count); });
}

}  // namespace csv
