#include "csv/HeaderReader.h"

#include "csv/CSVParseError.h"
#include "csv/Messages.h"

#include "Characters.h"
#include "FileReader.h"
#include "HeaderReadCost.h"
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

// Finds where the rest of the text can be cut as it streams in, so that
// every character before the cut is whole and will not change with what
// follows: after a line feed, after a carriage return followed by something
// other than a line feed, between two other ASCII characters, or, failing
// all three, before the last character: what comes before a character
// decides whether a cluster breaks there, never what comes after.
//
// Each round looks only at what it has not seen: a character as long as
// the maximum would otherwise be scanned whole after every piece. Bytes are
// checked once; clusters, which can only be scanned from a known start, are
// scanned again only once what is held has doubled, or reaches the maximum.
// Between two scans the cut is where a scan after every piece would have
// cut, and the maximum is held against what that would have held.
class StreamCutter {
public:
    StreamCutter(std::size_t maximumBytes, detail::HeaderReadCost& cost) : maximumBytes_(maximumBytes), cost_(cost) {}

    // The longest prefix of `held` that is well-formed UTF-8.
    std::size_t validLength(std::string_view held) {
        const std::size_t from = std::min(valid_, held.size());
        valid_ = from + detail::validUTF8Length(held.substr(from));
        cost_.bytesScanned += held.size() - from;
        return valid_;
    }

    // Where `held`, of which more follows, can be cut, or kNoCut; call
    // validLength first. Throws for a character longer than the maximum.
    std::size_t cut(std::string_view held) {
        const std::string_view text = held.substr(0, valid_);
        const std::size_t from = std::max<std::size_t>(pairsSearched_, 1);
        pairsSearched_ = text.size();
        for (std::size_t index = text.size(); index-- > from;) {
            const auto before = static_cast<unsigned char>(text[index - 1]);
            const auto after = static_cast<unsigned char>(text[index]);
            if (before == '\n' || (before == '\r' && after != '\n') ||
                (before < 0x80 && after < 0x80 && before != '\r')) {
                cost_.bytesScanned += text.size() - index;
                cutBetweenBytes_ = true;
                return index;
            }
        }
        cost_.bytesScanned += text.size() > from ? text.size() - from : 0;
        cutBetweenBytes_ = false;
        if (oneCluster_ != 0 && text.size() < 2 * oneCluster_ && held.size() < maximumBytes_) {
            settled_ = text.size();
            return kNoCut;
        }
        detail::GraphemeScanner scanner(text, detail::GraphemeScanner::Validation::unchecked);
        std::size_t lastStart = 0;
        for (std::size_t start = 0; !scanner.next().empty(); start = scanner.offset()) {
            lastStart = start;
        }
        cost_.bytesScanned += text.size();
        // Scanned after every piece, the text would be held from the last
        // cluster start before `settled_`, and cut now only past it.
        const bool cutNow = lastStart > 0 && lastStart >= settled_;
        if (!cutNow && held.size() - lastStart >= maximumBytes_) {
            // One character of this length is no text a person wrote.
            throw CSVParseError::generic(std::string(messages::kCharacterTooLong));
        }
        oneCluster_ = text.size();
        settled_ = text.size();
        return lastStart == 0 ? kNoCut : lastStart;
    }

    // The first `count` bytes held, up to a cut, are gone.
    void dropped(std::size_t count) {
        valid_ -= count;
        pairsSearched_ -= count;
        if (cutBetweenBytes_) {
            // What follows such a cut has not been scanned for clusters.
            oneCluster_ = 0;
            settled_ = 0;
        } else {
            oneCluster_ -= std::min(oneCluster_, count);
            settled_ -= count;
        }
    }

private:
    std::size_t maximumBytes_;
    detail::HeaderReadCost& cost_;
    // Offsets in what is held.
    std::size_t valid_ = 0;          // a prefix known to be UTF-8
    std::size_t pairsSearched_ = 0;  // no cut between two bytes below this
    std::size_t oneCluster_ = 0;     // a prefix scanned and found one cluster
    std::size_t settled_ = 0;        // scanned after every piece, the text would be
                                     // cut at its last cluster start below this
    bool cutBetweenBytes_ = false;   // the last cut found
};

