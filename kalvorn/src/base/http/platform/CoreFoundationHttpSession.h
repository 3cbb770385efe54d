// The HTTP session on the platform's URL session. Until the URL session is built
// on libcurl the session has none, so every request ends with the error of a
// suspended session, posted to the event-loop thread.
#pragma once

#include <memory>

#include "base/http/HttpSession.h"

namespace vantorkit {

// The handle of one platform data task; absent when the send failed before one existed.
class CCoreFoundationHttpTask : public CHTTPTask {
public:
    // True when a cancellation was started, or there was no platform task.
    bool Cancel() override;
};

class CCoreFoundationHttpSession : public CHTTPSession {
public:
    explicit CCoreFoundationHttpSession(const std::shared_ptr<ICoreFacilities>& coreFacilities);
    ~CCoreFoundationHttpSession() override;

    std::shared_ptr<CHTTPTask> PlatformSpecSend(const CHTTPRequest& request, ResponseHandler onResponse,
                                                ErrorHandler onError, ProgressHandler onProgress,
                                                bool retry) override;

    // Drops the URL session; Resume builds a new one.
    void Suspend() override;
    void Resume() override;
};

}  // namespace vantorkit
