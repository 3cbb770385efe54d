// A call action: asks the service to do something to a call (end, hold, send
// the initial media, ...) or answers a media request of the service. Every
// parameter lives in its "actionDetails" element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "provider/http/protocol/HTTPChannelData.h"
#include "provider/http/protocol/HTTPConferenceData.h"
#include "provider/http/protocol/HTTPMediaChannel.h"
#include "provider/http/protocol/HTTPParticipant.h"

namespace vantorkit {

// The numbers double as positions in the table of action names, so a value can't be changed
// without moving its text. The fixed 32-bit base lets the enum hold numbers that have no
// enumerator, which is why conversions to text check the range.
enum etCallAction : std::uint32_t {
    // The result of reading an action whose name is absent, empty or not in the table. It has no
    // name of its own when written: it goes out as "UNKNOWN_ACTION".
    eCALL_ACTION_UNDEFINED = 0,
    // Read only from the literal text "UNKNOWN_ACTION", and so distinct from a name that is not
    // recognised, which reads as 0.
    eCALL_ACTION_UNKNOWN_ACTION = 1,
    eCALL_ACTION_ANSWER = 2,
    eCALL_ACTION_RINGING = 3,
    eCALL_ACTION_END = 4,
    eCALL_ACTION_HOLD = 5,
    eCALL_ACTION_UNHOLD = 6,
    eCALL_ACTION_TRANSFER = 7,
    eCALL_ACTION_ADD_PARTICIPANT = 8,
    eCALL_ACTION_ADD_VIDEO = 9,
    eCALL_ACTION_REMOVE_VIDEO = 10,
    eCALL_ACTION_UPDATE_VIDEO = 11,
    eCALL_ACTION_INITIAL_MEDIA = 12,
    eCALL_ACTION_INCOMING_ADD_VIDEO = 13,
    eCALL_ACTION_INCOMING_REMOVE_VIDEO = 14,
    eCALL_ACTION_INCOMING_UPDATE_VIDEO = 15,
    eCALL_ACTION_INCOMING_HOLD = 16,
    eCALL_ACTION_INCOMING_UNHOLD = 17,
    eCALL_ACTION_JOIN = 18,
    eCALL_ACTION_INCOMING_MEDIA_UPDATE = 19,
    // One past the last entry of the name table. Setting it stores "UNKNOWN_ACTION", and GetAction
    // does not return it for any text.
    eCALL_ACTION_INCOMING_OFFER_REQUEST = 20,
};

// The action's wire name: values 2 to 19 by name, everything else "UNKNOWN_ACTION".
std::string CallActionToString(etCallAction eAction);

// The values index the table of SDP type texts. eHTTP_SDP_NONE is also what a reader gets when the
// type is missing or is not one of the known texts.
enum etHTTPSdpType : std::uint32_t { eHTTP_SDP_NONE = 0, eHTTP_SDP_OFFER = 1, eHTTP_SDP_ANSWER = 2 };

// Holds any position of the alert text table, although only the first two have enumerators. Code
// that needs one of the others works with the bare number, for example 3 for
// "ALERT_TYPE_INTERNAL".
enum etHTTPAlertType : std::uint32_t {
    eALERT_TYPE_UNKNOWN = 0,
    // Also the fallback for unrecognised texts, so this value does not prove that the service sent
    // "ALERT_TYPE_UNSPECIFIED".
    eALERT_TYPE_UNSPECIFIED = 1,
    // 2 to 21 follow the service's table.
};

// The alert type of a text: its index among the 22 texts, 1 for no match.
etHTTPAlertType AlertTypeFromText(const COptional<std::string>& text);
// Entry n of the 22 texts, the empty text above 21.
std::string AlertTypeToText(etHTTPAlertType eType);

// Adds only the field declarations made in its constructor. It has no accessors of its own:
// CHTTPCallAction_v1 reads and writes the fields by key through the base class.
class CHTTPCallActionDetails_v1 final : public COptionalJSONSerializableObject {
public:
    CHTTPCallActionDetails_v1();
};

// The interface that users of an action work with, independent of the document version. Plain
// parameters come back as COptional so that an unset field can be recognised; the action, SDP type
// and alert type instead use an enum value for that case.
class CHTTPCallAction : public IHTTPChannelData {
public:
    virtual etCallAction GetAction() const = 0;
    // Independent of the parameters: changing the action neither clears nor checks the details set
    // before, so an object used again keeps its old ones.
    virtual void SetAction(etCallAction eAction) = 0;
    virtual COptional<std::string> GetTargetCallId() const = 0;
    virtual void SetTargetCallId(const std::string& value) = 0;
    virtual COptional<std::string> GetTargetRemoteAddress() const = 0;
    virtual void SetTargetRemoteAddress(const std::string& value) = 0;
    virtual COptional<std::string> GetSubject() const = 0;
    virtual void SetSubject(const std::string& value) = 0;
    virtual std::vector<std::shared_ptr<CHTTPParticipant>> GetParticipants() const = 0;
    // Lists are built one element at a time. The interface has no call to remove or replace an
    // element, so a different list needs a new action.
    virtual void AddParticipant(const std::shared_ptr<CHTTPParticipant>& pParticipant) = 0;
    virtual std::shared_ptr<CHTTPConferenceData> GetConferenceData() const = 0;
    virtual void SetConferenceData(const std::shared_ptr<CHTTPConferenceData>& pData) = 0;
    virtual COptional<std::string> GetSdp() const = 0;
    // The length of "sdp", read without a copy of it; 0 without one.
    virtual std::size_t GetSdpLength() const = 0;
    virtual void SetSdp(const std::string& value) = 0;
    // Tells how to read the text in GetSdp. It is not derived from that text but stored in a field
    // of its own.
    virtual etHTTPSdpType GetSdpType() const = 0;
    virtual void SetSdpType(etHTTPSdpType eType) = 0;
    virtual std::shared_ptr<CHTTPMediaChannel> GetAudioChannel() const = 0;
    virtual void SetAudioChannel(const std::shared_ptr<CHTTPMediaChannel>& pChannel) = 0;
    virtual std::vector<std::shared_ptr<CHTTPMediaChannel>> GetVideoChannels() const = 0;
    // Appends, unlike SetAudioChannel, which replaces the single audio element.
    virtual void AddVideoChannel(const std::shared_ptr<CHTTPMediaChannel>& pChannel) = 0;
    virtual COptional<bool> GetNorvaneAsserted() const = 0;
    virtual void SetNorvaneAsserted(bool value) = 0;
    virtual COptional<bool> GetRemote() const = 0;
    virtual void SetRemote(bool value) = 0;
    virtual COptional<bool> GetPrivate() const = 0;
    virtual void SetPrivate(bool value) = 0;
    virtual COptional<bool> GetForceIceRestart() const = 0;
    virtual void SetForceIceRestart(bool value) = 0;
    virtual COptional<bool> GetEarlyMedia() const = 0;
    virtual void SetEarlyMedia(bool value) = 0;
    virtual COptional<std::string> GetGsid() const = 0;
    virtual void SetGsid(const std::string& value) = 0;
    virtual etHTTPAlertType GetAlertType() const = 0;
    virtual void SetAlertType(etHTTPAlertType eType) = 0;
    virtual COptional<std::uint32_t> GetVideoBandwidth() const = 0;
    virtual void SetVideoBandwidth(std::uint32_t value) = 0;
    // Signed, unlike the video bandwidth, so negative numbers can be carried.
    virtual COptional<std::int32_t> GetKxLineID() const = 0;
    virtual void SetKxLineID(std::int32_t value) = 0;
};

// Version 1 of the document. It keeps no data members of its own; all state is in the JSON fields
// set up by the constructor.
class CHTTPCallAction_v1 final : public CHTTPCallAction {
public:
    CHTTPCallAction_v1();
    // Hands out shared ownership from the start, in the form in which elements and documents are
    // passed around in this code.
    static std::shared_ptr<CHTTPCallAction_v1> Create() { return std::make_shared<CHTTPCallAction_v1>(); }

