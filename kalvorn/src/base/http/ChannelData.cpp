#include "base/http/ChannelData.h"

#include <array>
#include <utility>

namespace vantorkit {
namespace {

constexpr std::array<std::pair<CChannelData::etContentType, const char*>, 3> kContentTypeNames = {{
    {CChannelData::NOT_RECOGNIZED, "NOT_RECOGNIZED"},
    {CChannelData::TEXT, "TEXT"},
    {CChannelData::BINARY, "BINARY"},
}};

}  // namespace

CChannelData::CChannelData(const void* pBytes, std::size_t length, etContentType eContentType)
    : CMemoryIOStream(pBytes, length), m_eContentType(eContentType)
{
}

CChannelData::CChannelData(const std::string& text, etContentType eContentType)
    : CMemoryIOStream(text), m_eContentType(eContentType)
{
}

bool CChannelData::EqualsChannelData(const CChannelData* pOther) const
{
    return pOther == this || (pOther != nullptr && pOther->m_eContentType == m_eContentType && EqualsStream(pOther));
}

bool CChannelData::operator==(const IInputStream& other) const
{
    return EqualsChannelData(dynamic_cast<const CChannelData*>(&other));
}

bool CChannelData::operator==(const IOutputStream& other) const
{
    return EqualsChannelData(dynamic_cast<const CChannelData*>(&other));
}

bool CChannelData::operator==(const IIOStream& other) const
{
    return EqualsChannelData(dynamic_cast<const CChannelData*>(&other));
}

const char* ChannelDataContentTypeToString(CChannelData::etContentType eContentType)
{
    for (const auto& [eType, pName] : kContentTypeNames) {
        if (eType == eContentType) {
            return pName;
        }
    }
    return "";
}

}  // namespace vantorkit
