// Stands in for the connection behind a request's or a transaction's liveness
// token: records what they send and deliver, keeps the call bookkeeping in plain
// maps, and runs timers on a loop whose clock the test moves. Every event also
// goes to one journal, so tests can check the order of sends and reports.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/ManualEventLoop.h"

#include "base/http/HttpSession.h"
#include "provider/http/connection/HTTPConnectionLock.h"
#include "provider/http/connection/HTTPCallListener.h"
#include "provider/http/connection/transaction/HTTPCallTransaction.h"
#include "provider/http/protocol/HTTPCall.h"
#include "provider/http/protocol/HTTPNotificationMessages.h"
#include "provider/http/protocol/HTTPTelephonyNotification.h"
#include "provider/http/protocol/HTTPConnectionRequest.h"
#include "provider/http/protocol/HTTPError.h"
#include "provider/http/protocol/HTTPResources.h"

namespace vantorkit::test {

// Counts cancellations instead of stopping anything, and reports success each time. The count lets
// a test tell one Cancel() from a repeated one.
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
    // The token is built around this object's address, so the fake has to stay where it was
    // created; a copy would carry the token of the original.
    CFakeConnectionOperations() : lock(std::make_shared<CHTTPConnectionLock>(this)) {}

    struct CallEntry {
        std::shared_ptr<CHTTPCallListeners> listeners;
        std::shared_ptr<CHTTPCallTransaction> transaction;
    };

    // Keeps the request and hands back a fresh task, but answers nothing: the test plays the
    // server by calling OnResponse() or OnChannelError() on the request. lastTask is replaced on
    // each call, so copy it before sending again if its cancel count matters.
    std::shared_ptr<CHTTPTask> Send(const std::shared_ptr<CHTTPConnectionRequest>& pRequest) override
    {
        sent.push_back(pRequest);
        lastTask = std::make_shared<CRecordingTask>();
        return lastTask;
    }
    void SetProxyInfo(const CProxyInfo& proxyInfo) override { events.push_back("SetProxyInfo " + proxyInfo.GetHost()); }
    // The document is kept as well as journalled, because BuildNotifyRequest() later takes the
    // calls URL from it.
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
    void OnTerminateSessionSuccessful(const std::shared_ptr<IHTTPChannelData>&) override
    {
        events.push_back("OnTerminateSessionSuccessful");
    }
    void OnTerminateSessionFailed(const std::shared_ptr<CHTTPError>& pError) override
    {
        Failed("OnTerminateSessionFailed", pError);
    }

