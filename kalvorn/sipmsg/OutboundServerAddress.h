// OutboundServerAddress: an angle-bracketed server URI with its outbound
// parameters and alternative servers (the Feature-Cap header).
#pragma once

#include "sipmsg/URI.h"

namespace com::norvane::sip {

class OutboundServerAddress : public URI {
public:
    explicit OutboundServerAddress(RStoreBase* store = nullptr, std::int16_t paramCapacity = 2,
                                   std::int16_t alternateCapacity = 2)
        : URI(store, paramCapacity), mAlternateCapacity(alternateCapacity)
    {
    }

    // <URI>;params[,<alternate>...]
    bool Parse(Scanner& scanner);
    // "max-simul-reg", "group-id" and "perm".
    bool MapParam(const HashKey& key, TextRef value) override;
    bool Copy(const OutboundServerAddress& source);

    std::uint8_t mPerm = 0;  // bit 0
    std::uint16_t mMaxSimulReg = 0;
    std::uint16_t mGroupId = 0;
    URI* mAlternates = nullptr;
    std::int16_t mAlternateCount = 0;
    std::int16_t mAlternateCapacity = 0;
};

}  // namespace com::norvane::sip
