// The decoder against protoc on our schema: random messages of every type, with
// singular embedded messages that occur more than once (protobuf merges them),
// unknown fields of every wire type including groups, known tags sent with
// another wire type, packed and unpacked numbers and over-long varints. Each is
// decoded by us and encoded again; protoc's reading of that encoding must equal
// its reading of the original bytes, once the fields protoc keeps only as
// unknown (and field 84 of the bundle, which is parsed and dropped) are set aside.
//
// The inputs keep to what both readers read alike by design: a singular string
// occurs once in the merged message (our decoder keeps the first, protobuf the
// last), and enum values stay within their value sets (protobuf keeps others as
// unknown fields). Many messages go to protoc at once, as the elements of one
// message made for the test.

#include "MessageTestSupport.h"

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>

namespace kit::measurement {
namespace {

using testing::Bytes;

using testing::appendVarint;

void appendTag(Bytes& bytes, std::uint32_t fieldNumber, std::uint32_t wireType) {
    appendVarint(bytes, (std::uint64_t{fieldNumber} << 3) | wireType);
}

void appendRun(Bytes& bytes, std::uint32_t fieldNumber, const Bytes& run) {
    appendTag(bytes, fieldNumber, 2);
    appendVarint(bytes, run.size());
    bytes.insert(bytes.end(), run.begin(), run.end());
}

class MessageMaker {
public:
    explicit MessageMaker(std::uint64_t seed) : random_(seed) {}

    Bytes message(MessageType type) {
        Merged merged;
        return fields(type, merged, 0);
    }

private:
    // What the occurrences of one message so far hold, merged as protobuf merges them.
    struct Merged {
        std::set<std::size_t> strings;
        std::map<std::size_t, std::unique_ptr<Merged>> embedded;
    };

    std::uint64_t below(std::uint64_t bound) { return bound == 0 ? 0 : random_() % bound; }
    bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }

    // A varint, now and then padded to more bytes than it needs (ten at most).
    void varint(Bytes& bytes, std::uint64_t value) {
        Bytes encoded;
        appendVarint(encoded, value);
        if (chance(20) && encoded.size() < 10) {
            const std::size_t length = encoded.size() + 1 + below(10 - encoded.size());
            encoded.back() |= 0x80;
            encoded.resize(length, 0x80);
            encoded.back() = 0x00;
        }
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    }

    void fixed(Bytes& bytes, std::size_t size) {
        for (std::size_t index = 0; index < size; ++index) {
            bytes.push_back(static_cast<std::uint8_t>(random_()));
        }
    }

    std::uint64_t anyNumber(NanoFieldFlags kind) {
        if (kind == field_flag::enumeration) {
            // In every value set; now and then with bits past 32 that protobuf drops.
            return below(3) | (chance(10) ? (random_() << 32) : 0);
        }
        switch (below(4)) {
        case 0:
            return below(3);
        case 1:
            return below(1000);
        case 2:
            return static_cast<std::uint64_t>(-static_cast<std::int64_t>(below(1000)));
        default:
            return random_();
        }
    }

    // One value of a number field without its tag.
    void numberValue(Bytes& bytes, NanoFieldFlags kind) {
        if (kind == field_flag::floatingPoint) {
            fixed(bytes, 4);
        } else if (kind == field_flag::doublePrecision) {
            fixed(bytes, 8);
        } else {
            varint(bytes, anyNumber(kind));
        }
    }

    static std::uint32_t ownWireType(NanoFieldFlags kind) {
        return kind == field_flag::floatingPoint ? 5 : kind == field_flag::doublePrecision ? 1 : 0;
    }

    Bytes text() {
        Bytes bytes;
        const std::size_t length = below(12);
        for (std::size_t index = 0; index < length; ++index) {
            bytes.push_back(static_cast<std::uint8_t>(' ' + below(95)));
        }
        return bytes;
    }

    // A field that no slot of the message keeps: any wire type, groups holding more
    // unknown fields.
    void unknownField(Bytes& bytes, std::uint32_t fieldNumber, std::uint32_t wireType, int depth) {
        appendTag(bytes, fieldNumber, wireType);
        switch (wireType) {
        case 0:
            varint(bytes, random_());
            break;
        case 1:
            fixed(bytes, 8);
            break;
        case 5:
            fixed(bytes, 4);
            break;
        case 2: {
            const Bytes run = text();
            appendVarint(bytes, run.size());
            bytes.insert(bytes.end(), run.begin(), run.end());
            break;
        }
        default: {  // a group
            const std::size_t inner = depth < 3 ? below(3) : 0;
            for (std::size_t index = 0; index < inner; ++index) {
                unknownField(bytes, 1 + static_cast<std::uint32_t>(below(20)), anyWireType(), depth + 1);
            }
            appendTag(bytes, fieldNumber, 4);
        }
        }
    }

