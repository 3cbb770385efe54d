#include "base/http/HttpMessage.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "base/Log.h"
#include "base/StringUtils.h"
#include "platform/urlsession/UrlRequest.h"

namespace vantorkit {
namespace {

constexpr std::uint64_t kFnvOffsetBasis = 2166136261u;
constexpr std::uint64_t kFnvPrime = 16777619u;

struct VersionText {
    CHTTPMessage::Version eVersion;
    const char* text;
};

// The length first: most names differ in it.
bool SameName(const std::string& field, std::string_view name)
{
    return field.size() == name.size() && EqualsIgnoreCase(field, name);
}

constexpr VersionText kVersionTexts[] = {
    {CHTTPMessage::eVERSION_OTHER, "OTHER"},
    {CHTTPMessage::eVERSION_1, "1"},
    {CHTTPMessage::eVERSION_1_1, "1.1"},
};

}  // namespace

bool IsSafeHeaderText(std::string_view text) { return platform::urlsession::IsSafeHeaderText(text); }

CHTTPHeaderList::CHTTPHeaderList(std::initializer_list<value_type> fields)
{
    m_Fields.reserve(fields.size());
    for (const auto& [name, value] : fields) {
        try_emplace(name, value);
    }
}

CHTTPHeaderList::iterator CHTTPHeaderList::find(std::string_view name)
{
    return std::find_if(m_Fields.begin(), m_Fields.end(),
                        [name](const value_type& field) { return SameName(field.first, name); });
}

CHTTPHeaderList::const_iterator CHTTPHeaderList::find(std::string_view name) const
{
    return std::find_if(m_Fields.begin(), m_Fields.end(),
                        [name](const value_type& field) { return SameName(field.first, name); });
}

const std::string& CHTTPHeaderList::at(std::string_view name) const
{
    const auto found = find(name);
    if (found == end()) {
        throw std::out_of_range("no header field of that name");
    }
    return found->second;
}

std::size_t CHTTPHeaderList::erase(std::string_view name)
{
    const auto found = find(name);
    if (found == end()) {
        return 0;
    }
    m_Fields.erase(found);
    return 1;
}

std::pair<CHTTPHeaderList::iterator, bool> CHTTPHeaderList::try_emplace(std::string_view name, std::string_view value)
{
    const auto found = find(name);
    if (found != end()) {
        return {found, false};
    }
    m_Fields.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(value));
    return {std::prev(m_Fields.end()), true};
}

std::size_t CHTTPMessage::CaseInsensitiveHash::operator()(const std::string& name) const
{
    std::uint64_t hash = kFnvOffsetBasis;
    for (const char c : name) {
        const auto lower = static_cast<signed char>(ToLowerAscii(c));
        hash ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(lower));
        hash *= kFnvPrime;
    }
    return static_cast<std::size_t>(hash);
}

bool CHTTPMessage::CaseInsensitiveEqual::operator()(const std::string& left, const std::string& right) const
{
    return EqualsIgnoreCase(left, right);
}

CHTTPMessage::CHTTPMessage() : m_pProxyInfo(std::make_shared<CProxyInfo>()) {}

CHTTPMessage::CHTTPMessage(Version eVersion, std::shared_ptr<IIOStream> pData)
    : m_eVersion(eVersion), m_Data(std::move(pData)), m_pProxyInfo(std::make_shared<CProxyInfo>())
{
}

namespace {
bool SafeHeader(const CHTTPMessage* message, std::string_view name, std::string_view value)
{
    if (IsSafeHeaderText(name) && IsSafeHeaderText(value)) {
        return true;
    }
    VT_LOG_ERROR << CLogPrefix{"CHTTPMessage", message, "AddHeader"}
                 << "Refused a header with a line break or NUL byte in its name or value";
    return false;
}
}  // namespace

bool CHTTPMessage::AddHeader(const std::string& sName, const std::string& sValue)
{
    if (!SafeHeader(this, sName, sValue)) {
        return false;
    }
    const auto [field, added] = m_Headers.try_emplace(sName, sValue);
    if (!added) {
        field->second.append(", ").append(sValue);
    }
    return true;
}

bool CHTTPMessage::AddDistinctHeader(const std::string& sName, const std::string& sValue)
{
    if (!SafeHeader(this, sName, sValue)) {
        return false;
    }
    m_Headers.append_distinct(sName, sValue);
    return true;
}

bool CHTTPMessage::AddDistinctHeader(std::string_view sName, std::string&& sValue)
{
    if (!SafeHeader(this, sName, sValue)) {
        return false;
    }
    m_Headers.append_distinct(sName, std::move(sValue));
    return true;
}

std::string HTTPVersionToString(CHTTPMessage::Version eVersion)
{
    for (const auto& entry : kVersionTexts) {
        if (entry.eVersion == eVersion) {
            return entry.text;
        }
    }
    return {};
}

}  // namespace vantorkit
