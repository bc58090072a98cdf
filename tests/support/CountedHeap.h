#pragma once

#include <cstddef>

// What this binary's operator new hands out, counted by CountedHeap.cpp (a
// test binary that lists it among its sources replaces operator new with
// it) at what malloc really hands out: the block's usable size and its size
// word. It measures the bytes the code under test holds, where the process's
// peak resident size would count every test that ran before.
namespace stubforge::testing {

// The most the blocks of operator new held at once since the scope began,
// beyond what they held when it began.
class HeapPeak {
public:
    HeapPeak() noexcept;
    std::size_t bytes() const noexcept;
    // What the blocks hold now beyond what they held when the scope began
    // (negative when less).
    std::ptrdiff_t held() const noexcept;

private:
    std::size_t start_;
};

}  // namespace stubforge::testing
