/*
 * Stores a record's filled fields compactly and tracks what decoding the record took from an
 * operation's memory budget. NanoSlots keeps one heap block: an 8-byte SlotCharge header, then
 * capacity_ cells, then one byte per cell naming the field slot it holds. Lookups scan the filled
 * cells in the order they were filled. recordSlotCharge writes into that header, and
 * NanoSlots::release reads it back to give the bytes to the budget when the block is freed.
 * NanoStringList packs a repeated string field into one block that holds a header, cumulative end
 * offsets and the concatenated bytes.
 */
#include "kit/measurement/messages/NanoMessageInfo.h"

#include "NanoMessageCharge.h"
#include "kit/core/OperationMemory.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace kit::measurement {
namespace {

// What a slot without a cell reads as.
const NanoCell& emptyCell(NanoFieldFlags flags) {
    // The const reader hands out these shared, never-modified cells for slots that were never
    // filled, so a read never allocates; a repeated field reads as an empty list of its kind, and
    // any other field reads as an empty cell.
    static const NanoCell absent;
    static const NanoCell numbers{NanoNumberList{}};
    static const NanoCell strings{NanoStringList{}};
    static const NanoCell messages{NanoMessageList{}};
    if ((flags & field_flag::repeated) == 0) {
        return absent;
    }
    // Message is tested before string, so a repeated field flagged as both reads as a message
    // list, the same order operator[] uses when it fills a slot.
    if ((flags & field_flag::message) != 0) {
        return messages;
    }
    if ((flags & (field_flag::string | field_flag::bytes)) != 0) {
        return strings;
    }
    return numbers;
}

// Every slot block starts with the record of what decoding its record took from
// an operation's memory budget (zeros when nothing): the cells follow it. One
// word, so that a block of one cell takes no more from the heap than before: a
// record's own blocks take less than 4 GiB (a decode takes at most 200 MiB),
// and serials count operations, which stay below 2^32 in a process.
struct SlotCharge {
    // Bytes taken, clamped at the 32-bit maximum by recordSlotCharge.
    std::uint32_t taken;
    // Serial of the budget that took them; 0 means nothing is recorded, and release then gives
    // nothing back.
    std::uint32_t serial;
};
static_assert(sizeof(SlotCharge) == kSlotChargeRecordBytes);
// Cells start right after the 8-byte header, so their alignment must fit within it.
static_assert(alignof(NanoCell) <= kSlotChargeRecordBytes);

// Steps back from the first cell to the header at the start of the allocation; this is also the
// pointer operator delete must receive, so it is valid only for a cells_ pointer made by grow.
SlotCharge* chargeOf(const NanoCell* cells) noexcept {
    return reinterpret_cast<SlotCharge*>(reinterpret_cast<char*>(const_cast<NanoCell*>(cells)) - sizeof(SlotCharge));
}

}  // namespace

bool recordSlotCharge(NanoMessageInfo& message, std::size_t bytes, std::uint64_t serial) noexcept {
    // No block exists until a slot is filled, so there is no header to write.
    if (message.slots.filledCount() == 0) {
        return false;
    }
    // Serial 0 is the nothing-recorded marker, and serials above 32 bits cannot fit the header, so
    // both are refused.
    if (serial == 0 || serial > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    // All filled cells share one block, and cell 0 sits at its lowest address, so its header is
    // the block's.
    SlotCharge* charge = chargeOf(&message.slots.filledCell(0));
    // A different serial replaces the record, while the same serial accumulates: taken 100 plus
    // bytes 50 gives 150.
    if (charge->serial != serial) {
        // What an earlier budget recorded is no longer given back by this block.
        *charge = SlotCharge{0, static_cast<std::uint32_t>(serial)};
    }
    // The sum is done in 64 bits and clamped, so 4294967000 plus 500 stores 4294967295 instead of
    // wrapping.
    charge->taken = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{charge->taken} + bytes, std::numeric_limits<std::uint32_t>::max()));
    return true;
}

