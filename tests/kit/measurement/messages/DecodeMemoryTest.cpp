// What decoding allocates, counted by this binary's own operator new at what
// malloc really hands out (CountedHeap.cpp): whatever the input, at most 48
// bytes per input byte plus 1 MiB, never past the ceiling. Inputs made of many
// tiny elements, deep lists or long number runs, the costliest shapes a
// well-formed input can take, decode within that; a realistic upload batch
// decodes whole, and so does a long run of empty repeated strings. Whatever
// decodes decodes again from its own encoding. A stored queue row is refused by
// its event count before it is decoded.

#include "kit/core/Gzip.h"
#include "kit/measurement/messages/MessageCodec.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "platform/Log.h"
#include "CountedHeap.h"
#include "UploadBatchSample.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kit::measurement {
namespace {

using Bytes = std::vector<std::uint8_t>;

void appendVarint(Bytes& bytes, std::uint64_t value) {
    while (value >= 0x80) {
        bytes.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
}

// `unit` repeated until the input holds at least `size` bytes.
Bytes repeated(const Bytes& unit, std::size_t size) {
    Bytes bytes;
    bytes.reserve(size + unit.size());
    while (bytes.size() < size) {
        bytes.insert(bytes.end(), unit.begin(), unit.end());
    }
    return bytes;
}

// One chain of `levels` runtime entities, each the only child of the one above.
Bytes nestedChain(int levels) {
    Bytes inner;
    for (int level = 0; level < levels; ++level) {
        Bytes outer{0x12};  // field 2, the entity's children
        appendVarint(outer, inner.size());
        outer.insert(outer.end(), inner.begin(), inner.end());
        inner = std::move(outer);
    }
    return inner;
}

Bytes packedRun(std::size_t count) {
    Bytes bytes{0x12};  // field 2 of SequenceFilterResultTimestamp, packed
    appendVarint(bytes, count);
    bytes.insert(bytes.end(), count, 0x01);
    return bytes;
}

struct Flood {
    const char* label;
    MessageType type;
    Bytes bytes;
};

constexpr std::size_t megabyte = 1 << 20;

std::vector<Flood> floods() {
    const Bytes chain = nestedChain(maximumNestingDepth - 1);
    Bytes chainElement{0x12};
    appendVarint(chainElement, chain.size());
    chainElement.insert(chainElement.end(), chain.begin(), chain.end());
    const std::string text = "an expression longer than a string holds inline";
    Bytes longString{0x22};  // field 4, the expression list
    appendVarint(longString, text.size());
    longString.insert(longString.end(), text.begin(), text.end());
    return {
        {"empty bundles", MessageType::MeasurementBatch, repeated({0x0A, 0x00}, megabyte)},
        {"empty parameters", MessageType::Event, repeated({0x0A, 0x00}, megabyte)},
        {"empty nested parameters", MessageType::EventParam, repeated({0x32, 0x00}, megabyte)},
        {"empty strings", MessageType::StringFilter, repeated({0x22, 0x00}, megabyte)},
        {"long strings", MessageType::StringFilter, repeated(longString, megabyte)},
        {"empty redacted fields", MessageType::MeasurementBundle, repeated({0x82, 0x04, 0x00}, megabyte)},
        {"deep lists", MessageType::RuntimeEntity, repeated(chainElement, megabyte)},
        {"unpacked numbers", MessageType::SequenceFilterResultTimestamp, repeated({0x10, 0x01}, megabyte)},
        {"packed numbers", MessageType::SequenceFilterResultTimestamp, packedRun(megabyte)},
        {"many packed runs", MessageType::SequenceFilterResultTimestamp, repeated({0x12, 0x01, 0x01}, megabyte)},
        // One embedded message sent again and again: every occurrence merges into one.
        {"merged numbers", MessageType::AudienceLeafFilterResult, repeated({0x1A, 0x02, 0x08, 0x01}, megabyte)},
        {"merged nested strings", MessageType::PropertyFilter,
         repeated({0x1A, 0x04, 0x0A, 0x02, 0x22, 0x00}, megabyte)},
        {"merged elements", MessageType::MeasurementConfig, repeated({0x7A, 0x02, 0x0A, 0x00}, megabyte)},
        // Audience results with empty current data, each with a 5-byte and a
        // 4-byte unknown field: what their records take is over the bound.
        {"empty audience results", MessageType::MeasurementBundle,
         repeated({0xEA, 0x01, 0x07, 0x12, 0x00, 0xA0, 0x06, 0x80, 0x80, 0x00}, 2 * megabyte)},
        {"shorter empty audience results", MessageType::MeasurementBundle,
         repeated({0xEA, 0x01, 0x06, 0x12, 0x00, 0xA0, 0x06, 0x80, 0x00}, 2 * megabyte)},
    };
}

struct Measured {
    bool decoded;
    std::size_t peak;
    std::vector<std::string> lines;
};

Measured decodeCounting(MessageType type, const Bytes& bytes) {
    platform::CaptureLogSink sink;
    const stubforge::testing::HeapPeak heap;
    const bool decoded = decodeMessage(type, bytes, sink).has_value();
    const std::size_t peak = heap.bytes();
    return {decoded, peak, sink.drainLines()};
}

// The bound with the room kept for the failure lines.
std::size_t allowedFor(const Bytes& bytes) { return decodeBudget(bytes.size()) + decodeReserve; }

// Every flood is well-formed: the bound fits the costliest of them, so each
// decodes, within it.
TEST(DecodeMemory, FloodsDecodeWithinTheBound) {
    for (const Flood& flood : floods()) {
        const Measured measured = decodeCounting(flood.type, flood.bytes);
        EXPECT_TRUE(measured.decoded) << flood.label << ": "
                                      << (measured.lines.empty() ? std::string() : measured.lines.back());
        EXPECT_LE(measured.peak, allowedFor(flood.bytes))
            << flood.label << ": " << measured.peak << " bytes for " << flood.bytes.size();
    }
}

// Past the ceiling an input is refused however it is made, within the ceiling.
TEST(DecodeMemory, AFloodPastTheCeilingIsRefusedWithinIt) {
    // Deep lists cost the most per byte: 5 MiB of them would take 240 MiB.
    const Flood deep = floods()[6];
    ASSERT_EQ(std::string(deep.label), "deep lists");
    const Bytes bytes = repeated(deep.bytes, 5 * megabyte);
    const Measured measured = decodeCounting(deep.type, bytes);
    EXPECT_FALSE(measured.decoded);
    ASSERT_FALSE(measured.lines.empty());
    EXPECT_NE(measured.lines.back().find("decoder failed: decoded message too large for its input"), std::string::npos)
        << measured.lines.back();
    EXPECT_LE(measured.peak, decodeCeiling + decodeReserve);
}

TEST(DecodeMemory, LongNumberRunsDecodeWhole) {
    for (const Flood& flood : floods()) {
        if (flood.type != MessageType::SequenceFilterResultTimestamp) {
            continue;
        }
        platform::CaptureLogSink sink;
        const auto decoded = decodeMessage(flood.type, flood.bytes, sink);
        ASSERT_TRUE(decoded.has_value()) << flood.label;
        EXPECT_EQ(encodeMessage(*decoded),
                  repeated({0x10, 0x01}, std::get<NanoNumberList>(decoded->slots[1]).size() * 2))
            << flood.label;
    }
}

// A singular embedded message that repeats up to the input's end decodes whole:
// its lists are sized once over all its occurrences.
TEST(DecodeMemory, MergedOccurrencesDecodeWhole) {
    struct Merged {
        const char* label;
        std::size_t expectedElements;
        std::function<std::size_t(const NanoMessageInfo&)> elements;
    };
    const std::vector<std::pair<std::size_t, Merged>> merged{
        {10,
         {"merged numbers", megabyte / 4,
          [](const NanoMessageInfo& result) {
              return std::get<NanoNumberList>(std::get<std::unique_ptr<NanoMessageInfo>>(result.slots[2])->slots[0])
                  .size();
          }}},
        {11,
         {"merged nested strings", megabyte / 6 + 1,
          [](const NanoMessageInfo& property) {
              const auto& filter = *std::get<std::unique_ptr<NanoMessageInfo>>(property.slots[2]);
              const auto& strings = *std::get<std::unique_ptr<NanoMessageInfo>>(filter.slots[0]);
              return std::get<NanoStringList>(strings.slots[3]).size();
          }}},
        {12,
         {"merged elements", megabyte / 4,
          [](const NanoMessageInfo& config) {
              const auto& consent = *std::get<std::unique_ptr<NanoMessageInfo>>(config.slots[12]);
              return std::get<NanoMessageList>(consent.slots[0]).size();
          }}},
    };
    const std::vector<Flood> all = floods();
    for (const auto& [index, expected] : merged) {
        const Flood& flood = all[index];
        ASSERT_EQ(std::string(flood.label), expected.label);
        const Measured measured = decodeCounting(flood.type, flood.bytes);
        ASSERT_TRUE(measured.decoded) << flood.label;
        EXPECT_LE(measured.peak, allowedFor(flood.bytes)) << flood.label;
        const auto decoded = decodeMessage(flood.type, flood.bytes);
        ASSERT_TRUE(decoded.has_value()) << flood.label;
        EXPECT_EQ(expected.elements(*decoded), expected.expectedElements) << flood.label;
    }
}

// Empty repeated strings take four bytes each, so any run of them decodes, at
// the bound of a few bytes per element.
TEST(DecodeMemory, EmptyRepeatedStringsDecodeWhole) {
    struct Run {
        const char* label;
        MessageType type;
        Bytes element;
        std::size_t count;
        std::size_t slot;
    };
    const std::vector<Run> runs{
        {"redacted fields", MessageType::MeasurementBundle, {0x82, 0x04, 0x00}, 115'000, 44},
        {"many redacted fields", MessageType::MeasurementBundle, {0x82, 0x04, 0x00}, 1'000'000, 44},
        {"expressions", MessageType::StringFilter, {0x22, 0x00}, 1'000'000, 3},
    };
    for (const Run& run : runs) {
        const Bytes bytes = repeated(run.element, run.element.size() * run.count);
        const Measured measured = decodeCounting(run.type, bytes);
        ASSERT_TRUE(measured.decoded) << run.label;
        EXPECT_LE(measured.peak, allowedFor(bytes)) << run.label << ": " << measured.peak << " bytes";
        const auto decoded = decodeMessage(run.type, bytes);
        ASSERT_TRUE(decoded.has_value()) << run.label;
        const auto& strings = std::get<NanoStringList>(decoded->slots[run.slot]);
        EXPECT_EQ(strings.size(), run.count) << run.label;
        EXPECT_EQ(strings.byteSize(), 0U) << run.label;
        EXPECT_EQ(encodeMessage(*decoded), bytes) << run.label;
    }
}

// Bytes the record does not keep: an unknown field 90 of `length` bytes.
Bytes unknownField(std::size_t length) {
    Bytes bytes{0xD2, 0x05};
    appendVarint(bytes, length);
    bytes.insert(bytes.end(), length, 0x00);
    return bytes;
}

Bytes concatenated(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Unknown fields make an input longer than its record's encoding, never able to
// let in a record that its own encoding would not bring back.
TEST(DecodeMemory, WhatDecodesDecodesAgainFromItsEncoding) {
    std::vector<Flood> inputs{
        {"empty redacted fields and a kilobyte unknown", MessageType::MeasurementBundle,
         concatenated(repeated({0x82, 0x04, 0x00}, 345'000), unknownField(1000))},
        // 112 bytes of records for each 5-byte result: the unknown field pays for them.
        {"empty audience results and as much unknown", MessageType::MeasurementBundle,
         concatenated(repeated({0xEA, 0x01, 0x02, 0x12, 0x00}, 500'000), unknownField(6'500'000))},
    };
    for (Flood& flood : floods()) {
        flood.bytes = concatenated(std::move(flood.bytes), unknownField(flood.bytes.size() * 3));
        inputs.push_back(std::move(flood));
    }
    for (const Flood& input : inputs) {
        platform::CaptureLogSink sink;
        const auto decoded = decodeMessage(input.type, input.bytes, sink);
        if (!decoded) {
            continue;
        }
        const auto encoded = encodeMessage(*decoded);
        ASSERT_TRUE(encoded.has_value()) << input.label;
        const auto again = decodeMessage(input.type, *encoded, sink);
        ASSERT_TRUE(again.has_value()) << input.label << ": " << encoded->size() << " bytes refused";
        EXPECT_EQ(encodeMessage(*again), encoded) << input.label;
    }
}

TEST(DecodeMemory, ARealisticBatchDecodesWithinTheBound) {
    const Bytes bytes = *encodeMessage(testing::batchOf(4 * megabyte));
    const Measured measured = decodeCounting(MessageType::MeasurementBatch, bytes);
    ASSERT_TRUE(measured.decoded);
    EXPECT_TRUE(measured.lines.empty());
    EXPECT_LE(measured.peak, allowedFor(bytes)) << measured.peak << " bytes for " << bytes.size();
    EXPECT_EQ(encodeMessage(*decodeMessage(MessageType::MeasurementBatch, bytes)), bytes);
}

// A queue row of about 10 KB of gzip holding 5,242,860 empty events: refused by
// its count before it is decoded, for no more than inflating it takes.
TEST(DecodeMemory, APlantedQueueRowOfEmptyEventsIsRefusedForItsInflatedBytes) {
    const Bytes inflated = repeated({0x12, 0x00}, std::size_t{5'242'860} * 2);
    const auto zipped = kit::lmu_dataByGzippingData(inflated);
    ASSERT_TRUE(zipped && *zipped);
    ASSERT_LT((*zipped)->size(), std::size_t{16} << 10);
    const stubforge::testing::HeapPeak heap;
    const auto read = MSRQueuedBundleFromRowData(**zipped);
    const std::size_t peak = heap.bytes();
    ASSERT_FALSE(read);
    EXPECT_STREQ(read.error().what(), "Bundle holds more events than a bundle may");
    // The inflater doubles its buffer as it goes: the bytes, and their copy.
    EXPECT_LE(peak, 2 * kMSRMaximumQueuedBundleSize + megabyte) << peak << " bytes";
}

// A stored event parameter, as field `tag` (an event's parameter or an
// item's): a name and a text, an integer or items.
Bytes eventParameter(std::string_view name, const Bytes& value, std::uint8_t tag = 0x0A) {
    Bytes parameter{0x0A};
    appendVarint(parameter, name.size());
    parameter.insert(parameter.end(), name.begin(), name.end());
    parameter.insert(parameter.end(), value.begin(), value.end());
    Bytes field{tag};
    appendVarint(field, parameter.size());
    field.insert(field.end(), parameter.begin(), parameter.end());
    return field;
}

Bytes textValue(std::string_view text) {
    Bytes value{0x12};
    appendVarint(value, text.size());
    value.insert(value.end(), text.begin(), text.end());
    return value;
}

// A stored raw event's data: its origin and then `parameters`.
Bytes rawEventData(const std::vector<Bytes>& parameters) {
    Bytes data = eventParameter("_o", textValue("app"));
    for (const Bytes& parameter : parameters) {
        data.insert(data.end(), parameter.begin(), parameter.end());
    }
    return data;
}

struct RawRow {
    const char* label;
    Bytes data;
    bool read;
};

std::vector<RawRow> rawRows() {
    std::vector<Bytes> distinct;
    for (std::size_t index = 0; distinct.size() * 12 < 4 * megabyte; ++index) {
        distinct.push_back(eventParameter("p" + std::to_string(index), {0x18, 0x01}));
    }
    // 200 items of 29 texts of 500 bytes each: the largest items an event keeps.
    Bytes item;
    for (int value = 0; value < 29; ++value) {
        const Bytes text = eventParameter("v" + std::to_string(value), textValue(std::string(500, 'x')), 0x32);
        item.insert(item.end(), text.begin(), text.end());
    }
    Bytes items;
    for (int index = 0; index < 200; ++index) {
        items.push_back(0x32);
        appendVarint(items, item.size());
        items.insert(items.end(), item.begin(), item.end());
    }
    std::vector<Bytes> fewDistinct(distinct.begin(), distinct.begin() + 2500);
    // Items of one nameless integer each: the fewest bytes an entry of the
    // event can take.
    Bytes tinyItems;
    for (int index = 0; index < 1000; ++index) {
        tinyItems.insert(tinyItems.end(), {0x32, 0x04, 0x32, 0x02, 0x18, 0x01});
    }
    std::vector<Bytes> ordinary;
    for (int index = 0; index < 25; ++index) {
        ordinary.push_back(eventParameter("param_" + std::to_string(index), textValue(std::string(100, 'v'))));
    }
    return {
        {"many distinct parameters", rawEventData(distinct), false},
        {"items of long texts", rawEventData({eventParameter("items", items)}), true},
        {"ordinary parameters", rawEventData(ordinary), true},
        {"2,500 small parameters", rawEventData(fewDistinct), true},
        {"1,000 tiny items", rawEventData({eventParameter("items", tinyItems)}), true},
        {"100,000 tiny items", rawEventData({eventParameter("items", repeated(tinyItems, 600'000))}), false},
    };
}

// Reading a stored raw event takes no more than decoding its data and the
// expansion budget of its size: a row of many small parameters, which would
// take several hundred megabytes to make, is refused with its line for the
// cost of decoding it.
TEST(DecodeMemory, AStoredRawEventIsReadWithinItsBound) {
    for (const RawRow& row : rawRows()) {
        MSRRecord record{{"rowid", platform::Value(std::int64_t{7})},
                         {"name", platform::Value("view_item_list")},
                         {"timestamp", platform::Value(1.7e9)},
                         {"metadata_fingerprint", platform::Value(std::int64_t{1})},
                         {"data", platform::Value(row.data)}};
        platform::CaptureLogSink sink;
        const stubforge::testing::HeapPeak heap;
        const auto read = MSRRawEventDataFromRow(record);
        const std::size_t peak = heap.bytes();
        std::printf("%s: %zu bytes stored, %zu bytes at the peak\n", row.label, row.data.size(), peak);
        EXPECT_EQ(read.hasValue(), row.read) << row.label << ": " << (read ? "" : read.error().what());
        EXPECT_LE(peak, decodeBudget(row.data.size()) + decodeReserve + MSRRawEventExpansionBudget(row.data.size()))
            << row.label << ": " << peak << " bytes for " << row.data.size();
        if (!row.read) {
            EXPECT_LE(peak, decodeBudget(row.data.size()) + decodeReserve) << row.label;
        }
    }
}

}  // namespace
}  // namespace kit::measurement
