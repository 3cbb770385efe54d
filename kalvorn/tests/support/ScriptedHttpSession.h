// An HTTP session whose platform half plays a script: each platform send takes
// the next step (an answer or an error) and posts it to the core thread, as the
// real platform half does. Every prepared request is recorded with its retry flag.
// Also a power management that counts the network power requirements it holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/http/ChannelError.h"
#include "base/http/HttpRequest.h"
#include "base/http/HttpResponse.h"
#include "base/http/HttpSession.h"
#include "base/power/VTPowerManagement.h"

namespace vantorkit::test {

struct CScriptedStep {
    bool fails = false;
    CHTTPResponse response;
    CChannelError error;

    static CScriptedStep Answer(std::uint16_t status, const CHTTPMessage::HeaderList& headers = {},
                                HTTPRedirectionList redirections = {},
                                std::shared_ptr<CProxyInfo> proxy = nullptr);
    static CScriptedStep Fail(const CChannelError& error);
};

struct CSentRequest {
    CHTTPRequest request;
    bool retry = false;

    std::string Header(const std::string& name) const;
};

class CScriptedHttpTask : public CHTTPTask {
public:
    bool Cancel() override
    {
        cancelled = true;
        return true;
    }
    std::atomic<bool> cancelled{false};
};

class CScriptedHttpSession : public CHTTPSession {
public:
    using CHTTPSession::CHTTPSession;

    // Appended to the steps still to play. A send with no step left gets no answer.
    void Script(const std::vector<CScriptedStep>& steps);
    std::vector<CSentRequest> Sent() const;

    std::shared_ptr<CHTTPTask> PlatformSpecSend(const CHTTPRequest& request, ResponseHandler onResponse,
                                                ErrorHandler onError, ProgressHandler onProgress, bool retry,
                                                std::shared_ptr<const void> owner) override;
    void Suspend() override {}
    void Resume() override {}

private:
    mutable std::mutex m_Mutex;
    std::deque<CScriptedStep> m_Steps;
    std::vector<CSentRequest> m_Sent;
};

class CCountingPowerManagement : public VTPowerManagement {
public:
    PowerRequirementId AddNetworkPowerRequirement(std::int32_t kind, const std::string& reason) override;
    void RemoveNetworkPowerRequirement(PowerRequirementId requirement) override;
    std::int64_t HeldRequirements() const { return m_Held.load(); }

private:
    std::atomic<std::int64_t> m_Held{0};
    std::atomic<PowerRequirementId> m_NextId{1};
};

}  // namespace vantorkit::test
