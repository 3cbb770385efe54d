/*
 * Negotiates a call's video lines: it fills their formats, directions and bit rates for offers and
 * answers and keeps the call's channel list in step with the outcome. An offer carries the
 * engine's formats with payload numbers settled by the payload validator; for an answer, one local
 * and one remote format are picked and narrowed to each other. A multi-stream answer also fills
 * two sessions of the handler's own, one as negotiated and one without receive preferences, which
 * mid-call offers and layer changes draw on. The exchanged session is borrowed and may be null;
 * the engine is reference counted and may be null too.
 */
#include "provider/sdp/SDPVideoHandler.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <sstream>

#include "base/Log.h"
#include "platform/pellumar/MediaCapacityLimitMediator.h"
#include "provider/networkconnectivity/NetworkConnectivityProvider.h"
#include "provider/sdp/CallLog.h"
#include "provider/sdp/ChannelMerge.h"
#include "provider/sdp/MediaEncryption.h"
#include "provider/sdp/SDPMediaAddressGroupHandler.h"
#include "provider/sdp/bandwidth/BandwidthManager.h"

namespace vantorkit {
namespace {

constexpr char kClassName[] = "CSDPVideoHandler";
using Prefix = CCallLog<kClassName>;

using media::CH263Format;
using media::CH264Format;
using media::CH264SVCFormat;
using media::CMediaCapabilities;
using media::CMediaFormat;
using media::CVideoChannel;
using media::CVideoConnection;
using media::CVideoFormat;

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

bool IsMainVideo(const media::CMediaConnection& connection)
{
    return connection.GetMediaType() == media::eMEDIA_TYPE_VIDEO;
}

// The formats of the source in place of the target's; its SRTP configurations stay.
void SetFormats(CMediaCapabilities& target, const CMediaCapabilities& source)
{
    // The source must be a different object from the target, because its formats would be gone
    // before the copy began.
    target.ClearFormats();
    for (const auto& format : source.GetFormats()) {
        target.AddFormat(*format);
    }
}

template <class Format>
Format* FirstOf(const CMediaCapabilities& capabilities, std::int32_t codecType)
{
    // Null when the codec is absent or the format found is of another class, so the result has to
    // be tested before use.
    return dynamic_cast<Format*>(capabilities.FindFormatByCodecType(codecType));
}

std::vector<media::CMediaConnection*> AsConnections(const std::vector<CVideoConnection*>& videos)
{
    return std::vector<media::CMediaConnection*>(videos.begin(), videos.end());
}

// The operation point's bit rate in kbit/s: its maximum, else its average.
std::int32_t OperationPointKbps(const media::COperationPointDescriptor& point)
{
    // A negative maximum counts as not given: -1 with an average of 768 yields 768, while a
    // maximum of 0 counts and yields 0.
    return point.m_nMaxBitrate >= 0 ? point.m_nMaxBitrate : point.m_nAverageBitrate;
}

// The five limits of an H.264 format: max-mbps, max-fs, max-dpb, max-br, max-cpb.
using H264Getter = std::uint32_t (CH264Format::*)() const;
using H264Setter = void (CH264Format::*)(std::uint32_t);
// Getter and setter pairs let CopyH264Limits and AdjustH264 run through the limits in one loop; a
// limit without a row here is neither copied nor compared.
const std::pair<H264Getter, H264Setter> kH264Limits[] = {{&CH264Format::GetMaxMbps, &CH264Format::SetMaxMbps},
                                                         {&CH264Format::GetMaxFs, &CH264Format::SetMaxFs},
                                                         {&CH264Format::GetMaxDpb, &CH264Format::SetMaxDpb},
                                                         {&CH264Format::GetMaxBr, &CH264Format::SetMaxBr},
                                                         {&CH264Format::GetMaxCpb, &CH264Format::SetMaxCpb}};

void CopyH264Limits(CH264Format& to, const CH264Format& from)
{
    for (const auto& [get, set] : kH264Limits) {
        (to.*set)((from.*get)());
    }
}

// H.263 parameters both sides can use.
void IntersectH263(CH263Format& a, CH263Format& b)
{
    // The agreed values go into both formats, so the local and the remote description match
    // whichever of them is read later.
    const std::uint32_t bitrate = std::min(a.GetMaxBitrate(), b.GetMaxBitrate());
    a.SetMaxBitrate(bitrate);
    b.SetMaxBitrate(bitrate);
    using Getter = std::uint16_t (CH263Format::*)() const;
    using Setter = void (CH263Format::*)(std::uint16_t);
    static const std::pair<Getter, Setter> kSizes[] = {{&CH263Format::GetSQCIF, &CH263Format::SetSQCIF},
                                                       {&CH263Format::GetQCIF, &CH263Format::SetQCIF},
                                                       {&CH263Format::GetCIF, &CH263Format::SetCIF},
                                                       {&CH263Format::GetCIF4, &CH263Format::SetCIF4},
                                                       {&CH263Format::GetCIF16, &CH263Format::SetCIF16}};
    for (const auto& [get, set] : kSizes) {
        const std::uint16_t x = (a.*get)();
        const std::uint16_t y = (b.*get)();
        // These are minimum picture intervals, where 0 means that the size is not supported and a
        // larger value means a lower frame rate. Intervals 1 and 2 agree on 2; 0 and 1 agree on 0,
        // which drops the size on both sides.
        const std::uint16_t interval = x != 0 && y != 0 ? std::max(x, y) : 0;
        (a.*set)(interval);
        (b.*set)(interval);
    }
    if (a.GetCustomInterval() != 0 && b.GetCustomInterval() != 0) {
        // The slower interval and the smaller dimensions win, width and height each on their own:
        // 352x288 against 320x240 gives 320x240. If either side has interval 0, the custom size is
        // cleared in both formats.
        const std::uint16_t interval = std::max(a.GetCustomInterval(), b.GetCustomInterval());
        const std::int32_t width = std::min(a.GetCustomWidth(), b.GetCustomWidth());
        const std::int32_t height = std::min(a.GetCustomHeight(), b.GetCustomHeight());
        a.SetCustom(interval, width, height);
        b.SetCustom(interval, width, height);
    } else {
        a.SetCustom(0, 0, 0);
        b.SetCustom(0, 0, 0);
    }
    const bool still = a.GetStillImage() && b.GetStillImage();
    a.SetStillImage(still);
    b.SetStillImage(still);
    const bool option = a.GetOptionFlag() && b.GetOptionFlag();
    a.SetOptionFlag(option);
    b.SetOptionFlag(option);
    // An annex survives when both sides have its bit: 0x05 and 0x06 leave 0x04.
    const std::uint16_t annexes = a.GetAnnexFlags() & b.GetAnnexFlags();
    a.SetAnnexFlags(annexes);
    b.SetAnnexFlags(annexes);
}

// The H.264 levels and limits of an answer: the lower level and limits win,
// unless the remote side allows level asymmetry for what this side sends.
void AdjustH264(CH264Format& local, CH264Format& remote)
{
    // Without a known level on both sides there is nothing to compare, so neither format is
    // changed.
    if (local.GetLevel() == media::eH264_LEVEL_NONE || remote.GetLevel() == media::eH264_LEVEL_NONE) {
        return;
    }
    const auto localLevel = static_cast<std::int32_t>(local.GetLevel());
    const auto remoteLevel = static_cast<std::int32_t>(remote.GetLevel());
    // The levels are compared by enum value, so this relies on the values rising with the level. A
    // remote format above the local level is brought down to it together with its limits; the
    // asymmetry flag plays no part in this direction.
    if (localLevel < remoteLevel) {
        remote.SetLevel(local.GetLevel());
        CopyH264Limits(remote, local);
        return;
    }
    if (localLevel > remoteLevel) {
        // A higher local level survives when the remote side allows asymmetry. Otherwise the local
        // format takes over the remote level and its limits, which have to change together to stay
        // consistent.
        if (!remote.GetLevelAsymmetryAllowed()) {
            local.SetLevel(remote.GetLevel());
            CopyH264Limits(local, remote);
        }
        return;
    }
    // At equal levels each limit is settled by itself. With 1620 here and 3600 there, the remote
    // value drops to 1620; the other way round, the local value drops to 1620 unless asymmetry is
    // allowed.
    for (const auto& [get, set] : kH264Limits) {
        const std::uint32_t l = (local.*get)();
        const std::uint32_t r = (remote.*get)();
        if (l < r) {
            (remote.*set)(l);
        } else if (l > r && !remote.GetLevelAsymmetryAllowed()) {
            (local.*set)(r);
        }
    }
}

// The level of a scalable format's highest operation point; 0 without one.
std::uint32_t HighestLevel(const CH264SVCFormat& format)
{
    // Reads the last operation point, so the list has to be in ascending order of level.
    return format.GetOperationPoints().empty() ? 0 : format.GetOperationPoints().back().GetLevel();
}

}  // namespace

// The two sessions take copies of the bandwidth managers before the members move them away.
// Members are initialised in the order of their declaration, so the sessions must stay declared
// ahead of the managers, or they would receive empty pointers. The preferred level starts out
// equal to the configured one, so it changes nothing until a preference is set.
CSDPVideoHandler::CSDPVideoHandler(media::IVideoEngine* videoEngine, std::uint32_t callId,
                                   media::CMediaSession* exchangedSession, media::CMediaSession*,
                                   std::uint32_t anyNetworkBandwidthLimitKbps, std::uint32_t cellularBandwidthLimitKbps,
                                   std::uint32_t configuredResolutionLevel,
                                   std::shared_ptr<INetworkConnectivityUtils> networkConnectivityMonitor,
                                   std::shared_ptr<CBandwidthSendManagerVTK> sendManager,
                                   std::shared_ptr<CBandwidthReceiveManagerVTK> receiveManager,
                                   CSDPMediaAddressGroupHandler* addressGroupHandler)
    : m_pVideoEngine(videoEngine),
      m_unCallId(callId),
      m_pExchangedSession(exchangedSession),
      m_MaxCapabilitySession(sendManager, receiveManager, media::eMEDIA_TYPE_VIDEO),
      m_PendingMSSSession(sendManager, receiveManager, media::eMEDIA_TYPE_VIDEO),
      m_unAnyNetworkLimitKbps(anyNetworkBandwidthLimitKbps),
      m_unCellularLimitKbps(cellularBandwidthLimitKbps),
      m_unConfiguredLevel(configuredResolutionLevel),
      m_unPreferredLevel(configuredResolutionLevel),
      m_pNetworkConnectivityMonitor(std::move(networkConnectivityMonitor)),
      m_pSendManager(std::move(sendManager)),
      m_pReceiveManager(std::move(receiveManager)),
      m_PayloadValidator(callId, "VIDEO"),
      m_pAddressGroupHandler(addressGroupHandler)
{
    // The reference taken here is the one the destructor releases, so the engine outlives the
    // handler's use of it. A null engine is allowed, and the methods below test for it where it
    // matters.
    if (m_pVideoEngine) {
        m_pVideoEngine->AddRef();
    }
    m_MaxCapabilitySession.RemoveAllMediaConnections();
    m_PendingMSSSession.RemoveAllMediaConnections();
}

CSDPVideoHandler::~CSDPVideoHandler()
{
    if (m_pVideoEngine) {
        m_pVideoEngine->Release();
    }
}

// Limits and tiers.

bool CSDPVideoHandler::IsCellular() const
{
    // Without a monitor the network counts as not cellular, and the general bandwidth limit
    // applies.
    return m_pNetworkConnectivityMonitor &&
           m_pNetworkConnectivityMonitor->GetNetworkConnectivityType() == eCONNECTIVITY_CELLULAR;
}

bool CSDPVideoHandler::IsMultiStream(const media::CMediaSession& session) const
{
    // Both sides have to take part: this side's mode must be on and the remote version must be
    // other than -1. The session passed in decides, so the answer can differ from one session to
    // another.
    return m_bMSSMode && session.GetRemoteMultipleVideoStreamSupportVersion() != -1;
}

std::int32_t CSDPVideoHandler::GetResolutionLevelCap(std::uint32_t level)
{
    static constexpr std::int32_t kCaps[] = {1024, 640, 384, 256, 128, 95};
    // Level 2 reads index 0, a cap of 1024 kbit/s, and level 7 reads index 5, a cap of 95. Levels
    // 0 and 1 and those above 7 have no cap; the range test also keeps the unsigned subtraction
    // from wrapping.
    return level >= 2 && level <= 7 ? kCaps[level - 2] : kNoLimit;
}

std::uint32_t CSDPVideoHandler::GetVideoBandwidthLimitKbps() const
{
    // The limit of the current network is the starting point, and the stricter of the configured
    // and the preferred level then lowers it. The result changes with the network, so it is worked
    // out anew at each call instead of being stored.
    const std::uint32_t base = IsCellular() ? m_unCellularLimitKbps : m_unAnyNetworkLimitKbps;
    std::uint32_t level = m_unConfiguredLevel;
    if (m_unConfiguredLevel != 0) {
        // A higher level number means a lower cap, so the larger one is the stricter, and a
        // preference cannot loosen the configuration. Configured 4 with preferred 2 stays at 384
        // kbit/s; preferred 6 brings the cap down to 128.
        if (m_unPreferredLevel != 0 &&
            static_cast<std::int32_t>(m_unPreferredLevel) > static_cast<std::int32_t>(m_unConfiguredLevel)) {
            level = m_unPreferredLevel;
        }
    } else {
        if (m_unPreferredLevel == 0) {
            // With neither level set there is no cap to apply, and the network's limit stands
            // alone.
            return base;
        }
        level = m_unPreferredLevel;
    }
    return static_cast<std::uint32_t>(std::min(static_cast<std::int32_t>(base), GetResolutionLevelCap(level)));
}

void CSDPVideoHandler::SetVideoResolutionPreference(std::uint32_t preference)
{
    // Preferences 0 to 3 become levels 6, 4, 2 and 1, that is caps of 128, 384 and 1024 kbit/s and
    // no cap. A larger value is ignored and the earlier preference stays in force.
    static constexpr std::uint32_t kLevels[] = {6, 4, 2, 1};
    if (preference < 4) {
        m_unPreferredLevel = kLevels[preference];
    }
}

std::int32_t CSDPVideoHandler::GetTierForBandwidth(std::uint32_t limitKbps)
{
    // The comparisons are strict so that the cap of a level leads to the tier of the same number:
    // 1024 gives tier 2, 640 gives tier 3 and 95 gives tier 7. With >= in their place, the cap of
    // level 2 would ask the engine for tier 1.
    if (limitKbps > 1024) {
        return 1;
    }
    if (limitKbps > 640) {
        return 2;
    }
    if (limitKbps > 384) {
        return 3;
    }
    if (limitKbps > 256) {
        return 4;
    }
    if (limitKbps > 128) {
        return 5;
    }
    if (limitKbps > 95) {
        return 6;
    }
    return limitKbps >= 64 ? 7 : 6;
}

// Engine capabilities.

CMediaCapabilities CSDPVideoHandler::GetEngineVideoCapabilities(std::int32_t lineIndex, std::int32_t mediaType)
{
    // The engine is used without a test, so callers must have made sure that there is one. Its
    // list is fetched first and the payload numbers are then settled on a copy, because the
    // untouched list is needed to restore the order.
    CMediaCapabilities engine;
    if (mediaType != media::eMEDIA_TYPE_PRESENTATION_VIDEO) {
        // The tier follows the bandwidth limit of the moment, so a change of network or preference
        // shows in the formats of the next offer or answer.
        engine = m_pVideoEngine->GetMainVideoCapabilities(GetTierForBandwidth(GetVideoBandwidthLimitKbps()));
    } else {
        engine = m_pVideoEngine->GetPresentationVideoCapabilities();
        for (const std::int32_t type :
             {media::eCODEC_TYPE_H263, media::eCODEC_TYPE_H263_1998, media::eCODEC_TYPE_H263_2000}) {
            engine.RemoveFormat(engine.FindFormatByCodecType(type));
        }
        // The list may hold several FEC formats and one search finds one of them, so it repeats
        // until none is left. A presentation line is therefore negotiated without FEC.
        while (CMediaFormat* fec = engine.FindFormatByCodecType(media::eCODEC_TYPE_FEC)) {
            engine.RemoveFormat(fec);
        }
    }
    CMediaCapabilities result = engine;
    m_PayloadValidator.AdjustDynamicPayloadTypes(lineIndex, result);
    m_PayloadValidator.ReofferPreviousDynamicPayloadTypes(lineIndex, result);
    RestorePayloadCodesOrder(engine, result);
    return result;
}

// Puts formats back into the engine's order after the payload validator has changed their number.
// Those whose payload type the engine lists come first, in the engine's order, then the rest as
// they stood: engine 97 98 99 and result 98 97 99 100 become 97 98 99 100. The order matters
// because it expresses preference, and GetLocalVideoFormatForSDPAnswerBasedOnCalleePreferences
// takes the first match.
void CSDPVideoHandler::RestorePayloadCodesOrder(const CMediaCapabilities& engine, CMediaCapabilities& result) const
{
    // With equal counts the list is left as it is, even if its order differs from the engine's.
    if (engine.GetFormatCount() == result.GetFormatCount()) {
        return;
    }
    std::vector<const CMediaFormat*> order;
    auto taken = [&order](std::uint32_t payloadType) {
        // A payload type enters the order once, so a second format with the same number is dropped
        // when the list is rebuilt.
        return std::any_of(order.begin(), order.end(),
                           [payloadType](const CMediaFormat* f) { return f->GetPayloadType() == payloadType; });
    };
    for (const auto& format : engine.GetFormats()) {
        const CMediaFormat* match = result.FindFormatByPayloadType(format->GetPayloadType());
        if (match && !taken(match->GetPayloadType())) {
            order.push_back(match);
        }
    }
    for (const auto& format : result.GetFormats()) {
        if (!taken(format->GetPayloadType())) {
            order.push_back(format.get());
        }
    }
    // Compares addresses, which works because `order` points at the result's own formats. A
    // shorter order, caused by a repeated payload type, also counts as different and leads to a
    // rebuild.
    bool same = order.size() == result.GetFormatCount();
    for (std::size_t i = 0; same && i < order.size(); ++i) {
        same = order[i] == result.GetFormat(i);
    }
    if (same) {
        return;
    }
    std::ostringstream text;
    text << ": Orig codes:";
    for (const auto& format : engine.GetFormats()) {
        text << " " << format->GetPayloadType();
    }
    text << ", New Codes:";
    for (const auto& format : result.GetFormats()) {
        text << " " << format->GetPayloadType();
    }
    text << ", After sort:";
    // The entries of `order` point into the result, so clones are made before ClearFormats takes
    // away what they point at.
    std::vector<FormatPtr> sorted;
    for (const CMediaFormat* format : order) {
        text << " " << format->GetPayloadType();
        sorted.push_back(format->clone());
    }
    VT_LOG_DEBUG << Prefix{m_unCallId, "RestorePayloadCodesOrder"} << text.str();
    result.ClearFormats();
    for (FormatPtr& format : sorted) {
        result.AddFormat(std::move(format));
    }
}

// Offers and answers of one line.

void CSDPVideoHandler::GetLocalVideoFormatForSDPOffer(CVideoConnection& connection, bool multiStream)
{
    VT_LOG_DEBUG << Prefix{m_unCallId, "GetLocalVideoFormatForSDPOffer"} << ": Channel id = "
                 << connection.GetChannelId() << ", is MSS stream = " << TrueFalse(multiStream);
    SetFormats(connection.GetLocalCapabilities(),
               GetEngineVideoCapabilities(connection.GetMediaDescriptionIndex(), connection.GetMediaType()));
    // The H.264 SVC format is left in for multi-stream lines alone; the engine's list may contain
    // it in either case, so a plain offer has to drop it.
    if (!multiStream) {
        connection.GetLocalCapabilities().RemoveFormat(
            connection.GetLocalCapabilities().FindFormatByCodecType(media::eCODEC_TYPE_H264_SVC));
    }
    connection.AddRtcpFeedbackMode(3);
    connection.AddSupportTMMBR(true, {-1});
}

bool CSDPVideoHandler::GetLocalVideoFormatForSDPAnswerBasedOnCallerPreferences(
    media::CMediaSession& session, CVideoConnection& connection, FormatPtr& local, FormatPtr& remote,
    bool multiStream, bool ignorePreferences)
{
    // Collects the pairs of remote and local formats that fit, with the remote list on the
    // outside, so that the first pair is the caller's favourite. In multi-stream mode the line's
    // index then leads to the transmit or the receive path. When nothing is found the two formats
    // stay null, and SetLocalVideoConnectionCapabilities turns the line down.
    constexpr const char* kOperation = "GetLocalVideoFormatForSDPAnswerBasedOnCallerPreferences";
    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": Channel id = " << connection.GetChannelId()
                 << ", media description index = " << connection.GetMediaDescriptionIndex()
                 << ", is MSS stream = " << TrueFalse(multiStream)
                 << ", ignore video preference for max capability creation = " << TrueFalse(ignorePreferences);
    const CMediaCapabilities locals =
        GetEngineVideoCapabilities(connection.GetMediaDescriptionIndex(), connection.GetMediaType());
    std::vector<std::pair<const CMediaFormat*, const CMediaFormat*>> candidates;
    for (const auto& theirs : connection.GetRemoteCapabilities().GetFormats()) {
        const auto* remoteVideo = dynamic_cast<const CVideoFormat*>(theirs.get());
        if (!remoteVideo) {
            continue;
        }
        for (const auto& ours : locals.GetFormats()) {
            const auto* localVideo = dynamic_cast<const CVideoFormat*>(ours.get());
            // FEC formats are passed over because they protect a codec and cannot be chosen as
            // one; AdjustLocalVideoFormatBasedOnRemoteFormat adds a matching one afterwards.
            if (!localVideo || ours->GetCodecType() != theirs->GetCodecType() ||
                ours->GetCodecType() == media::eCODEC_TYPE_FEC) {
                continue;
            }
            // Compatibility in one direction is enough here, whereas the callee variant goes by
            // the remote format's test alone.
            if (localVideo->IsCompatible(*remoteVideo) || remoteVideo->IsCompatible(*localVideo)) {
                candidates.emplace_back(ours.get(), theirs.get());
            }
        }
    }
    if (multiStream) {
        const std::int32_t index = connection.GetMediaDescriptionIndex();
        // The position of a line decides its role in multi-stream mode: index 0 gets no format,
        // index 1 is the line this side sends on, and higher indexes are lines it receives on.
        if (index == 0) {
            return false;
        }
        if (index == 1) {
            return GetMSSTransmitFormats(connection, local, remote);
        }
        std::vector<const CMediaFormat*> remotes;
        for (const auto& [ours, theirs] : candidates) {
            remotes.push_back(theirs);
        }
        return GetMSSReceiveFormats(session, connection, remotes, local, remote, ignorePreferences);
    }
    if (candidates.empty()) {
        return false;
    }
    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": number of local candidates:" << candidates.size();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": candidate[" << i << "]:" << candidates[i].first->ToString();
    }
    // Clones are needed because the local list ends with this function, and the remote list is
    // cleared later while the chosen format is still in use.
    local = candidates.front().first->clone();
    remote = candidates.front().second->clone();
    return true;
}

