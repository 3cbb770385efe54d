// Media connections: one stream of a session (audio, main or presentation
// video, application, BFCP, image or text) with its address alternatives, the
// capabilities of both sides, its direction and its security settings.
//
// A connection is a value the session owns; clone() copies it whole. Each side
// keeps its own fields: what this side offers (local capabilities, the local
// addresses of the groups, the local direction, the local disabled mark) and
// what the peer said (remote capabilities, remote addresses, remote direction,
// the remote disabled mark, the peer's fingerprint).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pellumar/BFCPAttributes.h"
#include "platform/pellumar/Channel.h"
#include "platform/pellumar/Crypto.h"
#include "platform/pellumar/MediaAddressGroup.h"
#include "platform/pellumar/MediaCapabilities.h"
#include "platform/pellumar/MediaCapacityLimitMediator.h"
#include "platform/pellumar/MediaDetails.h"
#include "platform/pellumar/MediaState.h"
#include "platform/pellumar/MediaTypes.h"
#include "platform/pellumar/RTCPFeedback.h"

namespace vantorkit::media {

class CMediaConnection {
public:
    CMediaConnection(std::int32_t mediaType, std::int32_t protocol, std::int32_t mediaDescriptionIndex);
    virtual ~CMediaConnection() = default;
    CMediaConnection& operator=(const CMediaConnection&) = delete;

    virtual std::unique_ptr<CMediaConnection> clone() const;

    static constexpr std::int32_t GetInvalidChannelId() { return CChannel::kInvalidChannelId; }
    static const char* GetMediaProtocolStr(std::int32_t protocol) { return media::GetMediaProtocolStr(protocol); }

    std::int32_t GetMediaType() const { return m_nMediaType; }
    void SetMediaType(std::int32_t type) { m_nMediaType = type; }
    std::int32_t GetMediaProtocol() const { return m_nMediaProtocol; }
    void SetMediaProtocol(std::int32_t protocol) { m_nMediaProtocol = protocol; }
    // Position of the connection's (first) m-line; negative until assigned.
    std::int32_t GetMediaDescriptionIndex() const { return m_nMediaDescriptionIndex; }
    void SetMediaDescriptionIndex(std::int32_t index) { m_nMediaDescriptionIndex = index; }

    // Address alternatives.
    std::vector<CMediaAddressGroup>& GetMediaAddressGroups() { return m_Groups; }
    const std::vector<CMediaAddressGroup>& GetMediaAddressGroups() const { return m_Groups; }
    void SetMediaAddressGroups(std::vector<CMediaAddressGroup> groups) { m_Groups = std::move(groups); }
    void AddMediaAddressGroup(const CMediaAddressGroup& group) { m_Groups.push_back(group); }
    // Fills the list with copies of the enabled groups.
    void GetActiveMediaAddressGroup(std::vector<CMediaAddressGroup>& groups) const;
    // The group with the mid (an empty mid matches a group without one), or null.
    CMediaAddressGroup* GetMediaAddressGroupFromMID(const std::string& mid);
    CMediaAddressGroup* GetMediaAddressGroupByLineIndex(std::int32_t lineIndex);

    CMediaCapabilities& GetLocalCapabilities() { return m_LocalCapabilities; }
    const CMediaCapabilities& GetLocalCapabilities() const { return m_LocalCapabilities; }
    CMediaCapabilities& GetRemoteCapabilities() { return m_RemoteCapabilities; }
    const CMediaCapabilities& GetRemoteCapabilities() const { return m_RemoteCapabilities; }
    bool HasLocalSRTPCapabilities() const { return m_LocalCapabilities.HasSRTPCapabilities(); }

    CMediaState& GetMediaState() { return m_MediaState; }
    const CMediaState& GetMediaState() const { return m_MediaState; }
    void SetMediaState(std::int32_t direction) { m_MediaState.SetLocalDirection(direction); }
    void SetMediaState(const CMediaState& state) { m_MediaState = state; }
    void SetRemoteMediaState(std::int32_t direction) { m_MediaState.SetRemoteDirection(direction); }

