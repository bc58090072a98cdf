/*
 * Compresses bytes to gzip and inflates gzip or zlib data with zlib, reporting failures as
 * GzipOutcome values that the two public functions turn into kit errors. Both loops work in 1 KiB
 * chunks through a stack buffer, and once a stream has started StreamEnd ends it on every return.
 * Inflation charges the memory it allocates to the current operation's budget through BudgetShare.
 * It takes the joined output's share before allocating it and hands that share to the caller.
 * Allocation failure inside either loop is caught and reported as Z_MEM_ERROR.
 */
#include "kit/core/Gzip.h"

#include "GzipPrivate.h"
#include "kit/core/KitError.h"
#include "kit/core/OperationMemory.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <new>

namespace kit {

namespace detail {

namespace {

constexpr std::size_t kChunkBytes = 1024;
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
// avail_in is a uInt, so the whole input can be handed to zlib in one go only when its size fits
// this limit.
constexpr std::uint64_t kLargestInput = std::numeric_limits<std::uint32_t>::max();

// Only the code is required; the status and the message stay empty unless given, and the remaining
// byte count is always left empty.
GzipOutcome failed(int code, std::optional<int> status = std::nullopt, std::string message = {}) {
    GzipOutcome outcome;
    outcome.failure = GzipFailure{code, status, std::nullopt, std::move(message)};
    return outcome;
}

// Ends a zlib stream once it was started, whichever way the call returns.
class StreamEnd {
public:
    // StreamEnd is built only after the stream's init has succeeded, so end_ is never called on a
    // stream that failed to start.
    StreamEnd(z_stream& stream, int (*end)(z_streamp)) : stream_(stream), end_(end) {}
    ~StreamEnd() { end_(&stream_); }
    StreamEnd(const StreamEnd&) = delete;
    StreamEnd& operator=(const StreamEnd&) = delete;

private:
    z_stream& stream_;
    int (*end_)(z_streamp);
};

// Appends `count` bytes, growing by doubling but never reserving past `limit`.
void append(Bytes& output, const std::uint8_t* bytes, std::size_t count, std::size_t limit) {
    // Example: with size 1000, capacity 1024 and count 100, needed is 1100, so the capacity
    // becomes min(limit, 2048).
    const std::size_t needed = output.size() + count;
    if (needed > output.capacity()) {
        output.reserve(std::min(limit, std::max(needed, output.capacity() * 2)));
    }
    output.insert(output.end(), bytes, bytes + count);
}

}  // namespace

GzipOutcome gzip(std::span<const std::uint8_t> data) {
    // Empty input is not an error: the outcome has neither bytes nor a failure.
    if (data.data() == nullptr || data.empty()) {
        return {};
    }
    if (data.size() > kLargestInput) {
        return failed(LMUNSDataZlibErrorGreaterThan32BitsToCompress);
    }
    z_stream stream{};
    // Window bits of 31 ask zlib for a gzip header and trailer rather than a zlib one.
    const int started = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    if (started != Z_OK) {
        return failed(LMUNSDataZlibErrorInternal, started);
    }
    const StreamEnd end(stream, deflateEnd);
    try {
        Bytes output;
        // The reserve is a first guess of a quarter of the input; append grows the buffer by
        // doubling from there.
        output.reserve(data.size() / 4);
        stream.next_in = const_cast<Bytef*>(data.data());
        stream.avail_in = static_cast<uInt>(data.size());
        std::array<std::uint8_t, kChunkBytes> chunk{};
        for (;;) {
            stream.next_out = chunk.data();
            stream.avail_out = static_cast<uInt>(chunk.size());
            // Each call with Z_FINISH gets a fresh chunk. Z_OK means more output is pending, so
            // the loop runs until Z_STREAM_END; any other status, Z_BUF_ERROR included, fails.
            const int status = deflate(&stream, Z_FINISH);
            if (status != Z_OK && status != Z_STREAM_END) {
                return failed(LMUNSDataZlibErrorInternal, status);
            }
            append(output, chunk.data(), chunk.size() - stream.avail_out, std::numeric_limits<std::size_t>::max());
            if (status == Z_STREAM_END) {
                GzipOutcome outcome;
                outcome.bytes = std::move(output);
                return outcome;
            }
        }
    } catch (const std::bad_alloc&) {
        return failed(LMUNSDataZlibErrorInternal, Z_MEM_ERROR);
    }
}

// What an inflation holds of the current operation's budget: the blocks it
// gathers and the joined output, each taken before it is allocated. What is
// still held when the inflation returns goes back, but for the output the
// caller keeps.
class BudgetShare {
public:
    BudgetShare() = default;
    ~BudgetShare() { giveBackOperationMemory(held_); }
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;

