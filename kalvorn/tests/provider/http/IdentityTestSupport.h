// Listeners that record, as short texts, what an identity, its call sessions and
// a call provider report.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "provider/http/HTTPIdentityCallListener.h"
#include "provider/http/session/HTTPCallSession.h"
#include "provider/interface/call/CallProvider.h"
#include "provider/interface/common/Identity.h"

namespace vantorkit::test {

// Writes a fixed text per callback and drops the identity, server and failure details, so heard
// reads as a timeline for one identity. A test that needs to tell two identities apart needs a
// recorder on each.
class CRegistrationRecorder : public IIdentityRegistrationListener {
public:
    void OnRegistrationInProgress(const std::shared_ptr<CIdentity>&, const CSignalingServer&) override { Add("in progress"); }
    void OnRegistrationSuccessful(const std::shared_ptr<CIdentity>&, const CSignalingServer&) override { Add("registered"); }
    // Takes no server, unlike the callback above: one success is reported for a server, this one
    // for the identity as a whole. A registration with one server therefore leaves both
    // "registered" and "all registered".
    void OnAllRegistrationsSuccessful(const std::shared_ptr<CIdentity>&) override { Add("all registered"); }
    void OnRegistrationFailed(const std::shared_ptr<CIdentity>&, const CSignalingServer&,
                              const CIdentityRegistrationFailure&) override
    {
        Add("failed");
    }
    void OnAllRegistrationsFailed(const std::shared_ptr<CIdentity>&, bool) override { Add("all failed"); }
    void OnUnregistrationInProgress(const std::shared_ptr<CIdentity>&, const CSignalingServer&) override
    {
        Add("unregistering");
    }
    void OnUnregistrationSuccessful(const std::shared_ptr<CIdentity>&, const CSignalingServer&) override
    {
        Add("unregistered");
    }
    void OnUnregistrationFailed(const std::shared_ptr<CIdentity>&, const CSignalingServer&,
                                const CIdentityRegistrationFailure&) override
    {
        Add("unregistration failed");
    }
    void OnUnregistrationComplete(const std::shared_ptr<CIdentity>&) override { Add("unregistration complete"); }
    // Leaves no entry, so payloads cannot disturb a test that compares the whole of heard.
    void OnRegistrationResponsePayloadReceived(const std::shared_ptr<CIdentity>&, const SIPMessageBodyParts&,
                                               const CSignalingServer&) override
    {
    }
    void Add(const std::string& event) { heard.push_back(event); }
    // Not cleared by the recorder. A later step either compares the full history or skips what it
    // has already checked.
    std::vector<std::string> heard;
};

// "state <n>", "hold failed <code>", "failed <code>", "ended <reason>", "destroyed".
class CProviderCallRecorder : public IEmptyProviderCallListener {
public:
    void OnProviderCallHoldFailed(const ProviderCallPtr&, CallFailure failure) override
    {
        // The error is written as its number, so a value of 3 gives "hold failed 3". Renumbering
        // the enumeration changes the texts that tests compare.
        Add("hold failed " + std::to_string(failure.m_eError));
    }
    // The background task lock is ignored and not stored, so the recorder does not prolong its
    // life.
    void OnProviderCallEnded(const ProviderCallPtr&, etEndCallReason eReason,
                             const std::shared_ptr<CBackgroundTaskAutoLock>&) override
    {
        Add("ended " + std::to_string(eReason));
    }
    void OnProviderCallFailed(const ProviderCallPtr&, CallFailure failure) override
    {
        Add("failed " + std::to_string(failure.m_eError));
    }
    void OnProviderCallStateChanged(const ProviderCallPtr&, etProviderCallState eState) override
    {
        Add("state " + std::to_string(eState));
    }
    void OnProviderCallBeingDestroyed(const ProviderCallPtr&) override { Add("destroyed"); }

    // A recorder listening to the call.
    static std::shared_ptr<CProviderCallRecorder> On(const std::shared_ptr<CProviderCall>& call)
    {
        // Makes this exact type. A subclass with its own Add has to be created and added to the
        // call by hand.
        auto recorder = std::make_shared<CProviderCallRecorder>();
        call->AddListener(recorder);
        return recorder;
    }
    // Every event goes through here.
    virtual void Add(const std::string& event) { heard.push_back(event); }
    std::vector<std::string> heard;
};

// "created <call id>" and "start <call id>", with what came with them.
class CIdentityCallRecorder : public IHTTPIdentityCallListener {
public:
    void OnHTTPIdentityCallCreated(const std::shared_ptr<CHTTPIdentity>&, const std::shared_ptr<CHTTPCallSession>& session,
                                   void* context) override
    {
        heard.push_back("created " + session->GetCallId());
        // Only creations add a context, so the indexes of the two vectors drift apart once a start
        // is heard. After created c1, start c1, created c2, the second creation is heard[2] but
        // contexts[1].
        contexts.push_back(context);
    }
    void OnHTTPIdentityRequestToStartCall(const std::shared_ptr<CHTTPIdentity>&,
                                          const std::shared_ptr<CHTTPCallSession>& session, bool value) override
    {
        // The flag is part of the text, so a start with the wrong value fails the same comparison
        // as a missing start.
        heard.push_back("start " + session->GetCallId() + (value ? " true" : " false"));
    }
    std::vector<std::string> heard;
    std::vector<void*> contexts;
};

// "created <call id>" and "start <call id>", from a call provider.
class CCallProviderRecorder : public ICallProviderListener {
public:
    // Records the id of the provider call, not of a session; the call provider and identity
    // arguments are dropped.
    void OnCallProviderCallCreated(const std::shared_ptr<CCallProvider>&, const std::shared_ptr<CIdentity>&,
                                   const std::shared_ptr<CProviderCall>& call, void* context) override
    {
        heard.push_back("created " + call->GetCallId());
        // Kept as a bare pointer for comparing with what the test passed in; the recorder does not
        // dereference or free it.
        contexts.push_back(context);
    }
    void OnCallProviderRequestToStartCall(const std::shared_ptr<CCallProvider>&, const std::shared_ptr<CIdentity>&,
                                          const std::shared_ptr<CProviderCall>& call, bool value) override
    {
        heard.push_back("start " + call->GetCallId() + (value ? " true" : " false"));
    }
    // Holds creations and starts in order of arrival, while contexts below holds one entry per
    // creation.
    std::vector<std::string> heard;
    std::vector<void*> contexts;
};

}  // namespace vantorkit::test
