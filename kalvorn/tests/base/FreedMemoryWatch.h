// Watches the heap blocks freed through operator delete while it lives and
// records whether one of them still held a marker byte sequence: a secret
// that was not wiped before its memory was given back. The base test program
// replaces the global operator new and delete for this (FreedMemoryWatch_test.cpp).
#pragma once

#include <cstddef>
#include <string_view>

namespace vantorkit::test {

class CFreedMemoryWatch {
public:
    // The marker must be at most 64 bytes; one watch at a time.
    explicit CFreedMemoryWatch(std::string_view marker);
    ~CFreedMemoryWatch();
    CFreedMemoryWatch(const CFreedMemoryWatch&) = delete;
    CFreedMemoryWatch& operator=(const CFreedMemoryWatch&) = delete;

    bool MarkerFreed() const;
    std::size_t FreedBlocks() const;
};

}  // namespace vantorkit::test
