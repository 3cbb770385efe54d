/*
 * Maps a call action between typed C++ calls and a JSON object with two top-level fields: the
 * action name and a nested details object. The constructors declare the key and type of each
 * field, and the accessors then read or write them through the matching typed field calls. Apart
 * from the action name, every parameter goes through Details(), so they all share that one nested
 * object. Enum values travel as text, and three tables indexed by enum value translate them in
 * both directions.
 */
#include "provider/http/protocol/HTTPCallAction.h"

#include "provider/http/protocol/HTTPDocumentFields.h"
#include "provider/http/protocol/HTTPJSONKeys.h"

namespace vantorkit {
namespace {

// Entry n is the text of etCallAction value n, so inserting or moving an entry renumbers
// everything after it. The last entry, "INCOMING_MEDIA_UPDATE", is 19; the enum goes on to 20,
// which has no text here.
constexpr const char* kActionNames[] = {
    "",
    "UNKNOWN_ACTION",
    "ANSWER",
    "RINGING",
    "END",
    "HOLD",
    "UNHOLD",
    "TRANSFER",
    "ADD_PARTICIPANT",
    "ADD_VIDEO",
    "REMOVE_VIDEO",
    "UPDATE_VIDEO",
    "INITIAL_MEDIA",
    "INCOMING_ADD_VIDEO",
    "INCOMING_REMOVE_VIDEO",
    "INCOMING_UPDATE_VIDEO",
    "INCOMING_HOLD",
    "INCOMING_UNHOLD",
    "JOIN",
    "INCOMING_MEDIA_UPDATE",
};

// Indexed by etHTTPSdpType: "OFFER" has to stay at 1 and "ANSWER" at 2, or a received text would
// turn into the wrong enum value.
constexpr const char* kSdpTypes[] = {"", "OFFER", "ANSWER"};

// Only values 0 and 1 have enumerators, so the order of this table alone fixes the other numbers.
// Counting from 0, "ALERT_TYPE_EXTERNAL" is 4 and "ALERT_TYPE_TEST_REPETITIVE" is 21.
constexpr const char* kAlertTypes[] = {
    "ALERT_TYPE_UNKNOWN",
    "ALERT_TYPE_UNSPECIFIED",
    "ALERT_TYPE_NONE",
    "ALERT_TYPE_INTERNAL",
    "ALERT_TYPE_EXTERNAL",
    "ALERT_TYPE_PRIORITY",
    "ALERT_TYPE_INTERCOM",
    "ALERT_TYPE_AUTO_CALLBACK",
    "ALERT_TYPE_HOLD_RECALL",
    "ALERT_TYPE_TRANSFER_RECALL",
    "ALERT_TYPE_DIRECT_AGENT_CALL_INTERNAL",
    "ALERT_TYPE_DIRECT_AGENT_CALL_EXTERNAL",
    "ALERT_TYPE_DIRECT_AGENT_CALL_PRIORITY",
    "ALERT_TYPE_AUTOMATIC_CALL_DISTRIBUTION_INTERNAL",
    "ALERT_TYPE_AUTOMATIC_CALL_DISTRIBUTION_EXTERNAL",
    "ALERT_TYPE_MANUAL_SIGNAL",
    "ALERT_TYPE_ATTENDANT_INCOMING_CALL",
    "ALERT_TYPE_ATTENDANT_TIMED_REMINDER",
    "ALERT_TYPE_ATTENDANT_CALL_WAITING",
    "ALERT_TYPE_RING_PING",
    "ALERT_TYPE_TEST",
    "ALERT_TYPE_TEST_REPETITIVE",
};

}  // namespace

std::string CallActionToString(etCallAction eAction)
{
    // The bounds are tested before the table is indexed, because the enum can hold numbers beyond
    // its end. Value 5 passes and gives "HOLD"; 20 fails the upper bound and 0 the lower one, and
    // both give "UNKNOWN_ACTION".
    return eAction >= eCALL_ACTION_ANSWER && eAction <= eCALL_ACTION_INCOMING_MEDIA_UPDATE ? kActionNames[eAction]
                                                                                          : "UNKNOWN_ACTION";
}

etHTTPAlertType AlertTypeFromText(const COptional<std::string>& text)
{
    // The fallback is 1, not 0: a text that the table lacks reads as unspecified, while 0 comes
    // from the literal text "ALERT_TYPE_UNKNOWN".
    return static_cast<etHTTPAlertType>(httpfields::ValueOf(kAlertTypes, text, eALERT_TYPE_UNSPECIFIED));
}

std::string AlertTypeToText(etHTTPAlertType eType)
{
    return httpfields::TextOf(kAlertTypes, eType);
}

// Declares the fields that the accessors of CHTTPCallAction_v1 use. Key and type have to agree on
// both sides: the video bandwidth is unsigned here and read with GetUInt32Field, the line ID is
// signed and read with GetInt32Field.
CHTTPCallActionDetails_v1::CHTTPCallActionDetails_v1()
{
    AddStringField(httpkeys::kTargetCallId);
    AddStringField(httpkeys::kTargetRemoteAddress);
    AddStringField(httpkeys::kSubject);
    // A list has no fixed number of elements, so it is given a factory for its element class,
    // while a single object such as the conference data gets its instance at once.
    AddVectorField(httpkeys::kParticipants, httpfields::ElementFactory<CHTTPParticipant_v1>());
    AddObjectField(httpkeys::kConferenceData, std::make_shared<CHTTPConferenceData_v1>());
    AddStringField(httpkeys::kSdp);
    AddStringField(httpkeys::kSdpType);
    AddObjectField(httpkeys::kAudioChannel, std::make_shared<CHTTPMediaChannel_v1>());
    AddVectorField(httpkeys::kVideoChannels, httpfields::ElementFactory<CHTTPMediaChannel_v1>());
    AddBoolField(httpkeys::kNorvaneAsserted);
    AddBoolField(httpkeys::kRemote);
    AddBoolField(httpkeys::kPrivate);
    AddBoolField(httpkeys::kForceIceRestart);
    AddBoolField(httpkeys::kEarlyMedia);
    AddStringField(httpkeys::kGsid);
    AddStringField(httpkeys::kAlertType);
    AddUInt32Field(httpkeys::kVideoBandwidth);
    AddInt32Field(httpkeys::kKxLineID);
}

CHTTPCallAction_v1::CHTTPCallAction_v1()
{
    AddStringField(httpkeys::kAction);
    // The details object is created together with the action, so the parameter accessors can be
    // used on a new action without any setup.
    AddObjectField(httpkeys::kActionDetails, std::make_shared<CHTTPCallActionDetails_v1>());
}

std::string CHTTPCallAction_v1::GetMediaType() const
{
    return httpmediatypes::kCallAction;
}

std::shared_ptr<COptionalJSONSerializableObject> CHTTPCallAction_v1::Details() const
{
    // The setters write through this pointer, so it has to lead to the action's own nested object.
    // The callers dereference it without a test and rely on the field set up in the constructor.
    return GetObjectField(httpkeys::kActionDetails);
}

etCallAction CHTTPCallAction_v1::GetAction() const
{
    const COptional<std::string> text = GetStringField(httpkeys::kAction);
    // An absent text must be caught before its value is used. Absent, empty and unmatched texts
    // all end as 0, so a caller cannot tell them apart; only the text "UNKNOWN_ACTION" gives 1.
    if (!text || text->empty()) {
        return eCALL_ACTION_UNDEFINED;
    }
    return static_cast<etCallAction>(httpfields::ValueOf(kActionNames, text, eCALL_ACTION_UNDEFINED));
}

void CHTTPCallAction_v1::SetAction(etCallAction eAction)
{
    // Writing and reading are not symmetrical at the edges: setting 0 or 20 stores
    // "UNKNOWN_ACTION", which GetAction reads back as 1.
    SetStringField(httpkeys::kAction, CallActionToString(eAction));
}

std::vector<std::shared_ptr<CHTTPParticipant>> CHTTPCallAction_v1::GetParticipants() const
{
    return httpfields::GetElements<CHTTPParticipant>(*Details(), httpkeys::kParticipants);
}

void CHTTPCallAction_v1::AddParticipant(const std::shared_ptr<CHTTPParticipant>& pParticipant)
{
    // Adds to the list that is already there, so several participants take one call each.
    httpfields::AppendElement(*Details(), httpkeys::kParticipants, pParticipant);
}

std::shared_ptr<CHTTPConferenceData> CHTTPCallAction_v1::GetConferenceData() const
{
    return httpfields::GetElement<CHTTPConferenceData>(*Details(), httpkeys::kConferenceData);
}

void CHTTPCallAction_v1::SetConferenceData(const std::shared_ptr<CHTTPConferenceData>& pData)
{
    // Puts a whole new element in place of the current one; fields set earlier in the old
    // conference data are not merged in.
    Details()->SetObjectField(httpkeys::kConferenceData, pData);
}

etHTTPSdpType CHTTPCallAction_v1::GetSdpType() const
{
    const COptional<std::string> text = Details()->GetStringField(httpkeys::kSdpType);
    if (!text || text->empty()) {
        return eHTTP_SDP_NONE;
    }
    // The text's position becomes the enum value, so "ANSWER" gives 2. A text outside the table
    // gives the same result as no text at all.
    return static_cast<etHTTPSdpType>(httpfields::ValueOf(kSdpTypes, text, eHTTP_SDP_NONE));
}

void CHTTPCallAction_v1::SetSdpType(etHTTPSdpType eType)
{
    Details()->SetStringField(httpkeys::kSdpType, httpfields::TextOf(kSdpTypes, eType));
}

std::shared_ptr<CHTTPMediaChannel> CHTTPCallAction_v1::GetAudioChannel() const
{
    return httpfields::GetElement<CHTTPMediaChannel>(*Details(), httpkeys::kAudioChannel);
}

void CHTTPCallAction_v1::SetAudioChannel(const std::shared_ptr<CHTTPMediaChannel>& pChannel)
{
    Details()->SetObjectField(httpkeys::kAudioChannel, pChannel);
}

std::vector<std::shared_ptr<CHTTPMediaChannel>> CHTTPCallAction_v1::GetVideoChannels() const
{
    return httpfields::GetElements<CHTTPMediaChannel>(*Details(), httpkeys::kVideoChannels);
}

void CHTTPCallAction_v1::AddVideoChannel(const std::shared_ptr<CHTTPMediaChannel>& pChannel)
{
    httpfields::AppendElement(*Details(), httpkeys::kVideoChannels, pChannel);
}

etHTTPAlertType CHTTPCallAction_v1::GetAlertType() const
{
    return AlertTypeFromText(Details()->GetStringField(httpkeys::kAlertType));
}

void CHTTPCallAction_v1::SetAlertType(etHTTPAlertType eType)
{
    // A number above 21 is stored as the empty text, which matches no entry, so GetAlertType then
    // returns 1 and not the number that was set.
    Details()->SetStringField(httpkeys::kAlertType, AlertTypeToText(eType));
}

COptional<std::string> CHTTPCallAction_v1::GetTargetCallId() const
{
    return Details()->GetStringField(httpkeys::kTargetCallId);
}

void CHTTPCallAction_v1::SetTargetCallId(const std::string& value)
{
    Details()->SetStringField(httpkeys::kTargetCallId, value);
}
COptional<std::string> CHTTPCallAction_v1::GetTargetRemoteAddress() const
{
    return Details()->GetStringField(httpkeys::kTargetRemoteAddress);
}

void CHTTPCallAction_v1::SetTargetRemoteAddress(const std::string& value)
{
    Details()->SetStringField(httpkeys::kTargetRemoteAddress, value);
}
COptional<std::string> CHTTPCallAction_v1::GetSubject() const
{
    return Details()->GetStringField(httpkeys::kSubject);
}

void CHTTPCallAction_v1::SetSubject(const std::string& value)
{
    Details()->SetStringField(httpkeys::kSubject, value);
}
COptional<std::string> CHTTPCallAction_v1::GetSdp() const
{
    return Details()->GetStringField(httpkeys::kSdp);
}

std::size_t CHTTPCallAction_v1::GetSdpLength() const { return Details()->GetStringFieldLength(httpkeys::kSdp); }

void CHTTPCallAction_v1::SetSdp(const std::string& value)
{
    // Leaves the SDP type as it was: the two are separate fields, and a caller that supplies an
    // SDP sets its type through SetSdpType.
    Details()->SetStringField(httpkeys::kSdp, value);
}
COptional<bool> CHTTPCallAction_v1::GetNorvaneAsserted() const
{
    // The optional result keeps a flag that was not set apart from one that is false; the other
    // flags below work in the same way.
    return Details()->GetBoolField(httpkeys::kNorvaneAsserted);
}

void CHTTPCallAction_v1::SetNorvaneAsserted(bool value)
{
    Details()->SetBoolField(httpkeys::kNorvaneAsserted, value);
}
COptional<bool> CHTTPCallAction_v1::GetRemote() const
{
    return Details()->GetBoolField(httpkeys::kRemote);
}

void CHTTPCallAction_v1::SetRemote(bool value)
{
    Details()->SetBoolField(httpkeys::kRemote, value);
}
COptional<bool> CHTTPCallAction_v1::GetPrivate() const
{
    return Details()->GetBoolField(httpkeys::kPrivate);
}

void CHTTPCallAction_v1::SetPrivate(bool value)
{
    Details()->SetBoolField(httpkeys::kPrivate, value);
}
COptional<bool> CHTTPCallAction_v1::GetForceIceRestart() const
{
    return Details()->GetBoolField(httpkeys::kForceIceRestart);
}

void CHTTPCallAction_v1::SetForceIceRestart(bool value)
{
    Details()->SetBoolField(httpkeys::kForceIceRestart, value);
}
COptional<bool> CHTTPCallAction_v1::GetEarlyMedia() const
{
    return Details()->GetBoolField(httpkeys::kEarlyMedia);
}

void CHTTPCallAction_v1::SetEarlyMedia(bool value)
{
    Details()->SetBoolField(httpkeys::kEarlyMedia, value);
}
COptional<std::string> CHTTPCallAction_v1::GetGsid() const
{
    return Details()->GetStringField(httpkeys::kGsid);
}

void CHTTPCallAction_v1::SetGsid(const std::string& value)
{
    Details()->SetStringField(httpkeys::kGsid, value);
}
COptional<std::uint32_t> CHTTPCallAction_v1::GetVideoBandwidth() const
{
    return Details()->GetUInt32Field(httpkeys::kVideoBandwidth);
}

void CHTTPCallAction_v1::SetVideoBandwidth(std::uint32_t value)
{
    Details()->SetUInt32Field(httpkeys::kVideoBandwidth, value);
}
COptional<std::int32_t> CHTTPCallAction_v1::GetKxLineID() const
{
    return Details()->GetInt32Field(httpkeys::kKxLineID);
}

void CHTTPCallAction_v1::SetKxLineID(std::int32_t value)
{
    Details()->SetInt32Field(httpkeys::kKxLineID, value);
}

}  // namespace vantorkit