    // Disabled locally: this side offers or answers the stream with port 0.
    bool IsDisabledLocally() const { return m_bDisabledLocally; }
    bool IsDisabledRemotely() const { return m_bDisabledRemotely; }
    void SetDisabledLocally(bool disabled) { m_bDisabledLocally = disabled; }
    void SetDisabledRemotely(bool disabled) { m_bDisabledRemotely = disabled; }
    // Disabled locally, with the local port of every group 0.
    void Disable();
    // 1 while disabled locally, else 0.
    std::int32_t GetStatus() const { return m_bDisabledLocally ? 1 : 0; }

    // The peer's address of the first enabled group (of the first group when
    // none is enabled) is missing, unspecified or has port 0.
    bool HasNullRemoteIP() const;

    // TLS media and DTLS-style identity: this side's certificate and its SHA-256
    // fingerprint, and the fingerprint the peer announced.
    const std::string& GetFingerprint() const { return m_sFingerprint; }
    void SetFingerprint(const std::string& fingerprint) { m_sFingerprint = fingerprint; }
    const std::string& GetRemoteFingerprint() const { return m_sRemoteFingerprint; }
    void SetRemoteFingerprint(const std::string& fingerprint) { m_sRemoteFingerprint = fingerprint; }
    const std::string& GetLocalCertificate() const { return m_sLocalCertificate; }
    void SetLocalCertificate(const std::string& certificate) { m_sLocalCertificate = certificate; }
    const std::string& GetLocalPrivateKey() const { return m_sLocalPrivateKey; }
    void SetLocalPrivateKey(const std::string& key) { m_sLocalPrivateKey = key; }
    bool IsTunneled() const { return m_bTunneled; }
    void SetTunneled(bool tunneled) { m_bTunneled = tunneled; }
    std::uint8_t GetRtcpMux() const { return m_ucRtcpMux; }
    void SetRtcpMux(std::uint8_t on) { m_ucRtcpMux = on; }

    // What the engine negotiated while it runs the connection.
    const std::optional<CDTMFInfo>& GetDTMFInfo() const { return m_DTMFInfo; }
    void SetDTMFInfo(const CDTMFInfo& info) { m_DTMFInfo = info; }
    const std::optional<CVoIPInfo>& GetVoIPInfo() const { return m_VoIPInfo; }
    void SetVoIPInfo(const CVoIPInfo& info) { m_VoIPInfo = info; }
    const std::optional<CCryptoInfo>& GetCryptoInfo() const { return m_CryptoInfo; }
    void SetCryptoInfo(const CCryptoInfo& info) { m_CryptoInfo = info; }

    // This side's part of another connection: protocol, local capabilities,
    // direction, disabled mark, the local addresses, mids, flags and line
    // indices of the groups (by mid, else by position; extra ones appended),
    // certificate fields, tunnelling and rtcp-mux.
    virtual void TakeLocalInformation(const CMediaConnection& from);
    // The peer's part of a connection read from its SDP: remote capabilities,
    // remote direction, the remote disabled mark (its disabled mark), the peer's
    // fingerprint and, for an offer, the protocol.
    virtual void TakeRemoteInformation(const CMediaConnection& from, bool isOffer);
    // Type, index, protocol and the peer's part equal.
    virtual bool IsRemoteInformationEqual(const CMediaConnection& other) const;

    // Several lines; no key material.
    virtual std::string ToString() const;

protected:
    CMediaConnection(const CMediaConnection&) = default;

private:
    std::int32_t m_nMediaType;
    std::int32_t m_nMediaProtocol;
    std::int32_t m_nMediaDescriptionIndex;
    std::vector<CMediaAddressGroup> m_Groups;
    CMediaCapabilities m_LocalCapabilities;
    CMediaCapabilities m_RemoteCapabilities;
    CMediaState m_MediaState;
    bool m_bDisabledLocally = false;
    bool m_bDisabledRemotely = false;
    std::string m_sFingerprint;
    std::string m_sRemoteFingerprint;
    std::string m_sLocalCertificate;
    std::string m_sLocalPrivateKey;
    bool m_bTunneled = false;
    std::uint8_t m_ucRtcpMux = 0;
    std::optional<CDTMFInfo> m_DTMFInfo;
    std::optional<CVoIPInfo> m_VoIPInfo;
    std::optional<CCryptoInfo> m_CryptoInfo;
};

using MediaConnectionPtr = std::unique_ptr<CMediaConnection>;

class CAudioConnection : public CMediaConnection {
public:
    CAudioConnection(std::int32_t protocol, std::int32_t mediaDescriptionIndex);

