#pragma once

// Readers of what the engine stores and sends, as outside tools see it: the
// sqlite3 shell for the stores, protoc for messages.

#include "Process.h"
#include "ProgressWait.h"
#include "TestSupport.h"
#include "platform/Clock.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kit::measurement::testing {

using Bytes = std::vector<std::uint8_t>;

inline double seconds(platform::TimePoint time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

inline std::string schemaPath() { return MEASUREMENT_SCHEMA_DIR; }

// A file of `folder` no other process or thread uses at the same time (the
// folder may be the shared temporary one); removed when it goes.
class ScratchFile {
public:
    ScratchFile(const std::filesystem::path& folder, std::string_view stem) {
        static std::atomic<int> serial{0};
        path_ = folder / (std::string(stem) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    }
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// `text` (protobuf text format) encoded by protoc.
inline Bytes protocEncode(std::string_view message, const std::string& text, const std::filesystem::path& folder) {
    const ScratchFile inputFile(folder, "protoc-input");
    const ScratchFile outputFile(folder, "protoc-output");
    const auto& input = inputFile.path();
    const auto& output = outputFile.path();
    std::ofstream(input, std::ios::binary) << text;
    using platform::testing::shellQuote;
    const auto result = platform::testing::runCommand(
        std::string(PROTOC_EXECUTABLE) + " --encode=stubforge.measurement." + std::string(message) +
        " --proto_path=" + shellQuote(schemaPath()) + " measurement.proto < " + shellQuote(input.string()) + " > " +
        shellQuote(output.string()));
    if (result.exitCode != 0) {
        throw std::runtime_error("protoc --encode failed: " + result.output);
    }
    const std::string bytes = platform::testing::readFile(output);
    return Bytes(bytes.begin(), bytes.end());
}

// `bytes` as protoc prints them in text format.
inline std::string protocDecode(std::string_view message, const Bytes& bytes, const std::filesystem::path& folder) {
    const ScratchFile inputFile(folder, "protoc-decode");
    const auto& input = inputFile.path();
    platform::testing::writeFile(input, std::string(bytes.begin(), bytes.end()));
    using platform::testing::shellQuote;
    const auto result = platform::testing::runCommand(
        std::string(PROTOC_EXECUTABLE) + " --decode=stubforge.measurement." + std::string(message) +
            " --proto_path=" + shellQuote(schemaPath()) + " measurement.proto < " + shellQuote(input.string()),
        false);
    if (result.exitCode != 0) {
        throw std::runtime_error("protoc --decode failed");
    }
    return result.output;
}

// The data column of a raw-event row (an event message without its name,
// which has a column of its own) carrying `itemCount` text parameters of
// 100 characters, about 110 bytes each, as protoc encodes it.
inline Bytes rawEventRowData(std::size_t itemCount, std::int64_t timestampMillis, const std::filesystem::path& folder) {
    std::string text = R"(params { name: "_o" string_value: "app" } )";
    for (std::size_t index = 0; index < itemCount; ++index) {
        text +=
            "params { name: \"item" + std::to_string(index) + "\" string_value: \"" + std::string(100, 'i') + "\" } ";
    }
    text += "timestamp_millis: " + std::to_string(timestampMillis);
    return protocEncode("Event", text, folder);
}

// The names of the events of a batch, in order, from protoc's text form of
// a MeasurementBatch.
inline std::vector<std::string> batchEventNames(const std::string& decoded) {
    std::vector<std::string> names;
    std::vector<std::string> blocks;
    std::size_t start = 0;
    while (start < decoded.size()) {
        std::size_t end = decoded.find('\n', start);
        if (end == std::string::npos) {
            end = decoded.size();
        }
        std::string line = decoded.substr(start, end - start);
        start = end + 1;
        line.erase(0, line.find_first_not_of(' '));
        if (line.ends_with(" {")) {
            blocks.push_back(line.substr(0, line.size() - 2));
        } else if (line == "}") {
            if (!blocks.empty()) {
                blocks.pop_back();
            }
        } else if (line.starts_with("name: \"") && line.ends_with("\"") &&
                   blocks == std::vector<std::string>{"bundles", "events"}) {
            names.push_back(line.substr(7, line.size() - 8));
        }
    }
    return names;
}

inline Bytes bytesFromHex(std::string_view hex) {
    Bytes bytes;
    for (std::size_t index = 0; index + 1 < hex.size(); index += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(index, 2)), nullptr, 16)));
    }
    return bytes;
}

// Runs `sql` through the sqlite3 shell. A store a running engine holds
// locked (in this process or a child) is tried again while the engine gets
// on: on a busy machine it may hold its lock for long.
inline platform::testing::CommandResult runSqlite(const std::filesystem::path& database, const std::string& sql) {
    using platform::testing::shellQuote;
    platform::testing::CommandResult result;
    const auto locked = [&] {
        return result.exitCode != 0 && (result.output.find("database is locked") != std::string::npos ||
                                        result.output.find("database is busy") != std::string::npos);
    };
    platform::testing::eventuallyWhileWorking(
        [&] {
            result = platform::testing::runCommand("sqlite3 -cmd '.timeout 1000' " + shellQuote(database.string()) +
                                                   " " + shellQuote(sql));
            return !locked();
        },
        std::chrono::seconds(600), std::chrono::seconds(300), std::chrono::milliseconds(10));
    return result;
}

// The rows of `query` as the sqlite3 shell prints them, "|" between columns.
inline std::vector<std::string> sqliteRows(const std::filesystem::path& database, const std::string& query) {
    const auto result = runSqlite(database, query);
    if (result.exitCode != 0) {
        throw std::runtime_error("sqlite3 failed on " + query + ": " + result.output);
    }
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (start < result.output.size()) {
        const std::size_t end = result.output.find('\n', start);
        rows.push_back(result.output.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return rows;
}

inline void sqliteExecute(const std::filesystem::path& database, const std::string& statement) {
    const auto result = runSqlite(database, statement);
    if (result.exitCode != 0) {
        throw std::runtime_error("sqlite3 failed: " + result.output);
    }
}

// `bytes` as protoc --decode_raw prints them: tag numbers, no schema.
inline std::string protocDecodeRaw(const Bytes& bytes, const std::filesystem::path& folder) {
    const ScratchFile inputFile(folder, "protoc-decode-raw");
    const auto& input = inputFile.path();
    platform::testing::writeFile(input, std::string(bytes.begin(), bytes.end()));
    const auto result = platform::testing::runCommand(
        std::string(PROTOC_EXECUTABLE) + " --decode_raw < " + platform::testing::shellQuote(input.string()), false);
    if (result.exitCode != 0) {
        throw std::runtime_error("protoc --decode_raw failed");
    }
    return result.output;
}

}  // namespace kit::measurement::testing
