/*
 * Keeps each dynamic payload type on a media line tied to one codec setup across the offers of a
 * call. Formats from earlier local and remote capabilities are cloned into a store per line, and
 * AdjustDynamicPayloadTypes compares a new offer with it, moving a format whose number was saved
 * for something else to an earlier or free number. A second store holds formats the peer has
 * answered with, which are added back to later offers that lack them. Saved formats also fill in
 * remote H.264 entries that carry no parameters. The saving calls therefore have to come before
 * the calls that use their results.
 */
#include "provider/sdp/SDPDynamicPayloadValidatorHelper.h"

#include <sstream>

#include "base/Log.h"
#include "platform/pellumar/MediaCapabilities.h"
#include "platform/pellumar/MediaConnection.h"
#include "platform/pellumar/MediaFormat.h"
#include "provider/sdp/CallLog.h"

namespace vantorkit {
namespace {

// RTP leaves 96 to 127, both included, for numbers whose codec is agreed in SDP, which gives 32
// per line. Lower numbers are neither saved nor renumbered here.
constexpr std::uint32_t kFirstDynamic = 96;
constexpr std::uint32_t kLastDynamic = 127;

bool IsDynamic(std::uint32_t payloadType)
{
    return payloadType >= kFirstDynamic && payloadType <= kLastDynamic;
}

bool IsH264Type(std::int32_t codecType)
{
    return codecType == media::eCODEC_TYPE_H264 || codecType == media::eCODEC_TYPE_H264_SVC;
}

constexpr char kClassName[] = "CSDPDynamicPayloadValidatorHelper";
using Prefix = CCallLog<kClassName>;

}  // namespace

// The call id and label are used only in log lines; the stores are keyed by media line index
// alone.
CSDPDynamicPayloadValidatorHelper::CSDPDynamicPayloadValidatorHelper(std::uint32_t callId, std::string label)
    : m_unCallId(callId), m_sLabel(std::move(label))
{
}

CSDPDynamicPayloadValidatorHelper::~CSDPDynamicPayloadValidatorHelper() = default;

// Tells whether two formats could share one payload type; their current numbers are not compared.
// For most codecs the type decides, but H.264 also needs a compatible profile, equal profile-iop
// and equal packetization mode, so mode 0 and mode 1 count as different formats. Two FEC formats
// always match here, which is why IsSameFecFormat exists.
bool CSDPDynamicPayloadValidatorHelper::IsSameFormat(const media::CMediaFormat& first,
                                                      const media::CMediaFormat& second)
{
    if (first.GetCodecType() != second.GetCodecType()) {
        return false;
    }
    if (!IsH264Type(first.GetCodecType())) {
        return true;
    }
    const auto* a = dynamic_cast<const media::CH264Format*>(&first);
    const auto* b = dynamic_cast<const media::CH264Format*>(&second);
    // A format that claims an H.264 type but is not a CH264Format object fails its cast and counts
    // as different.
    return a && b && a->IsCompatible(*b) && a->GetProfileIop() == b->GetProfileIop() &&
           a->GetPacketizationMode() == b->GetPacketizationMode();
}

// A FEC format is identified by what it protects. The candidate's protected number is looked up in
// the current capabilities and the saved one's in the saved formats of the line, and the two
// codecs found are compared. So FEC protecting 99 can match saved FEC protecting 97 if both
// numbers stand for the same H.264 setup and the algorithms agree.
bool CSDPDynamicPayloadValidatorHelper::IsSameFecFormat(std::int32_t lineIndex, const media::CFECFormat& candidate,
                                                        const media::CMediaFormat& saved,
                                                        const media::CMediaCapabilities& capabilities) const
{
    const auto* savedFec = dynamic_cast<const media::CFECFormat*>(&saved);
    if (!savedFec || saved.GetCodecType() != media::eCODEC_TYPE_FEC) {
        return false;
    }
    const media::CMediaFormat* protectedHere = nullptr;
    for (const auto& format : capabilities.GetFormats()) {
        // Only plain H.264 is accepted as the protected codec, so a candidate that protects
        // another type gives no match.
        if (format->GetCodecType() == media::eCODEC_TYPE_H264 &&
            format->GetPayloadType() == candidate.getProtectedPayloadCode()) {
            protectedHere = format.get();
            break;
        }
    }
    const auto line = m_SavedFormats.find(lineIndex);
    // Without a protected codec on both sides there is nothing to compare, and the formats count
    // as different.
    if (!protectedHere || line == m_SavedFormats.end()) {
        return false;
    }
    const auto protectedBefore = line->second.find(savedFec->getProtectedPayloadCode());
    return protectedBefore != line->second.end() && savedFec->getFecAlgorithm() == candidate.getFecAlgorithm() &&
           IsSameFormat(*protectedHere, *protectedBefore->second);
}

void CSDPDynamicPayloadValidatorHelper::SaveFormats(std::int32_t lineIndex,
                                                    const media::CMediaCapabilities& capabilities)
{
    for (const auto& format : capabilities.GetFormats()) {
        if (IsDynamic(format->GetPayloadType()) && format->GetCodecType() != media::eCODEC_TYPE_NONE) {
            // The store owns a clone, so it does not depend on the connection's capabilities
            // living on. A later format with the same number replaces the earlier one.
            m_SavedFormats[lineIndex][format->GetPayloadType()] = FormatPtr(format->clone());
            // Once a number is saved it is no longer provisional, so its entry among the adjusted
            // formats goes.
            m_AdjustedFormats[lineIndex].erase(format->GetPayloadType());
        }
    }
}

void CSDPDynamicPayloadValidatorHelper::SaveDynamicMediaSessionCapabilities(
    const std::vector<media::CMediaConnection*>& first, const std::vector<media::CMediaConnection*>& second)
{
    VT_LOG_DEBUG << Prefix{m_unCallId, "SaveDynamicMediaSessionCapabilities"};
    for (const auto* list : {&first, &second}) {
        for (const media::CMediaConnection* connection : *list) {
            if (!connection) {
                VT_LOG_ERROR << Prefix{m_unCallId, "SaveDynamicMediaSessionCapabilities"}
                             << (list == &first ? " null from media connection" : " null to media connection");
                continue;
            }
            // Local is saved before remote, so where both use the same number on a line, the
            // remote format is the one that stays.
            SaveFormats(connection->GetMediaDescriptionIndex(), connection->GetLocalCapabilities());
            SaveFormats(connection->GetMediaDescriptionIndex(), connection->GetRemoteCapabilities());
        }
    }
    PrintDynamicMediaSessionCapabilities();
}

void CSDPDynamicPayloadValidatorHelper::PrintDynamicMediaSessionCapabilities() const
{
    for (const auto& line : m_SavedFormats) {
        std::ostringstream payloadTypes;
        for (const auto& entry : line.second) {
            payloadTypes << entry.first << " ";
        }
        VT_LOG_DEBUG << Prefix{m_unCallId, "PrintDynamicMediaSessionCapabilities"} << ": " << m_sLabel
                     << " Connection Id " << line.first << ": " << payloadTypes.str();
    }
}

// Renumbers formats in place. If 97 was saved as H.264 with packetization mode 1 and the offer now
// has mode 0 at 97, that format moves to the number saved for mode 0, or to a free one. Numbers
// not saved for this line, or saved for the same format, stay as they are.
void CSDPDynamicPayloadValidatorHelper::AdjustDynamicPayloadTypes(std::int32_t lineIndex,
                                                                  media::CMediaCapabilities& capabilities)
{
    constexpr const char* kOperation = "AdjustDynamicPayloadTypes";
    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": " << m_sLabel << " Connection Id: " << lineIndex;
    // Adjusted numbers last for one pass; those handed out by an earlier pass and never saved
    // become available again.
    m_AdjustedFormats[lineIndex].clear();
    std::vector<media::CMediaFormat*> formats;
    for (const auto& format : capabilities.GetFormats()) {
        formats.push_back(format.get());
    }
    std::vector<const media::CMediaFormat*> homeless;
    for (media::CMediaFormat* format : formats) {
        const std::uint32_t old = format->GetPayloadType();
        if (!IsDynamic(old)) {
            continue;
        }
        const auto line = m_SavedFormats.find(lineIndex);
        if (line == m_SavedFormats.end()) {
            continue;
        }
        const auto saved = line->second.find(old);
        if (saved == line->second.end()) {
            continue;
        }
        auto* fec = dynamic_cast<media::CFECFormat*>(format);
        // Two FEC formats need the deeper comparison, since IsSameFormat would accept them on type
        // alone.
        const bool same = fec && saved->second->GetCodecType() == media::eCODEC_TYPE_FEC
                              ? IsSameFecFormat(lineIndex, *fec, *saved->second, capabilities)
                              : IsSameFormat(*format, *saved->second);
        if (same) {
            continue;
        }
        // The FEC format still refers to the old number, so that number finds it. A FEC format has
        // no FEC of its own here.
        media::CFECFormat* protecting = fec ? nullptr : capabilities.FindFecFormatBasedOnPayloadCode(old);
        const std::uint32_t renumbered = GetNewDynamicPayloadCode(lineIndex, *format, capabilities);
        VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << (fec ? ": Update fec payload code for " : ": Update payload code for ")
                     << format->GetCodecString() << " from " << old << " to " << renumbered;
        if (renumbered == kNotFound) {
            // Every dynamic number is taken: the format has no place in this offer.
            VT_LOG_ERROR << Prefix{m_unCallId, kOperation} << ": No free dynamic payload type for "
                         << format->GetCodecString() << "; it is left out";
            // The FEC format goes out along with its codec, as it would otherwise protect a number
            // that is no longer in the offer.
            homeless.push_back(format);
            if (protecting) {
                homeless.push_back(protecting);
            }
            continue;
        }
        format->SetPayloadType(renumbered);
        if (protecting) {
            VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": Update protected payloadcode from "
                         << protecting->getProtectedPayloadCode() << " to " << renumbered;
            // This has to follow the codec at once: if the FEC format comes later in the loop,
            // IsSameFecFormat uses its protected number to find the codec in these capabilities.
            protecting->setProtectedPayloadCode(renumbered);
        }
    }
    // Removal waits until the loop is over because the loop walks raw pointers into the
    // capabilities, and a FEC format queued with its codec may still be ahead in that list.
    for (const media::CMediaFormat* format : homeless) {
        capabilities.RemoveFormat(format);
    }
}

// Prefers a number that already stood for this format on the line, and only then takes the lowest
// free one. It returns kNotFound when all 32 are in use.
std::uint32_t CSDPDynamicPayloadValidatorHelper::GetNewDynamicPayloadCode(std::int32_t lineIndex,
                                                                          const media::CMediaFormat& format,
                                                                          const media::CMediaCapabilities& capabilities)
{
    const auto* fec = dynamic_cast<const media::CFECFormat*>(&format);
    const std::uint32_t previous = fec ? GetPreviouslyNegotiatedDynamicPayloadCodeForFecCodec(lineIndex, *fec, capabilities)
                                       : GetPreviouslyNegotiatedDynamicPayloadCode(lineIndex, format);
    if (previous != kNotFound) {
        return previous;
    }
    // Indexing creates an empty entry for a line not seen before, which is why this method cannot
    // be const.
    FormatsByPayloadType& adjusted = m_AdjustedFormats[lineIndex];
    const FormatsByPayloadType& saved = m_SavedFormats[lineIndex];
    for (std::uint32_t candidate = kFirstDynamic; candidate <= kLastDynamic; ++candidate) {
        // A free number must be unused in the saved formats, in those handed out during this pass
        // and in the current offer. With 96 and 97 saved and 98 in the offer, the result is 99.
        if (saved.count(candidate) != 0 || adjusted.count(candidate) != 0 ||
            capabilities.FindFormatByPayloadType(candidate) != nullptr) {
            continue;
        }
        // Recording the number keeps the next conflicting format from getting it too. The clone is
        // made before the caller renumbers the format, so it still carries the old payload type;
        // the map key is the new number.
        adjusted[candidate] = FormatPtr(format.clone());
        return candidate;
    }
    return kNotFound;
}

std::uint32_t CSDPDynamicPayloadValidatorHelper::FindSame(const FormatsByPayloadType& formats,
                                                          const media::CMediaFormat& format)
{
    for (const auto& entry : formats) {
        if (IsSameFormat(*entry.second, format)) {
            // The key is returned and not the stored format's own payload type, because the two
            // differ for adjusted entries.
            return entry.first;
        }
    }
    return kNotFound;
}

std::uint32_t CSDPDynamicPayloadValidatorHelper::GetPreviouslyNegotiatedDynamicPayloadCode(
    std::int32_t lineIndex, const media::CMediaFormat& format) const
{
    // Saved formats are searched first, so a number from earlier capabilities wins over one handed
    // out only in this pass.
    for (const auto* map : {&m_SavedFormats, &m_AdjustedFormats}) {
        const auto line = map->find(lineIndex);
        if (line != map->end()) {
            const std::uint32_t found = FindSame(line->second, format);
            if (found != kNotFound) {
                return found;
            }
        }
    }
    return kNotFound;
}

// Does the same search for FEC, saved before adjusted, but compares through IsSameFecFormat so
// that the protected codec counts. The capabilities are needed to look up what the candidate
// protects.
std::uint32_t CSDPDynamicPayloadValidatorHelper::GetPreviouslyNegotiatedDynamicPayloadCodeForFecCodec(
    std::int32_t lineIndex, const media::CFECFormat& format, const media::CMediaCapabilities& capabilities) const
{
    constexpr const char* kOperation = "GetPreviouslyNegotiatedDynamicPayloadCodeForFecCodec";
    auto search = [&](const std::map<std::int32_t, FormatsByPayloadType>& map) {
        const auto line = map.find(lineIndex);
        if (line != map.end()) {
            for (const auto& entry : line->second) {
                if (IsSameFecFormat(lineIndex, format, *entry.second, capabilities)) {
                    return entry.first;
                }
            }
        }
        return kNotFound;
    };
    std::uint32_t found = search(m_SavedFormats);
    if (found != kNotFound) {
        VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": Found matching FEC in existing map";
        return found;
    }
    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation} << ": Can't find matching FEC in existing map - try adjusted map";
    found = search(m_AdjustedFormats);
    VT_LOG_DEBUG << Prefix{m_unCallId, kOperation}
                 << (found != kNotFound ? ": Found matching FEC in adjusted map" : ": No FEC format was found");
    return found;
}

