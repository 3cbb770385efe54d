// CSDP: the converter between a media session of the media framework and SDP
// text. One CSDP serves one write or one read: FormatSDP fills the SIP
// library's SDP model from the session and has the library's writer print it;
// ParseSDP walks a parsed SDP body and fills the session with what the peer
// described. Core thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pellumar/TransportAddress.h"

namespace com::norvane::sip {
class Codec;
class MediaDescription;
class SessionDescription;
class _Message;
struct Connection;
}  // namespace com::norvane::sip

namespace vantorkit {

namespace media {
class CAudioConnection;
class CBFCPConnection;
class CCapabilityConfig;
class CCryptoInfo;
class CFECFormat;
class CH263Format;
class CH264Format;
class CH264SVCFormat;
class CMediaConnection;
class CMediaFormat;
class CMediaSession;
class COPUSFormat;
class CVideoConnection;
struct CMediaAddressGroup;
}  // namespace media

enum etSDPType : std::int32_t {
    eSDP_TYPE_OFFER = 0,
    eSDP_TYPE_ANSWER = 1,
};

// What FormatSDP writes besides the media: the "activetalker" attribute, the
// multi-stream video attribute and the group lines. Every caller sets all three.
struct CSDPFormatOptions {
    bool m_bActiveTalker = true;
    bool m_bMultipleVideoStream = true;
    bool m_bGroupLines = true;
};

class CSDP {
public:
    // One "a=group" line as read: its semantics and mids.
    struct CGroup {
        std::string m_sSemantics;
        std::vector<std::string> m_Mids;
    };

    CSDP(std::int32_t sdpType, bool keepDisabledMediaAttributes, bool parseCodecParameters,
         std::uint32_t activeTalker);
    virtual ~CSDP();
    CSDP(const CSDP&) = delete;
    CSDP& operator=(const CSDP&) = delete;

    // The session as SDP text; false with an empty text when the writer fails.
    bool FormatSDP(media::CMediaSession& session, std::string& text, CSDPFormatOptions options = {});

    // Reads the message's SDP body into the session: for an offer the session
    // is empty and every m-line makes a connection; for an answer it holds the
    // connections of this side's offer, which the m-lines complete. False when
    // the message has no SDP body or the SDP cannot be used.
    bool ParseSDP(const com::norvane::sip::_Message& message, media::CMediaSession& session);
    // The mids the session's connections already use, one group entry per connection.
    void SeedGroupsFromSession(const media::CMediaSession& session);
    // One m-line of a written session: the position of its connection among
    // the session's connections and its media-line index.
    struct CMediaLine {
        std::size_t m_unConnection;
        std::int32_t m_nIndex;
    };
    // The m-lines FormatSDP writes a session as, in order: for each index from
    // 0 to the number of media address groups - 1, the first connection with a
    // group at that index; an index no group holds gives no line.
    static std::vector<CMediaLine> GetMediaLines(const media::CMediaSession& session);
    // The media protocol of an SDP transport index; 0 for one not supported.
    static std::int32_t ConvertMediaProtocol(std::uint32_t transport);
    // The media framework's codec type of a parsed codec.
    static std::int32_t GetCodecType(const com::norvane::sip::Codec& codec);

    void SetMultipleVideoStreamAnswer(bool on) { m_bMultipleVideoStreamAnswer = on; }
    void SetConnectivityCheckSupported(bool on) { m_bConnectivityCheckSupported = on; }
    void SetAddressPreference(std::int32_t mode) { m_eAddressPreference = mode; }
    void SetUnspecifiedAddressForInactiveVideo(bool on) { m_bUnspecifiedAddressForInactiveVideo = on; }
    void SetRtcpMuxEnabled(bool on) { m_bRtcpMuxEnabled = on; }
    const std::vector<CGroup>& GetGroups() const { return m_Groups; }

private:
    using SessionDescription = com::norvane::sip::SessionDescription;
    using MediaDescription = com::norvane::sip::MediaDescription;
    using SdpConnection = com::norvane::sip::Connection;

    using Codec = com::norvane::sip::Codec;
    struct CTransportCapability {
        std::int32_t m_nIndex;
        std::int32_t m_nProtocol;
    };
    using ConfigList = std::vector<media::CCapabilityConfig>;
    using TransportList = std::vector<CTransportCapability>;

