// fuzz-lib: sipmsg
// fuzz-seeds: sip
// Whole SIP messages on outside text: the start line, every header family,
// the bodies (multipart included), and writing and copying what was parsed.
// The first line is also tried as the value of every registered header.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sipmsg/Builder.h"
#include "sipmsg/Content.h"
#include "sipmsg/Header.h"
#include "sipmsg/Message.h"
#include "sipmsg/SessionDescription.h"

using namespace com::norvane::sip;

namespace {

using MessagePtr = std::unique_ptr<_Message, RStoreRelease>;

MessagePtr NewMessage(std::uint32_t arena)
{
    return MessagePtr(_Message::New(arena, 4, kMessageSlotCount));
}

// Writes every header and the body, and copies them into another message.
void WriteAndCopy(_Message& message)
{
    Builder output;
    MessagePtr copy = NewMessage(65536);
    for (std::uint32_t type = 1; type < kHeaderTypeCount; ++type) {
        for (int i = 0; i < message.HeaderCount(type); ++i) {
            const Header* header = message.GetHeader(type, i);
            header->Write(output);
            if (Header* target = copy ? copy->NewHeader(type == kHeaderExtension ? 0 : type) : nullptr) {
                target->Copy(*header);
            }
        }
    }
    if (message.mBody) {
        message.mBody->WriteHeaders(output);
        message.mBody->WriteBody(output);
        if (copy) {
            message.mBody->CopyTo(copy.get());
        }
    }
    message.GetSdpContent();
}

void ParseWhole(const char* text, std::size_t size, std::uint32_t arena)
{
    MessagePtr message = NewMessage(arena);
    if (message && message->Parse(text, size) == 2) {
        WriteAndCopy(*message);
    }
}

// Every registered header once, each line into the same message. The lines
// stay in one text for as long as the message, since values may point into it.
void ParseAsEveryHeader(const char* text, std::size_t size)
{
    const char* end = static_cast<const char*>(std::memchr(text, '\n', size));
    const std::string value(text, std::min<std::size_t>(end ? end - text : size, 512));
    std::string lines;
    std::vector<std::size_t> starts;
    for (std::uint32_t type = 1; type < kHeaderExtension; ++type) {
        const char* name = RegistryHeaderName(type);
        if (*name) {
            starts.push_back(lines.size());
            lines.append(name).append(": ").append(value).append("\r\n");
        }
    }
    starts.push_back(lines.size());
    MessagePtr message = NewMessage(65536);
    if (!message) {
        return;
    }
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        message->mScanner.Init(lines.data() + starts[i], static_cast<std::int32_t>(starts[i + 1] - starts[i]));
        message->ParseHeaderLine();
    }
    WriteAndCopy(*message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 65536) {
        return 0;
    }
    const char* text = reinterpret_cast<const char*>(data);
    ParseWhole(text, size, 47160);
    ParseWhole(text, size, 1024);  // an arena that runs out
    ParseAsEveryHeader(text, size);
    return 0;
}