bool CSDPVideoHandler::GetMSSTransmitFormats(CVideoConnection& connection, FormatPtr& local, FormatPtr& remote)
{
    constexpr const char* kOperation = "GetLocalVideoFormatForSDPAnswerBasedOnCallerPreferences";
    CH264SVCFormat transmit;
    if (!m_pVideoEngine->GetSVCTransmitCapability(IsCellular(), transmit) || transmit.GetOperationPoints().empty()) {
        VT_LOG_ERROR << Prefix{m_unCallId, kOperation} << ": Channel id = " << connection.GetChannelId()
                     << ". There are no SVC transmit capabilities available.";
        return false;
    }
    // The last point is taken as the highest, and its profile-level id becomes that of the whole
    // format. The level is kept as a plain value for trimming the remote format further down.
    const media::COperationPointDescriptor& highest = transmit.GetOperationPoints().back();
    transmit.SetProfileLevelId(static_cast<std::uint32_t>(highest.m_nProfileLevelId));
    const std::uint32_t keptLevel = highest.GetLevel();
    local = transmit.clone();
    const auto& theirs = connection.GetRemoteCapabilities().GetFormats();
    // The last remote format is the one used. If there is none, or it is not video, `remote` stays
    // null; the later adjustment then adds no local format and the line is turned down.
    if (theirs.empty() || !theirs.back()->IsVideo()) {
        VT_LOG_ERROR << Prefix{m_unCallId, kOperation} << "Failed to Clone Remote Video Format for Channel id = "
                     << connection.GetChannelId() << ", Remote Formate is not available.";
        return true;
    }
    remote = theirs.back()->clone();
    if (auto* scalable = dynamic_cast<CH264SVCFormat*>(remote.get())) {
        // Remembered before the trimming, so that a remote format which came without operation
        // points is kept, while one that had points and lost them all is dropped.
        const bool hadPoints = !scalable->GetOperationPoints().empty();
        scalable->RemoveLayersAboveLevel(keptLevel);
        // Nothing left of the layers means the remote stream cannot be received at this level.
        if (hadPoints && scalable->GetOperationPoints().empty()) {
            VT_LOG_ERROR << Prefix{m_unCallId, kOperation} << "Failed to remove SVC layers above profile level:"
                         << media::GetH264LevelStr(keptLevel);
            remote.reset();
        }
    }
    return true;
}