struct HeaderPart {
    HeaderReading reading;
    std::size_t offset;  // where the rows after the header begin
};

// The header row and the delimiter, reading only as much as they need.
// `buffer` keeps what was read; the text starts after `textStart`, past a
// byte-order mark.
HeaderPart readHeaderPart(const ByteSource& source, std::size_t firstChunkBytes, std::size_t maximumBytes,
                          std::size_t maximumNameBytes, std::string& buffer, std::size_t& textStart, bool& more,
                          detail::HeaderReadCost& cost) {
    const std::string nameTooLong =
        std::string(messages::kHeaderNameTooLong) + std::to_string(maximumNameBytes) + std::string(messages::kBytes);
    // A quote left open takes in the rows below it: the user's names may be
    // short, so the message says where the long one comes from.
    const std::string nameInOpenQuote = std::string(messages::kHeaderNameInOpenQuote) +
                                        std::to_string(maximumNameBytes) + std::string(messages::kBytes);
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
        cost.bytesScanned += buffer.size();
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
        cost.bytesScanned += text.size();
        if (!guess) {
            continue;
        }
        std::vector<std::string> header;
        const detail::ParseProgress progress = detail::parseRows(
            text, guess->delimiter, 0, 1, [&](std::vector<std::string> row) { header = std::move(row); }, end,
            kMaximumHeaderCells, messages::kHeaderTooManyCells, maximumNameBytes, nameTooLong, nameInOpenQuote);
        cost.bytesScanned += text.size();
        if (end == detail::TextEnd::partial && !progress.reachedRowLimit) {
            continue;
        }
        return {{std::move(header), guess->delimiter}, progress.offset};
    }
}

}  // namespace

HeaderReading readHeader(const ByteSource& source, std::size_t firstChunkBytes, std::size_t maximumBytes,
                         std::size_t maximumNameBytes) {
    detail::HeaderReadCost cost;
    return detail::readHeader(source, firstChunkBytes, maximumBytes, cost, maximumNameBytes);
}

HeaderReading detail::readHeader(const ByteSource& source, std::size_t firstChunkBytes, std::size_t maximumBytes,
                                 HeaderReadCost& cost, std::size_t maximumNameBytes) {
    std::string buffer;
    std::size_t textStart = 0;
    bool more = true;
    // A document made from the whole text checks its text before it parses
    // a row: bytes that are not UTF-8 anywhere win over a malformed row
    // before them, so a malformed row is kept until the text has been read.
    std::optional<CSVParseError> malformed;
    std::optional<HeaderPart> part;
    try {
        part = readHeaderPart(source, firstChunkBytes, maximumBytes, maximumNameBytes, buffer, textStart, more, cost);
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
    StreamCutter cutter(maximumBytes, cost);
    for (;;) {
        const std::size_t valid = cutter.validLength(buffer);
        // A character cut short at the end may be completed by what follows.
        if (valid < buffer.size() && (!more || buffer.size() - valid >= 4)) {
            detail::requireUTF8(buffer, base);
        }
        // The last piece, even an empty one, ends the text, and with it a
        // quote left open.
        const std::size_t cut = more ? cutter.cut(buffer) : buffer.size();
        if (!more || cut != kNoCut) {
            if (!malformed) {
                cost.bytesScanned += cut;
                try {
                    detail::parseRows(
                        std::string_view(buffer).substr(0, cut), part->reading.delimiter,
                        std::numeric_limits<std::int64_t>::max(), std::nullopt, [](std::vector<std::string>) {},
                        more ? detail::TextEnd::partial : detail::TextEnd::complete,
                        std::numeric_limits<std::size_t>::max(), {}, std::numeric_limits<std::size_t>::max(), {}, {},
                        &rows);
                } catch (const CSVParseError& error) {
                    malformed = error;
                }
            }
            if (!more) {
                break;
            }
            buffer.erase(0, cut);
            cutter.dropped(cut);
            base += cut;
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
