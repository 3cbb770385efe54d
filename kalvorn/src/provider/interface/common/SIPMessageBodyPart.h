// One part of a message body that came with a registration response: its bytes,
// MIME type, disposition and transfer encoding (texts in UTF-8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vantorkit {

class CSIPMessageBodyPart {
public:
    CSIPMessageBodyPart() = default;
    CSIPMessageBodyPart(std::vector<std::uint8_t> body, std::string mimeType, std::string disposition,
                        std::string transferEncoding)
        : m_Body(std::move(body)),
          m_sMimeType(std::move(mimeType)),
          m_sDisposition(std::move(disposition)),
          m_sTransferEncoding(std::move(transferEncoding))
    {
    }

    const std::uint8_t* GetBody() const { return m_Body.data(); }
    std::size_t GetBodyLength() const { return m_Body.size(); }
    const std::string& GetMimeType() const { return m_sMimeType; }
    const std::string& GetDisposition() const { return m_sDisposition; }
    const std::string& GetTransferEncoding() const { return m_sTransferEncoding; }

private:
    std::vector<std::uint8_t> m_Body;
    std::string m_sMimeType;
    std::string m_sDisposition;
    std::string m_sTransferEncoding;
};

}  // namespace vantorkit