bool CSDPVideoHandler::GetMSSReceiveFormats(media::CMediaSession& session, CVideoConnection& connection,
                                            const std::vector<const CMediaFormat*>& candidates, FormatPtr& local,
                                            FormatPtr& remote, bool ignorePreferences)
{
    // Chooses the format of one stream this side receives. The line's index is turned into a
    // stream id, the id selects one of the engine's capabilities, a receive preference may lower
    // it, and a remote candidate of the same profile is then looked for. A stream beyond the
    // capabilities or the preferences has its line and channel disabled with a reason that tells
    // the two cases apart.
    constexpr const char* kOperation = "GetLocalVideoFormatForSDPAnswerBasedOnCallerPreferences";
    std::int32_t streamId = connection.GetMediaDescriptionIndex();
    // Stream ids leave out a BFCP line and a single presentation line, so each takes one off:
    // index 5 with both present becomes stream 3. The subtraction does not look at their
    // positions, so it fits lines that come after them.
    if (const media::CBFCPConnection* bfcp = session.GetBFCPConnection()) {
        VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << "Found BFCP connection:" << bfcp->ToString();
        --streamId;
    }
    const auto presentations = session.GetVideoConnectionsByType(media::eMEDIA_TYPE_PRESENTATION_VIDEO);
    if (presentations.size() == 1) {
        VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << "Found presentation video connection:"
                     << presentations.front()->ToString();
        --streamId;
    } else if (presentations.size() > 1) {
        VT_LOG_ERROR << Prefix{m_unCallId, kOperation} << "Found more than one presentation video connection:"
                     << presentations.size();
    }
    // Kept in a member because GetVideoRestrictionState later compares the engine's capabilities
    // with those the last negotiation used.
    m_LastReceiveCapabilities = GetMSSReceiveVideoCapabilities();
    if (m_LastReceiveCapabilities.empty()) {
        VT_LOG_ERROR << Prefix{m_unCallId, kOperation} << ": "
                     << " Media description index = " << streamId << " Channel id = " << connection.GetChannelId()
                     << ". There are no receive capabilities available. Disabling video connection.";
        DisableConnectionAndChannel(connection, media::eCHANNEL_DISABLED_CANNOT_NEGOTIATE);
        return false;
    }
    // The last entry is taken as the highest stream id, so the engine has to list the capabilities
    // in ascending order.
    const std::int32_t lastStreamId = m_LastReceiveCapabilities.back().m_nStreamId;
    if (streamId > lastStreamId) {
        VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": "
                     << "Last video stream that can be supported has id of " << lastStreamId
                     << ". Input video connection has a stream id of " << streamId
                     << ". Unable to support the video stream.";
        DisableConnectionAndChannel(connection, media::eCHANNEL_DISABLED_CANNOT_NEGOTIATE);
        return false;
    }
    // Preferences begin with stream 2, so stream 2 reads entry 0 and stream 4 reads entry 2. The
    // difference is formed in 64 bits and may be negative, which `hasPreference` rules out before
    // it serves as an index.
    const std::int64_t preference = std::int64_t{streamId} - 2;
    const bool hasPreference = preference >= 0 && preference < static_cast<std::int64_t>(m_ReceivePreferences.size());
    // An empty preference list restricts nothing, while a filled one covers just the streams it
    // has entries for: with two entries, streams 2 and 3 pass and stream 4 is disabled. The
    // separate reason lets AddMaxCapabilityCopies recognise such a channel and enable it again.
    if (!m_ReceivePreferences.empty() && !hasPreference && !ignorePreferences) {
        VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": "
                     << "Input video connection of stream id [" << streamId
                     << "] cannot be supported based on current client video preferences setting.";
        DisableConnectionAndChannel(connection, media::eCHANNEL_DISABLED_RECEIVE_PREFERENCES);
        return false;
    }
    const media::CMSSReceiveVideoCapability* chosen = nullptr;
    for (const auto& capability : m_LastReceiveCapabilities) {
        if (capability.m_nStreamId == streamId) {
            chosen = &capability;
        }
    }
    // A gap in the capability ids ends up here. The line is not disabled at this point;
    // SetLocalVideoConnectionCapabilities does that when it finds no local format.
    if (!chosen) {
        VT_LOG_ERROR << Prefix{m_unCallId, kOperation} << ": Channel id = " << connection.GetChannelId()
                     << ". Unable to create a compatible MSS receive capability";
        return false;
    }
    std::int32_t profile = chosen->m_nProfile;
    std::uint32_t level = chosen->m_unLevel;
    std::int32_t resolution = chosen->m_nResolution;
    std::uint32_t bitrate = chosen->m_unBitrate;
    if (!ignorePreferences && hasPreference) {
        const std::int32_t preferred = m_ReceivePreferences[static_cast<std::size_t>(preference)];
        std::uint32_t profileLevelId = 0;
        std::uint32_t recommended = 0;
        // A preference can lower the resolution but not raise it above the capability. If the
        // engine has no recommendation for it, the capability's own profile, level and bit rate
        // stay, so the four values are replaced together or not at all.
        if (preferred < resolution && m_pVideoEngine->GetRecommendation(preferred, profileLevelId, recommended)) {
            bitrate = recommended;
            // In a profile-level id the highest of the three bytes is the profile and the lowest
            // is the level: 0x64001F gives 0x64 and 0x1F. The middle byte is not used here.
            profile = CH264Format::ConvertParamToH264Profile((profileLevelId >> 16) & 0xFF);
            level = CH264Format::ConvertParamToH264Level(profileLevelId & 0xFF);
            resolution = preferred;
        }
    }
    auto format = std::make_unique<CH264Format>(profile == media::eH264_PROFILE_HIGH ? 100 : 97);
    format->SetProfile(profile);
    format->SetLevel(level);
    local = std::move(format);
    // The bit rate is settled here because SetLocalVideoConnectionCapabilities skips SetBandwidth
    // for multi-stream lines.
    connection.SetBandwidth(bitrate);
    connection.SetResolution(resolution);
    const CMediaFormat* match = nullptr;
    for (const CMediaFormat* candidate : candidates) {
        const auto* h264 = dynamic_cast<const CH264Format*>(candidate);
        // The first H.264 candidate with the chosen profile wins, and failing that the first
        // candidate of whatever codec. Without candidates `remote` stays null, which leads to the
        // line being turned down.
        if (h264 && candidate->GetCodecType() == media::eCODEC_TYPE_H264 && h264->GetProfile() == profile) {
            match = candidate;
            break;
        }
    }
    if (!match && !candidates.empty()) {
        match = candidates.front();
    }
    if (match) {
        remote = match->clone();
    }
    return true;
}

bool CSDPVideoHandler::GetLocalVideoFormatForSDPAnswerBasedOnCalleePreferences(CVideoConnection& connection,
                                                                               FormatPtr& local, FormatPtr& remote)
{
    // The engine's formats are on the outside here, so this side's order decides. With A, B here
    // and B, A in the offer the answer uses A, where the caller variant would use B. The search
    // ends at the first pair that fits and leaves both formats null if there is none.
    VT_LOG_DEBUG << Prefix{m_unCallId, "GetLocalVideoFormatForSDPAnswerBasedOnCalleePreferences"}
                 << ": Channel id = " << connection.GetChannelId();
    const CMediaCapabilities locals =
        GetEngineVideoCapabilities(connection.GetMediaDescriptionIndex(), connection.GetMediaType());
    for (const auto& ours : locals.GetFormats()) {
        const auto* localVideo = dynamic_cast<const CVideoFormat*>(ours.get());
        if (!localVideo) {
            continue;
        }
        for (const auto& theirs : connection.GetRemoteCapabilities().GetFormats()) {
            const auto* remoteVideo = dynamic_cast<const CVideoFormat*>(theirs.get());
            if (!remoteVideo || theirs->GetCodecType() != ours->GetCodecType() ||
                theirs->GetCodecType() == media::eCODEC_TYPE_FEC || !remoteVideo->IsCompatible(*localVideo)) {
                continue;
            }
            local = ours->clone();
            remote = theirs->clone();
            return true;
        }
    }
    return false;
}

void CSDPVideoHandler::AdjustLocalVideoFormatBasedOnRemoteFormat(CVideoConnection& connection,
                                                                 const CMediaFormat* local, const CMediaFormat* remote)
{
    // Turns the chosen pair into what the line will carry: the formats are narrowed to each other
    // and become the line's local and remote lists, with a matching FEC format beside them. The
    // work is done on clones, so the arguments stay as they were chosen. If either is null the
    // line is not touched, and an answer's local list stays empty.
    constexpr const char* kOperation = "AdjustLocalVideoFormatBasedOnRemoteFormat";
    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation};
    if (!local || !remote) {
        return;
    }
    FormatPtr l = local->clone();
    FormatPtr r = remote->clone();
    // Read from the original format, since the clone's number is overwritten next and the engine's
    // FEC formats are looked up by the engine's own number.
    const std::uint32_t enginePayloadType = local->GetPayloadType();
    // The answer uses the payload number of the offer, so both sides know the codec by the same
    // one.
    l->SetPayloadType(r->GetPayloadType());
    const std::int32_t type = l->GetCodecType();
    if (type == media::eCODEC_TYPE_H263 || type == media::eCODEC_TYPE_H263_1998) {
        auto* lh = dynamic_cast<CH263Format*>(l.get());
        auto* rh = dynamic_cast<CH263Format*>(r.get());
        if (lh && rh) {
            IntersectH263(*lh, *rh);
        }
    } else if (type == media::eCODEC_TYPE_H264 || type == media::eCODEC_TYPE_H264_SVC) {
        auto* lh = dynamic_cast<CH264Format*>(l.get());
        auto* rh = dynamic_cast<CH264Format*>(r.get());
        if (lh && rh) {
            AdjustH264(*lh, *rh);
            auto* ls = dynamic_cast<CH264SVCFormat*>(lh);
            auto* rs = dynamic_cast<CH264SVCFormat*>(rh);
            // Scalable formats are also cut by layer. If the local points reach level 31 and the
            // remote ones 30, the local points above 30 go, and the format's profile-level id then
            // follows the highest point left so that the two do not contradict each other.
            if (ls && rs && !ls->GetOperationPoints().empty() && !rs->GetOperationPoints().empty() &&
                HighestLevel(*ls) > HighestLevel(*rs)) {
                ls->RemoveLayersAboveLevel(HighestLevel(*rs));
                if (!ls->GetOperationPoints().empty()) {
                    ls->SetProfileLevelId(static_cast<std::uint32_t>(ls->GetOperationPoints().back().m_nProfileLevelId));
                }
            }
            if (!ls) {
                lh->SetProfileIop(rh->GetProfileIop());
            }
            // The packetization mode has to be the same in both directions for an accepted H.264
            // format, so the remote value is taken over.
            lh->SetPacketizationMode(rh->GetPacketizationMode());
            lh->SetLevelAsymmetryAllowed(rh->GetLevelAsymmetryAllowed());
        }
    }
    const bool h264 = type == media::eCODEC_TYPE_H264 || type == media::eCODEC_TYPE_H264_SVC;
    connection.GetLocalCapabilities().AddFormat(*l);
    if (IsMainVideo(connection) && h264) {
        const CMediaCapabilities engine =
            GetEngineVideoCapabilities(connection.GetMediaDescriptionIndex(), connection.GetMediaType());
        // FEC is accepted when both sides tie one of the same algorithm to the chosen codec. The
        // engine's is found through the engine's payload number and the far end's through the
        // offered one; the far end's is added, because it carries the numbers the answer has to
        // use.
        const media::CFECFormat* ourFec = engine.FindFecFormatBasedOnPayloadCode(enginePayloadType);
        const media::CFECFormat* theirFec =
            connection.GetRemoteCapabilities().FindFecFormatBasedOnPayloadCode(r->GetPayloadType());
        if (ourFec && theirFec && ourFec->getFecAlgorithm() == theirFec->getFecAlgorithm()) {
            VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": Adding fecFormat:" << theirFec->ToString();
            connection.GetLocalCapabilities().AddFormat(*theirFec);
        }
    }
    CMediaCapabilities& remotes = connection.GetRemoteCapabilities();
    remotes.ClearFormats();
    remotes.AddFormat(*r);
    // `theirFec` pointed into the list that has just been cleared and must not be used again. The
    // same format is therefore fetched from the local list, where it was added before the
    // clearing.
    if (const media::CFECFormat* fec =
            connection.GetLocalCapabilities().FindFecFormatBasedOnPayloadCode(r->GetPayloadType())) {
        remotes.AddFormat(*fec);
    }
}

void CSDPVideoHandler::DisableConnectionAndChannel(CVideoConnection& connection, std::int32_t reason)
{
    // The connection and its channel record are separate, so both are marked; the reason goes into
    // the channel, where later steps read it.
    connection.Disable();
    connection.GetVideoChannel().Disable(reason);
}

bool CSDPVideoHandler::SetLocalVideoConnectionCapabilities(media::CMediaSession& session, CVideoConnection& connection,
                                                           bool filterByRemoteCapabilities,
                                                           bool selectCodecBasedOnCallerPreferences, bool multiStream,
                                                           bool maxCapability)
{
    // Prepares one line: formats for an offer or an answer, refusal if no format is left or the
    // bandwidth limit is 0, then address groups and bit rate. A refused line still returns true,
    // since it is a valid part of the answer. False means that there is no engine and that the
    // line was not touched.
    constexpr const char* kOperation = "SetLocalVideoConnectionCapabilities";
    if (!m_pVideoEngine) {
        VT_LOG_DEBUG << Prefix{m_unCallId, kOperation}
                     << ": Invalid video engine interface. Unable to set local video capabilities.";
        return false;
    }
    if (filterByRemoteCapabilities) {
        // Emptied first so that a selection that finds nothing leaves a count of 0, which is what
        // triggers the refusal below.
        connection.GetLocalCapabilities().ClearFormats();
        FormatPtr local;
        FormatPtr remote;
        if (selectCodecBasedOnCallerPreferences) {
            // The returned bool is not needed: a failed selection shows as a null format, which
            // the adjustment ignores. `maxCapability` goes in as the request to ignore the receive
            // preferences.
            GetLocalVideoFormatForSDPAnswerBasedOnCallerPreferences(session, connection, local, remote, multiStream,
                                                                    maxCapability);
        } else {
            GetLocalVideoFormatForSDPAnswerBasedOnCalleePreferences(connection, local, remote);
        }
        AdjustLocalVideoFormatBasedOnRemoteFormat(connection, local.get(), remote.get());
    } else {
        GetLocalVideoFormatForSDPOffer(connection, multiStream);
    }
    const std::uint32_t limit = GetVideoBandwidthLimitKbps();
    // A limit of 0 refuses the line even if a codec matched, so a configured limit of 0 turns
    // video off.
    if (connection.GetLocalCapabilities().GetFormatCount() == 0 || limit == 0) {
        if (connection.GetLocalCapabilities().GetFormatCount() == 0) {
            VT_LOG_ERROR << Prefix{m_unCallId, kOperation}
                         << ": There is no codec match between local and remote capabilities; unable to establish video";
        }
        if (limit == 0) {
            VT_LOG_ERROR << Prefix{m_unCallId, kOperation}
                         << ": video disabled due to configuration bandwidth restrictions";
        }
        if (!connection.IsDisabledLocally()) {
            connection.Disable();
        }
        const std::int32_t reason = connection.IsDisabledRemotely() ? std::int32_t(media::eCHANNEL_DISABLED_REMOTE)
                                                                    : std::int32_t(media::eCHANNEL_DISABLED_CANNOT_NEGOTIATE);
        // A reason entered earlier, for example by the receive preferences, is more exact and is
        // kept; the general one fills in where there is none.
        if (connection.GetVideoChannel().m_eDisabledReason == media::eCHANNEL_DISABLED_NONE) {
            connection.GetVideoChannel().Disable(reason);
        }
        // The handler's channel list holds its own records, so the refusal has to be entered there
        // as well, matched by channel id.
        for (CVideoChannel& channel : m_VideoChannels) {
            if (channel.m_nChannelId == connection.GetChannelId()) {
                VT_LOG_ERROR << Prefix{m_unCallId, kOperation} << ": Marking video channel as disabled due to "
                             << media::CChannel::GetDisabledReasonString(reason);
                channel.Disable(reason);
            }
        }
        // A media line in SDP has to name at least one format even when it is refused, so the
        // first remote one is added.
        if (connection.GetRemoteCapabilities().GetFormatCount() != 0) {
            connection.GetLocalCapabilities().AddFormat(*connection.GetRemoteCapabilities().GetFormat(0));
        }
    }
    if (m_pAddressGroupHandler) {
        // A line without address groups receives fresh ones, prepared from the exchanged session
        // if there is one. A line that has groups keeps them and has them updated against its
        // active group, so a re-offer does not begin again from nothing.
        if (connection.GetMediaAddressGroups().empty()) {
            CSDPMediaAddressGroupHandler::GroupList groups;
            if (m_pExchangedSession) {
                m_pAddressGroupHandler->InitializeMediaAddressGroupsForOfferUsingNegotiatedMedia(groups,
                                                                                                 *m_pExchangedSession);
            }
            connection.SetMediaAddressGroups(std::move(groups));
        } else {
            CSDPMediaAddressGroupHandler::GroupList active;
            connection.GetActiveMediaAddressGroup(active);
            m_pAddressGroupHandler->UpdateMediaAddressGroups(connection.GetMediaAddressGroups(), active,
                                                             filterByRemoteCapabilities);
        }
    }
    // A received multi-stream line already has the rate that GetMSSReceiveFormats chose, and
    // SetBandwidth could put another in its place.
    if (!multiStream) {
        SetBandwidth(connection, filterByRemoteCapabilities);
    }
    return true;
}