    std::unique_ptr<CMediaConnection> clone() const override;
    void TakeRemoteInformation(const CMediaConnection& from, bool isOffer) override;
    std::string ToString() const override;

    // The peer's activetalker value was 0.
    bool GetOldActiveTalker() const { return m_bOldActiveTalker; }
    void SetOldActiveTalker(bool on) { m_bOldActiveTalker = on; }
    bool GetConnectivityCheckRequired() const { return m_bConnectivityCheckRequired; }
    void SetConnectivityCheckRequired(bool on) { m_bConnectivityCheckRequired = on; }
    // Packet times in milliseconds (20, 10 and 60 at first).
    std::int32_t GetPacketTime() const { return m_nPacketTime; }
    void SetPacketTime(std::int32_t ms) { m_nPacketTime = ms; }
    std::int32_t GetMinPacketTime() const { return m_nMinPacketTime; }
    void SetMinPacketTime(std::int32_t ms) { m_nMinPacketTime = ms; }
    std::int32_t GetMaxPacketTime() const { return m_nMaxPacketTime; }
    void SetMaxPacketTime(std::int32_t ms) { m_nMaxPacketTime = ms; }

protected:
    CAudioConnection(const CAudioConnection&) = default;

private:
    bool m_bOldActiveTalker = false;
    bool m_bConnectivityCheckRequired = false;
    std::int32_t m_nPacketTime = 20;
    std::int32_t m_nMinPacketTime = 10;
    std::int32_t m_nMaxPacketTime = 60;
};

// Main (type 2) or presentation (type 16) video.
class CVideoConnection : public CMediaConnection {
public:
    CVideoConnection(std::int32_t mediaType, std::int32_t protocol, std::int32_t mediaDescriptionIndex);

    std::unique_ptr<CMediaConnection> clone() const override;
    void TakeLocalInformation(const CMediaConnection& from) override;
    void TakeRemoteInformation(const CMediaConnection& from, bool isOffer) override;
    bool IsRemoteInformationEqual(const CMediaConnection& other) const override;
    std::string ToString() const override;

    std::uint32_t GetBandwidth() const { return m_unBandwidthKbps; }  // kbit/s
    // Bits per second.
    virtual void SetBandwidth(std::uint32_t bitsPerSecond) { m_unBandwidthKbps = bitsPerSecond / 1000; }

    // Content: negative none, 0 the source ("main"), N > 0 window N.
    std::int32_t GetContent() const { return m_nContent; }
    void SetContent(std::int32_t content) { m_nContent = content; }
    std::int32_t GetContentGroup() const { return m_nContentGroup; }
    void SetContentGroup(std::int32_t group) { m_nContentGroup = group; }
    std::int32_t GetBandwidthLimit() const { return m_nBandwidthLimit; }
    void SetBandwidthLimit(std::int32_t limit) { m_nBandwidthLimit = limit; }
    std::int32_t GetVSRank() const { return m_nVSRank; }
    void SetVSRank(std::int32_t rank) { m_nVSRank = rank; }

    const CVideoChannel& GetVideoChannel() const { return m_VideoChannel; }
    CVideoChannel& GetVideoChannel() { return m_VideoChannel; }
    // A copy of the channel; with keepNegotiated the negotiated direction this
    // connection's channel already has stays. A connection that has no direction
    // yet takes the one an enabled channel asks for.
    void SetVideoChannel(const CVideoChannel& channel, bool keepNegotiated);
    std::int32_t GetChannelId() const { return m_VideoChannel.m_nChannelId; }

    std::int32_t GetResolution() const { return m_nResolution; }
    void SetResolution(std::int32_t resolution) { m_nResolution = resolution; }
    std::uint32_t GetFrameRate() const { return m_unFrameRate; }
    void SetFrameRate(std::uint32_t fps) { m_unFrameRate = fps; }
    // 2 while the engine transmits the stream, else 0.
    std::int32_t GetTxState() const { return m_nTxState; }
    void SetTxState(std::int32_t state) { m_nTxState = state; }

