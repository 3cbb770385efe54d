// Helpers for the SIP/SDP library's tests.
#pragma once

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sipmsg/Builder.h"
#include "sipmsg/Header.h"
#include "sipmsg/Message.h"
#include "sipmsg/RStore.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SipAllocator.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip::test {

struct SipLogLine {
    int level;
    std::string tag;
    std::string text;
};

// Installs the library's log callback for its lifetime and records every line.
class SipLogCapture {
public:
    SipLogCapture()
    {
        Lines().clear();
        SetSipLibraryLogCallback(&Record);
    }
    ~SipLogCapture() { SetSipLibraryLogCallback(nullptr); }

    // Texts of the lines of at most the given level.
    std::vector<std::string> Texts(int maxLevel = 0) const
    {
        std::vector<std::string> texts;
        for (const SipLogLine& line : Lines()) {
            if (line.level <= maxLevel) {
                texts.push_back(line.text);
            }
        }
        return texts;
    }
    bool Has(const std::string& text) const
    {
        for (const SipLogLine& line : Lines()) {
            if (line.text == text) {
                return true;
            }
        }
        return false;
    }
    void Clear() { Lines().clear(); }

private:
    static std::vector<SipLogLine>& Lines()
    {
        static std::vector<SipLogLine> lines;
        return lines;
    }
    static void Record(int level, const char* tag, const char* text) { Lines().push_back({level, tag ? tag : "", text}); }
};

// Counts the library's allocations and releases for its lifetime.
class AllocationCounter {
public:
    AllocationCounter()
    {
        Allocations() = 0;
        Releases() = 0;
        SetSipAllocationHooks(&CountedAllocate, &CountedRelease);
    }
    ~AllocationCounter() { SetSipAllocationHooks(nullptr, nullptr); }

    int allocations() const { return Allocations(); }
    int releases() const { return Releases(); }

private:
    static int& Allocations()
    {
        static int count = 0;
        return count;
    }
    static int& Releases()
    {
        static int count = 0;
        return count;
    }
    static void* CountedAllocate(std::size_t size)
    {
        ++Allocations();
        return std::malloc(size);
    }
    static void CountedRelease(void* block)
    {
        ++Releases();
        std::free(block);
    }
};

// The bytes written into a builder chain.
inline std::string BuilderText(const Builder& builder)
{
    std::string text;
    for (const Builder* block = &builder; block; block = block->mNext) {
        if (block->mBuffer) {
            text.append(block->mBuffer, block->mLength);
        }
    }
    return text;
}

using StorePtr = std::unique_ptr<RStore, RStoreRelease>;

inline StorePtr NewStore(std::uint32_t arenaSize = 4096, std::uint32_t slotCount = 8)
{
    return StorePtr(RStore::New(arenaSize, slotCount, 0));
}

// A scanner set up over the text, which must outlive it.
inline Scanner ScannerOn(const std::string& text)
{
    return Scanner(text.data(), static_cast<std::int32_t>(text.size()));
}

// Writes an object through its Write(Builder&) into a growable builder.
template <class T>
std::string Written(const T& value)
{
    Builder builder;
    value.Write(builder);
    return BuilderText(builder);
}

using MessagePtr = std::unique_ptr<_Message, RStoreRelease>;

// The arena the system gives a message it parses.
constexpr std::uint32_t kReaderArena = 47160;

// A message parsed from a text it keeps (parsed values may point into it).
struct ParsedMessage {
    std::string text;
    MessagePtr message;
    int result = 0;

    _Message* operator->() const { return message.get(); }
    template <class T>
    T* HeaderAs(std::uint32_t type, int index = 0) const
    {
        return dynamic_cast<T*>(message->GetHeader(type, index));
    }
};

inline ParsedMessage ParseMessage(std::string text, std::uint32_t arena = kReaderArena)
{
    ParsedMessage parsed;
    parsed.text = std::move(text);
    parsed.message.reset(_Message::New(arena, 4, kMessageSlotCount));
    parsed.result = parsed.message ? parsed.message->Parse(parsed.text.data(), parsed.text.size()) : 0;
    return parsed;
}

// A header's Write into a growable builder.
inline std::string WrittenHeader(const Header* header)
{
    Builder builder;
    if (header) {
        header->Write(builder);
    }
    return BuilderText(builder);
}

}  // namespace com::norvane::sip::test