bool CSDPVideoHandler::SetLocalCapabilities(media::CMediaSession& session, bool filterByRemoteCapabilities,
                                            bool selectCodecBasedOnCallerPreferences)
{
    // With an engine and at least one channel, the channels drive the lines. Without them an offer
    // is left as it is, while an answer still has to respond to the offered video lines, which
    // AddDisabledVideoConnections does.
    VT_LOG_DEBUG << Prefix{m_unCallId, "SetLocalCapabilities"}
                 << ": filterByRemoteCapabilities: " << TrueFalse(filterByRemoteCapabilities)
                 << ". selectCodecBasedOnCallerPreferences: " << TrueFalse(selectCodecBasedOnCallerPreferences);
    if (m_pVideoEngine && !m_VideoChannels.empty()) {
        return UpdateVideoConnectionsFromVideoChannels(session, filterByRemoteCapabilities,
                                                       selectCodecBasedOnCallerPreferences);
    }
    if (filterByRemoteCapabilities) {
        AddDisabledVideoConnections(session);
    } else {
        VT_LOG_DEBUG << Prefix{m_unCallId, "SetLocalCapabilities"}
                     << ": Invalid video engine interface. Unable to signal video capabilities.";
    }
    return true;
}

bool CSDPVideoHandler::UpdateVideoConnectionsFromVideoChannels(media::CMediaSession& session,
                                                               bool filterByRemoteCapabilities,
                                                               bool selectCodecBasedOnCallerPreferences)
{
    // Finds or makes a line for each channel and negotiates it. The line that already holds the
    // channel's id comes first, so that existing channels keep their line; then a free line of the
    // same kind, then a video line without a channel. A new line is added when the channels
    // outnumber the video lines and no line was found.
    constexpr const char* kOperation = "UpdateVideoConnectionsFromVideoChannels";
    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation}
                 << ": filterByRemoteCapabilities: " << TrueFalse(filterByRemoteCapabilities)
                 << ". selectCodecBasedOnCallerPreferences: " << TrueFalse(selectCodecBasedOnCallerPreferences);
    const bool multiStream = IsMultiStream(session);
    bool result = true;
    for (const CVideoChannel& channel : m_VideoChannels) {
        CVideoConnection* connection = session.GetVideoConnectionByChannelId(channel.m_nChannelId);
        if (connection) {
            connection->SetVideoChannel(channel, filterByRemoteCapabilities);
            const bool presentation = channel.m_eType == CVideoChannel::kContentPresentation;
            if (m_pAddressGroupHandler && (connection->IsDisabledLocally() || presentation)) {
                m_pAddressGroupHandler->EnableUsableMediaAddressGroups(connection->GetMediaAddressGroups(),
                                                                       connection->IsDisabledLocally() ? 0 : 1);
                m_pAddressGroupHandler->UpdateLocalAddressInMediaAddressGroup(connection->GetMediaAddressGroups());
            }
        } else {
            // A free line of the channel's kind, else any line without a channel.
            const std::int32_t type = channel.m_eType == CVideoChannel::kContentPresentation
                                          ? std::int32_t(media::eMEDIA_TYPE_PRESENTATION_VIDEO)
                                          : std::int32_t(media::eMEDIA_TYPE_VIDEO);
            // A line is free when no channel in the list has its id. That includes a line left
            // over from a channel that has since been removed.
            auto isFree = [this](const CVideoConnection* video) {
                return std::none_of(m_VideoChannels.begin(), m_VideoChannels.end(), [video](const CVideoChannel& c) {
                    return c.m_nChannelId == video->GetChannelId();
                });
            };
            for (CVideoConnection* video : session.GetVideoConnectionsByType(type)) {
                if (isFree(video)) {
                    connection = video;
                    break;
                }
            }
            if (!connection) {
                for (CVideoConnection* video : session.GetVideoConnections()) {
                    if (video->GetChannelId() == media::CChannel::kInvalidChannelId) {
                        connection = video;
                        break;
                    }
                }
            }
            if (connection) {
                connection->SetVideoChannel(channel, filterByRemoteCapabilities);
            } else if (m_VideoChannels.size() <= session.GetVideoConnections().size()) {
                // Reached when the session has at least as many video lines as there are channels
                // and yet none could be used. The channel is passed over and the loop goes on with
                // the next one.
                VT_LOG_ERROR << Prefix{m_unCallId, kOperation} << ": NULL video connection object. Should not reach here.";
                continue;
            } else {
                VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": Adding video connection for channel [channel id= "
                             << channel.m_nChannelId << "]";
                // The index equals the present number of media lines, so the new line goes to the
                // end and the earlier lines keep their positions, as SDP requires of a later
                // offer.
                media::MediaConnectionPtr created = session.CreateMediaConnection(
                    type, media::eMEDIA_PROTOCOL_RTP_AVP, static_cast<std::int32_t>(session.GetMediaConnectionCount()));
                auto* video = dynamic_cast<CVideoConnection*>(created.get());
                if (!video) {
                    VT_LOG_ERROR << Prefix{m_unCallId, kOperation} << ": Failed to create video connection";
                    return false;
                }
                video->SetVideoChannel(channel, filterByRemoteCapabilities);
                // Ownership moves to the session here; the code below works on the line through
                // the pointer the session returns.
                connection = dynamic_cast<CVideoConnection*>(session.AddMediaConnection(std::move(created)));
            }
        }
        // Copied before the negotiation narrows the formats and perhaps disables the line, because
        // AddMaxCapabilityCopies has to start from the line as it stood.
        const std::unique_ptr<media::CMediaConnection> before = connection->clone();
        result = SetLocalVideoConnectionCapabilities(session, *connection, filterByRemoteCapabilities,
                                                     selectCodecBasedOnCallerPreferences, multiStream, false);
        // The flag is set after the loop, so one pass can copy several lines, while a later answer
        // does not add them a second time.
        if (result && multiStream && filterByRemoteCapabilities && !m_bMaxCapabilityPresent) {
            AddMaxCapabilityCopies(session, dynamic_cast<const CVideoConnection&>(*before), *connection,
                                   selectCodecBasedOnCallerPreferences);
        }
    }
    if (multiStream) {
        // Tells AdjustH264SVCTransmitLayers and SetMSSNegotiatedVideoCapabilities that there are
        // maximum formats to work with; it stays false if no line was copied.
        m_bMaxCapabilityPresent = !m_MaxCapabilitySession.GetVideoConnections().empty();
        session.SetTotalVideoBandwidth(m_pVideoEngine->GetTotalVideoBandwidth(IsCellular()));
    }
    return result;
}

void CSDPVideoHandler::AddMaxCapabilityCopies(media::CMediaSession& session, const CVideoConnection& before,
                                              CVideoConnection& connection, bool selectCodecBasedOnCallerPreferences)
{
    // Stores an answered line twice: as negotiated in the pending session, from which mid-call
    // offers are built, and with the highest possible formats in the maximum session, from which
    // layers and payload types are restored. `before` must be the line as it was ahead of the
    // negotiation, as the line itself has already been narrowed to the preferences.
    m_PendingMSSSession.AddMediaConnection(connection.clone());
    const std::unique_ptr<media::CMediaConnection> copy = before.clone();
    auto& best = dynamic_cast<CVideoConnection&>(*copy);
    // The last two arguments ask for multi-stream handling and for the receive preferences to be
    // ignored.
    SetLocalVideoConnectionCapabilities(session, best, true, selectCodecBasedOnCallerPreferences, true, true);
    media::MediaConnectionPtr kept = best.clone();
    auto& maximum = dynamic_cast<CVideoConnection&>(*kept);
    // The step above has already filled the local formats. They are cleared so that the selection
    // below replaces them instead of adding a second entry.
    maximum.GetLocalCapabilities().ClearFormats();
    // The receive preferences may have turned the channel off, but they do not bound the maximum,
    // so the channel is enabled again. A channel disabled for another reason stays off.
    if (maximum.GetVideoChannel().m_eDisabledReason == media::eCHANNEL_DISABLED_RECEIVE_PREFERENCES) {
        maximum.GetVideoChannel().Enable();
    }
    FormatPtr local;
    FormatPtr remote;
    GetLocalVideoFormatForSDPAnswerBasedOnCallerPreferences(session, maximum, local, remote, true, true);
    AdjustLocalVideoFormatBasedOnRemoteFormat(maximum, local.get(), remote.get());
    m_MaxCapabilitySession.AddMediaConnection(std::move(kept));
}

void CSDPVideoHandler::AddDisabledVideoConnections(media::CMediaSession& session)
{
    // Responds to offered video when this side has no engine or no channels. A line that the far
    // end turned off is disabled; one with a null remote address or marked inactive stays open as
    // inactive, so that it can be taken up again; the others are refused.
    constexpr const char* kOperation = "AddDisabledVideoConnections";
    const std::vector<media::CMediaConnection*> connections = session.GetMediaConnections();
    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation}
                 << ": Number of connections in input media session: " << connections.size();
    for (std::size_t i = 0; i < connections.size(); ++i) {
        // The line's own connection, so that the refusal reaches the answer.
        auto* video = dynamic_cast<CVideoConnection*>(connections[i]);
        if (!video) {
            continue;
        }
        // The offered formats are repeated so that the line has formats to name in the answer.
        // They also serve SetBandwidth below, which reads the codec limit from the local list.
        SetFormats(video->GetLocalCapabilities(), video->GetRemoteCapabilities());
        const bool nullRemote = video->HasNullRemoteIP();
        VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": "
                     << "bHasNULLRemoteIP"
                     << "[" << (nullRemote ? 1 : 0) << "] ";
        // Counts the session's media lines of all kinds, not video lines alone.
        // ResetIndeterminateConnections has to count in the same way to find the line again.
        const auto index = static_cast<std::int32_t>(i);
        bool indeterminate = false;
        // Comes before the hold test, because a line refused by the far end stays refused even if
        // its address is null or its direction inactive.
        if (video->IsDisabledRemotely()) {
            video->Disable();
        } else if (nullRemote || video->GetMediaState().IsRemoteInactive()) {
            video->SetMediaState(media::eMEDIA_DIRECTION_INACTIVE);
            AddIndeterminateConnectionIndex(index);
            indeterminate = true;
        } else {
            video->Disable();
        }
        if (m_pAddressGroupHandler) {
            m_pAddressGroupHandler->DisableMediaAddressGroups(video->GetMediaAddressGroups(), indeterminate);
        }
        // False makes SetBandwidth state the rate outright, where true could merely lower an
        // earlier one.
        SetBandwidth(*video, false);
    }
}

void CSDPVideoHandler::AddIndeterminateConnectionIndex(std::int32_t index)
{
    // An index is kept once, so repeated offers with the same held line do not make the list grow.
    if (std::find(m_IndeterminateIndices.begin(), m_IndeterminateIndices.end(), index) == m_IndeterminateIndices.end()) {
        m_IndeterminateIndices.push_back(index);
    }
    VT_LOG_DEBUG << Prefix{m_unCallId, "AddIndeterminateConnectionIndex"} << ": Index: " << index
                 << ". Number of indices: " << m_IndeterminateIndices.size();
}

bool CSDPVideoHandler::IsIndeterminateConnection(std::int32_t index) const
{
    const bool recorded =
        std::find(m_IndeterminateIndices.begin(), m_IndeterminateIndices.end(), index) != m_IndeterminateIndices.end();
    VT_LOG_DEBUG << Prefix{m_unCallId, "IsIndeterminateConnection"} << ": Index: " << index
                 << (recorded ? " has indeterminate media status." : " does not have indeterminate media status.");
    return recorded;
}

void CSDPVideoHandler::ResetIndeterminateConnections(media::CMediaSession& session)
{
    const std::vector<media::CMediaConnection*> connections = session.GetMediaConnections();
    for (std::size_t i = 0; i < connections.size(); ++i) {
        auto* video = dynamic_cast<CVideoConnection*>(connections[i]);
        // Lines of other media, lines that were not recorded and, when there is no address
        // handler, all lines are passed over.
        if (!video || !m_pAddressGroupHandler ||
            std::find(m_IndeterminateIndices.begin(), m_IndeterminateIndices.end(), static_cast<std::int32_t>(i)) ==
                m_IndeterminateIndices.end()) {
            continue;
        }
        // The groups take this side's addresses again, with ports the engine allocates.
        auto& groups = video->GetMediaAddressGroups();
        m_pAddressGroupHandler->EnableUsableMediaAddressGroups(groups, 1);
        m_pAddressGroupHandler->UpdateLocalAddressInMediaAddressGroup(groups);
        m_pAddressGroupHandler->ClearLocalPorts(groups);
    }
    // The record is emptied even if no address group could be restored, so an old index is not
    // applied to a later negotiation.
    m_IndeterminateIndices.clear();
}

