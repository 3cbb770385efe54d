/*
 * Gives channel messages their version field and requests and responses their request id field,
 * each declared by the constructor of its class. Derived messages need only set the values.
 */
#include "provider/http/protocol/HTTPNotificationChannelData.h"

#include "base/Log.h"
#include "provider/http/protocol/HTTPJSONKeys.h"

namespace vantorkit {

CHTTPNotificationChannelData::CHTTPNotificationChannelData()
{
    AddStringField(httpkeys::kVersion);
}

std::string CHTTPNotificationChannelData::GetVersion() const
{
    return GetStringField(httpkeys::kVersion).ValueOr("");
}

CHTTPNotificationChannelRequest::CHTTPNotificationChannelRequest()
{
    AddStringField(httpkeys::kRequestId);
}

std::string CHTTPNotificationChannelRequest::GetRequestId() const
{
    return GetStringField(httpkeys::kRequestId).ValueOr("");
}

// The request id is copied before the handler runs, so the handler gets the id as it was at the
// time-out. Without a handler the time-out is only logged. The request keeps its handler, so a
// second call would report again.
void CHTTPNotificationChannelRequest::OnRequestTimeout()
{
    const std::string sRequestId = GetRequestId();
    VT_LOG_ERROR << "CHTTPNotificationChannelRequest::OnRequestTimeout(): Request Id: " << sRequestId;
    if (m_TimeoutHandler) {
        m_TimeoutHandler(sRequestId, std::make_shared<CHTTPNotificationError>(CHTTPError::TIMEOUT,
                                                                              "Notification request timed out."));
    }
}

CHTTPNotificationChannelResponse::CHTTPNotificationChannelResponse()
{
    AddStringField(httpkeys::kRequestId);
}

std::string CHTTPNotificationChannelResponse::GetRequestId() const
{
    return GetStringField(httpkeys::kRequestId).ValueOr("");
}

}  // namespace vantorkit
