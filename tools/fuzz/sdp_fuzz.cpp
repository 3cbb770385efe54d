// fuzz-lib: sipmsg
// SDP text through the SDP parser, as the body of a message, then written,
// copied into another store (whose text must be the same once the first
// store is gone) and parsed again; also in an arena too small for it and
// into a fixed output buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "sipmsg/Builder.h"
#include "sipmsg/Header.h"
#include "sipmsg/Message.h"
#include "sipmsg/RStore.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SdpParser.h"
#include "sipmsg/SessionDescription.h"

using namespace com::norvane::sip;

namespace {

using MessagePtr = std::unique_ptr<_Message, RStoreRelease>;

MessagePtr NewMessage(std::uint32_t arena)
{
    return MessagePtr(_Message::New(arena, 4, kMessageSlotCount));
}

// The arena the system gives a message that carries a received SDP.
constexpr std::uint32_t kArena = 47160;

std::string Text(const Builder& builder)
{
    std::string text;
    for (const Builder* block = &builder; block; block = block->mNext) {
        if (block->mBuffer) {
            text.append(block->mBuffer, block->mLength);
        }
    }
    return text;
}

// As the body of its message (through the body's Parse), or up to half the text without one.
SessionDescription* ParseInto(_Message* message, const char* text, std::int32_t length, bool asBody)
{
    SessionDescription* sdp = message ? NewContent<SessionDescription>(message) : nullptr;
    if (!sdp) {
        return nullptr;
    }
    Scanner scanner(text, length);
    if (asBody) {
        message->mContentLength = length;
        sdp->Parse(scanner);
    } else {
        Sdp::Parse(sdp, scanner, nullptr, length / 2 + 1);
    }
    return sdp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 16384) {
        return 0;
    }
    // A copy of exactly the input, so any read past it is caught.
    std::unique_ptr<char[]> input(new char[size ? size : 1]);
    std::memcpy(input.get(), data, size);
    const auto length = static_cast<std::int32_t>(size);

    std::string written;
    MessagePtr copyStore = NewMessage(2 * kArena);
    SessionDescription* copy = nullptr;
    {
        MessagePtr store = NewMessage(kArena);
        SessionDescription* sdp = ParseInto(store.get(), input.get(), length, true);
        if (!sdp) {
            return 0;
        }
        Builder output;
        sdp->WriteBody(output);
        written = Text(output);
        sdp->findAttribute("group");
        sdp->getGroupAttribute(1);
        copy = sdp->CopyTo(copyStore.get());
    }
    input.reset();  // nothing may point into the parsed text or the first store now
    if (copy) {
        Builder output;
        copy->WriteBody(output);
        if (Text(output) != written) {
            std::abort();
        }
    }

    MessagePtr again = NewMessage(kArena);
    if (SessionDescription* sdp = ParseInto(again.get(), written.data(), static_cast<std::int32_t>(written.size()), false)) {
        char buffer[512];
        Builder fixed(buffer, sizeof(buffer), true);
        sdp->WriteBody(fixed);
    }

    MessagePtr small = NewMessage(1024);
    if (SessionDescription* sdp = ParseInto(small.get(), written.data(), static_cast<std::int32_t>(written.size()), true)) {
        Builder output;
        sdp->WriteBody(output);
    }
    return 0;
}