bool CSDPVideoHandler::AssociateVideoConnectionsWithVideoChannels(media::CMediaSession& session,
                                                                  bool selectCodecBasedOnCallerPreferences)
{
    // Pairs video lines and channels by position, unlike UpdateVideoConnectionsFromVideoChannels,
    // which goes by channel id. With three lines and two channels, the third line keeps the
    // channel record it has and still gets its formats. Without an engine or channels the work
    // passes to SetLocalCapabilities, and the direction step at the end is not run.
    VT_LOG_DEBUG << Prefix{m_unCallId, "AssociateVideoConnectionsWithVideoChannels"}
                 << ": selectCodecBasedOnCallerPreferences: " << TrueFalse(selectCodecBasedOnCallerPreferences);
    if (!m_pVideoEngine || m_VideoChannels.empty()) {
        return SetLocalCapabilities(session, true, selectCodecBasedOnCallerPreferences);
    }
    bool result = true;
    const auto videos = session.GetVideoConnections();
    for (std::size_t i = 0; i < videos.size(); ++i) {
        if (i < m_VideoChannels.size()) {
            videos[i]->SetVideoChannel(m_VideoChannels[i], true);
        }
        result = SetLocalVideoConnectionCapabilities(session, *videos[i], true, selectCodecBasedOnCallerPreferences,
                                                     false, false);
    }
    // Follows the loop because it reads the requested directions that SetVideoChannel has just put
    // into the lines.
    SetMediaStatusAndDirectionForAnswer(session);
    return result;
}

void CSDPVideoHandler::SetMediaStatusAndDirectionForAnswer(media::CMediaSession& session)
{
    // Settles the direction of each answered line from what the far end offers and what the
    // channel asks for. The order of the tests matters: a refusal by the far end comes first, then
    // a channel that wants no media, then a two-way offer, which leaves the choice to the channel.
    // Combinations not listed keep the state they have.
    constexpr const char* kOperation = "SetMediaStatusAndDirectionForAnswer";
    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation};
    for (CVideoConnection* video : session.GetVideoConnections()) {
        if (!video) {
            VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": Invalid video connection pointer.";
            continue;
        }
        const media::CMediaState& state = video->GetMediaState();
        const std::int32_t requested = video->GetVideoChannel().m_eRequestedMediaDirection;
        if (video->IsDisabledRemotely()) {
            VT_LOG_DEBUG << Prefix{m_unCallId, kOperation}
                         << ": Remote video is disabled (video port is 0), disabling local video.";
            video->Disable();
        } else if (requested == media::eMEDIA_DIRECTION_INACTIVE) {
            video->SetMediaState(media::eMEDIA_DIRECTION_INACTIVE);
        } else if (state.IsRemoteSendRecv()) {
            video->UpdateMediaStateFromChannelInfo();
        } else if ((state.IsRemoteSendOnly() && requested == media::eMEDIA_DIRECTION_SENDONLY) ||
                   (state.IsRemoteRecvOnly() && requested == media::eMEDIA_DIRECTION_RECVONLY)) {
            // Both ends would send or both would receive, so no media could flow. A send-only
            // offer met by a send-only request therefore becomes inactive.
            video->SetMediaState(media::eMEDIA_DIRECTION_INACTIVE);
        }
    }
}

void CSDPVideoHandler::SetMediaDirectionForOffer(media::CMediaSession& session)
{
    VT_LOG_DEBUG << Prefix{m_unCallId, "SetMediaDirectionForOffer"};
    for (CVideoConnection* video : session.GetVideoConnections()) {
        // The channel record decides when the call has channels or when the line's last negotiated
        // direction was not inactive. Otherwise the line is offered as inactive, which keeps its
        // place in the description without asking for media.
        if (!m_VideoChannels.empty() ||
            video->GetVideoChannel().m_eNegotiatedMediaDirection != media::eMEDIA_DIRECTION_INACTIVE) {
            video->UpdateMediaStateFromChannelInfo();
            continue;
        }
        video->SetMediaState(media::eMEDIA_DIRECTION_INACTIVE);
        // A line for which the far end gave a null address has this side's addresses cleared too.
        if (video->HasNullRemoteIP()) {
            if (m_pAddressGroupHandler) {
                m_pAddressGroupHandler->ClearLocalAddresses(video->GetMediaAddressGroups());
            }
            video->SetMediaState(media::eMEDIA_DIRECTION_INACTIVE);
        }
    }
}

// Channels.

std::uint8_t CSDPVideoHandler::SetVideoChannels(const std::vector<CVideoChannel>& channels, bool localUserWantsVideo)
{
    // Takes over a new channel list and returns what kind of change it was, so that the caller can
    // tell added video from stopped video. An empty list, or one without an enabled channel,
    // replaces the held list; a list with an enabled channel is merged into it, and the result is
    // then compared with the old one.
    constexpr const char* kOperation = "SetVideoChannels";
    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": Number of input video channels: " << channels.size();
    if (channels == m_VideoChannels) {
        VT_LOG_DEBUG << Prefix{m_unCallId, kOperation}
                     << ": Input video channels are identical to current m_VideoChannels.";
        return eVIDEO_CHANNELS_UNCHANGED;
    }
    if (m_VideoChannels.size() > channels.size()) {
        VT_LOG_WARNING << Prefix{m_unCallId, kOperation} << ": Number of existing video channels: "
                       << m_VideoChannels.size()
                       << "is greater than the number of input video channels: " << channels.size();
    }
    // Copied because the held list is overwritten below before the two are compared.
    const std::vector<CVideoChannel> old = m_VideoChannels;
    if (channels.empty()) {
        m_VideoChannels = channels;
        return eVIDEO_CHANNELS_REPLACED_OR_STOPPED;
    }
    const bool anyEnabled = std::any_of(channels.begin(), channels.end(),
                                        [](const CVideoChannel& c) { return c.m_bNegotiatedMediaStatus; });
    if (!anyEnabled) {
        const bool remotelyDisabled = std::any_of(channels.begin(), channels.end(), [](const CVideoChannel& c) {
            return c.m_eDisabledReason == media::eCHANNEL_DISABLED_REMOTE;
        });
        m_VideoChannels = channels;
        // This is the case of a call that had no video and whose far end has it turned off, while
        // the local user wants it. The channels disabled by the far end are enabled again and the
        // change counts as added; channels disabled for another reason stay off.
        if (old.empty() && remotelyDisabled && localUserWantsVideo) {
            for (CVideoChannel& channel : m_VideoChannels) {
                if (channel.m_eDisabledReason == media::eCHANNEL_DISABLED_REMOTE) {
                    channel.Enable();
                }
            }
            VT_LOG_DEBUG << Prefix{m_unCallId, kOperation}
                         << ": Add video channel based an incoming capabilities request because local user wants video.";
            return eVIDEO_CHANNELS_VIDEO_ADDED;
        }
        return eVIDEO_CHANNELS_REPLACED_OR_STOPPED;
    }
    // The function passed along enables presentation channels again that the far end had disabled,
    // matched by position. The loop stops at the shorter list, since the held list and the input
    // may differ in length.
    MergeChannels(m_VideoChannels, channels, [&channels](std::vector<CVideoChannel>& held) {
        for (std::size_t i = 0; i < channels.size() && i < held.size(); ++i) {
            if (channels[i].m_eDisabledReason == media::eCHANNEL_DISABLED_REMOTE &&
                channels[i].m_eType == CVideoChannel::kContentPresentation) {
                held[i].Enable();
            }
        }
    });
    if (old.empty() && m_VideoChannels.empty()) {
        return eVIDEO_CHANNELS_UNCHANGED;
    }
    // A different number of channels decides the result by itself: more means added, fewer means
    // changed. Below these two tests the lists have equal length, which the index loop relies on.
    if (old.size() < m_VideoChannels.size()) {
        return eVIDEO_CHANNELS_VIDEO_ADDED;
    }
    if (old.size() > m_VideoChannels.size()) {
        return eVIDEO_CHANNELS_CHANGED;
    }
    auto sends = [](std::int32_t direction) {
        return direction == media::eMEDIA_DIRECTION_SENDONLY || direction == media::eMEDIA_DIRECTION_SENDRECV;
    };
    bool added = false;
    bool stopped = false;
    for (std::size_t i = 0; i < old.size(); ++i) {
        // A channel that goes from disabled to enabled counts as added. Giving up sending counts
        // as stopped even if the channel stays enabled: from two-way to receive-only sets
        // `stopped`, while the way back does not set `added`.
        added = added || (!old[i].m_bNegotiatedMediaStatus && m_VideoChannels[i].m_bNegotiatedMediaStatus);
        stopped = stopped || (old[i].m_bNegotiatedMediaStatus && !m_VideoChannels[i].m_bNegotiatedMediaStatus) ||
                  (sends(old[i].m_eRequestedMediaDirection) && !sends(m_VideoChannels[i].m_eRequestedMediaDirection));
    }
    // Added video is reported ahead of stopped video, so an update that turns one channel on and
    // another off returns the added value.
    if (added) {
        return eVIDEO_CHANNELS_VIDEO_ADDED;
    }
    if (stopped) {
        return eVIDEO_CHANNELS_REPLACED_OR_STOPPED;
    }
    return old == m_VideoChannels ? eVIDEO_CHANNELS_UNCHANGED : eVIDEO_CHANNELS_CHANGED;
}

void CSDPVideoHandler::CopyVideoEngineCapabilities(media::CMediaSession& session, bool keepVideoWithoutChannels)
{
    // Loads the engine's formats into the session's video lines and, if the session has none,
    // appends a main video line with them. That line is made when the call has channels or when
    // the caller asks to keep video without them.
    constexpr const char* kOperation = "CopyVideoEngineCapabilities";
    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation};
    if (!m_pVideoEngine) {
        VT_LOG_ERROR << Prefix{m_unCallId, kOperation} << ": There is no video engine.";
        return;
    }
    for (CVideoConnection* video : session.GetVideoConnections()) {
        // A line disabled on this side keeps the formats it has, but its bit rate is still set
        // anew.
        if (!video->IsDisabledLocally()) {
            SetFormats(video->GetLocalCapabilities(),
                       GetEngineVideoCapabilities(video->GetMediaDescriptionIndex(), video->GetMediaType()));
        }
        SetBandwidth(*video, false);
    }
    if (m_VideoChannels.empty() && !keepVideoWithoutChannels) {
        if (session.HasStreamableVideoConnection()) {
            VT_LOG_ERROR << Prefix{m_unCallId, kOperation}
                         << ": There is no video channel set for the call. Unable to continue";
        }
        return;
    }
    if (!session.GetVideoConnections().empty()) {
        return;
    }
    // Lines count from 0, so the present number of lines is the index of the new one: with two
    // lines it gets index 2. It has to be read before the line is added.
    const auto index = static_cast<std::int32_t>(session.GetMediaConnectionCount());
    media::MediaConnectionPtr created =
        session.CreateMediaConnection(media::eMEDIA_TYPE_VIDEO, media::eMEDIA_PROTOCOL_RTP_AVP, index);
    if (!created) {
        VT_LOG_ERROR << Prefix{m_unCallId, kOperation} << ": Unable to create a video connection object.";
        return;
    }
    SetFormats(created->GetLocalCapabilities(), GetEngineVideoCapabilities(index, media::eMEDIA_TYPE_VIDEO));
    media::CMediaAddressGroup group;
    group.m_nMediaLineIndex = created->GetMediaDescriptionIndex();
    created->AddMediaAddressGroup(group);
    // Formats and address group are filled in beforehand, because the pointer is empty once the
    // session owns the line.
    session.AddMediaConnection(std::move(created));
}

void CSDPVideoHandler::UpdateVideoChannelsInIncomingOffer(media::CMediaSession& offered,
                                                          const media::CMediaSession& exchanged,
                                                          const std::weak_ptr<media::IKeyFrameRequestListener>& keyFrameListener)
{
    // Gives the lines of an incoming offer their channels. A line known in the exchanged session
    // at the same index keeps its channel id, so a re-offer does not create a second engine
    // channel for it; an unknown line gets a new one.
    constexpr const char* kOperation = "UpdateVideoChannelsInIncomingOffer";
    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation};
    for (CVideoConnection* video : offered.GetVideoConnections()) {
        std::int32_t id = media::CChannel::kInvalidChannelId;
        // The cast yields null both for an index not seen before and for one that held another
        // kind of media, and both cases need a new channel.
        const auto* known =
            dynamic_cast<const CVideoConnection*>(exchanged.GetConnectionByMediaDescriptionIndex(video->GetMediaDescriptionIndex()));
        if (known) {
            id = known->GetChannelId();
        } else if (m_pVideoEngine) {
            id = m_pVideoEngine->CreateVideoChannel();
            if (id >= 0) {
                // The listener is attached to channels made here; a channel kept from the
                // exchanged session is not configured again.
                m_pVideoEngine->ConfigureVideoChannel(id, keyFrameListener);
            }
        }
        // The line's channel starts afresh with its id.
        video->SetVideoChannel(CVideoChannel(id, true, media::eMEDIA_DIRECTION_SENDRECV,
                                             video->GetMediaType() == media::eMEDIA_TYPE_PRESENTATION_VIDEO
                                                 ? CVideoChannel::kContentPresentation
                                                 : CVideoChannel::kContentMain),
                               false);
        // Without a channel the line could carry no media, so it is disabled after its channel
        // record has been set.
        if (id < 0) {
            VT_LOG_ERROR << Prefix{m_unCallId, kOperation} << "Failed CreateVideoChannel";
            video->Disable();
        }
    }
}

