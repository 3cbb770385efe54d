#include "support/ScriptedHttpSession.h"

#include <utility>

#include "base/ICoreFacilities.h"

namespace vantorkit::test {

CScriptedStep CScriptedStep::Answer(std::uint16_t status, const CHTTPMessage::HeaderList& headers,
                                    HTTPRedirectionList redirections, std::shared_ptr<CProxyInfo> proxy)
{
    CScriptedStep step;
    step.response = CHTTPResponse(CHTTPMessage::eVERSION_1_1, nullptr, status, std::move(redirections));
    step.response.m_Headers = headers;
    if (proxy) {
        step.response.m_pProxyInfo = std::move(proxy);
    }
    return step;
}

CScriptedStep CScriptedStep::Fail(const CChannelError& error)
{
    CScriptedStep step;
    step.fails = true;
    step.error = error;
    return step;
}

std::string CSentRequest::Header(const std::string& name) const
{
    const auto found = request.m_Headers.find(name);
    return found == request.m_Headers.end() ? std::string() : found->second;
}

void CScriptedHttpSession::Script(const std::vector<CScriptedStep>& steps)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Steps.insert(m_Steps.end(), steps.begin(), steps.end());
}

std::vector<CSentRequest> CScriptedHttpSession::Sent() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Sent;
}

std::shared_ptr<CHTTPTask> CScriptedHttpSession::PlatformSpecSend(const CHTTPRequest& request,
                                                                  ResponseHandler onResponse, ErrorHandler onError,
                                                                  ProgressHandler, bool retry,
                                                                  std::shared_ptr<const void> owner)
{
    CScriptedStep step;
    bool answer = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Sent.push_back(CSentRequest{request, retry});
        if (!m_Steps.empty()) {
            step = std::move(m_Steps.front());
            m_Steps.pop_front();
            answer = true;
        }
    }
    if (answer) {
        if (step.response.m_sURL.empty()) {
            step.response.m_sURL = request.m_EndpointInfo.GetURL();
        }
        GetCoreFacilities()->PostEventLoopMethod([step, onResponse, onError, owner] {
            if (step.fails) {
                onError(step.error);
            } else {
                onResponse(step.response);
            }
        });
    }
    return std::make_shared<CScriptedHttpTask>();
}

PowerRequirementId CCountingPowerManagement::AddNetworkPowerRequirement(std::int32_t, const std::string&)
{
    ++m_Held;
    return m_NextId++;
}

void CCountingPowerManagement::RemoveNetworkPowerRequirement(PowerRequirementId) { --m_Held; }

}  // namespace vantorkit::test
