/*
 * Wraps one server-trust question in a requester, which supplies the details of the request and is
 * handed to the certificate manager as its receiver, then returns that requester to the caller.
 */
#include "base/http/platform/ServerTrustEvaluation.h"

#include <utility>

#include "base/http/platform/CoreFoundationCertificateRequester.h"
#include "base/security/CertificateManager.h"
#include "base/security/CertificateValidationRequest.h"

namespace vantorkit {

std::shared_ptr<CCoreFoundationCertificateRequester> EvaluateServerTrust(const std::shared_ptr<ICertificateManager>& manager,
                         const platform::urlsession::CProtectionSpace& protectionSpace,
                         bool overridePrivateTrustStore,
                         std::function<void(const CCertificateValidationResult&)> completion)
{
    const auto requester = CCoreFoundationCertificateRequester::Create(protectionSpace, std::move(completion));
    // Kept alive first: the manager may answer before ValidateCertificates returns.
    requester->KeepAlive();
    const CCertificateValidationRequest request(requester->GetServerTrust(), requester->GetServiceName(),
                                                requester->GetPeerHostName(), requester->GetPeerPort(),
                                                overridePrivateTrustStore ? 1 : 0, requester.get());
    // Must come before ValidateCertificates: an answer may arrive inside that call, and the
    // requester should know its manager and request id by then.
    requester->SetQuestion(manager, request.m_unRequestId);
    manager->ValidateCertificates(request);
    // The question may already be answered when the caller gets this.
    return requester;
}

}  // namespace vantorkit
