// The bases of every notification-channel message: the message itself (with
// its "version"), the requests the client sends (with a request id and a
// time-out handler), the service's responses to them, and the channel error.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "provider/http/protocol/HTTPChannelData.h"
#include "provider/http/protocol/HTTPError.h"

namespace vantorkit {

class CHTTPNotificationError;

class CHTTPNotificationChannelData : public IHTTPChannelData {
public:
    CHTTPNotificationChannelData();

    // "version", or the empty text when unset.
    std::string GetVersion() const;
    virtual bool IsRequest() const { return false; }
    virtual bool IsResponse() const { return false; }
};

using HTTPNotificationChannelDataPtr = std::shared_ptr<CHTTPNotificationChannelData>;

class CHTTPNotificationChannelRequest : public CHTTPNotificationChannelData {
public:
    using TimeoutHandler = std::function<void(const std::string& sRequestId,
                                              const std::shared_ptr<CHTTPNotificationError>& pError)>;

    CHTTPNotificationChannelRequest();

    bool IsRequest() const override { return true; }
    // "requestId", or the empty text when unset.
    std::string GetRequestId() const;
    void SetTimeoutHandler(TimeoutHandler handler) { m_TimeoutHandler = std::move(handler); }
    // Logs the time-out and hands the handler a TIMEOUT error "Notification request timed out.".
    virtual void OnRequestTimeout();

private:
    TimeoutHandler m_TimeoutHandler;
};

class CHTTPNotificationChannelResponse : public CHTTPNotificationChannelData {
public:
    CHTTPNotificationChannelResponse();

    bool IsResponse() const override { return true; }
    // "requestId", or the empty text when unset.
    std::string GetRequestId() const;
};

// A channel message that is an error: made by the system for local channel
// failures, and the base of the service's "error" message.
class CHTTPNotificationError : public CHTTPNotificationChannelData, public CHTTPError {
public:
    CHTTPNotificationError() = default;
    CHTTPNotificationError(etHTTPErrorCategory eCategory, std::string sMessage)
        : CHTTPError(eCategory, std::move(sMessage))
    {
    }

    etDataType GetDataType() const override { return eDATA_NOTIFICATION_ERROR; }
};

}  // namespace vantorkit
