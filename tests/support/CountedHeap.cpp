/*
 * Replaces every global operator new and delete form with one that goes through malloc and free
 * and keeps two atomics: the bytes held now and the most held at once. HeapPeak reads the current
 * total when it is built and resets the peak to it, so bytes() reports the highest point reached
 * above that start and held() the net change since. Allocations on any thread count toward both.
 */
#include "CountedHeap.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> currentBytes{0};
std::atomic<std::size_t> peakBytes{0};

// A block's usable size and the size word malloc keeps in front of it.
std::size_t taken(void* block) { return malloc_usable_size(block) + sizeof(std::size_t); }

void* counted(std::size_t size) {
    // A zero-size request still gets a distinct non-null block, and it is counted.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        return nullptr;
    }
    // fetch_add returns the old total, so adding the block again gives the total after it: 100
    // held plus a 40-byte block gives 140.
    const std::size_t now = currentBytes.fetch_add(taken(block)) + taken(block);
    std::size_t peak = peakBytes.load();
    // A failed exchange reloads peak, so the loop also ends once another thread has stored a
    // higher value.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return block;
}

void uncounted(void* block) {
    if (block == nullptr) {
        return;
    }
    // This must run before free, because taken() reads the block's usable size.
    currentBytes.fetch_sub(taken(block));
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* pointer = counted(size)) {
        return pointer;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void operator delete(void* pointer) noexcept { uncounted(pointer); }
void operator delete[](void* pointer) noexcept { uncounted(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { uncounted(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { uncounted(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { uncounted(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { uncounted(pointer); }

namespace stubforge::testing {

HeapPeak::HeapPeak() noexcept : start_(currentBytes.load()) { peakBytes.store(start_); }

// The peak only rises from the start_ stored here, so the difference counts the bytes above it.
std::size_t HeapPeak::bytes() const noexcept { return peakBytes.load() - start_; }

std::ptrdiff_t HeapPeak::held() const noexcept {
    // Signed, so freeing blocks made before the scope gives a negative value.
    return static_cast<std::ptrdiff_t>(currentBytes.load()) - static_cast<std::ptrdiff_t>(start_);
}

}  // namespace stubforge::testing
