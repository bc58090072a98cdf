#include "kit/measurement/messages/MessageCodec.h"

#include "NanoMessageCharge.h"
#include "kit/core/OperationMemory.h"
#include "kit/measurement/messages/MessageTexts.h"
#include "platform/MessageFormat.h"

#include <pb_decode.h>
#include <pb_encode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

// nanopb serves the wire primitives (varints, fixed numbers, buffer streams);
// its descriptor-driven pb_decode/pb_encode do not, because the record keeps
// every field in a cell of its own and one codec serves all 42 types from a table.
// Tags, lengths and unknown fields are read as protobuf reads them, which is
// stricter or looser than nanopb in places (five-byte tags, groups).
namespace kit::measurement {
namespace {

using platform::LogSink;

void logLine(LogSink& log, std::string_view line) {
    log.log(messagesLogSubsystem, messagesLogCategory, platform::LogType::error, line);
}

[[gnu::noinline]] void logDecoderFailure(LogSink& log, std::string_view name, const char* reason) {
    const std::string_view text = reason != nullptr ? std::string_view(reason) : message_text::noStreamError;
    logLine(log, platform::formatMessage(message_text::decoderFailed, {name, text}));
}

[[gnu::noinline]] void logElementFailure(LogSink& log, std::string_view name, const char* reason) {
    logDecoderFailure(log, name, reason);
    logLine(log, platform::formatMessage(message_text::repeatedDecoderFailed, {name, name}));
}

bool fail(pb_istream_t* stream, const char* reason) {
    if (stream->errmsg == nullptr) {
        stream->errmsg = reason;
    }
    return false;
}

// What the allocator really takes for a request of `bytes`: malloc keeps a size
// word in front of every block and rounds it up to 16 bytes, 32 at the least; a
// large block is mapped on its own, in whole pages, with two words in front.
constexpr std::size_t heapBlock(std::size_t bytes) {
    constexpr std::size_t mappedFrom = std::size_t{128} << 10;
    constexpr std::size_t page = 4096;
    if (bytes == 0) {
        return 0;
    }
    if (bytes >= mappedFrom) {
        return (bytes + 2 * sizeof(std::size_t) + page - 1) & ~(page - 1);
    }
    return std::max<std::size_t>(32, (bytes + sizeof(std::size_t) + 15) & ~std::size_t{15});
}

// What one decode may allocate, charged at what the allocator really hands out,
// before each allocation; the decode fails once a charge would overdraw it.
// `error` carries the reason of a failure out of a nested message, whose bytes
// are read through streams of their own. What the operation's budget gave for
// the blocks a record owns (`own`, of the record being decoded) is recorded in
// that record once it has decoded, so that freeing it gives them back
// (`recorded`, in all).
struct DecodeState {
    std::size_t budget;
    LogSink& log;
    const char* error = nullptr;
    std::size_t spent = 0;
    std::size_t own = 0;
    std::size_t recorded = 0;

    bool charge(std::size_t bytes) {
        if (bytes > budget) {
            error = message_text::decodedTooLarge;
            return false;
        }
        // The work this decode is part of bounds every decode it makes together.
        if (!takeOperationMemory(bytes)) {
            error = message_text::operationMemorySpent;
            return false;
        }
        budget -= bytes;
        spent += bytes;
        own += bytes;
        return true;
    }

