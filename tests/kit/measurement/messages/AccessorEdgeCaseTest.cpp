// The typed accessors' edge cases, one table: each case runs its calls and
// lists every line they must write, in order.

#include "AccessTestSupport.h"

#include <functional>

namespace kit::measurement {
namespace {

using platform::Value;
using testing::hexBytes;
using testing::mismatchLine;
using testing::notRepeatedLine;
using testing::notScalarLine;
using testing::outOfRangeLine;

// Slots used below.
namespace event {
// Zero-based indexes into a message's messageInfo()->slots, as the direct slot reads below use
// them.
constexpr int params = 0, name = 1, timestamp = 2, field5 = 4;
}
namespace param {
constexpr int name = 0, stringValue = 1, intValue = 2, floatValue = 3, doubleValue = 4, items = 5;
}
namespace bundle {
// slotCount is the bundle's slot count, which the out-of-range case uses as the first slot past
// the end.
constexpr int events = 1, experimentIDs = 37, redactedFields = 44, adCampaignInfo = 52, slotCount = 53;
}

// An event whose only set slot is its name.
MSRPBEvent namedEvent(std::string_view name) {
    MSRPBEvent event;
    NanoMessageSetString(event, event::name, name);
    return event;
}

// Campaign info with a string in slot 0 and a fixed int64 in slot 3. The cases that use it compare
// only slot 0.
MSRPBAdCampaignInfo campaign(std::string_view lclid) {
    MSRPBAdCampaignInfo info;
    NanoMessageSetString(info, 0, lclid);
    NanoMessageSetInt64(info, 3, 1700000000123);
    return info;
}

// name is shown through SCOPED_TRACE, run performs the calls, and lines lists every captured line
// in order. The empty default means the case must write no line.
struct AccessCase {
    std::string name;
    std::function<void()> run;
    std::vector<std::string> lines = {};
};

// A function-local static, built once and shared. The instantiation reads its size at
// registration, and each test indexes into the same vector.
const std::vector<AccessCase>& accessCases() {
    static const std::vector<AccessCase> cases{
        // Flag tests
        {"GetBool on an int32 field logs BOOL and answers false",
         [] {
             MSRPBEvent event;
             // field5 holds an int32. GetBool refuses it with one line and answers false, while
             // the value stays readable as 7.
             NanoMessageSetInt32(event, event::field5, 7);
             EXPECT_FALSE(NanoMessageGetBool(event, event::field5));
             EXPECT_EQ(NanoMessageGetInt32(event, event::field5), 7);
         },
         {notScalarLine("BOOL", "Event", event::field5)}},
        {"SetInt32 on a string field changes nothing",
         [] {
             MSRPBEvent event;
             // SetInt32 into the string slot is refused, so the slot is still absent afterwards.
             NanoMessageSetInt32(event, event::name, 3);
             EXPECT_FALSE(NanoMessageHasField(event, event::name));
         },
         {notScalarLine("INT32", "Event", event::name)}},
        {"the INT64 pair refuses a repeated number list",
         [] {
             MSRPBMeasurementBundle message;
             // experimentIDs is a uint32 list. Both INT64 accessors log the same not-scalar line:
             // the getter answers 0 and the setter leaves {4}.
             NanoMessageSetArray(message, bundle::experimentIDs, std::vector<std::uint32_t>{4});
             EXPECT_EQ(NanoMessageGetInt64(message, bundle::experimentIDs), 0);
             NanoMessageSetInt64(message, bundle::experimentIDs, 9);
             EXPECT_EQ(NanoMessageGetArray<std::uint32_t>(message, bundle::experimentIDs),
                       std::vector<std::uint32_t>{4});
         },
         {notScalarLine("INT64", "MeasurementBundle", bundle::experimentIDs),
          notScalarLine("INT64", "MeasurementBundle", bundle::experimentIDs)}},
        {"float and double accessors keep to their own kind",
         [] {
             MSRPBEventParam parameter;
             NanoMessageSetFloat(parameter, param::floatValue, 1.5f);
             NanoMessageSetDouble(parameter, param::doubleValue, 2.25);
             // Reading each slot as the other kind answers zero and logs once, DOUBLE then FLOAT
             // in call order. The reads of each slot's own kind log nothing.
             EXPECT_EQ(NanoMessageGetDouble(parameter, param::floatValue), 0.0);
             EXPECT_EQ(NanoMessageGetFloat(parameter, param::doubleValue), 0.0f);
             EXPECT_EQ(NanoMessageGetFloat(parameter, param::floatValue), 1.5f);
             EXPECT_EQ(NanoMessageGetDouble(parameter, param::doubleValue), 2.25);
         },
         {notScalarLine("DOUBLE", "EventParam", param::floatValue),
          notScalarLine("FLOAT", "EventParam", param::doubleValue)}},
        {"string accessors refuse numbers and string lists",
         [] {
             MSRPBMeasurementBundle message;
             // Slot 3 of a bundle is not a string slot, so the getter answers nullopt and logs
             // with slot 3. Setting a string into the redacted-fields list is refused, and the
             // list stays empty.
             EXPECT_EQ(NanoMessageGetString(message, 3), std::nullopt);
             NanoMessageSetString(message, bundle::redactedFields, "x");
             EXPECT_EQ(NanoMessageGetArray<std::string>(message, bundle::redactedFields), std::vector<std::string>{});
         },
         {notScalarLine("STRING", "MeasurementBundle", 3),
          notScalarLine("STRING", "MeasurementBundle", bundle::redactedFields)}},
        {"GetMessage refuses a message list",
         [] {
             MSRPBMeasurementBundle message;
             // events is a repeated slot, so asking it for one message answers nullopt.
             EXPECT_FALSE(NanoMessageGetMessage<MSRPBEvent>(message, bundle::events).has_value());
         },
         {notScalarLine("MESSAGE", "MeasurementBundle", bundle::events)}},
        {"array accessors refuse a singular field and leave it",
         [] {
             MSRPBEvent event = namedEvent("a");
             // name is singular. The array getter answers nullopt and the array setter leaves "a";
             // each logs the not-repeated line once.
             EXPECT_FALSE(NanoMessageGetArray<std::string>(event, event::name).has_value());
             NanoMessageSetArray(event, event::name, std::vector<std::string>{"b"});
             EXPECT_EQ(NanoMessageGetString(event, event::name), "a");
         },
         {notRepeatedLine("Event", event::name), notRepeatedLine("Event", event::name)}},
        {"an array moved in takes the elements' records, never copies of them",
         [] {
             // 100 characters is far past any small-string buffer, so the text lives in a heap
             // block, and comparing data() pointers tells a move from a copy.
             const std::string longName(100, 'a');
             std::vector<MSRPBEvent> events{namedEvent(longName), namedEvent("b")};
             const char* nameBytes = std::get<std::string>(events[0].messageInfo()->slots[event::name]).data();
             MSRPBMeasurementBundle message;
             NanoMessageSetArray(message, bundle::events, std::move(events));
             // The accessor must leave the caller's vector empty.
             EXPECT_TRUE(events.empty());
             const auto& list = std::get<NanoMessageList>(message.messageInfo()->slots[bundle::events]);
             ASSERT_EQ(list.size(), 2u);
             // The same address shows that the stored element owns the very buffer the source
             // event had.
             EXPECT_EQ(std::get<std::string>(list[0].slots[event::name]).data(), nameBytes);
             const auto read = NanoMessageGetArray<MSRPBEvent>(message, bundle::events);
             ASSERT_TRUE(read && read->size() == 2);
             // Reads of the list come back whole and in order.
             EXPECT_EQ(NanoMessageGetString((*read)[0], event::name), longName);
             EXPECT_EQ(NanoMessageGetString((*read)[1], event::name), "b");
         }},
        {"an array taken out moves the elements' records, never copies of them, and leaves the list empty",
         [] {
             const std::string longName(100, 'a');
             MSRPBMeasurementBundle message;
             NanoMessageSetArray(message, bundle::events,
                                 std::vector<MSRPBEvent>{namedEvent(longName), namedEvent("b")});
             const auto& list = std::get<NanoMessageList>(message.messageInfo()->slots[bundle::events]);
             // Address of the stored name, used to check that the taken element owns the same
             // buffer.
             const char* nameBytes = std::get<std::string>(list[0].slots[event::name]).data();
             auto taken = NanoMessageTakeArray<MSRPBEvent>(message, bundle::events);
             ASSERT_TRUE(taken && taken->size() == 2);
             EXPECT_EQ(std::get<std::string>((*taken)[0].messageInfo()->slots[event::name]).data(), nameBytes);
             EXPECT_EQ(NanoMessageGetString((*taken)[1], event::name), "b");
             // After the take the list is present but empty, and the bundle serialises exactly
             // like a fresh one.
             EXPECT_EQ(NanoMessageGetArray<MSRPBEvent>(message, bundle::events)->size(), 0u);
             EXPECT_EQ(testing::hexText(*message.protoBuffer()),
                       testing::hexText(*MSRPBMeasurementBundle().protoBuffer()));
             MSRPBEvent event = namedEvent("a");
             // Taking from a singular slot answers nullopt, logs once and leaves the value.
             EXPECT_FALSE(NanoMessageTakeArray<MSRPBEvent>(event, event::name).has_value());
             EXPECT_EQ(NanoMessageGetString(event, event::name), "a");
         },
         {notRepeatedLine("Event", event::name)}},
        {"an array of another message type moved in is refused whole and empties the field",
         [] {
             MSRPBMeasurementBundle message;
             NanoMessageSetArray(message, bundle::events, std::vector<MSRPBEvent>{namedEvent("a")});
             std::vector<MSRPBEventParam> parameters(2);
             // A list of the wrong message type is refused as a whole, logging a line that names
             // MSRPBEventParam. The earlier one-event list does not survive, so the slot reads as
             // empty.
             NanoMessageSetArray(message, bundle::events, std::move(parameters));
             EXPECT_EQ(NanoMessageGetArray<MSRPBEvent>(message, bundle::events)->size(), 0u);
             // Moved into a singular slot: refused like a copy.
             MSRPBEvent event = namedEvent("a");
             // The same move into the singular name slot logs the not-repeated line and leaves
             // "a".
             NanoMessageSetArray(event, event::name, std::vector<MSRPBEvent>{namedEvent("b")});
             EXPECT_EQ(NanoMessageGetString(event, event::name), "a");
         },
         {"<ERROR> Invalid object type. Message fields expect NANOMessageBase. Type: MSRPBEventParam",
          notRepeatedLine("Event", event::name)}},
        {"bytes accessors only log: no field carries bytes",
         [] {
             MSRPBEvent event = namedEvent("a");
             // Both bytes accessors log BYTES on the string slot. The getter answers nullopt and
             // the setter leaves the name as it was.
             EXPECT_EQ(NanoMessageGetBytes(event, event::name), std::nullopt);
             const NanoBytes bytes{1, 2};
             NanoMessageSetBytes(event, event::name, bytes);
             EXPECT_EQ(NanoMessageGetString(event, event::name), "a");
         },
         {notScalarLine("BYTES", "Event", event::name), notScalarLine("BYTES", "Event", event::name)}},

        // Presence
        {"HasField is true on an empty repeated slot and false on a cleared singular one",
         [] {
             MSRPBEvent event = namedEvent("a");
             // A repeated slot counts as present even with no elements.
             EXPECT_TRUE(NanoMessageHasField(event, event::params));
             EXPECT_TRUE(NanoMessageHasField(event, event::name));
             NanoMessageClearField(event, event::name);
             EXPECT_FALSE(NanoMessageHasField(event, event::name));
             NanoMessageSetArray(event, event::params, std::vector<MSRPBEventParam>{MSRPBEventParam()});
             // Clearing a repeated slot empties it instead of making it absent.
             NanoMessageClearField(event, event::params);
             EXPECT_TRUE(NanoMessageHasField(event, event::params));
             EXPECT_EQ(NanoMessageGetArray<MSRPBEventParam>(event, event::params)->size(), 0u);
         }},
        {"absent numbers read as zero",
         [] {
             MSRPBEventParam parameter;
             // Unset numeric slots read as zero, but an unset string reads as nullopt, and none of
             // these reads logs.
             EXPECT_EQ(NanoMessageGetInt64(parameter, param::intValue), 0);
             EXPECT_EQ(NanoMessageGetDouble(parameter, param::doubleValue), 0.0);
             EXPECT_EQ(NanoMessageGetString(parameter, param::name), std::nullopt);
             EXPECT_FALSE(NanoMessageHasField(parameter, param::intValue));
         }},

        // 32-bit reads
        {"GetInt32 reads enum fields; above 2^31 reads negative",
         [] {
             // The int32 getter reads field 0 as 2 and field 1 as -2. After -1 is set, the whole
             // encoding is compared with the recorded hex.
             auto entry = MSRPBConsentDefaultEntry::initWithBuffer(hexBytes("08 02 10 fe ff ff ff 0f"));
             ASSERT_TRUE(entry.has_value());
             EXPECT_EQ(NanoMessageGetInt32(*entry, 0), 2);
             EXPECT_EQ(NanoMessageGetInt32(*entry, 1), -2);
             NanoMessageSetInt32(*entry, 0, -1);
             EXPECT_EQ(testing::hexText(*entry->protoBuffer()), "08 ff ff ff ff 0f 10 fe ff ff ff 0f");
         }},
        {"a uint32 list above 2^31 reads negative as int32, whole as uint32",
         [] {
             MSRPBMeasurementBundle message;
             // 3000000000 is above 2^31 - 1, so the int32 read wraps: 3000000000 - 4294967296 =
             // -1294967296. The uint32 and int64 reads keep the value.
             NanoMessageSetArray(message, bundle::experimentIDs, std::vector<std::uint32_t>{3000000000u, 7});
             EXPECT_EQ(NanoMessageGetArray<std::int32_t>(message, bundle::experimentIDs),
                       (std::vector<std::int32_t>{-1294967296, 7}));
             EXPECT_EQ(NanoMessageGetArray<std::uint32_t>(message, bundle::experimentIDs),
                       (std::vector<std::uint32_t>{3000000000u, 7}));
             EXPECT_EQ(NanoMessageGetArray<std::int64_t>(message, bundle::experimentIDs),
                       (std::vector<std::int64_t>{3000000000, 7}));
         }},

        // Strings
        {"set a string, clear it, set it again",
         [] {
             MSRPBEvent event = namedEvent("first");
             // Setting nullopt clears the slot: it is absent, reads as nullopt and encodes to
             // nothing.
             NanoMessageSetString(event, event::name, std::nullopt);
             EXPECT_FALSE(NanoMessageHasField(event, event::name));
             EXPECT_EQ(NanoMessageGetString(event, event::name), std::nullopt);
             EXPECT_EQ(testing::hexText(*event.protoBuffer()), "");
             // After a clear, setting the slot again works and brings it back into the encoding.
             NanoMessageSetString(event, event::name, "second");
             EXPECT_EQ(NanoMessageGetString(event, event::name), "second");
             EXPECT_EQ(testing::hexText(*event.protoBuffer()), "12 06 73 65 63 6f 6e 64");
         }},
        {"an empty string is present",
         [] {
             MSRPBEvent event = namedEvent("");
             // An empty string still counts as set and still encodes, unlike a cleared slot.
             EXPECT_TRUE(NanoMessageHasField(event, event::name));
             EXPECT_EQ(NanoMessageGetString(event, event::name), "");
             EXPECT_EQ(testing::hexText(*event.protoBuffer()), "12 00");
         }},
        {"bytes that are not strict UTF-8 read as nothing",
         [] {
             for (const char* hex : {"12 02 c0 af", "12 03 ed a0 80", "12 04 f4 90 80 80", "12 01 80", "12 01 c3"}) {
                 SCOPED_TRACE(hex);
                 // Each of these buffers parses and leaves the name slot present, yet the string
                 // read answers nullopt because the bytes fail the strict UTF-8 check.
                 auto event = MSRPBEvent::initWithBuffer(hexBytes(hex));
                 ASSERT_TRUE(event.has_value());
                 EXPECT_TRUE(NanoMessageHasField(*event, event::name));
                 EXPECT_EQ(NanoMessageGetString(*event, event::name), std::nullopt);
             }
             auto valid = MSRPBEvent::initWithBuffer(hexBytes("12 07 c3 a9 00 f0 9f 98 80"));
             ASSERT_TRUE(valid.has_value());
             // The explicit length 7 keeps the embedded zero byte in the expected string, which a
             // plain C-string constructor would cut off. The zero byte passes the check and reads
             // back.
             EXPECT_EQ(NanoMessageGetString(*valid, event::name), std::string("\xc3\xa9\0\xf0\x9f\x98\x80", 7));
             // In a string list the check applies entry by entry: the read yields {"a", "b"}
             // instead of failing as a whole.
             auto list = MSRPBMeasurementBundle::initWithBuffer(hexBytes("82 04 01 61 82 04 01 ff 82 04 01 62"));
             ASSERT_TRUE(list.has_value());
             EXPECT_EQ(NanoMessageGetArray<std::string>(*list, bundle::redactedFields),
                       (std::vector<std::string>{"a", "b"}));
         }},

        // Setting arrays
        {"a string in an int64 list logs the Int64 line and leaves the field empty",
         [] {
             MSRPBSequenceFilterResultTimestamp entry;
             NanoMessageSetArray(entry, 1, std::vector<std::int64_t>{5, 6});
             // A Value list holding a string is refused whole with the Int64 line. The earlier {5,
             // 6} is cleared, so the entry encodes to nothing.
             NanoMessageSetArray(entry, 1, std::vector<Value>{Value(1), Value("x"), Value(3)});
             EXPECT_EQ(NanoMessageGetArray<std::int64_t>(entry, 1), std::vector<std::int64_t>{});
             EXPECT_EQ(testing::hexText(*entry.protoBuffer()), "");
         },
         {"<ERROR> Invalid object type. Int64 fields expect NSNumber. Type: String"}},
        {"nil and empty arrays leave the field empty",
         [] {
             MSRPBSequenceFilterResultTimestamp entry;
             NanoMessageSetArray(entry, 1, std::vector<std::int64_t>{5, 6});
             // nullopt and an empty vector both clear the list, and neither logs.
             NanoMessageSetArray(entry, 1, std::nullopt);
             EXPECT_EQ(NanoMessageGetArray<std::int64_t>(entry, 1), std::vector<std::int64_t>{});
             NanoMessageSetArray(entry, 1, std::vector<std::int64_t>{5, 6});
             NanoMessageSetArray(entry, 1, std::vector<std::int64_t>{});
             EXPECT_EQ(NanoMessageGetArray<std::int64_t>(entry, 1), std::vector<std::int64_t>{});
         }},
        {"numbers convert by the list's kind",
         [] {
             MSRPBSequenceFilterResultTimestamp entry;
             // Values are converted when set: true becomes 1 and doubles are truncated toward
             // zero, 2.9 to 2 and -2.9 to -2. The double read therefore gives 1, 2, -2, -7, and
             // the Value read gives integers.
             NanoMessageSetArray(entry, 1, std::vector<Value>{Value(true), Value(2.9), Value(-2.9), Value(-7)});
             EXPECT_EQ(NanoMessageGetArray<std::int64_t>(entry, 1), (std::vector<std::int64_t>{1, 2, -2, -7}));
             EXPECT_EQ(NanoMessageGetArray<double>(entry, 1), (std::vector<double>{1, 2, -2, -7}));
             EXPECT_EQ(NanoMessageGetArray<Value>(entry, 1),
                       (std::vector<Value>{Value(1), Value(2), Value(-2), Value(-7)}));
             // A string list can't be read as numbers, nor numbers as strings.
             EXPECT_EQ(NanoMessageGetArray<std::string>(entry, 1), std::vector<std::string>{});
         }},
        {"a uint64 list reads as any number type",
         [] {
             MSRPBResultData data;
             // 18000000000000000000 exceeds the int64 maximum of about 9.22e18, so the int64 read
             // gives the cast value, 18000000000000000000 - 2^64 = -446744073709551616. The uint64
             // read keeps the value, and the float read rounds it to 1.8e19.
             NanoMessageSetArray(data, 0, std::vector<std::uint64_t>{18000000000000000000ULL, 3});
             EXPECT_EQ(NanoMessageGetArray<std::int64_t>(data, 0),
                       (std::vector<std::int64_t>{static_cast<std::int64_t>(18000000000000000000ULL), 3}));
             EXPECT_EQ(NanoMessageGetArray<std::uint64_t>(data, 0),
                       (std::vector<std::uint64_t>{18000000000000000000ULL, 3}));
             EXPECT_EQ(NanoMessageGetArray<float>(data, 0), (std::vector<float>{1.8e19f, 3.0f}));
         }},
        {"bool and float elements are numbers",
         [] {
             MSRPBSequenceFilterResultTimestamp entry;
             NanoMessageSetArray(entry, 1, std::vector<bool>{true, false});
             // A bool list round-trips as bools.
             EXPECT_EQ(NanoMessageGetArray<bool>(entry, 1), (std::vector<bool>{true, false}));
             NanoMessageSetArray(entry, 1, std::vector<float>{1.5f, -1e30f});
             // Read as int64, 1.5 truncates to 1, and -1e30, which lies below the int64 range,
             // reads as the int64 minimum.
             EXPECT_EQ(NanoMessageGetArray<std::int64_t>(entry, 1),
                       (std::vector<std::int64_t>{1, std::numeric_limits<std::int64_t>::min()}));
         }},
        {"a number in a string list logs the String line",
         [] {
             MSRPBMeasurementBundle message;
             NanoMessageSetArray(message, bundle::redactedFields, std::vector<std::string>{"a"});
             // The Integer element makes the whole list refused with the String line, which clears
             // the earlier {"a"}.
             NanoMessageSetArray(message, bundle::redactedFields, std::vector<Value>{Value("b"), Value(2)});
             EXPECT_EQ(NanoMessageGetArray<std::string>(message, bundle::redactedFields), std::vector<std::string>{});
         },
         {"<ERROR> Invalid object type. String fields expect NSString. Type: Integer"}},
        {"a string list in a message list logs the Message line",
         [] {
             MSRPBMeasurementBundle message;
             // A list of plain strings cannot go into the events list. The line names std::string
             // and the list reads as empty.
             NanoMessageSetArray(message, bundle::events, std::vector<std::string>{"a"});
             EXPECT_EQ(NanoMessageGetArray<MSRPBEvent>(message, bundle::events)->size(), 0u);
         },
         {"<ERROR> Invalid object type. Message fields expect NANOMessageBase. Type: std::string"}},
        {"a list of messages in a number list logs the Int32 line",
         [] {
             MSRPBMeasurementBundle message;
             // A list of events put into the uint32 experiment IDs logs the Int32 line naming
             // MSRPBEvent.
             NanoMessageSetArray(message, bundle::experimentIDs, std::vector<MSRPBEvent>{MSRPBEvent()});
         },
         {"<ERROR> Invalid object type. Int32 fields expect NSNumber. Type: MSRPBEvent"}},

        // Copies
        {"message arrays come back as copies",
         [] {
             MSRPBMeasurementBundle message;
             NanoMessageSetArray(message, bundle::events, std::vector<MSRPBEvent>{namedEvent("a"), namedEvent("b")});
             // Getters hand back copies, so the edits to the returned events below leave the
             // stored ones untouched.
             auto events = NanoMessageGetArray<MSRPBEvent>(message, bundle::events);
             ASSERT_TRUE(events.has_value());
             ASSERT_EQ(events->size(), 2u);
             NanoMessageSetString((*events)[0], event::name, "changed");
             NanoMessageClearField((*events)[1], event::name);
             auto again = NanoMessageGetArray<MSRPBEvent>(message, bundle::events);
             EXPECT_EQ(NanoMessageGetString((*again)[0], event::name), "a");
             EXPECT_EQ(NanoMessageGetString((*again)[1], event::name), "b");
         }},
        {"a setter never shares the caller's record",
         [] {
             MSRPBMeasurementBundle message;
             MSRPBAdCampaignInfo info = campaign("one");
             // Both setters copy. Editing info and events after the calls leaves the stored
             // campaign at "one" and the stored event at "a".
             NanoMessageSetMessage(message, bundle::adCampaignInfo, info);
             std::vector<MSRPBEvent> events{namedEvent("a")};
             NanoMessageSetArray(message, bundle::events, events);
             NanoMessageSetString(info, 0, "two");
             NanoMessageSetString(events[0], event::name, "b");
             auto stored = NanoMessageGetMessage<MSRPBAdCampaignInfo>(message, bundle::adCampaignInfo);
             ASSERT_TRUE(stored.has_value());
             EXPECT_EQ(NanoMessageGetString(*stored, 0), "one");
             // The message getter returns a copy as well, so editing it does not reach the stored
             // campaign.
             NanoMessageSetString(*stored, 0, "three");
             EXPECT_EQ(
                 NanoMessageGetString(*NanoMessageGetMessage<MSRPBAdCampaignInfo>(message, bundle::adCampaignInfo), 0),
                 "one");
             EXPECT_EQ(
                 NanoMessageGetString((*NanoMessageGetArray<MSRPBEvent>(message, bundle::events))[0], event::name),
                 "a");
         }},
        {"GetMessage with another wrapper class gives nothing",
         [] {
             MSRPBMeasurementBundle message;
             NanoMessageSetMessage(message, bundle::adCampaignInfo, campaign("one"));
             // Asking for the stored campaign as a Flag answers nullopt. A Flag list read of the
             // events slot answers an empty list, not nullopt. Neither writes a line.
             EXPECT_FALSE(NanoMessageGetMessage<MSRPBFlag>(message, bundle::adCampaignInfo).has_value());
             EXPECT_EQ(NanoMessageGetArray<MSRPBFlag>(message, bundle::events)->size(), 0u);
         }},
        {"SetMessage with no value, or a wrapper without a record, clears the field",
         [] {
             MSRPBMeasurementBundle message;
             NanoMessageSetMessage(message, bundle::adCampaignInfo, campaign("one"));
             // nullopt clears the slot, and an optional holding a campaign sets it again.
             NanoMessageSetMessage(message, bundle::adCampaignInfo, std::nullopt);
             EXPECT_FALSE(NanoMessageHasField(message, bundle::adCampaignInfo));
             NanoMessageSetMessage(message, bundle::adCampaignInfo, std::optional<MSRPBAdCampaignInfo>(campaign("a")));
             EXPECT_TRUE(NanoMessageHasField(message, bundle::adCampaignInfo));
             MSRPBAdCampaignInfo source = campaign("two");
             MSRPBAdCampaignInfo taken = std::move(source);
             // source was moved from and has no record, so setting it clears the slot without
             // writing a line.
             NanoMessageSetMessage(message, bundle::adCampaignInfo, source);  // NOLINT(bugprone-use-after-move)
             EXPECT_FALSE(NanoMessageHasField(message, bundle::adCampaignInfo));
         }},

        // Wrong message types
        {"a Flag set into ad_campaign_info is refused and changes nothing",
         [] {
             MSRPBMeasurementBundle message;
             NanoMessageSetMessage(message, bundle::adCampaignInfo, campaign("one"));
             MSRPBFlag flag;
             NanoMessageSetString(flag, 0, "flag");
             // A Flag in the campaign slot is refused with the mismatch line, and the stored
             // campaign stays.
             NanoMessageSetMessage(message, bundle::adCampaignInfo, flag);
             auto stored = NanoMessageGetMessage<MSRPBAdCampaignInfo>(message, bundle::adCampaignInfo);
             ASSERT_TRUE(stored.has_value());
             EXPECT_EQ(NanoMessageGetString(*stored, 0), "one");
         },
         {mismatchLine("MeasurementBundle", bundle::adCampaignInfo)}},
        {"a Flag in the events list empties the list",
         [] {
             MSRPBMeasurementBundle message;
             NanoMessageSetArray(message, bundle::events, std::vector<MSRPBEvent>{namedEvent("kept?")});
             // A Flag list is refused whole and empties the earlier one-event list.
             NanoMessageSetArray(message, bundle::events, std::vector<MSRPBFlag>{MSRPBFlag()});
             EXPECT_EQ(NanoMessageGetArray<MSRPBEvent>(message, bundle::events)->size(), 0u);
         },
         {"<ERROR> Invalid object type. Message fields expect NANOMessageBase. Type: MSRPBFlag"}},

        {"a repeated slot holding no list of its kind is refused by every list accessor",
         [] {
             MSRPBMeasurementBundle message;
             // A number cell where the experiment IDs' list of numbers belongs.
             message.messageInfo()->slots[bundle::experimentIDs] = std::uint64_t{7};
             // The getter refuses the slot with the allocation line. The setter is refused the
             // same way without repairing the slot, so the second read is refused too: three lines
             // for three calls.
             EXPECT_FALSE(NanoMessageGetArray<std::int64_t>(message, bundle::experimentIDs).has_value());
             NanoMessageSetArray(message, bundle::experimentIDs, std::vector<std::int64_t>{1, 2});
             EXPECT_FALSE(NanoMessageGetArray<std::int64_t>(message, bundle::experimentIDs).has_value());
         },
         {"<ERROR> Repeated field should have been allocated", "<ERROR> Repeated field should have been allocated",
          "<ERROR> Repeated field should have been allocated"}},

        // Slots outside the message, wrappers without a record
        {"slots below 0 and at the slot count are out of range",
         [] {
             MSRPBMeasurementBundle message;
             // Slot -1 reads as 0 and slot slotCount as absent. Clear and set are refused too,
             // with one out-of-range line per call in call order.
             EXPECT_EQ(NanoMessageGetInt64(message, -1), 0);
             EXPECT_FALSE(NanoMessageHasField(message, bundle::slotCount));
             NanoMessageClearField(message, bundle::slotCount);
             NanoMessageSetArray(message, -1, std::vector<std::int64_t>{1});
         },
         {outOfRangeLine("MeasurementBundle", -1), outOfRangeLine("MeasurementBundle", bundle::slotCount),
          outOfRangeLine("MeasurementBundle", bundle::slotCount), outOfRangeLine("MeasurementBundle", -1)}},
        {"a moved-from wrapper has no record and every accessor says so",
         [] {
             MSRPBEvent source = namedEvent("a");
             MSRPBEvent taken = std::move(source);
             // NOLINTBEGIN(bugprone-use-after-move)
             EXPECT_EQ(source.messageInfo(), nullptr);
             // messageID still answers Event without a record. These three calls write no line.
             EXPECT_EQ(source.messageID(), "Event");
             EXPECT_EQ(source.protoBuffer(), std::nullopt);
             // Each accessor on the empty wrapper logs its own not-initialised line and changes
             // nothing: HasField answers false, and GetString and GetArray answer nullopt.
             EXPECT_FALSE(NanoMessageHasField(source, event::name));
             NanoMessageClearField(source, event::name);
             EXPECT_EQ(NanoMessageGetString(source, event::name), std::nullopt);
             NanoMessageSetInt64(source, event::timestamp, 1);
             EXPECT_FALSE(NanoMessageGetArray<MSRPBEventParam>(source, event::params).has_value());
             // NOLINTEND(bugprone-use-after-move)
             EXPECT_EQ(NanoMessageGetString(taken, event::name), "a");
         },
         {"ProtocolBuffer message hasn't been initialized. HasField operation can't be performed. Message name Event",
          "ProtocolBuffer message hasn't been initialized. ClearField can't be performed",
          "ProtocolBuffer message hasn't been initialized. GetString can't be performed",
          "ProtocolBuffer message hasn't been initialized. SetInt64 can't be performed",
          "ProtocolBuffer message hasn't been initialized. GetArray can't be performed"}},
    };
    return cases;
}

// CapturedLines gathers the lines written during a test. The parameter is an index into
// accessCases().
class AccessorEdgeCase : public testing::CapturedLines, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(AccessorEdgeCase, WritesExactlyItsLines) {
    const AccessCase& accessCase = accessCases()[GetParam()];
    // Test names are plain indexes, so the case's name is attached to every failure.
    SCOPED_TRACE(accessCase.name);
    accessCase.run();
    // Compared exactly, order and count included, so an extra or missing line fails the case.
    EXPECT_EQ(lines(), accessCase.lines);
}

// accessCases() runs at registration to size the range, giving one test per case.
INSTANTIATE_TEST_SUITE_P(Table, AccessorEdgeCase, ::testing::Range<std::size_t>(0, accessCases().size()));

}  // namespace
}  // namespace kit::measurement
