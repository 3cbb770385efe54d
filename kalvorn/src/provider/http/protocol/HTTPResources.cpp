/*
 * Models the resource discovery document as a tree of elements and answers questions about it by
 * walking that tree. The constructors lay out the tree, nesting an element object under each
 * object key, so the getters can step from one level to the next without null checks. Named
 * collections are searched for in a list, while the notification, session and client management
 * hrefs sit at fixed places. RefusedResourceHref works on top of the getters and judges whether
 * the hrefs they return are present and use the required scheme.
 */
#include "provider/http/protocol/HTTPResources.h"

#include "base/http/EndpointInfo.h"
#include "provider/http/protocol/HTTPDocumentFields.h"
#include "provider/http/protocol/HTTPJSONKeys.h"

namespace vantorkit {
namespace {

// An absent href and an empty one both come back as an empty string, which callers treat as
// "none". The element is dereferenced unchecked, so it must not be null.
std::string HrefOf(const std::shared_ptr<COptionalJSONSerializableObject>& pElement)
{
    return pElement->GetStringField(httpkeys::kHref).ValueOr("");
}

}  // namespace

CHTTPServiceReferenceElement_v1::CHTTPServiceReferenceElement_v1()
{
    AddStringField(httpkeys::kHref);
}

CHTTPResourceElement_v1::CHTTPResourceElement_v1()
{
    AddStringField(httpkeys::kName);
    AddObjectField(httpkeys::kServiceReference, std::make_shared<CHTTPServiceReferenceElement_v1>());
}

// Each transport gets its own reference element, so the two hrefs are held apart.
CHTTPNotificationServiceElement_v1::CHTTPNotificationServiceElement_v1()
{
    AddObjectField(httpkeys::kSse, std::make_shared<CHTTPServiceReferenceElement_v1>());
    AddObjectField(httpkeys::kWebsocket, std::make_shared<CHTTPServiceReferenceElement_v1>());
}

// The base constructor has already added the href, so this element holds its own link beside the
// timeout and user name.
CHTTPSessionManagementElement_v1::CHTTPSessionManagementElement_v1()
{
    AddUInt32Field(httpkeys::kTimeout);
    AddStringField(httpkeys::kUsername);
}

CHTTPClientManagementResourceElement_v1::CHTTPClientManagementResourceElement_v1()
{
    AddStringField(httpkeys::kMethod);
}

// The timeout belongs to this element, next to the two resources, not to either of them.
CHTTPClientManagementElement_v1::CHTTPClientManagementElement_v1()
{
    AddObjectField(httpkeys::kRefreshClient, std::make_shared<CHTTPClientManagementResourceElement_v1>());
    AddObjectField(httpkeys::kTerminateClient, std::make_shared<CHTTPClientManagementResourceElement_v1>());
    AddUInt32Field(httpkeys::kTimeout);
}

CHTTPResources_v1::CHTTPResources_v1()
{
    AddObjectField(httpkeys::kNotificationService, std::make_shared<CHTTPNotificationServiceElement_v1>());
    // The number of resources is not fixed here, so the list takes a factory for its elements
    // instead of one ready-made object.
    AddVectorField(httpkeys::kResources, httpfields::ElementFactory<CHTTPResourceElement_v1>());
    AddObjectField(httpkeys::kSessionManagement, std::make_shared<CHTTPSessionManagementElement_v1>());
    AddObjectField(httpkeys::kClientManagement, std::make_shared<CHTTPClientManagementElement_v1>());
}

std::string CHTTPResources_v1::GetMediaType() const
{
    return httpmediatypes::kResources;
}

std::string CHTTPResources_v1::GetResourceURL(const std::string& sName) const
{
    for (const auto& pResource : httpfields::GetElements<CHTTPResourceElement_v1>(*this, httpkeys::kResources)) {
        // A resource without a name reads as "", so an empty sName is ruled out to keep it from
        // matching such an entry. The first match ends the search even when its href is empty: a
        // second entry of the same name is not consulted.
        if (pResource->GetStringField(httpkeys::kName).ValueOr("") == sName && !sName.empty()) {
            return HrefOf(pResource->GetObjectField(httpkeys::kServiceReference));
        }
    }
    return {};
}

std::string CHTTPResources_v1::GetCallsURL() const
{
    return GetResourceURL(httpkeys::kCalls);
}

std::string CHTTPResources_v1::GetClientsURL() const
{
    return GetResourceURL(httpkeys::kClients);
}

std::string CHTTPResources_v1::GetServicesURL() const
{
    return GetResourceURL(httpkeys::kServices);
}

std::string CHTTPResources_v1::GetLumotokenURL() const
{
    return GetResourceURL(httpkeys::kLumotoken);
}

std::string CHTTPResources_v1::GetUsersURL() const
{
    return GetResourceURL(httpkeys::kUsers);
}

std::string CHTTPResources_v1::GetSessionManagementURL() const
{
    return HrefOf(GetObjectField(httpkeys::kSessionManagement));
}

std::uint32_t CHTTPResources_v1::GetSessionManagementTimeout() const
{
    // An absent timeout falls back to the same constant as the client management timeout, but the
    // two are read from separate elements and may differ.
    return GetObjectField(httpkeys::kSessionManagement)->GetUInt32Field(httpkeys::kTimeout).ValueOr(kDefaultTimeoutSeconds);
}

std::string CHTTPResources_v1::GetWebSocketURL() const
{
    return HrefOf(GetObjectField(httpkeys::kNotificationService)->GetObjectField(httpkeys::kWebsocket));
}

std::string CHTTPResources_v1::GetSSEURL() const
{
    return HrefOf(GetObjectField(httpkeys::kNotificationService)->GetObjectField(httpkeys::kSse));
}

std::string CHTTPResources_v1::GetRefreshClientURL() const
{
    return HrefOf(GetObjectField(httpkeys::kClientManagement)->GetObjectField(httpkeys::kRefreshClient));
}

std::uint32_t CHTTPResources_v1::GetClientManagementTimeout() const
{
    return GetObjectField(httpkeys::kClientManagement)->GetUInt32Field(httpkeys::kTimeout).ValueOr(kDefaultTimeoutSeconds);
}

std::string CHTTPResources_v1::GetTerminateClientURL() const
{
    return HrefOf(GetObjectField(httpkeys::kClientManagement)->GetObjectField(httpkeys::kTerminateClient));
}

// Stops at the first problem, so the text names one href even if several are bad. With a good
// services href and no calls href, the result is "The service document has no calls href." and the
// WebSocket row is not reached.
std::string RefusedResourceHref(const CHTTPResources& resources)
{
    // Row order decides which problem is reported first, and an href is checked only if it has a
    // row here.
    const struct {
        const char* name;
        std::string url;
        CEndpointInfo::eEndpointType scheme;
        bool required;
    } hrefs[] = {
        {"services", resources.GetServicesURL(), CEndpointInfo::eHTTPS, true},
        {"calls", resources.GetCallsURL(), CEndpointInfo::eHTTPS, true},
        {"notification WebSocket", resources.GetWebSocketURL(), CEndpointInfo::eWSS, true},
        {"notification SSE", resources.GetSSEURL(), CEndpointInfo::eHTTPS, false},
        {"refresh client", resources.GetRefreshClientURL(), CEndpointInfo::eHTTPS, false},
        {"session management", resources.GetSessionManagementURL(), CEndpointInfo::eHTTPS, false},
    };
    for (const auto& href : hrefs) {
        // A missing href refuses the document only when its row is required; an optional one is
        // skipped before the scheme check, which would otherwise run on an empty URL.
        if (href.url.empty()) {
            if (href.required) {
                return std::string("The service document has no ") + href.name + " href.";
            }
            continue;
        }
        // The scheme must equal the row's exactly, so https is refused for the WebSocket just as
        // wss is for calls.
        if (CEndpointInfo(href.url).GetScheme() != href.scheme) {
            return std::string("The service document's ") + href.name + " href is not " +
                   (href.scheme == CEndpointInfo::eWSS ? "wss" : "https") + ": " + href.url;
        }
    }
    return {};
}

}  // namespace vantorkit
