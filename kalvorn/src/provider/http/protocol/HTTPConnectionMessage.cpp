/*
 * Wraps an SDP body in SIP response text and parses that into the message object of the base
 * class. The text is composed first and must neither change nor go away while the parsed message
 * exists.
 */
#include "provider/http/protocol/HTTPConnectionMessage.h"

#include <cstring>

#include "base/Log.h"

namespace vantorkit {

namespace {
constexpr std::uint32_t kStoreSize = 47160;
constexpr std::uint32_t kSlotCount = 88;
// Must stay the last header part: its closing empty line separates the headers from the SDP.
constexpr char kFixedHeaders[] =
    "Nv-Global-Session-ID: 0aab1c80-0d36-11e6-84ab-00505697386f;n-gsid=09e88fd0-0d36-11e6-84ab-00505697386f;"
    "n-source=Join\r\n"
    "Server: Norvane KX/R017x.00.0.441.0 NORVANE-JW-7.0.1.0.701007\r\n"
    "Nv-Secure-Indication: secured\r\n\r\n";
}  // namespace

std::string CHTTPConnectionMessage::Compose(const std::string& sdp)
{
    // Content-Length counts the body bytes only: an SDP of 120 bytes gives 120.
    return "SIP/2.0\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n" +
           kFixedHeaders + sdp;
}

CHTTPConnectionMessage::CHTTPConnectionMessage(std::string id, const std::string& sdp) : m_sText(Compose(sdp))
{
    m_sId = std::move(id);
    MessagePtr message(com::norvane::sip::_Message::New(kStoreSize, 4, kSlotCount));
    // Parse() reports success with a nonzero result. On failure m_pMessage is not set.
    if (message && message->Parse(m_sText.c_str(), strnlen(m_sText.c_str(), m_sText.size())) != 0) {
        VT_LOG_DEBUG << "CHTTPConnectionMessage::CHTTPConnectionMessage() Parsing to _Message successful";
        m_pMessage = std::move(message);
        return;
    }
    VT_LOG_ERROR << "CHTTPConnectionMessage::CHTTPConnectionMessage() Parsing to _Message failed";
}

// Members of this class are destroyed before those of the base class, so without the reset the
// text would go first.
CHTTPConnectionMessage::~CHTTPConnectionMessage()
{
    // The parsed message points into the text: it goes first.
    m_pMessage.reset();
}

}  // namespace vantorkit
