#pragma once

#include "kit/measurement/messages/MessagesLog.h"
#include "kit/measurement/messages/NanoMessageInfo.h"
#include "platform/Log.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Decoding, encoding, copying and releasing of measurement message records, one
// table-driven codec for every type. Failures are answered as false or nothing and
// reported as "<ERROR> " lines on the given log (the module's log by default).
namespace kit::measurement {

// A longer string makes the whole decode fail.
inline constexpr std::size_t maximumStringLength = 1048576;
// Embedded levels below the top message that decoding accepts; a deeper input fails,
// so copying, encoding and releasing never meet more.
inline constexpr int maximumNestingDepth = 100;

// What decoding may allocate, counted at what malloc really hands out: at most
// this many bytes per input byte plus 1 MiB, and never more than 200 MiB. 48 is
// what the costliest well-formed input takes: a singular embedded message costs
// a record block (32 bytes) and, holding one field, a slot block of one cell (64)
// for its two bytes of tag and length. Every other shape takes less per byte
// (a list element 16 bytes for two, a number 8 for one, a string its bytes and
// one cell), so any input below the ceiling over 48 decodes. The decoded form
// gets all but the last 128 KiB, which the lines of a failure at the deepest
// nesting need; an input whose decoded form would take more fails, and so does
// one whose decoded form would not fit this bound for the record's own encoding
// (so that whatever decodes decodes again from its encoding).
inline constexpr std::size_t decodeBytesPerInputByte = 48;
inline constexpr std::size_t decodeReserve = std::size_t{128} << 10;
inline constexpr std::size_t decodeAllowance = (std::size_t{1} << 20) - decodeReserve;
inline constexpr std::size_t decodeCeiling = (std::size_t{200} << 20) - decodeReserve;

// What the decoded form of `inputBytes` may take.
constexpr std::size_t decodeBudget(std::size_t inputBytes) {
    return inputBytes >= (decodeCeiling - decodeAllowance) / decodeBytesPerInputByte
               ? decodeCeiling
               : decodeAllowance + inputBytes * decodeBytesPerInputByte;
}

// The subsystem and category of the codec's log lines.
inline constexpr std::string_view messagesLogSubsystem = "org.stubforge.kit.measurement";
inline constexpr std::string_view messagesLogCategory = "Messages";

// Frees one field: a singular slot becomes absent, a repeated slot empty. A slot
// outside the message logs and answers false, leaving the record unchanged.
bool releaseField(NanoMessageInfo& message, int slot, platform::LogSink& log = messagesLog());

// A deep copy; the unslotted field is never carried because no record holds it.
NanoMessageInfo copyMessage(const NanoMessageInfo& source);

// Decodes `bytes` into `message`, which is first made empty. On failure the record
// keeps what was stored before the failure; callers drop it.
bool decodeMessage(NanoMessageInfo& message, std::span<const std::uint8_t> bytes,
                   platform::LogSink& log = messagesLog());

std::optional<NanoMessageInfo> decodeMessage(MessageType type, std::span<const std::uint8_t> bytes,
                                             platform::LogSink& log = messagesLog());

// How many elements the repeated field in `slot` of a message of `type` holds in
// `bytes`, counted without allocating, so that a caller can refuse an input by
// its count before decoding it. Malformed bytes end the count where they begin.
std::size_t countElements(MessageType type, std::span<const std::uint8_t> bytes, int slot);

// The record's encoding in one buffer of exactly its size; nothing when a cell does
// not fit its slot's flags. A record with no field present encodes to no bytes.
std::optional<std::vector<std::uint8_t>> encodeMessage(const NanoMessageInfo& message);

}  // namespace kit::measurement
