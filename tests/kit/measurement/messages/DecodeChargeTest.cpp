// What decoding takes from the running operation's memory budget is the
// decoded record's while it lives: freeing the record gives it back while that
// budget runs on the thread, so an operation may decode any number of records
// one after another; freed later, under another budget, it gives nothing.

#include "MessageTestSupport.h"
#include "kit/core/OperationMemory.h"

#include <optional>
#include <utility>

namespace kit::measurement {
namespace {

using testing::Bytes;

// A bundle of `count` events, each with a 40-byte name and one parameter.
Bytes bundleOfEvents(std::size_t count) {
    Bytes event{0x0a, 0x07, 0x0a, 0x03, 's', 'e', 'q', 0x18, 0x05, 0x12, 40};
    event.insert(event.end(), 40, 'e');
    Bytes bundle;
    for (std::size_t index = 0; index < count; ++index) {
        bundle.push_back(0x12);
        bundle.push_back(static_cast<std::uint8_t>(event.size()));
        bundle.insert(bundle.end(), event.begin(), event.end());
    }
    return bundle;
}

TEST(DecodeCharge, DecodedRecordsGiveBackWhatTheyTookWhenFreed) {
    const Bytes input = bundleOfEvents(100);
    // Room for a few such records at once, far from a thousand.
    OperationMemory memory("decoding", std::size_t{256} << 10);
    for (int round = 0; round < 1000; ++round) {
        auto decoded = decodeMessage(MessageType::MeasurementBundle, input);
        ASSERT_TRUE(decoded) << "round " << round;
        ASSERT_GT(memory.spent(), 0u);
    }
    EXPECT_EQ(memory.spent(), 0u);
    EXPECT_FALSE(memory.passed());

    // An element moved out of its record gives back its own part when it goes,
    // its record the rest.
    auto decoded = decodeMessage(MessageType::MeasurementBundle, input);
    ASSERT_TRUE(decoded);
    const std::size_t whole = memory.spent();
    auto& events = std::get<NanoMessageList>(decoded->slots[1]);
    ASSERT_EQ(events.size(), 100u);
    std::optional<NanoMessageInfo> event(std::move(events.back()));
    events.pop_back();
    decoded.reset();
    EXPECT_GT(memory.spent(), 0u);
    EXPECT_LT(memory.spent(), whole / 10);
    event.reset();
    EXPECT_EQ(memory.spent(), 0u);
}

TEST(DecodeCharge, AFailedDecodeGivesBackAllItTook) {
    Bytes input = bundleOfEvents(50);
    // A truncated last field: the events before it decode, then the decode fails.
    input.push_back(0x12);
    input.push_back(0x7f);
    OperationMemory memory("decoding");
    {
        NanoMessageInfo record(MessageType::MeasurementBundle);
        EXPECT_FALSE(decodeMessage(record, input));
    }
    EXPECT_EQ(memory.spent(), 0u);
}

TEST(DecodeCharge, ARecordFreedUnderAnotherBudgetGivesItNothing) {
    const Bytes input = bundleOfEvents(10);
    std::optional<NanoMessageInfo> kept;
    {
        OperationMemory first("first");
        kept = decodeMessage(MessageType::MeasurementBundle, input);
        ASSERT_TRUE(kept);
        EXPECT_GT(first.spent(), 0u);
    }
    OperationMemory second("second");
    ASSERT_TRUE(second.take(1000));
    kept.reset();
    EXPECT_EQ(second.spent(), 1000u);
    // A copy was never charged, so it gives nothing back either.
    auto decoded = decodeMessage(MessageType::MeasurementBundle, input);
    ASSERT_TRUE(decoded);
    const std::size_t spent = second.spent();
    { const NanoMessageInfo copy = copyMessage(*decoded); }
    EXPECT_EQ(second.spent(), spent);
}

}  // namespace
}  // namespace kit::measurement
