/*
 * Maps the service's call and call-list documents onto typed getters. The constructors declare
 * each field with its key and type, and the getters look the value up again by the same key, so
 * the two sides must agree on both. Simple values come back as optionals, nested objects and lists
 * as pointers to element classes. The call list reuses the call class as the element type of its
 * vector.
 */
#include "provider/http/protocol/HTTPCall.h"

#include "provider/http/protocol/HTTPDocumentFields.h"
#include "provider/http/protocol/HTTPJSONKeys.h"

namespace vantorkit {

// Declares the fields this document knows. To add one, declare it here and write a getter that
// uses the same key and the matching typed accessor.
CHTTPCall_v1::CHTTPCall_v1()
{
    AddStringField(httpkeys::kCallId);
    AddStringField(httpkeys::kHref);
    AddStringField(httpkeys::kReceivedDate);
    AddStringField(httpkeys::kLastModifiedDate);
    AddStringField(httpkeys::kState);
    AddStringField(httpkeys::kGsid);
    AddStringField(httpkeys::kConferenceId);
    AddBoolField(httpkeys::kUseDLXAsMediaGateway);
    AddBoolField(httpkeys::kCallIgnored);
    AddBoolField(httpkeys::kCallerIdentityPrivate);
    AddBoolField(httpkeys::kRemote);
    AddBoolField(httpkeys::kServiceAvailable);
    AddBoolField(httpkeys::kMissed);
    AddBoolField(httpkeys::kNorvaneAsserted);
    AddBoolField(httpkeys::kPrivate);
    AddUInt32Field(httpkeys::kVideoBandwidth);
    // Declared as 64-bit, unlike the 32-bit held time stamp below; the getter must use the UInt64
    // accessor.
    AddUInt64Field(httpkeys::kCreationTime);
    // The one signed number in this document, read back with GetInt32Field().
    AddInt32Field(httpkeys::kKxLineID);
    AddStringField(httpkeys::kAlertType);
    // An object field is given its element instance up front. The capability getters rely on this,
    // because they dereference the element without a check.
    AddObjectField(httpkeys::kCapabilities, std::make_shared<CHTTPCallCapabilitiesElement_v1>());
    AddStringField(httpkeys::kSubject);
    // Text, while the held time stamp on the next line is a number; the two cannot be compared
    // without conversion.
    AddStringField(httpkeys::kCallEstablishedTimeStamp);
    AddUInt32Field(httpkeys::kCallHeldTimeStamp);
    AddObjectField(httpkeys::kAudioChannel, std::make_shared<CHTTPMediaChannel_v1>());
    // A vector field gets a factory instead of an instance, because the number of elements is
    // known only when a document arrives.
    AddVectorField(httpkeys::kVideoChannels, httpfields::ElementFactory<CHTTPMediaChannel_v1>());
    AddObjectField(httpkeys::kConferenceData, std::make_shared<CHTTPConferenceData_v1>());
    AddVectorField(httpkeys::kParticipants, httpfields::ElementFactory<CHTTPParticipant_v1>());
    AddBoolField(httpkeys::kConference);
    AddBoolField(httpkeys::kIncoming);
}

std::string CHTTPCall_v1::GetMediaType() const
{
    return httpmediatypes::kCall;
}

// Stays unset if the service sent no id. The start-call transaction turns that into "" and fails
// the call start.
COptional<std::string> CHTTPCall_v1::GetCallId() const
{
    return GetStringField(httpkeys::kCallId);
}

COptional<std::string> CHTTPCall_v1::GetSubject() const
{
    return GetStringField(httpkeys::kSubject);
}

COptional<bool> CHTTPCall_v1::GetConference() const
{
    return GetBoolField(httpkeys::kConference);
}

COptional<bool> CHTTPCall_v1::GetIncoming() const
{
    return GetBoolField(httpkeys::kIncoming);
}

COptional<std::string> CHTTPCall_v1::GetCallEstablishedTimeStamp() const
{
    return GetStringField(httpkeys::kCallEstablishedTimeStamp);
}

// Numeric, unlike the textual established time stamp, so it goes through the UInt32 accessor.
COptional<std::uint32_t> CHTTPCall_v1::GetCallHeldTimeStamp() const
{
    return GetUInt32Field(httpkeys::kCallHeldTimeStamp);
}

COptional<std::string> CHTTPCall_v1::GetHref() const
{
    return GetStringField(httpkeys::kHref);
}

COptional<std::string> CHTTPCall_v1::GetReceivedDate() const
{
    return GetStringField(httpkeys::kReceivedDate);
}

COptional<std::string> CHTTPCall_v1::GetLastModifiedDate() const
{
    return GetStringField(httpkeys::kLastModifiedDate);
}

COptional<std::string> CHTTPCall_v1::GetState() const
{
    return GetStringField(httpkeys::kState);
}

COptional<std::string> CHTTPCall_v1::GetGsid() const
{
    return GetStringField(httpkeys::kGsid);
}

COptional<std::string> CHTTPCall_v1::GetConferenceId() const
{
    return GetStringField(httpkeys::kConferenceId);
}

COptional<std::uint32_t> CHTTPCall_v1::GetVideoBandwidth() const
{
    return GetUInt32Field(httpkeys::kVideoBandwidth);
}

COptional<std::int32_t> CHTTPCall_v1::GetKxLineID() const
{
    return GetInt32Field(httpkeys::kKxLineID);
}

COptional<std::uint64_t> CHTTPCall_v1::GetCreationTime() const
{
    return GetUInt64Field(httpkeys::kCreationTime);
}

COptional<bool> CHTTPCall_v1::GetUseDLXAsMediaGateway() const
{
    return GetBoolField(httpkeys::kUseDLXAsMediaGateway);
}

COptional<bool> CHTTPCall_v1::GetCallIgnored() const
{
    return GetBoolField(httpkeys::kCallIgnored);
}

COptional<bool> CHTTPCall_v1::GetCallerIdentityPrivate() const
{
    return GetBoolField(httpkeys::kCallerIdentityPrivate);
}

COptional<bool> CHTTPCall_v1::GetRemote() const
{
    return GetBoolField(httpkeys::kRemote);
}

COptional<bool> CHTTPCall_v1::GetServiceAvailable() const
{
    return GetBoolField(httpkeys::kServiceAvailable);
}

COptional<bool> CHTTPCall_v1::GetMissed() const
{
    return GetBoolField(httpkeys::kMissed);
}

COptional<bool> CHTTPCall_v1::GetNorvaneAsserted() const
{
    return GetBoolField(httpkeys::kNorvaneAsserted);
}

COptional<bool> CHTTPCall_v1::GetPrivate() const
{
    return GetBoolField(httpkeys::kPrivate);
}

// Asks for the abstract channel type although the constructor declares the _v1 class, so callers
// do not depend on the version.
std::shared_ptr<CHTTPMediaChannel> CHTTPCall_v1::GetAudioChannel() const
{
    return httpfields::GetElement<CHTTPMediaChannel>(*this, httpkeys::kAudioChannel);
}

// Converts the list elements to the abstract type as well, so callers see no _v1 class here
// either.
std::vector<std::shared_ptr<CHTTPMediaChannel>> CHTTPCall_v1::GetVideoChannels() const
{
    return httpfields::GetElements<CHTTPMediaChannel>(*this, httpkeys::kVideoChannels);
}

std::shared_ptr<CHTTPConferenceData> CHTTPCall_v1::GetConferenceData() const
{
    return httpfields::GetElement<CHTTPConferenceData>(*this, httpkeys::kConferenceData);
}

std::vector<std::shared_ptr<CHTTPParticipant>> CHTTPCall_v1::GetParticipants() const
{
    return httpfields::GetElements<CHTTPParticipant>(*this, httpkeys::kParticipants);
}

// Hands the optional text over as it is, so that AlertTypeFromText() decides about both a missing
// and an unknown value.
etHTTPAlertType CHTTPCall_v1::GetAlertType() const
{
    return AlertTypeFromText(GetStringField(httpkeys::kAlertType));
}

// Returns the concrete _v1 element because the four getters below call its methods. Its result is
// dereferenced unchecked, so it depends on the object declared in the constructor.
std::shared_ptr<CHTTPCallCapabilitiesElement_v1> CHTTPCall_v1::Capabilities() const
{
    return httpfields::GetElement<CHTTPCallCapabilitiesElement_v1>(*this, httpkeys::kCapabilities);
}

std::shared_ptr<CHTTPCallCapability> CHTTPCall_v1::GetHoldCapability() const
{
    return Capabilities()->GetHoldCapability();
}

std::shared_ptr<CHTTPCallCapability> CHTTPCall_v1::GetUnholdCapability() const
{
    return Capabilities()->GetUnholdCapability();
}

std::shared_ptr<CHTTPCallCapability> CHTTPCall_v1::GetSendDtmfCapability() const
{
    return Capabilities()->GetSendDtmfCapability();
}

std::shared_ptr<CHTTPCallCapability> CHTTPCall_v1::GetUpdateVideoChannelsCapability() const
{
    return Capabilities()->GetUpdateVideoChannelsCapability();
}

// Each list entry is built as a CHTTPCall_v1, which is what lets GetCallIds() cast the entries to
// CHTTPCall.
CHTTPCalls_v1::CHTTPCalls_v1()
{
    AddVectorField(httpkeys::kCalls, httpfields::ElementFactory<CHTTPCall_v1>());
}

std::string CHTTPCalls_v1::GetMediaType() const
{
    return httpmediatypes::kCalls;
}

// Keeps one result per entry so that positions match the received list. Calls with the ids "a",
// none and "b" give "a", "" and "b". If the document has no list at all, the result is empty.
std::vector<std::string> CHTTPCalls_v1::GetCallIds() const
{
    std::vector<std::string> ids;
    const COptional<JSONElementList> calls = GetVectorField(httpkeys::kCalls);
    if (calls) {
        for (const auto& pElement : *calls) {
            // An element that is not a call gives a null pointer here and is recorded as "", not
            // skipped, so later positions do not shift.
            const auto pCall = std::dynamic_pointer_cast<CHTTPCall>(pElement);
            ids.push_back(pCall ? pCall->GetCallId().ValueOr("") : "");
        }
    }
    return ids;
}

}  // namespace vantorkit
