// The base of received messages that carry an SDP body: the parsed SIP message
// (owned; none when parsing failed) and an identifying text (the remote side's
// dialog tag). The offer/answer code reads the SDP body and the status code.
#pragma once

#include <memory>
#include <string>

#include "sipmsg/Message.h"
#include "sipmsg/RStore.h"

namespace vantorkit {

class CSDPMessage {
public:
    using MessagePtr = std::unique_ptr<com::norvane::sip::_Message, com::norvane::sip::RStoreRelease>;

    CSDPMessage(MessagePtr message, std::string id) : m_pMessage(std::move(message)), m_sId(std::move(id)) {}
    virtual ~CSDPMessage() = default;
    CSDPMessage(const CSDPMessage&) = delete;
    CSDPMessage& operator=(const CSDPMessage&) = delete;

    virtual const std::string& GetId() const { return m_sId; }
    // None when the message could not be parsed.
    com::norvane::sip::_Message* GetMessage() const { return m_pMessage.get(); }

protected:
    CSDPMessage() = default;

    MessagePtr m_pMessage;
    std::string m_sId;
};

}  // namespace vantorkit
