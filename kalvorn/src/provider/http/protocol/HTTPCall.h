// The service's description of one call (CHTTPCall) and the list of the
// calls of a client session (CHTTPCalls). The client only receives them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "provider/http/protocol/HTTPCallAction.h"
#include "provider/http/protocol/HTTPCallCapability.h"
#include "provider/http/protocol/HTTPChannelData.h"
#include "provider/http/protocol/HTTPConferenceData.h"
#include "provider/http/protocol/HTTPMediaChannel.h"
#include "provider/http/protocol/HTTPParticipant.h"

namespace vantorkit {

// Read-only view of one call, independent of the document version. The simple getters return
// optionals, so a value that was not sent stays distinct from one sent as false, 0 or empty text;
// callers must check or supply a default with ValueOr(). CHTTPCalls_v1 casts its entries to this
// type, not to the concrete class.
class CHTTPCall : public IHTTPChannelData {
public:
    // Unset if the service sent none. It is the key for matching later notifications to the call,
    // so check it before registering a call.
    virtual COptional<std::string> GetCallId() const = 0;
    virtual COptional<std::string> GetSubject() const = 0;
    // Three states: unset, false and true. Testing only whether the optional is set does not tell
    // whether the call is a conference.
    virtual COptional<bool> GetConference() const = 0;
    virtual COptional<bool> GetIncoming() const = 0;
    // Text as sent by the service; nothing here parses it or checks its format.
    virtual COptional<std::string> GetCallEstablishedTimeStamp() const = 0;
    // A 32-bit number, not text like the established time stamp above.
    virtual COptional<std::uint32_t> GetCallHeldTimeStamp() const = 0;
    virtual COptional<std::string> GetHref() const = 0;
    virtual COptional<std::string> GetReceivedDate() const = 0;
    virtual COptional<std::string> GetLastModifiedDate() const = 0;
    virtual COptional<std::string> GetState() const = 0;
    virtual COptional<std::string> GetGsid() const = 0;
    virtual COptional<std::string> GetConferenceId() const = 0;
    virtual COptional<std::uint32_t> GetVideoBandwidth() const = 0;
    // Signed, so negative values can be represented, unlike the bandwidth above.
    virtual COptional<std::int32_t> GetKxLineID() const = 0;
    // 64 bits wide; storing it in a 32-bit variable could cut it off.
    virtual COptional<std::uint64_t> GetCreationTime() const = 0;
    virtual COptional<bool> GetUseDLXAsMediaGateway() const = 0;
    virtual COptional<bool> GetCallIgnored() const = 0;
    virtual COptional<bool> GetCallerIdentityPrivate() const = 0;
    virtual COptional<bool> GetRemote() const = 0;
    virtual COptional<bool> GetServiceAvailable() const = 0;
    virtual COptional<bool> GetMissed() const = 0;
    virtual COptional<bool> GetNorvaneAsserted() const = 0;
    virtual COptional<bool> GetPrivate() const = 0;
    virtual std::shared_ptr<CHTTPMediaChannel> GetAudioChannel() const = 0;
    // Returned by value: adding to or removing from the returned vector does not change the call's
    // own list, though the elements are shared pointers.
    virtual std::vector<std::shared_ptr<CHTTPMediaChannel>> GetVideoChannels() const = 0;
    virtual std::shared_ptr<CHTTPConferenceData> GetConferenceData() const = 0;
    virtual std::vector<std::shared_ptr<CHTTPParticipant>> GetParticipants() const = 0;
    // 1 when unset or unknown.
    virtual etHTTPAlertType GetAlertType() const = 0;
    // Always an object; a capability the service did not send has no field set.
    virtual std::shared_ptr<CHTTPCallCapability> GetHoldCapability() const = 0;
    // This getter and the two below follow the same rule as the hold capability: test the fields
    // of the returned object, not the pointer.
    virtual std::shared_ptr<CHTTPCallCapability> GetUnholdCapability() const = 0;
    virtual std::shared_ptr<CHTTPCallCapability> GetSendDtmfCapability() const = 0;
    virtual std::shared_ptr<CHTTPCallCapability> GetUpdateVideoChannelsCapability() const = 0;
};

// Version 1 of the call document. It keeps no data members of its own; values live in the fields
// its constructor declares and are looked up by key on each call.
class CHTTPCall_v1 final : public CHTTPCall {
public:
    // Declares the fields, which must happen before the getters are used; the capability getters
    // in particular need the capabilities object it creates.
    CHTTPCall_v1();
    static std::shared_ptr<CHTTPCall_v1> Create() { return std::make_shared<CHTTPCall_v1>(); }

