// The messages of the notification channel: "discovery", "subscribe",
// "subscribed", "notify", "notified", "notification" and "error", their
// elements, and the envelope that carries one message as the single member of
// a JSON object named by its type.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "provider/http/protocol/HTTPNotificationChannelData.h"
#include "provider/http/protocol/HTTPNotificationContents.h"

namespace vantorkit {

enum etHTTPNotificationService : std::uint32_t {
    eNOTIFICATION_SERVICE_OTHER = 0,
    eNOTIFICATION_SERVICE_TELEPHONY = 1,
    eNOTIFICATION_SERVICE_PRESENCE = 2,
};

enum etHTTPNotificationCapability : std::uint32_t {
    eNOTIFICATION_CAPABILITY_OTHER = 0,
    eNOTIFICATION_CAPABILITY_GET_STATE = 1,
    eNOTIFICATION_CAPABILITY_SUBSCRIBE = 2,
    eNOTIFICATION_CAPABILITY_UNSUBSCRIBE = 3,
    eNOTIFICATION_CAPABILITY_NOTIFY = 4,
};

// ---- Elements ----

class CHTTPNotificationService : public COptionalJSONSerializableObject {
public:
    virtual etHTTPNotificationService GetServiceType() const = 0;
    virtual std::string GetName() const = 0;
    virtual std::string GetVersion() const = 0;
    // The known capabilities in order, unknown texts left out, repeats kept.
    virtual std::vector<etHTTPNotificationCapability> GetCapabilities() const = 0;
    virtual bool HasCapability(etHTTPNotificationCapability eCapability) const = 0;
};

class CHTTPNotificationService_v1 final : public CHTTPNotificationService {
public:
    CHTTPNotificationService_v1();
    etHTTPNotificationService GetServiceType() const override;
    std::string GetName() const override;
    std::string GetVersion() const override;
    std::vector<etHTTPNotificationCapability> GetCapabilities() const override;
    bool HasCapability(etHTTPNotificationCapability eCapability) const override;
};

class CHTTPNotificationApplicationElement_v1 final : public COptionalJSONSerializableObject {
public:
    CHTTPNotificationApplicationElement_v1();
};

class CHTTPNotificationSessionManagementElement_v1 final : public COptionalJSONSerializableObject {
public:
    CHTTPNotificationSessionManagementElement_v1();
};

class CHTTPNotificationResource : public COptionalJSONSerializableObject {
public:
    virtual etHTTPNotificationService GetServiceType() const = 0;
    virtual std::string GetService() const = 0;
    virtual std::string GetResource() const = 0;
};

class CHTTPNotificationResource_v1 final : public CHTTPNotificationResource {
public:
    // Only "application" set.
    CHTTPNotificationResource_v1();
    CHTTPNotificationResource_v1(etHTTPNotificationService eService, const std::string& sResource);

    etHTTPNotificationService GetServiceType() const override;
    std::string GetService() const override;
    std::string GetResource() const override;
};

class CHTTPNotificationError_v1;

class CHTTPNotificationResourceFailure : public CHTTPNotificationResource {
public:
    virtual std::shared_ptr<CHTTPNotificationError_v1> GetError() const = 0;
};

class CHTTPNotificationResourceFailure_v1 final : public CHTTPNotificationResourceFailure {
public:
    CHTTPNotificationResourceFailure_v1();

    etHTTPNotificationService GetServiceType() const override;
    std::string GetService() const override;
    std::string GetResource() const override;
    std::shared_ptr<CHTTPNotificationError_v1> GetError() const override;
};

// "results" of "subscribed" and "notified".
class CHTTPNotificationResultsElement_v1 final : public COptionalJSONSerializableObject {
public:
    CHTTPNotificationResultsElement_v1();
};

// ---- Messages ----

// The service's "error" message; also the "error" of a resource failure.
class CHTTPNotificationError_v1 final : public CHTTPNotificationError {
public:
    CHTTPNotificationError_v1();

    // Reads the members, then the category from "errorCode" and the message from "errorMsg".
    void FromJson(const Json::Value& value) override;
    std::uint32_t GetErrorCode() const override;
    std::string GetDisplayMessage() const override;

    static etHTTPErrorCategory CategoryForErrorCode(std::uint32_t unErrorCode);
};

class CHTTPNotificationDiscovery : public CHTTPNotificationChannelData {
public:
    // The services of the first application named "RMX"; empty when none.
    virtual std::vector<std::shared_ptr<CHTTPNotificationService>> GetServices() const = 0;
    virtual std::string GetCommandURL() const = 0;
    // Seconds.
    virtual COptional<std::uint32_t> GetPingDelay() const = 0;
};

class CHTTPNotificationDiscovery_v1 final : public CHTTPNotificationDiscovery {
public:
    CHTTPNotificationDiscovery_v1();

