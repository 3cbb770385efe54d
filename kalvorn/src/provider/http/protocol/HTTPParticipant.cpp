/*
 * Keeps a participant's values in named string fields of the base class instead of data members.
 * The constructor adds the fields, and each getter and setter reaches its own through the same key
 * constant. Getters pass the optional on without a default, so an absent value stays visible to
 * the caller.
 */
#include "provider/http/protocol/HTTPParticipant.h"

#include "provider/http/protocol/HTTPJSONKeys.h"

namespace vantorkit {

CHTTPParticipant_v1::CHTTPParticipant_v1()
{
    AddStringField(httpkeys::kParticipantId);
    AddStringField(httpkeys::kRemoteDisplayName);
    AddStringField(httpkeys::kRemoteAddress);
}

COptional<std::string> CHTTPParticipant_v1::GetParticipantId() const
{
    return GetStringField(httpkeys::kParticipantId);
}

void CHTTPParticipant_v1::SetParticipantId(const std::string& value)
{
    SetStringField(httpkeys::kParticipantId, value);
}

COptional<std::string> CHTTPParticipant_v1::GetRemoteDisplayName() const
{
    return GetStringField(httpkeys::kRemoteDisplayName);
}

void CHTTPParticipant_v1::SetRemoteDisplayName(const std::string& value)
{
    SetStringField(httpkeys::kRemoteDisplayName, value);
}

COptional<std::string> CHTTPParticipant_v1::GetRemoteAddress() const
{
    return GetStringField(httpkeys::kRemoteAddress);
}

void CHTTPParticipant_v1::SetRemoteAddress(const std::string& value)
{
    SetStringField(httpkeys::kRemoteAddress, value);
}

}  // namespace vantorkit