    // An id that is already present keeps its first entry, since emplace() does not overwrite, yet
    // the journal gains a line for the second call too.
    void AddCallEntry(const std::string& sCallId, const std::shared_ptr<CHTTPCallListeners>& pListeners,
                      const std::shared_ptr<CHTTPCallTransaction>& pTransaction) override
    {
        events.push_back("AddCallEntry " + sCallId);
        callEntries.emplace(sCallId, CallEntry{pListeners, pTransaction});
    }
    // Journalled whether or not the id is known; erasing an unknown id changes nothing.
    void RemoveCallEntry(const std::string& sCallId) override
    {
        events.push_back("RemoveCallEntry " + sCallId);
        callEntries.erase(sCallId);
    }
    // Lets go of the transaction only; the entry and its listeners stay until RemoveCallEntry().
    void ResetCallTransaction(const std::string& sCallId) override
    {
        events.push_back("ResetCallTransaction " + sCallId);
        // Uses find() because operator[] would add an empty entry for an unknown id.
        const auto found = callEntries.find(sCallId);
        if (found != callEntries.end()) {
            found->second.transaction.reset();
        }
    }
    // Nothing in this class fills pending, so a test that relies on the removal puts the entry
    // there first.
    void RemovePendingTransaction(std::uint64_t ullPendingId) override
    {
        events.push_back("RemovePendingTransaction " + std::to_string(ullPendingId));
        pending.erase(ullPendingId);
    }
    std::shared_ptr<CHTTPTelephonyNotification> FindArrivingTelephonyRequest(const std::string& sCallId) override
    {
        const auto found = arriving.find(sCallId);
        return found == arriving.end() ? nullptr : found->second;
    }
    void RemoveArrivingTelephonyRequest(const std::string& sCallId) override { arriving.erase(sCallId); }
    // Journals the call id and leaves the arriving map alone. The notification must not be null,
    // as its id is read here.
    void SetArrivingTelephonyTransaction(const std::shared_ptr<CHTTPTelephonyNotification>& pNotification) override
    {
        events.push_back("SetArrivingTelephonyTransaction " + pNotification->GetCallId());
    }
    std::shared_ptr<CHTTPTelephonyNotification_v1> CreateTelephonyNotification() override
    {
        return CHTTPTelephonyNotification_v1::Create();
    }
    std::shared_ptr<CHTTPNotificationNotify> BuildNotifyRequest(
        const std::shared_ptr<CHTTPTelephonyNotification>& pContents, const std::string& sOperation,
        const std::string& sCallId) override
    {
        // The counter is raised before use, so the first notify is built with 1. The URL stays
        // empty until resources are set.
        return BuildTelephonyNotify(++notifyCounter, resources ? resources->GetCallsURL() : "", pContents, sOperation,
                                    sCallId);
    }
    // The notify is recorded even when sendNotificationResult is false, so a test of a refused
    // send can still look at what was offered.
    bool SendNotification(const std::shared_ptr<CHTTPNotificationNotify>& pNotify) override
    {
        notifies.push_back(pNotify);
        events.push_back("SendNotification " + pNotify->GetRequestId());
        return sendNotificationResult;
    }
    std::shared_ptr<ICoreFacilities> GetCoreFacilities() const override { return facilities; }
    std::uint32_t GetCallResponseTimeout() const override { return callResponseTimeoutMs; }
    std::shared_ptr<CHTTPResources> GetResources() const override { return resources; }

    // The telephony contents of the last notify sent.
    std::shared_ptr<CHTTPTelephonyNotification> LastNotifyContents() const
    {
        if (notifies.empty()) {
            return nullptr;
        }
        // Reads the contents back out of the finished JSON envelope into a new document, so a test
        // sees what was written and not the object given to BuildNotifyRequest(). Only the first
        // notification in the envelope is looked at.
        Json::Value envelope = WrapNotificationMessage(*notifies.back());
        auto pContents = CHTTPTelephonyNotification_v1::Create();
        pContents->FromJson(envelope["notify"]["notifications"][0]["contents"]);
        return pContents;
    }
    std::uint64_t NowMs() const { return loop->GetCurrentTimeMs(); }

    std::shared_ptr<CManualEventLoop> loop = std::make_shared<CManualEventLoop>();
    // Has to be declared after loop: members are initialised in declaration order, and this one
    // takes loop as its argument.
    std::shared_ptr<CLoopFacilities> facilities = std::make_shared<CLoopFacilities>(loop);
    HTTPConnectionLockPtr lock;
    std::map<std::string, CallEntry> callEntries;
    std::map<std::uint64_t, std::shared_ptr<CHTTPCallTransaction>> pending;
    std::map<std::string, std::shared_ptr<CHTTPTelephonyNotification>> arriving;
    std::vector<std::shared_ptr<CHTTPNotificationNotify>> notifies;
    std::uint64_t notifyCounter = 0;
    bool sendNotificationResult = true;
    std::uint32_t callResponseTimeoutMs = 33000;
    std::vector<std::shared_ptr<CHTTPConnectionRequest>> sent;
    std::shared_ptr<CRecordingTask> lastTask;
    // Send() and the arriving lookups add no line here, so an empty journal does not mean that
    // nothing was sent.
    std::vector<std::string> events;
    // Holds the latest failure and is not cleared by a later success, so start from a new fake or
    // check it together with events.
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
    // An empty body text means no body at all: the response gets a null stream, not a stream of
    // length zero.
    CHTTPResponse response(CHTTPMessage::eVERSION_1_1, body.empty() ? nullptr : std::make_shared<CMemoryIOStream>(body),
                           status, {});
    // In the same way, an empty content type leaves the header out instead of adding one without a
    // value.
    if (!contentType.empty()) {
        response.AddHeader(kHTTPHeaderContentType, contentType);
    }
    return response;
}

}  // namespace vantorkit::test