    bool charge(pb_istream_t* stream, std::size_t bytes) { return charge(bytes) || fail(stream, error); }
};

// The reason a stream stopped, kept for the message that read it.
bool failedIn(const pb_istream_t& stream, DecodeState& state) {
    state.error = stream.errmsg;
    return false;
}

constexpr std::size_t maximumSlots = 64;
// Per slot: how many elements or occurrences, and for a repeated string the
// bytes of all its elements.
struct SlotCounts {
    std::array<std::uint32_t, maximumSlots> elements{};
    std::array<std::uint64_t, maximumSlots> bytes{};
};
using Run = std::span<const pb_byte_t>;

// The group wire types, which nanopb does not name.
constexpr unsigned startGroup = 3;
constexpr unsigned endGroup = 4;

// Every stream reads a buffer, so its state is the next byte.
const pb_byte_t* position(const pb_istream_t& stream) { return static_cast<const pb_byte_t*>(stream.state); }

// A varint as protobuf reads it: at most `maximumBytes` bytes (ten for a
// number, five for a tag or a length), the bits past 64 dropped.
bool readVarint(pb_istream_t* stream, std::uint64_t& value, int maximumBytes = 10) {
    value = 0;
    for (int index = 0;; ++index) {
        if (index == maximumBytes) {
            return fail(stream, message_text::varintOverflow);
        }
        pb_byte_t byte = 0;
        if (!pb_read(stream, &byte, 1)) {
            return false;
        }
        value |= static_cast<std::uint64_t>(byte & 0x7F) << std::min(7 * index, 63);
        if ((byte & 0x80) == 0) {
            return true;
        }
    }
}

// A tag as protobuf reads it: at most five bytes, the bits past 32 dropped, and
// field number 0 refused.
bool readTag(pb_istream_t* stream, pb_wire_type_t& wireType, std::uint32_t& fieldNumber) {
    std::uint64_t value = 0;
    if (!readVarint(stream, value, 5)) {
        return false;
    }
    fieldNumber = static_cast<std::uint32_t>(value) >> 3;
    wireType = static_cast<pb_wire_type_t>(value & 7);
    return fieldNumber != 0 || fail(stream, message_text::zeroTag);
}

// The bytes of a length-delimited field, which the stream moves past. Like
// protobuf, a length takes at most five bytes and stays below 2^31.
bool readRun(pb_istream_t* stream, Run& run) {
    std::uint64_t length = 0;
    if (!readVarint(stream, length, 5)) {
        return false;
    }
    if (length >= (std::uint64_t{1} << 31)) {
        return fail(stream, message_text::varintOverflow);
    }
    if (length > stream->bytes_left) {
        return fail(stream, message_text::parentStreamTooShort);
    }
    run = Run(position(*stream), length);
    return pb_read(stream, nullptr, length);
}

bool skipField(pb_istream_t* stream, pb_wire_type_t wireType, std::uint32_t fieldNumber, int depth);

// An unknown group: its fields up to the end tag of the same number.
bool skipGroup(pb_istream_t* stream, std::uint32_t fieldNumber, int depth) {
    if (depth > maximumNestingDepth) {
        return fail(stream, message_text::nestedTooDeeply);
    }
    for (;;) {
        if (stream->bytes_left == 0) {
            return fail(stream, message_text::unterminatedGroup);
        }
        pb_wire_type_t wireType;
        std::uint32_t innerNumber = 0;
        if (!readTag(stream, wireType, innerNumber)) {
            return false;
        }
        if (static_cast<unsigned>(wireType) == endGroup) {
            return innerNumber == fieldNumber || fail(stream, message_text::unterminatedGroup);
        }
        if (!skipField(stream, wireType, innerNumber, depth)) {
            return false;
        }
    }
}

// A field kept by no slot, of any wire type; a lone end tag is malformed.
bool skipField(pb_istream_t* stream, pb_wire_type_t wireType, std::uint32_t fieldNumber, int depth) {
    std::uint64_t value = 0;
    Run run;
    switch (static_cast<unsigned>(wireType)) {
    case PB_WT_VARINT:
        return readVarint(stream, value);
    case PB_WT_64BIT:
        return pb_read(stream, nullptr, 8);
    case PB_WT_32BIT:
        return pb_read(stream, nullptr, 4);
    case PB_WT_STRING:
        return readRun(stream, run);
    case startGroup:
        return skipGroup(stream, fieldNumber, depth + 1);
    case endGroup:
        return fail(stream, message_text::unexpectedEndGroup);
    default:
        return fail(stream, message_text::invalidWireType);
    }
}

// Whether a field with these flags is read from this wire type. Protobuf keeps a
// field sent with any other as an unknown field, which the decoder skips.
bool carries(NanoFieldFlags flags, pb_wire_type_t wireType) {
    const NanoFieldFlags kind = flags & field_flag::types;
    if ((kind & (field_flag::message | field_flag::string | field_flag::bytes)) != 0) {
        return wireType == PB_WT_STRING;
    }
    const pb_wire_type_t own = kind == field_flag::floatingPoint     ? PB_WT_32BIT
                               : kind == field_flag::doublePrecision ? PB_WT_64BIT
                                                                     : PB_WT_VARINT;
    return wireType == own || ((flags & field_flag::repeated) != 0 && wireType == PB_WT_STRING);
}

// The bytes of one message. A whole input or a list element is one run; a
// singular embedded message is every occurrence of its field in the message
// above, in order, because protobuf merges a later occurrence into the earlier
// one as if its bytes followed theirs. Decoding such a message once over all its
// occurrences sizes its lists and cells once, as for any other message.
struct MessageBytes {
    Run whole;  // when nothing is above
    const MessageBytes* above = nullptr;
    std::uint32_t fieldNumber = 0;  // the field in the message above
};

// One call per run of a message's bytes, without a copy of the callable.
class PartVisit {
public:
    template <class Visit>
    explicit PartVisit(Visit& visit)
        : context_(&visit), call_([](void* context, Run part) { return (*static_cast<Visit*>(context))(part); }) {}
    bool operator()(Run part) const { return call_(context_, part); }

private:
    void* context_;
    bool (*call_)(void*, Run);
};

// Visits every run of `bytes` in order; false when a visit fails or the bytes
// above turn out malformed, the reason in `state`.
bool forEachPart(const MessageBytes& bytes, PartVisit visit, DecodeState& state) {
    if (bytes.above == nullptr) {
        return visit(bytes.whole);
    }
    auto occurrences = [&](Run part) {
        pb_istream_t stream = pb_istream_from_buffer(part.data(), part.size());
        while (stream.bytes_left > 0) {
            pb_wire_type_t wireType;
            std::uint32_t fieldNumber = 0;
            if (!readTag(&stream, wireType, fieldNumber)) {
                return failedIn(stream, state);
            }
            if (fieldNumber != bytes.fieldNumber || wireType != PB_WT_STRING) {
                if (!skipField(&stream, wireType, fieldNumber, 0)) {
                    return failedIn(stream, state);
                }
                continue;
            }
            Run occurrence;
            if (!readRun(&stream, occurrence)) {
                return failedIn(stream, state);
            }
            if (!visit(occurrence)) {
                return false;
            }
        }
        return true;
    };
    return forEachPart(*bytes.above, PartVisit(occurrences), state);
}

// Room in `list` for one more element, the growth charged.
template <class List>
bool roomForOne(pb_istream_t* stream, List& list, DecodeState& state) {
    if (list.size() < list.capacity()) {
        return true;
    }
    const std::size_t capacity = list.empty() ? 1 : list.size() * 2;
    if (!state.charge(stream, heapBlock(capacity * sizeof(typename List::value_type)))) {
        return false;
    }
    list.reserve(capacity);
    return true;
}

bool decodeFields(const MessageBytes& bytes, NanoMessageInfo& message, int depth, DecodeState& state);

// The heap bytes a string of `length` bytes takes beyond its own object: none
// while it fits inline, else a block of exactly its length and a terminator.
std::size_t stringHeapBytes(std::size_t length) {
    static const std::size_t inlineCapacity = std::string().capacity();
    return length > inlineCapacity ? heapBlock(length + 1) : 0;
}

// False past the length limit.
[[gnu::noinline]] bool admitLength(pb_istream_t* stream, Run run, DecodeState& state) {
    if (run.size() > maximumStringLength) {
        logLine(state.log, platform::formatMessage(message_text::bufferTooBig, {run.size(), maximumStringLength}));
        return fail(stream, message_text::callbackFailed);
    }
    return true;
}

// False past the length limit or the budget.
bool admitString(pb_istream_t* stream, Run run, DecodeState& state) {
    return admitLength(stream, run, state) && state.charge(stream, stringHeapBytes(run.size()));
}

std::string stringOf(Run run) { return std::string(reinterpret_cast<const char*>(run.data()), run.size()); }

[[gnu::noinline]] bool decodeString(pb_istream_t* stream, NanoCell& cell, DecodeState& state) {
    Run run;
    if (!readRun(stream, run)) {
        return false;
    }
    // A repeated singular string keeps its first value.
    if (std::holds_alternative<std::string>(cell)) {
        return true;
    }
    if (!admitString(stream, run, state)) {
        return false;
    }
    cell = stringOf(run);
    return true;
}

// The list was sized for all its elements; should it have to grow, the new block is charged.
[[gnu::noinline]] bool decodeStringElement(pb_istream_t* stream, NanoStringList& list, DecodeState& state) {
    Run run;
    if (!readRun(stream, run) || !admitLength(stream, run, state)) {
        return false;
    }
    const std::size_t bytes = list.byteSize() + run.size();
    if (list.size() == list.capacity() || bytes > list.byteCapacity()) {
        const std::size_t elements = std::max(list.capacity(), list.size() * 2 + 1);
        const std::size_t room = std::max(list.byteCapacity(), bytes * 2);
        if (!state.charge(stream, heapBlock(NanoStringList::bytesFor(elements, room)))) {
            return false;
        }
        list.reserve(elements, room);
    }
    list.push_back(std::string_view(reinterpret_cast<const char*>(run.data()), run.size()));
    return true;
}

// A number as protobuf reads it for its type: 32-bit types keep the low 32 bits
// of the varint, a bool is whether it is non-zero.
std::uint64_t fitted(NanoFieldFlags kind, std::uint64_t value) {
    switch (kind) {
    case field_flag::boolean:
        return value != 0 ? 1 : 0;
    case field_flag::int32:
    case field_flag::uint32:
    case field_flag::enumeration:
        return static_cast<std::uint32_t>(value);
    default:
        return value;
    }
}

bool readNumber(pb_istream_t* stream, NanoFieldFlags kind, std::uint64_t& value) {
    switch (kind) {
    case field_flag::boolean:
    case field_flag::int32:
    case field_flag::uint32:
    case field_flag::enumeration:
    case field_flag::int64:
    case field_flag::uint64:
        if (!readVarint(stream, value)) {
            return false;
        }
        value = fitted(kind, value);
        return true;
    case field_flag::floatingPoint: {
        std::uint32_t bits = 0;
        if (!pb_decode_fixed32(stream, &bits)) {
            return false;
        }
        value = bits;
        return true;
    }
    case field_flag::doublePrecision:
        return pb_decode_fixed64(stream, &value);
    default:
        return fail(stream, message_text::invalidFieldDescriptor);
    }
}

// The bytes one packed element of `kind` takes, 0 for a varint.
std::size_t fixedSize(NanoFieldFlags kind) {
    return kind == field_flag::floatingPoint ? 4 : kind == field_flag::doublePrecision ? 8 : 0;
}

[[gnu::noinline]] bool decodeNumberElements(pb_istream_t* stream, pb_wire_type_t wireType, NanoFieldFlags kind,
                                            NanoNumberList& list, DecodeState& state) {
    std::uint64_t value = 0;
    if (wireType != PB_WT_STRING) {
        if (!readNumber(stream, kind, value) || !roomForOne(stream, list, state)) {
            return false;
        }
        list.push_back(value);
        return true;
    }
    Run run;
    if (!readRun(stream, run)) {
        return false;
    }
    pb_istream_t packed = pb_istream_from_buffer(run.data(), run.size());
    while (packed.bytes_left > 0) {
        if (!readNumber(&packed, kind, value)) {
            return fail(stream, message_text::callbackFailed);
        }
        if (!roomForOne(stream, list, state)) {
            return false;
        }
        list.push_back(value);
    }
    return true;
}

// A singular embedded message: decoded with its first occurrence over all of
// them, and skipped at each later one.
bool decodeEmbedded(pb_istream_t* stream, const NanoFieldInfo& field, NanoCell& cell, const MessageBytes& bytes,
                    int depth, DecodeState& state) {
    Run run;
    if (!readRun(stream, run)) {
        return false;
    }
    if (std::holds_alternative<std::unique_ptr<NanoMessageInfo>>(cell)) {
        return true;
    }
    if (!state.charge(stream, heapBlock(sizeof(NanoMessageInfo)))) {
        return false;
    }
    NanoMessageInfo& embedded =
        *cell.emplace<std::unique_ptr<NanoMessageInfo>>(std::make_unique<NanoMessageInfo>(field.messageType));
    const MessageBytes occurrences{{}, &bytes, field.tag};
    return decodeFields(occurrences, embedded, depth + 1, state) || fail(stream, state.error);
}

bool decodeElement(pb_istream_t* stream, NanoMessageList& list, MessageType type, int depth, DecodeState& state) {
    Run run;
    if (!readRun(stream, run) || !roomForOne(stream, list, state)) {
        return false;
    }
    NanoMessageInfo& element = list.emplace_back(type);
    if (!decodeFields(MessageBytes{run}, element, depth, state)) {
        logElementFailure(state.log, element.name(), state.error);
        const bool tooLarge =
            state.error == message_text::decodedTooLarge || state.error == message_text::operationMemorySpent;
        return fail(stream, tooLarge ? state.error : message_text::callbackFailed);
    }
    return true;
}

// The field under `slot`, its wire type already read and one the field carries.
bool decodeSlot(pb_istream_t* stream, pb_wire_type_t wireType, const NanoFieldInfo& field, NanoCell& cell,
                const MessageBytes& bytes, int depth, DecodeState& state) {
    const NanoFieldFlags kind = field.flags & field_flag::types;
    if ((field.flags & field_flag::repeated) != 0) {
        if (kind == field_flag::message) {
            return decodeElement(stream, std::get<NanoMessageList>(cell), field.messageType, depth + 1, state);
        }
        if (kind == field_flag::string) {
            return decodeStringElement(stream, std::get<NanoStringList>(cell), state);
        }
        return decodeNumberElements(stream, wireType, kind, std::get<NanoNumberList>(cell), state);
    }
    if (kind == field_flag::string) {
        return decodeString(stream, cell, state);
    }
    if (kind == field_flag::message) {
        return decodeEmbedded(stream, field, cell, bytes, depth, state);
    }
    std::uint64_t value = 0;
    if (!readNumber(stream, kind, value)) {
        return false;
    }
    cell = value;  // the last occurrence wins
    return true;
}

// The slot `description` keeps field `fieldNumber` in; -1 for none.
int slotOf(const NanoMessageDescription& description, std::uint32_t fieldNumber) {
    return fieldNumber < description.slotsByTag.size() ? description.slotsByTag[fieldNumber] : -1;
}

// Hands each field of `part` in turn to `visit` (the stream, the tag and the
// field's slot), which reads past it; false where a tag or a visit fails, the
// reason in `state`.
template <class Visit>
bool forEachField(Run part, const NanoMessageDescription& description, DecodeState& state, Visit&& visit) {
    pb_istream_t stream = pb_istream_from_buffer(part.data(), part.size());
    while (stream.bytes_left > 0) {
        pb_wire_type_t wireType;
        std::uint32_t fieldNumber = 0;
        if (!readTag(&stream, wireType, fieldNumber) ||
            !visit(stream, wireType, fieldNumber, slotOf(description, fieldNumber))) {
            return failedIn(stream, state);
        }
    }
    return true;
}

// Whether `part` reads as a message of `description`, as protobuf parses it,
// with nothing allocated: each embedded message is checked in turn (an
// occurrence of a singular one reads alone as well as merged), every other
// field read past.
bool checkFields(Run part, const NanoMessageDescription& description, int depth, DecodeState& state) {
    if (depth > maximumNestingDepth) {
        state.error = message_text::nestedTooDeeply;
        return false;
    }
    auto readField = [&](pb_istream_t& stream, pb_wire_type_t wireType, std::uint32_t fieldNumber, int slot) {
        const NanoFieldInfo* field = slot >= 0 ? &description.fields[static_cast<std::size_t>(slot)] : nullptr;
        bool read = true;
        if (field != nullptr && carries(field->flags, wireType) &&
            (field->flags & field_flag::types) == field_flag::message) {
            Run run;
            read =
                readRun(&stream, run) && (checkFields(run, messageDescription(field->messageType), depth + 1, state) ||
                                          fail(&stream, state.error));
        } else if (fieldNumber == description.unslottedTag && wireType == PB_WT_STRING) {
            Run run;
            read = readRun(&stream, run) &&
                   (checkFields(run, messageDescription(description.unslottedType), depth + 1, state) ||
                    fail(&stream, state.error));
        } else if (field != nullptr && carries(field->flags, wireType) && wireType != PB_WT_STRING) {
            std::uint64_t value = 0;
            read = readNumber(&stream, field->flags & field_flag::types, value);
        } else if (field != nullptr && carries(field->flags, wireType) &&
                   (field->flags & (field_flag::string | field_flag::bytes)) == 0) {
            // A packed run of numbers, each read as its type.
            Run run;
            read = readRun(&stream, run);
            pb_istream_t packed = pb_istream_from_buffer(run.data(), run.size());
            std::uint64_t value = 0;
            while (read && packed.bytes_left > 0) {
                read = readNumber(&packed, field->flags & field_flag::types, value) ||
                       fail(&stream, message_text::callbackFailed);
            }
        } else {
            read = skipField(&stream, wireType, fieldNumber, depth);
        }
        return read;
    };
    return forEachField(part, description, state, readField);
}

// A field that the message parses but never keeps: checked as protobuf reads it,
// and neither decoded nor charged, since nothing of it stays (whatever its size,
// it takes no memory the input does not).
[[gnu::noinline]] bool decodeUnslotted(pb_istream_t* stream, MessageType type, int depth, DecodeState& state) {
    Run run;
    if (!readRun(stream, run)) {
        return false;
    }
    return checkFields(run, messageDescription(type), depth + 1, state) || fail(stream, state.error);
}

// The elements in a packed run: fixed-size ones by its length, varints by the
// bytes without a continuation bit.
bool countPacked(pb_istream_t* stream, NanoFieldFlags kind, std::uint32_t& count) {
    Run run;
    if (!readRun(stream, run)) {
        return false;
    }
    if (const std::size_t size = fixedSize(kind); size != 0) {
        count += static_cast<std::uint32_t>(run.size() / size);
        return true;
    }
    count +=
        static_cast<std::uint32_t>(std::count_if(run.begin(), run.end(), [](pb_byte_t byte) { return byte < 0x80; }));
    return true;
}

// How many elements each repeated slot will hold and which singular slots appear
// in one run of a message's bytes, so that every list and the record's cells are
// allocated once at their size. A malformed field ends the count; decoding
// reports it when it gets there.
void countFields(Run part, const NanoMessageDescription& description, int depth, SlotCounts& counts) {
    pb_istream_t stream = pb_istream_from_buffer(part.data(), part.size());
    while (stream.bytes_left > 0) {
        pb_wire_type_t wireType;
        std::uint32_t fieldNumber = 0;
        if (!readTag(&stream, wireType, fieldNumber)) {
            return;
        }
        const int slot = slotOf(description, fieldNumber);
        const NanoFieldFlags flags = slot >= 0 ? description.fields[static_cast<std::size_t>(slot)].flags : 0;
        if (slot >= 0 && carries(flags, wireType)) {
            std::uint32_t& count = counts.elements[static_cast<std::size_t>(slot)];
            const NanoFieldFlags kind = flags & field_flag::types;
            const bool numbers = (kind & (field_flag::message | field_flag::string | field_flag::bytes)) == 0;
            if ((flags & field_flag::repeated) == 0) {
                count = 1;
            } else if (numbers && wireType == PB_WT_STRING) {
                if (!countPacked(&stream, kind, count)) {
                    return;
                }
                continue;
            } else if (kind == field_flag::string || kind == field_flag::bytes) {
                Run run;
                if (!readRun(&stream, run)) {
                    return;
                }
                ++count;
                counts.bytes[static_cast<std::size_t>(slot)] += run.size();
                continue;
            } else {
                ++count;
            }
        }
        if (!skipField(&stream, wireType, fieldNumber, depth)) {
            return;
        }
    }
}

// Makes the cell of every counted slot, each list sized to its count, so that
// decoding moves no cell and grows no list.
bool makeCells(NanoMessageInfo& message, const SlotCounts& counts, DecodeState& state) {
    const std::size_t slotCount = message.description().fields.size();
    std::size_t added = 0;
    for (std::size_t slot = 0; slot < slotCount; ++slot) {
        added += counts.elements[slot] != 0 && message.slots.find(slot) == nullptr ? 1 : 0;
    }
    if (added != 0) {
        if (!state.charge(
                heapBlock(kSlotChargeRecordBytes + NanoSlots::bytesFor(message.slots.filledCount() + added)))) {
            return false;
        }
        message.slots.reserve(message.slots.filledCount() + added);
    }
    for (std::size_t slot = 0; slot < slotCount; ++slot) {
        const std::uint32_t count = counts.elements[slot];
        if (count == 0) {
            continue;
        }
        const bool reserved = std::visit(
            [&](auto& value) {
                using Value = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, NanoStringList>) {
                    const std::size_t wanted = value.size() + count;
                    const std::size_t bytes = value.byteSize() + counts.bytes[slot];
                    if (wanted > value.capacity() || bytes > value.byteCapacity()) {
                        if (!state.charge(heapBlock(NanoStringList::bytesFor(wanted, bytes)))) {
                            return false;
                        }
                        value.reserve(wanted, bytes);
                    }
                } else if constexpr (std::is_same_v<Value, NanoNumberList> || std::is_same_v<Value, NanoMessageList>) {
                    const std::size_t wanted = value.size() + count;
                    if (wanted > value.capacity()) {
                        if (!state.charge(heapBlock(wanted * sizeof(typename Value::value_type)))) {
                            return false;
                        }
                        value.reserve(wanted);
                    }
                }
                return true;
            },
            message.slots[slot]);
        if (!reserved) {
            return false;
        }
    }
    return true;
}

// Counts the fields in every run of a message's bytes and makes their cells; on a
// frame of its own, so that the counts take no stack while nested messages decode.
[[gnu::noinline]] bool prepareCells(const MessageBytes& bytes, NanoMessageInfo& message, int depth,
                                    DecodeState& state) {
    const NanoMessageDescription& description = message.description();
    if (description.fields.size() > maximumSlots) {
        state.error = message_text::invalidFieldDescriptor;
        return false;
    }
    SlotCounts counts{};
    auto count = [&](Run part) {
        countFields(part, description, depth, counts);
        return true;
    };
    // Malformed bytes above are reported by the decoding that follows.
    forEachPart(bytes, PartVisit(count), state);
    return makeCells(message, counts, state);
}

// The fields of one run of a message's bytes.
bool decodePart(Run part, const MessageBytes& bytes, NanoMessageInfo& message, int depth, DecodeState& state) {
    const NanoMessageDescription& description = message.description();
    auto decodeField = [&](pb_istream_t& stream, pb_wire_type_t wireType, std::uint32_t fieldNumber, int slot) {
        const auto index = static_cast<std::size_t>(slot);
        bool decoded = true;
        if (slot >= 0 && carries(description.fields[index].flags, wireType)) {
            // The cell stays put while its field decodes: nested messages fill records of their own.
            decoded =
                decodeSlot(&stream, wireType, description.fields[index], message.slots[index], bytes, depth, state);
        } else if (fieldNumber == description.unslottedTag && wireType == PB_WT_STRING) {
            decoded = decodeUnslotted(&stream, description.unslottedType, depth, state);
        } else {
            decoded = skipField(&stream, wireType, fieldNumber, depth);
        }
        return decoded;
    };
    return forEachField(part, description, state, decodeField);
}

bool decodeOwnFields(const MessageBytes& bytes, NanoMessageInfo& message, int depth, DecodeState& state) {
    if (depth > maximumNestingDepth) {
        state.error = message_text::nestedTooDeeply;
        return false;
    }
    if (!prepareCells(bytes, message, depth, state)) {
        return false;
    }
    auto decode = [&](Run part) { return decodePart(part, bytes, message, depth, state); };
    return forEachPart(bytes, PartVisit(decode), state);
}

// A decoded record keeps the record of what its own blocks took from the
// operation's budget; what it cannot keep (a record without slots takes
// nothing, so nothing is lost) stays with the record above.
bool decodeFields(const MessageBytes& bytes, NanoMessageInfo& message, int depth, DecodeState& state) {
    const std::size_t above = std::exchange(state.own, 0);
    const bool decoded = decodeOwnFields(bytes, message, depth, state);
    if (decoded && state.own != 0) {
        if (const OperationMemory* memory = OperationMemory::current();
            memory != nullptr && recordSlotCharge(message, state.own, memory->serial())) {
            state.recorded += state.own;
            state.own = 0;
        }
    }
    state.own += above;
    return decoded;
}

// The sizing pass records the length of every embedded message in visiting order,
// so that the writing pass puts each length in front of its message without
// sizing it again at every level above. A pass that only sizes keeps none.
struct EmbeddedSizes {
    std::vector<std::size_t> lengths;
    std::size_t next = 0;
    bool kept = true;
};

bool encodeFields(pb_ostream_t* stream, const NanoMessageInfo& message, EmbeddedSizes& sizes);

bool encodeEmbedded(pb_ostream_t* stream, std::uint32_t tag, const NanoMessageInfo& embedded, EmbeddedSizes& sizes) {
    if (!pb_encode_tag(stream, PB_WT_STRING, tag)) {
        return false;
    }
    if (stream->callback == nullptr) {
        const std::size_t index = sizes.lengths.size();
        if (sizes.kept) {
            sizes.lengths.push_back(0);
        }
        pb_ostream_t sizing = PB_OSTREAM_SIZING;
        if (!encodeFields(&sizing, embedded, sizes)) {
            return false;
        }
        if (sizes.kept) {
            sizes.lengths[index] = sizing.bytes_written;
        }
        return pb_encode_varint(stream, sizing.bytes_written) && pb_write(stream, nullptr, sizing.bytes_written);
    }
    if (sizes.next >= sizes.lengths.size()) {
        return false;
    }
    const std::size_t length = sizes.lengths[sizes.next++];
    if (!pb_encode_varint(stream, length)) {
        return false;
    }
    const std::size_t before = stream->bytes_written;
    return encodeFields(stream, embedded, sizes) && stream->bytes_written - before == length;
}

bool encodeString(pb_ostream_t* stream, std::uint32_t tag, std::string_view value) {
    return pb_encode_tag(stream, PB_WT_STRING, tag) &&
           pb_encode_string(stream, reinterpret_cast<const pb_byte_t*>(value.data()), value.size());
}

bool encodeNumber(pb_ostream_t* stream, std::uint32_t tag, NanoFieldFlags kind, std::uint64_t value) {
    switch (kind) {
    case field_flag::boolean:
        return pb_encode_tag(stream, PB_WT_VARINT, tag) && pb_encode_varint(stream, value != 0 ? 1 : 0);
    case field_flag::int32:  // sign-extended to 64 bits: a negative value takes 10 bytes
        return pb_encode_tag(stream, PB_WT_VARINT, tag) &&
               pb_encode_varint(stream, static_cast<std::uint64_t>(static_cast<std::int64_t>(
                                            static_cast<std::int32_t>(static_cast<std::uint32_t>(value)))));
    case field_flag::uint32:
    case field_flag::enumeration:  // a negative enum takes 5 bytes
        return pb_encode_tag(stream, PB_WT_VARINT, tag) &&
               pb_encode_varint(stream, static_cast<std::uint64_t>(static_cast<std::uint32_t>(value)));
    case field_flag::int64:
    case field_flag::uint64:
        return pb_encode_tag(stream, PB_WT_VARINT, tag) && pb_encode_varint(stream, value);
    case field_flag::floatingPoint: {
        const auto bits = static_cast<std::uint32_t>(value);
        return pb_encode_tag(stream, PB_WT_32BIT, tag) && pb_encode_fixed32(stream, &bits);
    }
    case field_flag::doublePrecision:
        return pb_encode_tag(stream, PB_WT_64BIT, tag) && pb_encode_fixed64(stream, &value);
    default:
        return false;
    }
}

bool encodeSlot(pb_ostream_t* stream, const NanoFieldInfo& field, const NanoCell& cell, EmbeddedSizes& sizes) {
    const NanoFieldFlags kind = field.flags & field_flag::types;
    if ((field.flags & field_flag::repeated) != 0) {
        if (kind == field_flag::message) {
            const auto* list = std::get_if<NanoMessageList>(&cell);
            if (list == nullptr) {
                return false;
            }
            for (const NanoMessageInfo& element : *list) {
                if (element.type != field.messageType || !encodeEmbedded(stream, field.tag, element, sizes)) {
                    return false;
                }
            }
            return true;
        }
        if (kind == field_flag::string) {
            const auto* list = std::get_if<NanoStringList>(&cell);
            if (list == nullptr) {
                return false;
            }
            for (const std::string_view element : *list) {
                if (!encodeString(stream, field.tag, element)) {
                    return false;
                }
            }
            return true;
        }
        // Unpacked: one tag and one value per element.
        const auto* list = std::get_if<NanoNumberList>(&cell);
        if (list == nullptr) {
            return false;
        }
        for (const std::uint64_t element : *list) {
            if (!encodeNumber(stream, field.tag, kind, element)) {
                return false;
            }
        }
        return true;
    }
    if (std::holds_alternative<std::monostate>(cell)) {
        return true;
    }
    if (kind == field_flag::string) {
        const auto* value = std::get_if<std::string>(&cell);
        return value != nullptr && encodeString(stream, field.tag, *value);
    }
    if (kind == field_flag::message) {
        const auto* embedded = std::get_if<std::unique_ptr<NanoMessageInfo>>(&cell);
        return embedded != nullptr && *embedded != nullptr && (*embedded)->type == field.messageType &&
               encodeEmbedded(stream, field.tag, **embedded, sizes);
    }
    const auto* value = std::get_if<std::uint64_t>(&cell);
    return value != nullptr && encodeNumber(stream, field.tag, kind, *value);
}

bool encodeFields(pb_ostream_t* stream, const NanoMessageInfo& message, EmbeddedSizes& sizes) {
    const NanoMessageDescription& description = message.description();
    if (message.slots.size() != description.fields.size()) {
        return false;
    }
    for (const std::uint16_t slot : description.slotsInTagOrder) {
        if (!encodeSlot(stream, description.fields[slot], message.slots[slot], sizes)) {
            return false;
        }
    }
    return true;
}

bool holdsSomething(const NanoCell& cell) {
    return std::visit(
        [](const auto& value) {
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, std::monostate>) {
                return false;
            } else if constexpr (std::is_same_v<Value, NanoNumberList> || std::is_same_v<Value, NanoStringList> ||
                                 std::is_same_v<Value, NanoMessageList>) {
                return !value.empty();
            } else {
                return true;
            }
        },
        cell);
}

