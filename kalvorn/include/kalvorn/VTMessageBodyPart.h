// One part of a message body that came with a registration response: a copy of
// its bytes, its MIME type, disposition and transfer encoding. Immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSObject.h"

class VTMessageBodyPart : public platform::foundation::NSObject {
public:
    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    ~VTMessageBodyPart() override;

    const std::vector<std::uint8_t>& data() const;
    const std::string& mimeType() const;
    const std::string& disposition() const;
    const std::string& encoding() const;
    // Parts are never nested in this edition: always nil.
    const std::optional<std::vector<std::shared_ptr<VTMessageBodyPart>>>& nestedParts() const;

private:
    VTMessageBodyPart();

    std::unique_ptr<Impl> m_pImpl;
};
