// A telephony event (or the client's answer to one): call id, message type,
// and an embedded document carried as JSON text in "messageData" and decoded
// by its media type ("messageDataType").
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "provider/http/protocol/HTTPChannelData.h"
#include "provider/http/protocol/HTTPNotificationContents.h"

namespace vantorkit {

enum etTelephonyMessageType : std::uint32_t {
    eTELEPHONY_MESSAGE_NONE = 0,
    eTELEPHONY_SERVICE_STATUS_CHANGED = 1,
    eTELEPHONY_RECOVERY_TOKEN_CHANGED = 2,
    eTELEPHONY_MWI_STATUS_CHANGED = 3,
    eTELEPHONY_FEATURE_STATUS_CHANGED = 4,
    eTELEPHONY_CALL_ESTABLISHED = 5,
    eTELEPHONY_CALL_RINGING = 6,
    eTELEPHONY_CALL_INCOMING = 7,
    eTELEPHONY_CALL_ENDED = 8,
    eTELEPHONY_CALL_FAILURE = 9,
    eTELEPHONY_CREATE_MEDIA_REQUEST = 10,
    eTELEPHONY_CREATE_MEDIA_RESPONSE = 11,
    eTELEPHONY_PROCESS_MEDIA_REQUEST = 12,
    eTELEPHONY_PROCESS_MEDIA_RESPONSE = 13,
    eTELEPHONY_UPDATE_CALL_DATA = 14,
    eTELEPHONY_VIDEO_KEY_FRAME_REQUEST = 15,
    eTELEPHONY_CREATE_MEDIA_OFFER_REQUEST = 16,
    eTELEPHONY_CREATE_MEDIA_OFFER_RESPONSE = 17,
};

enum etTelephonyServiceType : std::uint32_t {
    eTELEPHONY_SERVICE_OTHER = 0,
    eTELEPHONY_SERVICE_CALLS = 1,
    eTELEPHONY_SERVICE_PRESENCE = 2,
};

enum etTelephonyServiceStatus : std::uint32_t {
    eTELEPHONY_STATUS_OTHER = 0,
    eTELEPHONY_STATUS_DEACTIVATED = 1,
    eTELEPHONY_STATUS_ACTIVATED = 2,
};

// The wire text of a message type; the empty text for 0 and past the table.
std::string TelephonyMessageTypeToString(etTelephonyMessageType eType);

class CHTTPTelephonyNotification : public IHTTPNotificationContents {
public:
    virtual std::string GetCallId() const = 0;
    virtual void SetCallId(const std::string& sCallId) = 0;
    // Exact, case-sensitive; 0 when unset or unknown.
    virtual etTelephonyMessageType GetMessageType() const = 0;
    virtual void SetMessageType(etTelephonyMessageType eType) = 0;
    virtual std::string GetMessageDataType() const = 0;
    virtual void SetMessageDataType(const std::string& sMediaType) = 0;
    // The decoded embedded document; may be empty.
    virtual std::shared_ptr<IHTTPChannelData> GetMessageData() const = 0;
    virtual void SetMessageData(const std::shared_ptr<IHTTPChannelData>& pData) = 0;
    // Compared in lower case.
    virtual etTelephonyServiceType GetServiceType() const = 0;
    virtual etTelephonyServiceStatus GetStatus() const = 0;
};

class CHTTPTelephonyNotification_v1 final : public CHTTPTelephonyNotification {
public:
    CHTTPTelephonyNotification_v1();
    static std::shared_ptr<CHTTPTelephonyNotification_v1> Create()
    {
        return std::make_shared<CHTTPTelephonyNotification_v1>();
    }

    bool IsSupported() const override { return true; }
    // Writes the members, then the held document as compact text under "messageData".
    void ToJson(Json::Value& value) const override;
    // Reads the members, then decodes a non-empty "messageData" by "messageDataType";
    // text that is not JSON gives an INVALID_RESPONSE channel error "Invalid json: ...".
    void FromJson(const Json::Value& value) override;

    std::string GetCallId() const override;
    void SetCallId(const std::string& sCallId) override;
    etTelephonyMessageType GetMessageType() const override;
    void SetMessageType(etTelephonyMessageType eType) override;
    std::string GetMessageDataType() const override;
    void SetMessageDataType(const std::string& sMediaType) override;
    std::shared_ptr<IHTTPChannelData> GetMessageData() const override;
    void SetMessageData(const std::shared_ptr<IHTTPChannelData>& pData) override;
    etTelephonyServiceType GetServiceType() const override;
    etTelephonyServiceStatus GetStatus() const override;

private:
    mutable CSyncLock m_DataLock;
    std::shared_ptr<IHTTPChannelData> m_pMessageData;
};

}  // namespace vantorkit
