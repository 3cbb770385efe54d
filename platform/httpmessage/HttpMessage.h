// HTTP messages as the stream clients build and read them: a request made from
// a method and a URL, whose header fields keep the order in which they were
// first set (setting a name again replaces its value in place) and which
// serialises to the bytes sent; and a response read from bytes as they arrive,
// whose header is complete at its empty line. Names are compared without
// regard to ASCII case; repeated fields of a response are joined by ", ".
//
// A response header is read within bounds: a status line that is not HTTP, or
// a header larger than kMaximumHeaderBytes, makes the message malformed, and
// AppendBytes refuses every byte from then on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/httpmessage/Url.h"
#include "platform/urlsession/UrlRequest.h"

namespace platform::httpmessage {

using platform::urlsession::CHeaderFields;

inline constexpr char kHTTPVersion1_1[] = "HTTP/1.1";

class CHttpMessage {
public:
    static constexpr std::size_t kMaximumHeaderBytes = 64 * 1024;

    static CHttpMessage CreateRequest(const std::string& method, const CUrl& url,
                                      const std::string& version = kHTTPVersion1_1);
    static CHttpMessage CreateEmptyResponse();

    bool IsRequest() const { return m_bRequest; }
    const std::string& RequestMethod() const { return m_sMethod; }
    const std::optional<CUrl>& RequestUrl() const { return m_Url; }

    // Replaces the value of the name, or adds the field at the end; no value removes it.
    void SetHeaderFieldValue(const std::string& name, const std::optional<std::string>& value);
    std::optional<std::string> CopyHeaderFieldValue(const std::string& name) const;
    const CHeaderFields& AllHeaderFields() const { return m_Fields; }

    void SetBody(std::string body) { m_sBody = std::move(body); }
    const std::string& Body() const { return m_sBody; }

    // A request: the request line, the fields and the empty line, then the body.
    std::string CopySerializedMessage() const;

    // A response: takes the bytes that arrived; those after the header's empty line
    // are the body. False when the message is (or becomes) malformed.
    bool AppendBytes(const std::uint8_t* bytes, std::size_t length);
    bool IsHeaderComplete() const { return m_bHeaderComplete; }
    bool IsMalformed() const { return m_bMalformed; }
    // 0 until the status line has been read.
    std::int64_t GetResponseStatusCode() const { return m_nStatusCode; }

private:
    bool ReadLine(std::string line);

    bool m_bRequest = false;
    std::string m_sMethod;
    std::optional<CUrl> m_Url;
    std::string m_sVersion = kHTTPVersion1_1;
    CHeaderFields m_Fields;
    std::string m_sBody;

    // Reading a response.
    std::string m_sPartialLine;
    std::string m_sLastName;
    std::size_t m_nHeaderBytes = 0;
    bool m_bStatusLineRead = false;
    bool m_bHeaderComplete = false;
    bool m_bMalformed = false;
    std::int64_t m_nStatusCode = 0;
};

}  // namespace platform::httpmessage
