#pragma once

#include <cstddef>

// What this binary's operator new hands out, counted by CountedHeap.cpp:
// the bytes the code under test holds, where the process's peak resident
// size would count every test that ran before.
namespace script_test {

// The most the blocks of operator new held at once since the scope began,
// beyond what they held when it began.
class HeapPeak {
public:
    HeapPeak() noexcept;
    std::size_t bytes() const noexcept;

private:
    std::size_t start_;
};

}  // namespace script_test
