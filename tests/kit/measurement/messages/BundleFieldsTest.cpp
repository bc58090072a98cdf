// The bundle and batch as the engine fills them through the accessors, read
// back by protoc with our schema and by the wrappers themselves.

#include "AccessTestSupport.h"

#include <functional>
#include <set>
#include <sstream>

namespace kit::measurement {
namespace {

using platform::Value;

// protoc's text of `bytes`: decoded with our schema, or raw (tags only).
std::string protocDecode(const NanoBytes& bytes, std::optional<std::string_view> messageName) {
    // An empty messageName picks raw decoding, where protoc prints numeric tags instead of field
    // names. The first test compares both views of the same bytes.
    return messageName ? testing::protocDecode(*messageName, bytes) : testing::protocDecodeRaw(bytes);
}

// The lines of `text` that are not indented: the message's own fields.
std::set<std::string> topLevelLines(const std::string& text) {
    // A set drops order and merges duplicate lines. A repeated field with two entries would
    // therefore show as a single "events {" line.
    std::set<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        // Indented lines and closing braces are skipped. A nested message adds only its opening
        // line, such as "events {" or "79 {".
        if (!line.empty() && line[0] != ' ' && line[0] != '}') {
            lines.insert(line);
        }
    }
    return lines;
}

// Slots are 0 for the name, 1 for text, 2 for int64 and 4 for double. Each slot is written only
// when given, so parameter("quantity", {}, 2) sets slots 0 and 2 and leaves 1 and 4 unset.
MSRPBEventParam parameter(std::string_view name, std::optional<std::string_view> text,
                          std::optional<std::int64_t> integer = std::nullopt,
                          std::optional<double> floating = std::nullopt) {
    MSRPBEventParam param;
    if (!name.empty()) {
        NanoMessageSetString(param, 0, name);
    }
    if (text) {
        NanoMessageSetString(param, 1, *text);
    }
    if (integer) {
        NanoMessageSetInt64(param, 2, *integer);
    }
    if (floating) {
        NanoMessageSetDouble(param, 4, *floating);
    }
    return param;
}

// Slot 3 is always millis minus 5000. For example, eventMessage("_s", 1700000000001, {}) stores
// 1700000000001 in slot 2 and 1699999995001 in slot 3.
MSRPBEvent eventMessage(std::string_view name, std::int64_t millis, std::vector<MSRPBEventParam> parameters) {
    MSRPBEvent message;
    NanoMessageSetArray(message, 0, parameters);
    NanoMessageSetString(message, 1, name);
    NanoMessageSetInt64(message, 2, millis);
    NanoMessageSetInt64(message, 3, millis - 5000);
    return message;
}

// Slot 0 gets the same fixed value for every attribute, so only the name in slot 1 and the value
// in slot 3 tell attributes apart.
MSRPBUserAttribute userAttribute(std::string_view name, std::int64_t value) {
    MSRPBUserAttribute attribute;
    NanoMessageSetInt64(attribute, 0, 1700000000000);
    NanoMessageSetString(attribute, 1, name);
    NanoMessageSetInt64(attribute, 3, value);
    return attribute;
}

// Nests a ResultData with two uint64 arrays, one dynamic timestamp and one sequence timestamp into
// slot 1, and sets bool slot 3. Slot 2 is left unset, which the round-trip test checks with
// NanoMessageHasField.
MSRPBAudienceLeafFilterResult audienceResult(std::int32_t audience) {
    MSRPBResultData current;
    // The all-ones item covers the full uint64 range, so any narrowing or sign change in the round
    // trip would fail the read-back comparison.
    NanoMessageSetArray(current, 0, std::vector<std::uint64_t>{5, 0xFFFFFFFFFFFFFFFFULL});
    NanoMessageSetArray(current, 1, std::vector<std::uint64_t>{1});
    MSRPBDynamicFilterResultTimestamp timestamp;
    NanoMessageSetInt32(timestamp, 0, 3);
    NanoMessageSetInt64(timestamp, 1, 1700000000999);
    NanoMessageSetArray(current, 2, std::vector<MSRPBDynamicFilterResultTimestamp>{timestamp});
    MSRPBSequenceFilterResultTimestamp sequence;
    NanoMessageSetInt32(sequence, 0, 4);
    NanoMessageSetArray(sequence, 1, std::vector<std::int64_t>{10, 20});
    NanoMessageSetArray(current, 3, std::vector<MSRPBSequenceFilterResultTimestamp>{sequence});

    MSRPBAudienceLeafFilterResult result;
    NanoMessageSetInt32(result, 0, audience);
    NanoMessageSetMessage(result, 1, current);
    NanoMessageSetBool(result, 3, true);
    return result;
}

// All four slots are set; the tests read back slots 0, 2 and 3.
MSRPBAdCampaignInfo adCampaignInfo() {
    MSRPBAdCampaignInfo info;
    NanoMessageSetString(info, 0, "lclid-77");
    NanoMessageSetString(info, 1, "lbraid-88");
    NanoMessageSetString(info, 2, "newsletter");
    NanoMessageSetInt64(info, 3, 1700000000456);
    return info;
}

// One row per bundle field the engine writes: the slot, the line protoc shows for
// it with our schema, and the tag it must travel under.
struct BundleField {
    // Accessor index, which often differs from the wire tag. Slot 20 travels as tag 27 and slot 21
    // as tag 20, so the two numbers cannot be assumed equal.
    int slot;
    // Writes this row's sample value into the given slot of any message.
    std::function<void(NanoMessage&, int)> set;
    // Exact unindented text protoc prints with the schema. For a nested message it is only the
    // opening line.
    std::string schemaLine;
    // Field number expected at the start of the raw protoc line.
    int tag;
};

// Each setter captures its value by copy, so the closure stays valid when the table row is applied
// later.
std::function<void(NanoMessage&, int)> setInt32(std::int32_t value) {
    return [value](NanoMessage& message, int slot) { NanoMessageSetInt32(message, slot, value); };
}
std::function<void(NanoMessage&, int)> setInt64(std::int64_t value) {
    return [value](NanoMessage& message, int slot) { NanoMessageSetInt64(message, slot, value); };
}
std::function<void(NanoMessage&, int)> setString(std::string value) {
    return [value](NanoMessage& message, int slot) { NanoMessageSetString(message, slot, value); };
}
std::function<void(NanoMessage&, int)> setBool(bool value) {
    return [value](NanoMessage& message, int slot) { NanoMessageSetBool(message, slot, value); };
}

// Built once on first use and shared by every test. Slots missing from the table, such as 15, 23
// and 27, are never written by the tests here.
const std::vector<BundleField>& bundleFields() {
    static const std::vector<BundleField> rows{
        {0, setInt32(1), "field_1: 1", 1},
        {1,
         [](NanoMessage& message, int slot) {
             // One event with no parameters is enough to make "events {" appear at top level.
             NanoMessageSetArray(message, slot, std::vector<MSRPBEvent>{eventMessage("_s", 1700000000001, {})});
         },
         "events {", 2},
        {2,
         [](NanoMessage& message, int slot) {
             NanoMessageSetArray(message, slot, std::vector<MSRPBUserAttribute>{userAttribute("_sno", 3)});
         },
         "user_attributes {", 3},
        {3, setInt64(1700000100004), "upload_timestamp_millis: 1700000100004", 4},
        {4, setInt64(1700000000005), "start_timestamp_millis: 1700000000005", 5},
        {5, setInt64(1700000000006), "end_timestamp_millis: 1700000000006", 6},
        {6, setInt64(1690000000026), "previous_bundle_start_timestamp_millis: 1690000000026", 26},
        {7, setInt64(1690000000007), "previous_bundle_end_timestamp_millis: 1690000000007", 7},
        {8, setString("macos"), "platform: \"macos\"", 8},
        {9, setString("14.2.1"), "os_version: \"14.2.1\"", 9},
        {10, setString("MacBookPro18,3"), "device_model: \"MacBookPro18,3\"", 10},
        {11, setString("en-us"), "user_default_language: \"en-us\"", 11},
        {12, setInt32(-300), "time_zone_offset_minutes: -300", 12},
        {13, setString("manual_install"), "install_source: \"manual_install\"", 13},
        {14, setString("org.stubforge.app"), "app_id: \"org.stubforge.app\"", 14},
        {16, setString("2.4.1"), "app_version: \"2.4.1\"", 16},
        {17, setInt64(110900), "library_version: 110900", 17},
        {18, setInt64(110901), "upload_library_version: 110901", 18},
        {19, setString("rdid-19"), "field_19: \"rdid-19\"", 19},
        {20, setString("vendor-27"), "field_27: \"vendor-27\"", 27},
        {21, setBool(true), "limited_ad_tracking: true", 20},
        {22, setString("instance-21"), "field_21: \"instance-21\"", 21},
        {24, setInt32(42), "bundle_index: 42", 23},
        {25, setString("monitoring-24"), "monitoring_data: \"monitoring-24\"", 24},
        {26, setString("1:123:macos:abc"), "lmp_app_id: \"1:123:macos:abc\"", 25},
        {28,
         [](NanoMessage& message, int slot) {
             NanoMessageSetArray(message, slot, std::vector<MSRPBAudienceLeafFilterResult>{audienceResult(9)});
         },
         "audience_evaluation_results {", 29},
        {29, setString("fid-30"), "installation_id: \"fid-30\"", 30},
        {30, setInt32(2), "app_version_major: 2", 31},
        {31, setInt32(4), "app_version_minor: 4", 32},
        {32, setInt32(1), "app_version_release: 1", 33},
        {34, setInt64(1699999999), "config_version: 1699999999", 35},
        {37,
         [](NanoMessage& message, int slot) {
             // 3000000045 exceeds the int32 maximum of 2147483647. The raw line "45: 3000000045"
             // therefore shows the value was written unsigned.
             NanoMessageSetArray(message, slot, std::vector<std::uint32_t>{3000000045u});
         },
         "experiment_ids: 3000000045", 45},
        {38, setInt64(-4747), "checksum: -4747", 47},
        {40, setString("G1--"), "field_52: \"G1--\"", 52},
        {41, setInt32(2), "field_53: OPAQUE_CODE_2", 53},
        {43, setString("stitch-63"), "session_stitching_token: \"stitch-63\"", 63},
        {44,
         [](NanoMessage& message, int slot) {
             NanoMessageSetArray(message, slot, std::vector<std::string>{"device_model"});
         },
         "redacted_fields: \"device_model\"", 64},
        {45, setString("ephemeral-65"), "field_65: \"ephemeral-65\"", 65},
        {47, setString("diagnostics-71"), "field_71: \"diagnostics-71\"", 71},
        {48, setBool(true), "field_72: true", 72},
        {49, setString("services-73"), "field_73: \"services-73\"", 73},
        {51, setInt32(77), "delivery_index: 77", 77},
        {52, [](NanoMessage& message, int slot) { NanoMessageSetMessage(message, slot, adCampaignInfo()); },
         "ad_campaign_info {", 79},
    };
    // Returned by reference to the static, so rows are not rebuilt per call.
    return rows;
}

// The fixture supplies lines(), the captured log output. Valid writes must log nothing, and
// refused writes must log specific lines.
class BundleFields : public testing::CapturedLines {};

TEST_F(BundleFields, EachListedSlotLandsUnderItsTag) {
    MSRPBMeasurementBundle bundle;
    for (const BundleField& row : bundleFields()) {
        // Every row lands in one bundle. A refused write would leave a logged line, which the next
        // check rejects.
        row.set(bundle, row.slot);
    }
    EXPECT_TRUE(lines().empty());
    // An empty optional means the bundle could not be serialized.
    const auto bytes = bundle.protoBuffer();
    ASSERT_TRUE(bytes.has_value());
    const std::set<std::string> schemaLines = topLevelLines(protocDecode(*bytes, "MeasurementBundle"));
    // Raw, a line starts with the tag: "45: 3000000045" or "79 {" (protoc shows
    // some short strings as messages).
    const std::set<std::string> rawLines = topLevelLines(protocDecode(*bytes, std::nullopt));
    // std::stoi reads the leading digits and stops at ":" or " {". For example, "45: 3000000045"
    // yields 45 and "79 {" yields 79.
    std::set<int> rawTags;
    for (const std::string& line : rawLines) {
        rawTags.insert(std::stoi(line));
    }
    std::set<int> tags;
    for (const BundleField& row : bundleFields()) {
        SCOPED_TRACE("slot " + std::to_string(row.slot));
        EXPECT_TRUE(schemaLines.contains(row.schemaLine)) << row.schemaLine;
        tags.insert(row.tag);
        // A plain number shows raw under its tag too.
        const std::string value = row.schemaLine.substr(row.schemaLine.find(": ") + 2);
        // Only all-digit values are compared raw. "-300", "-4747", quoted strings, true and the
        // enum name contain other characters. For example, "library_version: 110900" must also
        // appear as "17: 110900".
        if (value.find_first_not_of("0123456789") == std::string::npos) {
            EXPECT_TRUE(rawLines.contains(std::to_string(row.tag) + ": " + value)) << row.schemaLine;
        }
    }
    // Under the listed tags, and nothing else written.
    EXPECT_EQ(rawTags, tags);
    // Each row yields a distinct line, so a size below the row count means two slots collapsed
    // onto one field.
    EXPECT_EQ(schemaLines.size(), bundleFields().size());
}

// Starts from every table row, then overwrites slots 4, 43, 1, 2 and 28 with richer values. The
// start time and session token differ per call, so bundles can be told apart.
MSRPBMeasurementBundle fullBundle(std::int64_t start, std::string_view session) {
    MSRPBMeasurementBundle bundle;
    for (const BundleField& row : bundleFields()) {
        row.set(bundle, row.slot);
    }
    // Slot 4 is overwritten after the table, so the caller's start wins over the table value.
    NanoMessageSetInt64(bundle, 4, start);
    NanoMessageSetString(bundle, 43, session);
    // An array parameter: unnamed items, each holding its own parameters.
    MSRPBEventParam items = parameter("items", std::nullopt);
    NanoMessageSetArray(
        items, 5,
        std::vector<MSRPBEventParam>{
            [] {
                MSRPBEventParam item;
                NanoMessageSetArray(
                    item, 5, std::vector<MSRPBEventParam>{parameter("item_id", "SKU-1"), parameter("quantity", {}, 2)});
                return item;
            }(),
            [] {
                MSRPBEventParam item;
                NanoMessageSetArray(
                    item, 5,
                    std::vector<MSRPBEventParam>{parameter("item_id", "SKU-2"), parameter("price", {}, {}, 9.99)});
                return item;
            }(),
        });
    // Both events are stamped from start, at start + 1 and start + 2. The second event's third
    // parameter is the items array, which the round-trip test reaches at index 2.
    NanoMessageSetArray(bundle, 1,
                        std::vector<MSRPBEvent>{
                            eventMessage("_s", start + 1, {parameter("_o", "auto"), parameter("_sid", {}, 1700000000)}),
                            eventMessage("purchase", start + 2,
                                         {parameter("currency", "EUR"), parameter("value", {}, {}, 12.5), items})});
    NanoMessageSetArray(bundle, 2,
                        std::vector<MSRPBUserAttribute>{userAttribute("_sno", 3), userAttribute("_fot", 1700000000)});
    // Two results make slot 28 repeat; the round-trip test inspects the second one.
    NanoMessageSetArray(bundle, 28, std::vector<MSRPBAudienceLeafFilterResult>{audienceResult(9), audienceResult(10)});
    return bundle;
}

TEST_F(BundleFields, ABatchBuiltThroughTheAccessorsReadsBackEqual) {
    MSRPBMeasurementBatch batch;
    NanoMessageSetArray(
        batch, 0,
        std::vector<MSRPBMeasurementBundle>{fullBundle(1700000000000, "one"), fullBundle(1700000600000, "two")});
    NanoMessageSetString(batch, 2, "eu");
    const auto bytes = batch.protoBuffer();
    ASSERT_TRUE(bytes.has_value());
    // Parses the serialized bytes back into a fresh batch to compare it with the original.
    const auto decoded = MSRPBMeasurementBatch::initWithBuffer(*bytes);
    ASSERT_TRUE(decoded.has_value());
    // An empty difference string means both message infos record the same fields and values.
    EXPECT_EQ(testing::recordDifference(*batch.messageInfo(), *decoded->messageInfo()), "");
    // Re-serializing the decoded batch must reproduce the identical bytes.
    EXPECT_EQ(decoded->protoBuffer(), bytes);

    // Slot by slot through the accessors, down to the array parameter's items.
    EXPECT_EQ(NanoMessageGetString(*decoded, 2), "eu");
    const auto bundles = NanoMessageGetArray<MSRPBMeasurementBundle>(*decoded, 0);
    ASSERT_TRUE(bundles.has_value());
    ASSERT_EQ(bundles->size(), 2u);
    // The second bundle is checked because its overwritten start, 1700000600000, and session "two"
    // differ from the first bundle's.
    const MSRPBMeasurementBundle& second = (*bundles)[1];
    EXPECT_EQ(NanoMessageGetInt64(second, 4), 1700000600000);
    EXPECT_EQ(NanoMessageGetString(second, 43), "two");
    EXPECT_EQ(NanoMessageGetInt32(second, 12), -300);
    // Bool slot 21 travels under tag 20 yet must read back true through its slot.
    EXPECT_TRUE(NanoMessageGetBool(second, 21));
    EXPECT_EQ(NanoMessageGetArray<std::uint32_t>(second, 37), std::vector<std::uint32_t>{3000000045u});
    const auto events = NanoMessageGetArray<MSRPBEvent>(second, 1);
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ(NanoMessageGetString((*events)[1], 1), "purchase");
    const auto parameters = NanoMessageGetArray<MSRPBEventParam>((*events)[1], 0);
    ASSERT_EQ(parameters->size(), 3u);
    // Parameter 1 is "value", whose double sits in slot 4.
    EXPECT_EQ(NanoMessageGetDouble((*parameters)[1], 4), 12.5);
    const auto items = NanoMessageGetArray<MSRPBEventParam>((*parameters)[2], 5);
    ASSERT_EQ(items->size(), 2u);
    // Second item: "SKU-2" in slot 1 of its first parameter, 9.99 in slot 4 of its second.
    const auto itemParameters = NanoMessageGetArray<MSRPBEventParam>((*items)[1], 5);
    ASSERT_EQ(itemParameters->size(), 2u);
    EXPECT_EQ(NanoMessageGetString((*itemParameters)[0], 1), "SKU-2");
    EXPECT_EQ(NanoMessageGetDouble((*itemParameters)[1], 4), 9.99);
    const auto attributes = NanoMessageGetArray<MSRPBUserAttribute>(second, 2);
    ASSERT_EQ(attributes->size(), 2u);
    EXPECT_EQ(NanoMessageGetString((*attributes)[1], 1), "_fot");
    const auto audiences = NanoMessageGetArray<MSRPBAudienceLeafFilterResult>(second, 28);
    ASSERT_EQ(audiences->size(), 2u);
    const auto current = NanoMessageGetMessage<MSRPBResultData>((*audiences)[1], 1);
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(NanoMessageGetArray<std::uint64_t>(*current, 0), (std::vector<std::uint64_t>{5, 0xFFFFFFFFFFFFFFFFULL}));
    // audienceResult never sets slot 2, so it must still read as absent after decoding.
    EXPECT_FALSE(NanoMessageHasField((*audiences)[1], 2));
    const auto info = NanoMessageGetMessage<MSRPBAdCampaignInfo>(second, 52);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(NanoMessageGetString(*info, 2), "newsletter");
    EXPECT_EQ(NanoMessageGetInt64(*info, 3), 1700000000456);
    EXPECT_TRUE(lines().empty());
}

TEST_F(BundleFields, AMessageOfTheWrongTypeIsRefusedAndTheBundleStillTravels) {
    MSRPBMeasurementBundle bundle = fullBundle(1700000000000, "one");
    const auto before = bundle.protoBuffer();
    // The flag message is a different type from what slot 52 expects, and it is used for both
    // refused writes.
    auto flag = MSRFlagProtoWithNameValue(Value("flag"), Value(1));
    ASSERT_TRUE(flag.has_value());

    // A single-message write of the wrong type logs one mismatch line. The test also expects
    // unchanged bytes, so slot 52 keeps its ad campaign info.
    NanoMessageSetMessage(bundle, 52, *flag);
    EXPECT_EQ(lines(), std::vector<std::string>{testing::mismatchLine("MeasurementBundle", 52)});
    EXPECT_EQ(bundle.protoBuffer(), before);

    // An array of the wrong type logs an invalid-type line. Unlike the single-message case, slot 1
    // is then expected to read back as zero events.
    NanoMessageSetArray(bundle, 1, std::vector<MSRPBFlag>{*flag});
    EXPECT_EQ(lines(), std::vector<std::string>{
                           "<ERROR> Invalid object type. Message fields expect NANOMessageBase. Type: MSRPBFlag"});
    EXPECT_EQ(NanoMessageGetArray<MSRPBEvent>(bundle, 1)->size(), 0u);

    // After both refused writes, the bundle must still serialize and decode with no record
    // difference.
    const auto bytes = bundle.protoBuffer();
    ASSERT_TRUE(bytes.has_value());
    const auto decoded = MSRPBMeasurementBundle::initWithBuffer(*bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(testing::recordDifference(*bundle.messageInfo(), *decoded->messageInfo()), "");
    EXPECT_EQ(NanoMessageGetString(*NanoMessageGetMessage<MSRPBAdCampaignInfo>(*decoded, 52), 0), "lclid-77");
    // The schema view still shows the ad campaign info, confirming that the refused write left the
    // field on the wire.
    EXPECT_TRUE(topLevelLines(protocDecode(*bytes, "MeasurementBundle")).contains("ad_campaign_info {"));
}

}  // namespace
}  // namespace kit::measurement
