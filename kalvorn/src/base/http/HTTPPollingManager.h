// The HTTP sessions of one polling channel: one on which it sends its commands
// and one on which it keeps a long poll open. The single manager uses one
// session for both; the dual manager two that share one cookie store, so that a
// long poll never waits behind a command. Created and used on the core thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/Suspendable.h"

namespace vantorkit {

class CHTTPSession;
class ICoreFacilities;
class ICredentialProvider;
class IHTTPCookieStore;

class IHTTPPollingManager : public ISuspendable {
public:
    ~IHTTPPollingManager() override = default;
    virtual std::shared_ptr<CHTTPSession> GetSendingSession() = 0;
    virtual std::shared_ptr<CHTTPSession> GetPollingSession() = 0;
    virtual void SetCredentialProvider(const std::shared_ptr<ICredentialProvider>& provider) = 0;
    virtual void SetCookieStore(const std::shared_ptr<IHTTPCookieStore>& store) = 0;
};

class CHTTPPollingManagerFactory {
public:
    enum PollingModel : std::int32_t {
        eSINGLE = 0,
        eDUAL = 1,
    };
    // Empty for any other model. preemptiveAuthentication goes to every session made.
    static std::shared_ptr<IHTTPPollingManager> CreatePollingManager(
        const std::shared_ptr<ICoreFacilities>& coreFacilities, const std::string& sessionName,
        std::int32_t pollingModel, bool preemptiveAuthentication);
};

}  // namespace vantorkit
