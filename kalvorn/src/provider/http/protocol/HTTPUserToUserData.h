// The user-to-user data element of call preferences ("contextId").
#pragma once

#include <memory>
#include <string>

#include "base/OptionalJSONSerializable.h"

namespace vantorkit {

// Callers use this interface, while the _v1 class supplies the field behind it.
class CHTTPUserToUserData : public COptionalJSONSerializableObject {
public:
    // Returns an optional, so a caller can tell an id that was not set from one set to empty text.
    virtual COptional<std::string> GetContextId() const = 0;
    virtual void SetContextId(const std::string& value) = 0;
};

class CHTTPUserToUserData_v1 final : public CHTTPUserToUserData {
public:
    CHTTPUserToUserData_v1();
    static std::shared_ptr<CHTTPUserToUserData_v1> Create() { return std::make_shared<CHTTPUserToUserData_v1>(); }

    COptional<std::string> GetContextId() const override;
    void SetContextId(const std::string& value) override;
};

}  // namespace vantorkit