NanoCell copyCell(const NanoCell& cell) {
    return std::visit(
        [](const auto& value) -> NanoCell {
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, std::unique_ptr<NanoMessageInfo>>) {
                if (value == nullptr) {
                    return std::monostate{};
                }
                return std::make_unique<NanoMessageInfo>(copyMessage(*value));
            } else if constexpr (std::is_same_v<Value, NanoMessageList>) {
                NanoMessageList copy;
                copy.reserve(value.size());
                for (const NanoMessageInfo& element : value) {
                    copy.push_back(copyMessage(element));
                }
                return copy;
            } else {
                return value;
            }
        },
        cell);
}

// The size of the record's encoding, found without allocating.
std::optional<std::size_t> encodedSize(const NanoMessageInfo& message) {
    EmbeddedSizes sizes;
    sizes.kept = false;
    pb_ostream_t sizing = PB_OSTREAM_SIZING;
    if (!encodeFields(&sizing, message, sizes)) {
        return std::nullopt;
    }
    return sizing.bytes_written;
}

}  // namespace

bool releaseField(NanoMessageInfo& message, int slot, LogSink& log) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= message.slots.size()) {
        logLine(log, platform::formatMessage(message_text::cannotDeallocateField, {message.name(), slot}));
        return false;
    }
    NanoCell* found = message.slots.find(static_cast<std::size_t>(slot));
    if (found == nullptr) {
        return true;  // nothing was ever stored there
    }
    NanoCell& cell = *found;
    std::visit(
        [&cell](auto& value) {
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, NanoNumberList> || std::is_same_v<Value, NanoStringList> ||
                          std::is_same_v<Value, NanoMessageList>) {
                Value().swap(value);  // a repeated slot keeps its (now empty) list
            } else {
                cell = std::monostate{};
            }
        },
        cell);
    return true;
}

