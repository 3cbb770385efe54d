#include "sipmsg/SipAllocator.h"

#include <cstdlib>

namespace com::norvane::sip {
namespace {

SipAllocateHook gAllocate = &std::malloc;
SipReleaseHook gRelease = &std::free;

}  // namespace

void SetSipAllocationHooks(SipAllocateHook allocate, SipReleaseHook release)
{
    gAllocate = allocate ? allocate : &std::malloc;
    gRelease = release ? release : &std::free;
}

void* SipAllocate(std::size_t size)
{
    return gAllocate(size);
}

void SipRelease(void* block)
{
    if (block) {
        gRelease(block);
    }
}

}  // namespace com::norvane::sip
