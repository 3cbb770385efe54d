// The platform-neutral half of an HTTP session, on which requests are sent; its
// platform half sends each prepared request (PlatformSpecSend) and later calls one
// of the handlers on the event-loop thread. Sessions are made only by the core
// facilities and are always held by a shared pointer; the common session holds
// the core facilities, the credential provider and the cookie store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/Suspendable.h"
#include "base/http/CommonSession.h"

namespace vantorkit {

class CChannelError;
class CHTTPRequest;
class CHTTPResponse;
class CPowerManagement;
class ICoreFacilities;

// Progress of a response body.
struct CHTTPProgress {
    std::uint64_t m_nDataLen = 0;   // expected content length, 0 when unknown
    std::uint64_t m_nPosition = 0;  // bytes received so far
};

// The cancellable handle of a request.
class CHTTPTask : public std::enable_shared_from_this<CHTTPTask> {
public:
    virtual ~CHTTPTask() = default;
    // True when something was cancelled.
    virtual bool Cancel() = 0;
};

class CHTTPSession : public CCommonSession, public ISuspendable {
public:
    using ResponseHandler = std::function<void(const CHTTPResponse&)>;
    using ErrorHandler = std::function<void(const CChannelError&)>;
    using ProgressHandler = std::function<void(const CHTTPProgress&)>;

    // Both the core facilities and their power management are required (fatal otherwise).
    explicit CHTTPSession(const std::shared_ptr<ICoreFacilities>& coreFacilities);
    ~CHTTPSession() override;
    CHTTPSession(const CHTTPSession&) = delete;
    CHTTPSession& operator=(const CHTTPSession&) = delete;

    // Sends one prepared request; exactly one of the response and error handlers
    // runs later, on the event-loop thread. retry is set for a resend with new credentials.
    virtual std::shared_ptr<CHTTPTask> PlatformSpecSend(const CHTTPRequest& request, ResponseHandler onResponse,
                                                        ErrorHandler onError, ProgressHandler onProgress,
                                                        bool retry) = 0;

    const std::string& GetSessionName() const { return m_sName; }
    // Set by the core facilities right after construction.
    void SetSessionName(const std::string& name) { m_sName = name; }

private:
    std::string m_sName;
    std::shared_ptr<CPowerManagement> m_pPowerManagement;
};

}  // namespace vantorkit