    // Marks a single call; the list class below returns eDATA_CALLS instead, so the two can be
    // told apart without a cast.
    etDataType GetDataType() const override { return eDATA_CALL; }
    std::string GetMediaType() const override;

    COptional<std::string> GetCallId() const override;
    COptional<std::string> GetSubject() const override;
    COptional<bool> GetConference() const override;
    COptional<bool> GetIncoming() const override;
    COptional<std::string> GetCallEstablishedTimeStamp() const override;
    COptional<std::uint32_t> GetCallHeldTimeStamp() const override;
    COptional<std::string> GetHref() const override;
    COptional<std::string> GetReceivedDate() const override;
    COptional<std::string> GetLastModifiedDate() const override;
    COptional<std::string> GetState() const override;
    COptional<std::string> GetGsid() const override;
    COptional<std::string> GetConferenceId() const override;
    COptional<std::uint32_t> GetVideoBandwidth() const override;
    COptional<std::int32_t> GetKxLineID() const override;
    COptional<std::uint64_t> GetCreationTime() const override;
    COptional<bool> GetUseDLXAsMediaGateway() const override;
    COptional<bool> GetCallIgnored() const override;
    COptional<bool> GetCallerIdentityPrivate() const override;
    COptional<bool> GetRemote() const override;
    COptional<bool> GetServiceAvailable() const override;
    COptional<bool> GetMissed() const override;
    COptional<bool> GetNorvaneAsserted() const override;
    COptional<bool> GetPrivate() const override;
    std::shared_ptr<CHTTPMediaChannel> GetAudioChannel() const override;
    std::vector<std::shared_ptr<CHTTPMediaChannel>> GetVideoChannels() const override;
    std::shared_ptr<CHTTPConferenceData> GetConferenceData() const override;
    std::vector<std::shared_ptr<CHTTPParticipant>> GetParticipants() const override;
    etHTTPAlertType GetAlertType() const override;
    std::shared_ptr<CHTTPCallCapability> GetHoldCapability() const override;
    std::shared_ptr<CHTTPCallCapability> GetUnholdCapability() const override;
    std::shared_ptr<CHTTPCallCapability> GetSendDtmfCapability() const override;
    std::shared_ptr<CHTTPCallCapability> GetUpdateVideoChannelsCapability() const override;

private:
    // Shared by the four capability getters, which dereference the result directly, so it must not
    // be null.
    std::shared_ptr<CHTTPCallCapabilitiesElement_v1> Capabilities() const;
};

// The list as seen by callers: it offers only the ids, not the call objects, so the other details
// of a call are not available through this interface.
class CHTTPCalls : public IHTTPChannelData {
public:
    // One entry per listed call, in order; the empty text for a call without "callId".
    virtual std::vector<std::string> GetCallIds() const = 0;
};

// Version 1 of the list document, holding its calls in one vector field whose entries are
// CHTTPCall_v1 objects.
class CHTTPCalls_v1 final : public CHTTPCalls {
public:
    // Declares the vector field that GetCallIds() reads; on a document without that list the
    // method returns an empty vector.
    CHTTPCalls_v1();
    static std::shared_ptr<CHTTPCalls_v1> Create() { return std::make_shared<CHTTPCalls_v1>(); }

    etDataType GetDataType() const override { return eDATA_CALLS; }
    std::string GetMediaType() const override;
    // Builds a new vector on each call, so keep the result when going through it more than once.
    std::vector<std::string> GetCallIds() const override;
};

}  // namespace vantorkit
