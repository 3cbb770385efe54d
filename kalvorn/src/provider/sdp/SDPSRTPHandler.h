// SRTP keys (SDES, RFC 4568) for a call's audio and video lines: the suites
// an offer proposes (under capability negotiation, or plainly when SRTP is
// enforced), the configuration an answer chooses from a peer's offer, and one
// master key and salt per suite and m-line, made once and reused for the call.
// Core thread only; key material is never logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vantorkit {

namespace media {
class CKeyInfo;
class CMediaCapabilities;
class CMediaSession;
}  // namespace media

// How a call treats media encryption.
enum etMediaEncryptionPolicy : std::int32_t {
    eMEDIA_ENCRYPTION_BEST_EFFORT = 0,
    eMEDIA_ENCRYPTION_ENFORCED = 1,
    eMEDIA_ENCRYPTION_DISABLED = 2,
};
const char* GetMediaEncryptionPolicyStr(std::int32_t policy);

class CSDPSRTPHandler {
public:
    CSDPSRTPHandler(std::int32_t callId, const std::vector<std::int32_t>& enabledSuites, bool srtcpEnabled,
                    std::int32_t policy);
    virtual ~CSDPSRTPHandler();
    CSDPSRTPHandler(const CSDPSRTPHandler&) = delete;
    CSDPSRTPHandler& operator=(const CSDPSRTPHandler&) = delete;

    // The SRTP capabilities of every audio and video connection; true when one got them.
    bool AddSRTPCapabilities(media::CMediaSession& session, bool offer);
    // As an offer, with this suite alone.
    bool AddSRTPCapabilities(media::CMediaSession& session, std::int32_t suite);

    // The cached key of the suite on the m-line (counted from 1), made on first use; null when it cannot be.
    const media::CKeyInfo* GetKey(std::int32_t suite, std::int32_t lineIndex);

private:
    bool AddOfferCapabilities(media::CMediaCapabilities& local, std::int32_t lineIndex);
    bool AddSRTPCapabilitiesBasedOnIncomingOffer(const media::CMediaCapabilities& remote,
                                                 media::CMediaCapabilities& local, std::int32_t lineIndex);
    bool GetRandomKey(std::uint8_t* buffer, std::size_t length);
    bool IsEnabled(std::int32_t suite) const;

    std::map<std::string, std::unique_ptr<media::CKeyInfo>> m_Keys;
    std::int32_t m_nCallId;
    std::vector<std::int32_t> m_EnabledSuites;
    bool m_bSRTCPEnabled;
    std::int32_t m_ePolicy;
    std::int32_t m_nTransportCapability = 1;
    std::int32_t m_nAttributeCapability = 1;
    std::int32_t m_nSingleSuite = 0;
};

}  // namespace vantorkit
