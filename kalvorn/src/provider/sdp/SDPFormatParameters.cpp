// CSDP: the rtpmap, fmtp, packet-time, content and RTCP feedback attributes
// that a connection's formats add to its m-line.
#include <cstdio>

#include "base/StringUtils.h"
#include "platform/pellumar/MediaConnection.h"
#include "platform/pellumar/MediaFormat.h"
#include "provider/sdp/SDP.h"
#include "provider/sdp/SDPInternal.h"

namespace vantorkit {

using namespace sdp_detail;

namespace {

// "<pt> <name>[/<clock>][/<channels>]".
std::string RtpmapText(const media::CMediaFormat& format, bool withChannels)
{
    std::string text = ToString(format.GetPayloadType()) + " " + format.GetCodecString();
    // A clock rate of 0 leaves its part out, so payload type 111, name "opus", clock 48000 and 2
    // channels give "111 opus/48000/2", while a zero clock rate would give "111 opus/2".
    if (format.GetClockRate() >= 1) {
        text += "/" + ToString(format.GetClockRate());
    }
    if (withChannels && format.GetChannels() >= 1) {
        text += "/" + ToString(format.GetChannels());
    }
    return text;
}

// An Opus rate has two values that mean "leave it out", 0 and kNotGiven. Testing only one of them
// would put the other into the fmtp line as if it were a real limit.
bool IsGiven(std::uint32_t value)
{
    return value != 0 && value != media::COPUSFormat::kNotGiven;
}

std::string JoinedWithSemicolons(const std::vector<std::string>& parameters)
{
    std::string text;
    for (const std::string& parameter : parameters) {
        // The separator goes in front of each parameter after the first, with no blank behind it:
        // {"QCIF=1", "CIF=2"} becomes "QCIF=1;CIF=2". The Opus text does not come through here and
        // uses "; " instead.
        text += (text.empty() ? "" : ";") + parameter;
    }
    return text;
}

// Zero stands for "not set" for parameters added through this helper. The name has to carry its
// own "=", because the number is appended directly to it.
void AddNonZero(std::vector<std::string>& parameters, const char* name, std::uint32_t value)
{
    if (value != 0) {
        parameters.push_back(std::string(name) + ToString(value));
    }
}

}  // namespace

void CSDP::AddAudioFormatAttributes(const media::CMediaConnection& connection, const media::CMediaFormat& format,
                                    MediaDescription& media)
{
    // The channel count is withheld for telephone events, so such a format ends at its clock rate,
    // as in "101 telephone-event/8000", even if the format object holds a channel count.
    AddAttribute(media, "rtpmap",
                 RtpmapText(format, format.GetCodecType() != media::eCODEC_TYPE_TELEPHONE_EVENT));
    if (media::IsG729CodecType(format.GetCodecType())) {
        const auto* g729 = dynamic_cast<const media::CG729Format*>(&format);
        // Annex B counts as enabled for G.729 when SDP does not mention it, so only the disabled
        // case has to be written out.
        if (g729 && !g729->GetAnnexB()) {
            AddAttribute(media, "fmtp", ToString(format.GetPayloadType()) + " annexb=no");
        }
    } else if (format.GetCodecType() == media::eCODEC_TYPE_OPUS) {
        AddOPUSParameters(connection, format, media);
    }
}

// Collects the Opus parameters into one fmtp value, then sets packet times that apply to the whole
// m-line rather than to this payload type. The packet times are therefore reached only if the
// m-line has an Opus format.
void CSDP::AddOPUSParameters(const media::CMediaConnection& connection, const media::CMediaFormat& format,
                             MediaDescription& media)
{
    const auto* opus = dynamic_cast<const media::COPUSFormat*>(&format);
    if (!opus) {
        return;
    }
    std::string text;
    auto addRate = [&text](const char* name, std::uint32_t value) {
        if (IsGiven(value)) {
            text += std::string("; ") + name + ToString(static_cast<std::int32_t>(value));
        }
    };
    addRate("maxplaybackrate=", opus->GetMaxPlaybackRate());
    addRate("sprop-maxcapturerate=", opus->GetSpropMaxCaptureRate());
    addRate("maxaveragebitrate=", opus->GetMaxAverageBitrate());
    // Flags are written in both states, unlike the rates, so the peer gets an explicit 0 instead
    // of having to assume a default. It also means the text is never empty when it is cut below.
    auto addFlag = [&text](const char* name, bool on) { text += std::string("; ") + name + (on ? "1" : "0"); };
    addFlag("stereo=", opus->GetStereo());
    addFlag("sprop-stereo=", opus->GetSpropStereo());
    addFlag("cbr=", opus->GetCbr());
    addFlag("useinbandfec=", opus->GetUseInbandFec());
    addFlag("usedtx=", opus->GetUseDtx());
    // Each entry was added with a leading "; ", and substr(1) drops just the first semicolon. The
    // blank that remains separates the payload type from the parameters: "; stereo=0; cbr=1" after
    // 111 becomes "111 stereo=0; cbr=1".
    AddAttribute(media, "fmtp", ToString(format.GetPayloadType()) + text.substr(1));

    if (const auto* audio = dynamic_cast<const media::CAudioConnection*>(&connection)) {
        // Packet time is a field of the description, not a generic attribute. Negative values are
        // turned into 0 before the unsigned cast, which would otherwise make them huge.
        media.mPtime = audio->GetPacketTime() > 0 ? static_cast<std::uint32_t>(audio->GetPacketTime()) : 0;
        AddAttribute(media, "minptime", ToString(audio->GetMinPacketTime()));
        AddAttribute(media, "maxptime", ToString(audio->GetMaxPacketTime()));
    }
}

// Writes the rtpmap for the format, then lets the codec type choose the helper that collects its
// parameters. A helper that finds a format object of another class adds nothing, and the empty
// list then suppresses the fmtp line.
void CSDP::AddVideoFormatAttributes(const media::CMediaFormat& format, MediaDescription& media)
{
    AddAttribute(media, "rtpmap", RtpmapText(format, false));
    // One switch case fills at most one of these two lists, so a format gets no more than one fmtp
    // line from the two calls at the end.
    std::vector<std::string> codecParameters;
    std::vector<std::string> fecParameters;
    switch (format.GetCodecType()) {
    case media::eCODEC_TYPE_H261:
        AddH261Parameters(format, codecParameters);
        break;
    case media::eCODEC_TYPE_H263:
    case media::eCODEC_TYPE_H263_2000:
    case media::eCODEC_TYPE_H263_1998:
        AddH263Parameters(format, codecParameters);
        break;
    case media::eCODEC_TYPE_H264:
        AddH264Parameters(format, codecParameters);
        break;
    case media::eCODEC_TYPE_H264_SVC:
        AddH264SVCParameters(format, codecParameters);
        break;
    case media::eCODEC_TYPE_FEC:
        AddFECParameters(format, fecParameters);
        break;
    default:
        // An unknown codec type is only logged. Its rtpmap has already been added by then, so the
        // format stays in the m-line without parameters.
        VT_LOG_ERROR << SdpMethod("AddVideoSDPAttributes") << ": Unknown video codec type= " << format.GetCodecType();
        break;
    }
    AddFormatParameterLine(codecParameters, media, format);
    AddFormatParameterLine(fecParameters, media, format);
}

void CSDP::AddFormatParameterLine(const std::vector<std::string>& parameters, MediaDescription& media,
                                  const media::CMediaFormat& format)
{
    if (!parameters.empty()) {
        AddAttribute(media, "fmtp", ToString(format.GetPayloadType()) + " " + JoinedWithSemicolons(parameters));
    }
}

void CSDP::AddH264Parameters(const media::CMediaFormat& format, std::vector<std::string>& parameters)
{
    const auto* h264 = dynamic_cast<const media::CH264Format*>(&format);
    if (!h264) {
        return;
    }
    // Profile and level must both convert to something other than 0, since profile-level-id cannot
    // carry one without the other. Otherwise only this parameter is left out and the ones below
    // are still written.
    const std::uint32_t profile = media::CH264Format::ConvertH264ProfileToParam(h264->GetProfile()) & 0xFFFF;
    const std::uint32_t level = media::CH264Format::ConvertH264LevelToParam(h264->GetLevel());
    if (profile != 0 && level != 0) {
        char text[16];
        // Three hex fields without separators, each padded to two digits: profile 0x42, iop 0xE0
        // and level 0x1F give "42e01f". The %hx fields print at most four digits each, so 12
        // characters and the terminator fit into the 16 bytes.
        std::snprintf(text, sizeof(text), "%02hx%02hx%02hx", static_cast<unsigned short>(profile),
                      static_cast<unsigned short>(h264->GetProfileIop()), static_cast<unsigned short>(level));
        parameters.push_back(std::string("profile-level-id=") + text);
    }
    AddNonZero(parameters, "max-br=", h264->GetMaxBr());
    AddNonZero(parameters, "max-mbps=", h264->GetMaxMbps());
    AddNonZero(parameters, "max-fs=", h264->GetMaxFs());
    AddNonZero(parameters, "max-dpb=", h264->GetMaxDpb());
    AddNonZero(parameters, "max-cpb=", h264->GetMaxCpb());
    // Mode 0 is a real packetization mode and is written; only a negative value means that none is
    // set. AddNonZero would lose that difference.
    if (h264->GetPacketizationMode() >= 0) {
        parameters.push_back("packetization-mode=" + ToString(h264->GetPacketizationMode()));
    }
    if (h264->GetLevelAsymmetryAllowed()) {
        parameters.push_back("level-asymmetry-allowed=1");
    }
    // Written only when adding parameters is not allowed, because SDP treats a missing
    // parameter-add as 1. The two flags around it work the other way round and are written only
    // when set.
    if (!h264->GetParameterAdd()) {
        parameters.push_back("parameter-add=0");
    }
    if (h264->GetRedundantPicCap()) {
        parameters.push_back("redundant-pic-cap=1");
    }
    AddNonZero(parameters, "max-rcmd-nalu-size=", h264->GetMaxRcmdNaluSize());
    if (!h264->GetSpropParameterSets().empty()) {
        parameters.push_back("sprop-parameter-sets=" + h264->GetSpropParameterSets());
    }
}

// Takes one of three forms. A layer id of 1 or more gives just scalable-layer-id; without a layer
// id, the H.264 parameters and the list of operation points are written; with neither, nothing is
// added and the format gets no fmtp line.
void CSDP::AddH264SVCParameters(const media::CMediaFormat& format, std::vector<std::string>& parameters)
{
    const auto* svc = dynamic_cast<const media::CH264SVCFormat*>(&format);
    if (!svc) {
        return;
    }
    if (svc->GetLayerId() >= 1) {
        parameters.push_back("scalable-layer-id=" + ToString(static_cast<std::uint32_t>(svc->GetLayerId())));
        return;
    }
    if (svc->GetOperationPoints().empty()) {
        return;
    }
    AddH264Parameters(format, parameters);
    std::string points;
    for (const media::COperationPointDescriptor& point : svc->GetOperationPoints()) {
        // A field below its minimum becomes an empty string but keeps its comma, because the
        // reader tells the ten fields apart by position. The layer id starts at 1, the other
        // fields at 0.
        auto value = [](std::int32_t field, std::int32_t minimum) {
            return field >= minimum ? ToString(static_cast<std::uint32_t>(field)) : std::string();
        };
        char profileLevelId[16] = "";
        if (point.m_nProfileLevelId >= 0) {
            std::snprintf(profileLevelId, sizeof(profileLevelId), "%06x",
                          static_cast<unsigned>(point.m_nProfileLevelId));
        }
        // Layer 1, three zero ids, profile 0x42e01f, 30 frames, 1280 by 720 and both bitrates at
        // -1 give "<1,0,0,0,42e01f,30,1280,720,,>". Further points follow after a comma.
        points += (points.empty() ? "<" : ",<") + value(point.m_nLayerId, 1) + "," + value(point.m_nTemporalId, 0) +
                  "," + value(point.m_nDependencyId, 0) + "," + value(point.m_nQualityId, 0) + "," + profileLevelId +
                  "," + value(point.m_nAverageFrameRate, 0) + "," + value(point.m_nWidth, 0) + "," +
                  value(point.m_nHeight, 0) + "," + value(point.m_nAverageBitrate, 0) + "," +
                  value(point.m_nMaxBitrate, 0) + ">";
    }
    parameters.push_back("sprop-operation-point-info=" + points);
}

void CSDP::AddH263Parameters(const media::CMediaFormat& format, std::vector<std::string>& parameters)
{
    const auto* h263 = dynamic_cast<const media::CH263Format*>(&format);
    if (!h263) {
        return;
    }
    // The interval decides whether a custom picture size exists. With an interval of 0, width and
    // height are ignored.
    if (h263->GetCustomInterval() != 0) {
        char text[32];
        std::snprintf(text, sizeof(text), "%d,%d,%d", h263->GetCustomWidth(), h263->GetCustomHeight(),
                      static_cast<int>(h263->GetCustomInterval()));
        parameters.push_back(std::string("CUSTOM=") + text);
    }
    AddNonZero(parameters, "CIF16=", h263->GetCIF16());
    AddNonZero(parameters, "CIF4=", h263->GetCIF4());
    AddNonZero(parameters, "CIF=", h263->GetCIF());
    AddNonZero(parameters, "QCIF=", h263->GetQCIF());
    AddNonZero(parameters, "SQCIF=", h263->GetSQCIF());
    static constexpr struct {
        std::uint16_t bit;
        const char* text;
    } kAnnexes[] = {{media::CH263Format::kAnnexF, "F=1"},
                    {media::CH263Format::kAnnexI, "I=1"},
                    {media::CH263Format::kAnnexT, "T=1"},
                    {media::CH263Format::kAnnexJ, "J=1"}};
    // Flags are tested one by one, so several annexes can be listed for one format. The order of
    // the table is the order in the fmtp line.
    for (const auto& annex : kAnnexes) {
        if (h263->GetAnnexFlags() & annex.bit) {
            parameters.push_back(annex.text);
        }
    }
    AddNonZero(parameters, "BPP=", h263->GetBPP());
}

void CSDP::AddH261Parameters(const media::CMediaFormat& format, std::vector<std::string>& parameters)
{
    // H.261 settings are held in the H.263 format class, so this cast is intended; a format of
    // another class adds no parameters.
    const auto* h261 = dynamic_cast<const media::CH263Format*>(&format);
    if (!h261) {
        return;
    }
    AddNonZero(parameters, "QCIF=", h261->GetQCIF());
    AddNonZero(parameters, "CIF=", h261->GetCIF());
    if (h261->GetStillImage()) {
        parameters.push_back("D=1");
    }
}

void CSDP::AddFECParameters(const media::CMediaFormat& format, std::vector<std::string>& parameters)
{
    const auto* fec = dynamic_cast<const media::CFECFormat*>(&format);
    if (!fec) {
        return;
    }
    // The number is printed as the format holds it. If the protected format is renumbered, this
    // value has to be updated before the attributes are built.
    parameters.push_back("protectedPayload=" + ToString(fec->getProtectedPayloadCode()));
    const bool reedSolomon = fec->getFecAlgorithm() == 1 || fec->getFecAlgorithm() == 3;
    // The algorithm is sent as a bare word without "=". An unknown number adds no word, leaving
    // protectedPayload as the only parameter.
    switch (fec->getFecAlgorithm()) {
    case 0:
        parameters.push_back("NvXorAlgo");
        break;
    case 1:
        parameters.push_back("NvRsAlgo");
        break;
    case 2:
        parameters.push_back("QlXorAlgo");
        break;
    case 3:
        parameters.push_back("QlRsAlgo");
        break;
    default:
        break;
    }
    // Window size and packet limit are sent for the two Reed-Solomon algorithms, 1 and 3, and left
    // out for the XOR ones.
    if (reedSolomon) {
        parameters.push_back("MaxRsWindowSize=" + ToString(fec->getMaxRSWindowSize()));
        parameters.push_back("MaxRsFecPackets=" + ToString(fec->getMaxRSFecPackets()));
    }
}

// A negative content value means there is nothing to announce and counts as success. 0 becomes
// "source", and a higher number is attached to "window", so 2 gives "window2". False means that
// the attribute store had no room.
bool CSDP::AddContentAttribute(const media::CVideoConnection& connection, MediaDescription& media)
{
    const std::int32_t content = connection.GetContent();
    if (content < 0) {
        return true;
    }
    if (!AddAttribute(media, "content", content == 0 ? std::string("source") : "window" + ToString(content))) {
        VT_LOG_ERROR << SdpMethod("AddContentAttribute") << ": Unable to create a new SDP attribute";
        return false;
    }
    return true;
}

bool CSDP::AddRTCPFeedbackAttributes(const media::CVideoConnection& connection, MediaDescription& media)
{
    // The payload type is already text in these entries and goes in unchanged. The first entry
    // that does not fit ends the loop with false, and the attributes added before it stay in the
    // description.
    for (const media::sRTCPFbAttr& entry : connection.GetRtcpFeedbackList()) {
        const std::string value = entry.m_sPayloadType + " " +
                                  media::CRTCPFeedback::GetString(static_cast<media::etRTCP_FB_VALUE>(entry.m_eValue)) +
                                  " " +
                                  media::CRTCPFeedback::GetString(static_cast<media::etRTCP_FB_PARAM>(entry.m_eParam));
        if (!AddAttribute(media, "rtcp-fb", value)) {
            VT_LOG_ERROR << SdpMethod("AddRTCPFeedbackAttributes") << ": Unable to create an SDP attribute";
            return false;
        }
    }
    return true;
}

}  // namespace vantorkit