// Gathers the formats the peer has listed on lines that are in use. Lines disabled on either side,
// or negotiated as none or inactive, add nothing. Entries build up over several calls and are not
// replaced.
void CSDPDynamicPayloadValidatorHelper::SaveAnsweredFormats(const std::vector<media::CMediaConnection*>& connections)
{
    for (const media::CMediaConnection* connection : connections) {
        if (!connection || connection->IsDisabledLocally() || connection->IsDisabledRemotely()) {
            continue;
        }
        const std::int32_t direction = connection->GetMediaState().GetNegotiatedDirection();
        if (direction == media::eMEDIA_DIRECTION_NONE || direction == media::eMEDIA_DIRECTION_INACTIVE) {
            continue;
        }
        std::vector<FormatPtr>& answered = m_AnsweredFormats[connection->GetMediaDescriptionIndex()];
        for (const auto& format : connection->GetRemoteCapabilities().GetFormats()) {
            bool listed = false;
            for (const FormatPtr& held : answered) {
                // An equal number or an equal format is enough to count as listed, so the first
                // one seen stays. With H.264 held at 97, the same setup arriving at 98 is not
                // added.
                listed = listed || held->GetPayloadType() == format->GetPayloadType() || IsSameFormat(*held, *format);
            }
            if (!listed) {
                answered.push_back(FormatPtr(format->clone()));
            }
        }
    }
}