void CSDPVideoHandler::UpdateVideoChannelsWithNegotiatedInfo(media::CMediaSession& negotiated)
{
    // Carries the outcome of a negotiation back into the channel list: refusals, the final
    // direction and, for main video that sends, the bit rate with its limits. Lines and channels
    // are matched by channel id. The final direction is written to both, so that the two do not
    // drift apart.
    constexpr const char* kOperation = "UpdateVideoChannelsWithNegotiatedInfo";
    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation};
    if (m_VideoChannels.empty()) {
        return;
    }
    using namespace media;
    for (CVideoConnection* video : negotiated.GetVideoConnections()) {
        for (CVideoChannel& channel : m_VideoChannels) {
            if (channel.m_nChannelId == CChannel::kInvalidChannelId || channel.m_nChannelId != video->GetChannelId()) {
                continue;
            }
            // A line the far end refused (port 0) is not negotiated, whatever its channel record says.
            const bool negotiated = video->GetVideoChannel().m_bNegotiatedMediaStatus && !video->IsDisabledRemotely();
            // Enters the refusal for a channel that was still on; one that is already off keeps
            // its earlier reason.
            if (channel.m_bNegotiatedMediaStatus && !negotiated) {
                channel.Disable(eCHANNEL_DISABLED_REMOTE);
            }
            // A line that was not negotiated uses 0, a column of its own in the table, which leads
            // to direction 4 for the requests 1 to 3.
            const std::int32_t pending = negotiated ? video->GetMediaState().GetNegotiatedDirection() : 0;
            const std::int32_t requested = channel.m_eRequestedMediaDirection;
            VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << " video channel:" << channel.m_nChannelId
                         << " requested direction:" << requested << " pending negotiated direction:" << pending;
            // Final direction by requested (rows) and pending (columns 0 to 4); -1 keeps
            // the channel as it is; a value of 10 or more enables the channel first.
            static constexpr std::int32_t kFinal[5][5] = {
                {0, 1, 2, 3, 4},
                {4, 11, 14, 11, 4},
                {4, 14, 12, 12, 4},
                {4, 11, 12, 13, 4},
                {4, 4, 4, 4, 4},
            };
            // Stays at -1 when a value lies outside the table, and the channel then keeps its
            // direction. Requested 1 with pending 3 reads 11: the channel is enabled with
            // direction 1. Requested 1 with pending 2 reads 14: enabled with direction 4, as the
            // two one-way directions do not meet.
            std::int32_t final = -1;
            if (requested == eMEDIA_DIRECTION_NONE) {
                VT_LOG_ERROR << Prefix{m_unCallId, kOperation} << " unknown requested direction";
                final = pending;
            } else if (requested == eMEDIA_DIRECTION_INACTIVE) {
                final = eMEDIA_DIRECTION_INACTIVE;
            } else if (requested > 0 && requested < 4 && pending >= 0 && pending <= 4) {
                final = kFinal[requested][pending];
            }
            // Takes the marker of 10 off again, so that the plain direction is left for the two
            // assignments below.
            if (final >= 10) {
                channel.Enable();
                final -= 10;
            }
            if (final >= 0) {
                channel.m_eNegotiatedMediaDirection = final;
                video->SetMediaState(final);
            }
            VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << " video channel:" << channel.m_nChannelId
                         << " final negotiated direction:" << channel.m_eNegotiatedMediaDirection;
            const bool sends = channel.m_eNegotiatedMediaDirection == eMEDIA_DIRECTION_SENDONLY ||
                               channel.m_eNegotiatedMediaDirection == eMEDIA_DIRECTION_SENDRECV;
            const auto& mediator = video->GetMediaCapacityLimitMediator();
            // The rate concerns what this side sends, so lines that are off, do not send or carry
            // a presentation are left out. The test needs the final direction and therefore comes
            // after it.
            if (IsMainVideo(*video) && channel.m_bNegotiatedMediaStatus && sends) {
                // The rate comes in kbit/s and is stored in bit/s. The product is formed in 64
                // bits and clamped: 5000000 kbit/s would not fit in 32 bits and is held at
                // 4294967295. The call can also lower the level of the line's remote H.264 format.
                const std::uint32_t rate = GetNegotiatedBandwidthKbps(*video);
                video->SetBandwidth(static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(std::uint64_t{rate} * 1000, std::numeric_limits<std::uint32_t>::max())));
                if (mediator) {
                    const auto negotiatedRate = static_cast<std::int32_t>(std::min<std::uint32_t>(rate, kNoLimit));
                    mediator->SetMediaCapacityLimit(eSDPNegotiationLimit, negotiatedRate);
                    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << " channel[" << channel.m_nChannelId
                                 << "] setting mediator bandwidth SDP_NEGOTIATION:" << negotiatedRate;
                    std::int32_t limit = 0;
                    std::int32_t origin = eNoLimit;
                    // Limits set earlier in the call may lie below the new rate. The one the
                    // mediator reports is raised to the rate, then the mediator is asked again,
                    // since another origin may hold a low limit too: with a rate of 1000, a
                    // reported 300 becomes 1000. The loop ends when the reported limit is no
                    // longer below the rate.
                    while (mediator->GetDynamicMediaCapacityLimit(limit, origin) && limit < negotiatedRate &&
                           origin != eNoLimit) {
                        VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << " channel[" << channel.m_nChannelId
                                     << "] resetting dynamic bandwidth limit from:" << limit
                                     << " to negotiated rate:" << negotiatedRate
                                     << " for limiting factor:" << GetMediaCapacityLimitOriginStr(origin);
                        mediator->SetMediaCapacityLimit(origin, negotiatedRate);
                    }
                }
            }
        }
        if (const auto& mediator = video->GetMediaCapacityLimitMediator()) {
            VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ":\n" << mediator->ToString();
        }
    }
    // Gives the answered formats to the validator, which is asked about payload numbers again when
    // later offers are put together. Not reached when the call has no channels.
    m_PayloadValidator.SaveAnsweredFormats(AsConnections(negotiated.GetVideoConnections()));
}

void CSDPVideoHandler::CopyStateInformation(media::CMediaSession& from, media::CMediaSession& to, bool withChannel)
{
    // Carries the state of the video lines from one session to another, pairing them by position.
    // If the numbers of video lines differ, nothing is copied and the validator's records are not
    // updated either.
    constexpr const char* kOperation = "CopyStateInformation";
    const auto sources = from.GetVideoConnections();
    const auto targets = to.GetVideoConnections();
    if (!ForEachVideoLinePair(kOperation, sources, targets, [&](CVideoConnection* source, CVideoConnection* target) {
        target->UpdateMediaStateFromVideoConnection(*source, withChannel);
        target->UpdateRtcpFeedbackList(source->GetRtcpFeedbackList());
        target->SetRtcpMux(source->GetRtcpMux());
        target->SetMediaProtocol(source->GetMediaProtocol());
        const auto& sourceMediator = source->GetMediaCapacityLimitMediator();
        const auto& targetMediator = target->GetMediaCapacityLimitMediator();
        // The assignment below copies the mediator's contents and not the pointer, so each line
        // keeps a mediator of its own. The limit read afterwards serves the log alone.
        if (sourceMediator && targetMediator) {
            *targetMediator = *sourceMediator;
            std::int32_t limit = kNoLimit;
            std::int32_t origin = media::eNoLimit;
            sourceMediator->GetDynamicMediaCapacityLimit(limit, origin);
            VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": nConnectionBandwidthKbps[" << source->GetBandwidth()
                         << "], MediaCapacityLimitMediator limit[" << limit << "], origin["
                         << media::GetMediaCapacityLimitOriginStr(origin) << "]";
        }
    })) {
        return;
    }
    for (CVideoConnection* target : targets) {
        // Inactive lines have their formats restored after the copy and before the save that
        // follows, so the validator is given the restored formats.
        if (target->GetVideoChannel().m_eNegotiatedMediaDirection == media::eMEDIA_DIRECTION_INACTIVE) {
            m_PayloadValidator.RestoreMediaFormatsWithDefaultH264Profile(*target);
        }
    }
    m_PayloadValidator.SaveDynamicMediaSessionCapabilities(AsConnections(sources), AsConnections(targets));
}

// Hands over the channel records alone, without the feedback list, protocol or limits that
// CopyStateInformation also copies. If the numbers of lines differ, that is logged and nothing
// changes.
void CSDPVideoHandler::CopyDesiredStateInformation(media::CMediaSession& from, media::CMediaSession& to)
{
    ForEachVideoLinePair("CopyDesiredStateInformation", from.GetVideoConnections(), to.GetVideoConnections(),
                         [](CVideoConnection* source, CVideoConnection* target) {
                             target->SetVideoChannel(source->GetVideoChannel(), false);
                         });
}

bool CSDPVideoHandler::ForEachVideoLinePair(const char* operation, const std::vector<CVideoConnection*>& sources,
                                            const std::vector<CVideoConnection*>& targets,
                                            const std::function<void(CVideoConnection*, CVideoConnection*)>& copy)
{
    VT_LOG_DEBUG << Prefix{m_unCallId, operation};
    // Pairing by position has no meaning when the counts differ, so no line is copied in that case
    // and the caller is told.
    if (sources.size() != targets.size()) {
        VT_LOG_ERROR << Prefix{m_unCallId, operation} << ": Number of video lines do not match. 'From' has = "
                     << sources.size() << ", 'To' has = " << targets.size();
        return false;
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!sources[i] || !targets[i]) {
            VT_LOG_ERROR << Prefix{m_unCallId, operation} << ": Invalid connection pointer.";
            // A missing line costs its own pair alone; the others are still copied and the result
            // stays true.
            continue;
        }
        copy(sources[i], targets[i]);
    }
    return true;
}

void CSDPVideoHandler::DeleteVideoChannels()
{
    constexpr const char* kOperation = "DeleteVideoChannels";
    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": Number of video channels: " << m_VideoChannels.size();
    if (m_pVideoEngine) {
        // Each channel is logged with its last state before it is deleted in the engine, since the
        // record is gone afterwards.
        for (const CVideoChannel& channel : m_VideoChannels) {
            std::ostringstream line;
            line << ": Channel[" << channel.m_nChannelId << "]: "
                 << "Is enabled: " << TrueFalse(channel.m_bNegotiatedMediaStatus)
                 << ". Requested direction: " << channel.m_eRequestedMediaDirection
                 << ". Negotiated direction: " << channel.m_eNegotiatedMediaDirection;
            if (!channel.m_bNegotiatedMediaStatus) {
                line << ": Disabled reason: '" << media::CChannel::GetDisabledReasonString(channel.m_eDisabledReason)
                     << "'.";
            }
            VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << line.str();
            m_pVideoEngine->DeleteVideoChannel(channel.m_nChannelId);
        }
    }
    // Emptied even without an engine. A second call then finds no channels, so none is deleted
    // twice.
    m_VideoChannels.clear();
}

bool CSDPVideoHandler::SendVideoKeyFrame()
{
    VT_LOG_DEBUG << Prefix{m_unCallId, "SendVideoKeyFrame"};
    // False without an engine or an exchanged session, so a request that comes too early is simply
    // not sent.
    return m_pVideoEngine && m_pExchangedSession && m_pVideoEngine->SendKeyFrame(*m_pExchangedSession);
}

// Bandwidth.

void CSDPVideoHandler::SetBandwidth(CVideoConnection& connection, bool forAnswer)
{
    // Sets the line's bit rate to the lower of the configured limit and what its codecs allow, and
    // records the configured limit in the mediator. An offer states the rate outright; an answer
    // may lower the present rate but not raise it. The local formats must be in place first,
    // because the codec limit is read from them.
    constexpr const char* kOperation = "SetBandwidth";
    // The highest limit among the H.263 and H.264 formats counts, so the line has room for
    // whichever of them is used. If the list has neither, the value stays 0 and the rate computed
    // from it is 0.
    std::uint32_t codecLimit = 0;
    for (const auto& format : connection.GetLocalCapabilities().GetFormats()) {
        if (format->GetCodecType() == media::eCODEC_TYPE_H263 || format->GetCodecType() == media::eCODEC_TYPE_H263_1998) {
            if (const auto* h263 = dynamic_cast<const CH263Format*>(format.get())) {
                codecLimit = std::max(codecLimit, h263->GetMaxBitrate());
            }
        } else if (format->GetCodecType() == media::eCODEC_TYPE_H264) {
            if (const auto* h264 = dynamic_cast<const CH264Format*>(format.get())) {
                codecLimit = std::max(codecLimit, h264->GetTIASByProfileLevel());
            }
        }
    }
    const std::uint32_t limit = GetVideoBandwidthLimitKbps();
    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": configuration bandwidth limit:" << limit
                 << ", videoCodecLimit:" << codecLimit;
    // Bits per second, within what the connection can hold.
    std::uint64_t rate = std::uint64_t{std::min(limit, codecLimit)} * 1000;
    // With a limit of 640 and a codec limit of 768 the rate is 640000 bit/s. The product is 64
    // bits wide, so a very large limit is held at 4294967295 here instead of wrapping round to a
    // small number.
    rate = std::min<std::uint64_t>(rate, std::numeric_limits<std::uint32_t>::max());
    if (connection.GetMediaType() == media::eMEDIA_TYPE_PRESENTATION_VIDEO) {
        const std::uint32_t upper = GetPresentationVideoBandwidthUpperLimit();
        // An upper limit of 0 is passed over, so it does not bring the presentation's rate down to
        // nothing.
        if (upper >= 1 && upper <= rate) {
            rate = upper;
        }
    }
    // The connection is set in bit/s but read in kbit/s, hence the factor before the comparison.
    // In an answer a present 500000 stays when the computed rate is 640000, and gives way when it
    // is 384000.
    const std::uint64_t current = std::uint64_t{connection.GetBandwidth()} * 1000;
    if (!forAnswer || rate < current) {
        connection.SetBandwidth(static_cast<std::uint32_t>(rate));
    }
    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": " << std::uint64_t{connection.GetBandwidth()} * 1000
                 << (forAnswer ? " for outgoing answer" : " for outgoing offer");
    if (const auto& mediator = connection.GetMediaCapacityLimitMediator()) {
        // The mediator works in kbit/s and receives the configured limit without the codec's
        // share. Clamping to kNoLimit keeps a large unsigned limit from turning negative in the
        // cast.
        mediator->SetMediaCapacityLimit(media::eAppConfigLimit,
                                        static_cast<std::int32_t>(std::min<std::uint32_t>(limit, kNoLimit)));
        VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": Setting mediator bandwidth APP_CONFIG:" << limit << " "
                     << mediator->ToString();
    }
}