// Takes the block and leaves the source empty, so only one owner frees it and gives back its
// charge; type_ is copied and the source keeps it.
NanoSlots::NanoSlots(NanoSlots&& other) noexcept
    : cells_(std::exchange(other.cells_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      type_(other.type_) {}

NanoSlots& NanoSlots::operator=(NanoSlots&& other) noexcept {
    if (this != &other) {
        // Frees this object's own block first, which also gives back its charge.
        release();
        cells_ = std::exchange(other.cells_, nullptr);
        count_ = std::exchange(other.count_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        type_ = other.type_;
    }
    return *this;
}

NanoSlots::~NanoSlots() { release(); }

void NanoSlots::release() noexcept {
    if (cells_ == nullptr) {
        return;
    }
    // Only the first count_ cells are live; the rest of the capacity is raw storage.
    for (std::size_t index = 0; index < count_; ++index) {
        cells_[index].~NanoCell();
    }
    // Freed while the budget that decoded the record runs here, the block
    // gives back what decoding the record took.
    SlotCharge* charge = chargeOf(cells_);
    if (charge->serial != 0) {
        // Only a budget currently running with that serial receives the bytes; when none is found,
        // the charge is dropped.
        if (OperationMemory* budget = OperationMemory::runningWithSerial(charge->serial)) {
            budget->giveBack(static_cast<std::size_t>(charge->taken));
        }
    }
    ::operator delete(static_cast<void*>(charge));
    // Resetting to empty makes a repeated release, such as the destructor after a move, do
    // nothing.
    cells_ = nullptr;
    count_ = 0;
    capacity_ = 0;
}

// The number of fields the message type describes, not how many are filled; operator[] uses it as
// the capacity when the block must grow.
std::size_t NanoSlots::size() const noexcept { return messageDescription(type_).fields.size(); }

NanoCell* NanoSlots::find(std::size_t slot) noexcept { return const_cast<NanoCell*>(std::as_const(*this).find(slot)); }

// Linear scan over the filled cells, which are kept in fill order, not slot order; slot byte i
// names the field held in cells_[i].
const NanoCell* NanoSlots::find(std::size_t slot) const noexcept {
    const std::uint8_t* slots = slotBytes();
    for (std::size_t index = 0; index < count_; ++index) {
        if (slots[index] == slot) {
            return cells_ + index;
        }
    }
    return nullptr;
}

const NanoCell& NanoSlots::operator[](std::size_t slot) const {
    if (const NanoCell* cell = find(slot)) {
        return *cell;
    }
    // An unfilled read inserts nothing, so a const record stays unchanged.
    return emptyCell(messageDescription(type_).flags[slot]);
}

NanoCell& NanoSlots::operator[](std::size_t slot) {
    if (NanoCell* cell = find(slot)) {
        return *cell;
    }
    // The new cell is made the same list kind that emptyCell reports, so a read sees the same kind
    // before and after the first write.
    const NanoFieldFlags flags = messageDescription(type_).flags[slot];
    // Growing straight to the field count gives room for every field, so later inserts of distinct
    // slots do not reallocate.
    if (count_ == capacity_) {
        grow(size());
    }
    // Builds the cell with placement new in the raw storage past the last filled cell.
    NanoCell* cell = new (cells_ + count_) NanoCell();
    if ((flags & field_flag::repeated) != 0) {
        if ((flags & field_flag::message) != 0) {
            cell->emplace<NanoMessageList>();
        } else if ((flags & (field_flag::string | field_flag::bytes)) != 0) {
            cell->emplace<NanoStringList>();
        } else {
            cell->emplace<NanoNumberList>();
        }
    }
    // The slot byte is written after the cell is built, and it holds slots 0 to 255.
    slotBytes()[count_] = static_cast<std::uint8_t>(slot);
    ++count_;
    return *cell;
}

// Only grows; a smaller request leaves the block as it is.
void NanoSlots::reserve(std::size_t cells) {
    if (cells > capacity_) {
        grow(cells);
    }
}

void NanoSlots::grow(std::size_t capacity) {
    // One allocation holds the header, the cells and the slot bytes. bytesFor(capacity) covers the
    // last two. The old header is carried over so the record's charge survives reallocation.
    auto* charge = static_cast<SlotCharge*>(::operator new(sizeof(SlotCharge) + bytesFor(capacity)));
    *charge = cells_ != nullptr ? *chargeOf(cells_) : SlotCharge{0, 0};
    auto* cells = reinterpret_cast<NanoCell*>(charge + 1);
    // Slot bytes follow the full capacity of cells, so their position depends on capacity and
    // every grow rewrites them.
    auto* slots = reinterpret_cast<std::uint8_t*>(cells + capacity);
    // Read from the old layout before cells_ and capacity_ change.
    const std::uint8_t* oldSlots = slotBytes();
    for (std::size_t index = 0; index < count_; ++index) {
        // Each cell is moved and then destroyed, so the old block holds no live objects when it is
        // freed.
        new (cells + index) NanoCell(std::move(cells_[index]));
        cells_[index].~NanoCell();
        slots[index] = oldSlots[index];
    }
    // The old block is freed without release, because its cells are already destroyed and its
    // charge now lives in the new header.
    if (cells_ != nullptr) {
        ::operator delete(static_cast<void*>(chargeOf(cells_)));
    }
    // count_ is unchanged: the same cells now live in the new block.
    cells_ = cells;
    capacity_ = static_cast<std::uint8_t>(capacity);
}

// Sums the lengths first, so one reserve sizes the block exactly and the push_back calls never
// grow it.
NanoStringList::NanoStringList(std::initializer_list<std::string_view> elements) {
    std::size_t bytes = 0;
    for (const std::string_view element : elements) {
        bytes += element.size();
    }
    reserve(elements.size(), bytes);
    for (const std::string_view element : elements) {
        push_back(element);
    }
}

// Copies only the used parts into a block sized to the source's use, so the copy's capacities
// equal the source's sizes; an empty source allocates nothing.
NanoStringList::NanoStringList(const NanoStringList& other) {
    if (!other.empty()) {
        reserve(other.size(), other.byteSize());
        std::memcpy(ends(), other.ends(), other.size() * sizeof(std::uint32_t));
        std::memcpy(data(), other.data(), other.byteSize());
        block_->count = other.block_->count;
        block_->bytes = other.block_->bytes;
    }
}

// Copy-and-swap: if the copy throws, this list is left as it was.
NanoStringList& NanoStringList::operator=(const NanoStringList& other) {
    if (this != &other) {
        NanoStringList copy(other);
        swap(copy);
    }
    return *this;
}

NanoStringList& NanoStringList::operator=(NanoStringList&& other) noexcept {
    if (this != &other) {
        // The old contents move into a local that disposes of them at the end of the block; then
        // other's block is taken and other is left empty.
        NanoStringList gone(std::move(*this));
        block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
}

NanoStringList::~NanoStringList() { ::operator delete(static_cast<void*>(block_)); }

std::string_view NanoStringList::operator[](std::size_t index) const noexcept {
    // ends holds cumulative end offsets: for "ab", "", "cde" it is 2, 2, 5, so element 2 starts at
    // 2 and is 3 long. The index must be below size().
    const std::uint32_t start = index == 0 ? 0 : ends()[index - 1];
    return {data() + start, ends()[index] - start};
}

// Raises each capacity only as far as asked and never shrinks the other.
void NanoStringList::reserve(std::size_t elements, std::size_t bytes) {
    if (elements > capacity() || bytes > byteCapacity()) {
        grow(std::max(elements, capacity()), std::max(bytes, byteCapacity()));
    }
}

void NanoStringList::push_back(std::string_view element) {
    const std::size_t bytes = byteSize() + element.size();
    // For example, with 4 of 4 elements and 10 of 16 bytes used, pushing 8 bytes calls grow(8,
    // 32): element capacity doubles, and byte capacity becomes the larger of the needed 18 and
    // double 16.
    if (size() == capacity() || bytes > byteCapacity()) {
        grow(size() == capacity() ? std::max<std::size_t>(4, size() * 2) : capacity(),
             bytes > byteCapacity() ? std::max(bytes, byteCapacity() * 2) : byteCapacity());
    }
    // Skips memcpy for an empty element, whose data pointer may be null.
    if (!element.empty()) {
        std::memcpy(data() + block_->bytes, element.data(), element.size());
    }
    block_->bytes = static_cast<std::uint32_t>(bytes);
    // The end offset is recorded after the bytes, so an empty element repeats the previous end.
    ends()[block_->count++] = block_->bytes;
}

void NanoStringList::grow(std::size_t elements, std::size_t bytes) {
    constexpr std::size_t limit = std::numeric_limits<std::uint32_t>::max();
    // Offsets and counts are 32-bit, so larger sizes are refused before anything is allocated.
    if (elements > limit || bytes > limit) {
        throw std::length_error("a repeated string field longer than 4 GiB");
    }
    // The new header starts with zero counts and the requested capacities; counts are copied only
    // when there is content.
    auto* block = static_cast<Block*>(::operator new(bytesFor(elements, bytes)));
    *block = Block{0, static_cast<std::uint32_t>(elements), 0, static_cast<std::uint32_t>(bytes)};
    NanoStringList grown;
    grown.block_ = block;
    if (!empty()) {
        std::memcpy(grown.ends(), ends(), size() * sizeof(std::uint32_t));
        std::memcpy(grown.data(), data(), byteSize());
        block->count = block_->count;
        block->bytes = block_->bytes;
    }
    // Swapping puts the new block here and the old one into grown, whose destructor frees it.
    swap(grown);
}

bool operator==(const NanoStringList& left, const NanoStringList& right) noexcept {
    if (left.size() != right.size() || left.byteSize() != right.byteSize()) {
        return false;
    }
    // Equal counts, byte sizes, ends and bytes mean equal elements; two empty lists compare equal
    // without touching any data.
    return left.empty() || (std::memcmp(left.ends(), right.ends(), left.size() * sizeof(std::uint32_t)) == 0 &&
                            std::memcmp(left.data(), right.data(), left.byteSize()) == 0);
}

static_assert(sizeof(NanoStringList) == sizeof(void*), "a string list is one pointer");

static_assert(sizeof(NanoMessageInfo) <= 16, "a record is its slots and its type");

NanoMessageInfo::~NanoMessageInfo() = default;

}  // namespace kit::measurement
