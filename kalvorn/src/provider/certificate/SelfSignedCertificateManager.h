// A pool of ready-made self-signed certificates for tunnelled media sessions,
// shared by the users of a client. A worker thread
// ("SelfSignedCertificateManagerWorker") fills the pool to eight certificates,
// or to what a waiting GetCertificates asks for when that is more, and ends;
// callers take certificates from the front, oldest first, and only wait when the
// pool holds too few. Key generation happens only on the worker.
//
// Certificates: X.509 version 1, serial 1, subject and issuer C=US,
// O=Norvane LLC., CN=localhost, valid from a day before creation for seven days
// after it, an EC P-256 key, signed with SHA-1, no extensions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ConditionEvent.h"
#include "base/SyncLock.h"
#include "base/Thread.h"

namespace vantorkit {

// One certificate of the pool: the certificate (PEM), its SHA-256 thumbprint as
// colon-separated upper-case hex, and its private key (unencrypted PEM).
struct CSelfSignedCertificate {
    std::string m_sCertificate;
    std::string m_sThumbprint;
    std::string m_sPrivateKey;
};

class CSelfSignedCertificateManager : public std::enable_shared_from_this<CSelfSignedCertificateManager> {
public:
    static constexpr std::uint16_t kPoolSize = 8;
    // How long GetCertificates waits for missing certificates by default.
    static constexpr std::uint32_t kWaitTimeMs = 5000;

    explicit CSelfSignedCertificateManager(std::uint32_t waitTimeMs = kWaitTimeMs);
    // Stops the worker; a certificate it is making then is discarded.
    virtual ~CSelfSignedCertificateManager();
    CSelfSignedCertificateManager(const CSelfSignedCertificateManager&) = delete;
    CSelfSignedCertificateManager& operator=(const CSelfSignedCertificateManager&) = delete;

    // Starts filling the pool.
    virtual void Initialize();
    virtual std::uint16_t GetAvailableCertificateCount();
    // Appends the count oldest certificates of the pool, waiting (at most the wait
    // time) for the worker to make missing ones; false, with nothing appended, when
    // the pool still holds too few. One call at a time; never on the worker.
    virtual bool GetCertificates(std::uint16_t count, std::vector<CSelfSignedCertificate>& certificates);

protected:
    // One new certificate, or nothing; on the worker thread.
    virtual std::optional<CSelfSignedCertificate> CreateSelfSignedCertificate();
    virtual void AddCertificate(CSelfSignedCertificate certificate);
    // Ends the worker (RequestStop, then a wait for its end). A subclass that
    // overrides the operations above calls it from its own destructor, before its
    // part is gone.
    void StopWorker();
    // From now on the worker ends and starts no more; what it is making is discarded.
    void RequestStop();

private:
    void PrepareCertificatesAsync();
    void PrepareCertificates();
    static void* WorkerRoutine(void* manager);

    const std::uint32_t m_unWaitTimeMs;
    CThread m_Worker;
    // One GetCertificates at a time; taken before m_StateLock.
    CSyncLock m_CallLock;
    // Guards what the worker and the callers share: the pool, the count a caller
    // waits for, the stop flag and whether a worker is filling the pool.
    CSyncLock m_StateLock;
    std::vector<CSelfSignedCertificate> m_Pool;
    std::uint16_t m_unRequestedCount = 0;
    bool m_bStop = false;
    bool m_bWorkerActive = false;
    // Set by the worker once the pool holds the count a caller waits for.
    CConditionEvent m_Ready;
};

}  // namespace vantorkit
