/*
 * Keeps the HTTP call service's identities in two records: the user ids taken, guarded by the
 * engine's lock, and the identity map, touched only on the core thread. Creation, removal and
 * shutdown check and update the ids in the caller's thread, then post the map work to the event
 * loop. Removal and shutdown meet in RemoveIdentityInternal, which starts the identity's own
 * shutdown; its completion drops the map entry and tells the listeners. An insertion has to run
 * before a removal posted after it, or the removal finds no entry.
 */
#include "provider/http/HTTPProvider.h"

#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "provider/http/HTTPIdentity.h"

namespace vantorkit {

CHTTPProvider::CHTTPProvider(const CHTTPProviderSettings& settings,
                             const std::shared_ptr<ICoreFacilities>& coreFacilities,
                             const std::shared_ptr<INetworkConnectivityMonitor>& networkConnectivityMonitor,
                             const std::shared_ptr<CPowerManagement>& powerManagement,
                             const std::shared_ptr<CDNSResolverFactory>& dnsResolverFactory)
    : CSignalingEngine(coreFacilities),
      m_Settings(settings),
      m_pNetworkConnectivityMonitor(networkConnectivityMonitor),
      m_pPowerManagement(powerManagement),
      m_pDNSResolverFactory(dnsResolverFactory)
{
    VT_LOG_DEBUG << "CHTTPProvider::CHTTPProvider()";
}

CHTTPProvider::~CHTTPProvider() { VT_LOG_DEBUG << "CHTTPProvider::~CHTTPProvider()"; }

void CHTTPProvider::Suspend()
{
    VT_LOG_DEBUG << "CHTTPProvider::Suspend()";
    // Iterates over a copy, so a change to the map during an identity's call cannot invalidate the
    // loop, and the copied pointers keep the identities alive.
    const auto identities = m_Identities;
    for (const auto& [sUserId, identity] : identities) {
        identity->Suspend();
    }
}

void CHTTPProvider::Resume()
{
    VT_LOG_DEBUG << "CHTTPProvider::Resume()";
    const auto identities = m_Identities;
    for (const auto& [sUserId, identity] : identities) {
        identity->Resume();
    }
}

// Only the first call gets past the flag; a repeated one returns false and posts nothing, even if
// its graceful value differs.
bool CHTTPProvider::Shutdown(bool graceful)
{
    CAutoSyncLock lock(m_Lock);
    if (m_bShutDown) {
        return false;
    }
    m_bShutDown = true;
    m_RegisteredUserIds.clear();
    // The strong reference keeps the engine alive until the posted work has run. It requires the
    // engine to be owned by a shared_ptr.
    std::shared_ptr<CSignalingEngine> self = shared_from_this();
    m_pCoreFacilities->PostEventLoopMethod([self = std::move(self), graceful] {
        static_cast<CHTTPProvider&>(*self).ShutdownInternal(graceful);
    });
    return true;
}

void CHTTPProvider::ShutdownInternal(bool graceful)
{
    VT_LOG_DEBUG << "CHTTPProvider::ShutdownInternal()";
    // The copy is needed here: an identity without calls completes at once, and
    // OnIdentityShutdownComplete then erases its map entry while this loop is still running.
    const auto identities = m_Identities;
    for (const auto& [sUserId, identity] : identities) {
        RemoveIdentityInternal(identity, graceful);
    }
}

std::shared_ptr<CHTTPIdentity> CHTTPProvider::CreateIdentity(const CHTTPIdentitySettings& settings,
                                                             std::uint32_t* reason)
{
    // Held from the duplicate check to the insertion of the id, so two threads asking for the same
    // user id cannot both succeed.
    CAutoSyncLock lock(m_Lock);
    VT_LOG_DEBUG << "CHTTPProvider::CreateIdentity(): Identity '" << settings.m_sUserId << "'";
    // The first failing check decides. After a shutdown the set of ids is empty, so a user id that
    // was taken before yields 7 (shut down), not 1 (taken), while an empty one still yields 2.
    std::uint32_t result = eSIGNALING_ENGINE_SUCCESS;
    if (settings.m_sUserId.empty()) {
        result = eSIGNALING_ENGINE_INVALID_USER_ID;
    } else if (!settings.m_pCredentialProvider) {
        result = eSIGNALING_ENGINE_INVALID_CREDENTIAL_PROVIDER;
    } else if (m_RegisteredUserIds.count(settings.m_sUserId) != 0) {
        result = eSIGNALING_ENGINE_DUPLICATE_USER_ID;
    } else if (m_bShutDown) {
        result = eSIGNALING_ENGINE_SHUT_DOWN;
    }
    // Written on success as well, so the caller can read it either way; null means the caller does
    // not want it.
    if (reason != nullptr) {
        *reason = result;
    }
    if (result != eSIGNALING_ENGINE_SUCCESS) {
        VT_LOG_ERROR << "CHTTPProvider::CreateIdentity(): HTTP Identity creation failed, reason = " << result;
        return nullptr;
    }
    auto identity = CHTTPIdentity::Create(m_pCoreFacilities, settings, m_Settings, m_pNetworkConnectivityMonitor,
                                          m_pPowerManagement, m_pDNSResolverFactory);
    // Taken now, not when the posted insertion runs, so a second request in between is already
    // refused as a duplicate.
    m_RegisteredUserIds.insert(settings.m_sUserId);
    // Weak, so a pending creation does not prolong the engine's life. If the engine has gone by
    // then, the identity is not entered and no listener hears of it.
    std::weak_ptr<CSignalingEngine> weakSelf = weak_from_this();
    m_pCoreFacilities->PostEventLoopMethod([weakSelf = std::move(weakSelf), identity] {
        const std::shared_ptr<CSignalingEngine> self = weakSelf.lock();
        if (!self) {
            return;
        }
        auto& engine = static_cast<CHTTPProvider&>(*self);
        engine.m_Identities[identity->GetUserId()] = identity;
        const std::shared_ptr<CIdentity> created = identity;
        engine.NotifyListeners(
            [&](ISignalingEngineListener& listener) { listener.OnSignalingEngineIdentityCreated(self, created); });
    });
    return identity;
}

bool CHTTPProvider::RemoveIdentity(const std::shared_ptr<CIdentity>& identity, bool graceful)
{
    // Read before the null check below because the log lines use it; a null identity logs an empty
    // id and is refused.
    const std::string sUserId = identity ? identity->GetUserId() : std::string();
    VT_LOG_DEBUG << "CHTTPProvider::RemoveIdentity(): Identity '" << sUserId << "'";
    {
        CAutoSyncLock lock(m_Lock);
        if (m_bShutDown) {
            VT_LOG_ERROR << "CHTTPProvider::RemoveIdentity(): Received request to remove identity '" << sUserId
                         << "' but the engine is has been shut down.";
            return false;
        }
        if (!identity || m_RegisteredUserIds.count(sUserId) == 0) {
            VT_LOG_ERROR << "CHTTPProvider::RemoveIdentity(): Received request to remove identity '" << sUserId
                         << "' that is not registered with this signaling engine";
            return false;
        }
        // A rude removal frees the user id at once, so repeating it returns false. A graceful one
        // keeps the id taken until the identity's shutdown completes.
        if (!graceful) {
            m_RegisteredUserIds.erase(sUserId);
        }
    }
    std::shared_ptr<CSignalingEngine> self = shared_from_this();
    m_pCoreFacilities->PostEventLoopMethod([self = std::move(self), identity, graceful] {
        static_cast<CHTTPProvider&>(*self).RemoveIdentityInternal(identity, graceful);
    });
    return true;
}

void CHTTPProvider::CutIdentityRemovalShort(const std::shared_ptr<CIdentity>& identity)
{
    if (!identity) {
        return;
    }
    std::shared_ptr<CSignalingEngine> self = shared_from_this();
    // The identity is looked up again by user id on the core thread, since it may have finished in
    // the meantime; then nothing happens. The shutdown flag is not checked, so this also works
    // during an engine shutdown.
    m_pCoreFacilities->PostEventLoopMethod([self = std::move(self), userId = identity->GetUserId()] {
        auto& engine = static_cast<CHTTPProvider&>(*self);
        const auto found = engine.m_Identities.find(userId);
        if (found != engine.m_Identities.end()) {
            found->second->CutShutdownShort();
        }
    });
}

void CHTTPProvider::RemoveIdentityInternal(const std::shared_ptr<CIdentity>& identity, bool graceful)
{
    const std::string sUserId = identity->GetUserId();
    VT_LOG_DEBUG << "CHTTPProvider::RemoveIdentityInternal(): Identity '" << sUserId << "'";
    const auto found = m_Identities.find(sUserId);
    if (found == m_Identities.end()) {
        VT_LOG_ERROR << "Identity '" << sUserId << "' cannot be located";
        return;
    }
    // A reference of its own, since the completion may run inside ShutdownInternal and erase the
    // map entry.
    const std::shared_ptr<CHTTPIdentity> httpIdentity = found->second;
    const std::weak_ptr<CSignalingEngine> weakSelf = weak_from_this();
    const std::weak_ptr<CHTTPIdentity> weakIdentity = httpIdentity;
    // The identity stores this completion while it waits, so a strong capture of the identity
    // would make it own itself.
    httpIdentity->ShutdownInternal(graceful, [weakSelf, weakIdentity, graceful] {
        if (const auto self = weakSelf.lock()) {
            static_cast<CHTTPProvider&>(*self).OnIdentityShutdownComplete(weakIdentity, graceful);
        }
    });
}

void CHTTPProvider::OnIdentityShutdownComplete(const std::weak_ptr<CHTTPIdentity>& weakIdentity, bool graceful)
{
    const std::shared_ptr<CHTTPIdentity> identity = weakIdentity.lock();
    if (!identity) {
        VT_LOG_ERROR << "CHTTPProvider::OnIdentityShutdownComplete(): Identity already freed, cannot complete shutdown";
        return;
    }
    const std::string sUserId = identity->GetUserId();
    VT_LOG_DEBUG << "CHTTPProvider::OnIdentityShutdownComplete(): Identity " << sUserId << " shutdown complete";
    // The rude path has already released the id. After an engine shutdown the set is empty and
    // this erases nothing.
    if (graceful) {
        CAutoSyncLock lock(m_Lock);
        m_RegisteredUserIds.erase(sUserId);
    }
    const auto found = m_Identities.find(sUserId);
    if (found == m_Identities.end()) {
        VT_LOG_ERROR << "Identity '" << sUserId << "' cannot be located";
        return;
    }
    // Erased before the listeners are told; the local pointers keep the identity alive until they
    // have all returned.
    m_Identities.erase(found);
    const std::shared_ptr<CSignalingEngine> self = shared_from_this();
    const std::shared_ptr<CIdentity> removed = identity;
    NotifyListeners([&](ISignalingEngineListener& listener) {
        listener.OnSignalingEngineIdentityRemoved(self, removed, graceful);
    });
}

void CHTTPProvider::AddListener(const std::weak_ptr<ISignalingEngineListener>& listener)
{
    // The base class changes the listener set that NotifyListeners reads under this same lock.
    CAutoSyncLock lock(m_Lock);
    CSignalingEngine::AddListener(listener);
}

void CHTTPProvider::RemoveListener(const std::weak_ptr<ISignalingEngineListener>& listener)
{
    CAutoSyncLock lock(m_Lock);
    CSignalingEngine::RemoveListener(listener);
}

void CHTTPProvider::NotifyListeners(const std::function<void(ISignalingEngineListener&)>& notify)
{
    // Calling from a snapshot lets a listener add or remove listeners during its callback. One
    // added then misses this event.
    ListenerSet snapshot;
    {
        CAutoSyncLock lock(m_Lock);
        snapshot = m_Listeners;
    }
    for (const std::weak_ptr<ISignalingEngineListener>& entry : snapshot) {
        std::shared_ptr<ISignalingEngineListener> listener;
        {
            CAutoSyncLock lock(m_Lock);
            // Checked again just before each call: if A's callback removes B, B is still in the
            // snapshot but is skipped. The locked pointer keeps the listener alive during its
            // call, and an expired one is passed over.
            if (m_Listeners.count(entry) != 0) {
                listener = entry.lock();
            }
        }
        if (listener) {
            notify(*listener);
        }
    }
}

}  // namespace vantorkit
