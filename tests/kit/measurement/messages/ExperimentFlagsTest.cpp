// Experiment flags between plain values and their wire form.

#include "AccessTestSupport.h"
#include "TestSupport.h"
#include "kit/measurement/messages/MessagesMonitor.h"

namespace kit::measurement {
namespace {

using platform::Value;
using Entry = testing::RecordingMonitor::Entry;

// One table row: the builder's inputs, the expected hex encoding, and the monitor entries
// expected. An encoding of nullopt means no flag may be built and the entries must say why; the
// empty default means a successful build reports nothing.
struct FlagCase {
    std::string name;
    Value flagName;
    Value value;
    std::optional<std::string> encoded;  // hex; nothing when no flag is made
    std::vector<Entry> monitorEntries = {};
};

// The vector is built once, on first call, so the test instantiation's range bound and every run's
// GetParam index read the same rows.
const std::vector<FlagCase>& flagCases() {
    // In the hex, 0a is field 1 as bytes (the name), 10 is field 2 as a varint, 1a is field 3 as
    // bytes, and 21 is field 4 as a fixed 64-bit value. So -2 becomes a ten-byte sign-extended
    // varint, and 2.5 becomes its little-endian IEEE bits. The last row shows that the name is
    // checked first, so only one entry is reported.
    static const std::vector<FlagCase> cases{
        {"a string goes to slot 2", Value("f"), Value("on"), "0a 01 66 1a 02 6f 6e"},
        {"a double goes to slot 3", Value("f"), Value(2.5), "0a 01 66 21 00 00 00 00 00 00 04 40"},
        {"an integer goes to slot 1", Value("f"), Value(-2), "0a 01 66 10 fe ff ff ff ff ff ff ff ff 01"},
        {"true goes to slot 1 as the integer 1", Value("f"), Value(true), "0a 01 66 10 01"},
        {"false goes to slot 1 as the integer 0", Value("f"), Value(false), "0a 01 66 10 00"},
        {"an empty name is a name", Value(""), Value(1), "0a 00 10 01"},
        {"no name", Value(), Value(1), std::nullopt, {{1, 850000, "Flag name must not be nil", std::nullopt}}},
        {"a name that is not a string",
         Value(7),
         Value(1),
         std::nullopt,
         {{1, 850001, "Flag name must be a string", Value("Integer")}}},
        {"no value", Value("f"), Value(), std::nullopt, {{1, 850002, "Flag value is invalid", Value("Null")}}},
        {"a list value",
         Value("f"),
         Value(Value::Array{Value(1)}),
         std::nullopt,
         {{1, 850002, "Flag value is invalid", Value("Array")}}},
        {"a data value",
         Value("f"),
         Value(Value::Data{1}),
         std::nullopt,
         {{1, 850002, "Flag value is invalid", Value("Data")}}},
        {"no name and no value: only the name is reported",
         Value(),
         Value(),
         std::nullopt,
         {{1, 850000, "Flag name must not be nil", std::nullopt}}},
    };
    return cases;
}

class FlagProto : public testing::CapturedLines, public ::testing::WithParamInterface<std::size_t> {};

// Each run builds one flag from a table row, passing the recording monitor directly. It checks
// four things: the monitor entries, whether a flag was made, its exact encoding, and that slot 4
// stays unset. No log line may be written, because every failure goes to the monitor that was
// passed in.
TEST_P(FlagProto, IsBuiltOrReported) {
    const FlagCase& flagCase = flagCases()[GetParam()];
    SCOPED_TRACE(flagCase.name);
    testing::RecordingMonitor monitor;
    // The monitor argument receives failures in place of any installed monitor.
    const auto flag = MSRFlagProtoWithNameValue(flagCase.flagName, flagCase.value, monitor);
    EXPECT_EQ(monitor.entries, flagCase.monitorEntries);
    // ASSERT ends the run before *flagCase.encoded could be read when presence differs.
    ASSERT_EQ(flag.has_value(), flagCase.encoded.has_value());
    if (flag) {
        EXPECT_EQ(testing::hexText(*flag->protoBuffer()), *flagCase.encoded);
        // Booleans are stored as integer 0 or 1 in slot 1, so the Boolean slot 4 is never written
        // by the builder.
        EXPECT_FALSE(NanoMessageHasField(*flag, 4));
    }
    EXPECT_TRUE(lines().empty());
}

// One instance per table row; the row is chosen by GetParam.
INSTANTIATE_TEST_SUITE_P(Table, FlagProto, ::testing::Range<std::size_t>(0, flagCases().size()));

class FlagValue : public testing::CapturedLines {};

// Rows show that integer wins over double, string and Boolean whatever their order in the bytes.
// An integer of 0 and a Boolean of false still count as present. A string that is not UTF-8 gives
// no value at all, rather than falling back to a later Boolean.
TEST_F(FlagValue, IsTheFirstPresentOfIntegerDoubleStringBoolean) {
    struct Row {
        std::string hex;
        std::optional<Value> value;
    };
    // Slots 1 integer (tag 2), 2 string (tag 3), 3 double (tag 4), 4 Boolean (tag 5).
    const std::vector<Row> rows{
        {"0a 01 66 10 05 1a 01 73 21 00 00 00 00 00 00 04 40 28 01", Value(5)},
        {"0a 01 66 1a 01 73 10 05", Value(5)},  // integer preferred over an earlier string
        {"0a 01 66 1a 01 73 21 00 00 00 00 00 00 04 40 28 01", Value(2.5)},
        {"0a 01 66 1a 01 73 28 01", Value("s")},
        {"0a 01 66 28 01", Value(true)},
        {"0a 01 66 28 00", Value(false)},
        {"0a 01 66 10 00", Value(0)},
        {"0a 01 66", std::nullopt},
        {"", std::nullopt},
        {"0a 01 66 1a 01 ff 28 01", std::nullopt},  // a string that is not UTF-8 gives nothing
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hex);
        // Every row must parse, including the empty buffer and the non-UTF-8 string; only the
        // value reading refuses them.
        const auto flag = MSRPBFlag::initWithBuffer(testing::hexBytes(row.hex));
        ASSERT_TRUE(flag.has_value());
        EXPECT_EQ(MSRFlagValueFromProto(*flag), row.value);
    }
    // An absent flag gives no value rather than failing.
    EXPECT_EQ(MSRFlagValueFromProto(std::optional<MSRPBFlag>()), std::nullopt);
    EXPECT_TRUE(lines().empty());
}

// Builds with no monitor argument, then reads back slot 0 as the name. true returns as Value(1),
// since the builder stored it in the integer slot.
TEST_F(FlagValue, ReadsBackWhatTheBuilderStored) {
    for (const Value& value : {Value("on"), Value(2.5), Value(-2), Value(true)}) {
        const auto flag = MSRFlagProtoWithNameValue(Value("f"), value);
        ASSERT_TRUE(flag.has_value());
        EXPECT_EQ(NanoMessageGetString(*flag, 0), "f");
        EXPECT_EQ(MSRFlagValueFromProto(flag), value.isBool() ? Value(1) : value);
    }
}

// Without a monitor argument, the builder reports to the installed monitor. The monitor stays
// installed across calls, and a dictionary value is refused like a list.
TEST_F(FlagValue, FailuresGoToTheInstalledMonitorElseToTheLog) {
    auto monitor = std::make_shared<testing::RecordingMonitor>();
    installExperimentMonitor(monitor);
    EXPECT_FALSE(MSRFlagProtoWithNameValue(Value(), Value(1)).has_value());
    EXPECT_FALSE(MSRFlagProtoWithNameValue(Value("f"), Value(Value::Dictionary{})).has_value());
    EXPECT_EQ(monitor->entries, (std::vector<Entry>{{1, 850000, "Flag name must not be nil", std::nullopt},
                                                    {1, 850002, "Flag value is invalid", Value("Dictionary")}}));
    EXPECT_TRUE(lines().empty());

    // With nullptr installed, a failure becomes one log line carrying the code and the message.
    installExperimentMonitor(nullptr);
    EXPECT_FALSE(MSRFlagProtoWithNameValue(Value(false), Value(1)).has_value());
    const auto written = lines();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0].find("850001"), std::string::npos) << written[0];
    EXPECT_NE(written[0].find("Flag name must be a string"), std::string::npos) << written[0];
    // The monitor that was removed receives nothing further; it still holds only the first two
    // entries.
    EXPECT_EQ(monitor->entries.size(), 2u);
}

// A number of the messages' log lines keeps its point under a C locale of
// decimal commas, as the window's toolkit sets for a German user.
class MessagesMonitorNumbersTest : public testing::CapturedLines {};

TEST_F(MessagesMonitorNumbersTest, ANumberOfALineKeepsItsPoint) {
    const platform::testing::ScopedDecimalCommaLocale decimalComma;
    if (!decimalComma.set()) {
        GTEST_SKIP() << "the de_DE.UTF-8 C locale is not installed";
    }
    // Level 3 with code 42 and the double 1.5 must print 1.500000, with a point rather than a
    // comma.
    messagesMonitor().logWithLevel(3, 42, "A number", MessagesMonitorContext(1.5));
    EXPECT_EQ(lines(), std::vector<std::string>{"I-ACS42 A number: 1.500000"});
}

}  // namespace
}  // namespace kit::measurement