    const std::vector<sRTCPFbAttr>& GetRtcpFeedbackList() const { return m_RtcpFeedback; }
    void UpdateRtcpFeedbackList(std::vector<sRTCPFbAttr> list) { m_RtcpFeedback = std::move(list); }
    // Key-frame request modes: bit 0 "nack pli", bit 1 "ccm fir"; added for all payload types ("*").
    void AddRtcpFeedbackMode(std::int32_t keyFrameRequestMode);
    // "ccm tmmbr" for each payload type of the list (-1 is "*") when supported.
    void AddSupportTMMBR(bool supported, const std::vector<std::int32_t>& payloadTypes);

    const std::shared_ptr<CMediaCapacityLimitMediator>& GetMediaCapacityLimitMediator() const { return m_pMediator; }
    void SetMediaCapacityLimitMediator(std::shared_ptr<CMediaCapacityLimitMediator> mediator)
    {
        m_pMediator = std::move(mediator);
    }

    // The local direction from the channel: its requested direction while it is
    // enabled, inactive when it is not. The channel's negotiated direction follows.
    void UpdateMediaStateFromChannelInfo();
    // The direction of another connection; with the flag also its channel's directions.
    void UpdateMediaStateFromVideoConnection(const CVideoConnection& from, bool withChannel);

protected:
    CVideoConnection(const CVideoConnection&) = default;

private:
    std::uint32_t m_unBandwidthKbps = 0;
    std::int32_t m_nContent = -1;
    std::int32_t m_nContentGroup = 0;
    std::int32_t m_nBandwidthLimit = 0;
    std::int32_t m_nVSRank = 0;
    CVideoChannel m_VideoChannel;
    std::int32_t m_nResolution = eVIDEO_RESOLUTION_720P;
    std::uint32_t m_unFrameRate = 0;
    std::int32_t m_nTxState = 0;
    std::vector<sRTCPFbAttr> m_RtcpFeedback;
    std::shared_ptr<CMediaCapacityLimitMediator> m_pMediator;
};

class CApplicationConnection : public CMediaConnection {
public:
    CApplicationConnection(std::int32_t protocol, std::int32_t mediaDescriptionIndex);
    std::unique_ptr<CMediaConnection> clone() const override;

protected:
    CApplicationConnection(const CApplicationConnection&) = default;
};

class CTextConnection : public CMediaConnection {
public:
    CTextConnection(std::int32_t protocol, std::int32_t mediaDescriptionIndex);
    std::unique_ptr<CMediaConnection> clone() const override;

protected:
    CTextConnection(const CTextConnection&) = default;
};

class CImageConnection : public CMediaConnection {
public:
    CImageConnection(std::int32_t protocol, std::int32_t mediaDescriptionIndex);
    std::unique_ptr<CMediaConnection> clone() const override;

protected:
    CImageConnection(const CImageConnection&) = default;
};

class CBFCPConnection : public CMediaConnection {
public:
    CBFCPConnection(std::int32_t protocol, std::int32_t mediaDescriptionIndex);

    std::unique_ptr<CMediaConnection> clone() const override;
    void TakeLocalInformation(const CMediaConnection& from) override;
    void TakeRemoteInformation(const CMediaConnection& from, bool isOffer) override;
    bool IsRemoteInformationEqual(const CMediaConnection& other) const override;
    std::string ToString() const override;

    CBFCPAttributes& GetLocalBFCPAttributes() { return m_LocalAttributes; }
    const CBFCPAttributes& GetLocalBFCPAttributes() const { return m_LocalAttributes; }
    CBFCPAttributes& GetRemoteBFCPAttributes() { return m_RemoteAttributes; }
    const CBFCPAttributes& GetRemoteBFCPAttributes() const { return m_RemoteAttributes; }

    const CBFCPChannel& GetBFCPChannel() const { return m_Channel; }
    // A copy of the channel; with keepNegotiated the negotiated direction stays.
    void SetBFCPChannel(const CBFCPChannel& channel, bool keepNegotiated);
    std::int32_t GetChannelId() const { return m_Channel.m_nChannelId; }

protected:
    CBFCPConnection(const CBFCPConnection&) = default;

private:
    CBFCPAttributes m_LocalAttributes;
    CBFCPAttributes m_RemoteAttributes;
    CBFCPChannel m_Channel;
};

// A new connection of the type's class (presentation video is a video
// connection); null for a type without one.
MediaConnectionPtr CreateConnectionOfType(std::int32_t mediaType, std::int32_t protocol,
                                          std::int32_t mediaDescriptionIndex);

}  // namespace vantorkit::media