    // Reading: the session level and the matching of m-lines (ParseSDP).
    bool ParseSDPInternal(media::CMediaSession& session, const SessionDescription& sdp);
    bool ParseOriginLine(media::CMediaSession& session, const SessionDescription& sdp);
    bool ParseSessionBandwidth(media::CMediaSession& session, const SessionDescription& sdp);
    bool ParseGroupLines(std::vector<CGroup>& groups, const SessionDescription& sdp);
    bool IsDuplicateEntryInGroupLine(const std::vector<CGroup>& groups);
    media::CMediaConnection* GetConnectionFromGroup(const std::string& mid, const media::CMediaSession& session);
    bool IsValidGroupingScheme(const std::vector<CGroup>& groups, const media::CMediaSession& session,
                               const std::vector<std::string>& mids, std::size_t mediaCount);
    // One m-line of a kind; false aborts the reading.
    bool ReadMediaLine(media::CMediaSession& session, const SessionDescription& sdp, const MediaDescription& media,
                       std::int32_t lineIndex, std::int32_t protocol, media::CMediaConnection* connection,
                       std::int32_t& counter);

    // Reading: one m-line into its connection.
    bool ParseAudioLine(media::CMediaConnection& connection, const MediaDescription& media, std::int32_t lineIndex);
    bool ParseVideoLine(media::CMediaConnection& connection, const MediaDescription& media, std::int32_t lineIndex);
    bool ParseApplicationLine(media::CMediaConnection& connection, const MediaDescription& media,
                              std::int32_t lineIndex);
    bool ParseBFCPLine(media::CMediaConnection& connection, const MediaDescription& media, std::int32_t lineIndex);
    bool ParseImageLine(media::CMediaConnection& connection, const MediaDescription& media, std::int32_t lineIndex);
    bool ParseTextLine(media::CMediaConnection& connection, const MediaDescription& media, std::int32_t lineIndex);
    // The peer's address record of an m-line; false when an audio, image or text
    // line has no address at all (kind names the line in the log).
    bool BuildAddressRecord(const MediaDescription& media, std::int32_t lineIndex, const char* operation,
                            const char* kind, bool needsAddress, media::CMediaAddressGroup& record);
    void MergeAddressRecord(media::CMediaConnection& connection, const media::CMediaAddressGroup& record,
                            bool video);
    void SetOpusProfileMode(const Codec& codec, media::COPUSFormat& format);

    // Reading: capability negotiation and crypto.
    bool ParseCapNegParameters(media::CMediaConnection& connection, const MediaDescription& media);
    bool ParseCapNegTCapLines(TransportList& transports, const MediaDescription& media);
    bool ParseCapNegTCapLine(const std::string& value, TransportList& transports);
    bool ParseCapNegPCfgLines(ConfigList& configs, const TransportList& transports, const MediaDescription& media);
    bool ParseCapNegACfgLine(ConfigList& configs, const ConfigList& offered, const MediaDescription& media);
    bool ParseCapNegCfgLine(const std::string& value, ConfigList& configs, std::int32_t type,
                            const TransportList* transports);
    bool ParseCapNegCryptoLines(ConfigList& configs, const MediaDescription& media, bool plain);
    bool ParseCryptoLine(media::CCryptoInfo& crypto, const std::string& text);
    bool AddCryptoToCapabilityConfigs(const media::CCryptoInfo& crypto, ConfigList& configs, bool restrict);

    // Reading: codec parameters, RTCP feedback and content.
    bool ParseH264Parameters(const Codec& codec, media::CH264Format& format, bool disabled);
    bool ParseH264SVCParameters(const Codec& codec, media::CH264SVCFormat& format, bool disabled);
    bool ParseH263Parameters(const Codec& codec, media::CH263Format& format, bool disabled);
    bool ParseFECParameters(const Codec& codec, media::CFECFormat& format, bool disabled);
    bool ParseRTCPFeedbackAttributes(media::CVideoConnection& connection, const MediaDescription& media);
    bool ParseContentAttributes(media::CVideoConnection& connection, const MediaDescription& media);

