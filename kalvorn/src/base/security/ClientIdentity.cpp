/*
 * Stores the client identity and its chain under one lock; the getters take the same lock and
 * return by value.
 */
#include "base/security/ClientIdentity.h"

namespace vantorkit {

void CClientIdentity::SetIdentity(const platform::security::IdentityRef& identity)
{
    CAutoSyncLock lock(m_Lock);
    m_pIdentity = identity;
    // Stored inside the lock, after the identity. IsSet reads it without the lock, so GetIdentity
    // may still return null if another thread clears the identity in between.
    m_bIsSet.store(identity != nullptr, std::memory_order_release);
}

void CClientIdentity::SetCertificateChain(const std::optional<CertificateArray>& chain)
{
    // No array leaves the stored chain in place, while an empty array replaces it.
    if (!chain) {
        return;
    }
    CAutoSyncLock lock(m_Lock);
    m_pCertificateChain = chain;
}

platform::security::IdentityRef CClientIdentity::GetIdentity()
{
    CAutoSyncLock lock(m_Lock);
    return m_pIdentity;
}

std::optional<CertificateArray> CClientIdentity::GetCertificateChain()
{
    CAutoSyncLock lock(m_Lock);
    return m_pCertificateChain;
}

void CClientIdentity::SetFlag(bool flag)
{
    CAutoSyncLock lock(m_Lock);
    m_bFlag.store(flag, std::memory_order_release);
}

}  // namespace vantorkit