    std::uint32_t anyWireType() { return std::array<std::uint32_t, 5>{0, 1, 2, 3, 5}[below(5)]; }

    std::uint32_t unknownNumber(const NanoMessageDescription& description) {
        for (;;) {
            const auto number = chance(10) ? 536870911u - static_cast<std::uint32_t>(below(3))
                                           : 1 + static_cast<std::uint32_t>(below(120));
            const bool slotted = number < description.slotsByTag.size() && description.slotsByTag[number] >= 0;
            if (!slotted && number != description.unslottedTag) {
                return number;
            }
        }
    }

    // Pieces of a message: each a field, or one occurrence of a repeated or
    // merged field; shuffled, since both readers see the same order.
    Bytes fields(MessageType type, Merged& merged, int depth) {
        const NanoMessageDescription& description = messageDescription(type);
        std::vector<Bytes> pieces;
        for (std::size_t slot = 0; slot < description.fields.size(); ++slot) {
            if (!chance(55)) {
                continue;
            }
            const NanoFieldInfo& field = description.fields[slot];
            const NanoFieldFlags kind = field.flags & field_flag::types;
            const bool repeated = (field.flags & field_flag::repeated) != 0;
            if (kind == field_flag::message) {
                if (depth >= 4) {
                    continue;
                }
                const std::size_t occurrences = 1 + below(3);
                for (std::size_t index = 0; index < occurrences; ++index) {
                    Merged fresh;
                    std::unique_ptr<Merged>& kept = merged.embedded[slot];
                    if (!kept) {
                        kept = std::make_unique<Merged>();
                    }
                    pieces.emplace_back();
                    appendRun(pieces.back(), field.tag, fields(field.messageType, repeated ? fresh : *kept, depth + 1));
                }
            } else if (kind == field_flag::string) {
                if (!repeated && !merged.strings.insert(slot).second) {
                    continue;
                }
                const std::size_t occurrences = repeated ? 1 + below(3) : 1;
                for (std::size_t index = 0; index < occurrences; ++index) {
                    pieces.emplace_back();
                    appendRun(pieces.back(), field.tag, text());
                }
            } else if (repeated) {
                const std::size_t occurrences = 1 + below(3);
                for (std::size_t index = 0; index < occurrences; ++index) {
                    pieces.emplace_back();
                    if (chance(40)) {
                        Bytes packed;
                        const std::size_t count = below(4);
                        for (std::size_t element = 0; element < count; ++element) {
                            numberValue(packed, kind);
                        }
                        appendRun(pieces.back(), field.tag, packed);
                    } else {
                        appendTag(pieces.back(), field.tag, ownWireType(kind));
                        numberValue(pieces.back(), kind);
                    }
                }
            } else {
                const std::size_t occurrences = chance(25) ? 2 : 1;  // the last one wins
                for (std::size_t index = 0; index < occurrences; ++index) {
                    pieces.emplace_back();
                    appendTag(pieces.back(), field.tag, ownWireType(kind));
                    numberValue(pieces.back(), kind);
                }
            }
        }
        const std::size_t unknowns = below(3);
        for (std::size_t index = 0; index < unknowns; ++index) {
            pieces.emplace_back();
            if (chance(50) && !description.fields.empty()) {
                // A known field with a wire type it does not carry.
                const NanoFieldInfo& field = description.fields[below(description.fields.size())];
                const NanoFieldFlags kind = field.flags & field_flag::types;
                const bool takesRuns = (kind & (field_flag::message | field_flag::string)) != 0 ||
                                       (field.flags & field_flag::repeated) != 0;
                std::uint32_t wireType = 0;
                do {
                    wireType = anyWireType();
                } while (wireType == ownWireType(kind) || (takesRuns && wireType == 2));
                unknownField(pieces.back(), field.tag, wireType, depth);
            } else {
                unknownField(pieces.back(), unknownNumber(description), anyWireType(), depth);
            }
        }
        if (description.unslottedTag != 0 && depth < 4 && chance(30)) {
            Merged dropped;
            pieces.emplace_back();
            appendRun(pieces.back(), description.unslottedTag, fields(description.unslottedType, dropped, depth + 1));
        }
        std::shuffle(pieces.begin(), pieces.end(), random_);
        Bytes bytes;
        for (const Bytes& piece : pieces) {
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        }
        return bytes;
    }

