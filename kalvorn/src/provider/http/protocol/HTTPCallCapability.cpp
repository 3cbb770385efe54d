/*
 * Reads what the service reports about the operations on a call: whether each is allowed, why it
 * is denied and the link that belongs to it. One class covers a single capability, and a
 * containing element holds four of them, one per operation. Both declare their fields in the
 * constructor, and callers go from the container to a capability and then to its values. There are
 * no setters here, since the data only flows from the document to the caller.
 */
#include "provider/http/protocol/HTTPCallCapability.h"

#include "provider/http/protocol/HTTPDocumentFields.h"
#include "provider/http/protocol/HTTPJSONKeys.h"

namespace vantorkit {
namespace {

// The position is the value of etHTTPCapabilityDenialReason, so both must change together:
// "CALL_ACTIVE" is entry 4 and reads as eDENIAL_REASON_CALL_ACTIVE.
constexpr const char* kDenialReasons[] = {
    "",
    "NOT_DENIED",
    "CALL_ON_HOLD",
    "CALL_INITIATING",
    "CALL_ACTIVE",
    "REMOTE_CALL",
    "TRANSFER_IN_PROGRESS",
    "MEDIA_PRESERVED",
};

}  // namespace

CHTTPCallCapability_v1::CHTTPCallCapability_v1()
{
    AddStringField(httpkeys::kDenialReason);
    AddBoolField(httpkeys::kAllowed, eJSON_FIELD_READ_WRITE, false);
    AddStringField(httpkeys::kHref);
}

etHTTPCapabilityDenialReason CHTTPCallCapability_v1::GetDenialReason() const
{
    const COptional<std::string> text = GetStringField(httpkeys::kDenialReason);
    // Must come before the lookup, which is meant for a text that is present. The value 0 means
    // that no known reason was given, while "NOT_DENIED" gives 1.
    if (!text || text->empty()) {
        return eDENIAL_REASON_UNKNOWN;
    }
    return static_cast<etHTTPCapabilityDenialReason>(httpfields::ValueOf(kDenialReasons, text, eDENIAL_REASON_UNKNOWN));
}

COptional<bool> CHTTPCallCapability_v1::GetAllowed() const
{
    return GetBoolField(httpkeys::kAllowed);
}

COptional<std::string> CHTTPCallCapability_v1::GetHref() const
{
    return GetStringField(httpkeys::kHref);
}

CHTTPCallCapabilitiesElement_v1::CHTTPCallCapabilitiesElement_v1()
{
    // Each operation gets its own instance, created up front, so a getter has an object to return
    // even when the document lacks that capability.
    AddObjectField(httpkeys::kHoldCapability, std::make_shared<CHTTPCallCapability_v1>());
    AddObjectField(httpkeys::kUnholdCapability, std::make_shared<CHTTPCallCapability_v1>());
    AddObjectField(httpkeys::kSendDtmfCapability, std::make_shared<CHTTPCallCapability_v1>());
    AddObjectField(httpkeys::kUpdateVideoChanelsCapability, std::make_shared<CHTTPCallCapability_v1>());
}

std::shared_ptr<CHTTPCallCapability> CHTTPCallCapabilitiesElement_v1::GetHoldCapability() const
{
    return httpfields::GetElement<CHTTPCallCapability>(*this, httpkeys::kHoldCapability);
}

std::shared_ptr<CHTTPCallCapability> CHTTPCallCapabilitiesElement_v1::GetUnholdCapability() const
{
    return httpfields::GetElement<CHTTPCallCapability>(*this, httpkeys::kUnholdCapability);
}

std::shared_ptr<CHTTPCallCapability> CHTTPCallCapabilitiesElement_v1::GetSendDtmfCapability() const
{
    return httpfields::GetElement<CHTTPCallCapability>(*this, httpkeys::kSendDtmfCapability);
}

std::shared_ptr<CHTTPCallCapability> CHTTPCallCapabilitiesElement_v1::GetUpdateVideoChannelsCapability() const
{
    return httpfields::GetElement<CHTTPCallCapability>(*this, httpkeys::kUpdateVideoChanelsCapability);
}

}  // namespace vantorkit
