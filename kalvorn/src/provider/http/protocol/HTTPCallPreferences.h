// The body of the create-call request: what the client asks for when it
// places a call. It also carries the call's SDP offer, which is not part of
// the JSON body: the start-call transaction sends it when the service asks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "provider/http/protocol/HTTPChannelData.h"
#include "provider/http/protocol/HTTPConferenceData.h"
#include "provider/http/protocol/HTTPMediaChannel.h"
#include "provider/http/protocol/HTTPParticipant.h"
#include "provider/http/protocol/HTTPUserToUserData.h"

namespace vantorkit {

// The version-independent view of the request. Elements and lists are passed as shared pointers to
// their interface types, and plain values come back as COptional so that an unset one can be told
// from a default such as 0.
class CHTTPCallPreferences : public IHTTPChannelData {
public:
    virtual std::shared_ptr<CHTTPConferenceData> GetConferenceData() const = 0;
    // An empty pointer resets the element.
    virtual void SetConferenceData(const std::shared_ptr<CHTTPConferenceData>& pData) = 0;
    virtual std::shared_ptr<CHTTPUserToUserData> GetUserToUserData() const = 0;
    // Replaces the element as a whole, in the same way as SetConferenceData.
    virtual void SetUserToUserData(const std::shared_ptr<CHTTPUserToUserData>& pData) = 0;
    virtual std::vector<std::shared_ptr<CHTTPParticipant>> GetParticipants() const = 0;
    // Called once per participant. There is no call to remove one, so a different list needs a new
    // preferences object.
    virtual void AddParticipant(const std::shared_ptr<CHTTPParticipant>& pParticipant) = 0;
    virtual COptional<std::string> GetSubject() const = 0;
    virtual void SetSubject(const std::string& value) = 0;
    // Absent while the offer is empty.
    virtual COptional<std::string> GetSdpOffer() const = 0;
    // Never written to JSON.
    virtual void SetSdpOffer(const std::string& sOffer) = 0;
    // Audio is one element and video a list, hence a setter here and an Add method for the video
    // channels.
    virtual std::shared_ptr<CHTTPMediaChannel> GetAudioChannel() const = 0;
    virtual void SetAudioChannel(const std::shared_ptr<CHTTPMediaChannel>& pChannel) = 0;
    virtual std::vector<std::shared_ptr<CHTTPMediaChannel>> GetVideoChannels() const = 0;
    virtual void AddVideoChannel(const std::shared_ptr<CHTTPMediaChannel>& pChannel) = 0;
    // Absent if no bandwidth was set, which is not the same as a bandwidth of 0.
    virtual COptional<std::uint32_t> GetDesiredBandwidth() const = 0;
    virtual void SetDesiredBandwidth(std::uint32_t value) = 0;
};

// Version 1 of the document. Its state is in two places: the JSON fields declared by the
// constructor and the SDP offer in a member. Code that copies or rebuilds a request from its JSON
// alone therefore loses the offer.
class CHTTPCallPreferences_v1 final : public CHTTPCallPreferences {
public:
    CHTTPCallPreferences_v1();
    // Creates the object under shared ownership, with its fields already declared.
    static std::shared_ptr<CHTTPCallPreferences_v1> Create() { return std::make_shared<CHTTPCallPreferences_v1>(); }

    // Identifies the document to code that sees only IHTTPChannelData; GetMediaType supplies the
    // media type that goes with it.
    etDataType GetDataType() const override { return eDATA_CALL_PREFERENCES; }
    std::string GetMediaType() const override;

    std::shared_ptr<CHTTPConferenceData> GetConferenceData() const override;
    void SetConferenceData(const std::shared_ptr<CHTTPConferenceData>& pData) override;
    std::shared_ptr<CHTTPUserToUserData> GetUserToUserData() const override;
    void SetUserToUserData(const std::shared_ptr<CHTTPUserToUserData>& pData) override;
    std::vector<std::shared_ptr<CHTTPParticipant>> GetParticipants() const override;
    void AddParticipant(const std::shared_ptr<CHTTPParticipant>& pParticipant) override;
    COptional<std::string> GetSubject() const override;
    void SetSubject(const std::string& value) override;
    COptional<std::string> GetSdpOffer() const override;
    void SetSdpOffer(const std::string& sOffer) override;
    std::shared_ptr<CHTTPMediaChannel> GetAudioChannel() const override;
    void SetAudioChannel(const std::shared_ptr<CHTTPMediaChannel>& pChannel) override;
    std::vector<std::shared_ptr<CHTTPMediaChannel>> GetVideoChannels() const override;
    void AddVideoChannel(const std::shared_ptr<CHTTPMediaChannel>& pChannel) override;
    COptional<std::uint32_t> GetDesiredBandwidth() const override;
    void SetDesiredBandwidth(std::uint32_t value) override;

private:
    // The only storage that SetSdpOffer writes and GetSdpOffer reads. It starts empty, which means
    // that there is no offer.
    std::string m_sSdpOffer;
};

}  // namespace vantorkit
