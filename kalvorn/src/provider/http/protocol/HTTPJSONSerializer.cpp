/*
 * Picks the class for received JSON by an exact look-up in a map of factories, makes a fresh
 * object and has it read itself from the value. Plain documents are keyed by media type alone,
 * channel messages and notification contents by a name and a version. A failed look-up still
 * yields an object: an error document, an error message or the unknown contents. Reading a
 * notification leads back here, because its FromJson asks for the contents by the service and
 * version it has just read.
 */
#include "provider/http/protocol/HTTPJSONSerializer.h"

#include <functional>
#include <map>

#include "base/Log.h"
#include "base/StringUtils.h"
#include "provider/http/protocol/HTTPCall.h"
#include "provider/http/protocol/HTTPCallAction.h"
#include "provider/http/protocol/HTTPCallPreferences.h"
#include "provider/http/protocol/HTTPChannelError.h"
#include "provider/http/protocol/HTTPJSONKeys.h"
#include "provider/http/protocol/HTTPNotificationMessages.h"
#include "provider/http/protocol/HTTPTelephonyNotification.h"
#include "provider/http/protocol/HTTPResources.h"
#include "provider/http/protocol/HTTPServices.h"

namespace vantorkit {
namespace {

using DocumentFactory = std::function<std::shared_ptr<IHTTPChannelData>()>;

// Wraps the making of a T in a callable that returns the common interface, so different document
// classes fit in one map. Each call makes a new object; building the map makes none.
template <typename T>
DocumentFactory Factory()
{
    return [] { return std::make_shared<T>(); };
}

const std::map<std::string, DocumentFactory>& DocumentRegistry()
{
    // The map is allocated and never deleted, so a look-up during static destruction at exit still
    // finds it. C++ guards the first initialization of a function-local static against concurrent
    // callers, and the const reference allows only reads afterwards.
    static const auto& registry = *new std::map<std::string, DocumentFactory>{
        {httpmediatypes::kError, Factory<CHTTPChannelError_v1>()},
        {httpmediatypes::kResources, Factory<CHTTPResources_v1>()},
        {httpmediatypes::kServices, Factory<CHTTPServices_v1>()},
        {httpmediatypes::kCallPreferences, Factory<CHTTPCallPreferences_v1>()},
        {httpmediatypes::kCall, Factory<CHTTPCall_v1>()},
        {httpmediatypes::kCalls, Factory<CHTTPCalls_v1>()},
        {httpmediatypes::kCallAction, Factory<CHTTPCallAction_v1>()},
    };
    return registry;
}

using ChannelKey = std::pair<std::string, std::string>;
using ChannelFactory = std::function<std::shared_ptr<CHTTPNotificationChannelData>()>;
using ContentsFactory = std::function<std::shared_ptr<IHTTPNotificationContents>()>;

// The client only sends "subscribe" and "notify", so they have no entry.
const std::map<ChannelKey, ChannelFactory>& ChannelRegistry()
{
    // Type and version are compared as whole texts, with no notion of compatible versions: a
    // notification of version "1.0" does not match the entry for "1". Each further version needs
    // its own entry.
    static const auto& registry = *new std::map<ChannelKey, ChannelFactory>{
        {{httpchannel::kMessageError, ""}, [] { return std::make_shared<CHTTPNotificationError_v1>(); }},
        {{httpchannel::kMessageDiscovery, "1.0.0"}, [] { return std::make_shared<CHTTPNotificationDiscovery_v1>(); }},
        {{httpchannel::kMessageNotification, "1"},
         [] { return std::make_shared<CHTTPNotificationNotification_v1>(); }},
        {{httpchannel::kMessageNotified, "1"}, [] { return std::make_shared<CHTTPNotificationNotified_v1>(); }},
        {{httpchannel::kMessageSubscribed, "1"}, [] { return std::make_shared<CHTTPNotificationSubscribed_v1>(); }},
    };
    return registry;
}

const std::map<ChannelKey, ContentsFactory>& ContentsRegistry()
{
    // Telephony version "1" is the one pair with contents of its own, so a notification of the
    // presence service ends up with the unknown contents.
    static const auto& registry = *new std::map<ChannelKey, ContentsFactory>{
        {{httpchannel::kServiceTelephony, "1"}, [] { return std::make_shared<CHTTPTelephonyNotification_v1>(); }},
    };
    return registry;
}

}  // namespace

std::shared_ptr<CHTTPNotificationChannelData> CHTTPJSONSerializer::DeserializeNotificationChannelData(
    const std::string& sType, const std::string& sVersion, const Json::Value& value)
{
    // A null body is turned away before the look-up, so it gives this error whatever the type, and
    // no message with all its members unset is handed out.
    if (value.isNull()) {
        VT_LOG_ERROR << "CHTTPJSONSerializer::DeserializeNotificationChannelData():  Nothing to deserialize";
        return std::make_shared<CHTTPNotificationError>(CHTTPError::INTERNAL_ERROR, "Nothing to deserialize");
    }
    const auto& registry = ChannelRegistry();
    const auto found = registry.find({sType, sVersion});
    // The log line carries the type and version that failed; the returned error holds only the
    // general text.
    if (found == registry.end()) {
        VT_LOG_ERROR << "CHTTPJSONSerializer::DeserializeNotificationChannelData(): Unsupported NotificationChannel "
                        "data type/version: "
                     << sType << " v." << sVersion;
        return std::make_shared<CHTTPNotificationError>(CHTTPError::INTERNAL_ERROR,
                                                        "Unsupported notification data type/version");
    }
    // The factory gives an object with the fields and defaults of its constructor. FromJson then
    // runs the reading of the concrete class, such as the category of an error or the contents of
    // a notification.
    auto pMessage = found->second();
    pMessage->FromJson(value);
    return pMessage;
}

std::shared_ptr<IHTTPNotificationContents> CHTTPJSONSerializer::DeserializeNotificationContents(
    const std::string& sService, const std::string& sVersion, const Json::Value& value)
{
    const auto& registry = ContentsRegistry();
    const auto found = registry.find({sService, sVersion});
    // Only the pair decides here. Unlike a channel message, a null value is not refused: a
    // notification without contents passes null, and the registered class reads it.
    if (found == registry.end()) {
        VT_LOG_ERROR << "CHTTPJSONSerializer::DeserializeNotificationContents(): Unsupported notification contents "
                        "service/version: "
                     << sService << " v." << sVersion;
        return std::make_shared<CHTTPUnknownNotificationContents>();
    }
    auto pContents = found->second();
    pContents->FromJson(value);
    return pContents;
}

bool CHTTPJSONSerializer::DeserializeData(const std::string& sMediaType, const Json::Value& value,
                                          std::shared_ptr<IHTTPChannelData>& pData)
{
    const auto& registry = DocumentRegistry();
    const auto found = registry.find(sMediaType);
    // pData is replaced on both paths, so the return value, not the pointer, tells a real document
    // from the error put in its place.
    if (found == registry.end()) {
        VT_LOG_ERROR << "CHTTPJSONSerializer::DeserializeData(): Unsupported version: " << sMediaType;
        pData = std::make_shared<CHTTPChannelError>(CHTTPError::INVALID_RESPONSE, "Unsupported version: " + sMediaType);
        return false;
    }
    pData = found->second();
    pData->FromJson(value);
    return true;
}

bool CHTTPJSONSerializer::IsJSONContentType(const std::string& sContentType)
{
    const std::string suffix = httpmediatypes::kJSONSuffix;
    // The size check keeps the subtraction from wrapping on short texts. For
    // "application/problem+json", 24 characters long, the last 5 are compared from position 19 and
    // match.
    if (sContentType.size() > suffix.size() &&
        sContentType.compare(sContentType.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return true;
    }
    // The whole text must match, so "Application/JSON" passes but "application/json;
    // charset=utf-8" does not. A caller that may receive parameters has to cut them off first.
    return ToLower(sContentType) == httpmediatypes::kApplicationJSON;
}

const CHTTPJSONSerializer::AcceptTypes& CHTTPJSONSerializer::GetResourcesAcceptTypes()
{
    // Never deleted, so the returned reference stays valid until the process ends. The other
    // accept lists below are built the same way.
    static const AcceptTypes& types = *new AcceptTypes{httpmediatypes::kResources};
    return types;
}

const CHTTPJSONSerializer::AcceptTypes& CHTTPJSONSerializer::GetErrorAcceptTypes()
{
    static const AcceptTypes& types = *new AcceptTypes{httpmediatypes::kError};
    return types;
}

const CHTTPJSONSerializer::AcceptTypes& CHTTPJSONSerializer::GetCallAcceptTypes()
{
    static const AcceptTypes& types = *new AcceptTypes{httpmediatypes::kCall};
    return types;
}

const CHTTPJSONSerializer::AcceptTypes& CHTTPJSONSerializer::GetCallsAcceptTypes()
{
    static const AcceptTypes& types = *new AcceptTypes{httpmediatypes::kCalls};
    return types;
}

const CHTTPJSONSerializer::AcceptTypes& CHTTPJSONSerializer::GetServicesAcceptTypes()
{
    static const AcceptTypes& types = *new AcceptTypes{httpmediatypes::kServices};
    return types;
}

std::shared_ptr<CHTTPServices_v1> CHTTPJSONSerializer::CreateServices()
{
    return CHTTPServices_v1::Create();
}

std::shared_ptr<CHTTPMediaChannel_v1> CHTTPJSONSerializer::CreateMediaChannel()
{
    return CHTTPMediaChannel_v1::Create();
}

// The code is not an etHTTPMediaDirection: 1 becomes eHTTP_MEDIA_SEND_ONLY, whose value is 2, and
// 2 becomes eHTTP_MEDIA_RECEIVE_ONLY, whose value is 1. Passing an enumerator here would swap the
// two.
std::shared_ptr<CHTTPMediaChannel_v1> CHTTPJSONSerializer::CreateMediaChannel(bool bEnabled,
                                                                               std::uint32_t unDirectionCode)
{
    return std::make_shared<CHTTPMediaChannel_v1>(bEnabled, unDirectionCode);
}

std::shared_ptr<CHTTPParticipant_v1> CHTTPJSONSerializer::CreateParticipant()
{
    return CHTTPParticipant_v1::Create();
}

std::shared_ptr<CHTTPCallPreferences_v1> CHTTPJSONSerializer::CreateCallPreferences()
{
    return CHTTPCallPreferences_v1::Create();
}

std::shared_ptr<CHTTPCallAction_v1> CHTTPJSONSerializer::CreateCallAction()
{
    return CHTTPCallAction_v1::Create();
}

}  // namespace vantorkit
