// CSDP: a received m-line's capability negotiation (tcap, pcfg, acfg, acap)
// and SDES crypto attributes into capability configurations.
//
// Crypto values carry the peer's SRTP master keys: log lines show them with
// the key parameters masked, and a key that does not decode to exactly the
// suite's key and salt lengths is refused.
#include <openssl/crypto.h>

#include "base/DataUtils.h"
#include "base/StringUtils.h"
#include "platform/pellumar/MediaConnection.h"
#include "provider/sdp/SDP.h"
#include "provider/sdp/SDPInternal.h"
#include "sipmsg/MediaDescription.h"

namespace vantorkit {

using namespace sdp_detail;

namespace {

namespace sip = com::norvane::sip;

// Paired by position with kSessionParameterFlags: ParseCryptoLine finds a name here and takes the
// flag at the same position, so a change to one array needs the same change in the other.
constexpr const char* kSessionParameterNames[] = {"UNENCRYPTED_SRTP", "UNENCRYPTED_SRTCP", "UNAUTHENTICATED_SRTP"};
constexpr std::uint32_t kSessionParameterFlags[] = {media::eCRYPTO_SESSION_PARAM_UNENCRYPTED_SRTP,
                                                    media::eCRYPTO_SESSION_PARAM_UNENCRYPTED_SRTCP,
                                                    media::eCRYPTO_SESSION_PARAM_UNAUTHENTICATED_SRTP};

// Works as an allowlist for MaskedCrypto: a word is shown only when it is recognised, so an
// unexpected word that might hold key text is hidden. The last test lets through the tag of an
// acap value, such as "crypto:1".
bool IsKnownWord(const std::string& word)
{
    if (IsDigitsOnly(word) || media::CCryptoInfo::GetCryptoSuiteFromString(word) != media::eCRYPTO_SUITE_NONE) {
        return true;
    }
    for (const char* name : kSessionParameterNames) {
        if (word == name) {
            return true;
        }
    }
    return word.rfind("crypto:", 0) == 0 && IsDigitsOnly(word.substr(7));
}

// A crypto or acap value for a log line: numbers, suite names and session
// parameters stay, key parameters and anything unknown become "****".
std::string MaskedCrypto(const std::string& text)
{
    std::string masked;
    for (const std::string& word : Words(text)) {
        masked += masked.empty() ? "" : " ";
        // Tested before the allowlist so that the log still shows that a key was present. "1
        // crypto:1 inline:abc|2^20 xyz" comes out as "1 crypto:1 inline:**** ****".
        if (word.rfind("inline:", 0) == 0) {
            masked += "inline:****";
        } else {
            masked += IsKnownWord(word) ? word : "****";
        }
    }
    return masked;
}

// The value of the list's item, or false after the log line for a missing item or value.
bool ItemValue(const sip::RStoreVector& list, int index, const char* operation, const char* noItem,
               const char* noValue, std::string& value)
{
    const auto* attribute = list.ItemAs<sip::AttributeField>(index);
    if (!attribute) {
        VT_LOG_ERROR << SdpMethod(operation) << noItem;
        return false;
    }
    if (attribute->mValue.IsNull()) {
        VT_LOG_ERROR << SdpMethod(operation) << noValue;
        return false;
    }
    // The output is written only on success; after either failure the caller's string is
    // unchanged.
    value.assign(attribute->mValue.View());
    return true;
}

}  // namespace

// Works in two stages on a local list: first the configurations are collected, then the keys are
// attached to them. The connection's remote capabilities are set only at the end, so a failed
// parse leaves the earlier ones in place.
bool CSDP::ParseCapNegParameters(media::CMediaConnection& connection, const MediaDescription& media)
{
    ConfigList configs;
    if (m_eSDPType == eSDP_TYPE_ANSWER) {
        // An answer refers to configurations by number, so it is read against those this side
        // offered, which are kept in the local capabilities.
        if (!ParseCapNegACfgLine(configs, connection.GetLocalCapabilities().GetSRTPCapabilityConfigs(), media)) {
            return false;
        }
    } else {
        // A secure m-line is a configuration in its own right. It has no pcfg number or transport
        // index, hence the two -1 values, and it stands ahead of the potential configurations.
        if (connection.GetMediaProtocol() == media::eMEDIA_PROTOCOL_RTP_SAVP) {
            configs.emplace_back(media::eSDP_CONFIG_MLINE_SRTP, -1, -1, media::eMEDIA_PROTOCOL_RTP_SAVP);
        }
        TransportList transports;
        // The pcfg lines refer to transports by tcap index, so the tcap lines must be read first,
        // and without them the pcfg lines are not looked at. The result of the pcfg parse is not
        // tested: the list is judged by whether it holds a configuration.
        if (ParseCapNegTCapLines(transports, media)) {
            ParseCapNegPCfgLines(configs, transports, media);
        }
        if (configs.empty()) {
            return false;
        }
    }
    const bool secureLine = connection.GetMediaProtocol() == media::eMEDIA_PROTOCOL_RTP_SAVP;
    // On a secure line the keys are expected in plain crypto attributes, with the acap lines as
    // the fallback. The flag matters for offers only, because an answer is handled before it is
    // looked at.
    bool read = ParseCapNegCryptoLines(configs, media, secureLine);
    if (secureLine && !read) {
        read = ParseCapNegCryptoLines(configs, media, false);
    }
    if (!read) {
        return false;
    }
    connection.GetRemoteCapabilities().SetSRTPCapabilityConfigs(std::move(configs));
    VT_LOG_DEBUG << SdpMethod("ParseCapNegParameters") << ": Cap neg parameters have been successfully parsed.";
    return true;
}

// Fills the index-to-protocol table that ParseCapNegCfgLine searches. An item that cannot be
// retrieved ends the parse, while a line with bad content only fails to count, so one usable line
// is enough.
bool CSDP::ParseCapNegTCapLines(TransportList& transports, const MediaDescription& media)
{
    const int count = media.mTcaps.Count();
    VT_LOG_DEBUG << SdpMethod("ParseCapNegTCapLines") << ": Number of tcap lines = " << count;
    if (count == 0) {
        return false;
    }
    bool any = false;
    for (int i = 0; i < count; ++i) {
        std::string value;
        if (!ItemValue(media.mTcaps, i, "ParseCapNegTCapLines", ": Unable to retrieve tcap line.",
                       ": Unable to retrieve tcap line value.", value)) {
            return false;
        }
        // The call stands on the left of the "or" so that each line is parsed; the other way
        // round, the first success would short-circuit the rest.
        any = ParseCapNegTCapLine(value, transports) || any;
    }
    if (!any) {
        VT_LOG_ERROR << SdpMethod("ParseCapNegTCapLines") << ": Unable to process any of the tcap lines.";
        return false;
    }
    return true;
}

// The first word numbers the first transport and the following ones count up from it: "1 RTP/SAVP
// RTP/AVP" gives index 1 for RTP/SAVP and index 2 for RTP/AVP.
bool CSDP::ParseCapNegTCapLine(const std::string& value, TransportList& transports)
{
    const std::vector<std::string> words = Words(value);
    if (words.size() < 2) {
        VT_LOG_ERROR << SdpMethod("ParseCapNegTCapLine") << ": Invalid number of parameters in the tcap line";
        return false;
    }
    const std::int32_t start = StringToInt(words[0]);
    VT_LOG_DEBUG << SdpMethod("ParseCapNegTCapLine") << ": Tcap line starting transport index = " << start;
    for (std::size_t k = 1; k < words.size(); ++k) {
        std::int32_t protocol = media::eMEDIA_PROTOCOL_NONE;
        if (words[k] == "RTP/AVP") {
            protocol = media::eMEDIA_PROTOCOL_RTP_AVP;
        } else if (words[k] == "RTP/SAVP") {
            protocol = media::eMEDIA_PROTOCOL_RTP_SAVP;
        } else if (words[k] == "TLS/RTP/AVP") {
            protocol = media::eMEDIA_PROTOCOL_TLS_RTP_AVP;
        } else if (words[k] == "TLS/RTP/SAVP") {
            protocol = media::eMEDIA_PROTOCOL_TLS_RTP_SAVP;
        }
        // An unrecognised transport is stored too, with protocol NONE, so that a pcfg line naming
        // its index still finds an entry. For k = 1 the index is start itself.
        transports.push_back({static_cast<std::int32_t>(start + static_cast<std::int32_t>(k) - 1), protocol});
    }
    return !transports.empty();
}

// Appends to configs line by line and stops at the first line that fails. Configurations added
// before that stay in the list, and having no pcfg lines counts as success.
bool CSDP::ParseCapNegPCfgLines(ConfigList& configs, const TransportList& transports, const MediaDescription& media)
{
    const int count = media.mPcfgs.Count();
    VT_LOG_DEBUG << SdpMethod("ParseCapNegPCfgLines") << ": Number of pcfg lines = " << count;
    for (int i = 0; i < count; ++i) {
        std::string value;
        if (!ItemValue(media.mPcfgs, i, "ParseCapNegPCfgLines", ": Invalid pcfg line returned",
                       ": Invalid pcfg line value returned", value) ||
            !ParseCapNegCfgLine(value, configs, media::eSDP_CONFIG_POTENTIAL, &transports)) {
            return false;
        }
    }
    return true;
}

// Reads both pcfg and acfg values and adds one configuration for each transport alternative. "1
// t=1|2 a=3" gives two entries, both with number 1 and attribute index 3, one for transport 1 and
// one for transport 2. A pcfg caller passes the tcap table to resolve protocols; an acfg caller
// passes null and the protocol stays NONE.
bool CSDP::ParseCapNegCfgLine(const std::string& value, ConfigList& configs, std::int32_t type,
                              const TransportList* transports)
{
    constexpr const char* kOperation = "ParseCapNegCfgLine";
    const std::vector<std::string> words = Words(value);
    if (words.empty()) {
        VT_LOG_ERROR << SdpMethod(kOperation) << ": Unable to parse parameters from: " << value;
        return false;
    }
    const std::int32_t number = StringToInt(words[0]);
    // Configuration numbers start at 1, so zero and negative values are refused. This also keeps
    // parsed entries apart from those made with -1 or 0 for a line without a pcfg or acfg number.
    if (number < 1) {
        VT_LOG_ERROR << SdpMethod(kOperation) << ": Unable to parse pcfg index from: " << value;
        return false;
    }
    // Collected over the whole line before a configuration is built, because the t= and a= words
    // may come in either order and each configuration needs both.
    std::vector<std::string> alternatives;
    std::vector<std::int32_t> indices;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word.find("t=") != std::string::npos) {
            alternatives = Tokenize(word.size() > 2 ? word.substr(2) : std::string(), '|');
            if (alternatives.empty()) {
                VT_LOG_ERROR << SdpMethod(kOperation) << ": Unable to parse transport info from: " << value;
                return false;
            }
        } else if (word.find("a=") != std::string::npos) {
            const std::string part = word.size() > 2 ? word.substr(2) : std::string();
            // Only a plain comma-separated list of indices is understood. Attribute deletion
            // ("-m") and optional groups ("[") change what the list means, so a value such as
            // "1,[2]" is refused rather than read in part.
            if (part.find("-m") != std::string::npos || part.find('[') != std::string::npos) {
                VT_LOG_ERROR << SdpMethod(kOperation)
                             << ": Attribute info includes structures that could not be parsed: " << value;
                return false;
            }
            const std::vector<std::string> pieces = Tokenize(part, ',');
            if (pieces.empty()) {
                VT_LOG_ERROR << SdpMethod(kOperation) << ": Unable to parse attribute info from: " << value;
                return false;
            }
            // A second a= word on the line replaces the indices of the first instead of adding to
            // them.
            indices.clear();
            for (const std::string& piece : pieces) {
                const std::int32_t index = StringToInt(piece);
                if (index >= 0) {
                    indices.push_back(index);
                }
            }
        }
    }
    for (const std::string& alternative : alternatives) {
        const std::int32_t index = StringToInt(alternative);
        std::int32_t protocol = media::eMEDIA_PROTOCOL_NONE;
        // Without a transport table, as for an acfg line, there is nothing to look up here;
        // ParseCapNegACfgLine fills in the protocol from the offer afterwards.
        if (transports && index >= 0) {
            const CTransportCapability* found = nullptr;
            for (const CTransportCapability& transport : *transports) {
                if (transport.m_nIndex == index) {
                    found = &transport;
                    // The first match wins, so if two tcap lines give the same index, the earlier
                    // one decides the protocol.
                    break;
                }
            }
            // An index that no tcap line declared fails the line. With "1 t=1|9" and only
            // transport 1 declared, the entry for transport 1 has already been appended by then.
            if (!found) {
                VT_LOG_ERROR << SdpMethod(kOperation)
                             << ": Failed. Transport index could not be associated with a media transport protocol: "
                             << index;
                return false;
            }
            protocol = found->m_nProtocol;
        }
        media::CCapabilityConfig config(type, number, index, protocol);
        config.SetAttributeIndices(indices);
        configs.push_back(std::move(config));
    }
    return true;
}

