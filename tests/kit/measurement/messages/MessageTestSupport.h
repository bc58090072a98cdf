/*
 * Support code for the message codec tests. It runs protoc as a separate process to encode
 * text-format fixtures or decode bytes, with or without the measurement schema. It also converts
 * between bytes and spaced hex, and compares two decoded records slot by slot to name the first
 * difference. fixtureBytes reads a file under fixtures/ and passes it through protocEncode,
 * protocSchemaOptions and runProtoc. runProtoc exchanges data with protoc through temporary files,
 * which it deletes before checking protoc's exit code.
 */
#pragma once

// Helpers shared by the message codec tests: protoc as the reference encoder,
// hex byte strings, deep record comparison and a log sink that drops lines.

#include "Process.h"
#include "kit/measurement/messages/MessageCodec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kit::measurement::testing {

using Bytes = std::vector<std::uint8_t>;

// Appends `value` as a protobuf varint.
inline void appendVarint(Bytes& bytes, std::uint64_t value) {
    // Low seven bits come first, with the high bit set on every byte except the last. For example,
    // 300 (0x12C) gives 0xAC then 0x02, and 0 gives a single 0x00.
    while (value >= 0x80) {
        bytes.push_back(static_cast<std::uint8_t>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
}

// Both folders come from build-time macros.
inline std::filesystem::path sourceFolder() { return MEASUREMENT_MESSAGES_TEST_DIR; }
inline std::filesystem::path schemaFolder() { return MEASUREMENT_SCHEMA_DIR; }

inline MessageType messageTypeNamed(std::string_view name) {
    // Linear scan over every message type comparing descriptor names. An unknown name throws
    // rather than returning a wrong type.
    for (std::size_t type = 0; type < messageTypeCount; ++type) {
        if (messageDescription(static_cast<MessageType>(type)).name == name) {
            return static_cast<MessageType>(type);
        }
    }
    throw std::invalid_argument("no message named " + std::string(name));
}

inline std::string readText(const std::filesystem::path& path) {
    // Binary mode keeps protoc's output bytes unchanged.
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

// protoc run with `options` over `input`: what it writes on standard output.
// Throws, naming `what`, when protoc fails.
inline std::string runProtoc(const std::string& options, std::string_view input, std::string_view what) {
    // The process id plus a per-process counter give each call its own file names, so separate
    // test processes sharing TempDir do not collide.
    static int serial = 0;
    const std::filesystem::path folder = ::testing::TempDir();
    const std::string stem = "protoc-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    const std::filesystem::path inputFile = folder / (stem + ".in");
    const std::filesystem::path outputFile = folder / (stem + ".out");
    // The temporary stream is flushed and closed at the end of this statement, before protoc reads
    // the file.
    std::ofstream(inputFile, std::ios::binary).write(input.data(), static_cast<std::streamsize>(input.size()));
    using platform::testing::shellQuote;
    // Options are inserted unquoted; callers pass them already quoted, as protocSchemaOptions does
    // for its paths.
    const auto result =
        platform::testing::runCommand(std::string(PROTOC_EXECUTABLE) + " " + options + " < " +
                                      shellQuote(inputFile.string()) + " > " + shellQuote(outputFile.string()));
    // Output is read and both files are removed before the exit code is checked, so a failure
    // leaves no files behind.
    std::string output = readText(outputFile);
    std::filesystem::remove(inputFile);
    std::filesystem::remove(outputFile);
    if (result.exitCode != 0) {
        throw std::runtime_error("protoc could not " + std::string(what) + ": " + result.output);
    }
    return output;
}

// The options that read or write `messageName` with our schema.
inline std::string protocSchemaOptions(std::string_view mode, std::string_view messageName) {
    using platform::testing::shellQuote;
    // For example, mode "decode" with StringFilter names the type
    // stubforge.measurement.StringFilter and loads measurement.proto from the schema folder.
    return "--" + std::string(mode) + "=stubforge.measurement." + std::string(messageName) +
           " --proto_path=" + shellQuote(schemaFolder().string()) + " " +
           shellQuote((schemaFolder() / "measurement.proto").string());
}

// `text` (protobuf text format) encoded by protoc with our schema.
inline Bytes protocEncode(std::string_view messageName, const std::string& text) {
    // The text itself is passed as `what`, so a failure names the text that protoc refused.
    const std::string bytes = runProtoc(protocSchemaOptions("encode", messageName), text, "encode " + text);
    return Bytes(bytes.begin(), bytes.end());
}

inline std::string_view asChars(const Bytes& bytes) {
    // A view with no copy; it is valid only while `bytes` lives.
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// protoc's text of `bytes` read as `messageName` with our schema.
inline std::string protocDecode(std::string_view messageName, const Bytes& bytes) {
    return runProtoc(protocSchemaOptions("decode", messageName), asChars(bytes), "read the bytes");
}

// protoc's text of `bytes` read without a schema: tag numbers only.
inline std::string protocDecodeRaw(const Bytes& bytes) {
    // No schema is needed; fields appear by tag number.
    return runProtoc("--decode_raw", asChars(bytes), "read the bytes");
}

struct Fixture {
    std::string file;
    std::string message;
};

// Realistic messages in text format under fixtures/.
inline const std::vector<Fixture>& goldenFixtures() {
    // The fixtures are built once and then shared by every test using them.
    static const std::vector<Fixture> fixtures{{"batch.txtpb", "MeasurementBatch"},
                                               {"config.txtpb", "MeasurementConfig"},
                                               {"experiment_response.txtpb", "ExperimentResponse"}};
    return fixtures;
}

inline Bytes fixtureBytes(const Fixture& fixture) {
    // The fixture text is encoded by protoc, so the codec is checked against the reference
    // encoder.
    return protocEncode(fixture.message, readText(sourceFolder() / "fixtures" / fixture.file));
}

// "0a 01 61" → bytes; spaces are optional.
inline Bytes hexBytes(std::string_view hex) {
    // Spaces are removed first, then digits are read in pairs. A lone trailing digit is ignored,
    // so "0a01 6" gives 0x0a, 0x01.
    Bytes bytes;
    std::string digits;
    for (const char c : hex) {
        if (c != ' ') {
            digits += c;
        }
    }
    for (std::size_t index = 0; index + 1 < digits.size(); index += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(index, 2), nullptr, 16)));
    }
    return bytes;
}

inline std::string hexText(const Bytes& bytes) {
    // Each byte becomes two lowercase digits, with single spaces between bytes, matching the hex
    // in the tests. An empty input gives an empty string.
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

// Deep comparison of two records; the first difference as text, empty when equal.
inline std::string recordDifference(const NanoMessageInfo& expected, const NanoMessageInfo& actual,
                                    const std::string& path = "") {
    // The top level is named by its message name; nested calls pass a path such as Outer.field[2]
    // down.
    const std::string here = path.empty() ? std::string(expected.name()) : path;
    // Types are compared first because the slots below are named and counted by the expected
    // record's description.
    if (expected.type != actual.type) {
        return here + ": type " + std::string(actual.name()) + " instead of " + std::string(expected.name());
    }
    for (std::size_t slot = 0; slot < expected.slots.size(); ++slot) {
        const std::string where = here + "." + std::string(expected.description().fields[slot].name);
        const NanoCell& want = expected.slots[slot];
        const NanoCell& have = actual.slots[slot];
        // Kinds are compared first, so each std::get on `have` below cannot throw. Cells of any
        // kind not listed below count as equal once their kinds match.
        if (want.index() != have.index()) {
            return where + ": cell kind " + std::to_string(have.index()) + " instead of " +
                   std::to_string(want.index());
        }
        if (const auto* number = std::get_if<std::uint64_t>(&want)) {
            if (*number != std::get<std::uint64_t>(have)) {
                return where + ": " + std::to_string(std::get<std::uint64_t>(have)) + " instead of " +
                       std::to_string(*number);
            }
        } else if (const auto* text = std::get_if<std::string>(&want)) {
            if (*text != std::get<std::string>(have)) {
                return where + ": \"" + std::get<std::string>(have) + "\" instead of \"" + *text + "\"";
            }
        } else if (const auto* embedded = std::get_if<std::unique_ptr<NanoMessageInfo>>(&want)) {
            // Embedded records recurse with the current path, and the deepest first difference is
            // returned.
            const std::string inner =
                recordDifference(**embedded, *std::get<std::unique_ptr<NanoMessageInfo>>(have), where);
            if (!inner.empty()) {
                return inner;
            }
        } else if (const auto* numbers = std::get_if<NanoNumberList>(&want)) {
            if (*numbers != std::get<NanoNumberList>(have)) {
                return where + ": number list differs";
            }
        } else if (const auto* texts = std::get_if<NanoStringList>(&want)) {
            if (*texts != std::get<NanoStringList>(have)) {
                return where + ": string list differs";
            }
        } else if (const auto* messages = std::get_if<NanoMessageList>(&want)) {
            const auto& other = std::get<NanoMessageList>(have);
            // Lists of records differ first by size, then by the first element that differs.
            if (messages->size() != other.size()) {
                return where + ": " + std::to_string(other.size()) + " elements instead of " +
                       std::to_string(messages->size());
            }
            for (std::size_t index = 0; index < messages->size(); ++index) {
                const std::string inner =
                    recordDifference((*messages)[index], other[index], where + "[" + std::to_string(index) + "]");
                if (!inner.empty()) {
                    return inner;
                }
            }
        }
    }
    // An empty string means no difference was found.
    return {};
}

// A log sink that drops every entry.
class DiscardLogSink final : public platform::LogSink {
public:
    void write(const platform::LogEntry&) override {}
};

}  // namespace kit::measurement::testing
