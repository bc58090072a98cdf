#include "stubforge/core/CSVUtils.h"

#include "csv/CSVParseError.h"
#include "csv/HeaderReader.h"

#include "platform/InputFile.h"

#include <algorithm>
#include <exception>
#include <string>

namespace stubforge::CSVUtils {

namespace {

// Thrown between two pieces of the file once a stop is asked for.
struct ReadStopped final : std::exception {
    const char* what() const noexcept override { return "template read stopped"; }
};

}  // namespace

std::optional<std::vector<std::string>> readCSVHeader(const std::filesystem::path& path, platform::LogSink& log,
                                                      std::size_t maximumNames, std::stop_token stop) {
    std::string reason;
    try {
        // The file a piece at a time, so a stop is seen between two pieces;
        // its failures say what the reader's own would ("Could not read
        // "<path>": <reason>").
        platform::InputFile file(path);
        csv::HeaderReading reading = csv::readHeader(
            [&](std::string& buffer, std::size_t count) {
                if (stop.stop_requested()) {
                    throw ReadStopped();
                }
                return file.read(buffer, count);
            },
            csv::kHeaderChunkBytes, csv::kMaximumHeaderBytes, kMaximumNameBytes);
        // An empty header would clear the user's columns and give nothing;
        // an empty first line reads as one nameless column, and a line of
        // delimiters alone as several, which is no header either.
        if (reading.header.empty()) {
            reason = kNoHeaderRow;
        } else if (std::ranges::all_of(reading.header, [](const std::string& name) { return name.empty(); })) {
            reason = reading.header.size() == 1 ? kEmptyHeaderRow : kEmptyHeaderNames;
        } else if (reading.header.size() > maximumNames) {
            reason = "the header has " + std::to_string(reading.header.size()) + " names; the import takes at most " +
                     std::to_string(maximumNames);
        } else {
            return std::move(reading.header);
        }
    } catch (const ReadStopped&) {
        return std::nullopt;
    } catch (const std::exception& error) {
        // Parse errors, read errors naming the file and the OS reason, and
        // anything else: the import never throws.
        reason = error.what();
    }
    log.log("org.stubforge.core", "CSVUtils", platform::LogType::error, std::string(kReadErrorPrefix) + reason);
    return std::nullopt;
}

}  // namespace stubforge::CSVUtils
