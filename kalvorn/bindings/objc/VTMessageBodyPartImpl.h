// What a VTMessageBodyPart keeps, and how it is made from the native body part.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bindings/objc/Hidden.h"
#include "kalvorn/VTMessageBodyPart.h"

namespace vantorkit {
class CSIPMessageBodyPart;
}

struct VT_HIDDEN VTMessageBodyPart::Impl {
    // Null for an empty pointer.
    static std::shared_ptr<VTMessageBodyPart> initWithNativeMessageBodyPart(
        const std::shared_ptr<vantorkit::CSIPMessageBodyPart>& part);

    std::vector<std::uint8_t> m_Data;
    std::string m_sMimeType;
    std::string m_sDisposition;
    std::string m_sEncoding;
    std::optional<std::vector<std::shared_ptr<VTMessageBodyPart>>> m_NestedParts;
};
