// The conference (meeting) data element of call preferences, call actions and
// calls. Its passcode is masked in every log text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/OptionalJSONSerializable.h"

namespace vantorkit {

// Version-independent view of the conference element: code that fills or reads it can work against
// this interface and leave the choice of document version to whoever creates the object. It
// declares accessors only; storage and JSON keys belong to the versioned subclass. A new field
// needs a pair here and an override in each concrete version, which otherwise stays abstract and
// cannot be created.
class CHTTPConferenceData : public COptionalJSONSerializableObject {
public:
    // Getters return an optional by value, so the result stays valid after the object changes or
    // is destroyed, and an absent field differs from an empty one.
    virtual COptional<std::string> GetMeetingToken() const = 0;
    // Setters take a plain value and not an optional, so this interface offers no way to unset a
    // field once it is set.
    virtual void SetMeetingToken(const std::string& value) = 0;
    virtual COptional<std::string> GetMeetingId() const = 0;
    virtual void SetMeetingId(const std::string& value) = 0;
    // Delivers the unmasked passcode; only the log text of documents hides it.
    virtual COptional<std::string> GetMeetingPasscode() const = 0;
    virtual void SetMeetingPasscode(const std::string& value) = 0;
    virtual COptional<std::string> GetUserAgentCalling() const = 0;
    virtual void SetUserAgentCalling(const std::string& value) = 0;
    virtual COptional<std::string> GetGsid() const = 0;
    virtual void SetGsid(const std::string& value) = 0;
    virtual COptional<std::string> GetCallInfo() const = 0;
    virtual void SetCallInfo(const std::string& value) = 0;
    // Three states are possible: absent, false and true. Treating absent as false is the caller's
    // decision.
    virtual COptional<bool> GetVideo() const = 0;
    virtual void SetVideo(bool value) = 0;
    virtual COptional<bool> GetTdlp() const = 0;
    virtual void SetTdlp(bool value) = 0;
    virtual COptional<bool> GetOtt() const = 0;
    virtual void SetOtt(bool value) = 0;
    virtual COptional<bool> GetWebCollaboration() const = 0;
    virtual void SetWebCollaboration(bool value) = 0;
    virtual COptional<bool> GetWebRTCAbleRemote() const = 0;
    virtual void SetWebRTCAbleRemote(bool value) = 0;
    // A field of the document, not a test of whether the element has content.
    virtual COptional<bool> GetEmpty() const = 0;
    virtual void SetEmpty(bool value) = 0;
    virtual COptional<std::uint32_t> GetBandwidth() const = 0;
    virtual void SetBandwidth(std::uint32_t value) = 0;
    virtual COptional<std::string> GetTdlpUrl() const = 0;
    virtual void SetTdlpUrl(const std::string& value) = 0;
    virtual COptional<std::string> GetWebCollaborationUrl() const = 0;
    virtual void SetWebCollaborationUrl(const std::string& value) = 0;
    virtual COptional<bool> GetIsForceRouting() const = 0;
    virtual void SetIsForceRouting(bool value) = 0;
    virtual COptional<bool> GetConference() const = 0;
    virtual void SetConference(bool value) = 0;
};

// Version 1 of the element. It adds no data members: the values live in the field table of the
// base class, keyed by JSON name. Being final, it cannot serve as the base of a later version,
// which has to derive from CHTTPConferenceData.
class CHTTPConferenceData_v1 final : public CHTTPConferenceData {
public:
    // Registers the fields without giving them values, so a new object starts with the optional
    // fields unset.
    CHTTPConferenceData_v1();
    // Returns the concrete type, which converts implicitly to a pointer to the interface.
    static std::shared_ptr<CHTTPConferenceData_v1> Create() { return std::make_shared<CHTTPConferenceData_v1>(); }

    COptional<std::string> GetMeetingToken() const override;
    void SetMeetingToken(const std::string& value) override;
    COptional<std::string> GetMeetingId() const override;
    void SetMeetingId(const std::string& value) override;
    COptional<std::string> GetMeetingPasscode() const override;
    void SetMeetingPasscode(const std::string& value) override;
    COptional<std::string> GetUserAgentCalling() const override;
    void SetUserAgentCalling(const std::string& value) override;
    COptional<std::string> GetGsid() const override;
    void SetGsid(const std::string& value) override;
    COptional<std::string> GetCallInfo() const override;
    void SetCallInfo(const std::string& value) override;
    COptional<bool> GetVideo() const override;
    void SetVideo(bool value) override;
    COptional<bool> GetTdlp() const override;
    void SetTdlp(bool value) override;
    COptional<bool> GetOtt() const override;
    void SetOtt(bool value) override;
    COptional<bool> GetWebCollaboration() const override;
    void SetWebCollaboration(bool value) override;
    COptional<bool> GetWebRTCAbleRemote() const override;
    void SetWebRTCAbleRemote(bool value) override;
    COptional<bool> GetEmpty() const override;
    void SetEmpty(bool value) override;
    COptional<std::uint32_t> GetBandwidth() const override;
    void SetBandwidth(std::uint32_t value) override;
    COptional<std::string> GetTdlpUrl() const override;
    void SetTdlpUrl(const std::string& value) override;
    COptional<std::string> GetWebCollaborationUrl() const override;
    void SetWebCollaborationUrl(const std::string& value) override;
    COptional<bool> GetIsForceRouting() const override;
    void SetIsForceRouting(bool value) override;
    COptional<bool> GetConference() const override;
    void SetConference(bool value) override;
};

}  // namespace vantorkit
