// An SDP body received from the call service, wrapped in a synthetic SIP
// response ("SIP/2.0", Content-Type, Content-Length, a fixed header block, the
// SDP as body) and parsed with the SIP message library, for the offer/answer
// code. The composed text is kept as long as the parsed message, which points into it.
#pragma once

#include <string>

#include "provider/interface/call/SDPMessage.h"

namespace vantorkit {

class CHTTPConnectionMessage : public CSDPMessage {
public:
    CHTTPConnectionMessage(std::string id, const std::string& sdp);
    ~CHTTPConnectionMessage() override;

    const std::string& GetText() const { return m_sText; }

    // The composed SIP text around an SDP body.
    static std::string Compose(const std::string& sdp);

private:
    std::string m_sText;
};

}  // namespace vantorkit
