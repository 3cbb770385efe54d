// Via: sent-protocol, sent-by and the Via parameters; one header per value.
#pragma once

#include "sipmsg/Header.h"
#include "sipmsg/NetAddress.h"
#include "sipmsg/Parameters.h"

namespace com::norvane::sip {

class ViaHeader final : public Header, public Parameters {
public:
    ViaHeader(_Message* message, std::uint32_t type);

    bool Parse(Scanner& scanner) override;
    // Always "SIP/2.0/" with the transport in capitals, whatever version was read.
    bool Write(Builder& builder) const override;
    bool Copy(const Header& source) override { return CopyHeader(*this, source); }
    // ttl, rport, branch, norvane-kx-term-reaction, received, maddr, alias.
    bool MapParam(const HashKey& key, TextRef value) override;
    bool StoreFields();

    NetAddress mSentBy;
    std::uint32_t mTransport = 0;  // kTransports
    TextRef mBranch;
    TextRef mTermReaction;
    TextRef mMaddr;
    TextRef mReceived;
    std::int32_t mTtl = 0;
    std::int32_t mRport = 0;
    std::uint8_t mAlias = 0;

protected:
    bool ParseValue(Scanner& scanner) override;
};

}  // namespace com::norvane::sip