    std::mt19937_64 random_;
};

struct Sample {
    MessageType type;
    Bytes bytes;
};

// A schema whose one message holds a list of every message type, field N + 1 for type N.
std::filesystem::path sampleSetSchema() {
    const std::filesystem::path folder = ::testing::TempDir();
    const std::filesystem::path path = folder / ("sample_set_" + std::to_string(::getpid()) + ".proto");
    std::string text =
        "syntax = \"proto2\";\npackage stubforge.judge;\nimport \"measurement.proto\";\nmessage SampleSet {\n";
    for (std::size_t type = 0; type < messageTypeCount; ++type) {
        text += "  repeated stubforge.measurement." +
                std::string(messageDescription(static_cast<MessageType>(type)).name) + " m" + std::to_string(type) +
                " = " + std::to_string(type + 1) + ";\n";
    }
    std::ofstream(path, std::ios::binary) << text << "}\n";
    return path;
}

// protoc's text of each sample, in order (sorted by type first).
std::vector<std::string> protocTexts(const std::vector<Sample>& samples) {
    Bytes set;
    for (const Sample& sample : samples) {
        appendRun(set, static_cast<std::uint32_t>(sample.type) + 1, sample.bytes);
    }
    const std::filesystem::path folder = ::testing::TempDir();
    const std::filesystem::path schema = sampleSetSchema();
    using platform::testing::shellQuote;
    std::istringstream lines(testing::runProtoc(
        "--decode=stubforge.judge.SampleSet --proto_path=" + shellQuote(testing::schemaFolder().string()) +
            " --proto_path=" + shellQuote(folder.string()) + " " + shellQuote(schema.string()),
        testing::asChars(set), "read the samples"));
    std::filesystem::remove(schema);
    // Each sample is one block at the outer level; protoc's unknown fields (named
    // by number) and field 84 are left out at every level.
    std::vector<std::string> texts;
    std::string line;
    std::size_t skipBelow = std::string::npos;  // the indentation of a block being left out
    while (std::getline(lines, line)) {
        const std::size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos) {
            continue;
        }
        if (skipBelow != std::string::npos) {
            if (indent > skipBelow || line.substr(indent) != "}") {
                continue;
            }
            skipBelow = std::string::npos;
            continue;
        }
        const char first = line[indent];
        const bool unknown = (first >= '0' && first <= '9') || line.compare(indent, 9, "field_84 ") == 0;
        if (unknown) {
            if (line.back() == '{') {
                skipBelow = indent;
            }
            continue;
        }
        if (indent == 0 && line.back() == '{') {
            texts.emplace_back();
            continue;
        }
        if (indent == 0) {
            continue;  // the closing brace of a sample
        }
        texts.back() += line.substr(2) + "\n";
    }
    return texts;
}

// Every sample decoded by us and encoded again.
std::vector<Sample> ourReading(const std::vector<Sample>& samples, std::vector<std::string>& failures) {
    std::vector<Sample> encoded;
    testing::DiscardLogSink log;
    for (const Sample& sample : samples) {
        const auto decoded = decodeMessage(sample.type, sample.bytes, log);
        const auto bytes = decoded ? encodeMessage(*decoded) : std::nullopt;
        if (!bytes) {
            failures.push_back(std::string(messageDescription(sample.type).name) + " " +
                               testing::hexText(sample.bytes) + ": does not decode");
        }
        encoded.push_back({sample.type, bytes.value_or(Bytes{})});
    }
    return encoded;
}

// The samples on which our reading and protoc's differ, each with both texts.
std::vector<std::string> disagreements(std::vector<Sample> samples) {
    std::stable_sort(samples.begin(), samples.end(),
                     [](const Sample& left, const Sample& right) { return left.type < right.type; });
    std::vector<std::string> failures;
    const std::vector<Sample> ours = ourReading(samples, failures);
    const std::vector<std::string> expected = protocTexts(samples);
    const std::vector<std::string> actual = protocTexts(ours);
    if (expected.size() != samples.size() || actual.size() != samples.size()) {
        failures.push_back("protoc read " + std::to_string(expected.size()) + " and " + std::to_string(actual.size()) +
                           " samples of " + std::to_string(samples.size()));
        return failures;
    }
    for (std::size_t index = 0; index < samples.size(); ++index) {
        if (expected[index] != actual[index]) {
            failures.push_back(std::string(messageDescription(samples[index].type).name) + " " +
                               testing::hexText(samples[index].bytes) + "\nprotoc reads:\n" + expected[index] +
                               "we read:\n" + actual[index]);
        }
    }
    return failures;
}

std::string firstOf(const std::vector<std::string>& failures) {
    std::string text = std::to_string(failures.size()) + " disagreements";
    for (std::size_t index = 0; index < std::min<std::size_t>(failures.size(), 5); ++index) {
        text += "\n" + failures[index];
    }
    return text;
}

