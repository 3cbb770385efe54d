// CSDP: the fmtp parameters of received video codecs (H.264, scalable H.264,
// H.263, FEC), and a video m-line's RTCP feedback and content attributes.
#include <cstdio>

#include "base/StringUtils.h"
#include "platform/pellumar/MediaConnection.h"
#include "platform/pellumar/MediaFormat.h"
#include "provider/sdp/SDP.h"
#include "provider/sdp/SDPInternal.h"
#include "sipmsg/Codec.h"
#include "sipmsg/MediaDescription.h"

namespace vantorkit {

using namespace sdp_detail;

namespace {

namespace sip = com::norvane::sip;

// The text of each "<...>" group, characters outside the groups ignored.
std::vector<std::string> AngleGroups(const std::string& text)
{
    std::vector<std::string> groups;
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string::npos) {
        // Each '<' is paired with the nearest '>' after it, so "<1,0>;<2,1>" gives "1,0" and
        // "2,1", and "<>" gives an empty string.
        const std::size_t end = text.find('>', at + 1);
        // An unclosed group is dropped and ends the scan, while the groups already collected are
        // still returned.
        if (end == std::string::npos) {
            break;
        }
        groups.push_back(text.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return groups;
}

// An operation point from "layer,temporal,dependency,quality,plid,fps,width,height,average,max".
media::COperationPointDescriptor OperationPoint(const std::string& text)
{
    media::COperationPointDescriptor point;
    // Each slot stands for the value at the same position in the text, so the order must follow
    // the text format. The null slot at position 4 marks the one value that is hexadecimal and
    // takes the separate path below.
    std::int32_t* const fields[] = {&point.m_nLayerId,          &point.m_nTemporalId, &point.m_nDependencyId,
                                    &point.m_nQualityId,        nullptr,              &point.m_nAverageFrameRate,
                                    &point.m_nWidth,            &point.m_nHeight,     &point.m_nAverageBitrate,
                                    &point.m_nMaxBitrate};
    // For example "1,0,0,0,42e01f,30,640,360,500,800" gives layer 1, frame rate 30, size 640 by
    // 360, average bitrate 500 and maximum 800.
    const std::vector<std::string> values = Tokenize(text, ',');
    // The bound of 10 is the size of the table above and has to change with it. Values beyond the
    // tenth are ignored, and a shorter list leaves the remaining fields as the descriptor was
    // constructed.
    for (std::size_t i = 0; i < values.size() && i < 10; ++i) {
        if (fields[i]) {
            *fields[i] = StringToInt(values[i]);
            continue;
        }
        unsigned profileLevelId = 0;
        // At most six hex digits are read, so "42e01f" becomes 0x42e01f, or 4382751. Text that
        // does not start as a hex number leaves the field untouched.
        if (std::sscanf(values[i].c_str(), "%06x", &profileLevelId) == 1) {
            point.m_nProfileLevelId = static_cast<std::int32_t>(profileLevelId);
        }
    }
    return point;
}

}  // namespace

// Copies the already decoded Codec record into the format and always returns true. For a disabled
// line only the payload type is set. For H.264 the generic bytes of Codec have their own meaning:
// mByteA is the profile and mByteB the level.
bool CSDP::ParseH264Parameters(const Codec& codec, media::CH264Format& format, bool disabled)
{
    format.SetPayloadType(codec.mPayloadType);
    if (disabled) {
        return true;
    }
    // Profile-iop is kept above the low eight bits of mVideoFlags, so 0xE001 gives 0xE0. The flag
    // masks further down are applied to the same field, unshifted.
    const std::uint32_t profileIop = codec.mVideoFlags >> 8;
    // Only when all three are zero is the profile treated as not given, which bypasses the
    // conversions. A profile of 66 with a profile-iop of 0 still goes through them.
    if (codec.mByteA == 0 && profileIop == 0 && codec.mByteB == 0) {
        format.SetProfile(media::eH264_PROFILE_UNKNOWN);
        format.SetProfileIop(0);
        format.SetLevel(0);
    } else {
        format.SetProfile(media::CH264Format::ConvertParamToH264Profile(codec.mByteA));
        format.SetProfileIop(static_cast<std::uint8_t>(profileIop));
        format.SetLevel(media::CH264Format::ConvertParamToH264Level(codec.mByteB));
    }
    using sip::H264Parameter;
    auto given = [&codec](H264Parameter which) { return sip::CodecParams::GetH264Parameter(&codec, which); };
    // Here and in the limits below, zero is read as "not given", so the setter is not called and
    // the format keeps the value it already had.
    if (codec.mMaxBitrate != 0) {
        format.SetMaxBr(codec.mMaxBitrate);
    }
    if (given(H264Parameter::kMaxMbps) != 0) {
        format.SetMaxMbps(given(H264Parameter::kMaxMbps));
    }
    if (given(H264Parameter::kMaxFs) != 0) {
        format.SetMaxFs(given(H264Parameter::kMaxFs));
    }
    if (given(H264Parameter::kMaxCpb) != 0) {
        format.SetMaxCpb(given(H264Parameter::kMaxCpb));
    }
    if (given(H264Parameter::kMaxDpb) != 0) {
        format.SetMaxDpb(given(H264Parameter::kMaxDpb));
    }
    if (given(H264Parameter::kMaxRcmdNaluSize) != 0) {
        format.SetMaxRcmdNaluSize(given(H264Parameter::kMaxRcmdNaluSize));
    }
    format.SetPacketizationMode(media::CH264Format::ConvertH264ParamToPacketizationType(
        codec.mVideoFlags & sip::kH264PacketizationModeMask));
    // The flags by their values ("=0" is clear); parameter-add is set unless the peer says "parameter-add=0".
    format.SetLevelAsymmetryAllowed((codec.mVideoFlags & sip::kH264LevelAsymmetryAllowed) != 0);
    format.SetRedundantPicCap((codec.mVideoFlags & sip::kH264RedundantPicCap) != 0);
    format.SetParameterAdd(!(codec.mVideoFlags & sip::kH264ParameterAddGiven) ||
                           (codec.mVideoFlags & sip::kH264ParameterAdd) != 0);
    return true;
}

// Fills the H.264 base fields first and then reads the scalable parameters by name from the
// codec's parameter list.
bool CSDP::ParseH264SVCParameters(const Codec& codec, media::CH264SVCFormat& format, bool disabled)
{
    // Passing false means the base fields are filled in full even when the line is disabled; the
    // disabled flag only holds back the scalable part.
    ParseH264Parameters(codec, format, false);
    if (disabled) {
        return true;
    }
    const sip::CodecParams* params = codec.mParams;
    // The base fields have already been written to the format when this returns false.
    if (!params) {
        VT_LOG_ERROR << SdpMethod("ParseH264SVCParameters")
                     << ": Unable to get codec parameters from Codec. Unable to parse H.264 SVC parameters.";
        return false;
    }
    // Names are compared in lower case and unknown ones are ignored. If scalable-layer-id is
    // repeated the last one wins, while each operation point entry adds to those before it.
    for (int i = 0; i < params->ParamCount(); ++i) {
        const sip::ParamEntry& entry = params->Param(i);
        const std::string name = ToLower(std::string(entry.mName.View()));
        const std::string value = entry.mValue.IsNull() ? std::string() : std::string(entry.mValue.View());
        if (name == "scalable-layer-id") {
            format.SetLayerId(StringToInt(value));
        } else if (name == "sprop-operation-point-info") {
            for (const std::string& group : AngleGroups(Trim(value))) {
                format.AddOperationPoint(OperationPoint(group));
            }
        }
    }
    return true;
}

// Carries picture sizes, bitrate and annexes over to the format. A disabled line leaves the format
// as it came in, and the payload type is not set on either path, unlike in the H.264 and FEC
// parsers.
bool CSDP::ParseH263Parameters(const Codec& codec, media::CH263Format& format, bool disabled)
{
    if (disabled) {
        return true;
    }
    using sip::VideoParameter;
    auto value = [&codec](VideoParameter which) {
        return static_cast<std::uint16_t>(sip::CodecParams::GetVideoParameter(&codec, which));
    };
    format.SetSQCIF(value(VideoParameter::kSqcif));
    // QCIF and CIF come from the generic bytes, with mByteA holding CIF and mByteB holding QCIF,
    // while the other sizes are looked up as video parameters. The same bytes mean profile and
    // level for H.264.
    format.SetQCIF(codec.mByteB);
    format.SetCIF(codec.mByteA);
    format.SetCIF4(value(VideoParameter::kCif4));
    format.SetCIF16(value(VideoParameter::kCif16));
    format.SetBPP(value(VideoParameter::kBpp));
    // The flag bits in Codec and the annex bits in the media format are separate sets of
    // constants, so they are translated one by one instead of being copied across.
    std::uint16_t annexes = 0;
    annexes |= (codec.mVideoFlags & sip::kH263FlagF) ? media::CH263Format::kAnnexF : 0;
    annexes |= (codec.mVideoFlags & sip::kH263FlagI) ? media::CH263Format::kAnnexI : 0;
    annexes |= (codec.mVideoFlags & sip::kH263FlagJ) ? media::CH263Format::kAnnexJ : 0;
    annexes |= (codec.mVideoFlags & sip::kH263FlagT) ? media::CH263Format::kAnnexT : 0;
    format.SetAnnexFlags(annexes);
    const sip::H263Custom* custom = sip::CodecParams::GetCustomEntries(&codec);
    // Only the first custom picture size is passed on; an interval of 0 marks it as not filled in.
    if (custom && custom[0].mInterval != 0) {
        format.SetCustom(custom[0].mInterval, custom[0].mWidth, custom[0].mHeight);
    }
    return true;
}

bool CSDP::ParseFECParameters(const Codec& codec, media::CFECFormat& format, bool disabled)
{
    format.SetPayloadType(codec.mPayloadType);
    if (disabled) {
        return true;
    }
    // This is the payload type of the codec that the FEC stream protects, not the FEC stream's own
    // number. CSDPDynamicPayloadValidatorHelper rewrites it when it renumbers the protected codec.
    format.setProtectedPayloadCode(sip::CodecParams::GetFecParameter(&codec, sip::FecParameter::kProtectedPayload));
    // The two generic bytes are read as window size and packet count only when this parameter is
    // nonzero. Otherwise the algorithm and both limits keep the values the format already had.
    if (sip::CodecParams::GetFecParameter(&codec, sip::FecParameter::kNvRsAlgo) != 0) {
        format.setFecAlgorithm(1);
        format.setMaxRSWindowSize(codec.mByteA);
        format.setMaxRSFecPackets(codec.mByteB);
    }
    VT_LOG_DEBUG << SdpMethod("ParseFECParameters") << ":\n" << format.ToString();
    return true;
}

// Works as all or nothing: entries are gathered locally and reach the connection only after the
// last attribute. One unsupported attribute makes the call return false with the connection's list
// unchanged.
bool CSDP::ParseRTCPFeedbackAttributes(media::CVideoConnection& connection, const MediaDescription& media)
{
    constexpr const char* kOperation = "ParseRTCPFeedbackAttributes";
    if (media.mRtcpFbs.Count() == 0) {
        VT_LOG_DEBUG << SdpMethod(kOperation) << ": There are no RTCP feedback parameters.";
        return true;
    }
    std::vector<media::sRTCPFbAttr> entries;
    for (int k = 0; k < media.mRtcpFbs.Count(); ++k) {
        const auto* attribute = media.mRtcpFbs.ItemAs<sip::AttributeField>(k);
        // Entries that are null or have no value are skipped, whereas an entry with unsupported
        // text fails the whole call.
        if (!attribute) {
            VT_LOG_DEBUG << SdpMethod(kOperation) << ": Invalid RTCP feedback parameter at index = " << k
                         << ". Skipping over.";
            continue;
        }
        if (attribute->mValue.IsNull()) {
            continue;
        }
        const std::vector<std::string> words = Words(std::string(attribute->mValue.View()));
        // Payload, type and at least one parameter are required, so "* nack pli" and "* ccm fir
        // tmmbr" fit, while a bare "* nack" has two words and is refused.
        if (words.size() < 3 || words.size() > 4) {
            VT_LOG_ERROR << SdpMethod(kOperation)
                         << ": Input RTCP feedback attribute not supported.\nCurrently \"* nack pli\", \"* ccm fir\", "
                            "\"* ccm tmmbr\" and \"* ccm fir tmmbr\" are supported.";
            return false;
        }
        const std::string& payload = words[0];
        // "*" stands for all payload types and is stored as text, which is why the payload is kept
        // as a string and not as a number.
        if (payload != "*" && StringToInt(payload) < 0) {
            VT_LOG_ERROR << SdpMethod(kOperation) << ": Invalid fmp found.";
            return false;
        }
        if (words[1] == "nack") {
            if (words[2] != "pli") {
                VT_LOG_ERROR << SdpMethod(kOperation) << ": non-supported rtcp-fb-nack-param found: " << words[2];
                return false;
            }
            entries.push_back({payload, media::eRTCP_FB_VALUE_NACK, media::eRTCP_FB_PARAM_PLI});
        } else if (words[1] == "ccm") {
            // Each ccm parameter becomes its own entry, so "96 ccm fir tmmbr" adds two entries for
            // payload "96".
            for (std::size_t i = 2; i < words.size(); ++i) {
                if (words[i] == "fir") {
                    entries.push_back({payload, media::eRTCP_FB_VALUE_CCM, media::eRTCP_FB_PARAM_FIR});
                } else if (words[i] == "tmmbr") {
                    entries.push_back({payload, media::eRTCP_FB_VALUE_CCM, media::eRTCP_FB_PARAM_TMMBR});
                } else {
                    VT_LOG_ERROR << SdpMethod(kOperation) << ": non-supported rtcp-fb-ccm-param found: " << words[2];
                    return false;
                }
            }
        } else {
            VT_LOG_ERROR << SdpMethod(kOperation) << ": non-supported rtcp-fb-val found: " << words[1];
            return false;
        }
    }
    // The list handed over is empty if every attribute was skipped.
    connection.UpdateRtcpFeedbackList(std::move(entries));
    return true;
}

// Looks through the "content" attributes in order. A first field with "main" or "slides" ends the
// search at once, while a window or "source" value lets it go on, so a later attribute can
// overwrite an earlier one. With no content attribute nothing is set and the result is true.
bool CSDP::ParseContentAttributes(media::CVideoConnection& connection, const MediaDescription& media)
{
    constexpr const char* kOperation = "ParseContentAttributes";
    for (int i = 0; i < media.mAttributes.Count(); ++i) {
        const auto* attribute = media.mAttributes.ItemAs<sip::AttributeField>(i);
        if (!attribute || ToLower(std::string(attribute->mName.View())) != "content") {
            continue;
        }
        const std::string value = Trim(attribute->mValue.IsNull() ? std::string() : std::string(attribute->mValue.View()));
        const std::vector<std::string> fields = Tokenize(value, ',');
        if (fields.empty()) {
            VT_LOG_ERROR << SdpMethod(kOperation) << ": Invalid number of field in content attribute line.";
            return false;
        }
        if (fields[0].find("main") != std::string::npos) {
            VT_LOG_DEBUG << SdpMethod(kOperation) << ": video window designated with BFCP (People) role: main";
            connection.SetContent(0);
            return true;
        }
        if (fields[0].find("slides") != std::string::npos) {
            VT_LOG_DEBUG << SdpMethod(kOperation) << ": video window designated with BFCP (Presentation) role: slides";
            return true;
        }
        // The whole value is searched first so that a misplaced word is reported: "1,window2"
        // fails because the word has to be in the first field.
        if (value.find("window") != std::string::npos) {
            const auto window = fields[0].find("window");
            if (window == std::string::npos) {
                VT_LOG_ERROR << SdpMethod(kOperation) << ": Unable to parse window number.";
                return false;
            }
            // The 6 is the length of "window". For example "window2,1,50,0" gives content 2, group
            // 1, bandwidth limit 50 and rank 0. Each value is set as soon as it is read, so
            // "window2,150" sets content 2 before the group check returns false.
            connection.SetContent(StringToInt(fields[0].substr(window + 6)));
            if (fields.size() > 1) {
                const std::int32_t group = StringToInt(fields[1]);
                // The cast turns a negative number into a very large one, so a single comparison
                // keeps the group within 0 to 99; -1 becomes 4294967295 and is refused.
                if (static_cast<std::uint32_t>(group) >= 100) {
                    VT_LOG_ERROR << SdpMethod(kOperation) << ": Invlid content group number= " << group;
                    return false;
                }
                connection.SetContentGroup(group);
            }
            if (fields.size() > 2) {
                const std::int32_t limit = StringToInt(fields[2]);
                // The same cast limits this value to 0 through 100, both included.
                if (static_cast<std::uint32_t>(limit) >= 101) {
                    VT_LOG_ERROR << SdpMethod(kOperation) << ": Invlid bandwidth limit= " << limit;
                    return false;
                }
                connection.SetBandwidthLimit(limit);
            }
            if (fields.size() > 3) {
                const std::int32_t rank = StringToInt(fields[3]);
                if (rank < 0) {
                    VT_LOG_ERROR << SdpMethod(kOperation) << ": Invalid VS rank";
                    return false;
                }
                connection.SetVSRank(rank);
            }
            continue;
        }
        if (value == "source") {
            connection.SetContent(0);
        }
    }
    return true;
}

}  // namespace vantorkit