    // Writing (the session to the SDP model).
    bool FormatSDPInternal(media::CMediaSession& session, SessionDescription& sdp, const CSDPFormatOptions& options);
    void SetOriginLine(const media::CMediaSession& session, SessionDescription& sdp);
    bool SetConnectionLine(const media::CTransportAddress& address, SdpConnection* connection);
    void SetUnspecifiedConnectionLine(MediaDescription& media, const media::CTransportAddress& address);
    void SetTimeLine(SessionDescription& sdp);
    void SetBandwidthLine(std::uint32_t value, SessionDescription& sdp);
    void SetMediaBandwidthLine(std::uint32_t value, MediaDescription& media);
    void AddGroupLines(const media::CMediaSession& session, SessionDescription& sdp);
    bool AddAudioLine(media::CMediaConnection& connection, SessionDescription& sdp, bool connectivityCheck,
                      const std::string& sessionHost, std::int32_t index);
    bool AddVideoLine(media::CMediaConnection& connection, const std::string& sessionHost, bool hasBFCP,
                      SessionDescription& sdp, bool multipleVideoStreams, std::int32_t index);
    bool AddApplicationLine(media::CMediaConnection& connection, SessionDescription& sdp, std::int32_t index);
    bool AddBFCPLine(media::CMediaConnection& connection, const std::string& sessionHost, SessionDescription& sdp);
    bool AddImageLine(media::CMediaConnection& connection, const std::string& sessionHost, SessionDescription& sdp,
                      std::int32_t index);
    bool AddTextLine(media::CMediaConnection& connection, const std::string& sessionHost, SessionDescription& sdp,
                     std::int32_t index);
    // A new m-line for the connection's group at the index (copied into group); null, logged, without one.
    MediaDescription* NewMediaLine(const media::CMediaConnection& connection, SessionDescription& sdp,
                                   std::int32_t index, const char* operation, const char* kind,
                                   const char* noMediaText, media::CMediaAddressGroup& group);
    // The image (T.38, format "t38") and text (T.140, the payload types) lines have no attributes.
    bool FillFaxOrTextLine(const media::CMediaConnection& connection, const media::CMediaAddressGroup& group,
                           const std::string& sessionHost, MediaDescription& media, bool text);
    void SetMediaProtocol(const media::CMediaConnection& connection, MediaDescription& media);
    void SetFormatText(const media::CMediaConnection& connection, MediaDescription& media, const char* ifNone);
    void SetDirection(const media::CMediaConnection& connection, MediaDescription& media);
    void AddAudioSDPAttributes(media::CMediaConnection& connection, const media::CMediaAddressGroup& group,
                               MediaDescription& media, bool connectivityCheck);
    void AddVideoSDPAttributes(media::CMediaConnection& connection, const media::CMediaAddressGroup& group,
                               MediaDescription& media, bool hasBFCP, bool multipleVideoStreams);
    void AddFingerprint(const media::CMediaConnection& connection, MediaDescription& media);

    // Codec format parameters.
    void AddAudioFormatAttributes(const media::CMediaConnection& connection, const media::CMediaFormat& format,
                                  MediaDescription& media);
    void AddVideoFormatAttributes(const media::CMediaFormat& format, MediaDescription& media);
    void AddOPUSParameters(const media::CMediaConnection& connection, const media::CMediaFormat& format,
                           MediaDescription& media);
    void AddH264Parameters(const media::CMediaFormat& format, std::vector<std::string>& parameters);
    void AddH264SVCParameters(const media::CMediaFormat& format, std::vector<std::string>& parameters);
    void AddH263Parameters(const media::CMediaFormat& format, std::vector<std::string>& parameters);
    void AddH261Parameters(const media::CMediaFormat& format, std::vector<std::string>& parameters);
    void AddFECParameters(const media::CMediaFormat& format, std::vector<std::string>& parameters);
    void AddFormatParameterLine(const std::vector<std::string>& parameters, MediaDescription& media,
                                const media::CMediaFormat& format);
    bool AddContentAttribute(const media::CVideoConnection& connection, MediaDescription& media);
    bool AddRTCPFeedbackAttributes(const media::CVideoConnection& connection, MediaDescription& media);

    // Capability negotiation and crypto attributes.
    bool AddCapNegAttributes(const media::CMediaConnection& connection, MediaDescription& media);
    bool AddCapNegTCapAttributes(const media::CMediaConnection& connection, MediaDescription& media);
    bool AddCapNegCryptoAttributes(const media::CMediaConnection& connection, MediaDescription& media);
    bool AddCapNegCfgAttributes(const media::CMediaConnection& connection, MediaDescription& media);

    media::CTransportAddress m_CommonAddress;
    std::int32_t m_eSDPType;
    bool m_bKeepDisabledMediaAttributes;
    bool m_bParseCodecParameters;
    bool m_bHasCommonAddress = true;
    bool m_bMultipleVideoStreamAnswer = false;
    bool m_bConnectivityCheckSupported = false;
    std::uint32_t m_nActiveTalker;
    std::int32_t m_eAddressPreference = 0;
    bool m_bUnspecifiedAddressForInactiveVideo = false;
    bool m_bRtcpMuxEnabled = false;
    std::vector<CGroup> m_Groups;
};

}  // namespace vantorkit
