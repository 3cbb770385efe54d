/*
 * Each callback first locks the weak reference into a local, so the host's provider stays alive
 * during the call into it, and tests the slot, because calling an empty std::function throws. A
 * challenge takes one of two paths, through the host's handler or straight to a refusal, and both
 * end in OnCredentialRetrieved if the requester can still be locked. Cancellation and acceptance
 * are plain notices, dropped silently when the provider or its slot is absent.
 */
#include "bindings/objc/internal/VTCredentialProviderWrapper.h"

#include "base/Log.h"
#include "base/http/Credential.h"
#include "base/http/CredentialRequester.h"
#include "bindings/objc/VTChallengeImpl.h"
#include "bindings/objc/VTUserCredentialImpl.h"
#include "kalvorn/VTCredentialProvider.h"
#include "platform/foundation/AssertionHandler.h"

namespace vantorkit::objc {

CCredentialProviderWrapper::CCredentialProviderWrapper(const std::shared_ptr<VTCredentialProvider>& credentialProvider)
    : m_pCredentialProvider(credentialProvider)
{
    // If the assertion handler returns, the object still exists with an empty reference, and each
    // challenge then takes the refusal path.
    if (!credentialProvider) {
        platform::foundation::AssertionHandler::handleFailure(
            "CCredentialProviderWrapper::CCredentialProviderWrapper",
            "bindings/objc/internal/VTCredentialProviderWrapper", 17,
            "Invalid parameter not satisfying: credentialProvider != nil");
    }
}

void CCredentialProviderWrapper::OnAuthenticationChallenge(const std::shared_ptr<CCredentialChallengeRequest>& request)
{
    if (!request) {
        return;
    }
    const std::shared_ptr<VTCredentialProvider> provider = m_pCredentialProvider.lock();
    if (provider && provider->credentialProviderDidReceiveChallenge_completionHandler) {
        // The handler keeps the request until the host answers, on any thread, at any time.
        provider->credentialProviderDidReceiveChallenge_completionHandler(
            VTChallenge::Impl::initWithNativeChallenge(request.get()),
            [request](std::shared_ptr<VTUserCredential> credential) {
                // A null credential from the host is passed on as a null native one, the same
                // value the refusal path sends.
                const std::shared_ptr<ICredential> native =
                    credential ? VTUserCredential::Impl::nativeCredential(*credential) : nullptr;
                // The requester is locked when the answer arrives, not when the question is asked:
                // the captured request alone does not keep it alive, and a late answer may find it
                // gone.
                if (const std::shared_ptr<ICredentialRequester> requester = request->GetWeakRequester().lock()) {
                    requester->OnCredentialRetrieved(request, native);
                } else {
                    VT_LOG_ERROR << "CCredentialProviderWrapper::OnAuthenticationChallenge - Requester cannot be "
                                    "identified.";
                }
            });
        return;
    }
    VT_LOG_ERROR << "CCredentialProviderWrapper::OnAuthenticationChallenge - Provider does not respond to "
                    "credentialProviderDidReceiveChallenge";
    // Reached when the provider is gone or its slot is empty. No handler will ever answer in this
    // case, so the requester gets its null credential here, before the method returns.
    if (const std::shared_ptr<ICredentialRequester> requester = request->GetWeakRequester().lock()) {
        requester->OnCredentialRetrieved(request, nullptr);
    } else {
        VT_LOG_ERROR << "CCredentialProviderWrapper::OnAuthenticationChallenge : Requester is not valid. Cannot "
                        "reply with credential.";
    }
}

void CCredentialProviderWrapper::OnAuthenticationChallengeCancelled(const CChallenge& challenge)
{
    const std::shared_ptr<VTCredentialProvider> provider = m_pCredentialProvider.lock();
    if (provider && provider->credentialProviderDidReceiveChallengeCancelled) {
        provider->credentialProviderDidReceiveChallengeCancelled(
            VTChallenge::Impl::initWithNativeChallenge(&challenge));
    }
}

void CCredentialProviderWrapper::OnCredentialAccepted(const CChallenge& challenge)
{
    const std::shared_ptr<VTCredentialProvider> provider = m_pCredentialProvider.lock();
    if (provider && provider->credentialProviderDidReceiveCredentialAccepted) {
        provider->credentialProviderDidReceiveCredentialAccepted(
            VTChallenge::Impl::initWithNativeChallenge(&challenge));
    }
}

bool CCredentialProviderWrapper::SupportsPreEmptiveChallenge()
{
    const std::shared_ptr<VTCredentialProvider> provider = m_pCredentialProvider.lock();
    // The order of the tests matters: the slot is read only from a live provider and called only
    // when filled.
    return provider && provider->supportsPreEmptiveChallenge && provider->supportsPreEmptiveChallenge();
}

std::shared_ptr<ICredentialProvider> MakeNativeCredentialProvider(
    const std::shared_ptr<VTCredentialProvider>& credentialProvider)
{
    // A null provider stops here, so the constructor's assertion concerns only code that builds
    // the wrapper directly.
    if (!credentialProvider) {
        return nullptr;
    }
    return std::make_shared<CCredentialProviderWrapper>(credentialProvider);
}

}  // namespace vantorkit::objc