std::uint32_t CSDPVideoHandler::GetPresentationVideoBandwidthUpperLimit() const
{
    constexpr const char* kOperation = "GetPresentationVideoBandwidthUpperLimit";
    media::CTokenBucketSendStream* stream =
        m_pSendManager ? m_pSendManager->GetBandwidthSendStream(media::eBST_DATA_PRESENTATION) : nullptr;
    // Without a manager or a stream there is no bound to apply, and the largest 32-bit value
    // expresses that to SetBandwidth.
    if (!stream) {
        VT_LOG_ERROR << Prefix{m_unCallId, kOperation} << ": Invalid Content video bandwidth upper limit";
        return 0xFFFFFFFFu;
    }
    // The stream gives kbit/s and the caller compares bit/s: 1500 becomes 1500000. The product is
    // formed in 64 bits and clamped, so a huge limit does not wrap.
    const auto upper = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{static_cast<std::uint32_t>(stream->GetUpperLimitKbps())} * 1000,
                                std::numeric_limits<std::uint32_t>::max()));
    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": Content video bandwidth upper limit" << upper;
    return upper;
}

std::uint32_t CSDPVideoHandler::GetNegotiatedBandwidthKbps(CVideoConnection& connection) const
{
    // Works out the agreed rate in kbit/s. The configured limit bounds it in each case; the other
    // bound is the line's bandwidth or, for a scalable format, the bit rate of an operation point.
    // Although the method is const, it can lower the level of the remote H.264 format held by the
    // connection.
    constexpr const char* kOperation = "GetNegotiatedBandwidthKbps";
    // Both values are clamped to kNoLimit so that the signed comparisons below do not meet
    // negative numbers.
    const auto configured = static_cast<std::int32_t>(std::min<std::uint32_t>(GetVideoBandwidthLimitKbps(), kNoLimit));
    std::int32_t bandwidth = static_cast<std::int32_t>(std::min<std::uint32_t>(connection.GetBandwidth(), kNoLimit));
    const CMediaFormat* local = connection.GetLocalCapabilities().GetFormatCount() != 0
                                    ? connection.GetLocalCapabilities().GetFormat(0)
                                    : nullptr;
    CMediaFormat* remote = connection.GetRemoteCapabilities().GetFormatCount() != 0
                               ? connection.GetRemoteCapabilities().GetFormat(0)
                               : nullptr;
    if (remote && remote->GetCodecType() == media::eCODEC_TYPE_H264) {
        const auto* ours = dynamic_cast<const CH264Format*>(local);
        auto* theirs = dynamic_cast<CH264Format*>(remote);
        // Levels are weighed for main video with H.264 on both sides; another combination takes
        // the lower of the two rates as it is.
        if (!ours || local->GetCodecType() != media::eCODEC_TYPE_H264 || !IsMainVideo(connection) || !theirs) {
            return static_cast<std::uint32_t>(std::min(configured, bandwidth));
        }
        // The far end has announced more than the local level covers, so the rate of the local
        // level joins the comparison: 1024 configured, 2000 on the line and 768 for the level give
        // 768. Lowering the remote level makes the two match from then on.
        if (static_cast<std::int32_t>(theirs->GetLevel()) > static_cast<std::int32_t>(ours->GetLevel())) {
            VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << "Mismatched H264 profile levels - remote:"
                         << media::GetH264LevelStr(theirs->GetLevel())
                         << " local:" << media::GetH264LevelStr(ours->GetLevel());
            bandwidth = std::min(static_cast<std::int32_t>(ours->GetTIASByProfileLevel()), bandwidth);
            theirs->SetLevel(ours->GetLevel());
        }
        const std::int32_t result = std::min(configured, bandwidth);
        VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << "negotiated bandwidth:" << result;
        return static_cast<std::uint32_t>(result);
    }
    if (remote && remote->GetCodecType() == media::eCODEC_TYPE_H264_SVC) {
        const auto* theirs = dynamic_cast<const CH264SVCFormat*>(remote);
        // The last operation point, taken as the highest, sets the rate; the line's own bandwidth
        // is not considered on this path.
        if (theirs && !theirs->GetOperationPoints().empty()) {
            return static_cast<std::uint32_t>(
                std::min(configured, OperationPointKbps(theirs->GetOperationPoints().back())));
        }
        // The remote format names a selected point but lists none, so the point is looked up by
        // layer id in the local format, which describes the same layers.
        if (theirs && local && theirs->GetSelectedOperationPointId() >= 0) {
            if (const auto* ours = FirstOf<CH264SVCFormat>(connection.GetLocalCapabilities(),
                                                           media::eCODEC_TYPE_H264_SVC)) {
                for (const auto& point : ours->GetOperationPoints()) {
                    if (point.m_nLayerId == theirs->GetSelectedOperationPointId()) {
                        return static_cast<std::uint32_t>(std::min(configured, OperationPointKbps(point)));
                    }
                }
            }
        }
        // Does not return: the general rule below still yields a usable rate.
        VT_LOG_ERROR << Prefix{m_unCallId, kOperation} << "Can not determine negotiated bandwidth for H264 SVC";
    }
    return static_cast<std::uint32_t>(std::min(configured, bandwidth));
}

// Details.

void CSDPVideoHandler::FillVideoDetails(const CVideoChannel& channel, media::CVideoDetails& details)
{
    // Needs both the engine and the exchanged session; callers have to test them first, as the two
    // methods below do.
    m_pVideoEngine->GetVideoStatistics(*m_pExchangedSession, channel.m_nChannelId, details);
    if (const CVideoConnection* video = m_pExchangedSession->GetVideoConnection()) {
        FillEncryptionDetails(video->GetCryptoInfo(), details.m_nEncryptionType, details.m_bRtcpEncrypted);
        // Media carried over TLS is reported as tunneled; for other protocols the flag is left as
        // it was.
        if (video->GetMediaProtocol() == media::eMEDIA_PROTOCOL_TLS_RTP_AVP ||
            video->GetMediaProtocol() == media::eMEDIA_PROTOCOL_TLS_RTP_SAVP) {
            details.m_bTunneled = true;
        }
    }
    // Set last, so the id is right whatever the statistics call wrote into the record.
    details.m_nChannelId = channel.m_nChannelId;
}

std::vector<media::CVideoDetails> CSDPVideoHandler::GetVideoDetails()
{
    if (!m_pVideoEngine || !m_pExchangedSession) {
        return {};
    }
    // Live figures need the engine session. Once it is gone the copy made by CacheVideoDetails is
    // returned, or an empty list if none was made, so details remain available after the media has
    // ended.
    if (!m_pExchangedSession->HasEngineSession()) {
        return m_nDetailsCached ? m_CachedDetails : std::vector<media::CVideoDetails>();
    }
    std::vector<media::CVideoDetails> all;
    for (const CVideoChannel& channel : m_VideoChannels) {
        if (channel.m_bNegotiatedMediaStatus) {
            media::CVideoDetails details;
            FillVideoDetails(channel, details);
            all.push_back(details);
        }
    }
    return all;
}

void CSDPVideoHandler::GetPresentationVideoDetails(media::CVideoDetails& details)
{
    // The cached details are not used here. Without an engine session or an enabled presentation
    // channel, `details` stays as it was passed in, so the caller has to initialise it. The first
    // such channel is the one reported.
    if (!m_pVideoEngine || !m_pExchangedSession || !m_pExchangedSession->HasEngineSession()) {
        return;
    }
    for (const CVideoChannel& channel : m_VideoChannels) {
        if (channel.m_bNegotiatedMediaStatus && channel.m_eType == CVideoChannel::kContentPresentation) {
            FillVideoDetails(channel, details);
            return;
        }
    }
}

void CSDPVideoHandler::CacheVideoDetails()
{
    // Has to run while the engine session still exists. Afterwards the test fails and an earlier
    // copy is kept; without the test, GetVideoDetails would be storing its own cache or an empty
    // list.
    if (m_pExchangedSession && m_pExchangedSession->HasEngineSession()) {
        m_CachedDetails = GetVideoDetails();
        m_nDetailsCached = 1;
    }
}

// Multiple video streams.

std::vector<media::CMSSReceiveVideoCapability> CSDPVideoHandler::GetMSSReceiveVideoCapabilities() const
{
    // The engine is asked each time, because the capabilities depend on whether the network is
    // cellular at that moment. Without an engine the list is empty.
    std::vector<media::CMSSReceiveVideoCapability> capabilities;
    if (m_pVideoEngine) {
        capabilities = m_pVideoEngine->GetMSSReceiveVideoCapabilities(IsCellular());
    }
    std::ostringstream line;
    line << "CSDPVideoHandler::GetMSSReceiveVideoCapabilities() size = " << capabilities.size();
    if (!capabilities.empty()) {
        line << " [";
        for (std::size_t i = 0; i < capabilities.size(); ++i) {
            line << (i ? "," : "") << media::GetVideoResolutionStr(capabilities[i].m_nResolution);
        }
        line << "]";
    }
    VT_LOG_DEBUG << line.str();
    return capabilities;
}

media::CMSSReceiveVideoCapability CSDPVideoHandler::GetMSSReceiveVideoCapabilityN(
    std::int32_t n, const std::vector<media::CMSSReceiveVideoCapability>& capabilities) const
{
    // `n` counts from 1, so 1 reads entry 0. The bound is tested before the access; a number past
    // the end is logged, one below 1 is not, and both lead to the placeholder below.
    if (n >= 1 && static_cast<std::size_t>(n - 1) < capabilities.size()) {
        return capabilities[static_cast<std::size_t>(n - 1)];
    }
    if (n >= 1) {
        VT_LOG_ERROR << Prefix{m_unCallId, "GetMSSReceiveVideoCapabilityN"}
                     << ": Unable to locate receive video capability associated with video connection index = "
                     << n - 1;
    }
    // Built from profile and level parameters of 0 and meant to be tested with IsUsable, as the
    // mid-call offer does before it uses a capability.
    media::CMSSReceiveVideoCapability missing;
    missing.m_nProfile = CH264Format::ConvertParamToH264Profile(0);
    missing.m_unLevel = CH264Format::ConvertParamToH264Level(0);
    return missing;
}

bool CSDPVideoHandler::GetVideoRestrictionState()
{
    // Tells whether the engine's receive capabilities differ from those last used in a
    // negotiation. The stored list is not updated here, so a difference goes on being reported
    // until an answer or a mid-call offer refreshes the list or the capabilities change back.
    const auto current = GetMSSReceiveVideoCapabilities();
    if (current.size() != m_LastReceiveCapabilities.size()) {
        return true;
    }
    for (std::size_t i = 0; i < current.size(); ++i) {
        const auto& now = current[i];
        const auto& last = m_LastReceiveCapabilities[i];
        // Entries are compared by position, by profile, resolution and bit rate. A change of the
        // level alone is not reported.
        if (now.m_nProfile != last.m_nProfile || now.m_nResolution != last.m_nResolution ||
            now.m_unBitrate != last.m_unBitrate) {
            return true;
        }
    }
    return false;
}

bool CSDPVideoHandler::ProcessNumberOfVideoParticipantsChange(std::uint32_t participants)
{
    // Trims or restores the layers this side sends when the number of video participants crosses
    // 3. From 3 on, a changed line is passed to the engine at once and the result is false. Below
    // 3, true tells the caller that layers were restored; the engine is not updated here in that
    // case.
    VT_LOG_DEBUG << Prefix{m_unCallId, "ProcessNumberOfVideoParticipantsChange"}
                 << ": Number of video participants = " << participants;
    // Stored ahead of the tests, so that a count which arrives before the multi-stream answer is
    // still there for SetMSSNegotiatedVideoCapabilities.
    m_unVideoParticipants = participants;
    if (!m_pExchangedSession || !IsMultiStream(*m_pExchangedSession) || !m_bMSSMode) {
        return false;
    }
    CVideoConnection* changed = AdjustH264SVCTransmitLayers(*m_pExchangedSession, participants);
    if (participants >= 3 && changed && m_pVideoEngine) {
        m_pVideoEngine->UpdateConnection(*m_pExchangedSession, *changed);
    }
    // The pending session gets the same treatment, so that the next offer built from it does not
    // contradict the layers now in use.
    AdjustH264SVCTransmitLayers(m_PendingMSSSession, participants);
    return participants < 3 && changed;
}

