#include "sipmsg/SipLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace com::norvane::sip {
namespace {

const std::uint32_t kDefaultMaskWord = 1;

std::atomic<SipLogCallback> gCallback{nullptr};
std::atomic<const std::uint32_t*> gMaskWord{&kDefaultMaskWord};
std::atomic<std::uint32_t> gEnableMask{0xFFFFFFFFu};

}  // namespace

void SetSipLibraryLogCallback(SipLogCallback callback)
{
    gCallback.store(callback, std::memory_order_relaxed);
}

void SetSipLibraryLogMask(const std::uint32_t* maskWord, std::uint32_t enableMask)
{
    gMaskWord.store(maskWord ? maskWord : &kDefaultMaskWord, std::memory_order_relaxed);
    gEnableMask.store(enableMask, std::memory_order_relaxed);
}

bool SipLibraryLogEnabled(int level)
{
    if (!gCallback.load(std::memory_order_relaxed)) {
        return false;
    }
    if (level <= 0) {
        return true;
    }
    return (*gMaskWord.load(std::memory_order_relaxed) & gEnableMask.load(std::memory_order_relaxed)) != 0;
}

void SipLibraryLogText(int level, const char* tag, const char* text)
{
    if (SipLibraryLogEnabled(level)) {
        gCallback.load(std::memory_order_relaxed)(level, tag, text ? text : "");
    }
}

void SipLibraryLog(int level, const char* tag, const char* format, ...)
{
    if (!SipLibraryLogEnabled(level)) {
        return;
    }
    char text[1023];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    gCallback.load(std::memory_order_relaxed)(level, tag, text);
}

void SipLibraryLogMissing(int level, const char* text)
{
    SipLibraryLogText(level, "Missing", text);
}

}  // namespace com::norvane::sip