// Settles which offered configuration the peer chose. An acfg line names it by number. Without
// one, the choice is inferred from the offer's own secure m-line or, when nothing offered is
// known, from the transport of the answered line. False means that no secure configuration could
// be settled, and ParseCapNegParameters then stops.
bool CSDP::ParseCapNegACfgLine(ConfigList& configs, const ConfigList& offered, const MediaDescription& media)
{
    if (!media.mAcfg.IsNull()) {
        const bool read =
            ParseCapNegCfgLine(std::string(media.mAcfg.View()), configs, media::eSDP_CONFIG_ACTUAL, nullptr);
        // The emptiness test on configs is needed before front(): a line without a t= word is read
        // successfully but yields no configuration.
        if (read && !offered.empty() && !configs.empty()) {
            for (const media::CCapabilityConfig& mine : offered) {
                if (mine.GetConfigNumber() == configs.front().GetConfigNumber()) {
                    // The acfg value carries only numbers, so the protocol comes from the offered
                    // entry with the same number. If configuration 1 was offered as RTP/SAVP, an
                    // answer of "1 t=1 a=1" becomes RTP/SAVP as well.
                    configs.front().SetMediaProtocol(mine.GetMediaProtocol());
                    break;
                }
            }
        }
        return read;
    }
    // Appended first and completed through back() below. When neither way below completes it, the
    // method returns false and the caller drops the list with this entry.
    configs.emplace_back(media::eSDP_CONFIG_ANSWER_NO_ACFG, -1, -1, media::eMEDIA_PROTOCOL_NONE);
    if (!offered.empty()) {
        for (const media::CCapabilityConfig& mine : offered) {
            // A tunnelled offer's secure line runs over TLS.
            if (mine.GetType() == media::eSDP_CONFIG_MLINE_SRTP &&
                (mine.GetMediaProtocol() == media::eMEDIA_PROTOCOL_RTP_SAVP ||
                 mine.GetMediaProtocol() == media::eMEDIA_PROTOCOL_RTP_SAVPF ||
                 mine.GetMediaProtocol() == media::eMEDIA_PROTOCOL_TLS_RTP_SAVP)) {
                // Taking over the number and protocol of the offered m-line ties the answer to
                // that entry; the first suitable one is used.
                configs.back().SetConfigNumber(mine.GetConfigNumber());
                configs.back().SetMediaProtocol(mine.GetMediaProtocol());
                return true;
            }
        }
        // The offer had no secure m-line and the answer accepted no configuration, so the answer
        // does not select SRTP.
        return false;
    }
    VT_LOG_ERROR << SdpMethod("ParseCapNegACfgLine") << "Incoming SDP answer has no acfg information";
    // With no offered configurations to compare with, the answered m-line's own transport is the
    // only evidence, and just the two SAVP forms are accepted.
    const std::int32_t protocol = ConvertMediaProtocol(media.mTransport);
    if (protocol == media::eMEDIA_PROTOCOL_RTP_SAVP || protocol == media::eMEDIA_PROTOCOL_TLS_RTP_SAVP) {
        VT_LOG_ERROR << SdpMethod("ParseCapNegACfgLine")
                     << "Setting capability config's media protocol to the media connection's protocol.";
        configs.back().SetConfigNumber(0);
        configs.back().SetMediaProtocol(protocol);
        return true;
    }
    return false;
}

