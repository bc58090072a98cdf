// Decode and encode speed of the measurement message codec: a 10 MB upload
// batch (bundles of 1,000 events with 8 parameters each) and a 1 MiB remote
// configuration. Target: at least 40 MB/s each way, and a decode that allocates
// at most 48 times its input (plus 1 MiB, never past 200 MiB), shown as the
// peak over the input size;
// the same for the largest merged input, an embedded message sent many times,
// and for inputs of tiny records, empty strings and unknown padding, each of
// which must decode within the bound or be refused within it (and whatever
// decodes must decode again from its own encoding).
// Then the gzip inputs at their caps: a stored queue row and an experiment
// reply that expand to 64 MiB are refused for no more memory than the largest
// accepted one costs. Last, the peak memory of reading what the kit must take
// and what it must refuse: its own bundle of 1,000 events of 25 parameters and
// one of short events at the 10 MiB batch size, each from a queue row; a
// configuration of 50 audiences of 10 event filters of 25 parameter filters;
// a 10 KB planted queue row holding 5,242,860 empty events; a stored raw event
// of 200 items of 29 texts of 500 bytes, and a planted raw event row of 4 MiB
// of small parameters of distinct names.

#include "BenchTiming.h"
#include "CountedHeap.h"
#include "UploadBatchSample.h"

#include "kit/core/Gzip.h"
#include "kit/measurement/controller/MSRETaskManager.h"
#include "kit/measurement/messages/MessageCodec.h"
#include "kit/measurement/messages/NanoMessageAccess.h"
#include "kit/measurement/support/MSRDatabase.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

