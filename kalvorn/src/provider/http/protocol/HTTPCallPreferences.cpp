/*
 * Holds the preferences for a new call and exposes them as typed values. The fields sit directly
 * on the document itself, not in a nested details object as with a call action. Single elements
 * are replaced as a whole, lists grow by one element per call, and simple values go through the
 * typed field calls. The SDP offer takes a separate path: it is kept in a member variable, away
 * from the fields that make up the JSON.
 */
#include "provider/http/protocol/HTTPCallPreferences.h"

#include "provider/http/protocol/HTTPDocumentFields.h"
#include "provider/http/protocol/HTTPJSONKeys.h"

namespace vantorkit {

CHTTPCallPreferences_v1::CHTTPCallPreferences_v1()
{
    AddStringField(httpkeys::kSubject);
    // Single elements exist from the start, while the lists get a factory for their element class
    // and are filled by the Add methods.
    AddObjectField(httpkeys::kAudioChannel, std::make_shared<CHTTPMediaChannel_v1>());
    AddVectorField(httpkeys::kVideoChannels, httpfields::ElementFactory<CHTTPMediaChannel_v1>());
    AddObjectField(httpkeys::kUserToUserData, std::make_shared<CHTTPUserToUserData_v1>());
    AddObjectField(httpkeys::kConferenceData, std::make_shared<CHTTPConferenceData_v1>());
    AddVectorField(httpkeys::kParticipants, httpfields::ElementFactory<CHTTPParticipant_v1>());
    AddUInt32Field(httpkeys::kDesiredBandwidth);
    AddStringField(httpkeys::kSdpOffer);
}

std::string CHTTPCallPreferences_v1::GetMediaType() const
{
    return httpmediatypes::kCallPreferences;
}

std::shared_ptr<CHTTPConferenceData> CHTTPCallPreferences_v1::GetConferenceData() const
{
    return httpfields::GetElement<CHTTPConferenceData>(*this, httpkeys::kConferenceData);
}

void CHTTPCallPreferences_v1::SetConferenceData(const std::shared_ptr<CHTTPConferenceData>& pData)
{
    // Replaces the whole element, so changes to part of the conference data belong on the object
    // before it is passed in.
    SetObjectField(httpkeys::kConferenceData, pData);
}

std::shared_ptr<CHTTPUserToUserData> CHTTPCallPreferences_v1::GetUserToUserData() const
{
    return httpfields::GetElement<CHTTPUserToUserData>(*this, httpkeys::kUserToUserData);
}

void CHTTPCallPreferences_v1::SetUserToUserData(const std::shared_ptr<CHTTPUserToUserData>& pData)
{
    SetObjectField(httpkeys::kUserToUserData, pData);
}

std::vector<std::shared_ptr<CHTTPParticipant>> CHTTPCallPreferences_v1::GetParticipants() const
{
    return httpfields::GetElements<CHTTPParticipant>(*this, httpkeys::kParticipants);
}

void CHTTPCallPreferences_v1::AddParticipant(const std::shared_ptr<CHTTPParticipant>& pParticipant)
{
    // Each call adds one more entry; earlier participants stay in the list.
    httpfields::AppendElement(*this, httpkeys::kParticipants, pParticipant);
}

COptional<std::string> CHTTPCallPreferences_v1::GetSubject() const
{
    return GetStringField(httpkeys::kSubject);
}

void CHTTPCallPreferences_v1::SetSubject(const std::string& value)
{
    SetStringField(httpkeys::kSubject, value);
}

COptional<std::string> CHTTPCallPreferences_v1::GetSdpOffer() const
{
    // An empty member stands for no offer, so the caller needs to test only the optional and never
    // gets an empty SDP.
    return m_sSdpOffer.empty() ? COptional<std::string>() : COptional<std::string>(m_sSdpOffer);
}

void CHTTPCallPreferences_v1::SetSdpOffer(const std::string& sOffer)
{
    // Bypasses the JSON fields on purpose, as the offer must stay out of the request body. Passing
    // an empty string withdraws an earlier offer.
    m_sSdpOffer = sOffer;
}

std::shared_ptr<CHTTPMediaChannel> CHTTPCallPreferences_v1::GetAudioChannel() const
{
    return httpfields::GetElement<CHTTPMediaChannel>(*this, httpkeys::kAudioChannel);
}

void CHTTPCallPreferences_v1::SetAudioChannel(const std::shared_ptr<CHTTPMediaChannel>& pChannel)
{
    SetObjectField(httpkeys::kAudioChannel, pChannel);
}

std::vector<std::shared_ptr<CHTTPMediaChannel>> CHTTPCallPreferences_v1::GetVideoChannels() const
{
    return httpfields::GetElements<CHTTPMediaChannel>(*this, httpkeys::kVideoChannels);
}

void CHTTPCallPreferences_v1::AddVideoChannel(const std::shared_ptr<CHTTPMediaChannel>& pChannel)
{
    // Video channels accumulate, whereas the audio channel above is a single element that each
    // call replaces.
    httpfields::AppendElement(*this, httpkeys::kVideoChannels, pChannel);
}

COptional<std::uint32_t> CHTTPCallPreferences_v1::GetDesiredBandwidth() const
{
    // Unset and 0 are different results: the optional is absent until a bandwidth has been set.
    return GetUInt32Field(httpkeys::kDesiredBandwidth);
}

void CHTTPCallPreferences_v1::SetDesiredBandwidth(std::uint32_t value)
{
    SetUInt32Field(httpkeys::kDesiredBandwidth, value);
}

}  // namespace vantorkit
