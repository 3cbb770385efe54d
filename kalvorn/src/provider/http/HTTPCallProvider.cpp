/*
 * Joins the signalling engine's HTTP identities to the call provider's listeners. The engine's
 * reports fill and empty m_Identities, and the provider listens to each identity in that set.
 * Calls go down through the identity named in the creation record, and the identities' events come
 * back up with this provider added as their source. Create() is the way in, because the engine
 * registration needs a shared pointer that exists only after construction.
 */
#include "provider/http/HTTPCallProvider.h"

#include "base/Log.h"
#include "provider/http/HTTPIdentity.h"
#include "provider/http/HTTPProvider.h"

namespace vantorkit {
namespace {

// Runs the completion on the caller's stack, before the Process call returns, and hands back the
// same message and context so that the caller can match the answer to its request.
template <class Message>
void RefusePushMessage(const char* sLogLine, const std::shared_ptr<Message>& message,
                       const CCallProvider::PushCompletion<Message>& completion, void* context)
{
    VT_LOG_ERROR << sLogLine;
    // An empty completion throws std::bad_function_call, as the caller must give one.
    completion(message,
               std::make_shared<CPushNotificationProcessingResult>(CPushNotificationProcessingResult::kFailed, false),
               context);
}

}  // namespace

std::shared_ptr<CHTTPCallProvider> CHTTPCallProvider::Create(const std::shared_ptr<CHTTPProvider>& engine)
{
    auto provider = std::make_shared<CHTTPCallProvider>(engine);
    if (engine) {
        // The provider holds the engine strongly through m_pEngine and gives it only a weak
        // pointer to itself, so this registration makes no ownership cycle. With a null engine the
        // provider is still returned, but nothing registers it to hear of identities.
        engine->AddListener(std::weak_ptr<ISignalingEngineListener>(provider));
    }
    return provider;
}

CHTTPCallProvider::CHTTPCallProvider(std::shared_ptr<CHTTPProvider> engine) : m_pEngine(std::move(engine))
{
    VT_LOG_DEBUG << "CHTTPCallProvider::CHTTPCallProvider()";
}

CHTTPCallProvider::~CHTTPCallProvider() { VT_LOG_DEBUG << "CHTTPCallProvider::~CHTTPCallProvider()"; }

std::shared_ptr<CProviderCall> CHTTPCallProvider::CreateCall(const CProviderCallCreationInfo& info)
{
    VT_LOG_DEBUG << "CHTTPCallProvider::CreateCall()";
    // The cast gives null both for a missing identity and for one of another provider, so one test
    // covers the two cases.
    const auto identity = std::dynamic_pointer_cast<CHTTPIdentity>(info.identity);
    if (!identity) {
        return nullptr;
    }
    const CProviderCallCreationInfo copy = info;
    return identity->CreateSession(copy);
}

void CHTTPCallProvider::ProcessIncomingCallPushNotificationMessage(
    const std::shared_ptr<IIncomingCallPushNotificationMessage>& message, const std::shared_ptr<CIdentity>&,
    const PushCompletion<IIncomingCallPushNotificationMessage>& completion, void* context)
{
    RefusePushMessage("CHTTPCallProvider::ProcessIncomingCallPushNotificationMessage(): Not supported.", message,
                      completion, context);
}

void CHTTPCallProvider::ProcessIncomingBLACallPushNotificationMessage(
    const std::shared_ptr<IIncomingBLACallPushNotificationMessage>& message, const std::shared_ptr<CIdentity>&,
    const PushCompletion<IIncomingBLACallPushNotificationMessage>& completion, void* context)
{
    RefusePushMessage("CHTTPCallProvider::ProcessIncomingBLACallPushNotificationMessage(): Not supported.", message,
                      completion, context);
}

void CHTTPCallProvider::RequestToStartCall(const std::shared_ptr<CProviderCall>& call, bool value)
{
    VT_LOG_DEBUG << "CHTTPCallProvider::RequestToStartCall()";
    // Iterates over a copy, since holding or ending calls may lead back to
    // OnSignalingEngineIdentityRemoved(), which erases from m_Identities. The copy keeps the
    // iterators valid and the identities alive until the loop ends.
    const std::set<std::shared_ptr<CHTTPIdentity>> identities = m_Identities;
    for (const std::shared_ptr<CHTTPIdentity>& identity : identities) {
        identity->RequestToStartCall(call, value);
    }
}

// Leaves the identities and the listener registrations as they are; an identity leaves
// m_Identities only when the engine reports its removal.
void CHTTPCallProvider::Shutdown(const ShutdownCompletion& completion) { completion(); }

// Reached from within CHTTPIdentity::CreateSession(), so for a call made by CreateCall() the
// listeners hear of the session before the caller has it in hand.
void CHTTPCallProvider::OnHTTPIdentityCallCreated(const std::shared_ptr<CHTTPIdentity>& identity,
                                                  const std::shared_ptr<CHTTPCallSession>& session, void* context)
{
    VT_LOG_DEBUG << "CHTTPCallProvider::OnHTTPIdentityCallCreated()";
    const std::shared_ptr<CCallProvider> self = shared_from_this();
    NotifyLiveListeners(
        [&](ICallProviderListener& listener) { listener.OnCallProviderCallCreated(self, identity, session, context); });
}

void CHTTPCallProvider::OnHTTPIdentityRequestToStartCall(const std::shared_ptr<CHTTPIdentity>& identity,
                                                         const std::shared_ptr<CHTTPCallSession>& session, bool value)
{
    VT_LOG_DEBUG << "CHTTPCallProvider::OnHTTPIdentityRequestToStartCall()";
    const std::shared_ptr<CCallProvider> self = shared_from_this();
    NotifyLiveListeners([&](ICallProviderListener& listener) {
        listener.OnCallProviderRequestToStartCall(self, identity, session, value);
    });
}

void CHTTPCallProvider::OnSignalingEngineIdentityCreated(const std::shared_ptr<CSignalingEngine>&,
                                                         const std::shared_ptr<CIdentity>& identity)
{
    VT_LOG_DEBUG << "CHTTPCallProvider::OnSignalingEngineIdentityCreated()";
    const auto httpIdentity = std::dynamic_pointer_cast<CHTTPIdentity>(identity);
    // A second report of the same identity makes insert() return false, so AddListener() runs once
    // and call events are not delivered twice.
    if (httpIdentity && m_Identities.insert(httpIdentity).second) {
        httpIdentity->AddListener(std::weak_ptr<IHTTPIdentityCallListener>(shared_from_this()));
    }
}

void CHTTPCallProvider::OnSignalingEngineIdentityRemoved(const std::shared_ptr<CSignalingEngine>&,
                                                         const std::shared_ptr<CIdentity>& identity, bool)
{
    VT_LOG_DEBUG << "CHTTPCallProvider::OnSignalingEngineIdentityRemoved()";
    if (const auto httpIdentity = std::dynamic_pointer_cast<CHTTPIdentity>(identity)) {
        // The local pointer keeps the identity alive through both steps, even if the set held the
        // last other reference.
        httpIdentity->RemoveListener(std::weak_ptr<IHTTPIdentityCallListener>(shared_from_this()));
        m_Identities.erase(httpIdentity);
    }
}

}  // namespace vantorkit
