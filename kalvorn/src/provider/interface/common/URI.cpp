/*
 * Cuts a URI text into pieces by looking for its separators, without checking or decoding the
 * rest. The methods build on one another: GetHost trims what GetHostPart finds, and GetUser and
 * GetHostPart rely on GetScheme to recognise a scheme.
 */
#include "provider/interface/common/URI.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace vantorkit {

namespace {

// Compared exactly, so "SIP" in capitals is not a known scheme.
constexpr std::array<std::string_view, 7> kKnownSchemes = {"sip", "sips", "http", "https", "tel", "pres", "xmpp"};

bool IsKnownScheme(std::string_view scheme)
{
    for (std::string_view known : kKnownSchemes) {
        if (scheme == known) {
            return true;
        }
    }
    return false;
}

bool HasLetter(std::string_view text)
{
    for (const char c : text) {
        // The cast is needed because isalpha is undefined for negative values, which bytes of
        // UTF-8 text can have as plain char.
        if (std::isalpha(static_cast<unsigned char>(c))) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string CURI::GetScheme() const
{
    const std::size_t colon = m_sText.find(':');
    if (colon == std::string::npos) {
        return std::string();
    }
    const std::string scheme = m_sText.substr(0, colon);
    return IsKnownScheme(scheme) ? scheme : std::string();
}

std::string CURI::StripScheme() const
{
    const std::size_t colon = m_sText.find(':');
    const std::size_t at = m_sText.find('@');
    // A ':' after the '@' introduces a port: "bob@host:5060" stays whole, while "sip:bob@host"
    // gives "bob@host".
    if (colon != std::string::npos && (at == std::string::npos || colon < at)) {
        return m_sText.substr(colon + 1);
    }
    return m_sText;
}

std::string CURI::StripParameters() const { return m_sText.substr(0, m_sText.find(';')); }

std::string CURI::StripSchemeAndParameters() const { return CURI(StripScheme()).StripParameters(); }

std::string CURI::GetUser() const
{
    std::string user = m_sText.substr(0, m_sText.find('@'));
    user.erase(0, std::min(user.find_first_not_of(':'), user.size()));
    // "sip:tel:123" becomes "tel:123", then "123". Each pass removes a scheme with its ':', so the
    // loop ends.
    while (!CURI(user).GetScheme().empty()) {
        user.erase(0, user.find(':') + 1);
    }
    return user;
}

std::string CURI::GetHostPart() const
{
    std::string part;
    const std::size_t at = m_sText.find('@');
    if (at != std::string::npos) {
        part = m_sText.substr(at + 1);
    } else {
        const std::string scheme = GetScheme();
        // Only a known scheme is skipped, so "host:5060" keeps its host.
        part = scheme.empty() ? m_sText : m_sText.substr(scheme.size() + 1);
    }
    part = part.substr(0, part.find('/'));
    // A bare word or number, such as the "123" of "tel:123", is not taken for a host.
    if (part.find_first_of(".:") == std::string::npos) {
        return std::string();
    }
    return part;
}

std::string CURI::GetHost() const
{
    std::string host = GetHostPart();
    host = host.substr(0, host.find(';'));
    const std::size_t open = host.find('[');
    if (open != std::string::npos) {
        const std::size_t close = host.find(']');
        // Requires at least one character between the brackets: "[::1]:5060" gives "[::1]", while
        // "[]" or a missing ']' gives an empty text.
        if (close != std::string::npos && close >= open + 2) {
            return host.substr(0, close + 1);
        }
        return std::string();
    }
    return host.substr(0, host.find(':'));
}

bool CURI::UserHasLetters() const
{
    const std::size_t at = m_sText.find('@');
    if (at == std::string::npos) {
        return false;
    }
    return HasLetter(std::string_view(m_sText).substr(0, at));
}

std::string CURI::StripLeadingPlus() const
{
    if (m_sText.size() > 2 && m_sText[0] == '+') {
        return m_sText.substr(1);
    }
    return m_sText;
}

}  // namespace vantorkit
