// CSDP's reading side: the session-level lines of a received SDP and the
// matching of its m-lines to the connections of a media session.
#include <algorithm>
#include <set>

#include "base/StringUtils.h"
#include "platform/pellumar/MediaConnection.h"
#include "platform/pellumar/MediaSession.h"
#include "provider/sdp/SDP.h"
#include "provider/sdp/SDPInternal.h"
#include "sipmsg/Message.h"
#include "sipmsg/SdpKeywords.h"
#include "sipmsg/SessionDescription.h"

namespace vantorkit {

using namespace sdp_detail;

namespace {

namespace sip = com::norvane::sip;

constexpr char kMismatch[] = ": The type of media connection does not match what came in the SDP message: ";

// A null TextRef becomes an empty string, so callers test only for empty and can't tell an absent
// field from a blank one.
std::string TextOf(sip::TextRef text)
{
    return text.IsNull() ? std::string() : std::string(text.View());
}

// The connection of the kind, or null after the mismatch line.
template <class T>
T* CastConnection(media::CMediaConnection* connection, const char* expected)
{
    // The connection must not be null: after a failed cast the log line below still calls
    // GetMediaType on it. ReadMediaLine calls this only when a connection was matched to the
    // m-line.
    auto* typed = dynamic_cast<T*>(connection);
    if (!typed) {
        VT_LOG_ERROR << SdpMethod("ParseSDPInternal") << kMismatch << "Expected " << expected << ", but found "
                     << connection->GetMediaType();
    }
    return typed;
}

// A new connection of the type added to the session, or null after the log line.
template <class T>
T* AddNewConnection(media::CMediaSession& session, std::int32_t type, std::int32_t protocol, std::int32_t index,
                    const char* failure)
{
    // The kind is tested while the object is still held here, so on a failure the session gains no
    // connection. The later static_cast relies on AddMediaConnection handing back the object just
    // tested.
    media::MediaConnectionPtr created = session.CreateMediaConnection(type, protocol, index);
    if (!dynamic_cast<T*>(created.get())) {
        VT_LOG_ERROR << SdpMethod("ParseSDPInternal") << failure;
        return nullptr;
    }
    return static_cast<T*>(session.AddMediaConnection(std::move(created)));
}

}  // namespace

bool CSDP::ParseSDP(const com::norvane::sip::_Message& message, media::CMediaSession& session)
{
    // Without an SDP body the session is left untouched and the caller gets false, the same result
    // as for an SDP that fails to parse.
    const SessionDescription* sdp = message.GetSdpContent();
    if (!sdp) {
        VT_LOG_ERROR << SdpMethod("ParseSDP") << ": There is no SDP information in the message";
        return false;
    }
    return ParseSDPInternal(session, *sdp);
}

// Turns the mids that each connection's address groups already carry into one group per
// connection, so that GetConnectionFromGroup can later tie a new mid to a connection through a
// sibling. Address groups with mids "1", "" and "2" give the group {1, 2}; a connection without
// mids gives none. Groups are appended to m_Groups, which is not cleared first, and their leading
// semantics field stays unset.
void CSDP::SeedGroupsFromSession(const media::CMediaSession& session)
{
    for (const media::CMediaConnection* connection : session.GetMediaConnections()) {
        CGroup group;
        for (const media::CMediaAddressGroup& addressGroup : connection->GetMediaAddressGroups()) {
            if (!addressGroup.m_sMid.empty()) {
                group.m_Mids.push_back(addressGroup.m_sMid);
            }
        }
        if (!group.m_Mids.empty()) {
            m_Groups.push_back(std::move(group));
        }
    }
}

// Maps the parser's transport constants to the media layer's protocols. eMEDIA_PROTOCOL_NONE is
// the signal for an unmapped transport, on which ParseSDPInternal skips the whole m-line instead
// of failing.
std::int32_t CSDP::ConvertMediaProtocol(std::uint32_t transport)
{
    switch (transport) {
    case sip::kSdpTransportRtpAvp:
        return media::eMEDIA_PROTOCOL_RTP_AVP;
    case sip::kSdpTransportRtpSavp:
        return media::eMEDIA_PROTOCOL_RTP_SAVP;
    case sip::kSdpTransportRtpAvpf:
        return media::eMEDIA_PROTOCOL_RTP_AVPF;
    case sip::kSdpTransportRtpSavpf:
        return media::eMEDIA_PROTOCOL_RTP_SAVPF;
    case sip::kSdpTransportUdptl:
        return media::eMEDIA_PROTOCOL_UDPTL;
    case sip::kSdpTransportTcpBfcp:
        return media::eMEDIA_PROTOCOL_TCP_BFCP;
    case sip::kSdpTransportTlsBfcp:
        return media::eMEDIA_PROTOCOL_TLS_BFCP;
    case sip::kSdpTransportUdpBfcp:
        return media::eMEDIA_PROTOCOL_UDP_BFCP;
    case sip::kSdpTransportTlsRtpAvp:
        return media::eMEDIA_PROTOCOL_TLS_RTP_AVP;
    case sip::kSdpTransportTlsRtpSavp:
        return media::eMEDIA_PROTOCOL_TLS_RTP_SAVP;
    default:
        return media::eMEDIA_PROTOCOL_NONE;
    }
}

// Applies the session-level lines first, then walks the m-lines, then checks the grouping. Changes
// go straight into the session and into m_Groups, and nothing is rolled back: when a later step
// returns false, what earlier lines have set stays set.
bool CSDP::ParseSDPInternal(media::CMediaSession& session, const SessionDescription& sdp)
{
    if (!ParseOriginLine(session, sdp)) {
        VT_LOG_ERROR << SdpMethod("ParseSDPInternal") << ": Unable to parse o-line. Parsing aborted";
        return false;
    }
    // The result is ignored on purpose of the flow: an SDP without a bandwidth line is still
    // accepted, and the session's remote bitrate then stays as it was.
    ParseSessionBandwidth(session, sdp);

    // Only IP6 selects IPv6; any other address type, including an unset one, is handled as IPv4.
    const bool ipv6 = sdp.mConnection.mAddressType == sip::kSdpAddressIP6;
    session.SetAddressFamily(ipv6 ? media::eMEDIA_NETWORK_IPV6 : media::eMEDIA_NETWORK_IPV4);
    const std::string commonHost = TextOf(sdp.mConnection.mAddress.mHost);
    // The flag is written in both branches because this object may hold a common address from an
    // SDP read before. m_CommonAddress itself keeps its old value when no host came, so
    // m_bHasCommonAddress must be checked before it is used.
    if (!commonHost.empty()) {
        session.SetAddressText(commonHost);
        m_bHasCommonAddress = true;
        m_CommonAddress.SetNetworkType(ipv6 ? media::eMEDIA_NETWORK_IPV6 : media::eMEDIA_NETWORK_IPV4);
        m_CommonAddress = commonHost;
    } else {
        m_bHasCommonAddress = false;
        VT_LOG_DEBUG << SdpMethod("ParseSDPInternal")
                     << ": Common media address does not exist. Will fail if there is no audio m-line specific "
                        "media IP address.";
    }

    // -1 stands for a peer that did not send the attribute and is reported to the session too, so
    // a version set by an earlier SDP does not linger. The name is lowered before the comparison,
    // which makes the match case-insensitive.
    std::int32_t multipleVideoStreams = -1;
    for (int i = 0; i < sdp.mAttributes.Count(); ++i) {
        const auto* attribute = sdp.mAttributes.ItemAs<sip::AttributeField>(i);
        if (attribute && ToLower(TextOf(attribute->mName)) == "nv-mss-v1") {
            multipleVideoStreams = 1;
            break;
        }
    }
    session.SetRemoteMultipleVideoStreamSupportVersion(multipleVideoStreams);

    std::vector<CGroup> receivedGroups;
    const bool groupLines = ParseGroupLines(receivedGroups, sdp);
    if (groupLines) {
        // Runs before the merge below, so that a message rejected for repeated mids adds nothing
        // to m_Groups.
        if (IsDuplicateEntryInGroupLine(receivedGroups)) {
            VT_LOG_DEBUG << SdpMethod("ParseSDPInternal") << "Duplicate mids present. Parse failed";
            return false;
        }
        // A received group is added whole as soon as one of its mids is unknown. With {1} held and
        // {1, 2} received, mid 1 is known but 2 is not, so {1, 2} is appended next to {1}; looking
        // up 2 then leads to the connection that owns 1. The break keeps a group with several new
        // mids from being added more than once. A group whose mids are all known, or that has no
        // mids, is not added.
        for (const CGroup& group : receivedGroups) {
            for (const std::string& mid : group.m_Mids) {
                bool known = false;
                for (const CGroup& held : m_Groups) {
                    known = known || std::find(held.m_Mids.begin(), held.m_Mids.end(), mid) != held.m_Mids.end();
                }
                if (!known) {
                    m_Groups.push_back(group);
                    break;
                }
            }
        }
    } else {
        VT_LOG_DEBUG << SdpMethod("ParseSDPInternal") << "No group lines present";
    }

    std::vector<std::string> lineMids;
    std::int32_t counter = 0;
    for (int i = 0; i < sdp.MediaCount(); ++i) {
        const MediaDescription* media = sdp.MediaAt(i);
        if (!media) {
            continue;
        }
        const std::int32_t protocol = ConvertMediaProtocol(media->mTransport);
        if (protocol == media::eMEDIA_PROTOCOL_NONE) {
            VT_LOG_ERROR << SdpMethod("ParseSDPInternal") << ": Unrecognized media protocol encountered at media line["
                         << i << "]. Skipping over.";
            continue;
        }
        const std::string mid = TextOf(media->mMid);
        media::CMediaConnection* connection = nullptr;
        // The lookup goes from the most to the least specific: the connection that has this mid,
        // then one that shares a group with it, then the one at the current index. The index also
        // serves lines whose mid leads nowhere. If all three find nothing, the null connection
        // tells ReadMediaLine to create one.
        if (!mid.empty()) {
            lineMids.push_back(mid);
            connection = session.GetConnectionFromMID(mid);
            if (!connection) {
                connection = GetConnectionFromGroup(mid, session);
            }
        }
        if (!connection) {
            connection = session.GetConnectionByMediaDescriptionIndex(counter);
        }
        if (connection) {
            VT_LOG_DEBUG << SdpMethod("ParseSDPInternal") << ": There is media connection with index (" << i
                         << "). Type = " << connection->GetMediaType();
            const char* fingerprint = media->findAttribute("fingerprint");
            if (fingerprint && *fingerprint) {
                const std::string value = fingerprint;
                // The attribute holds a hash name and the digest, and only the digest is kept:
                // "sha-256 AB:CD" gives "AB:CD". A value without a space is stored whole.
                const auto space = value.find(' ');
                connection->SetRemoteFingerprint(space == std::string::npos ? value : value.substr(space + 1));
                VT_LOG_DEBUG << SdpMethod("ParseSDPInternal") << ": Server fingerprint value is "
                             << connection->GetRemoteFingerprint();
            }
        }
        // counter goes in by reference and comes back pointing at the index for the next line. A
        // false result ends the parse at once, without the grouping check.
        if (!ReadMediaLine(session, sdp, *media, i, protocol, connection, counter)) {
            return false;
        }
    }

    // Checks the groups of this message, not m_Groups, which also holds older ones. It has to
    // follow the loop because it looks mids up in the session as the lines have left it. An SDP
    // with neither group lines nor mids has nothing to check and passes.
    if (groupLines || !lineMids.empty()) {
        return IsValidGroupingScheme(receivedGroups, session, lineMids, static_cast<std::size_t>(sdp.MediaCount()));
    }
    return true;
}

// Handles one m-line by its kind, either on the matched connection or, if that is null, on a new
// one created at index counter. A matched connection of another kind is an error that stops the
// parse. In each supported case counter ends up one past the index of the connection used, so a
// connection matched at index 2 makes the next lookup by index start at 3.
bool CSDP::ReadMediaLine(media::CMediaSession& session, const SessionDescription& sdp, const MediaDescription& media,
                         std::int32_t lineIndex, std::int32_t protocol, media::CMediaConnection* connection,
                         std::int32_t& counter)
{
    constexpr const char* kOperation = "ParseSDPInternal";
    switch (media.mKind) {
    case sip::kSdpMediaAudio: {
        media::CAudioConnection* audio =
            connection ? CastConnection<media::CAudioConnection>(connection, "audio")
                       : AddNewConnection<media::CAudioConnection>(session, media::eMEDIA_TYPE_AUDIO, protocol,
                                                                   counter, ": Unable to cast audio connection.");
        if (!audio) {
            return false;
        }
        if (connection) {
            // A match by mid or group may sit at an index other than counter, so counter is moved
            // to the connection's own index before it is advanced below.
            counter = audio->GetMediaDescriptionIndex();
        }
        // A session-level attribute, read again for each audio line. Only the value 0 sets the
        // old-algorithm flag; other values leave the flag as the connection had it, since nothing
        // here clears it.
        const char* activeTalker = sdp.findAttribute("activetalker");
        const std::int32_t value = StringToInt(activeTalker ? activeTalker : "");
        if (value == 0) {
            VT_LOG_DEBUG << SdpMethod(kOperation) << ": activetalker value is 0. Using old algorithm.";
            audio->SetOldActiveTalker(true);
        } else {
            VT_LOG_DEBUG << SdpMethod(kOperation) << ": activetalker value is " << value << ". Using new algorithm.";
        }
        if (!ParseAudioLine(*audio, media, lineIndex)) {
            VT_LOG_ERROR << SdpMethod(kOperation) << ": Unable to parse audio line (media line index= " << lineIndex
                         << "). Parsing aborted.";
            return false;
        }
        if (sdp.mConnectivityCheck == 2) {
            audio->SetConnectivityCheckRequired(true);
        }
        ++counter;
        return true;
    }
    case sip::kSdpMediaVideo: {
        media::CVideoConnection* video = nullptr;
        if (connection) {
            video = CastConnection<media::CVideoConnection>(connection, "video");
            if (!video) {
                return false;
            }
            // Index and advance are taken in one step here; the new-connection branch does the
            // same with counter++ in its argument, so there is no increment at the end of this
            // case.
            counter = video->GetMediaDescriptionIndex() + 1;
        } else {
            // The null test must come first, because a string_view can't be built from a null
            // pointer. The match is exact and case-sensitive: "slides" gives a presentation
            // connection, while "Slides" or a missing attribute gives ordinary video.
            const char* content = media.findAttribute("content");
            const std::int32_t type = content && std::string_view(content) == "slides"
                                          ? media::eMEDIA_TYPE_PRESENTATION_VIDEO
                                          : media::eMEDIA_TYPE_VIDEO;
            video = AddNewConnection<media::CVideoConnection>(session, type, protocol, counter++,
                                                              ": Unable to cast video connection.");
            if (!video) {
                return false;
            }
        }
        // No result is looked at, so unlike an audio, text or image line, a video line can't stop
        // the parse from here on. Application and BFCP lines work the same way.
        ParseVideoLine(*video, media, lineIndex);
        return true;
    }
    case sip::kSdpMediaApplication: {
        media::CApplicationConnection* application =
            connection ? CastConnection<media::CApplicationConnection>(connection, "application")
                       : AddNewConnection<media::CApplicationConnection>(session, media::eMEDIA_TYPE_APPLICATION,
                                                                         protocol, counter,
                                                                         ": Unable to cast application connection.");
        if (!application) {
            return false;
        }
        if (connection) {
            counter = application->GetMediaDescriptionIndex();
        }
        ParseApplicationLine(*application, media, lineIndex);
        ++counter;
        return true;
    }
    case sip::kSdpMediaText:
    case sip::kSdpMediaImage: {
        // Text and image share one path through a base-class pointer; this flag picks the type,
        // the messages and the line parser.
        const bool text = media.mKind == sip::kSdpMediaText;
        VT_LOG_DEBUG << SdpMethod(kOperation)
                     << (text ? ": Processing TEXT media type (t.140)" : ": Processing IMAGE media type (T.38 fax)");
        media::CMediaConnection* line = nullptr;
        if (connection) {
            // The cast to the base is needed because the two branches yield unrelated pointer
            // types, which a conditional expression can't combine. A null from a failed cast stays
            // null and is caught below.
            line = text ? static_cast<media::CMediaConnection*>(CastConnection<media::CTextConnection>(connection, "text"))
                        : CastConnection<media::CImageConnection>(connection, "UDPTL");
        } else if (text) {
            line = AddNewConnection<media::CTextConnection>(session, media::eMEDIA_TYPE_TEXT, protocol, counter,
                                                            ": Unable to create TEXT connection.");
        } else {
            line = AddNewConnection<media::CImageConnection>(session, media::eMEDIA_TYPE_IMAGE, protocol, counter,
                                                             ": Unable to create IMAGE connection.");
        }
        if (!line) {
            return false;
        }
        if (connection) {
            counter = line->GetMediaDescriptionIndex();
        }
        if (!(text ? ParseTextLine(*line, media, lineIndex) : ParseImageLine(*line, media, lineIndex))) {
            VT_LOG_ERROR << SdpMethod(kOperation) << (text ? ": Unable to parse text line" : ": Unable to parse image line")
                         << " (media line index= " << lineIndex << "). Parsing aborted.";
            return false;
        }
        ++counter;
        return true;
    }
    case sip::kSdpMediaBfcp: {
        media::CBFCPConnection* bfcp = nullptr;
        if (connection) {
            bfcp = CastConnection<media::CBFCPConnection>(connection, "bfcp");
            if (!bfcp) {
                return false;
            }
            counter = bfcp->GetMediaDescriptionIndex();
        } else {
            // AddNewConnection is not used here because an empty address group has to be put into
            // the connection before the session takes ownership of it.
            media::MediaConnectionPtr created =
                session.CreateMediaConnection(media::eMEDIA_TYPE_BFCP, protocol, counter);
            if (!dynamic_cast<media::CBFCPConnection*>(created.get())) {
                VT_LOG_ERROR << SdpMethod(kOperation) << ": Unable to cast BFCP connection.";
                return false;
            }
            created->AddMediaAddressGroup(media::CMediaAddressGroup());
            bfcp = static_cast<media::CBFCPConnection*>(session.AddMediaConnection(std::move(created)));
        }
        ParseBFCPLine(*bfcp, media, lineIndex);
        ++counter;
        return true;
    }
    // Returning true makes the caller go on with the next m-line. counter is left alone, so the
    // next line is looked up at the same index this one was.
    default:
        VT_LOG_ERROR << SdpMethod(kOperation) << ": Unsupported media type (" << media.mKind << "). Parsing aborted.";
        return true;
    }
}

bool CSDP::ParseOriginLine(media::CMediaSession& session, const SessionDescription& sdp)
{
    const std::string user = TextOf(sdp.mOrigin.mUserName);
    // The user name is the only origin field that is required; session id and version are passed
    // on unchecked, the version as 32 bits.
    if (user.empty()) {
        VT_LOG_ERROR << SdpMethod("ParseOriginLine") << ": There is no username in the o-line in the SDP";
        return false;
    }
    session.SetRemoteOrigin(user, sdp.mOrigin.mSessionId, static_cast<std::uint32_t>(sdp.mOrigin.mSessionVersion));
    return true;
}

bool CSDP::ParseSessionBandwidth(media::CMediaSession& session, const SessionDescription& sdp)
{
    // Only the first bandwidth line counts; further ones are not read.
    const auto* bandwidth = sdp.mBandwidths.Count() > 0 ? sdp.mBandwidths.ItemAs<sip::BandwidthField>(0) : nullptr;
    if (!bandwidth) {
        return false;
    }
    constexpr std::uint32_t kTias = 1;
    constexpr std::uint32_t kAs = 2;
    // The session takes bits per second. TIAS is already in that unit, while AS is in kilobits, so
    // an AS value of 512 is stored as 512000. Another type leaves the bitrate unchanged, yet the
    // function still returns true because a line was present.
    if (bandwidth->mType == kTias) {
        session.SetRemoteSessionBitrate(bandwidth->mValue);
    } else if (bandwidth->mType == kAs) {
        session.SetRemoteSessionBitrate(bandwidth->mValue * 1000);
    }
    return true;
}

// The result tells whether group attributes are present, not whether groups came out of them: null
// attributes and values without words are skipped, yet the function still returns true. The
// grouping check then runs even with an empty list.
bool CSDP::ParseGroupLines(std::vector<CGroup>& groups, const SessionDescription& sdp)
{
    const int count = sdp.getAttributeCount("group");
    if (count == 0) {
        return false;
    }
    for (int n = 0; n < count; ++n) {
        const sip::AttributeField* attribute = sdp.getGroupAttribute(n);
        if (!attribute || attribute->mValue.IsNull()) {
            continue;
        }
        const std::vector<std::string> tokens = Words(TextOf(attribute->mValue));
        if (!tokens.empty()) {
            // The first word is the semantics and the rest are mids, so the words BUNDLE, 1 and 2
            // give the mids {1, 2}. A lone semantics word gives a group without mids. Taking
            // begin() + 1 depends on the test for empty tokens above.
            groups.push_back(CGroup{tokens.front(), std::vector<std::string>(tokens.begin() + 1, tokens.end())});
        }
    }
    return true;
}

bool CSDP::IsDuplicateEntryInGroupLine(const std::vector<CGroup>& groups)
{
    // One set spans all groups, so a mid may appear only once in the whole message: {1, 2} and {2,
    // 3} fail on 2, just as {1, 1} does. The scan goes on after a hit, which logs each repeat.
    std::set<std::string> seen;
    bool duplicate = false;
    for (const CGroup& group : groups) {
        for (const std::string& mid : group.m_Mids) {
            if (!seen.insert(mid).second) {
                VT_LOG_DEBUG << SdpMethod("IsDuplicateEntryInGroupLine")
                             << ": Parse Error - Duplicate mid's found in group line";
                duplicate = true;
            }
        }
    }
    return duplicate;
}

// Finds a connection for a mid the session doesn't know yet by trying the other mids of its group.
// With the group {1, 2} and a connection that owns 1, a search for 2 returns that connection.
media::CMediaConnection* CSDP::GetConnectionFromGroup(const std::string& mid, const media::CMediaSession& session)
{
    for (const CGroup& group : m_Groups) {
        if (std::find(group.m_Mids.begin(), group.m_Mids.end(), mid) == group.m_Mids.end()) {
            continue;
        }
        for (const std::string& member : group.m_Mids) {
            if (media::CMediaConnection* connection = session.GetConnectionFromMID(member)) {
                return connection;
            }
        }
        // The first group that contains the mid decides. If none of its members has a connection,
        // later groups with the same mid are not tried.
        return nullptr;
    }
    return nullptr;
}

bool CSDP::IsValidGroupingScheme(const std::vector<CGroup>& groups, const media::CMediaSession& session,
                                 const std::vector<std::string>& mids, std::size_t mediaCount)
{
    // Once a group came in, each m-line must carry a mid: two m-lines with only one mid give 1
    // against 2 and fail. mediaCount is the SDP's full count, so lines the reader skipped are
    // included. Without groups, mids may be partly missing.
    if (!groups.empty() && mids.size() != mediaCount) {
        VT_LOG_DEBUG << "Parse Error: mid not present";
        return false;
    }
    // Compares the mids of the m-lines with each other; IsDuplicateEntryInGroupLine covers only
    // those in the group lines.
    std::set<std::string> seen;
    for (const std::string& mid : mids) {
        if (!seen.insert(mid).second) {
            VT_LOG_DEBUG << SdpMethod("IsValidGroupingScheme") << " : Parse Error - Duplicate mid's found in m-lines";
            return false;
        }
    }
    for (const CGroup& group : groups) {
        for (const std::string& mid : group.m_Mids) {
            // A group may name only mids that lead to a connection by now, so a group that points
            // at a mid without one makes the whole SDP invalid.
            if (!session.GetConnectionFromMID(mid)) {
                VT_LOG_DEBUG << SdpMethod("IsValidGroupingScheme")
                             << " : Parse Error - Unidentified value found in Group";
                return false;
            }
        }
    }
    return true;
}

}  // namespace vantorkit
