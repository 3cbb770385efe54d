// One part of a message body that came with a registration response: a copy of
// its bytes, its MIME type, disposition and transfer encoding. Immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSObject.h"

namespace vantorkit {
class CSIPMessageBodyPart;
}

class VTMessageBodyPart : public platform::foundation::NSObject {
public:
    // Null for an empty pointer.
    static std::shared_ptr<VTMessageBodyPart> initWithNativeMessageBodyPart(
        const std::shared_ptr<vantorkit::CSIPMessageBodyPart>& part);

    const std::vector<std::uint8_t>& data() const { return m_Data; }
    const std::string& mimeType() const { return m_sMimeType; }
    const std::string& disposition() const { return m_sDisposition; }
    const std::string& encoding() const { return m_sEncoding; }
    // Parts are never nested in this edition: always nil.
    const std::optional<std::vector<std::shared_ptr<VTMessageBodyPart>>>& nestedParts() const
    {
        return m_NestedParts;
    }

private:
    VTMessageBodyPart() = default;

    std::vector<std::uint8_t> m_Data;
    std::string m_sMimeType;
    std::string m_sDisposition;
    std::string m_sEncoding;
    std::optional<std::vector<std::shared_ptr<VTMessageBodyPart>>> m_NestedParts;
};
