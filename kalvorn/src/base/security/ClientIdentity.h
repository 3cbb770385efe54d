// The client identity that the certificate provider presents to servers: a
// platform identity (certificate with private key) and its certificate chain,
// leaf first. Writes are locked; IsSet and GetFlag read without the lock.
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include "base/SyncLock.h"
#include "platform/security/Certificate.h"

namespace vantorkit {

using CertificateArray = std::vector<platform::security::CertificateRef>;

class IClientIdentity {
public:
    virtual ~IClientIdentity() = default;
    // Null clears the identity.
    virtual void SetIdentity(const platform::security::IdentityRef& identity) = 0;
    // No array changes nothing; otherwise the identity keeps a copy.
    virtual void SetCertificateChain(const std::optional<CertificateArray>& chain) = 0;
    virtual platform::security::IdentityRef GetIdentity() = 0;
    virtual platform::security::IdentityRef GetIdentityRef() = 0;
    // A copy; nothing when there is no chain.
    virtual std::optional<CertificateArray> GetCertificateChain() = 0;
    virtual bool IsSet() = 0;
    virtual bool GetFlag() = 0;
    virtual void SetFlag(bool flag) = 0;
};

class CClientIdentity : public IClientIdentity {
public:
    CClientIdentity() = default;
    ~CClientIdentity() override = default;
    CClientIdentity(const CClientIdentity&) = delete;
    CClientIdentity& operator=(const CClientIdentity&) = delete;

    void SetIdentity(const platform::security::IdentityRef& identity) override;
    void SetCertificateChain(const std::optional<CertificateArray>& chain) override;
    platform::security::IdentityRef GetIdentity() override;
    platform::security::IdentityRef GetIdentityRef() override { return GetIdentity(); }
    std::optional<CertificateArray> GetCertificateChain() override;
    bool IsSet() override { return m_bIsSet.load(std::memory_order_acquire); }
    bool GetFlag() override { return m_bFlag.load(std::memory_order_acquire); }
    void SetFlag(bool flag) override;

private:
    CSyncLock m_Lock;
    // Not read by the certificate code; true from the start.
    std::atomic<bool> m_bFlag{true};
    std::atomic<bool> m_bIsSet{false};
    platform::security::IdentityRef m_pIdentity;
    std::optional<CertificateArray> m_pCertificateChain;
};

}  // namespace vantorkit
