// Turns received JSON into typed documents by media type, and holds the
// accept lists of the REST requests. Stateless: the registries are built once,
// on first use, and only read afterwards.
#pragma once

#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

#include "provider/http/protocol/HTTPChannelData.h"

namespace vantorkit {

class CHTTPCallAction_v1;
class CHTTPNotificationChannelData;
class IHTTPNotificationContents;
class CHTTPCallPreferences_v1;
class CHTTPMediaChannel_v1;
class CHTTPParticipant_v1;
class CHTTPServices_v1;

class CHTTPJSONSerializer {
public:
    using AcceptTypes = std::vector<std::string>;

    // The document of the media type (exact match: parameters such as a charset
    // are not stripped), read from the value; true when the type is registered.
    // Otherwise an INVALID_RESPONSE error document "Unsupported version: <type>"
    // and false. A value that is not an object reads as an empty object.
    static bool DeserializeData(const std::string& sMediaType, const Json::Value& value,
                                std::shared_ptr<IHTTPChannelData>& pData);

    // The channel message of the type and version (exact match), read from the
    // body. Unknown pairs and a null body give an INTERNAL_ERROR channel error
    // message instead; never empty.
    static std::shared_ptr<CHTTPNotificationChannelData> DeserializeNotificationChannelData(
        const std::string& sType, const std::string& sVersion, const Json::Value& value);

    // The contents of a "notification" of the service and version, read from the
    // value; the unknown contents (never supported) for any other pair.
    static std::shared_ptr<IHTTPNotificationContents> DeserializeNotificationContents(const std::string& sService,
                                                                                     const std::string& sVersion,
                                                                                     const Json::Value& value);

    // A "+json" suffix (case-sensitive) or "application/json" in any case.
    static bool IsJSONContentType(const std::string& sContentType);

    static const AcceptTypes& GetResourcesAcceptTypes();
    static const AcceptTypes& GetErrorAcceptTypes();
    static const AcceptTypes& GetCallAcceptTypes();
    static const AcceptTypes& GetCallsAcceptTypes();
    static const AcceptTypes& GetServicesAcceptTypes();

    static std::shared_ptr<CHTTPServices_v1> CreateServices();
    static std::shared_ptr<CHTTPMediaChannel_v1> CreateMediaChannel();
    static std::shared_ptr<CHTTPMediaChannel_v1> CreateMediaChannel(bool bEnabled, std::uint32_t unDirectionCode);
    static std::shared_ptr<CHTTPParticipant_v1> CreateParticipant();
    static std::shared_ptr<CHTTPCallPreferences_v1> CreateCallPreferences();
    static std::shared_ptr<CHTTPCallAction_v1> CreateCallAction();
};

}  // namespace vantorkit