NanoMessageInfo copyMessage(const NanoMessageInfo& source) {
    NanoMessageInfo copy(source.type);
    // Absent fields and empty lists read the same without a cell, so they get none.
    std::size_t filled = 0;
    for (std::size_t index = 0; index < source.slots.filledCount(); ++index) {
        filled += holdsSomething(source.slots.filledCell(index)) ? 1 : 0;
    }
    copy.slots.reserve(filled);
    for (std::size_t index = 0; index < source.slots.filledCount(); ++index) {
        const NanoCell& cell = source.slots.filledCell(index);
        if (holdsSomething(cell)) {
            copy.slots[source.slots.filledSlot(index)] = copyCell(cell);
        }
    }
    return copy;
}

bool decodeMessage(NanoMessageInfo& message, std::span<const std::uint8_t> bytes, LogSink& log) {
    message = NanoMessageInfo(message.type);
    DecodeState state{decodeBudget(bytes.size()), log};
    if (!decodeFields(MessageBytes{bytes}, message, 0, state)) {
        // The caller drops what was decoded: the operation has back now what
        // no record holds, and the rest as the caller frees the record.
        giveBackOperationMemory(state.spent - state.recorded);
        logDecoderFailure(log, message.name(), state.error);
        return false;
    }
    // The record must also fit the bound of its own encoding, which leaves out
    // what the input carried beside it (unknown fields, repeats, longer varints):
    // so every record decoded here decodes again from its encoding.
    if (state.spent > decodeAllowance) {
        const std::optional<std::size_t> encoded = encodedSize(message);
        if (!encoded || state.spent > decodeBudget(*encoded)) {
            giveBackOperationMemory(state.spent - state.recorded);
            logDecoderFailure(log, message.name(), message_text::decodedTooLarge);
            return false;
        }
    }
    return true;
}

