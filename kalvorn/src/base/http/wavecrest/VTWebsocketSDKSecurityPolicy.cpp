/*
 * Prepares a WebSocket's stream pair for TLS and passes the server's trust to a validator. Both
 * streams get the security level, while the SSL settings, the client identity and the policy's
 * limits go in through the output stream. One synchronous validator lives as long as the policy,
 * so a waiting evaluation can be cancelled from outside.
 */
#include "base/http/wavecrest/VTWebsocketSDKSecurityPolicy.h"

#include <utility>

#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/security/CertificateManager.h"
#include "base/security/SecurityStreamUtilsCoreFoundation.h"
#include "base/security/SynchronousCertificateValidator.h"
#include "base/security/VTCertificateLogger.h"

namespace vantorkit {

using platform::streams::kCFStreamPropertySocketSecurityLevel;
using platform::streams::kCFStreamSocketSecurityLevelTLSv1;

std::shared_ptr<VTWebsocketSDKSecurityPolicy> VTWebsocketSDKSecurityPolicy::initWithNativeSecurity(
    std::shared_ptr<ISecurityPolicy> securityPolicy, std::shared_ptr<ICoreFacilities> coreFacilities)
{
    return std::make_shared<VTWebsocketSDKSecurityPolicy>(std::move(securityPolicy), std::move(coreFacilities));
}

// The validator is built from the member because the parameter has already been moved from; this
// relies on m_pCoreFacilities being declared before m_pSynCertValidator.
VTWebsocketSDKSecurityPolicy::VTWebsocketSDKSecurityPolicy(std::shared_ptr<ISecurityPolicy> securityPolicy,
                                                           std::shared_ptr<ICoreFacilities> coreFacilities)
    : VTWCSecurityPolicy(false),
      m_pCppSecurityPolicy(std::move(securityPolicy)),
      m_pCoreFacilities(std::move(coreFacilities)),
      m_pSynCertValidator(std::make_shared<CSynchronousCertificateValidator>(m_pCoreFacilities))
{
}

VTWebsocketSDKSecurityPolicy::~VTWebsocketSDKSecurityPolicy() { cancelPendingCertificateValidation(); }

void VTWebsocketSDKSecurityPolicy::updateSecurityOptionsInInputStream(
    const std::shared_ptr<platform::streams::NSInputStream>& stream)
{
    if (stream) {
        stream->setProperty(std::string(kCFStreamSocketSecurityLevelTLSv1), kCFStreamPropertySocketSecurityLevel);
    }
}

void VTWebsocketSDKSecurityPolicy::updateSecurityOptionsInOutputStream(
    const std::shared_ptr<platform::streams::NSOutputStream>& stream)
{
    if (!stream) {
        return;
    }
    stream->setProperty(std::string(kCFStreamSocketSecurityLevelTLSv1), kCFStreamPropertySocketSecurityLevel);
    platform::streams::CSSLSettings settings;
    settings.validatesCertificateChain = false;
    const auto manager = m_pCoreFacilities ? m_pCoreFacilities->GetCertificateManager() : nullptr;
    if (manager) {
        if (const auto identity = manager->GetClientIdentityRef()) {
            const std::optional<CertificateArray> chain = manager->GetClientIdentityCertificateChain();
            VT_LOG_INFO << "[SECURITY] INFO -[VTWebsocketSDKSecurityPolicy updateSecurityOptionsInOutputStream:]"
                        << "Configuring client identity: " << CertificateChainLogItem(chain);
            // The identity takes the leaf's place.
            settings.identity = identity;
            // The leaf is skipped: a chain of leaf, intermediate and root leaves the last two in
            // certificateChain. A chain of one adds nothing.
            if (chain && chain->size() > 1) {
                settings.certificateChain.assign(chain->begin() + 1, chain->end());
            }
        }
    }
    stream->setProperty(settings, platform::streams::kCFStreamPropertySSLSettings);
    // The value is a variant: get_if gives null when it holds something other than an SSL context,
    // and the context itself may be null, so both are checked before use.
    const auto value = stream->propertyForKey(platform::streams::kCFStreamPropertySSLContext);
    // Without a policy the connection keeps the streams' defaults.
    const auto* context = std::get_if<platform::streams::SSLContextRef>(&value);
    if (context && *context && m_pCppSecurityPolicy) {
        SetSSLContextEnabledCiphers(context->get(), m_pCppSecurityPolicy);
        SetSSLContextMinimumProtocolVersion(context->get(), m_pCppSecurityPolicy);
    }
}

bool VTWebsocketSDKSecurityPolicy::evaluateServerTrust(const platform::security::TrustRef& trust,
                                                       const std::string& domain)
{
    // ValidateServerTrust is not given the host, so it has to be set on the validator first.
    m_pSynCertValidator->SetExpectedHost(domain, 0);
    return m_pSynCertValidator->ValidateServerTrust(trust, false);
}

// Called by this destructor and by the session wrapper's destructor, so it can run twice for one
// policy.
void VTWebsocketSDKSecurityPolicy::cancelPendingCertificateValidation()
{
    if (m_pSynCertValidator) {
        m_pSynCertValidator->Cancel();
    }
}

}  // namespace vantorkit
