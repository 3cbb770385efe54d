/*
 * Builds requests as text and reads responses from bytes, with m_bRequest telling the two uses
 * apart. AppendBytes cuts the bytes into lines and hands each to ReadLine, which takes the status
 * line first and then fields, until an empty line ends the header. The state between calls lives
 * in the members, so a response may be split at any byte.
 */
#include "platform/httpmessage/HttpMessage.h"

#include <string_view>

namespace platform::httpmessage {

CHttpMessage CHttpMessage::CreateRequest(const std::string& method, const CUrl& url, const std::string& version)
{
    CHttpMessage message;
    message.m_bRequest = true;
    message.m_sMethod = method;
    message.m_Url = url;
    message.m_sVersion = version;
    return message;
}

CHttpMessage CHttpMessage::CreateEmptyResponse() { return CHttpMessage(); }

void CHttpMessage::SetHeaderFieldValue(const std::string& name, const std::optional<std::string>& value)
{
    if (value) {
        m_Fields.Set(name, *value);
    } else {
        m_Fields.Remove(name);
    }
}

std::optional<std::string> CHttpMessage::CopyHeaderFieldValue(const std::string& name) const
{
    const std::string* value = m_Fields.Find(name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::string CHttpMessage::CopySerializedMessage() const
{
    // Only the fields that were set are written; a body's length is not added here. Without a URL
    // the target is "/".
    std::string text = m_sMethod + " " + (m_Url ? m_Url->RequestTarget() : std::string("/")) + " " + m_sVersion + "\r\n";
    for (const auto& [name, value] : m_Fields.Fields()) {
        text += name + ": " + value + "\r\n";
    }
    text += "\r\n";
    return text + m_sBody;
}

bool CHttpMessage::AppendBytes(const std::uint8_t* bytes, std::size_t length)
{
    if (m_bMalformed || m_bRequest) {
        return false;
    }
    std::string_view input(reinterpret_cast<const char*>(bytes), length);
    while (!input.empty() && !m_bHeaderComplete) {
        const std::size_t end = input.find('\n');
        const std::size_t take = end == std::string_view::npos ? input.size() : end + 1;
        // Counted before the bytes are stored, line ends included, so a line that never ends
        // cannot grow m_sPartialLine past the limit. Exactly 65536 bytes still pass, and body
        // bytes are not counted.
        m_nHeaderBytes += take;
        if (m_nHeaderBytes > kMaximumHeaderBytes) {
            m_bMalformed = true;
            return false;
        }
        // An unfinished line waits here: "HTTP/1.1 200 OK\r" leaves 16 bytes, and a following "\n"
        // completes it.
        m_sPartialLine.append(input.substr(0, take));
        input.remove_prefix(take);
        if (end == std::string_view::npos) {
            break;
        }
        std::string line = std::move(m_sPartialLine);
        m_sPartialLine.clear();
        // The line ends in '\n' here, so it is not empty. A '\r' before it is optional.
        line.pop_back();
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!ReadLine(std::move(line))) {
            m_bMalformed = true;
            return false;
        }
    }
    if (m_bHeaderComplete) {
        m_sBody.append(input);
    }
    return true;
}

bool CHttpMessage::ReadLine(std::string line)
{
    if (!m_bStatusLineRead) {
        // Empty lines before the status line are ignored.
        if (line.empty()) {
            return true;
        }
        const std::int64_t status = platform::urlsession::ParseStatusCode(line);
        if (line.rfind("HTTP/", 0) != 0 || status < 100) {
            return false;
        }
        m_bStatusLineRead = true;
        m_nStatusCode = status;
        // Without a space, find gives npos and the whole line becomes the version.
        m_sVersion = line.substr(0, line.find(' '));
        return true;
    }
    if (line.empty()) {
        m_bHeaderComplete = true;
        return true;
    }
    // A second status line inside a header is no field.
    if (line.rfind("HTTP/", 0) == 0) {
        return false;
    }
    // The line reader works on a CHttpUrlResponse, so the fields are moved into one and back.
    // m_sLastName is kept from line to line for it.
    platform::urlsession::CHttpUrlResponse fields;
    fields.headers = std::move(m_Fields);
    platform::urlsession::ReadResponseHeaderLine(line, fields, m_sLastName);
    m_Fields = std::move(fields.headers);
    return true;
}

}  // namespace platform::httpmessage