std::optional<NanoMessageInfo> decodeMessage(MessageType type, std::span<const std::uint8_t> bytes, LogSink& log) {
    NanoMessageInfo message(type);
    if (!decodeMessage(message, bytes, log)) {
        return std::nullopt;
    }
    return message;
}

std::size_t countElements(MessageType type, std::span<const std::uint8_t> bytes, int slot) {
    const NanoMessageDescription& description = messageDescription(type);
    if (slot < 0 || static_cast<std::size_t>(slot) >= description.fields.size() ||
        description.fields.size() > maximumSlots) {
        return 0;
    }
    SlotCounts counts{};
    countFields(Run(bytes.data(), bytes.size()), description, 0, counts);
    return counts.elements[static_cast<std::size_t>(slot)];
}

std::optional<std::vector<std::uint8_t>> encodeMessage(const NanoMessageInfo& message) {
    EmbeddedSizes sizes;
    pb_ostream_t sizing = PB_OSTREAM_SIZING;
    if (!encodeFields(&sizing, message, sizes)) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> buffer(sizing.bytes_written);
    pb_ostream_t output = pb_ostream_from_buffer(buffer.data(), buffer.size());
    if (!encodeFields(&output, message, sizes) || output.bytes_written != buffer.size() ||
        sizes.next != sizes.lengths.size()) {
        return std::nullopt;
    }
    return buffer;
}

}  // namespace kit::measurement
