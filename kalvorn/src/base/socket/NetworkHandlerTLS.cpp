// The security side of CNetworkHandler: connection parameters for TCP and TLS,
// the TLS options the security policy asks for, and the check of the peer's
// certificate chain by the certificate manager.
#include <cerrno>

#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/StringUtils.h"
#include "base/SystemServices.h"
#include "base/security/CertificateManager.h"
#include "base/security/SecurityPolicy.h"
#include "base/security/SecurityStreamUtilsCoreFoundation.h"
#include "base/security/VTCertificateLogger.h"
#include "base/socket/NetworkHandler.h"

namespace vantorkit {

// The handler is passed in because the verify block has no this to log once the handler is gone.
// NH_LOG below covers the ordinary case of a member function.
#define NH_LOG_FOR(level, handler, operation)                                                                      \
    VT_LOG(level) << "CNetworkHandler::" << operation << "[" << static_cast<const void*>(handler) << "]:" << __LINE__ \
                  << " "
#define NH_LOG(level, operation) NH_LOG_FOR(level, this, operation)

namespace {

// The suites the platform offers, by IANA number.
constexpr std::uint16_t kSupportedCipherSuites[] = {
    0x000A, 0x002F, 0x0035, 0x003C, 0x003D, 0x009C, 0x009D, 0x1301, 0x1302, 0x1303, 0xC008, 0xC009, 0xC00A,
    0xC012, 0xC013, 0xC014, 0xC023, 0xC024, 0xC027, 0xC028, 0xC02B, 0xC02C, 0xC02F, 0xC030, 0xCCA8, 0xCCA9,
};

bool IsSupportedCipherSuite(std::uint16_t suite)
{
    for (const std::uint16_t supported : kSupportedCipherSuites) {
        if (supported == suite) {
            return true;
        }
    }
    return false;
}

// Four failures keep a socket error of their own and the others are reported as an untrusted
// server. The default branch would also turn a trusted result into an error, so call this for
// failed results, as OnCertificateValidationResult does.
std::uint32_t SocketErrorForValidation(etCertificateValidationResult result)
{
    switch (result) {
        case eCERT_VALIDATION_ERR_REVOKED:
            return eSOCKET_ERROR_SERVER_CERTIFICATE_CHAIN_REVOKED;
        case eCERT_VALIDATION_ERR_INVALID_SERVICE_DOMAIN_IDENTITY:
            return eSOCKET_ERROR_INVALID_SERVICE_DOMAIN_IDENTITY;
        case eCERT_VALIDATION_ERR_INVALID_SERVER_IDENTITY:
            return eSOCKET_ERROR_INVALID_SERVER_IDENTITY;
        case eCERT_VALIDATION_ERR_PRIVATE_TRUST_STORE_ERROR:
            return eSOCKET_ERROR_PRIVATE_TRUST_STORE_ERROR;
        default:
            return eSOCKET_ERROR_SERVER_UNTRUSTED;
    }
}

}  // namespace

// Both transports go through CreateSecureTCP, and plain TCP is chosen by passing no TLS callback.
// An unknown transport gives a null pointer, which the caller has to handle. The TLS callback
// holds a bare this, so the handler must still exist when it runs.
std::shared_ptr<platform::nw::Parameters> CNetworkHandler::ConfigureParameters(etTransportType transport)
{
    NH_LOG(eLOG_DEBUG, "ConfigureParameters") << "transport type: " << transport;
    switch (transport) {
        case eTLS:
            return platform::nw::Parameters::CreateSecureTCP(
                [this](platform::nw::TlsOptions& options) { ConfigureTLS(options); });
        case eTCP:
            return platform::nw::Parameters::CreateSecureTCP(nullptr);
        default:
            NH_LOG(eLOG_ERROR, "ConfigureParameters") << "Invalid transport type: " << transport;
            return nullptr;
    }
}

// Each part depends on what the handler was given: no certificate manager means no client
// identity, and no policy leaves the protocol version and suites at the platform's choice. The
// verify block is installed in every case, so the verdict on the peer stays with VerifyPeer.
void CNetworkHandler::ConfigureTLS(platform::nw::TlsOptions& options)
{
    const std::string serverName = GetServerHostname();
    if (!serverName.empty()) {
        options.SetServerName(serverName);
    }
    if (m_pCertificateManager) {
        SetClientIdentity(options);
    }
    if (m_pSecurityPolicy) {
        options.SetMinProtocolVersion(SSLProtocolToTLSVersion(SupportedTLSProtocolVersion(m_pSecurityPolicy)));
        ConfigureCipherSuites(options);
    }
    if (m_bServerMode) {
        options.SetPeerAuthenticationRequired(true);
    }
    options.SetVerifyBlock(MakeVerifyBlock());
}

// The name for the TLS server_name extension, which carries DNS names and not literal addresses.
// An address therefore gives an empty string, and ConfigureTLS then sets no name.
// GetExpectedServerName, by contrast, keeps an address as the name to check.
std::string CNetworkHandler::GetServerHostname()
{
    if (IsIPAddressText(m_sServerName)) {
        NH_LOG(eLOG_DEBUG, "GetServerHostname") << "server_name is an IP address.";
        return {};
    }
    NH_LOG(eLOG_DEBUG, "GetServerHostname") << " server_name = " << m_sServerName;
    return m_sServerName;
}

// A certificate and key set on the handler win over the identity the manager holds. The manager is
// used without a test here, so ConfigureTLS checks it before the call.
void CNetworkHandler::SetClientIdentity(platform::nw::TlsOptions& options)
{
    NH_LOG(eLOG_DEBUG, "SetClientIdentity") << "SetClientIdentity";
    platform::security::IdentityRef identity;
    if (!m_sClientCertificate.empty()) {
        NH_LOG(eLOG_DEBUG, "SetClientIdentity") << "identity from the given certificate and key";
        identity = m_pCertificateManager->GetClientIdentityFromCertAndPrivateKey(m_sClientCertificate,
                                                                                 m_sClientPrivateKey);
    } else {
        identity = m_pCertificateManager->GetClientIdentityRef();
    }
    // Having no identity is not an error: the options stay as they are and the connection is set
    // up without one.
    if (!identity) {
        NH_LOG(eLOG_DEBUG, "SetClientIdentity") << "no client identity to apply.";
        return;
    }
    const std::optional<CertificateArray> chain = m_pCertificateManager->GetClientIdentityCertificateChain();
    NH_LOG(eLOG_INFO, "SetClientIdentity") << "[SECURITY] INFO " << "Configuring client identity: "
                                           << CertificateChainLogItem(chain);
    // A missing chain becomes an empty array, so the identity is still applied.
    options.SetLocalIdentity(identity, chain.value_or(CertificateArray{}));
}

// The policy keeps its TLS 1.3 suites apart, so they are added behind a copy of the others and the
// policy's own list stays as it was. The policy's order is kept and suites missing from the table
// are dropped: 0xC02F and 0x0005 with the TLS 1.3 suite 0x1301 give 0xC02F, 0x1301.
void CNetworkHandler::ConfigureCipherSuites(platform::nw::TlsOptions& options)
{
    ISecurityPolicy::CipherSuiteIds suites = m_pSecurityPolicy->GetCipherSuites();
    const ISecurityPolicy::CipherSuiteIds& tls13 = m_pSecurityPolicy->GetTLS13CipherSuites();
    suites.insert(suites.end(), tls13.begin(), tls13.end());
    VT_LOG_DEBUG << "[SECURITY] DEBUG " << "CNetworkHandler::ConfigureCipherSuites[" << static_cast<const void*>(this)
                 << "]:" << __LINE__ << " Adding " << suites.size() << " suites";
    for (const std::uint16_t suite : suites) {
        if (IsSupportedCipherSuite(suite)) {
            options.AppendCipherSuite(suite);
        } else {
            VT_LOG_DEBUG << "[SECURITY] DEBUG " << "CNetworkHandler::ConfigureCipherSuites["
                         << static_cast<const void*>(this) << "]:" << __LINE__ << " unsupported cipher suite 0x"
                         << std::hex << suite << std::dec;
        }
    }
}

// The block holds a weak pointer, so the platform can keep it without keeping the handler's
// wrapper alive. Each path through it calls the completion once.
platform::nw::TlsOptions::VerifyBlock CNetworkHandler::MakeVerifyBlock()
{
    std::weak_ptr<CNetworkHandlerWrapper> weak = m_pWrapper;
    return [weak](const platform::security::TrustRef& trust, platform::nw::TlsOptions::VerifyCompletion completion) {
        // Held for the whole check: the handler cannot be deleted meanwhile.
        const std::shared_ptr<CNetworkHandlerWrapper> wrapper = weak.lock();
        // The handler is null both when the wrapper is gone and when the wrapper no longer has
        // one, so a single test covers the two cases.
        CNetworkHandler* handler = wrapper ? wrapper->GetHandler() : nullptr;
        if (handler == nullptr) {
            // Nobody is left to judge the peer: it is not accepted.
            NH_LOG_FOR(eLOG_DEBUG, nullptr, "VerifyBlock") << "CNetworkHandler has destroyed";
            completion(false);
            return;
        }
        completion(handler->VerifyPeer(trust));
    };
}

std::string CNetworkHandler::GetExpectedServerName() const
{
    // Linux connects an unspecified address to this host, which no certificate names.
    if (m_sServerName == "0.0.0.0" || m_sServerName == "::") {
        return {};
    }
    return m_sServerName;
}

// Turns the manager's answer, which arrives through OnCertificateValidationResult, into a plain
// return value by waiting on an event. The calling thread is blocked meanwhile, so the answer must
// come from another thread or before ValidateCertificates returns.
bool CNetworkHandler::VerifyPeer(const platform::security::TrustRef& trust)
{
    NH_LOG(eLOG_DEBUG, "VerifyPeer") << "verifying the peer";
    if (!trust) {
        if (m_bServerMode) {
            NH_LOG(eLOG_DEBUG, "VerifyPeer") << "Client certificates are not required.";
            return true;
        }
        NH_LOG(eLOG_DEBUG, "VerifyPeer") << "trust is not available.";
        {
            CAutoSyncLock lock(m_ErrorLock);
            m_nInternalError = eINTERNAL_ERROR_NO_TRUST;
        }
        TriggerCallbackOnEventLoop(eSOURCE_POST_LAST_ERROR);
        return false;
    }
    // A server checks its client's chain, not a name; a client checks the name it connected to.
    const std::string expectedName = m_bServerMode ? std::string() : GetExpectedServerName();
    // An empty name is how server mode asks for no name check, so a client must not send a request
    // with one.
    if (!m_bServerMode && expectedName.empty()) {
        NH_LOG(eLOG_WARNING, "VerifyPeer") << "[SECURITY] WARN no server name to check the certificate against";
        RefusePeer(eSOCKET_ERROR_INVALID_SERVER_IDENTITY);
        return false;
    }
    if (!m_pCertificateManager) {
        NH_LOG(eLOG_ERROR, "VerifyPeer") << "Certificate Manager is not set!";
        RefusePeer(eSOCKET_ERROR_SERVER_UNTRUSTED);
        return false;
    }
    if (m_pTimer) {
        TriggerCallbackOnEventLoop(eSOURCE_STOP_TIMER);
    }
    // A signal left from an earlier check would end the wait at once. The reset comes before the
    // request goes out, or it could wipe out a quick answer.
    m_CertificateValidationEvent.Reset();
    const CCertificateValidationRequest request(trust, "", expectedName, m_RemoteAddress.GetPort(), this);
    {
        // The id must be in place before ValidateCertificates is called, because a result with
        // another id is dropped. Clearing the old result under the same lock keeps it from being
        // read as the answer to this request.
        CAutoSyncLock lock(m_ErrorLock);
        m_unValidationRequestId = request.m_unRequestId;
        m_LastValidationResult = CCertificateValidationResult();
    }
    if (m_bShutDown) {
        return false;
    }
    m_pCertificateManager->ValidateCertificates(request);
    // The connect timer is stopped meanwhile: the connect time-out bounds the wait instead.
    const std::uint32_t limitMs = m_unConnectTimeout != 0 ? m_unConnectTimeout : kDefaultConnectTimeoutMs;
    // A connect time-out of 0 falls back to the default, so the wait always has a limit.
    if (m_CertificateValidationEvent.Wait(limitMs) != CConditionEvent::eSIGNALLED) {
        NH_LOG(eLOG_ERROR, "VerifyPeer") << "no certificate validation result within " << limitMs << " ms";
        m_pCertificateManager->CancelCertificateValidations(this);
        RefusePeer(eSOCKET_ERROR_CONNECTION_TIMEOUT);
        return false;
    }
    m_CertificateValidationEvent.Reset();
    CAutoSyncLock lock(m_ErrorLock);
    // A trusted result does not count if the handler was shut down during the wait.
    return m_LastValidationResult.m_eResult == eCERT_VALIDATION_TRUSTED && !m_bShutDown;
}

// Stores the reason under the lock and then posts an event, so the error is raised on the event
// loop and not on the verifying thread. The lock is released before the event is posted.
void CNetworkHandler::RefusePeer(std::uint32_t type)
{
    // A listener only answers for the connection it accepted, which then fails its handshake.
    if (m_bServerMode) {
        return;
    }
    {
        CAutoSyncLock lock(m_ErrorLock);
        m_nInternalError = eINTERNAL_ERROR_PEER_REFUSED;
        m_unRefusalType = type;
    }
    TriggerCallbackOnEventLoop(eSOURCE_POST_LAST_ERROR);
}

// The id filters out answers to requests that were given up. If request 7 timed out and 8 is being
// waited for, a late result for 7 returns early, without changing the stored result or waking
// VerifyPeer.
void CNetworkHandler::OnCertificateValidationResult(const CCertificateValidationRequest& request,
                                                    const CCertificateValidationResult& result)
{
    NH_LOG(eLOG_DEBUG, "OnCertificateValidationResult") << "request " << request.m_unRequestId << ": " << result;
    {
        CAutoSyncLock lock(m_ErrorLock);
        if (request.m_unRequestId != m_unValidationRequestId) {
            NH_LOG(eLOG_DEBUG, "OnCertificateValidationResult") << "not the request waited for";
            return;
        }
        m_LastValidationResult = result;
    }
    if (result.m_eResult != eCERT_VALIDATION_TRUSTED) {
        NH_LOG(eLOG_DEBUG, "OnCertificateValidationResult") << "Certificate validation failed.";
        // Reported on the core thread, before the refused handshake fails.
        RefusePeer(SocketErrorForValidation(result.m_eResult));
    }
    // Signalled for failures too, so VerifyPeer does not sit out its time limit. The result is
    // stored first because VerifyPeer reads it as soon as it wakes.
    m_CertificateValidationEvent.Set();
}

}  // namespace vantorkit
