// One participant of call preferences, call actions and calls.
#pragma once

#include <memory>
#include <string>

#include "base/OptionalJSONSerializable.h"

namespace vantorkit {

// Getters return an optional while setters take a plain string, so a value may be absent, but
// these setters cannot make it absent again.
class CHTTPParticipant : public COptionalJSONSerializableObject {
public:
    virtual COptional<std::string> GetParticipantId() const = 0;
    virtual void SetParticipantId(const std::string& value) = 0;
    virtual COptional<std::string> GetRemoteDisplayName() const = 0;
    virtual void SetRemoteDisplayName(const std::string& value) = 0;
    virtual COptional<std::string> GetRemoteAddress() const = 0;
    virtual void SetRemoteAddress(const std::string& value) = 0;
};

// Declares no data members: the values live in the base class's fields, so a further value needs a
// field added in the constructor as well as its accessors.
class CHTTPParticipant_v1 final : public CHTTPParticipant {
public:
    CHTTPParticipant_v1();
    // Each call makes a new participant with shared ownership; make_shared needs the constructor
    // to stay public.
    static std::shared_ptr<CHTTPParticipant_v1> Create() { return std::make_shared<CHTTPParticipant_v1>(); }

    COptional<std::string> GetParticipantId() const override;
    void SetParticipantId(const std::string& value) override;
    COptional<std::string> GetRemoteDisplayName() const override;
    void SetRemoteDisplayName(const std::string& value) override;
    COptional<std::string> GetRemoteAddress() const override;
    void SetRemoteAddress(const std::string& value) override;
};

}  // namespace vantorkit
