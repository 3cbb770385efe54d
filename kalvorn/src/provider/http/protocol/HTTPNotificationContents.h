// The contents of a "notification" message: service-specific, chosen by the
// notification's service and version.
#pragma once

#include <memory>

#include "base/OptionalJSONSerializable.h"

namespace vantorkit {

class IHTTPNotificationContents : public COptionalJSONSerializableObject {
public:
    virtual bool IsSupported() const = 0;
};

// Contents of a service or version without an entry: no members, never supported.
class CHTTPUnknownNotificationContents final : public IHTTPNotificationContents {
public:
    bool IsSupported() const override { return false; }
};

}  // namespace vantorkit
