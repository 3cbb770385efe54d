/*
 * Puts the same two TLS properties on the stream it is handed and answers the question of trust
 * with no. The input and output variants both go through the virtual
 * updateSecurityOptionsInStream, so a subclass that overrides it changes both directions at once.
 * The validation flag is fixed at construction and read when the SSL settings are built.
 */
#include "base/http/wavecrest/WCSecurityPolicy.h"

#include <stdexcept>

#include "base/Log.h"

namespace vantorkit {

std::shared_ptr<VTWCSecurityPolicy> VTWCSecurityPolicy::defaultPolicy()
{
    return std::make_shared<VTWCSecurityPolicy>(true);
}

std::shared_ptr<VTWCSecurityPolicy> VTWCSecurityPolicy::pinnningPolicyWithCertificates(
    const std::vector<platform::security::CertificateRef>&)
{
    // The list is not looked at, so an empty one throws as well.
    throw std::invalid_argument(kVTWCPinningRefusal);
}

VTWCSecurityPolicy::VTWCSecurityPolicy(bool certificateChainValidationEnabled)
    : m_bCertificateChainValidationEnabled(certificateChainValidationEnabled)
{
}

void VTWCSecurityPolicy::updateSecurityOptionsInStream(const std::shared_ptr<platform::streams::NSStream>& stream)
{
    // A null stream is skipped, so nothing is set and no error is raised.
    if (!stream) {
        return;
    }
    stream->setProperty(std::string(platform::streams::kCFStreamSocketSecurityLevelTLSv1_2),
                        platform::streams::kCFStreamPropertySocketSecurityLevel);
    platform::streams::CSSLSettings settings;
    settings.validatesCertificateChain = m_bCertificateChainValidationEnabled;
    stream->setProperty(settings, platform::streams::kCFStreamPropertySSLSettings);
}

void VTWCSecurityPolicy::updateSecurityOptionsInInputStream(
    const std::shared_ptr<platform::streams::NSInputStream>& stream)
{
    updateSecurityOptionsInStream(stream);
}

void VTWCSecurityPolicy::updateSecurityOptionsInOutputStream(
    const std::shared_ptr<platform::streams::NSOutputStream>& stream)
{
    updateSecurityOptionsInStream(stream);
}

bool VTWCSecurityPolicy::evaluateServerTrust(const platform::security::TrustRef&, const std::string& domain)
{
    // The log line tells this built-in refusal apart from one that an overriding subclass decided.
    VT_LOG_WARNING << "[SECURITY] WARN VTWCSecurityPolicy::evaluateServerTrust(): no stream security policy judges "
                   << domain << "; the server is not trusted";
    return false;
}

}  // namespace vantorkit
