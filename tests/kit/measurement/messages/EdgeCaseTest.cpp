// Edge cases of the wire rules and the record operations, one table.

#include "MessageTestSupport.h"

#include <functional>
#include <optional>

namespace kit::measurement {
namespace {

using testing::Bytes;
using testing::hexBytes;

// One row of the table that Table runs. A row either decodes `input` or, when `build` is set,
// fills a fresh record through it and never decodes. `check` runs only on rows whose record
// decoded. The encoding is compared only when `encoded` is set. `lines` is always compared, so a
// row that leaves it at its empty default must log nothing at all.
struct EdgeCase {
    std::string name;
    MessageType type;
    // Ignored whenever `build` is set; an empty input is a valid case of its own and decodes to an
    // empty record.
    Bytes input = {};                                  // decoded unless `build` is set
    std::function<void(NanoMessageInfo&)> build = {};  // makes the record instead
    // Compared with what decodeMessage returns; on a built row nothing reads it except the `check`
    // gate, so built rows keep it true.
    bool decodes = true;
    // std::nullopt skips the encoding step, while "" asserts that the record encodes to zero
    // bytes. Hex bytes are written lowercase and separated by single spaces, as hexText produces
    // them.
    std::optional<std::string> encoded = std::nullopt;  // the record's encoding, in hex
    std::vector<std::string> lines = {};                // every log line, in order
    // Receives the record and the row's own log sink, so what the check logs, for example through
    // releaseField, is counted among `lines`.
    std::function<void(NanoMessageInfo&, platform::LogSink&)> check = {};
};

// Builds a length-delimited field: the tag byte, then the length as a base-128 varint with the low
// seven bits first, then that many 'a' bytes. For example, 1,048,576 (2^20) gives the length bytes
// 80 80 40, and 1,048,577 gives 81 80 40.
Bytes stringField(std::uint8_t tagByte, std::size_t length) {
    Bytes bytes{tagByte};
    // The loop has no condition. It ends only at the break, once fewer than seven bits remain, and
    // each byte written before that carries the 0x80 continuation bit.
    for (std::size_t rest = length;; rest >>= 7) {
        if (rest < 0x80) {
            bytes.push_back(static_cast<std::uint8_t>(rest));
            break;
        }
        bytes.push_back(static_cast<std::uint8_t>((rest & 0x7F) | 0x80));
    }
    bytes.insert(bytes.end(), length, 'a');
    return bytes;
}

// std::get throws std::bad_variant_access when the slot holds another alternative, so a check that
// names a slot of the wrong kind throws rather than silently passing.
const NanoMessageList& list(const NanoMessageInfo& message, std::size_t slot) {
    return std::get<NanoMessageList>(message.slots[slot]);
}

std::uint64_t number(const NanoMessageInfo& message, std::size_t slot) {
    return std::get<std::uint64_t>(message.slots[slot]);
}

// A function-local static, so the table is built once, on first use, and later calls return the
// same vector.
const std::vector<EdgeCase>& edgeCases() {
    static const std::vector<EdgeCase> cases{
        {.name = "empty input decodes to an empty message",
         .type = MessageType::Event,
         .input = {},
         .encoded = "",
         .check =
             [](NanoMessageInfo& event, platform::LogSink&) {
                 // Slot 0 of an Event is a message list, which is present but empty in a fresh
                 // record; every other slot starts out absent, as std::monostate.
                 EXPECT_TRUE(list(event, 0).empty());
                 // Starts at 1 because slot 0, the list, was checked just above.
                 for (std::size_t slot = 1; slot < event.slots.size(); ++slot) {
                     EXPECT_TRUE(std::holds_alternative<std::monostate>(event.slots[slot]));
                 }
             }},
        {.name = "a message with every field absent encodes to no bytes",
         .type = MessageType::MeasurementBundle,
         .build = [](NanoMessageInfo&) {},
         .encoded = ""},
        {.name = "repeated int64 is written unpacked",
         .type = MessageType::SequenceFilterResultTimestamp,
         .input = hexBytes("10 01 10 02"),
         .encoded = "10 01 10 02",
         .check =
             [](NanoMessageInfo& entry, platform::LogSink&) {
                 // Tag byte 0x10 is field 2 with wire type 0. Both occurrences append to the one
                 // list in slot 1, in input order.
                 EXPECT_EQ(std::get<NanoNumberList>(entry.slots[1]), (NanoNumberList{1, 2}));
             }},
        {.name = "a packed run decodes alike",
         .type = MessageType::SequenceFilterResultTimestamp,
         .input = hexBytes("12 02 01 02"),
         .encoded = "10 01 10 02"},
        {.name = "packed and unpacked elements keep input order",
         .type = MessageType::SequenceFilterResultTimestamp,
         .input = hexBytes("10 05 12 02 01 02 10 03"),
         .encoded = "10 05 10 01 10 02 10 03"},
        {.name = "a uint32 list keeps the low 32 bits of each element",
         .type = MessageType::MeasurementBundle,
         .input = hexBytes("e8 02 ff ff ff ff ff ff ff ff ff 01 e8 02 80 80 80 80 f0 ff ff ff ff 01"),
         .encoded = "e8 02 ff ff ff ff 0f e8 02 00"},
        {.name = "a uint64 list keeps 64 bits",
         .type = MessageType::ResultData,
         .input = hexBytes("08 ff ff ff ff ff ff ff ff ff 01"),
         .encoded = "08 ff ff ff ff ff ff ff ff ff 01"},
        {.name = "int32 -1 takes 10 bytes",
         .type = MessageType::Event,
         .build = [](NanoMessageInfo& event) { event.slots[4] = std::uint64_t{0xFFFFFFFF}; },
         .encoded = "28 ff ff ff ff ff ff ff ff ff 01"},
        {.name = "int32 -1 reads back from 5 bytes",
         .type = MessageType::Event,
         .input = hexBytes("28 ff ff ff ff 0f"),
         .encoded = "28 ff ff ff ff ff ff ff ff ff 01",
         .check = [](NanoMessageInfo& event, platform::LogSink&) { EXPECT_EQ(number(event, 4), 0xFFFFFFFFu); }},
        {.name = "int32 keeps the low 32 bits of a wider value",
         .type = MessageType::Event,
         .input = hexBytes("28 fe ff ff ff 1f"),
         .encoded = "28 fe ff ff ff ff ff ff ff ff 01"},
        {.name = "enum -1 takes 5 bytes",
         .type = MessageType::StringFilter,
         .build = [](NanoMessageInfo& filter) { filter.slots[0] = std::uint64_t{0xFFFFFFFF}; },
         .encoded = "08 ff ff ff ff 0f"},
        {.name = "a 5-byte enum reads back",
         .type = MessageType::StringFilter,
         .input = hexBytes("08 ff ff ff ff 0f"),
         .encoded = "08 ff ff ff ff 0f"},
        {.name = "a 10-byte enum keeps its low 32 bits",
         .type = MessageType::StringFilter,
         .input = hexBytes("08 82 80 80 80 f0 ff ff ff ff 01"),
         .encoded = "08 02"},
        {.name = "a 10-byte varint whose last byte carries bits past 64 reads its low 64 bits",
         .type = MessageType::Event,
         .input = hexBytes("18 ff ff ff ff ff ff ff ff ff 7f"),
         .encoded = "18 ff ff ff ff ff ff ff ff ff 01"},
        {.name = "an 11-byte varint fails",
         .type = MessageType::Event,
         .input = hexBytes("18 80 80 80 80 80 80 80 80 80 80 00"),
         .decodes = false,
         .lines = {"<ERROR> Event decoder failed: varint overflow"}},
        {.name = "bool reads any non-zero varint as true",
         .type = MessageType::EventConfig,
         .input = hexBytes("10 05 18 00"),
         .encoded = "10 01 18 00"},
        {.name = "float and double keep their bits",
         .type = MessageType::EventParam,
         .input = hexBytes("25 01 00 c0 7f 29 00 00 00 00 00 00 f0 bf"),
         .encoded = "25 01 00 c0 7f 29 00 00 00 00 00 00 f0 bf"},
        {.name = "a string field sent as a varint is skipped as unknown",
         .type = MessageType::Event,
         .input = hexBytes("10 01 18 07"),
         .encoded = "18 07"},
        {.name = "a singular number sent length-delimited is skipped as unknown",
         .type = MessageType::Event,
         .input = hexBytes("18 07 1a 01 05"),
         .encoded = "18 07"},
        {.name = "a double sent as fixed32 is skipped as unknown",
         .type = MessageType::EventParam,
         .input = hexBytes("2d 00 00 00 00"),
         .encoded = ""},
        {.name = "a repeated message sent as a varint is skipped as unknown",
         .type = MessageType::Event,
         .input = hexBytes("08 01"),
         .encoded = ""},
        {.name = "a known tag sent as fixed64 is skipped as unknown",
         .type = MessageType::MeasurementBundle,
         .input = hexBytes("b9 01 72 b1 d3 78 e7 6d 5b eb"),
         .encoded = ""},
        {.name = "a length takes at most five bytes",
         .type = MessageType::Event,
         .input = hexBytes("12 81 80 80 80 00 61"),
         .encoded = "12 01 61"},
        {.name = "a six-byte length fails, also for an unknown field",
         .type = MessageType::Event,
         .input = hexBytes("fa 05 81 80 80 80 80 00 61"),
         .decodes = false,
         .lines = {"<ERROR> Event decoder failed: varint overflow"}},
        {.name = "a six-byte tag fails",
         .type = MessageType::Event,
         .input = hexBytes("98 80 80 80 80 00 01"),
         .decodes = false,
         .lines = {"<ERROR> Event decoder failed: varint overflow"}},
        {.name = "unknown tags are skipped",
         .type = MessageType::Event,
         .input = hexBytes("f8 07 05 12 01 61 fd 07 01 02 03 04 c0 3e 01 ca 3e 02 00 00"),
         .encoded = "12 01 61"},
        {.name = "unknown groups are skipped with what they hold",
         .type = MessageType::Event,
         .input = hexBytes("7b 7c 4b 08 01 4c 18 07 4b 5b 0d 01 02 03 04 5c 12 01 61 4c"),
         .encoded = "18 07"},
        {.name = "an end group without its start fails",
         .type = MessageType::Event,
         .input = hexBytes("18 07 7c"),
         .decodes = false,
         .lines = {"<ERROR> Event decoder failed: end group without a start"}},
        {.name = "an end group of another field fails",
         .type = MessageType::Event,
         .input = hexBytes("7b 0c"),
         .decodes = false,
         .lines = {"<ERROR> Event decoder failed: group without its end"}},
        {.name = "a group without its end fails",
         .type = MessageType::Event,
         .input = hexBytes("7b 08 01"),
         .decodes = false,
         .lines = {"<ERROR> Event decoder failed: group without its end"}},
        {.name = "an end group that ends an embedded message fails",
         .type = MessageType::Event,
         .input = hexBytes("0a 02 4c 00"),
         .decodes = false,
         .lines = {"<ERROR> EventParam decoder failed: end group without a start",
                   "<ERROR> EventParam decoder failed: Unable to decode repeated EventParam",
                   "<ERROR> Event decoder failed: callback failed"}},
        {.name = "wire type 6 fails",
         .type = MessageType::Event,
         .input = hexBytes("0e"),
         .decodes = false,
         .lines = {"<ERROR> Event decoder failed: invalid wire_type"}},
        {.name = "field number 0 fails whatever its wire type",
         .type = MessageType::Event,
         .input = hexBytes("02 00"),
         .decodes = false,
         .lines = {"<ERROR> Event decoder failed: zero tag"}},
        {.name = "a zero tag fails",
         .type = MessageType::Event,
         .input = hexBytes("00"),
         .decodes = false,
         .lines = {"<ERROR> Event decoder failed: zero tag"}},
        {.name = "a length beyond the input fails",
         .type = MessageType::Event,
         .input = hexBytes("12 05 61"),
         .decodes = false,
         .lines = {"<ERROR> Event decoder failed: parent stream too short"}},
        {.name = "field 84 is parsed and dropped",
         .type = MessageType::MeasurementBundle,
         .input = hexBytes("08 01 a2 05 07 0a 05 08 05 12 01 78"),
         .encoded = "08 01"},
        {.name = "a malformed field 84 fails the bundle",
         .type = MessageType::MeasurementBundle,
         .input = hexBytes("a2 05 02 0a 05"),
         .decodes = false,
         .lines = {"<ERROR> MeasurementBundle decoder failed: parent stream too short"}},
        {.name = "a duplicate Event name keeps the first",
         .type = MessageType::Event,
         .input = hexBytes("12 01 61 12 01 62"),
         .encoded = "12 01 61"},
        {.name = "the last number wins",
         .type = MessageType::Event,
         .input = hexBytes("18 01 18 02"),
         .encoded = "18 02"},
        {.name = "slots 6 and 20 are written under tags 26 and 27, in tag order",
         .type = MessageType::MeasurementBundle,
         .build =
             [](NanoMessageInfo& bundle) {
                 // The slots are set out of tag order on purpose: encoding writes by tag, not in
                 // the order the slots were assigned. "d0 01" is 0x50 + 1·128 = 208, which is
                 // field 26 with wire type 0 and comes from slot 6. "da 01" is 218, which is field
                 // 27 with wire type 2 and comes from slot 20.
                 bundle.slots[20] = std::string("x");
                 bundle.slots[7] = std::uint64_t{2};
                 bundle.slots[6] = std::uint64_t{5};
                 bundle.slots[5] = std::uint64_t{1};
             },
         .encoded = "30 01 38 02 d0 01 05 da 01 01 78"},
        {.name = "tags 26 and 27 decode into slots 6 and 20",
         .type = MessageType::MeasurementBundle,
         .input = hexBytes("da 01 01 78 d0 01 05"),
         .encoded = "d0 01 05 da 01 01 78",
         .check =
             [](NanoMessageInfo& bundle, platform::LogSink&) {
                 // The input sends tag 27 before tag 26, yet each value lands in its own slot, and
                 // the encoding puts tag 26 first.
                 EXPECT_EQ(number(bundle, 6), 5u);
                 EXPECT_EQ(std::get<std::string>(bundle.slots[20]), "x");
             }},
        {.name = "a string of 1,048,576 bytes is accepted",
         .type = MessageType::Event,
         .input = stringField(0x12, maximumStringLength),
         .check =
             [](NanoMessageInfo& event, platform::LogSink&) {
                 // The string is exactly maximumStringLength bytes long. A length equal to the
                 // limit passes; the next row shows that one byte more is refused.
                 EXPECT_EQ(std::get<std::string>(event.slots[1]).size(), maximumStringLength);
             }},
        {.name = "one byte more fails the whole decode",
         .type = MessageType::Event,
         .input = stringField(0x12, maximumStringLength + 1),
         .decodes = false,
         .lines = {"Unable to process proto stream. Buffer is too big. 1048577 > 1048576",
                   "<ERROR> Event decoder failed: callback failed"}},
        {.name = "the limit holds for repeated strings",
         .type = MessageType::StringFilter,
         .input = stringField(0x22, maximumStringLength + 1),
         .decodes = false,
         .lines = {"Unable to process proto stream. Buffer is too big. 1048577 > 1048576",
                   "<ERROR> StringFilter decoder failed: callback failed"}},
        {.name = "an empty string is present and written",
         .type = MessageType::Event,
         .input = hexBytes("12 00"),
         .encoded = "12 00"},
        {.name = "an Audience keeps 3 property and 2 event filters in input order",
         .type = MessageType::Audience,
         .input = hexBytes("12 02 08 01 1a 02 08 04 12 02 08 02 12 02 08 03 1a 02 08 05"),
         .encoded = "12 02 08 01 12 02 08 02 12 02 08 03 1a 02 08 04 1a 02 08 05",
         .check =
             [](NanoMessageInfo& audience, platform::LogSink&) {
                 // Field 2 (tag 0x12) fills slot 1 and field 3 (tag 0x1a) fills slot 2. The input
                 // interleaves them, yet each list keeps its own input order, and encoding writes
                 // all the field 2 entries before any field 3 entry.
                 ASSERT_EQ(list(audience, 1).size(), 3u);
                 ASSERT_EQ(list(audience, 2).size(), 2u);
                 for (std::size_t index = 0; index < 3; ++index) {
                     // Each filter's first field is its position plus one: the property filters
                     // carry 1, 2 and 3, and the event filters carry 4 and 5.
                     EXPECT_EQ(number(list(audience, 1)[index], 0), index + 1);
                 }
                 EXPECT_EQ(number(list(audience, 2)[0], 0), 4u);
                 EXPECT_EQ(number(list(audience, 2)[1], 0), 5u);
             }},
        {.name = "an EventFilter without field 5 leaves slot 4 empty",
         .type = MessageType::EventFilter,
         .input = hexBytes("08 07 12 01 65"),
         .encoded = "08 07 12 01 65",
         .check = [](NanoMessageInfo& filter,
                     platform::LogSink&) { EXPECT_TRUE(std::holds_alternative<std::monostate>(filter.slots[4])); }},
        {.name = "a present embedded message without fields is written",
         .type = MessageType::EventFilter,
         .input = hexBytes("2a 00"),
         .encoded = "2a 00"},
        {.name = "a second occurrence of an embedded message merges into the first",
         .type = MessageType::Filter,
         .input = hexBytes("0a 04 08 01 12 00 0a 07 08 02 12 01 62 18 01"),
         .encoded = "0a 06 08 02 12 00 18 01"},
        {.name = "a failure inside an embedded message fails with its reason",
         .type = MessageType::EventFilter,
         .input = hexBytes("2a 02 22 05"),
         .decodes = false,
         .lines = {"<ERROR> EventFilter decoder failed: parent stream too short"}},
        {.name = "a failed element fails the outer decode, the element's lines first",
         .type = MessageType::MeasurementBundle,
         .input = hexBytes("12 03 12 01 61 12 02 12 05"),
         .decodes = false,
         .lines = {"<ERROR> Event decoder failed: parent stream too short",
                   "<ERROR> Event decoder failed: Unable to decode repeated Event",
                   "<ERROR> MeasurementBundle decoder failed: callback failed"}},
        {.name = "copying an empty list gives an empty list",
         .type = MessageType::Event,
         .build = [](NanoMessageInfo& event) { event.slots[1] = std::string("e"); },
         .encoded = "12 01 65",
         .check =
             [](NanoMessageInfo& event, platform::LogSink&) {
                 // The source record has an empty list in slot 0 and a one-letter string in slot
                 // 1; the copy must keep the list present and empty.
                 const NanoMessageInfo copy = copyMessage(event);
                 EXPECT_TRUE(list(copy, 0).empty());
                 // recordDifference returns an empty string when the two records match.
                 EXPECT_EQ(testing::recordDifference(event, copy), "");
             }},
        {.name = "releasing the slot at the slot count logs and fails",
         .type = MessageType::Event,
         .input = hexBytes("12 01 65 18 05"),
         .encoded = "12 01 65 18 05",
         .lines = {"<ERROR> Event: Cannot deallocate field 5: Unknown field"},
         .check = [](NanoMessageInfo& event, platform::LogSink& log) { EXPECT_FALSE(releaseField(event, 5, log)); }},
        {.name = "releasing fields leaves them absent, and lists empty",
         .type = MessageType::Event,
         .input = hexBytes("0a 02 12 00 12 01 65 18 05"),
         .check =
             [](NanoMessageInfo& event, platform::LogSink& log) {
                 // The input holds one EventParam in slot 0, a name in slot 1 and the number 5 in
                 // field 3. Releasing slots 0 and 1 empties the list and leaves the name absent,
                 // so the encoding keeps only "18 05".
                 EXPECT_TRUE(releaseField(event, 0, log));
                 EXPECT_TRUE(releaseField(event, 1, log));
                 EXPECT_TRUE(list(event, 0).empty());
                 EXPECT_TRUE(std::holds_alternative<std::monostate>(event.slots[1]));
                 EXPECT_EQ(encodeMessage(event), hexBytes("18 05"));
             }},
    };
    return cases;
}

// Runs every row through the same steps: fill the record, check it, encode it, then compare the
// full log against the row's expected lines.
TEST(MessageEdgeCases, Table) {
    for (const EdgeCase& edge : edgeCases()) {
        // Tags every failure that follows with the row's name, since all the rows share this one
        // test.
        SCOPED_TRACE(edge.name);
        // A fresh sink for each row, so lines logged by one row cannot be counted against the
        // next.
        platform::CaptureLogSink log;
        // A fresh record of the row's type; rows that use `build` start from this record with
        // every field unset.
        NanoMessageInfo record(edge.type);
        if (edge.build) {
            edge.build(record);
        } else {
            // A row that expects the decode to fail still goes on to the log comparison below,
            // which is where its failure reason is checked.
            EXPECT_EQ(decodeMessage(record, edge.input, log), edge.decodes);
        }
        // A failed decode may leave the record partly filled, so `check` never runs on it.
        if (edge.decodes && edge.check) {
            edge.check(record, log);
        }
        // Rows that expect a failure leave `encoded` unset, so only records that were built or
        // decoded successfully are encoded here.
        if (edge.encoded.has_value()) {
            const auto encoded = encodeMessage(record);
            ASSERT_TRUE(encoded.has_value());
            EXPECT_EQ(testing::hexText(*encoded), *edge.encoded);
        }
        // Drains every entry logged through this sink during the row, by the decoder, the encoder
        // and `check`. Each must be an error in the messages subsystem.
        const auto entries = log.drain();
        std::vector<std::string> lines;
        for (const platform::LogEntry& entry : entries) {
            EXPECT_EQ(entry.type, platform::LogType::error);
            EXPECT_EQ(entry.subsystem, messagesLogSubsystem);
            lines.push_back(entry.line);
        }
        // The comparison covers count and order, so a nested failure has to log its lines
        // innermost first, exactly as the row lists them.
        EXPECT_EQ(lines, edge.lines);
    }
}

// Encoding checks each cell against the kind its slot expects. A number in the Event's string
// slot, or a StringFilter in the EventFilter slot that holds field 5's embedded message, makes
// encodeMessage return no value rather than bytes.
TEST(MessageEdgeCases, EncodingRefusesACellThatDoesNotFitItsSlot) {
    NanoMessageInfo event(MessageType::Event);
    event.slots[1] = std::uint64_t{7};  // a number in the string slot
    EXPECT_FALSE(encodeMessage(event).has_value());
    NanoMessageInfo filter(MessageType::EventFilter);
    filter.slots[4] = std::make_unique<NanoMessageInfo>(MessageType::StringFilter);
    EXPECT_FALSE(encodeMessage(filter).has_value());
}

}  // namespace
}  // namespace kit::measurement
