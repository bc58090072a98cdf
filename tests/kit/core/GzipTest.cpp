/*
 * Tests the kit's gzip compression and inflation against zlib and the system's gzip tool. The
 * checks cover round trips, reading in both directions, empty input, each failure with its code
 * and user-info facts, and the memory budget inflation draws from. detail::inflate returns a raw
 * outcome: optional bytes, or a failure record with code, zlib status, remaining bytes and
 * message. lmu_dataByInflatingGzippedData does the same work and reports it as a result whose
 * error carries those facts under its domain and keys. The tests compare the two side by side. An
 * OperationMemory sets the budget that inflation takes from for as long as it lives.
 */
#include "GzipPrivate.h"
#include "Process.h"
#include "TestSupport.h"
#include "kit/core/Gzip.h"
#include "kit/core/OperationMemory.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kit {
namespace {

using platform::testing::readFile;
using platform::testing::runCommand;
using platform::testing::shellQuote;
using platform::testing::TemporaryDirectory;
using platform::testing::writeFile;

// The same seed always gives the same bytes, so a failing size repeats exactly. Each byte is the
// low eight bits of one mt19937 draw.
Bytes randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// If compression failed, or gave back an empty optional, the failure is recorded and an empty
// Bytes is returned. This lets the calling test go on to its own assertions.
Bytes gzipped(std::span<const std::uint8_t> data) {
    auto result = lmu_dataByGzippingData(data);
    EXPECT_TRUE(result.hasValue());
    return result.hasValue() && result.value() ? *result.value() : Bytes{};
}

TEST(GzipTest, RoundTripsAndGzipReadsOurOutput) {
    const TemporaryDirectory folder;
    // Two sizes: a single byte, and 1 << 20 = 1,048,576 bytes. The size doubles as the seed, so
    // the two inputs differ.
    for (const std::size_t size : {std::size_t{1}, std::size_t{1} << 20}) {
        SCOPED_TRACE(size);
        const Bytes original = randomBytes(size, static_cast<unsigned>(size));
        const Bytes compressed = gzipped(original);
        ASSERT_GE(compressed.size(), 2U);
        // 0x1F 0x8B are the two magic bytes that begin every gzip member.
        EXPECT_EQ(compressed[0], 0x1F);
        EXPECT_EQ(compressed[1], 0x8B);

        const auto expanded = lmu_dataByInflatingGzippedData(compressed);
        ASSERT_TRUE(expanded.hasValue());
        ASSERT_TRUE(expanded.value().has_value());
        EXPECT_EQ(*expanded.value(), original);

        const auto file = folder.path() / "ours.gz";
        writeFile(file, textOf(compressed));
        // The system's gzip decoding our file shows the output is a standard gzip member, not
        // something only our own inflater understands.
        const auto decoded = runCommand("gzip -dc " + shellQuote(file.string()), false);
        EXPECT_EQ(decoded.exitCode, 0);
        EXPECT_TRUE(decoded.output == textOf(original));
    }
}

TEST(GzipTest, GzipToolOutputAndZlibStreamsInflate) {
    const TemporaryDirectory folder;
    std::string text;
    for (int line = 0; line < 2000; ++line) {
        text += "line " + std::to_string(line) + " of the sample\n";
    }
    writeFile(folder.path() / "sample.txt", text);
    ASSERT_EQ(runCommand("gzip -c " + shellQuote((folder.path() / "sample.txt").string()) + " > " +
                         shellQuote((folder.path() / "sample.gz").string()))
                  .exitCode,
              0);
    const auto fromTool = lmu_dataByInflatingGzippedData(bytesOf(readFile(folder.path() / "sample.gz")));
    ASSERT_TRUE(fromTool.hasValue());
    EXPECT_EQ(textOf(fromTool.value().value()), text);

    // compress2 writes a zlib-wrapped stream, not a gzip member, so this checks that the inflater
    // also accepts that header. compressBound gives the worst-case size, and the buffer is then
    // cut to the length actually written.
    Bytes zlibStream(compressBound(static_cast<uLong>(text.size())));
    uLongf length = static_cast<uLongf>(zlibStream.size());
    ASSERT_EQ(compress2(zlibStream.data(), &length, reinterpret_cast<const Bytef*>(text.data()),
                        static_cast<uLong>(text.size()), 9),
              Z_OK);
    zlibStream.resize(length);
    const auto fromZlib = lmu_dataByInflatingGzippedData(zlibStream);
    ASSERT_TRUE(fromZlib.hasValue());
    EXPECT_EQ(textOf(fromZlib.value().value()), text);
}

TEST(GzipTest, EmptyInputGivesNothingWithoutError) {
    // Empty input is a success whose optional is empty, in both directions, never an error.
    const auto compressed = lmu_dataByGzippingData({});
    ASSERT_TRUE(compressed.hasValue());
    EXPECT_FALSE(compressed.value().has_value());
    const auto expanded = lmu_dataByInflatingGzippedData({});
    ASSERT_TRUE(expanded.hasValue());
    EXPECT_FALSE(expanded.value().has_value());
}

// One expected failure. limit caps the output in bytes. status is the zlib status, when one is
// reported. remaining counts the input bytes left after the first member ends.
struct FailureRow {
    const char* name;
    Bytes input;
    std::size_t limit;
    int code;
    std::optional<int> status;
    std::optional<std::uint64_t> remaining;
    std::string message;  // the error's description, when zlib gave one
};

TEST(GzipTest, FailuresCarryTheirCodeAndFacts) {
    // The member inflates to 3000 + 4 = 3004 bytes. The last row's cap of 3000 and the final check
    // of 3004 both depend on this figure.
    const Bytes member = gzipped(bytesOf(std::string(3000, 'a') + "tail"));
    const Bytes second = gzipped(bytesOf("second member"));
    Bytes twoMembers = member;
    twoMembers.insert(twoMembers.end(), second.begin(), second.end());
    Bytes garbage = member;
    garbage.insert(garbage.end(), {1, 2, 3, 4, 5, 6, 7});
    // Cutting the last 9 bytes removes more than the 8-byte gzip trailer (CRC-32 and length), so
    // the deflate data itself ends early. zlib then reports Z_BUF_ERROR.
    const Bytes truncated(member.begin(), member.end() - 9);
    Bytes random = randomBytes(64, 7);
    random[0] = 0x42;  // neither a gzip nor a zlib header

    const FailureRow rows[] = {
        {"truncated", truncated, kDefaultInflateLimit, 1025, Z_BUF_ERROR, std::nullopt, ""},
        {"random bytes", random, kDefaultInflateLimit, 1025, Z_DATA_ERROR, std::nullopt, "incorrect header check"},
        {"second member", twoMembers, kDefaultInflateLimit, 1026, std::nullopt, second.size(), ""},
        {"trailing garbage", garbage, kDefaultInflateLimit, 1026, std::nullopt, 7, ""},
        {"past a lower cap", member, 3000, 1025, Z_MEM_ERROR, std::nullopt, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The raw outcome has no bytes and a failure record. The wrapped result below must report
        // the same code, status and remaining count.
        const auto outcome = detail::inflate(row.input, row.limit);
        EXPECT_FALSE(outcome.bytes.has_value());
        ASSERT_TRUE(outcome.failure.has_value());
        EXPECT_EQ(outcome.failure->code, row.code);
        EXPECT_EQ(outcome.failure->zlibStatus, row.status);
        EXPECT_EQ(outcome.failure->remainingBytes, row.remaining);
        EXPECT_EQ(outcome.failure->zlibMessage, row.message);

        const auto result = lmu_dataByInflatingGzippedData(row.input, row.limit);
        ASSERT_FALSE(result.hasValue());
        EXPECT_EQ(result.error().domain(), "com.lumen.LMUNSDataZlibErrorDomain");
        EXPECT_EQ(result.error().code(), row.code);
        const platform::Value& info = result.error().userInfo();
        const platform::Value* status = info.find(kLMUNSDataZlibErrorKey);
        // Both sides are compared as optional integers, so a missing user-info key matches a row
        // with no status.
        EXPECT_EQ(status ? status->asInteger() : std::nullopt,
                  row.status ? std::optional<std::int64_t>(*row.status) : std::nullopt);
        const platform::Value* remaining = info.find(kLMUNSDataZlibRemainingBytesKey);
        EXPECT_EQ(remaining ? remaining->asInteger() : std::nullopt,
                  row.remaining ? std::optional<std::int64_t>(*row.remaining) : std::nullopt);
        if (!row.message.empty()) {
            EXPECT_EQ(std::string(result.error().what()), row.message);
        }
    }
    // Exactly the cap is still an answer.
    const auto atTheCap = lmu_dataByInflatingGzippedData(member, 3004);
    // The cap is inclusive: 3004 output bytes under a cap of 3004 succeeds, while the row above
    // shows a cap of 3000 fails.
    ASSERT_TRUE(atTheCap.hasValue());
    EXPECT_EQ(atTheCap.value()->size(), 3004U);
}

// A gzip member of `size` zero bytes, made without holding them.
Bytes gzipOfZeros(std::uint64_t size) {
    // Builds the member in fixed pieces. windowBits 31 (15 + 16) asks zlib for a gzip wrapper. One
    // 1 MiB buffer of zeros is fed again and again, and the last piece is sent with Z_FINISH. The
    // inner loop keeps draining into the 64 KiB chunk for as long as deflate fills the chunk
    // completely.
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const Bytes zeros(1 << 20, 0);
    Bytes output;
    Bytes chunk(1 << 16);
    std::uint64_t left = size;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        stream.next_in = const_cast<Bytef*>(zeros.data());
        stream.avail_in = static_cast<uInt>(piece);
        left -= piece;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = chunk.data();
            stream.avail_out = static_cast<uInt>(chunk.size());
            status = deflate(&stream, flush);
            output.insert(output.end(), chunk.begin(), chunk.end() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return output;
}

// A gigabyte of zeros stops at the cap. What the inflation holds, its blocks
// and output, comes from the running operation's budget: one of twice the
// cap and a block is never passed, so the inflation never held more (what
// this figure stands for, and the process's peak would not: that counts
// every test run before this one).
TEST(GzipTest, AGigabyteOfZerosStopsAtTheCap) {
    // 2^30 zero bytes compress to under 2 MiB. This small input would inflate a thousand times
    // past any sensible cap.
    const Bytes bomb = gzipOfZeros(std::uint64_t{1} << 30);
    EXPECT_LT(bomb.size(), 2U << 20);
    // The budget is twice the cap plus 1 MiB. Because it is never passed, the inflation never held
    // more than that at once.
    OperationMemory memory("inflate", 2 * kDefaultInflateLimit + (std::size_t{1} << 20));
    const auto outcome = detail::inflate(bomb, kDefaultInflateLimit);
    ASSERT_TRUE(outcome.failure.has_value());
    EXPECT_EQ(outcome.failure->code, 1025);
    EXPECT_EQ(outcome.failure->zlibStatus, Z_MEM_ERROR);
    const auto result = lmu_dataByInflatingGzippedData(bomb);
    ASSERT_FALSE(result.hasValue());
    EXPECT_EQ(result.error().code(), 1025);
    EXPECT_FALSE(memory.passed());
    // After the failure nothing stays charged: the partial output and the working blocks are all
    // given back.
    EXPECT_EQ(memory.spent(), 0u);
}

// The inflation's blocks and output come from the running operation's
// budget: past it the inflation fails as past its limit and holds nothing
// of it; within it only the output stays taken.
TEST(GzipTest, InflationTakesFromTheOperationsMemoryBudget) {
    // 4 MiB of one letter compresses to a small input whose output alone is larger than the first
    // budget of 1 MiB.
    const Bytes plain(std::size_t{4} << 20, 'a');
    const auto compressed = lmu_dataByGzippingData(plain);
    // The result has to succeed and also carry bytes, since empty input would give an empty
    // optional.
    ASSERT_TRUE(compressed && *compressed);
    {
        OperationMemory memory("inflate", std::size_t{1} << 20);
        const auto refused = lmu_dataByInflatingGzippedData(**compressed);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code(), LMUNSDataZlibErrorInternal);
        // Passing the budget turns into the same internal error that a cap gives, and it leaves
        // nothing charged.
        EXPECT_TRUE(memory.passed());
        EXPECT_EQ(memory.spent(), 0u);
    }
    OperationMemory memory("inflate", std::size_t{16} << 20);
    const auto inflated = lmu_dataByInflatingGzippedData(**compressed);
    ASSERT_TRUE(inflated && *inflated);
    EXPECT_EQ(**inflated, plain);
    // Inside a 16 MiB budget only the 4 MiB of output stays spent. The blocks zlib worked with
    // have been returned by the time the call ends.
    EXPECT_EQ(memory.spent(), plain.size());
    EXPECT_FALSE(memory.passed());
}

}  // namespace
}  // namespace kit
