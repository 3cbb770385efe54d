/*
 * Negotiates SRTP keys for the audio and video connections of one call's media session. For an
 * offer it writes one configuration per suite into a connection's local capabilities; for an
 * answer it picks the best acceptable crypto from the remote capabilities and replies with that
 * one alone. Both directions take their keys from GetKey, which keeps one key per suite and line,
 * so repeated passes present the same key. The capability counters are shared across the lines of
 * a pass and restart with each pass. The encryption policy decides whether an offer demands SRTP
 * in the m-line or proposes it as a potential configuration.
 */
#include "provider/sdp/SDPSRTPHandler.h"

#include <algorithm>

#include "base/Log.h"
#include "base/SecureString.h"
#include "base/SystemServices.h"
#include "platform/pellumar/MediaConnection.h"
#include "platform/pellumar/MediaSession.h"
#include "provider/sdp/CallLog.h"

namespace vantorkit {
namespace {

// Suites in the order offers propose them and answers prefer them.
constexpr std::int32_t kSuiteOrder[] = {3, 4, 1, 2};
// In bytes, giving the 112-bit master salt of SRTP's AES counter mode. It is used for each suite
// here, while the key length depends on the suite.
constexpr std::size_t kSaltLength = 14;

constexpr char kClassName[] = "CSDPSRTPHandler";
using Prefix = CCallLog<kClassName>;

// A crypto whose media would go unencrypted or unauthenticated is never chosen.
bool IsAcceptable(const media::CCryptoInfo& crypto)
{
    // Either bit is enough to reject the crypto. Unencrypted SRTCP is not part of the mask, so a
    // crypto that asks for it can still be chosen.
    return (crypto.m_unSessionParameters & (media::eCRYPTO_SESSION_PARAM_UNENCRYPTED_SRTP |
                                            media::eCRYPTO_SESSION_PARAM_UNAUTHENTICATED_SRTP)) == 0;
}

// Gives the position in kSuiteOrder, lower being better: suite 3 ranks 0, 4 ranks 1, 1 ranks 2 and
// 2 ranks 3. An unlisted suite gets 4, which is also the starting value of the searches in
// AddSRTPCapabilitiesBasedOnIncomingOffer, so it can't win there. If the list changes length, the
// bound, the return value and those starting values must change with it.
std::size_t RankOf(std::int32_t suite)
{
    for (std::size_t rank = 0; rank < 4; ++rank) {
        if (kSuiteOrder[rank] == suite) {
            return rank;
        }
    }
    return 4;
}

}  // namespace

const char* GetMediaEncryptionPolicyStr(std::int32_t policy)
{
    switch (policy) {
    case eMEDIA_ENCRYPTION_BEST_EFFORT:
        return "BEST_EFFORT";
    case eMEDIA_ENCRYPTION_ENFORCED:
        return "ENFORCED";
    case eMEDIA_ENCRYPTION_DISABLED:
        return "DISABLED";
    default:
        return "UNKNOWN";
    }
}

CSDPSRTPHandler::CSDPSRTPHandler(std::int32_t callId, const std::vector<std::int32_t>& enabledSuites,
                                 bool srtcpEnabled, std::int32_t policy)
    : m_nCallId(callId), m_EnabledSuites(enabledSuites), m_bSRTCPEnabled(srtcpEnabled), m_ePolicy(policy)
{
    for (std::int32_t suite : m_EnabledSuites) {
        VT_LOG_INFO << Prefix{m_nCallId, "CSDPSRTPHandler"}
                    << ": Enabled cipher:" << media::CCryptoInfo::GetCryptoSuiteString(suite);
    }
    VT_LOG_INFO << Prefix{m_nCallId, "CSDPSRTPHandler"} << ": SRTCP enabled = " << (srtcpEnabled ? "yes" : "no");
}

CSDPSRTPHandler::~CSDPSRTPHandler() = default;

bool CSDPSRTPHandler::IsEnabled(std::int32_t suite) const
{
    return std::find(m_EnabledSuites.begin(), m_EnabledSuites.end(), suite) != m_EnabledSuites.end();
}

// Returns true if at least one connection received SRTP data. An invalid connection ends the pass
// with false, although connections before it may already have been changed.
bool CSDPSRTPHandler::AddSRTPCapabilities(media::CMediaSession& session, bool offer)
{
    constexpr const char* kOperation = "AddSRTPCapabilities";
    m_nTransportCapability = 1;
    m_nAttributeCapability = 1;
    bool any = false;
    std::int32_t lineIndex = 0;
    for (media::CMediaConnection* connection : session.GetMediaConnections()) {
        // Counted before the checks that skip a connection, so the number stays the 1-based
        // position in the session. GetKey builds its lookup key from it and rejects values below
        // 1.
        ++lineIndex;
        if (!connection) {
            VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": From media channel at m-line '" << lineIndex
                         << "' is not valid.";
            return false;
        }
        const std::int32_t type = connection->GetMediaType();
        if (type != media::eMEDIA_TYPE_AUDIO && type != media::eMEDIA_TYPE_VIDEO &&
            type != media::eMEDIA_TYPE_PRESENTATION_VIDEO) {
            VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": From media channel at m-line '" << lineIndex
                         << "' is not supported. Not adding SRTP information to it.";
            continue;
        }
        std::vector<media::CMediaAddressGroup> active;
        connection->GetActiveMediaAddressGroup(active);
        // A locally disabled connection is passed over only if it also has no active address
        // group; with one, it still gets its keys.
        if (connection->IsDisabledLocally() && active.empty()) {
            VT_LOG_DEBUG << Prefix{m_nCallId, kOperation}
                         << ": Not adding SRTP information to the disabled media connection object. m-line index = "
                         << lineIndex;
            continue;
        }
        if (offer) {
            if (AddOfferCapabilities(connection->GetLocalCapabilities(), lineIndex)) {
                ++m_nTransportCapability;
                // An enforced offer puts the secure profile into the m-line itself. Otherwise the
                // m-line stays plain RTP/AVP and SRTP is carried only by the potential
                // configurations, so a peer that doesn't know them can still accept the call.
                connection->SetMediaProtocol(m_ePolicy == eMEDIA_ENCRYPTION_ENFORCED ? media::eMEDIA_PROTOCOL_RTP_SAVP
                                                                                     : media::eMEDIA_PROTOCOL_RTP_AVP);
                any = true;
            }
        } else if (AddSRTPCapabilitiesBasedOnIncomingOffer(connection->GetRemoteCapabilities(),
                                                           connection->GetLocalCapabilities(), lineIndex)) {
            ++m_nTransportCapability;
            any = true;
        }
    }
    return any;
}

// Makes a new offer that holds just the given suite, without checking it against the enabled ones.
// The two overloads differ only in bool against integer, so the literal true below selects the
// other one and does not recurse.
bool CSDPSRTPHandler::AddSRTPCapabilities(media::CMediaSession& session, std::int32_t suite)
{
    m_nSingleSuite = suite;
    for (media::CMediaConnection* connection : session.GetMediaConnections()) {
        // AddOfferCapabilities only appends, so the earlier configurations have to be removed
        // first or they would be offered beside the single suite.
        connection->GetLocalCapabilities().ResetSRTPCapabilities();
    }
    const bool added = AddSRTPCapabilities(session, true);
    // 0 means no restriction; leaving the suite set would narrow later offers as well.
    m_nSingleSuite = 0;
    return added;
}

bool CSDPSRTPHandler::AddOfferCapabilities(media::CMediaCapabilities& local, std::int32_t lineIndex)
{
    std::vector<std::int32_t> suites;
    if (m_nSingleSuite != 0) {
        suites.push_back(m_nSingleSuite);
    } else {
        // The order comes from kSuiteOrder, not from the enabled list: with 1 and 3 enabled, 3 is
        // offered before 1.
        for (std::int32_t suite : kSuiteOrder) {
            if (IsEnabled(suite)) {
                suites.push_back(suite);
            }
        }
        // If no listed suite is enabled, the offer falls back to these two instead of going out
        // without any. The answering side has no such fallback.
        if (suites.empty()) {
            suites = {media::eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, media::eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32};
        }
    }
    const bool enforced = m_ePolicy == eMEDIA_ENCRYPTION_ENFORCED;
    for (std::size_t position = 1; position <= suites.size(); ++position) {
        const std::int32_t suite = suites[position - 1];
        // Each suite gets a configuration of its own. An enforced offer is written as plain m-line
        // crypto, where the -1 values mean that no capability index applies; otherwise position is
        // the configuration number and points to this line's transport index.
        media::CCapabilityConfig config = enforced
                                              ? media::CCapabilityConfig(media::eSDP_CONFIG_MLINE_SRTP, -1, -1,
                                                                         media::eMEDIA_PROTOCOL_RTP_SAVP)
                                              : media::CCapabilityConfig(media::eSDP_CONFIG_POTENTIAL,
                                                                         static_cast<std::int32_t>(position),
                                                                         m_nTransportCapability,
                                                                         media::eMEDIA_PROTOCOL_RTP_SAVP);
        const media::CKeyInfo* key = GetKey(suite, lineIndex);
        if (!key) {
            VT_LOG_ERROR << Prefix{m_nCallId, "AddSRTPCapabilities"} << ": Unable to retrieve local key info";
            return false;
        }
        media::CCryptoInfo crypto;
        // The shared counter moves only when capability attributes are used. The index taken here
        // is added to the configuration below, which links the two.
        crypto.m_nAcapIndex = enforced ? -1 : m_nAttributeCapability++;
        crypto.m_nCryptoSuite = suite;
        crypto.m_unSessionParameters =
            m_bSRTCPEnabled ? media::eCRYPTO_SESSION_PARAM_NONE : media::eCRYPTO_SESSION_PARAM_UNENCRYPTED_SRTCP;
        crypto.m_nTag = static_cast<std::int32_t>(position);
        crypto.AddKey(*key);
        if (!enforced) {
            config.AddAttributeIndex(crypto.m_nAcapIndex);
        }
        config.AddCrypto(crypto);
        local.AddSRTPCapabilityConfig(config);
    }
    return true;
}

bool CSDPSRTPHandler::AddSRTPCapabilitiesBasedOnIncomingOffer(const media::CMediaCapabilities& remote,
                                                              media::CMediaCapabilities& local, std::int32_t lineIndex)
{
    constexpr const char* kOperation = "AddSRTPCapabilitiesBasedOnIncomingOffer";
    const auto& configs = remote.GetSRTPCapabilityConfigs();
    if (configs.empty()) {
        local.ResetSRTPCapabilities();
        VT_LOG_DEBUG << Prefix{m_nCallId, kOperation}
                     << ": There is no remote cap neg capabilities. Skipping cap neg generation.";
        return false;
    }
    // The first configuration holding the best enabled suite (3 is taken at once), with its best crypto.
    const media::CCapabilityConfig* chosen = nullptr;
    const media::CCryptoInfo* chosenCrypto = nullptr;
    std::size_t chosenRank = 4;
    for (const media::CCapabilityConfig& config : configs) {
        // Only configurations for RTP/SAVP can be answered; others are passed over even if they
        // hold an enabled suite.
        if (config.GetMediaProtocol() != media::eMEDIA_PROTOCOL_RTP_SAVP) {
            continue;
        }
        const media::CCryptoInfo* best = nullptr;
        std::size_t bestRank = 4;
        for (const media::CCryptoInfo& crypto : config.GetCryptos()) {
            const std::size_t rank = RankOf(crypto.m_nCryptoSuite);
            // The strict comparison keeps the earlier entry on a tie. If the first configuration
            // offers only suite 1 and the second only suite 4, rank 2 is held first and then
            // replaced by rank 1, so the second is chosen, provided both suites are enabled.
            if (rank < bestRank && IsEnabled(crypto.m_nCryptoSuite) && IsAcceptable(crypto)) {
                best = &crypto;
                bestRank = rank;
            }
        }
        if (best && bestRank < chosenRank) {
            chosen = &config;
            chosenCrypto = best;
            chosenRank = bestRank;
            if (bestRank == 0) {
                break;
            }
        }
    }
    if (!chosen) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Selected config is not valid";
        local.ResetSRTPCapabilities();
        return false;
    }
    media::CCapabilityConfig answer(chosen->GetType(), chosen->GetConfigNumber(), chosen->GetTransportIndex(),
                                    chosen->GetMediaProtocol());
    answer.SetAttributeIndices(chosen->GetAttributeIndices());
    // A single configuration that came straight from the m-line is answered without naming a
    // configuration. In other cases the answer is marked as the actual configuration and repeats
    // the number and indexes of the chosen one.
    const bool plainOffer = configs.size() == 1 && chosen->GetType() == media::eSDP_CONFIG_MLINE_SRTP;
    answer.SetType(plainOffer ? media::eSDP_CONFIG_ANSWER_NO_ACFG : media::eSDP_CONFIG_ACTUAL);
    // Only the chosen crypto is answered, with this side's key and its own session parameters.
    media::CCryptoInfo crypto = *chosenCrypto;
    // The offered keys are replaced below, but a crypto that came without one is still refused.
    if (crypto.m_Keys.empty()) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Invalid crypto or key list";
        return false;
    }
    const media::CKeyInfo* key = GetKey(crypto.m_nCryptoSuite, lineIndex);
    if (!key) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Unable to retrieve local key info";
        return false;
    }
    // Replaces all offered keys with the one local key. Tag, suite and session parameters stay as
    // offered, because the answer must refer to the crypto it accepts.
    crypto.m_Keys.assign(1, *key);
    answer.AddCrypto(crypto);
    // Cleared only once the local key is at hand, so a failure to get one leaves the previous
    // local capabilities in place.
    local.ResetSRTPCapabilities();
    local.AddSRTPCapabilityConfig(answer);
    return true;
}