// Attaches keys to configurations that must already be in the list. An answer contributes its
// first crypto attribute only; an offer contributes all its crypto attributes when plain is set,
// and its acap lines otherwise.
bool CSDP::ParseCapNegCryptoLines(ConfigList& configs, const MediaDescription& media, bool plain)
{
    constexpr const char* kOperation = "ParseCapNegCryptoLines";
    if (m_eSDPType == eSDP_TYPE_ANSWER) {
        if (media.mCryptos.Count() == 0) {
            VT_LOG_DEBUG << SdpMethod(kOperation) << ": There are no crypto lines in the incoming SDP answer.";
            return false;
        }
        std::string value;
        if (!ItemValue(media.mCryptos, 0, kOperation, ": Invalid crypto line.", ": Invalid crypto line value.",
                       value)) {
            return false;
        }
        media::CCryptoInfo crypto;
        if (!ParseCryptoLine(crypto, value)) {
            VT_LOG_ERROR << SdpMethod(kOperation) << ": Unable to parse crypto line: " << MaskedCrypto(value);
            return false;
        }
        // Tested before front() is used below, and because a key without a configuration has
        // nowhere to be stored.
        if (configs.empty()) {
            VT_LOG_WARNING << SdpMethod(kOperation)
                           << ": There is no capability config instance. One was expected for a cap neg SDP answer.";
            VT_LOG_ERROR << SdpMethod(kOperation) << ": Unable to add new crypto info to capability config instances: "
                         << MaskedCrypto(value);
            return false;
        }
        const std::vector<std::int32_t>& indices = configs.front().GetAttributeIndices();
        if (indices.empty()) {
            VT_LOG_WARNING << SdpMethod(kOperation)
                           << ": There is no attribute index. One was expected for a cap neg SDP answer.";
        } else if (crypto.m_nAcapIndex <= 0) {
            // A crypto attribute does not say which acap it answers, so the index is taken from
            // the acfg line: after "1 t=1 a=3" the key gets index 3. An index already above 0 is
            // kept.
            crypto.m_nAcapIndex = indices.front();
            VT_LOG_DEBUG << SdpMethod(kOperation) << ": cryptoInfo.m_nAcapIndex set to " << crypto.m_nAcapIndex;
        }
        // Unrestricted, so the key is stored even when the configuration lists no attribute index,
        // as for an answer without acfg.
        AddCryptoToCapabilityConfigs(crypto, configs, false);
        VT_LOG_DEBUG << SdpMethod(kOperation) << ": Parsed and added to capability config: " << MaskedCrypto(value);
        return true;
    }

    if (plain) {
        if (media.mCryptos.Count() == 0) {
            VT_LOG_DEBUG << SdpMethod(kOperation) << ": There are no crypto  lines in the incoming SDP answer.";
            return false;
        }
        bool any = false;
        for (int i = 0; i < media.mCryptos.Count(); ++i) {
            std::string value;
            if (!ItemValue(media.mCryptos, i, kOperation, ": Invalid crypto line.", ": Invalid crypto line value.",
                           value)) {
                return false;
            }
            media::CCryptoInfo crypto;
            // These keys come from crypto attributes rather than acap lines, so they have no acap
            // number, which -1 marks.
            crypto.m_nAcapIndex = -1;
            if (!ParseCryptoLine(crypto, value)) {
                VT_LOG_ERROR << SdpMethod(kOperation) << ": Unable to parse crypto line: " << MaskedCrypto(value);
                // The lines of an offer are alternatives, so one with an unsupported suite or
                // unreadable key is passed over and the rest are still tried. The result is true
                // once one line has been stored.
                continue;
            }
            if (configs.empty()) {
                VT_LOG_ERROR << SdpMethod(kOperation)
                             << ": Unable to add new crypto info to capability config instances: "
                             << MaskedCrypto(value);
                return false;
            }
            AddCryptoToCapabilityConfigs(crypto, configs, false);
            VT_LOG_DEBUG << SdpMethod(kOperation) << ": Parsed and added to capability config: "
                         << MaskedCrypto(value);
            any = true;
        }
        return any;
    }

    if (media.mAcaps.Count() == 0) {
        VT_LOG_DEBUG << SdpMethod(kOperation) << ": There are no acap lines in the incoming SDP offer.";
        return false;
    }
    // Numbers of acap lines whose crypto could not be read. They are dealt with after the loop,
    // because a later acap line may still give the same configuration a key.
    std::vector<std::int32_t> failed;
    for (int i = 0; i < media.mAcaps.Count(); ++i) {
        std::string value;
        if (!ItemValue(media.mAcaps, i, kOperation, ": Invalid acap line.", ": Invalid acap line value.", value)) {
            return false;
        }
        // An acap value starts with its own number, followed by the attribute: in "2 crypto:1 ..."
        // the acap number is 2, and the 1 after "crypto:" is the crypto tag, which ParseCryptoLine
        // reads.
        const std::int32_t number = StringToInt(value.substr(0, value.find(' ')));
        const auto cryptoAt = value.find("crypto:");
        if (cryptoAt == std::string::npos) {
            VT_LOG_ERROR << SdpMethod(kOperation) << ": Cryto info cannot parsed from: " << MaskedCrypto(value);
            return false;
        }
        // Skips the seven characters of "crypto:", leaving the same form as a plain crypto
        // attribute, so one parser serves both.
        const std::string text = value.substr(cryptoAt + 7);
        media::CCryptoInfo crypto;
        crypto.m_nAcapIndex = number;
        if (!ParseCryptoLine(crypto, text)) {
            VT_LOG_ERROR << SdpMethod(kOperation) << ": Unable to parse crypto line: " << MaskedCrypto(text);
            failed.push_back(number);
            continue;
        }
        // Restricted to configurations whose a= list names this number; false means that none
        // does, which ends the parse.
        if (!AddCryptoToCapabilityConfigs(crypto, configs, true)) {
            VT_LOG_ERROR << SdpMethod(kOperation) << ": Unable to add new crypto info to capability config instances: "
                         << MaskedCrypto(text);
            return false;
        }
        VT_LOG_DEBUG << SdpMethod(kOperation) << ": Parsed and added to capability config: " << MaskedCrypto(text);
    }
    for (std::int32_t number : failed) {
        for (auto config = configs.begin(); config != configs.end(); ++config) {
            // A configuration is dropped only if it was left without any key. With "a=1,2", a
            // failed acap 1 does no harm when acap 2 was read.
            if (config->HasAttributeIndex(number) && config->GetCryptos().empty()) {
                configs.erase(config);
                // Leaving the loop here is required: erase invalidates the iterator that the loop
                // would advance.
                break;
            }
        }
    }
    return !configs.empty();
}

