// The library's two allocation hooks: store blocks, builder buffers and keyword
// tables come from them (initially malloc and free).
#pragma once

#include <cstddef>

namespace com::norvane::sip {

using SipAllocateHook = void* (*)(std::size_t size);
using SipReleaseHook = void (*)(void* block);

// Null restores the C library's malloc and free.
void SetSipAllocationHooks(SipAllocateHook allocate, SipReleaseHook release);
void* SipAllocate(std::size_t size);
void SipRelease(void* block);

}  // namespace com::norvane::sip