namespace {

using bench::peakResidentMegabytes;
using bench::secondsFor;
using kit::measurement::testing::batchOf;

using namespace kit::measurement;

constexpr double targetMegabytesPerSecond = 40.0;

// The decode bound with the room kept for the failure lines.
std::size_t allowedFor(std::size_t inputBytes) { return decodeBudget(inputBytes) + decodeReserve; }

NanoMessageInfo entity(int depth, int index) {
    NanoMessageInfo node(MessageType::RuntimeEntity);
    node.slots[0] = std::uint64_t(depth == 0 ? 1 : 4);
    if (depth == 0) {
        node.slots[3] = "literal_" + std::to_string(index);
        return node;
    }
    node.slots[2] = std::string("call");
    auto& children = std::get<NanoMessageList>(node.slots[1]);
    for (int child = 0; child < 3; ++child) {
        children.push_back(entity(depth - 1, index * 3 + child));
    }
    return node;
}

NanoMessageInfo configOf(std::size_t minimumBytes) {
    NanoMessageInfo config(MessageType::MeasurementConfig);
    config.slots[0] = std::uint64_t{1717000000000ULL};
    config.slots[1] = std::string("1:123456789012:macos:0a1b2c3d4e5f6789");
    std::size_t size = 0;
    for (int round = 0; size < minimumBytes; ++round) {
        NanoMessageInfo setting(MessageType::Setting);
        setting.slots[0] = "measurement.setting_" + std::to_string(round);
        setting.slots[1] = std::to_string(round * 7);
        std::get<NanoMessageList>(config.slots[3]).push_back(std::move(setting));

        NanoMessageInfo audience(MessageType::Audience);
        audience.slots[0] = std::uint64_t(static_cast<std::uint64_t>(round));
        for (int filterIndex = 0; filterIndex < 3; ++filterIndex) {
            NanoMessageInfo filter(MessageType::EventFilter);
            filter.slots[0] = std::uint64_t(static_cast<std::uint64_t>(filterIndex));
            filter.slots[1] = "event_" + std::to_string(filterIndex);
            NanoMessageInfo condition(MessageType::Filter);
            auto stringFilter = std::make_unique<NanoMessageInfo>(MessageType::StringFilter);
            stringFilter->slots[0] = std::uint64_t{5};
            stringFilter->slots[1] = std::string("pdf");
            condition.slots[0] = std::move(stringFilter);
            std::get<NanoMessageList>(filter.slots[2]).push_back(std::move(condition));
            std::get<NanoMessageList>(audience.slots[2]).push_back(std::move(filter));
        }
        std::get<NanoMessageList>(config.slots[5]).push_back(std::move(audience));

        NanoMessageInfo program(MessageType::Program);
        std::get<NanoMessageList>(program.slots[0]).push_back(entity(4, round));
        std::get<NanoMessageList>(config.slots[8]).push_back(std::move(program));
        if (round % 32 == 31) {
            size = encodeMessage(config)->size();
        }
    }
    return config;
}

bool measure(const char* label, const NanoMessageInfo& message, int rounds) {
    const std::vector<std::uint8_t> bytes = *encodeMessage(message);
    const double megabytes = static_cast<double>(bytes.size()) * rounds / 1e6;
    bool decodedAll = true;
    const double decodeSeconds = secondsFor([&] {
        for (int round = 0; round < rounds; ++round) {
            decodedAll = decodeMessage(message.type, bytes).has_value() && decodedAll;
        }
    });
    const stubforge::testing::HeapPeak heapPeak;
    const NanoMessageInfo decoded = *decodeMessage(message.type, bytes);
    const double peakRatio = static_cast<double>(heapPeak.bytes()) / static_cast<double>(bytes.size());
    const double allowedRatio = static_cast<double>(allowedFor(bytes.size())) / static_cast<double>(bytes.size());
    bool encodedAll = true;
    const double encodeSeconds = secondsFor([&] {
        for (int round = 0; round < rounds; ++round) {
            encodedAll = encodeMessage(decoded).has_value() && encodedAll;
        }
    });
    const double decodeRate = megabytes / decodeSeconds;
    const double encodeRate = megabytes / encodeSeconds;
    std::printf("%-18s %10zu bytes  decode %8.1f MB/s  encode %8.1f MB/s  decode peak %5.2f x input (allowed %.2f)\n",
                label, bytes.size(), decodeRate, encodeRate, peakRatio, allowedRatio);
    return decodedAll && encodedAll && decodeRate >= targetMegabytesPerSecond &&
           encodeRate >= targetMegabytesPerSecond && peakRatio <= allowedRatio;
}

// The largest merged input: one embedded message sent again and again, each time
// with a packed run of numbers, so that its one merged list takes close to the
// decode bound of an ordinary input (8 bytes per input byte). It must decode whole,
// within the bound.
bool measureMerged(std::size_t minimumBytes, int rounds) {
    constexpr std::size_t runLength = 1000;
    std::vector<std::uint8_t> occurrence{0x1A, 0xEB, 0x07, 0x0A, 0xE8, 0x07};  // previous_data { status: [...] }
    occurrence.insert(occurrence.end(), runLength, 0x01);
    std::vector<std::uint8_t> bytes;
    std::size_t occurrences = 0;
    for (; bytes.size() < minimumBytes; ++occurrences) {
        bytes.insert(bytes.end(), occurrence.begin(), occurrence.end());
    }
    const double megabytes = static_cast<double>(bytes.size()) * rounds / 1e6;
    bool decodedAll = true;
    const double decodeSeconds = secondsFor([&] {
        for (int round = 0; round < rounds; ++round) {
            decodedAll = decodeMessage(MessageType::AudienceLeafFilterResult, bytes).has_value() && decodedAll;
        }
    });
    const stubforge::testing::HeapPeak heapPeak;
    const auto decoded = decodeMessage(MessageType::AudienceLeafFilterResult, bytes);
    const std::size_t peak = heapPeak.bytes();
    const std::size_t allowed = allowedFor(bytes.size());
    std::size_t elements = 0;
    if (decoded) {
        const auto& data = std::get<std::unique_ptr<NanoMessageInfo>>(decoded->slots[2]);
        elements = std::get<NanoNumberList>(data->slots[0]).size();
    }
    const bool whole = decodedAll && elements == occurrences * runLength;
    std::printf("%-18s %10zu bytes  decode %8.1f MB/s  %zu occurrences merged into %zu elements (%s)\n",
                "merged occurrences", bytes.size(), megabytes / decodeSeconds, occurrences, elements,
                whole ? "whole" : "NOT whole");
    std::printf("%-18s decode peak %.1f MB, %5.2f x input (allowed %.2f)\n", "", static_cast<double>(peak) / 1e6,
                static_cast<double>(peak) / static_cast<double>(bytes.size()),
                static_cast<double>(allowed) / static_cast<double>(bytes.size()));
    return whole && peak <= allowed && megabytes / decodeSeconds >= targetMegabytesPerSecond;
}

// ---- Inputs of tiny records, empty strings and unknown padding
//
// Peak allocated bytes per input byte of one decode, against the bound (48 per
// input byte plus 1 MiB), whether it was accepted, and for an accepted one
// whether its own encoding decodes again.

std::vector<std::uint8_t> repeatedUnit(std::initializer_list<std::uint8_t> unit, std::size_t count) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(unit.size() * count);
    for (std::size_t index = 0; index < count; ++index) {
        bytes.insert(bytes.end(), unit);
    }
    return bytes;
}