// Reads a tag, a suite, a key parameter and optional session parameters, separated by blanks, as
// in "1 SUITE inline:KEY|2^20 UNENCRYPTED_SRTCP". The acap index is not part of this text, so
// callers set it themselves. On failure crypto may already hold the tag and suite and must not be
// used.
bool CSDP::ParseCryptoLine(media::CCryptoInfo& crypto, const std::string& text)
{
    constexpr const char* kOperation = "ParseCryptoLine";
    const std::vector<std::string> words = Words(text);
    if (words.size() < 3) {
        VT_LOG_ERROR << SdpMethod(kOperation) << ": Invalid crypto info: " << MaskedCrypto(text);
        return false;
    }
    crypto.m_nTag = StringToInt(words[0]);
    crypto.m_nCryptoSuite = media::CCryptoInfo::GetCryptoSuiteFromString(words[1]);
    if (crypto.m_nCryptoSuite == media::eCRYPTO_SUITE_NONE) {
        VT_LOG_ERROR << SdpMethod(kOperation) << ": Unrecognized crypto suite: " << MaskedCrypto(text);
        return false;
    }
    const auto inlineAt = words[2].find("inline:");
    if (inlineAt == std::string::npos) {
        VT_LOG_ERROR << SdpMethod(kOperation) << ": Unrecognized key method in: " << MaskedCrypto(text);
        return false;
    }
    // The key text ends at the first "|"; whatever follows it, such as a lifetime, is split off
    // and not read.
    const std::vector<std::string> keyParameters = Tokenize(words[2].substr(inlineAt + 7), '|');
    if (keyParameters.empty()) {
        VT_LOG_ERROR << SdpMethod(kOperation) << ": Unable to read keys from: " << MaskedCrypto(text);
        return false;
    }
    // Base64 text has no ";", so one in this piece means that another key parameter follows, and
    // only a single key is supported.
    if (keyParameters.front().find(';') != std::string::npos) {
        VT_LOG_ERROR << SdpMethod(kOperation)
                     << ": There are multiple keys. Unable to proceed with the key parsing from: " << MaskedCrypto(text);
        return false;
    }
    const std::size_t keyLength = media::CCryptoInfo::GetMasterKeyLengthFromCryptoSuite(crypto.m_nCryptoSuite);
    const std::size_t saltLength = media::CCryptoInfo::GetSaltLengthFromCryptoSuite(crypto.m_nCryptoSuite);
    std::uint8_t material[92];
    // A negative result means failure and has to be tested before the cast to size_t, which would
    // turn it into a huge length. For a 16-byte key and a 14-byte salt, exactly 30 decoded bytes
    // are accepted.
    const int decoded = Base64Decode(keyParameters.front(), material, sizeof(material));
    // Key and salt must be exactly what the suite takes (RFC 4568: key || salt).
    if (decoded < 0 || static_cast<std::size_t>(decoded) != keyLength + saltLength) {
        // Wiped on this path too, since a wrong length can still leave real key bytes in the
        // buffer.
        OPENSSL_cleanse(material, sizeof(material));
        VT_LOG_ERROR << SdpMethod(kOperation) << ": Unable to extract master key and master salt from: "
                     << MaskedCrypto(text);
        return false;
    }
    // The key is the first keyLength bytes and the salt follows directly. The length test above
    // guarantees that both ranges are filled, and the wipe must wait until they have been read.
    crypto.AddKey(media::CKeyInfo(material, keyLength, material + keyLength, saltLength, 0, 0, 0, 0));
    OPENSSL_cleanse(material, sizeof(material));
    std::uint32_t parameters = 0;
    // Session parameters start at the fourth word. Flags are combined, so a line may carry
    // several, and repeating one changes nothing.
    for (std::size_t i = 3; i < words.size(); ++i) {
        for (std::size_t p = 0; p < 3; ++p) {
            if (words[i] == kSessionParameterNames[p]) {
                parameters |= kSessionParameterFlags[p];
            }
        }
    }
    crypto.m_unSessionParameters = parameters;
    return true;
}

// Gives the crypto to each configuration that qualifies, not just the first: "t=1|2 a=1" produced
// two entries, and acap 1 goes into both. With restrict unset every entry qualifies, and false
// then means that the list was empty.
bool CSDP::AddCryptoToCapabilityConfigs(const media::CCryptoInfo& crypto, ConfigList& configs, bool restrict)
{
    bool added = false;
    for (media::CCapabilityConfig& config : configs) {
        if (!restrict || config.HasAttributeIndex(crypto.m_nAcapIndex)) {
            config.AddCrypto(crypto);
            added = true;
        }
    }
    return added;
}

}  // namespace vantorkit