// Adds formats the peer answered with earlier back to an offer that no longer has them, under the
// number they had then.
void CSDPDynamicPayloadValidatorHelper::ReofferPreviousDynamicPayloadTypes(
    std::int32_t lineIndex, media::CMediaCapabilities& capabilities) const
{
    const auto line = m_AnsweredFormats.find(lineIndex);
    if (line == m_AnsweredFormats.end() || line->second.empty()) {
        return;
    }
    for (const FormatPtr& answered : line->second) {
        if (!answered) {
            continue;
        }
        bool matched = false;
        bool stoppedEarly = false;
        for (const auto& format : capabilities.GetFormats()) {
            const bool same = IsSameFormat(*format, *answered);
            // An H.264 setup that is present under another number does not count as present. If
            // the answered one was 97 and the offer has it at 99, the entry for 97 is added as
            // well, and this overrides any match found before it in the loop.
            if (same && IsH264Type(answered->GetCodecType()) && format->GetPayloadType() != answered->GetPayloadType()) {
                stoppedEarly = true;
                break;
            }
            // For other cases the same format or just the same number is enough, so a number
            // already taken in the offer is not added a second time.
            matched = matched || same || format->GetPayloadType() == answered->GetPayloadType();
        }
        if (matched && !stoppedEarly) {
            continue;
        }
        capabilities.AddFormat(*answered);
        VT_LOG_DEBUG << Prefix{m_unCallId, "ReofferPreviousDynamicPayloadTypes"} << " Added answered format "
                     << answered->GetPayloadType();
        // FEC is tied to its codec by number, so the answered FEC formats that protect the number
        // just added go in with it.
        for (const FormatPtr& other : line->second) {
            const auto* fec = dynamic_cast<const media::CFECFormat*>(other.get());
            if (fec && fec->getProtectedPayloadCode() == answered->GetPayloadType()) {
                capabilities.AddFormat(*fec);
                VT_LOG_DEBUG << Prefix{m_unCallId, "ReofferPreviousDynamicPayloadTypes"} << " Added answered FEC format "
                             << fec->GetPayloadType();
            }
        }
    }
}