// A bundle of 1,000 events as the kit logs them on its own: short names and
// parameters.
std::vector<std::uint8_t> shortEventBundle() {
    MSRPBMeasurementBundle bundle;
    std::vector<MSRPBEvent> events;
    for (int index = 0; index < 1000; ++index) {
        MSRPBEvent event;
        NanoMessageSetString(event, 1, "_e");
        NanoMessageSetInt64(event, 2, 1717236000000 + index);
        MSRPBEventParam origin;
        NanoMessageSetString(origin, 0, "_o");
        NanoMessageSetString(origin, 1, "auto");
        MSRPBEventParam time;
        NanoMessageSetString(time, 0, "_et");
        NanoMessageSetInt64(time, 2, 1234);
        NanoMessageSetArray(event, 0, std::vector<MSRPBEventParam>{origin, time});
        events.push_back(event);
    }
    NanoMessageSetArray(bundle, 1, events);
    return *bundle.protoBuffer();
}

bool measureSmallRecords() {
    struct Input {
        const char* label;
        std::vector<std::uint8_t> bytes;
        bool mustDecode;
    };
    std::vector<std::uint8_t> padded = repeatedUnit({0x82, 0x04, 0x00}, 115'000);
    padded.insert(padded.end(), {0xD2, 0x05, 0xE8, 0x07});  // an unknown field of 1,000 bytes
    padded.insert(padded.end(), 1000, 0x00);
    std::vector<Input> inputs;
    inputs.push_back({"audience results, 10-byte",
                      repeatedUnit({0xEA, 0x01, 0x07, 0x12, 0x00, 0xA0, 0x06, 0x80, 0x80, 0x00}, 1'677'721), false});
    inputs.push_back({"audience results, 9-byte",
                      repeatedUnit({0xEA, 0x01, 0x06, 0x12, 0x00, 0xA0, 0x06, 0x80, 0x00}, 1'677'721), false});
    inputs.push_back({"redacted + unknown 1 KB", padded, true});
    if (const auto decoded = decodeMessage(MessageType::MeasurementBundle, padded)) {
        inputs.push_back({"  its own encoding", *encodeMessage(*decoded), true});
    }
    inputs.push_back({"115,000 redacted fields", repeatedUnit({0x82, 0x04, 0x00}, 115'000), true});
    inputs.push_back({"3 M redacted fields", repeatedUnit({0x82, 0x04, 0x00}, 3'000'000), true});
    inputs.push_back({"kit events, short", shortEventBundle(), true});
    bool met = true;
    for (const Input& input : inputs) {
        const stubforge::testing::HeapPeak heapPeak;
        std::optional<NanoMessageInfo> decoded = decodeMessage(MessageType::MeasurementBundle, input.bytes);
        const std::size_t peak = heapPeak.bytes();
        const std::size_t allowed = allowedFor(input.bytes.size());
        bool again = true;
        if (decoded) {
            const auto encoded = encodeMessage(*decoded);
            again = encoded && decodeMessage(MessageType::MeasurementBundle, *encoded).has_value();
        }
        const double size = static_cast<double>(input.bytes.size());
        std::printf("%-26s %10zu bytes  %-8s  peak %7.1f MB, %5.2f x input (allowed %.2f)%s\n", input.label,
                    input.bytes.size(), decoded ? "accepted" : "refused", static_cast<double>(peak) / 1e6,
                    static_cast<double>(peak) / size, static_cast<double>(allowed) / size,
                    again ? "" : "  its encoding is REFUSED");
        met = met && peak <= allowed && again && (decoded.has_value() || !input.mustDecode);
    }
    return met;
}

// ---- Gzip inputs at their caps
//
// What a stored queue row or an experiment reply costs when it is a small
// gzip input that expands far (a damaged or planted row, a hostile reply),
// and when it is the largest one accepted: held-memory peak and time of the
// read, for 64 KB of gzip expanding to 64 MiB.

struct GzipCapFigure {
    double seconds = 0;
    std::size_t peakBytes = 0;
};

template <typename Work>
GzipCapFigure gzipCapFigure(Work&& work) {
    const stubforge::testing::HeapPeak heapPeak;
    GzipCapFigure figure;
    figure.seconds = secondsFor(work);
    figure.peakBytes = heapPeak.bytes();
    return figure;
}

void printGzipCapFigure(const char* label, std::size_t inputBytes, const GzipCapFigure& figure, bool refused) {
    std::printf("%-38s %9zu bytes of gzip  %-8s  peak %7.1f MB  %8.3f s\n", label, inputBytes,
                refused ? "refused" : "accepted", static_cast<double>(figure.peakBytes) / 1e6, figure.seconds);
}

std::vector<std::uint8_t> gzipped(const std::vector<std::uint8_t>& bytes) {
    return kit::lmu_dataByGzippingData(bytes).value().value();
}

// A bundle of events named by `nameLength` bytes, at most `size` bytes encoded.
std::vector<std::uint8_t> bundleOfAtMost(std::size_t size, std::size_t nameLength) {
    MSRPBMeasurementBundle bundle;
    NanoMessageSetInt64(bundle, 5, 1700000000000);
    NanoMessageSetString(bundle, 14, "1:123:linux:abc");
    MSRPBEvent event;
    NanoMessageSetString(event, 1, std::string(nameLength, 'e'));
    // Two tags and two lengths of at most 4 bytes each around every name.
    NanoMessageSetArray(bundle, 1, std::vector<MSRPBEvent>((size - 64) / (nameLength + 10), event));
    return *bundle.protoBuffer();
}

// An experiment reply of SDK responses with 64 KiB names, about `size` bytes.
std::vector<std::uint8_t> experimentReplyOfAbout(std::size_t size) {
    std::vector<std::uint8_t> entry{0x12, 0x84, 0x80, 0x04, 0x0a, 0x80, 0x80, 0x04};  // lengths 65540 and 65536
    entry.insert(entry.end(), 65536, 's');
    std::vector<std::uint8_t> reply;
    while (reply.size() + entry.size() <= size) {
        reply.insert(reply.end(), entry.begin(), entry.end());
    }
    return reply;
}

bool measureGzipCaps() {
    constexpr std::size_t kExpanded = std::size_t{64} << 20;
    const auto folder =
        std::filesystem::temp_directory_path() / ("bench-measurement-messages-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    auto opened = MSRDatabase::initWithDatabaseName(kMSRDatabaseFileName, nullptr, platform::systemClock());
    if (!opened) {
        std::fprintf(stderr, "cannot open the queue: %s\n", opened.error().what());
        return false;
    }
    std::unique_ptr<MSRDatabase> database = std::move(*opened);
    const auto plant = [&](const std::vector<std::uint8_t>& data) {
        (void)database->sqliteStore().upsertRecord(
            {{"data", platform::Value(data)}, {"bundle_end_timestamp", platform::Value(1700000000.0)}}, "queue");
        return database->sqliteStore().numberForQuery("SELECT MAX(rowid) FROM queue", {}).value()->asInteger().value();
    };
    const auto bombRow = gzipped(bundleOfAtMost(kExpanded, std::size_t{1} << 19));
    const auto largestRow = gzipped(bundleOfAtMost(kMSRMaximumQueuedBundleSize, 20000));
    const std::int64_t bombID = plant(bombRow);
    const std::int64_t largestID = plant(largestRow);

    std::size_t read = 0;
    const auto bombRead = gzipCapFigure([&] { read = database->queryBundlesWithRowIDs({bombID})->size(); });
    const bool bombRefused = read == 0;
    printGzipCapFigure("queue row expanding to 64 MiB", bombRow.size(), bombRead, bombRefused);
    const auto largestRead = gzipCapFigure([&] { read = database->queryBundlesWithRowIDs({largestID})->size(); });
    const bool largestAccepted = read == 1;
    printGzipCapFigure("queue row at its 10 MiB cap", largestRow.size(), largestRead, !largestAccepted);
    database.reset();
    std::filesystem::remove_all(folder);

    const auto bombReply = gzipped(experimentReplyOfAbout(kExpanded));
    const auto largestReply = gzipped(experimentReplyOfAbout(kMSRExperimentMaximumReplySize));
    bool decoded = false;
    const auto readReply = [&](const std::vector<std::uint8_t>& zipped) {
        auto expanded = kit::lmu_dataByInflatingGzippedData(zipped, kMSRExperimentMaximumReplySize);
        decoded = expanded && *expanded && MSRPBExperimentResponse::initWithBuffer(**expanded).has_value();
    };
    const auto bombReplyRead = gzipCapFigure([&] { readReply(bombReply); });
    const bool bombReplyRefused = !decoded;
    printGzipCapFigure("experiment reply expanding to 64 MiB", bombReply.size(), bombReplyRead, bombReplyRefused);
    const auto largestReplyRead = gzipCapFigure([&] { readReply(largestReply); });
    const bool largestReplyAccepted = decoded;
    printGzipCapFigure("experiment reply at its 1 MiB cap", largestReply.size(), largestReplyRead,
                       !largestReplyAccepted);
    // A refusal stops expanding at the cap: it costs no more than the largest
    // input accepted.
    return bombRefused && largestAccepted && bombReplyRefused && largestReplyAccepted &&
           bombRead.peakBytes <= largestRead.peakBytes && bombReplyRead.peakBytes <= largestReplyRead.peakBytes;
}

// ---- What the kit must read, and what it must refuse
//
// Peak held memory of reading each input whole: a queue row through the
// queue's one reading rule (inflate, count, decode), a configuration through
// its decoding. Reading one row or reply stays below 256 MB.

constexpr std::size_t kReadCeiling = 256'000'000;

MSRPBMeasurementBundle kitBundle(int events, int parametersPerEvent, std::size_t nameLength) {
    MSRPBMeasurementBundle bundle;
    NanoMessageSetInt64(bundle, 5, 1700000000000);
    NanoMessageSetString(bundle, 14, "1:123:linux:abc");
    std::vector<MSRPBEventParam> parameters;
    for (int index = 0; index < parametersPerEvent; ++index) {
        MSRPBEventParam parameter;
        NanoMessageSetString(parameter, 0, "p" + std::to_string(index));
        NanoMessageSetInt64(parameter, 2, index);
        parameters.push_back(parameter);
    }
    std::vector<MSRPBEvent> list;
    for (int index = 0; index < events; ++index) {
        MSRPBEvent event;
        NanoMessageSetString(event, 1, std::string(nameLength, 'e'));
        NanoMessageSetInt64(event, 2, 1717236000000 + index);
        NanoMessageSetArray(event, 0, parameters);
        list.push_back(event);
    }
    NanoMessageSetArray(bundle, 1, list);
    return bundle;
}

std::vector<std::uint8_t> audienceLimitsConfig() {
    NanoMessageInfo config(MessageType::MeasurementConfig);
    config.slots[1] = std::string("1:123:linux:abc");
    for (int audienceIndex = 1; audienceIndex <= 50; ++audienceIndex) {
        NanoMessageInfo audience(MessageType::Audience);
        audience.slots[0] = std::uint64_t(static_cast<std::uint64_t>(audienceIndex));
        for (int filterIndex = 0; filterIndex < 10; ++filterIndex) {
            NanoMessageInfo filter(MessageType::EventFilter);
            filter.slots[0] = std::uint64_t(static_cast<std::uint64_t>(filterIndex));
            filter.slots[1] = std::string("level_up");
            for (int parameterIndex = 0; parameterIndex < 25; ++parameterIndex) {
                NanoMessageInfo condition(MessageType::Filter);
                auto stringFilter = std::make_unique<NanoMessageInfo>(MessageType::StringFilter);
                stringFilter->slots[0] = std::uint64_t{5};
                stringFilter->slots[1] = "v" + std::to_string(parameterIndex);
                stringFilter->slots[2] = std::uint64_t{1};  // case-sensitive
                condition.slots[0] = std::move(stringFilter);
                condition.slots[3] = "p" + std::to_string(parameterIndex);
                std::get<NanoMessageList>(filter.slots[2]).push_back(std::move(condition));
            }
            std::get<NanoMessageList>(audience.slots[2]).push_back(std::move(filter));
        }
        std::get<NanoMessageList>(config.slots[5]).push_back(std::move(audience));
    }
    return *encodeMessage(config);
}

// A raw event's data: its origin and `parameters`.
std::vector<std::uint8_t> rawEventData(NanoMessageList parameters) {
    NanoMessageInfo event(MessageType::Event);
    NanoMessageInfo origin(MessageType::EventParam);
    origin.slots[0] = std::string("_o");
    origin.slots[1] = std::string("app");
    auto& list = std::get<NanoMessageList>(event.slots[0]);
    list.push_back(std::move(origin));
    for (NanoMessageInfo& parameter : parameters) {
        list.push_back(std::move(parameter));
    }
    return *encodeMessage(event);
}

std::vector<std::uint8_t> rawEventOfDistinctParameters(std::size_t size) {
    NanoMessageList parameters;
    for (std::size_t index = 0; parameters.size() * 12 < size; ++index) {
        NanoMessageInfo parameter(MessageType::EventParam);
        parameter.slots[0] = "p" + std::to_string(index);
        parameter.slots[2] = std::uint64_t{1};
        parameters.push_back(std::move(parameter));
    }
    return rawEventData(std::move(parameters));
}

std::vector<std::uint8_t> rawEventOfLongItems() {
    NanoMessageInfo items(MessageType::EventParam);
    items.slots[0] = std::string("items");
    for (int itemIndex = 0; itemIndex < 200; ++itemIndex) {
        NanoMessageInfo item(MessageType::EventParam);
        for (int valueIndex = 0; valueIndex < 29; ++valueIndex) {
            NanoMessageInfo value(MessageType::EventParam);
            value.slots[0] = "v" + std::to_string(valueIndex);
            value.slots[1] = std::string(500, 'x');
            std::get<NanoMessageList>(item.slots[5]).push_back(std::move(value));
        }
        std::get<NanoMessageList>(items.slots[5]).push_back(std::move(item));
    }
    NanoMessageList parameters;
    parameters.push_back(std::move(items));
    return rawEventData(std::move(parameters));
}

bool readRawEventRow(const std::vector<std::uint8_t>& data) {
    const MSRRecord row{{"rowid", platform::Value(std::int64_t{1})},
                        {"name", platform::Value("view_item_list")},
                        {"timestamp", platform::Value(1717236000.0)},
                        {"metadata_fingerprint", platform::Value(std::int64_t{1})},
                        {"data", platform::Value(data)}};
    return MSRRawEventDataFromRow(row).hasValue();
}

bool measureReads() {
    enum class Reader { queueRow, configuration, rawEventRow };
    struct Input {
        const char* label;
        std::vector<std::uint8_t> stored;  // a queue row's gzip, a configuration or a raw event's data
        Reader reader;
        bool mustRead;
    };
    std::vector<std::uint8_t> emptyEvents;
    for (std::size_t index = 0; index < 5'242'860; ++index) {
        emptyEvents.insert(emptyEvents.end(), {0x12, 0x00});
    }
    std::vector<Input> inputs;
    inputs.push_back(
        {"kit bundle 1,000 x 25 params", gzipped(*kitBundle(1000, 25, 2).protoBuffer()), Reader::queueRow, true});
    inputs.push_back(
        {"kit bundle 1,000 x 850 params", gzipped(*kitBundle(1000, 850, 2).protoBuffer()), Reader::queueRow, true});
    inputs.push_back({"config 50 x 10 x 25 filters", audienceLimitsConfig(), Reader::configuration, true});
    inputs.push_back({"planted row, 5,242,860 events", gzipped(emptyEvents), Reader::queueRow, false});
    inputs.push_back({"raw event, 200 x 29 long texts", rawEventOfLongItems(), Reader::rawEventRow, true});
    inputs.push_back({"planted raw row, 4 MiB of params", rawEventOfDistinctParameters(std::size_t{4} << 20),
                      Reader::rawEventRow, false});
    bool met = true;
    for (const Input& input : inputs) {
        const stubforge::testing::HeapPeak heapPeak;
        bool read = false;
        switch (input.reader) {
        case Reader::queueRow:
            read = MSRQueuedBundleFromRowData(input.stored).hasValue();
            break;
        case Reader::configuration:
            read = MSRPBMeasurementConfig::initWithBuffer(input.stored).has_value();
            break;
        case Reader::rawEventRow:
            read = readRawEventRow(input.stored);
            break;
        }
        const std::size_t peak = heapPeak.bytes();
        std::printf("%-32s %9zu bytes stored  %-8s  peak %7.1f MB (ceiling %.0f MB)\n", input.label,
                    input.stored.size(), read ? "accepted" : "refused", static_cast<double>(peak) / 1e6,
                    static_cast<double>(kReadCeiling) / 1e6);
        met = met && read == input.mustRead && peak < kReadCeiling;
    }
    return met;
}

}  // namespace

int main() {
    const NanoMessageInfo batch = batchOf(10'000'000);
    const NanoMessageInfo config = configOf(1 << 20);
    bool met = measure("MeasurementBatch", batch, 5);
    met = measure("MeasurementConfig", config, 20) && met;
    met = measureMerged(16'000'000, 3) && met;
    met = measureSmallRecords() && met;
    met = measureGzipCaps() && met;
    met = measureReads() && met;
    std::printf("peak resident memory %.1f MB\n", peakResidentMegabytes());
    std::printf("target %.0f MB/s each way: %s\n", targetMegabytesPerSecond, met ? "met" : "missed");
    return met ? 0 : 1;
}
