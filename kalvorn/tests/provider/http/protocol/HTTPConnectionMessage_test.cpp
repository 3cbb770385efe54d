/*
 * Checks the wrapping of a bare SDP into a SIP-like message that the SIP parser can read.
 * Compose() puts a start line and headers in front of the SDP, and the message object parses that
 * text and hands out the result. Parsed values are views into the composed text, so the message
 * object has to live as long as they are used.
 */
#include "provider/http/protocol/HTTPConnectionMessage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sipmsg/Header.h"
#include "sipmsg/SessionDescription.h"

namespace vantorkit {
namespace {

// Pads one attribute line so that the whole SDP has the given length. The fixed parts take 101
// bytes, so 120 leaves 19 fill characters; a length below 101 would make the unsigned subtraction
// wrap.
std::string SdpOfLength(std::size_t length)
{
    std::string sdp = "v=0\r\no=kitsdp 1 1 IN IP4 127.0.0.1\r\ns=call\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    const std::string media = "m=audio 5004 RTP/AVP 0\r\n";
    const std::string attribute = "a=x:";
    const std::size_t fill = length - sdp.size() - media.size() - attribute.size() - 2;
    return sdp + attribute + std::string(fill, 'y') + "\r\n" + media;
}

TEST(HTTPConnectionMessage, TheSdpIsTheBodyAndContentLengthItsExactSize)
{
    const std::string sdp = SdpOfLength(120);
    ASSERT_EQ(sdp.size(), 120u);
    const std::string text = CHTTPConnectionMessage::Compose(sdp);
    // Searching backwards from position 0 can only match at the start, so this tests a prefix.
    EXPECT_EQ(text.rfind("SIP/2.0\r\nContent-Type: application/sdp\r\nContent-Length: 120\r\n", 0), 0u);
    const std::size_t body = text.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(text.substr(body + 4), sdp);
    // 40 is the length of the two lines before it: 9 bytes for the start line and 31 for
    // Content-Type, line ends included.
    EXPECT_EQ(CHTTPConnectionMessage::Compose("").find("Content-Length: 0\r\n"), 40u);
}

// The parsed values point into the composed text: they must outlive the caller's SDP.
TEST(HTTPConnectionMessage, ParsedValuesStayValidAfterTheCallersTextIsGone)
{
    std::unique_ptr<CHTTPConnectionMessage> message;
    {
        std::string sdp = SdpOfLength(120);
        message = std::make_unique<CHTTPConnectionMessage>("tag-1", sdp);
        // Overwrites the caller's text in place before it is destroyed, so a view that still
        // pointed there would show '#' characters.
        sdp.assign(sdp.size(), '#');
    }
    ASSERT_NE(message->GetMessage(), nullptr);
    EXPECT_EQ(message->GetId(), "tag-1");
    EXPECT_EQ(message->GetMessage()->mStatusCode, 0);
    const auto* description = message->GetMessage()->GetSdpContent();
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->mOrigin.mUserName.View(), "kitsdp");
    EXPECT_EQ(description->mSessionName.mText.View(), "call");
    // Header values point into the composed text.
    const auto* message_ = message->GetMessage();
    bool found = false;
    for (int i = 0; i < message_->HeaderCount(com::norvane::sip::kHeaderExtension); ++i) {
        // The cast relies on the kind asked for. Extension headers share one kind, so the wanted
        // one is found by name.
        const auto* header = static_cast<const com::norvane::sip::ExtensionHeader*>(
            message_->GetHeader(com::norvane::sip::kHeaderExtension, i));
        if (header->Name().View() == "nv-secure-indication") {
            found = true;
            EXPECT_EQ(header->mValue.View(), "secured");
        }
    }
    EXPECT_TRUE(found);
}

TEST(HTTPConnectionMessage, AnEmptySdpGivesAMessageWithoutBody)
{
    const CHTTPConnectionMessage message("tag", "");
    ASSERT_NE(message.GetMessage(), nullptr);
    EXPECT_EQ(message.GetMessage()->GetSdpContent(), nullptr);
}

}  // namespace
}  // namespace vantorkit
