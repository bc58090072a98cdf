// Long runs of empty repeated strings, read as protoc reads them: every element
// is kept, and the record's encoding decodes again to the same record, whatever
// unknown bytes followed the run.

#include "MessageTestSupport.h"

#include <algorithm>
#include <sstream>

namespace kit::measurement {
namespace {

using testing::Bytes;

Bytes repeated(const Bytes& unit, std::size_t count) {
    Bytes bytes;
    bytes.reserve(unit.size() * count);
    for (std::size_t index = 0; index < count; ++index) {
        bytes.insert(bytes.end(), unit.begin(), unit.end());
    }
    return bytes;
}

// How many lines of protoc's text are exactly `line` at the outer level.
std::size_t linesReading(const std::string& text, const std::string& line) {
    std::istringstream lines(text);
    std::size_t count = 0;
    for (std::string read; std::getline(lines, read);) {
        count += read == line ? 1 : 0;
    }
    return count;
}

struct LongRun {
    const char* label;
    std::string messageName;
    std::size_t slot;
    std::string protocLine;
    std::size_t count;
    std::size_t elementSize;  // of each element in the record's encoding
    Bytes bytes;
};

TEST(LongRepeatedRuns, EmptyStringsReadAsProtocReadsThemAndDecodeAgain) {
    Bytes padded = repeated({0x82, 0x04, 0x00}, 115'000);
    padded.insert(padded.end(), {0xD2, 0x05, 0xE8, 0x07});  // an unknown field 90 of 1,000 bytes
    padded.insert(padded.end(), 1000, 0x00);
    const std::vector<LongRun> runs{
        {"115,000 redacted fields", "MeasurementBundle", 44, "redacted_fields: \"\"", 115'000, 3,
         repeated({0x82, 0x04, 0x00}, 115'000)},
        {"115,000 redacted fields and an unknown kilobyte", "MeasurementBundle", 44, "redacted_fields: \"\"", 115'000,
         3, padded},
        {"400,000 expressions", "StringFilter", 3, "expression_list: \"\"", 400'000, 2,
         repeated({0x22, 0x00}, 400'000)},
    };
    for (const LongRun& run : runs) {
        SCOPED_TRACE(run.label);
        const MessageType type = testing::messageTypeNamed(run.messageName);
        EXPECT_EQ(linesReading(testing::protocDecode(run.messageName, run.bytes), run.protocLine), run.count);
        const auto decoded = decodeMessage(type, run.bytes);
        ASSERT_TRUE(decoded.has_value());
        const auto& strings = std::get<NanoStringList>(decoded->slots[run.slot]);
        EXPECT_EQ(strings.size(), run.count);
        EXPECT_TRUE(std::all_of(strings.begin(), strings.end(), [](std::string_view text) { return text.empty(); }));

        const auto encoded = encodeMessage(*decoded);
        ASSERT_TRUE(encoded.has_value());
        EXPECT_EQ(encoded->size(), run.count * run.elementSize);
        EXPECT_EQ(linesReading(testing::protocDecode(run.messageName, *encoded), run.protocLine), run.count);
        const auto again = decodeMessage(type, *encoded);
        ASSERT_TRUE(again.has_value()) << "the record's own encoding is refused";
        EXPECT_EQ(encodeMessage(*again), encoded);
    }
}

}  // namespace
}  // namespace kit::measurement
