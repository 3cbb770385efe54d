/*
 * Converts a telephony event between JSON and typed values. Plain members live in declared string
 * fields, and enum getters look their text up in tables whose positions match the enum numbers.
 * The embedded document is held apart as an object behind m_DataLock: reading parses its text and
 * picks a decoder by the media type, and writing turns the object back into text.
 */
#include "provider/http/protocol/HTTPTelephonyNotification.h"

#include "base/Log.h"
#include "base/StringUtils.h"
#include "provider/http/protocol/HTTPDocumentFields.h"
#include "provider/http/protocol/HTTPJSONKeys.h"
#include "provider/http/protocol/HTTPJSONSerializer.h"
#include "provider/http/protocol/HTTPNotificationChannelData.h"

namespace vantorkit {
namespace {

// The position is the etTelephonyMessageType value, for example 7 gives "callIncoming". A new type
// must be added at the same place in both lists.
constexpr const char* kMessageTypes[] = {
    "",
    "serviceStatusChanged",
    "recoveryTokenChanged",
    "MWIStatusChanged",
    "featureStatusChanged",
    "callEstablished",
    "callRinging",
    "callIncoming",
    "callEnded",
    "callFailure",
    "createMediaRequest",
    "createMediaResponse",
    "processMediaRequest",
    "processMediaResponse",
    "updateCallData",
    "videoKeyFrameRequest",
    "createMediaOfferRequest",
    "createMediaOfferResponse",
};

// These entries must be lower case, since the received text is lowered before it is compared.
// LowerCaseValueOf accepts tables of exactly three entries, so a fourth value also means changing
// its parameter type.
constexpr const char* kServiceTypes[] = {"", "calls", "presence"};
constexpr const char* kStatuses[] = {"", "deactivated", "activated"};

// Index of the lower-cased text in the table; 0 when unset, empty or unknown.
std::uint32_t LowerCaseValueOf(const char* const (&table)[3], const COptional<std::string>& text)
{
    if (!text || text->empty()) {
        return 0;
    }
    return httpfields::ValueOf(table, COptional<std::string>(ToLower(*text)), 0);
}

}  // namespace

std::string TelephonyMessageTypeToString(etTelephonyMessageType eType)
{
    return httpfields::TextOf(kMessageTypes, eType);
}

CHTTPTelephonyNotification_v1::CHTTPTelephonyNotification_v1()
{
    AddStringField(httpkeys::kCallId);
    AddStringField(httpkeys::kMessageData);
    AddStringField(httpkeys::kMessageDataType);
    AddStringField(httpkeys::kMessageType);
    AddStringField(httpkeys::kService);
    AddStringField(httpkeys::kStatus);
}

void CHTTPTelephonyNotification_v1::ToJson(Json::Value& value) const
{
    CHTTPTelephonyNotification::ToJson(value);
    // Takes its own reference under the lock, so the document stays alive while it is written even
    // if another thread replaces it.
    const auto pData = GetMessageData();
    if (pData) {
        Json::Value data;
        pData->ToJson(data);
        // Done after the base class has written the fields, so the text of the held document
        // replaces whatever stands under this key.
        value[httpkeys::kMessageData] = WriteCompactJson(data);
    }
}

void CHTTPTelephonyNotification_v1::FromJson(const Json::Value& value)
{
    // The fields must be read first, because both the text to decode and the media type that
    // selects the decoder come from them.
    CHTTPTelephonyNotification::FromJson(value);
    const COptional<std::string> text = GetStringField(httpkeys::kMessageData);
    if (!text || text->empty()) {
        // Leaves the currently held document as it was.
        return;
    }
    Json::Value parsed;
    std::string errors;
    const bool ok = ReadJson(*text, parsed, errors);
    std::shared_ptr<IHTTPChannelData> pData;
    if (ok) {
        CHTTPJSONSerializer::DeserializeData(GetMessageDataType(), parsed, pData);
    } else {
        VT_LOG_ERROR << "CHTTPTelephonyNotification_v1::Deserialize(): Invalid json: " << errors;
        // The parse failure is stored as the message data, so a reader of GetMessageData()
        // receives an error object in place of the document.
        pData = std::make_shared<CHTTPNotificationError>(CHTTPError::INVALID_RESPONSE, "Invalid json: " + errors);
    }
    SetMessageData(pData);
}

std::string CHTTPTelephonyNotification_v1::GetCallId() const
{
    return GetStringField(httpkeys::kCallId).ValueOr("");
}

void CHTTPTelephonyNotification_v1::SetCallId(const std::string& sCallId)
{
    SetStringField(httpkeys::kCallId, sCallId);
}

etTelephonyMessageType CHTTPTelephonyNotification_v1::GetMessageType() const
{
    const COptional<std::string> text = GetStringField(httpkeys::kMessageType);
    if (!text || text->empty()) {
        return eTELEPHONY_MESSAGE_NONE;
    }
    return static_cast<etTelephonyMessageType>(httpfields::ValueOf(kMessageTypes, text, eTELEPHONY_MESSAGE_NONE));
}

void CHTTPTelephonyNotification_v1::SetMessageType(etTelephonyMessageType eType)
{
    SetStringField(httpkeys::kMessageType, TelephonyMessageTypeToString(eType));
}

std::string CHTTPTelephonyNotification_v1::GetMessageDataType() const
{
    return GetStringField(httpkeys::kMessageDataType).ValueOr("");
}

void CHTTPTelephonyNotification_v1::SetMessageDataType(const std::string& sMediaType)
{
    SetStringField(httpkeys::kMessageDataType, sMediaType);
}

std::shared_ptr<IHTTPChannelData> CHTTPTelephonyNotification_v1::GetMessageData() const
{
    // The lock covers copying the pointer, not later use of the document it points to.
    CAutoSyncLock lock(m_DataLock);
    return m_pMessageData;
}

void CHTTPTelephonyNotification_v1::SetMessageData(const std::shared_ptr<IHTTPChannelData>& pData)
{
    CAutoSyncLock lock(m_DataLock);
    m_pMessageData = pData;
}

etTelephonyServiceType CHTTPTelephonyNotification_v1::GetServiceType() const
{
    // Text that is missing or not in the table gives 0, which is eTELEPHONY_SERVICE_OTHER; "CALLS"
    // and "calls" both give 1.
    return static_cast<etTelephonyServiceType>(LowerCaseValueOf(kServiceTypes, GetStringField(httpkeys::kService)));
}

etTelephonyServiceStatus CHTTPTelephonyNotification_v1::GetStatus() const
{
    return static_cast<etTelephonyServiceStatus>(LowerCaseValueOf(kStatuses, GetStringField(httpkeys::kStatus)));
}

}  // namespace vantorkit
