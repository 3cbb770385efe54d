// Base of a user's identity on a signalling engine: its user id and the
// listeners that hear of its registration and its connections. The identity
// calls its listeners on the core thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/SyncLock.h"
#include "provider/interface/common/SignalingServer.h"

namespace vantorkit {

class CIdentity;
class CSIPMessageBodyPart;
class ICoreFacilities;

// Why a registration or an unregistration failed.
struct CIdentityRegistrationFailure {
    std::uint32_t m_unReason = 0;
    std::int32_t m_nProtocolErrorCode = 0;
    std::string m_sProtocolErrorText;
    std::int32_t m_nProtocolWarningCode = 0;
    std::string m_sProtocolWarningText;
    std::int32_t m_nSecondsUntilRetry = -1;
    bool m_bFatal = false;
};

using SIPMessageBodyParts = std::vector<std::shared_ptr<CSIPMessageBodyPart>>;

class IIdentityRegistrationListener {
public:
    virtual ~IIdentityRegistrationListener() = default;
    virtual void OnRegistrationInProgress(const std::shared_ptr<CIdentity>& identity, const CSignalingServer& server) = 0;
    virtual void OnRegistrationSuccessful(const std::shared_ptr<CIdentity>& identity, const CSignalingServer& server) = 0;
    virtual void OnAllRegistrationsSuccessful(const std::shared_ptr<CIdentity>& identity) = 0;
    virtual void OnRegistrationFailed(const std::shared_ptr<CIdentity>& identity, const CSignalingServer& server,
                                      const CIdentityRegistrationFailure& failure) = 0;
    virtual void OnAllRegistrationsFailed(const std::shared_ptr<CIdentity>& identity, bool willRetry) = 0;
    virtual void OnUnregistrationInProgress(const std::shared_ptr<CIdentity>& identity,
                                            const CSignalingServer& server) = 0;
    virtual void OnUnregistrationSuccessful(const std::shared_ptr<CIdentity>& identity,
                                            const CSignalingServer& server) = 0;
    virtual void OnUnregistrationFailed(const std::shared_ptr<CIdentity>& identity, const CSignalingServer& server,
                                        const CIdentityRegistrationFailure& failure) = 0;
    virtual void OnUnregistrationComplete(const std::shared_ptr<CIdentity>& identity) = 0;
    virtual void OnRegistrationResponsePayloadReceived(const std::shared_ptr<CIdentity>& identity,
                                                       const SIPMessageBodyParts& parts,
                                                       const CSignalingServer& server) = 0;
};

// Events of the identity's connections, on the core thread.
class IIdentityConnectionListener {
public:
    virtual ~IIdentityConnectionListener() = default;
    // A connection is being made.
    virtual void OnConnectionInProgress() = 0;
    // No connection is usable.
    virtual void OnAllConnectionsUnavailable() = 0;
};

class CIdentity : public std::enable_shared_from_this<CIdentity> {
public:
    // The core facilities are required (fatal otherwise).
    explicit CIdentity(std::shared_ptr<ICoreFacilities> coreFacilities);
    virtual ~CIdentity();
    CIdentity(const CIdentity&) = delete;
    CIdentity& operator=(const CIdentity&) = delete;

    // The key by which the engine knows the identity.
    virtual const std::string& GetUserId() const = 0;
    // The provider type: 1 for a SIP identity, 2 for the HTTP identity.
    virtual std::int32_t GetType() const = 0;
    // Both post their work to the core thread; the outcome reaches the registration listeners.
    virtual void Register() = 0;
    virtual void Unregister() = 0;

    // Null is ignored; a listener is registered once.
    void AddRegistrationListener(IIdentityRegistrationListener* listener);
    void RemoveRegistrationListener(IIdentityRegistrationListener* listener);

protected:
    // Calls the listeners registered now that are still registered when their turn
    // comes, with the registry lock held (it is recursive: a listener may leave).
    void NotifyRegistrationListeners(const std::function<void(IIdentityRegistrationListener&)>& notify);

    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;

private:
    CSyncLock m_RegistrationListenersLock;
    std::set<IIdentityRegistrationListener*> m_RegistrationListeners;
};

}  // namespace vantorkit