    // When the budget refuses, nothing is counted as held.
    bool take(std::size_t bytes) {
        if (!takeOperationMemory(bytes)) {
            return false;
        }
        held_ += bytes;
        return true;
    }
    // The caller gives memory back only after it has been freed, so the budget does not count less
    // than what is allocated.
    void giveBack(std::size_t bytes) {
        giveBackOperationMemory(bytes);
        held_ -= bytes;
    }
    // Used for the output the caller keeps: the bytes leave held_, so the destructor does not
    // return them, while the budget still counts them.
    void handOver(std::size_t bytes) { held_ -= bytes; }

private:
    std::size_t held_ = 0;
};

GzipOutcome inflate(std::span<const std::uint8_t> data, std::size_t outputLimit) {
    // Empty input gives an outcome with neither bytes nor a failure, as in gzip.
    if (data.data() == nullptr || data.empty() || data.size() > kLargestInput) {
        return {};
    }
    z_stream stream{};
    // Window bits of 47 let zlib detect a gzip or a zlib header by itself.
    const int started = inflateInit2(&stream, 47);
    if (started != Z_OK) {
        return failed(LMUNSDataZlibErrorInternal, started);
    }
    const StreamEnd end(stream, inflateEnd);
    try {
        // Gathered in blocks and joined once at the end: growing one buffer
        // would hold the old and the new copy at once, twice the output.
        std::vector<Bytes> blocks;
        std::size_t total = 0;
        BudgetShare share;
        stream.next_in = const_cast<Bytef*>(data.data());
        stream.avail_in = static_cast<uInt>(data.size());
        std::array<std::uint8_t, kChunkBytes> chunk{};
        for (;;) {
            stream.next_out = chunk.data();
            stream.avail_out = static_cast<uInt>(chunk.size());
            const int status = ::inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) {
                // zlib's message is kept when it gives one. A truncated input ends here with
                // Z_BUF_ERROR once no progress is possible.
                return failed(LMUNSDataZlibErrorInternal, status, stream.msg != nullptr ? stream.msg : "");
            }
            const std::size_t produced = chunk.size() - stream.avail_out;
            // total never exceeds outputLimit, so the subtraction cannot wrap. For example, limit
            // 1500, total 1024 and produced 1024 fail, because 1024 > 476.
            if (produced > outputLimit - total) {
                return failed(LMUNSDataZlibErrorInternal, Z_MEM_ERROR);
            }
            if (produced > 0) {
                // A new block starts whenever this chunk would take the current one past
                // kBlockBytes, so no block grows beyond 1 MiB.
                if (blocks.empty() || blocks.back().size() + produced > kBlockBytes) {
                    blocks.emplace_back();
                }
                Bytes& block = blocks.back();
                if (const std::size_t needed = block.size() + produced; needed > block.capacity()) {
                    // The grown copy is taken before it exists, the old one
                    // given back once it is gone.
                    const std::size_t before = block.capacity();
                    // Example: capacity 1024, size 1024 and produced 1024 give needed 2048 and
                    // grown min(1 MiB, 2048) = 2048. The first chunk of an empty block grows it to
                    // exactly that chunk's size.
                    const std::size_t grown = std::min(kBlockBytes, std::max(needed, before * 2));
                    if (!share.take(grown)) {
                        return failed(LMUNSDataZlibErrorInternal, Z_MEM_ERROR);
                    }
                    block.reserve(grown);
                    share.giveBack(before);
                }
                block.insert(block.end(), chunk.data(), chunk.data() + produced);
                total += produced;
            }
            if (status == Z_STREAM_END) {
                // Bytes left after the end of the compressed stream are a failure, and their count
                // is reported in remainingBytes.
                if (stream.avail_in > 0) {
                    GzipOutcome outcome = failed(LMUNSDataZlibErrorDataRemaining);
                    outcome.failure->remainingBytes = stream.avail_in;
                    return outcome;
                }
                // The joined output is charged before it is allocated. The blocks are still held
                // at that point, so for a while both are counted.
                if (!share.take(total)) {
                    return failed(LMUNSDataZlibErrorInternal, Z_MEM_ERROR);
                }
                Bytes output;
                output.reserve(total);
                for (Bytes& block : blocks) {
                    output.insert(output.end(), block.begin(), block.end());
                    const std::size_t held = block.capacity();
                    // Swapping with an empty vector frees the block right away, so its share goes
                    // back as each block is copied and the blocks and the output are not both held
                    // to the end.
                    Bytes().swap(block);
                    share.giveBack(held);
                }
                // The output's share leaves held_ here, so the budget keeps counting it for the
                // caller.
                share.handOver(total);
                GzipOutcome outcome;
                outcome.bytes = std::move(output);
                return outcome;
            }
        }
    } catch (const std::bad_alloc&) {
        return failed(LMUNSDataZlibErrorInternal, Z_MEM_ERROR);
    }
}

}  // namespace detail

namespace {

// With no failure, the bytes pass through, and they are empty for empty input. With a failure,
// zlib's status and the remaining byte count become userInfo entries only when they are present.
platform::Expected<std::optional<Bytes>> toExpected(detail::GzipOutcome outcome) {
    if (!outcome.failure) {
        return std::move(outcome.bytes);
    }
    const detail::GzipFailure& failure = *outcome.failure;
    ErrorFacts facts;
    facts.description = failure.zlibMessage;
    if (failure.zlibStatus) {
        facts.userInfo.emplace(kLMUNSDataZlibErrorKey, std::int64_t{*failure.zlibStatus});
    }
    if (failure.remainingBytes) {
        facts.userInfo.emplace(kLMUNSDataZlibRemainingBytesKey, static_cast<std::int64_t>(*failure.remainingBytes));
    }
    return platform::unexpected(makeKitError(kLMUNSDataZlibErrorDomain, failure.code, facts));
}

}  // namespace

// Callers get either the outcome's bytes or a kit error in the zlib error domain.
platform::Expected<std::optional<Bytes>> lmu_dataByGzippingData(std::span<const std::uint8_t> data) {
    return toExpected(detail::gzip(data));
}

platform::Expected<std::optional<Bytes>> lmu_dataByInflatingGzippedData(std::span<const std::uint8_t> data,
                                                                        std::size_t outputLimit) {
    return toExpected(detail::inflate(data, outputLimit));
}

}  // namespace kit