CVideoConnection* CSDPVideoHandler::AdjustH264SVCTransmitLayers(media::CMediaSession& session,
                                                                std::uint32_t participants)
{
    // Works on the lines of direction type 1, those this side sends on. It returns the first line
    // whose remote format changed, and null if there is none; a change of the local format alone
    // does not count. Lines after the returned one are not visited.
    constexpr const char* kOperation = "AdjustH264SVCTransmitLayers";
    const CH264SVCFormat* bestLocal = nullptr;
    const CH264SVCFormat* bestRemote = nullptr;
    // The maximum session keeps the full layers, because trimming is applied to other sessions.
    // Its formats are looked up just when layers are to be restored; without them the loop below
    // leaves the formats as they are.
    if (participants <= 2 && m_bMaxCapabilityPresent) {
        for (const CVideoConnection* video : m_MaxCapabilitySession.GetVideoConnections()) {
            if (video->GetVideoChannel().m_eDirectionType == 1) {
                bestLocal = FirstOf<CH264SVCFormat>(video->GetLocalCapabilities(), media::eCODEC_TYPE_H264_SVC);
                bestRemote = FirstOf<CH264SVCFormat>(video->GetRemoteCapabilities(), media::eCODEC_TYPE_H264_SVC);
                break;
            }
        }
    }
    for (CVideoConnection* video : session.GetVideoConnections()) {
        if (video->GetVideoChannel().m_eDirectionType != 1) {
            continue;
        }
        CMediaCapabilities& locals = video->GetLocalCapabilities();
        if (auto* local = FirstOf<CH264SVCFormat>(locals, media::eCODEC_TYPE_H264_SVC)) {
            if (participants >= 3) {
                if (local->RemoveLayersAbove360p()) {
                    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation}
                                 << ": Removing layers above 360p from H264SVC format of local capabilities:"
                                 << local->ToString();
                }
            } else if (bestLocal && !bestLocal->Equals(*local) && locals.RemoveFormat(local)) {
                // The format that `local` pointed at has been removed by now, so the pointer must
                // not be used from here on. Formats equal to the maximum do not get this far,
                // which makes a repeated call with the same count harmless.
                const CMediaFormat* copy = locals.AddFormat(*bestLocal);
                VT_LOG_DEBUG << Prefix{m_unCallId, kOperation}
                             << ": Replacing local H264SVC format with the one from maximum MSS capabilities:"
                             << copy->ToString();
            }
        }
        CMediaCapabilities& remotes = video->GetRemoteCapabilities();
        if (auto* remote = FirstOf<CH264SVCFormat>(remotes, media::eCODEC_TYPE_H264_SVC)) {
            if (participants >= 3) {
                if (remote->RemoveLayersAbove360p()) {
                    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation}
                                 << ": Removing layers above 360p from H264SVC format of remote capabilities:"
                                 << remote->ToString();
                    return video;
                }
            } else if (bestRemote && !bestRemote->Equals(*remote) && remotes.RemoveFormat(remote)) {
                const CMediaFormat* copy = remotes.AddFormat(*bestRemote);
                // Other layers mean another rate. It is computed after the replacement, because
                // GetNegotiatedBandwidthKbps reads the operation points of the remote format now
                // in the list.
                video->SetBandwidth(static_cast<std::uint32_t>(std::min<std::uint64_t>(
                    std::uint64_t{GetNegotiatedBandwidthKbps(*video)} * 1000, std::numeric_limits<std::uint32_t>::max())));
                VT_LOG_DEBUG << Prefix{m_unCallId, kOperation}
                             << ": Replacing remote H264SVC format with the one from maximum MSS capabilities:"
                             << copy->ToString();
                return video;
            }
        }
    }
    return nullptr;
}

void CSDPVideoHandler::SetMSSNegotiatedVideoCapabilities(const media::CMediaSession& answered)
{
    // Takes effect once, with the first answer after maximum formats were stored. A later call
    // must not overwrite the pending session, which by then has been adjusted to the participants
    // and has its own version number.
    if (m_bMSSNegotiated || !m_bMaxCapabilityPresent) {
        return;
    }
    m_bMSSNegotiated = true;
    m_PendingMSSSession = answered;
    for (CVideoConnection* video : m_PendingMSSSession.GetVideoConnections()) {
        if (const media::CMediaConnection* source =
                answered.GetConnectionByMediaDescriptionIndex(video->GetMediaDescriptionIndex())) {
            video->SetMediaAddressGroups(source->GetMediaAddressGroups());
        }
    }
    for (CVideoConnection* video : m_PendingMSSSession.GetVideoConnectionsByType(media::eMEDIA_TYPE_VIDEO)) {
        CVideoChannel& channel = video->GetVideoChannel();
        // Direction types 1 and 2 are also valid media directions, so the line's state and both
        // channel directions are set to the one the line is meant for. Lines with another type
        // keep what the answer gave them.
        if (channel.m_eDirectionType == 1 || channel.m_eDirectionType == 2) {
            video->SetMediaState(channel.m_eDirectionType);
            channel.m_eRequestedMediaDirection = channel.m_eDirectionType;
            channel.m_eNegotiatedMediaDirection = channel.m_eDirectionType;
        }
    }
    // A count below 3 needs no trimming. A higher one may have arrived before this session was in
    // place, so it is applied again below, now that there is something to trim.
    if (m_unVideoParticipants < 3) {
        return;
    }
    VT_LOG_DEBUG << Prefix{m_unCallId, "SetMSSNegotiatedVideoCapabilities"}
                 << ": Process initial number of video participants: " << m_unVideoParticipants;
    ProcessNumberOfVideoParticipantsChange(m_unVideoParticipants);
}

media::CMediaSession& CSDPVideoHandler::GetPendingOfferSession(bool bumpVersion)
{
    // The caller gets the handler's own session by reference, so changes made to it stay for later
    // offers. The version is raised on request, for a description that differs from the one
    // before.
    if (bumpVersion) {
        m_PendingMSSSession.IncrementLocalSessionVersion();
    }
    return m_PendingMSSSession;
}

bool CSDPVideoHandler::CreateMidCallMSSMediaOfferBasedOnVideoChannelUpdates(
    media::CMediaSession& out, const std::vector<CVideoChannel>& channels, bool& streamEnabled)
{
    // Builds an offer from the pending session and applies the new channel settings to the copy,
    // so apart from its version the pending session stays as negotiated. `streamEnabled` is set
    // when a disabled line comes back and is not written otherwise, so the caller has to
    // initialise it.
    constexpr const char* kOperation = "CreateMidCallMSSMediaOfferBasedOnVideoChannelUpdates";
    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation};
    // Raised before the copy, so that this offer carries the new version and the next one counts
    // on from it.
    m_PendingMSSSession.IncrementLocalSessionVersion();
    out = m_PendingMSSSession;
    const auto mains = out.GetVideoConnectionsByType(media::eMEDIA_TYPE_VIDEO);
    if (!mains.empty() && !channels.empty()) {
        // The first main line follows the direction of the first channel; the loop below deals
        // with the others.
        mains.front()->SetMediaState(channels.front().m_eRequestedMediaDirection);
    }
    // Refreshed so that GetVideoRestrictionState compares with the capabilities this offer was
    // built on.
    m_LastReceiveCapabilities = GetMSSReceiveVideoCapabilities();
    // Begins at 1 because the first channel has been dealt with. With fewer than two main lines
    // there is no received stream to update, and the loop does not run.
    for (std::size_t c = 1; c < channels.size() && mains.size() >= 2; ++c) {
        const CVideoChannel& channel = channels[c];
        std::size_t k = 1;
        // Lines are found by channel id and not by position, starting after the first main line. A
        // channel without a line is skipped.
        while (k < mains.size() && mains[k]->GetChannelId() != channel.m_nChannelId) {
            ++k;
        }
        if (k == mains.size()) {
            continue;
        }
        CVideoConnection& connection = *mains[k];
        const media::CMSSReceiveVideoCapability capability =
            GetMSSReceiveVideoCapabilityN(static_cast<std::int32_t>(k), m_LastReceiveCapabilities);
        if (!capability.IsUsable()) {
            connection.Disable();
            continue;
        }
        // A copy, since the update below may lower it to the capability and the caller's channel
        // must stay unchanged.
        std::int32_t resolution = channel.m_eConfiguredResolution;
        // Four cases follow from the line and the channel: a disabled line returns if its channel
        // is enabled and otherwise stays off; an enabled line is updated if its channel is enabled
        // and otherwise disabled.
        if (connection.IsDisabledLocally()) {
            if (channel.m_bNegotiatedMediaStatus) {
                VT_LOG_DEBUG << Prefix{m_unCallId, kOperation}
                             << "CreateMidCallMSSMediaOfferBasedOnVideoChannelUpdates(): Video connection is being "
                                "enabled. Channel Id: "
                             << channel.m_nChannelId;
                connection.SetDisabledLocally(false);
                connection.SetMediaState(channel.m_eRequestedMediaDirection);
                connection.GetVideoChannel().m_eRequestedMediaDirection = channel.m_eRequestedMediaDirection;
                UpdateMSSVideoConnectionBasedOnMaxCapability(connection, resolution, capability);
                streamEnabled = true;
            }
        } else if (channel.m_bNegotiatedMediaStatus) {
            connection.SetMediaState(channel.m_eRequestedMediaDirection);
            connection.GetVideoChannel().m_eRequestedMediaDirection = channel.m_eRequestedMediaDirection;
            UpdateMSSVideoConnectionBasedOnMaxCapability(connection, resolution, capability);
        } else {
            VT_LOG_DEBUG << Prefix{m_unCallId, kOperation}
                         << ": Video connection is being disabled. Channel Id: " << channel.m_nChannelId;
            connection.Disable();
        }
    }
    return true;
}

bool CSDPVideoHandler::UpdateMSSVideoConnectionBasedOnMaxCapability(CVideoConnection& connection,
                                                                    std::int32_t& resolution,
                                                                    const media::CMSSReceiveVideoCapability& capability)
{
    // Fits one received line to the wanted resolution. The resolution is written before the
    // formats are looked up, so it stays changed even when false is returned; profile, payload
    // type and bit rate are written after the last test.
    constexpr const char* kOperation = "UpdateMSSVideoConnectionBasedOnMaxCapability";
    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": Video channel id = " << connection.GetChannelId()
                 << " requested resolution = " << media::CVideoResolutionPreference::ToString(resolution);
    // Relies on the resolution values rising with picture size. The lowered value also goes back
    // to the caller through the reference.
    if (capability.m_nResolution < resolution) {
        const std::int32_t initial = resolution;
        resolution = capability.m_nResolution;
        VT_LOG_DEBUG << Prefix{m_unCallId, kOperation}
                     << ": Requested resolution has been updated to conform to MSS receive capability."
                     << " New requested resolution: " << media::CVideoResolutionPreference::ToString(resolution)
                     << " Initial requested resolution: " << media::CVideoResolutionPreference::ToString(initial);
    }
    connection.SetResolution(resolution);
    auto* h264 = FirstOf<CH264Format>(connection.GetLocalCapabilities(), media::eCODEC_TYPE_H264);
    if (!h264) {
        VT_LOG_ERROR << Prefix{m_unCallId, kOperation}
                     << ": Unable to locate H.264 video format in pending offer's video connection object.";
        return false;
    }
    std::uint32_t profileLevelId = 0;
    std::uint32_t bitrate = 0;
    if (m_pVideoEngine) {
        m_pVideoEngine->GetRecommendation(resolution, profileLevelId, bitrate);
    }
    // The maximum session holds a copy of the line under the same channel id, and its H.264 format
    // supplies a payload type if none was negotiated before.
    const CVideoConnection* best = GetMaxPotentialVideoConnectionByChannelId(connection.GetChannelId());
    if (!best) {
        VT_LOG_ERROR << Prefix{m_unCallId, kOperation}
                     << ": Unable to locate maximum capability video connection with video channel id = "
                     << connection.GetChannelId();
        return false;
    }
    const auto* bestH264 = FirstOf<CH264Format>(best->GetLocalCapabilities(), media::eCODEC_TYPE_H264);
    if (!bestH264) {
        VT_LOG_ERROR << Prefix{m_unCallId, kOperation}
                     << ": Unable to locate H.264 video format in maximum capability's video connection object.";
        return false;
    }
    // Has to come before the lookup below, which is given the whole format to search by.
    h264->SetProfileLevelId(profileLevelId);
    const std::uint32_t previous =
        m_PayloadValidator.GetPreviouslyNegotiatedDynamicPayloadCode(connection.GetMediaDescriptionIndex(), *h264);
    // A number already negotiated for this line is used again, so that its meaning does not change
    // during the call; otherwise the number of the maximum line is taken.
    h264->SetPayloadType(previous != CSDPDynamicPayloadValidatorHelper::kNotFound ? previous
                                                                                 : bestH264->GetPayloadType());
    connection.SetBandwidth(bitrate);
    return true;
}

CVideoConnection* CSDPVideoHandler::GetMaxPotentialVideoConnectionByChannelId(std::int32_t channelId) const
{
    VT_LOG_DEBUG << Prefix{m_unCallId, "GetMaxPotentialVideoConnectionByChannelId"} << ": Channel id= " << channelId;
    // The pointer refers to a line owned by the maximum session and must not be kept beyond a
    // change of that session's lines.
    CVideoConnection* video = m_MaxCapabilitySession.GetVideoConnectionByChannelId(channelId);
    if (!video) {
        VT_LOG_DEBUG << Prefix{m_unCallId, "GetMaxPotentialVideoConnectionByChannelId"}
                     << ": Unable to locate video connection object with channel id = " << channelId;
    }
    return video;
}

void CSDPVideoHandler::RestoreSVCOperationPoints(media::CMediaSession& session)
{
    for (CVideoConnection* video : session.GetVideoConnections()) {
        // Looks for the first line of direction type 1 and leaves after it, whether or not its
        // format was changed.
        if (video->GetVideoChannel().m_eDirectionType != 1) {
            continue;
        }
        const auto* local = FirstOf<CH264SVCFormat>(video->GetLocalCapabilities(), media::eCODEC_TYPE_H264_SVC);
        auto* remote = FirstOf<CH264SVCFormat>(video->GetRemoteCapabilities(), media::eCODEC_TYPE_H264_SVC);
        // An answer may name the selected point without listing any. The points are then filled in
        // from the local format, so that code which reads the remote list, such as
        // GetNegotiatedBandwidthKbps, finds a highest point. A list that has points is not
        // touched.
        if (local && remote && remote->GetOperationPoints().empty()) {
            for (const auto& point : local->GetOperationPoints()) {
                // A scalable layer builds on the ones below it, so the points up to the selected
                // id are taken: local layers 0, 1 and 2 with 1 selected give 0 and 1.
                if (point.m_nLayerId <= remote->GetSelectedOperationPointId()) {
                    remote->AddOperationPoint(point);
                }
            }
        }
        return;
    }
}

}  // namespace vantorkit
