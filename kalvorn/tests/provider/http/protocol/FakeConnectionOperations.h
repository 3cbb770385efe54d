// Stands in for the connection behind a request's liveness token: records what
// the requests send and deliver.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/http/HttpSession.h"
#include "provider/http/connection/HTTPConnectionLock.h"
#include "provider/http/protocol/HTTPCall.h"
#include "provider/http/protocol/HTTPConnectionRequest.h"
#include "provider/http/protocol/HTTPError.h"
#include "provider/http/protocol/HTTPResources.h"

namespace vantorkit::test {

class CRecordingTask : public CHTTPTask {
public:
    bool Cancel() override
    {
        ++cancels;
        return true;
    }
    int cancels = 0;
};

class CFakeConnectionOperations : public IHTTPConnectionOperations {
public:
    CFakeConnectionOperations() : lock(std::make_shared<CHTTPConnectionLock>(this)) {}

    std::shared_ptr<CHTTPTask> Send(const std::shared_ptr<CHTTPConnectionRequest>& pRequest) override
    {
        sent.push_back(pRequest);
        lastTask = std::make_shared<CRecordingTask>();
        return lastTask;
    }
    void SetProxyInfo(const CProxyInfo& proxyInfo) override { events.push_back("SetProxyInfo " + proxyInfo.GetHost()); }
    void OnResourceDiscoverySuccessful(const std::shared_ptr<CHTTPResources>& pResources) override
    {
        resources = pResources;
        events.push_back("OnResourceDiscoverySuccessful");
    }
    void OnResourceDiscoveryFailed(const std::shared_ptr<CHTTPError>& pError) override
    {
        Failed("OnResourceDiscoveryFailed", pError);
    }
    void OnCallsServiceActivationSuccessful() override { events.push_back("OnCallsServiceActivationSuccessful"); }
    void OnCallsServiceActivationFailed(const std::shared_ptr<CHTTPError>& pError) override
    {
        Failed("OnCallsServiceActivationFailed", pError);
    }
    void OnGetCallsSuccessful(const std::shared_ptr<CHTTPCalls>& pCalls) override
    {
        calls = pCalls;
        events.push_back("OnGetCallsSuccessful");
    }
    void OnGetCallsFailed(const std::shared_ptr<CHTTPError>& pError) override { Failed("OnGetCallsFailed", pError); }
    void OnSessionRefreshSuccessful() override { events.push_back("OnSessionRefreshSuccessful"); }
    void OnSessionRefreshFailed(const std::shared_ptr<CHTTPError>& pError) override
    {
        Failed("OnSessionRefreshFailed", pError);
    }

    HTTPConnectionLockPtr lock;
    std::vector<std::shared_ptr<CHTTPConnectionRequest>> sent;
    std::shared_ptr<CRecordingTask> lastTask;
    std::vector<std::string> events;
    std::shared_ptr<CHTTPError> lastError;
    std::shared_ptr<CHTTPResources> resources;
    std::shared_ptr<CHTTPCalls> calls;

private:
    void Failed(const std::string& name, const std::shared_ptr<CHTTPError>& pError)
    {
        lastError = pError;
        events.push_back(name);
    }
};

inline CHTTPResponse MakeResponse(std::uint16_t status, const std::string& contentType, const std::string& body)
{
    CHTTPResponse response(CHTTPMessage::eVERSION_1_1, body.empty() ? nullptr : std::make_shared<CMemoryIOStream>(body),
                           status, {});
    if (!contentType.empty()) {
        response.AddHeader(kHTTPHeaderContentType, contentType);
    }
    return response;
}

}  // namespace vantorkit::test
