/*
 * Gives the lower-case texts of RTCP feedback codes. The enum type picks the overload, so an
 * integer code, as sRTCPFbAttr stores it, must be cast to the right enum first.
 */
#include "platform/pellumar/RTCPFeedback.h"

namespace vantorkit::media {

const char* CRTCPFeedback::GetString(etRTCP_FB_VALUE value)
{
    switch (value) {
    case eRTCP_FB_VALUE_NACK:
        return "nack";
    case eRTCP_FB_VALUE_CCM:
        return "ccm";
    default:
        return "";
    }
}

const char* CRTCPFeedback::GetString(etRTCP_FB_PARAM param)
{
    switch (param) {
    case eRTCP_FB_PARAM_FIR:
        return "fir";
    case eRTCP_FB_PARAM_PLI:
        return "pli";
    case eRTCP_FB_PARAM_TMMBR:
        return "tmmbr";
    default:
        return "";
    }
}

}  // namespace vantorkit::media
