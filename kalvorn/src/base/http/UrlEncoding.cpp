#include "base/http/UrlEncoding.h"

#include "base/StringUtils.h"

namespace vantorkit {
namespace {

bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string URLEncode(const std::string& text)
{
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsUnreserved(byte)) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHexDigits[byte >> 4];
            encoded += kHexDigits[byte & 0x0F];
        }
    }
    return encoded;
}

std::string URLDecode(const std::string& text)
{
    std::string decoded;
    decoded.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '+') {
            decoded += ' ';
            ++i;
        } else if (c == '%' && text.size() - i > 2) {
            const std::string hex = "0x" + text.substr(i + 1, 2);
            if (IsHexadecimal(hex)) {
                decoded += static_cast<char>(StringToUInt(hex));
                i += 3;
            } else {
                decoded += c;
                ++i;
            }
        } else {
            decoded += c;
            ++i;
        }
    }
    return decoded;
}

void AddQueryParameter(QueryParameterList& parameters, const std::string& sName, const std::string& sValue)
{
    parameters.emplace_back(URLEncode(sName), URLEncode(sValue));
}

std::string BuildQueryString(const QueryParameterList& parameters, bool bAddQuestionMark)
{
    std::string query;
    if (parameters.empty()) {
        return query;
    }
    if (bAddQuestionMark) {
        query += '?';
    }
    for (const auto& [sName, sValue] : parameters) {
        if (&sName != &parameters.front().first) {
            query += '&';
        }
        query += sName;
        query += '=';
        query += sValue;
    }
    return query;
}

}  // namespace vantorkit
