// CSDP: the SRTP attributes of an m-line, plain ("crypto") or under capability
// negotiation ("tcap", "acap", "pcfg", "acfg"). The key material goes only into
// wiped buffers and the SDP model; no log line shows it.
#include <openssl/crypto.h>

#include "base/DataUtils.h"
#include "base/SecureString.h"
#include "base/StringUtils.h"
#include "platform/pellumar/MediaConnection.h"
#include "provider/sdp/SDP.h"
#include "provider/sdp/SDPInternal.h"

namespace vantorkit {

using namespace sdp_detail;

namespace {

// The m-line itself is SRTP: its crypto attributes are written plainly.
bool IsEnforced(const media::CCapabilityConfig& config)
{
    // Type and protocol must both fit. A potential configuration over RTP/SAVP is not enforced, so
    // an offer writes its keys as acap attributes and announces it with a pcfg.
    const std::int32_t protocol = config.GetMediaProtocol();
    const std::int32_t type = config.GetType();
    return (protocol == media::eMEDIA_PROTOCOL_RTP_SAVP || protocol == media::eMEDIA_PROTOCOL_RTP_SAVPF) &&
           (type == media::eSDP_CONFIG_MLINE_SRTP || type == media::eSDP_CONFIG_ANSWER_NO_ACFG);
}

// "inline:" and the Base64 text of key || salt; false when the encoding fails.
bool AppendInlineKey(const media::CKeyInfo& key, CSecureString& value)
{
    // Room for the longest key and salt requested below, 32 and 14 bytes. The salt is placed right
    // after the bytes the key really used, so a 16-byte key leaves no gap and 30 bytes are
    // encoded.
    std::uint8_t material[32 + 14];
    const std::size_t keyLength = key.GetMasterKey(material, 32);
    const std::size_t saltLength = key.GetMasterSalt(material + keyLength, 14);
    char encoded[((sizeof(material) + 2) / 3) * 4 + 1];
    const int length = Base64EncodeBytes(material, keyLength + saltLength, encoded, sizeof(encoded));
    // Wiped before the result is tested, so that success and failure are both covered. The Base64
    // text is as secret as the bytes and is wiped on both paths as well.
    OPENSSL_cleanse(material, sizeof(material));
    if (length < 0) {
        OPENSSL_cleanse(encoded, sizeof(encoded));
        return false;
    }
    value.Append("inline:");
    value.Append(encoded, static_cast<std::size_t>(length));
    OPENSSL_cleanse(encoded, sizeof(encoded));
    return true;
}

}  // namespace

// Writes what can be referred to before what refers to it: transports, then keys, then the pcfg or
// acfg lines that name both by index. The first failure ends the work, and attributes already
// added to the media description are not taken back here.
bool CSDP::AddCapNegAttributes(const media::CMediaConnection& connection, MediaDescription& media)
{
    if (m_eSDPType == eSDP_TYPE_OFFER && !AddCapNegTCapAttributes(connection, media)) {
        return false;
    }
    if (!AddCapNegCryptoAttributes(connection, media)) {
        return false;
    }
    return AddCapNegCfgAttributes(connection, media);
}

bool CSDP::AddCapNegTCapAttributes(const media::CMediaConnection& connection, MediaDescription& media)
{
    if (m_eSDPType != eSDP_TYPE_OFFER) {
        return true;
    }
    const auto& configs = connection.GetLocalCapabilities().GetSRTPCapabilityConfigs();
    if (configs.empty()) {
        VT_LOG_ERROR << SdpMethod("AddCapNegTCapAttributes")
                     << ": There is no capability configuration array. Unable to proceed.";
        return false;
    }
    // The transport capability is written from the first configuration alone, so that entry
    // decides whether a tcap line appears and what it says.
    const media::CCapabilityConfig& first = configs.front();
    // The m-line already states the secure transport, so there is no alternative to announce, and
    // this counts as success.
    if (first.GetType() == media::eSDP_CONFIG_MLINE_SRTP) {
        return true;
    }
    std::string text;
    switch (first.GetMediaProtocol()) {
    case media::eMEDIA_PROTOCOL_RTP_SAVP:
    case media::eMEDIA_PROTOCOL_RTP_SAVPF:
        // Starts with the index that the pcfg line later repeats: transport index 1 gives "1
        // RTP/SAVP" here and "t=1" there.
        text = ToString(first.GetTransportIndex()) + " RTP/SAVP";
        break;
    case media::eMEDIA_PROTOCOL_TLS_RTP_SAVP:
        text = ToString(first.GetTransportIndex()) + " TLS/RTP/SAVP";
        break;
    default:
        break;
    }
    // Still empty when the protocol is none of the secure ones above, in which case no tcap line
    // can be formed.
    if (text.empty()) {
        VT_LOG_ERROR << SdpMethod("AddCapNegTCapAttributes") << ": Transport cap is empty.";
        return false;
    }
    if (!AddAttribute(media, "tcap", text)) {
        VT_LOG_ERROR << SdpMethod("AddCapNegTCapAttributes") << ": Unable to create SDP tcap line.";
        return false;
    }
    return true;
}

// Writes one attribute for each crypto of each configuration. A potential configuration in an
// offer becomes an acap such as "1 crypto:1 SUITE inline:KEY"; an answer or an enforced line
// becomes a crypto attribute with the same text from the tag onwards.
bool CSDP::AddCapNegCryptoAttributes(const media::CMediaConnection& connection, MediaDescription& media)
{
    const bool offer = m_eSDPType == eSDP_TYPE_OFFER;
    for (const media::CCapabilityConfig& config : connection.GetLocalCapabilities().GetSRTPCapabilityConfigs()) {
        VT_LOG_DEBUG << SdpMethod("AddCapNegCryptoAttributes")
                     << ": SDP Type: " << media::GetSDPConfigurationTypeStr(config.GetType())
                     << ", transport:" << media::CMediaConnection::GetMediaProtocolStr(config.GetMediaProtocol());
        if (offer && config.GetMediaProtocol() == media::eMEDIA_PROTOCOL_RTP_AVP) {
            VT_LOG_DEBUG << SdpMethod("AddCapNegCryptoAttributes")
                         << ": The potential configuration's media protocol is RTP/AVP. No need to add a crypto line.";
            continue;
        }
        const bool enforced = IsEnforced(config);
        for (const media::CCryptoInfo& crypto : config.GetCryptos()) {
            // Built in a secure string because the finished value contains the master key.
            CSecureString value;
            if (offer && !enforced) {
                value.Append(ToString(crypto.m_nAcapIndex) + " crypto:");
            } else if (offer) {
                VT_LOG_DEBUG << SdpMethod("AddCapNegCryptoAttributes")
                             << ": Enforced SRTP, do not add pfcg attributes ";
            }
            value.Append(ToString(crypto.m_nTag) + " " + crypto.GetCryptoSuiteString() + " ");
            // Must come before front() below, which is undefined on an empty vector. Only the
            // first key of a crypto is written.
            if (crypto.m_Keys.empty()) {
                VT_LOG_ERROR << SdpMethod("AddCapNegCryptoAttributes")
                             << ": There is no key information in the input media connection.";
                return false;
            }
            if (!AppendInlineKey(crypto.m_Keys.front(), value)) {
                VT_LOG_ERROR << SdpMethod("AddCapNegCryptoAttributes")
                             << ": Base 64 encode of the combined salt + master key failed.";
                return false;
            }
            // Session parameters have to follow the key: ParseCryptoLine looks for them from the
            // fourth word on.
            if (crypto.m_unSessionParameters & media::eCRYPTO_SESSION_PARAM_UNENCRYPTED_SRTCP) {
                value.Append(" UNENCRYPTED_SRTCP");
            }
            if (crypto.m_unSessionParameters & media::eCRYPTO_SESSION_PARAM_UNENCRYPTED_SRTP) {
                value.Append(" UNENCRYPTED_SRTP");
            }
            if (crypto.m_unSessionParameters & media::eCRYPTO_SESSION_PARAM_UNAUTHENTICATED_SRTP) {
                value.Append(" UNAUTHENTICATED_SRTP");
            }
            // Has to agree with the prefix chosen above: the acap name goes only with a value that
            // starts with an acap number and "crypto:".
            const char* name = (!offer || enforced) ? "crypto" : "acap";
            if (!AddAttribute(media, name, value.View())) {
                VT_LOG_ERROR << SdpMethod("AddCapNegCryptoAttributes")
                             << ": Unable to create SDP crypto or acap line.";
                return false;
            }
        }
    }
    return true;
}

// Ties the indices together in one line for each configuration. Number 1 with transport 1 and a
// first crypto of acap index 1 gives "1 t=1 a=1", written as pcfg in an offer and as acfg in an
// answer.
bool CSDP::AddCapNegCfgAttributes(const media::CMediaConnection& connection, MediaDescription& media)
{
    const bool offer = m_eSDPType == eSDP_TYPE_OFFER;
    for (const media::CCapabilityConfig& config : connection.GetLocalCapabilities().GetSRTPCapabilityConfigs()) {
        // A line that is itself secure, or an answer to an offer without acfg, has no negotiated
        // configuration to name. The test for missing cryptos also protects the front() call
        // below.
        if ((offer && config.GetType() == media::eSDP_CONFIG_MLINE_SRTP) ||
            (!offer && config.GetType() == media::eSDP_CONFIG_ANSWER_NO_ACFG) || config.GetCryptos().empty()) {
            continue;
        }
        const std::string value = ToString(config.GetConfigNumber()) + " t=" + ToString(config.GetTransportIndex()) +
                                  " a=" + ToString(config.GetCryptos().front().m_nAcapIndex);
        if (!AddAttribute(media, offer ? "pcfg" : "acfg", value)) {
            VT_LOG_ERROR << SdpMethod("AddCapNegCfgAttributes") << ": Unable to create SDP preferred cfg line.";
            return false;
        }
    }
    return true;
}

}  // namespace vantorkit
