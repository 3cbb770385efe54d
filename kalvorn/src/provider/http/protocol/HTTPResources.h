// The answer to resource discovery: where the service's collections, the
// notification channel and the session's refresh and termination resources
// are, and how long a client session lasts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "provider/http/protocol/HTTPChannelData.h"

namespace vantorkit {

class CHTTPServiceReferenceElement_v1 : public COptionalJSONSerializableObject {
public:
    CHTTPServiceReferenceElement_v1();
};

class CHTTPResourceElement_v1 final : public COptionalJSONSerializableObject {
public:
    CHTTPResourceElement_v1();
};

class CHTTPNotificationServiceElement_v1 final : public COptionalJSONSerializableObject {
public:
    CHTTPNotificationServiceElement_v1();
};

class CHTTPSessionManagementElement_v1 final : public CHTTPServiceReferenceElement_v1 {
public:
    CHTTPSessionManagementElement_v1();
};

class CHTTPClientManagementResourceElement_v1 final : public CHTTPServiceReferenceElement_v1 {
public:
    CHTTPClientManagementResourceElement_v1();
};

class CHTTPClientManagementElement_v1 final : public COptionalJSONSerializableObject {
public:
    CHTTPClientManagementElement_v1();
};

class CHTTPResources : public IHTTPChannelData {
public:
    // The href of the first resource of that name (exact), empty when it has none.
    virtual std::string GetCallsURL() const = 0;
    virtual std::string GetClientsURL() const = 0;
    virtual std::string GetServicesURL() const = 0;
    virtual std::string GetLumotokenURL() const = 0;
    virtual std::string GetUsersURL() const = 0;
    virtual std::string GetSessionManagementURL() const = 0;
    // Seconds; 180 when the member is absent (a received 0 stays 0).
    virtual std::uint32_t GetSessionManagementTimeout() const = 0;
    virtual std::string GetWebSocketURL() const = 0;
    virtual std::string GetSSEURL() const = 0;
    virtual std::string GetRefreshClientURL() const = 0;
    // Seconds; 180 when the member is absent (a received 0 stays 0).
    virtual std::uint32_t GetClientManagementTimeout() const = 0;
    virtual std::string GetTerminateClientURL() const = 0;
};

class CHTTPResources_v1 final : public CHTTPResources {
public:
    static constexpr std::uint32_t kDefaultTimeoutSeconds = 180;

    CHTTPResources_v1();
    static std::shared_ptr<CHTTPResources_v1> Create() { return std::make_shared<CHTTPResources_v1>(); }

    etDataType GetDataType() const override { return eDATA_RESOURCES; }
    std::string GetMediaType() const override;

    std::string GetCallsURL() const override;
    std::string GetClientsURL() const override;
    std::string GetServicesURL() const override;
    std::string GetLumotokenURL() const override;
    std::string GetUsersURL() const override;
    std::string GetSessionManagementURL() const override;
    std::uint32_t GetSessionManagementTimeout() const override;
    std::string GetWebSocketURL() const override;
    std::string GetSSEURL() const override;
    std::string GetRefreshClientURL() const override;
    std::uint32_t GetClientManagementTimeout() const override;
    std::string GetTerminateClientURL() const override;

private:
    std::string GetResourceURL(const std::string& sName) const;
};

// Why a client cannot use the document: an href it needs is missing, or one it
// would follow is not secure (https; wss for the WebSocket). Empty when it can.
std::string RefusedResourceHref(const CHTTPResources& resources);

}  // namespace vantorkit