class ProtocAgreement : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(ProtocAgreement, RandomMessagesOfEveryTypeReadAsProtocReadsThem) {
    constexpr int perType = 60;
    MessageMaker maker(GetParam());
    std::vector<Sample> samples;
    for (std::size_t type = 0; type < messageTypeCount; ++type) {
        for (int index = 0; index < perType; ++index) {
            samples.push_back({static_cast<MessageType>(type), maker.message(static_cast<MessageType>(type))});
        }
    }
    const std::vector<std::string> failures = disagreements(samples);
    EXPECT_TRUE(failures.empty()) << firstOf(failures);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ProtocAgreement, ::testing::Values(1, 2, 3, 4));

// Inputs that once lost fields, aborted or were refused: a repeated embedded
// message, groups, known tags with another wire type, wide uint32 values.
TEST(ProtocAgreementCases, MergedAndUnusualInputsReadAsProtocReadsThem) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {"AudienceLeafFilterResult", "1a0208011a0410031a00"},
        {"MeasurementConfig", "7a0220017a080a04080110012a00"},
        {"MeasurementConfig", "7a020a007a082a04100208021a00"},
        {"ExperimentRequest", "0a0238010a051a01612a00"},
        {"Filter", "0a0208010a051801220161"},
        {"Filter", "0a020801 0a020802 12020803 0a021801"},
        {"PropertyFilter", "1a070a050801220161 0805 1a090a0508022201621801 1a08120208030a021801"},
        {"MeasurementBundle", "fa04050a0161200a fa04022005 fa04042a026263"},
        {"Event", "4b08014c"},
        {"Event", "7b7c4b08014c18074b5b0d010203045c1201614c"},
        {"MeasurementBundle", "b90172b1d378e76d5beb"},
        {"MeasurementBundle", "e80280808080f0ffffffff01"},
        {"MeasurementBundle", "ea02 0a ffffffff1f 8080808010"},
        {"EventConfig", "10ffffffffffffffffff7f"},
        {"Event", "1a0105 1001 0d01020304 12818080800061"},
    };
    std::vector<Sample> samples;
    for (const auto& [name, hex] : cases) {
        samples.push_back({testing::messageTypeNamed(name), testing::hexBytes(hex)});
    }
    const std::vector<std::string> failures = disagreements(samples);
    EXPECT_TRUE(failures.empty()) << firstOf(failures);
}

// Field 84 of a bundle is read and dropped whatever its size: nothing of it is
// kept, so it takes nothing from the decoding bound that the rest of the
// bundle's encoding gives. Each shape is past 1 MiB.
TEST(ProtocAgreementCases, ABundleCarryingField84OfAnySizeReadsAsProtocReadsIt) {
    const Bytes kept = testing::protocEncode("MeasurementBundle", "events { name: \"e\" } app_id: \"app\"");
    auto entries = [](const Bytes& entry, std::size_t count) {
        Bytes field84;
        for (std::size_t index = 0; index < count; ++index) {
            appendRun(field84, 84, entry);
        }
        return field84;
    };
    Bytes longEntry;
    appendRun(longEntry, 2, Bytes(std::size_t{2} << 20, 'x'));
    Bytes longText;
    appendRun(longText, 1, longEntry);
    Bytes manyNumbers;
    for (std::size_t index = 0; index < 300000; ++index) {
        appendRun(manyNumbers, 3, testing::hexBytes("08 05"));
    }
    const std::vector<std::pair<const char*, Bytes>> shapes{
        {"an empty entry in 230,000 occurrences", entries(testing::hexBytes("0a 00"), 230000)},
        {"one occurrence holding a text of 2 MiB", entries(longText, 1)},
        {"one occurrence holding 300,000 numbered entries", entries(manyNumbers, 1)},
    };
    for (const auto& [name, field84] : shapes) {
        SCOPED_TRACE(name);
        ASSERT_GT(field84.size(), std::size_t{1} << 20);
        Bytes input = kept;
        input.insert(input.end(), field84.begin(), field84.end());
        platform::CaptureLogSink log;
        const auto decoded = decodeMessage(MessageType::MeasurementBundle, input, log);
        ASSERT_TRUE(decoded) << ::testing::PrintToString(log.drainLines());
        // The re-encoding leaves field 84 out and keeps the rest as protoc wrote it.
        EXPECT_EQ(encodeMessage(*decoded), std::optional<Bytes>(kept));
        EXPECT_NE(testing::protocDecode("MeasurementBundle", input).find("field_84 {"), std::string::npos);
        const std::vector<std::string> failures = disagreements({{MessageType::MeasurementBundle, input}});
        EXPECT_TRUE(failures.empty()) << firstOf(failures);
    }
}

}  // namespace
}  // namespace kit::measurement