    // Lets code that holds only an IHTTPChannelData find out which document it has; GetMediaType
    // gives the matching media type as text.
    etDataType GetDataType() const override { return eDATA_CALL_ACTION; }
    std::string GetMediaType() const override;

    etCallAction GetAction() const override;
    void SetAction(etCallAction eAction) override;
    COptional<std::string> GetTargetCallId() const override;
    void SetTargetCallId(const std::string& value) override;
    COptional<std::string> GetTargetRemoteAddress() const override;
    void SetTargetRemoteAddress(const std::string& value) override;
    COptional<std::string> GetSubject() const override;
    void SetSubject(const std::string& value) override;
    std::vector<std::shared_ptr<CHTTPParticipant>> GetParticipants() const override;
    void AddParticipant(const std::shared_ptr<CHTTPParticipant>& pParticipant) override;
    std::shared_ptr<CHTTPConferenceData> GetConferenceData() const override;
    void SetConferenceData(const std::shared_ptr<CHTTPConferenceData>& pData) override;
    COptional<std::string> GetSdp() const override;
    std::size_t GetSdpLength() const override;
    void SetSdp(const std::string& value) override;
    etHTTPSdpType GetSdpType() const override;
    void SetSdpType(etHTTPSdpType eType) override;
    std::shared_ptr<CHTTPMediaChannel> GetAudioChannel() const override;
    void SetAudioChannel(const std::shared_ptr<CHTTPMediaChannel>& pChannel) override;
    std::vector<std::shared_ptr<CHTTPMediaChannel>> GetVideoChannels() const override;
    void AddVideoChannel(const std::shared_ptr<CHTTPMediaChannel>& pChannel) override;
    COptional<bool> GetNorvaneAsserted() const override;
    void SetNorvaneAsserted(bool value) override;
    COptional<bool> GetRemote() const override;
    void SetRemote(bool value) override;
    COptional<bool> GetPrivate() const override;
    void SetPrivate(bool value) override;
    COptional<bool> GetForceIceRestart() const override;
    void SetForceIceRestart(bool value) override;
    COptional<bool> GetEarlyMedia() const override;
    void SetEarlyMedia(bool value) override;
    COptional<std::string> GetGsid() const override;
    void SetGsid(const std::string& value) override;
    etHTTPAlertType GetAlertType() const override;
    void SetAlertType(etHTTPAlertType eType) override;
    COptional<std::uint32_t> GetVideoBandwidth() const override;
    void SetVideoBandwidth(std::uint32_t value) override;
    COptional<std::int32_t> GetKxLineID() const override;
    void SetKxLineID(std::int32_t value) override;

private:
    // The single way to the parameters. It returns the base type, which is enough because fields
    // are reached by key. It is const so that getters can use it, yet the object it points to
    // stays writable for the setters.
    std::shared_ptr<COptionalJSONSerializableObject> Details() const;
};

}  // namespace vantorkit