    etDataType GetDataType() const override { return eDATA_NOTIFICATION_DISCOVERY; }
    std::vector<std::shared_ptr<CHTTPNotificationService>> GetServices() const override;
    std::string GetCommandURL() const override;
    COptional<std::uint32_t> GetPingDelay() const override;
};

class CHTTPNotificationSubscribe : public CHTTPNotificationChannelRequest {
public:
    virtual void SetResources(const std::vector<std::shared_ptr<CHTTPNotificationResource>>& resources) = 0;
};

class CHTTPNotificationSubscribe_v1 final : public CHTTPNotificationSubscribe {
public:
    CHTTPNotificationSubscribe_v1(const std::string& sRequestId,
                                  const std::vector<std::shared_ptr<CHTTPNotificationResource>>& resources);

    etDataType GetDataType() const override { return eDATA_NOTIFICATION_SUBSCRIBE; }
    void SetResources(const std::vector<std::shared_ptr<CHTTPNotificationResource>>& resources) override;
};

// What "subscribed" and "notified" share: the results of a request.
class CHTTPNotificationResults : public CHTTPNotificationChannelResponse {
public:
    CHTTPNotificationResults();
    std::vector<std::shared_ptr<CHTTPNotificationResource>> GetSuccessful() const;
    std::vector<std::shared_ptr<CHTTPNotificationResourceFailure>> GetFailed() const;
};

class CHTTPNotificationSubscribed : public CHTTPNotificationResults {};

class CHTTPNotificationSubscribed_v1 final : public CHTTPNotificationSubscribed {
public:
    CHTTPNotificationSubscribed_v1();
    etDataType GetDataType() const override { return eDATA_NOTIFICATION_SUBSCRIBED; }
};

class CHTTPNotificationNotified : public CHTTPNotificationResults {};

class CHTTPNotificationNotified_v1 final : public CHTTPNotificationNotified {
public:
    CHTTPNotificationNotified_v1();
    etDataType GetDataType() const override { return eDATA_NOTIFICATION_NOTIFIED; }
};

class CHTTPNotificationNotification : public CHTTPNotificationChannelData {
public:
    virtual etHTTPNotificationService GetServiceType() const = 0;
    virtual std::string GetService() const = 0;
    virtual std::string GetResource() const = 0;
    // The contents when any of their members is set; otherwise empty.
    virtual std::shared_ptr<IHTTPNotificationContents> GetContents() const = 0;
    virtual void SetContents(const std::shared_ptr<IHTTPNotificationContents>& pContents) = 0;
};

class CHTTPNotificationNotification_v1 final : public CHTTPNotificationNotification {
public:
    // Received form: empty, filled by FromJson.
    CHTTPNotificationNotification_v1();
    // Sent form: "application" "RMX", the service and the resource, no contents, no version.
    CHTTPNotificationNotification_v1(etHTTPNotificationService eService, const std::string& sResource);

    etDataType GetDataType() const override { return eDATA_NOTIFICATION_NOTIFICATION; }
    // Reads the members, then the contents by service and version.
    void FromJson(const Json::Value& value) override;

    etHTTPNotificationService GetServiceType() const override;
    std::string GetService() const override;
    std::string GetResource() const override;
    std::shared_ptr<IHTTPNotificationContents> GetContents() const override;
    void SetContents(const std::shared_ptr<IHTTPNotificationContents>& pContents) override;
};

class CHTTPNotificationNotify : public CHTTPNotificationChannelRequest {
public:
    virtual void SetNotifications(const std::vector<std::shared_ptr<CHTTPNotificationNotification>>& notifications) = 0;
};

class CHTTPNotificationNotify_v1 final : public CHTTPNotificationNotify {
public:
    CHTTPNotificationNotify_v1(const std::string& sRequestId,
                               const std::vector<std::shared_ptr<CHTTPNotificationNotification>>& notifications);

    etDataType GetDataType() const override { return eDATA_NOTIFICATION_NOTIFY; }
    void SetNotifications(const std::vector<std::shared_ptr<CHTTPNotificationNotification>>& notifications) override;
};

// ---- Envelope ----

// The envelope member name of a message kind: "error", "subscribe", "subscribed",
// "notify", "notification", "notified", or "unknown".
std::string NotificationMessageTypeOf(IHTTPChannelData::etDataType eType);

// {"<type>": <body>}.
Json::Value WrapNotificationMessage(const IHTTPChannelData& message);

// The typed message of a received envelope: its first member names the type, the
// body's "version" (when a string) the version. Anything that is not an object
// reads as an empty one and gives an error message; never empty.
std::shared_ptr<CHTTPNotificationChannelData> UnwrapNotificationMessage(const Json::Value& envelope);

// ---- Telephony answers ----

// A "notify" carrying one telephony notification on the "calls" resource, with the
// request id "notifyTelephony<counter>/<operation>/<call id>".
std::shared_ptr<CHTTPNotificationNotify_v1> BuildTelephonyNotify(std::uint64_t ullCounter, const std::string& sCallsURL,
                                                                 const std::shared_ptr<IHTTPNotificationContents>& pContents,
                                                                 const std::string& sOperation, const std::string& sCallId);

// The operation and call id of a notify request id: the parts around its last two
// slashes. False when the id has fewer than two slashes.
bool SplitNotifyRequestId(const std::string& sRequestId, std::string& sOperation, std::string& sCallId);

}  // namespace vantorkit