const media::CKeyInfo* CSDPSRTPHandler::GetKey(std::int32_t suite, std::int32_t lineIndex)
{
    constexpr const char* kOperation = "GetKey";
    const char* name = media::CCryptoInfo::GetCryptoSuiteString(suite);
    if (lineIndex < 1 || *name == 0) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Invalid search key created. Unable to return a local key";
        return nullptr;
    }
    const std::string text = std::string(name) + "_" + std::to_string(lineIndex);
    const auto found = m_Keys.find(text);
    if (found != m_Keys.end()) {
        VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": Returning existing keyinfo for crypto-suite hash key "
                     << text;
        return found->second.get();
    }
    VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": Generating new keyinfo for crypto-suite hash key " << text;
    const std::size_t keyLength = media::CCryptoInfo::GetMasterKeyLengthFromCryptoSuite(suite);
    if (keyLength == 0) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Invalid key length";
        return nullptr;
    }
    CSecureString key;
    CSecureString salt;
    key.Resize(keyLength);
    salt.Resize(kSaltLength);
    // Key and salt are drawn separately, and nothing is stored until both succeed. A failed call
    // therefore leaves no half-made entry, and the next call tries again.
    if (!GetRandomKey(reinterpret_cast<std::uint8_t*>(key.data()), keyLength)) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Unable to generate random key for master key";
        return nullptr;
    }
    if (!GetRandomKey(reinterpret_cast<std::uint8_t*>(salt.data()), kSaltLength)) {
        VT_LOG_ERROR << Prefix{m_nCallId, kOperation} << ": Unable to generate random key for master salt";
        return nullptr;
    }
    auto info = std::make_unique<media::CKeyInfo>(reinterpret_cast<const std::uint8_t*>(key.data()), keyLength,
                                                  reinterpret_cast<const std::uint8_t*>(salt.data()), kSaltLength, 0,
                                                  0, 0, 0);
    // The plain pointer has to be taken before the move, which leaves info empty.
    const media::CKeyInfo* kept = info.get();
    m_Keys.emplace(text, std::move(info));
    return kept;
}

// Refuses a null buffer or zero length before asking the platform for random bytes. On false the
// buffer's content must not be used as key material; GetKey gives up in that case.
bool CSDPSRTPHandler::GetRandomKey(std::uint8_t* buffer, std::size_t length)
{
    if (!buffer || length == 0) {
        VT_LOG_ERROR << Prefix{m_nCallId, "GetRandomKey"} << ": Input key buffer or key size is invalid.";
        return false;
    }
    if (!SecureRandomGetBytes(buffer, static_cast<std::uint32_t>(length))) {
        VT_LOG_ERROR << Prefix{m_nCallId, "GetRandomKey"} << ": Unable to generate a random key.";
        return false;
    }
    return true;
}

}  // namespace vantorkit
