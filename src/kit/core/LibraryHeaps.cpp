#include "kit/core/LibraryHeaps.h"

#include "CoreLines.h"
#include "kit/core/OperationMemory.h"

#include <malloc.h>
#include <sqlite3.h>
#include <unicode/uclean.h>
#include <unicode/unorm2.h>
#include <unicode/uregex.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kit {

namespace {

// Each block ends in its record: the bytes it took and the serial of the
// budget that took them. At the end rather than in front, so a block handed
// out before the allocator was installed (ICU accepts a late installation
// without a word) is still freed whole: its last bytes are read, never
// anything outside it, and they name no running budget.
struct BlockRecord {
    std::uint64_t taken;
    std::uint64_t serialTag;
};

constexpr std::size_t kRecordBytes = sizeof(BlockRecord);
// Keeps a record of zeros from naming a serial.
constexpr std::uint64_t kSerialKey = 0x9e3779b97f4a7c15;

BlockRecord readRecord(const void* block, std::size_t usable) noexcept {
    BlockRecord record{};
    if (usable < kRecordBytes) {
        return record;  // not one of ours
    }
    std::memcpy(&record, static_cast<const char*>(block) + usable - kRecordBytes, kRecordBytes);
    return record;
}

void writeRecord(void* block, std::size_t taken, const OperationMemory* budget) noexcept {
    const BlockRecord record{taken, budget != nullptr ? budget->serial() ^ kSerialKey : 0};
    std::memcpy(static_cast<char*>(block) + malloc_usable_size(block) - kRecordBytes, &record, kRecordBytes);
}

OperationMemory* owner(const BlockRecord& record) noexcept {
    return record.serialTag != 0 ? OperationMemory::runningWithSerial(record.serialTag ^ kSerialKey) : nullptr;
}

void* allocate(std::size_t bytes) noexcept {
    if (bytes > SIZE_MAX - kRecordBytes) {
        return nullptr;
    }
    const std::size_t asked = bytes + kRecordBytes;
    OperationMemory* const budget = OperationMemory::current();
    if (budget != nullptr && !budget->take(asked)) {
        return nullptr;
    }
    void* block = std::malloc(asked);
    if (block == nullptr) {
        if (budget != nullptr) {
            budget->giveBack(asked);
        }
        return nullptr;
    }
    writeRecord(block, asked, budget);
    return block;
}

void release(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    const BlockRecord record = readRecord(block, malloc_usable_size(block));
    if (OperationMemory* const budget = owner(record)) {
        budget->giveBack(record.taken);
    }
    std::free(block);
}

std::size_t usableBytes(void* block) noexcept { return malloc_usable_size(block) - kRecordBytes; }

void* reallocate(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) {
        return allocate(bytes);
    }
    if (bytes > SIZE_MAX - kRecordBytes) {
        return nullptr;
    }
    const BlockRecord record = readRecord(block, malloc_usable_size(block));
    OperationMemory* const budget = OperationMemory::current();
    OperationMemory* const previous = owner(record);
    // The current budget takes the whole block unless it already holds it.
    const std::size_t asked = bytes + kRecordBytes;
    const std::size_t before = budget != nullptr && previous == budget ? static_cast<std::size_t>(record.taken) : 0;
    if (budget != nullptr && asked > before && !budget->take(asked - before)) {
        return nullptr;
    }
    void* moved = std::realloc(block, asked);
    if (moved == nullptr) {
        if (budget != nullptr && asked > before) {
            budget->giveBack(asked - before);
        }
        return nullptr;
    }
    if (previous != nullptr && previous != budget) {
        previous->giveBack(record.taken);
    }
    if (budget != nullptr && asked < before) {
        budget->giveBack(before - asked);
    }
    writeRecord(moved, asked, budget);
    return moved;
}

// SQLite's allocator interface.
void* sqliteMalloc(int bytes) { return bytes > 0 ? allocate(static_cast<std::size_t>(bytes)) : nullptr; }
void sqliteFree(void* block) { release(block); }
void* sqliteRealloc(void* block, int bytes) {
    return bytes > 0 ? reallocate(block, static_cast<std::size_t>(bytes)) : nullptr;
}
int sqliteSize(void* block) {
    return block != nullptr ? static_cast<int>(std::min<std::size_t>(usableBytes(block), INT_MAX)) : 0;
}
int sqliteRoundup(int bytes) { return bytes <= INT_MAX - 7 ? (bytes + 7) & ~7 : bytes; }
int sqliteInit(void*) { return SQLITE_OK; }
void sqliteShutdown(void*) {}

// ICU's.
void* U_CALLCONV icuAllocate(const void*, std::size_t bytes) { return allocate(bytes); }
void* U_CALLCONV icuReallocate(const void*, void* block, std::size_t bytes) { return reallocate(block, bytes); }
void U_CALLCONV icuRelease(const void*, void* block) { release(block); }

// ICU remembers a failed one-time initialisation for good: the tables behind
// regular expressions and normalisation are built here, outside any budget,
// so a budget refusing them later cannot break them for the whole process.
void buildIcuTables() noexcept {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    URegularExpression* expression =
        uregex_openC("(?i)\\b[\\w\\s\\d[:L:]\\p{Lu}\\p{Nd}.]+\\X$", UREGEX_UWORD, &where, &status);
    uregex_close(expression);
    status = U_ZERO_ERROR;
    unorm2_getNFCInstance(&status);
    status = U_ZERO_ERROR;
    unorm2_getNFDInstance(&status);
    status = U_ZERO_ERROR;
    unorm2_getNFKCInstance(&status);
    status = U_ZERO_ERROR;
    unorm2_getNFKDInstance(&status);
}

LibraryHeaps install() noexcept {
    const OutsideOperationMemory unbudgeted;
    LibraryHeaps heaps;
    static const sqlite3_mem_methods methods{sqliteMalloc,  sqliteFree, sqliteRealloc,  sqliteSize,
                                             sqliteRoundup, sqliteInit, sqliteShutdown, nullptr};
    heaps.sqlite = sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
    if (!heaps.sqlite) {
        core_lines::log(core_lines::kSqliteHeapUncounted);
    }
    UErrorCode status = U_ZERO_ERROR;
    u_setMemoryFunctions(nullptr, icuAllocate, icuReallocate, icuRelease, &status);
    heaps.icu = U_SUCCESS(status);
    buildIcuTables();
    if (!heaps.icu) {
        core_lines::log(core_lines::kIcuHeapUncounted, std::string_view(u_errorName(status)));
    }
    return heaps;
}

}  // namespace

LibraryHeaps chargeLibraryHeaps() noexcept {
    static const LibraryHeaps installed = install();
    return installed;
}

}  // namespace kit