// Replaces remote H.264 entries that have no parameters with a full format known under the same
// number. All four values being zero is taken as the sign that nothing was given.
void CSDPDynamicPayloadValidatorHelper::RestoreMediaFormatsWithDefaultH264Profile(
    media::CMediaConnection& connection) const
{
    media::CMediaCapabilities& remote = connection.GetRemoteCapabilities();
    const auto line = m_SavedFormats.find(connection.GetMediaDescriptionIndex());
    // The loop runs by index because ReplaceFormat changes the list during the walk; h264 must not
    // be used after that call.
    for (std::size_t i = 0; i < remote.GetFormatCount(); ++i) {
        const auto* h264 = dynamic_cast<const media::CH264Format*>(remote.GetFormat(i));
        if (!h264 || h264->GetCodecType() != media::eCODEC_TYPE_H264 || h264->GetProfile() != 0 ||
            h264->GetProfileIop() != 0 || h264->GetLevel() != 0 || h264->GetPacketizationMode() != 0) {
            continue;
        }
        const media::CMediaFormat* source = nullptr;
        if (line != m_SavedFormats.end()) {
            const auto saved = line->second.find(h264->GetPayloadType());
            source = saved == line->second.end() ? nullptr : saved->second.get();
        }
        if (!source) {
            // The saved format comes first, and the local capabilities are asked only when this
            // line has nothing saved under the number.
            source = connection.GetLocalCapabilities().FindFormatByPayloadType(h264->GetPayloadType());
        }
        // The number may stand for another codec in the source, and in that case the remote entry
        // stays as it is.
        if (source && source->GetCodecType() == media::eCODEC_TYPE_H264) {
            VT_LOG_DEBUG << "CSDPDynamicPayloadValidatorHelper::RestoreMediaFormatsWithDefaultH264Profile(): "
                         << source->ToString();
            remote.ReplaceFormat(i, source->clone());
        }
    }
}

}  // namespace vantorkit
