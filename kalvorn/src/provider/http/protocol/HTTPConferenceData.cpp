/*
 * Implements the conference element as a set of optional fields held by the base class under JSON
 * keys. The constructor registers each key with its type, and every getter and setter is a thin
 * typed access to one of them. The class has no members of its own, so whatever is set here is
 * what the base class serializes. No accessor validates a value or touches a second field.
 */
#include "provider/http/protocol/HTTPConferenceData.h"

#include "provider/http/protocol/HTTPJSONKeys.h"

namespace vantorkit {

// Each key must be registered with the type its accessors use: a new field needs a line here and a
// getter and setter of the same kind.
CHTTPConferenceData_v1::CHTTPConferenceData_v1()
{
    AddStringField(httpkeys::kMeetingToken);
    AddStringField(httpkeys::kMeetingId);
    AddStringField(httpkeys::kMeetingPasscode);
    AddStringField(httpkeys::kUserAgentCalling);
    AddStringField(httpkeys::kGsid);
    AddStringField(httpkeys::kCallInfo);
    AddBoolField(httpkeys::kVideo);
    AddBoolField(httpkeys::kTdlp);
    AddBoolField(httpkeys::kOtt);
    AddBoolField(httpkeys::kWebCollaboration);
    AddBoolField(httpkeys::kWebRTCAbleRemote);
    AddBoolField(httpkeys::kEmpty);
    AddUInt32Field(httpkeys::kBandwidth);
    AddStringField(httpkeys::kTdlpUrl);
    AddStringField(httpkeys::kWebCollaborationUrl);
    AddBoolField(httpkeys::kIsForceRouting);
    AddBoolField(httpkeys::kConference);
}

// The optional result lets a caller tell a token that was not supplied from one that is an empty
// string.
COptional<std::string> CHTTPConferenceData_v1::GetMeetingToken() const { return GetStringField(httpkeys::kMeetingToken); }
void CHTTPConferenceData_v1::SetMeetingToken(const std::string& value) { SetStringField(httpkeys::kMeetingToken, value); }

COptional<std::string> CHTTPConferenceData_v1::GetMeetingId() const { return GetStringField(httpkeys::kMeetingId); }
void CHTTPConferenceData_v1::SetMeetingId(const std::string& value) { SetStringField(httpkeys::kMeetingId, value); }

// Returns the real passcode. Masking is applied only to the JSON copy made for log text, so
// callers must not log this value themselves.
COptional<std::string> CHTTPConferenceData_v1::GetMeetingPasscode() const { return GetStringField(httpkeys::kMeetingPasscode); }
void CHTTPConferenceData_v1::SetMeetingPasscode(const std::string& value) { SetStringField(httpkeys::kMeetingPasscode, value); }

COptional<std::string> CHTTPConferenceData_v1::GetUserAgentCalling() const { return GetStringField(httpkeys::kUserAgentCalling); }
void CHTTPConferenceData_v1::SetUserAgentCalling(const std::string& value) { SetStringField(httpkeys::kUserAgentCalling, value); }

COptional<std::string> CHTTPConferenceData_v1::GetGsid() const { return GetStringField(httpkeys::kGsid); }
void CHTTPConferenceData_v1::SetGsid(const std::string& value) { SetStringField(httpkeys::kGsid, value); }

COptional<std::string> CHTTPConferenceData_v1::GetCallInfo() const { return GetStringField(httpkeys::kCallInfo); }
void CHTTPConferenceData_v1::SetCallInfo(const std::string& value) { SetStringField(httpkeys::kCallInfo, value); }

// An optional that holds false is still present, so test the value it holds and not just the
// optional.
COptional<bool> CHTTPConferenceData_v1::GetVideo() const { return GetBoolField(httpkeys::kVideo); }
void CHTTPConferenceData_v1::SetVideo(bool value) { SetBoolField(httpkeys::kVideo, value); }

// Independent of the URL field below: setting the flag does not require or clear a URL, and
// setting a URL does not raise the flag.
COptional<bool> CHTTPConferenceData_v1::GetTdlp() const { return GetBoolField(httpkeys::kTdlp); }
void CHTTPConferenceData_v1::SetTdlp(bool value) { SetBoolField(httpkeys::kTdlp, value); }

COptional<bool> CHTTPConferenceData_v1::GetOtt() const { return GetBoolField(httpkeys::kOtt); }
void CHTTPConferenceData_v1::SetOtt(bool value) { SetBoolField(httpkeys::kOtt, value); }

COptional<bool> CHTTPConferenceData_v1::GetWebCollaboration() const { return GetBoolField(httpkeys::kWebCollaboration); }
void CHTTPConferenceData_v1::SetWebCollaboration(bool value) { SetBoolField(httpkeys::kWebCollaboration, value); }

COptional<bool> CHTTPConferenceData_v1::GetWebRTCAbleRemote() const { return GetBoolField(httpkeys::kWebRTCAbleRemote); }
void CHTTPConferenceData_v1::SetWebRTCAbleRemote(bool value) { SetBoolField(httpkeys::kWebRTCAbleRemote, value); }

// Reads a flag that is part of the document; it does not work out whether this object has any
// fields set.
COptional<bool> CHTTPConferenceData_v1::GetEmpty() const { return GetBoolField(httpkeys::kEmpty); }
void CHTTPConferenceData_v1::SetEmpty(bool value) { SetBoolField(httpkeys::kEmpty, value); }

// Stored and returned as given, with no range check or unit conversion.
COptional<std::uint32_t> CHTTPConferenceData_v1::GetBandwidth() const { return GetUInt32Field(httpkeys::kBandwidth); }
void CHTTPConferenceData_v1::SetBandwidth(std::uint32_t value) { SetUInt32Field(httpkeys::kBandwidth, value); }

COptional<std::string> CHTTPConferenceData_v1::GetTdlpUrl() const { return GetStringField(httpkeys::kTdlpUrl); }
void CHTTPConferenceData_v1::SetTdlpUrl(const std::string& value) { SetStringField(httpkeys::kTdlpUrl, value); }

// Can be present while the web collaboration flag is absent or false, so a caller that needs both
// must check both.
COptional<std::string> CHTTPConferenceData_v1::GetWebCollaborationUrl() const { return GetStringField(httpkeys::kWebCollaborationUrl); }
void CHTTPConferenceData_v1::SetWebCollaborationUrl(const std::string& value) { SetStringField(httpkeys::kWebCollaborationUrl, value); }

COptional<bool> CHTTPConferenceData_v1::GetIsForceRouting() const { return GetBoolField(httpkeys::kIsForceRouting); }
void CHTTPConferenceData_v1::SetIsForceRouting(bool value) { SetBoolField(httpkeys::kIsForceRouting, value); }

// A plain flag inside the conference element, not a nested conference object.
COptional<bool> CHTTPConferenceData_v1::GetConference() const { return GetBoolField(httpkeys::kConference); }
void CHTTPConferenceData_v1::SetConference(bool value) { SetBoolField(httpkeys::kConference, value); }

}  // namespace vantorkit
