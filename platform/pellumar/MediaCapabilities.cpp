/*
 * Keeps an ordered list of format objects together with SRTP configurations, and deep-copies both,
 * so changing a format in one copy leaves the others alone. Both AddFormat overloads and
 * ReplaceFormat lead to the same rule: the list holds no null entry, and the loops that
 * dereference its entries rely on that. Lookups walk from the front and return the first match as
 * a pointer into the list, not a copy.
 */
#include "platform/pellumar/MediaCapabilities.h"

#include <algorithm>
#include <sstream>

namespace vantorkit::media {

CMediaCapabilities::CMediaCapabilities(const CMediaCapabilities& other) : m_SRTPConfigs(other.m_SRTPConfigs)
{
    m_Formats.reserve(other.m_Formats.size());
    for (const MediaFormatPtr& format : other.m_Formats) {
        m_Formats.push_back(format->clone());
    }
}

CMediaCapabilities& CMediaCapabilities::operator=(const CMediaCapabilities& other)
{
    if (this != &other) {
        // Cloning finishes before this object is touched, so a clone that throws leaves the old
        // contents intact. The second assignment is the move overload, so it doesn't recurse.
        CMediaCapabilities copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CMediaFormat* CMediaCapabilities::GetFormat(std::size_t index) const
{
    return index < m_Formats.size() ? m_Formats[index].get() : nullptr;
}

CMediaFormat* CMediaCapabilities::AddFormat(const CMediaFormat& format)
{
    return AddFormat(format.clone());
}

CMediaFormat* CMediaCapabilities::AddFormat(MediaFormatPtr format)
{
    if (!format) {
        return nullptr;
    }
    m_Formats.push_back(std::move(format));
    return m_Formats.back().get();
}

CMediaFormat* CMediaCapabilities::FindFormatByCodecType(std::int32_t codecType) const
{
    for (const MediaFormatPtr& format : m_Formats) {
        if (format->GetCodecType() == codecType) {
            return format.get();
        }
    }
    return nullptr;
}

CMediaFormat* CMediaCapabilities::FindFormatByPayloadType(std::uint32_t payloadType) const
{
    for (const MediaFormatPtr& format : m_Formats) {
        if (format->GetPayloadType() == payloadType) {
            return format.get();
        }
    }
    return nullptr;
}

CFECFormat* CMediaCapabilities::FindFecFormatBasedOnPayloadCode(std::uint32_t payloadType) const
{
    for (const MediaFormatPtr& format : m_Formats) {
        // Matches on the payload type being protected, not the FEC format's own. If FEC format 120
        // protects 97, asking for 97 finds it and asking for 120 doesn't.
        auto* fec = dynamic_cast<CFECFormat*>(format.get());
        if (fec && fec->getProtectedPayloadCode() == payloadType) {
            return fec;
        }
    }
    return nullptr;
}

bool CMediaCapabilities::RemoveFormat(const CMediaFormat* format)
{
    // Compares addresses, so an equal clone isn't found. After removal, later formats shift down
    // one index.
    const auto found = std::find_if(m_Formats.begin(), m_Formats.end(),
                                    [format](const MediaFormatPtr& held) { return held.get() == format; });
    if (found == m_Formats.end()) {
        return false;
    }
    m_Formats.erase(found);
    return true;
}

void CMediaCapabilities::ReplaceFormat(std::size_t index, MediaFormatPtr format)
{
    // An index equal to the size is ignored too; this never appends.
    if (index < m_Formats.size() && format) {
        m_Formats[index] = std::move(format);
    }
}

bool CMediaCapabilities::operator==(const CMediaCapabilities& other) const
{
    if (m_Formats.size() != other.m_Formats.size() || !(m_SRTPConfigs == other.m_SRTPConfigs)) {
        return false;
    }
    for (std::size_t i = 0; i < m_Formats.size(); ++i) {
        if (!m_Formats[i]->Equals(*other.m_Formats[i])) {
            return false;
        }
    }
    return true;
}

std::string CMediaCapabilities::ToString() const
{
    std::ostringstream text;
    for (const MediaFormatPtr& format : m_Formats) {
        text << "      format " << format->ToString() << "\n";
    }
    for (const CCapabilityConfig& config : m_SRTPConfigs) {
        text << "      srtp " << config.ToString() << "\n";
    }
    return text.str();
}

}  // namespace vantorkit::media
