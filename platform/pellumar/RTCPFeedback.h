// RTCP feedback modes of a video connection (RFC 4585, RFC 5104).
#pragma once

#include <cstdint>
#include <string>

#include "platform/pellumar/MediaTypes.h"

namespace vantorkit::media {

// One a=rtcp-fb entry: payload type text ("*" or a number), value and parameter.
struct sRTCPFbAttr {
    std::string m_sPayloadType;
    std::int32_t m_eValue = eRTCP_FB_VALUE_NONE;
    std::int32_t m_eParam = eRTCP_FB_PARAM_FIR;

    bool operator==(const sRTCPFbAttr& other) const
    {
        return m_sPayloadType == other.m_sPayloadType && m_eValue == other.m_eValue && m_eParam == other.m_eParam;
    }
};

class CRTCPFeedback {
public:
    // "nack", "ccm"; "" for any other value.
    static const char* GetString(etRTCP_FB_VALUE value);
    // "fir", "pli", "tmmbr"; "" for any other value.
    static const char* GetString(etRTCP_FB_PARAM param);
};

}  // namespace vantorkit::media
