/*
 * Keeps a stock of certificates so that callers seldom wait for key generation. Initialize and
 * GetCertificates call PrepareCertificatesAsync, which starts a worker unless one is active; the
 * worker makes each certificate outside the state lock, adds it under the lock and ends at its
 * target. A GetCertificates call that finds too few records its count, waits on m_Ready and then
 * looks at the pool again. The worker holds a plain pointer to the manager, so the manager must
 * outlive it.
 */
#include "provider/certificate/SelfSignedCertificateManager.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>

#include "base/Log.h"
#include "base/security/CertUtils.h"

namespace vantorkit {

namespace {

constexpr char kClassName[] = "CSelfSignedCertificateManager";
constexpr char kWorkerName[] = "SelfSignedCertificateManagerWorker";
constexpr std::uint32_t kWorkerEndWaitMs = 2000;
// Offsets in seconds from the moment of creation: -86400 is one day back, so a peer whose clock
// runs up to a day behind still finds the certificate valid, and 604800 is 7 * 86400.
constexpr long kNotBeforeSeconds = -86400;
constexpr long kNotAfterSeconds = 604800;

struct EVPKeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// The certificate of the pool's table, signed with its new key; null after a
// logged failure.
std::pair<X509Ptr, std::unique_ptr<EVP_PKEY, EVPKeyDeleter>> MakeCertificate()
{
    constexpr char kOperation[] = "CreateSelfSignedCertificate";
    // Returns a pair with both pointers null, so the caller needs to test only the certificate.
    // Whatever was made before the failure is freed by its smart pointer.
    const auto fail = [&](const char* text) {
        VT_LOG_ERROR << CLogMethod{kClassName, kOperation} << text;
        VT_LOG_ERROR << CLogMethod{kClassName, kOperation} << ": Failed to create certificate";
        return std::pair<X509Ptr, std::unique_ptr<EVP_PKEY, EVPKeyDeleter>>();
    };
    X509Ptr certificate(X509_new());
    if (!certificate) {
        return fail(": Failed to allocate memory");
    }
    // No version is set: X.509 version 1.
    if (ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1) != 1) {
        return fail(": Failed to set serial number");
    }
    // This pointer belongs to the certificate: entries added through it change the subject in
    // place, and it must not be freed.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    if (name == nullptr) {
        return fail(": Failed to get subject name");
    }
    const auto add = [name](const char* field, const char* value) {
        return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value),
                                          -1, -1, 0) == 1;
    };
    if (!add("C", "US")) {
        return fail(": Failed to set Country field");
    }
    if (!add("O", "Norvane LLC.")) {
        return fail(": Failed to set Organization field");
    }
    if (!add("CN", "localhost")) {
        return fail(": Failed to set CommonName field");
    }
    // The issuer is set from the finished subject, since OpenSSL copies the name here; entries
    // added to the subject afterwards would not reach the issuer, and the two would differ.
    if (X509_set_issuer_name(certificate.get(), name) != 1) {
        return fail(": Failed to set issuer name");
    }
    if (X509_gmtime_adj(X509_getm_notBefore(certificate.get()), kNotBeforeSeconds) == nullptr) {
        return fail(": Failed to set not before time");
    }
    if (X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kNotAfterSeconds) == nullptr) {
        return fail(": Failed to set not after time");
    }
    // OpenSSL writes a named curve.
    std::unique_ptr<EVP_PKEY, EVPKeyDeleter> key(EVP_EC_gen("P-256"));
    if (!key) {
        return fail(": EC private key generation failed");
    }
    // The certificate takes its own reference to the key, so the unique_ptr still owns one and can
    // hand it to the caller.
    if (X509_set_pubkey(certificate.get(), key.get()) != 1) {
        return fail(": Failed to set public key");
    }
    // Signing comes last because the signature covers the fields set above; a later change would
    // invalidate it. X509_sign returns the signature's length, so zero or less means failure.
    if (X509_sign(certificate.get(), key.get(), EVP_sha1()) <= 0) {
        return fail(": Failed to sign certificate");
    }
    return {std::move(certificate), std::move(key)};
}

}  // namespace

CSelfSignedCertificateManager::CSelfSignedCertificateManager(std::uint32_t waitTimeMs)
    : m_unWaitTimeMs(waitTimeMs), m_Worker(true)
{
}

CSelfSignedCertificateManager::~CSelfSignedCertificateManager()
{
    VT_LOG_DEBUG << "CSelfSignedCertificateManager::~CSelfSignedCertificateManager()";
    // By now a subclass part is already destroyed, so a worker still running would reach this
    // class's versions of the virtual methods. That is why a subclass stops the worker in its own
    // destructor.
    StopWorker();
}

void CSelfSignedCertificateManager::RequestStop()
{
    CAutoSyncLock lock(m_StateLock);
    m_bStop = true;
}

void CSelfSignedCertificateManager::StopWorker()
{
    // The flag has to be set before waiting, because the worker ends early only when it sees it.
    RequestStop();
    // The worker uses this object: it must be gone before the object is. Making one
    // certificate takes milliseconds, so the first wait ends it.
    if (m_Worker.End(kWorkerEndWaitMs) == CThread::eTIMEOUT) {
        VT_LOG_ERROR << CLogMethod{kClassName, "StopWorker"} << ": The worker thread did not end in time; waiting for it.";
        m_Worker.End(0);
    }
}

void CSelfSignedCertificateManager::Initialize()
{
    VT_LOG_DEBUG << "CSelfSignedCertificateManager::Initialize()";
    PrepareCertificatesAsync();
}

std::uint16_t CSelfSignedCertificateManager::GetAvailableCertificateCount()
{
    CAutoSyncLock lock(m_StateLock);
    // The clamp keeps a large pool from wrapping: 70000 certificates report as 65535, where a bare
    // cast would give 4464.
    return static_cast<std::uint16_t>(std::min<std::size_t>(m_Pool.size(), 0xFFFF));
}

bool CSelfSignedCertificateManager::GetCertificates(std::uint16_t count,
                                                    std::vector<CSelfSignedCertificate>& certificates)
{
    constexpr char kOperation[] = "GetCertificates";
    // Held for the whole call, the wait included: there is only one m_unRequestedCount and one
    // event, so two waiting callers would overwrite each other's target.
    CAutoSyncLock call(m_CallLock);
    bool wait = false;
    {
        CAutoSyncLock lock(m_StateLock);
        VT_LOG_DEBUG << CLogMethod{kClassName, kOperation} << ": Number of certificates requested: " << count
                     << ", certificates available in cache: " << m_Pool.size();
        // With 3 in the pool and a count of 10, the target becomes 10, the worker adds 7 and
        // signals, and the caller takes all 10. A count of 0 never waits and succeeds with nothing
        // appended.
        if (m_Pool.size() < count) {
            // Under the lock the worker takes to signal, so no signal is lost.
            m_Ready.Reset();
            m_unRequestedCount = count;
            wait = true;
        }
    }
    if (wait) {
        VT_LOG_WARNING << CLogMethod{kClassName, kOperation}
                       << ": Blocking to wait for worker thread to generate missing certificates.";
        // Called without the state lock, since the worker needs that lock to make progress. If a
        // worker is already active it picks up the new target on its next pass.
        PrepareCertificatesAsync();
        m_Ready.Wait(m_unWaitTimeMs);
    }
    bool taken = false;
    {
        CAutoSyncLock lock(m_StateLock);
        // The wait's outcome is not consulted; the pool's size decides, so certificates that
        // arrive right at the timeout still count. Clearing the request returns the target to
        // kPoolSize and stops further signals.
        if (wait) {
            if (m_Pool.size() < count) {
                VT_LOG_ERROR << CLogMethod{kClassName, kOperation}
                             << ": Unable to get the desired number of certificates. Certificates available: "
                             << m_Pool.size();
            }
            m_unRequestedCount = 0;
        }
        if (m_Pool.size() >= count) {
            const auto end = m_Pool.begin() + count;
            std::move(m_Pool.begin(), end, std::back_inserter(certificates));
            m_Pool.erase(m_Pool.begin(), end);
            taken = true;
        }
    }
    // Refills what was just taken, and after a failed creation gives the pool a fresh worker.
    PrepareCertificatesAsync();
    return taken;
}

void CSelfSignedCertificateManager::PrepareCertificatesAsync()
{
    constexpr char kOperation[] = "PrepareCertificatesAsync";
    {
        CAutoSyncLock lock(m_StateLock);
        // The worker clears the flag under this lock when it decides to end, so a
        // request made after that decision always gets a new worker.
        if (m_bWorkerActive) {
            VT_LOG_DEBUG << CLogMethod{kClassName, kOperation} << ": Thread alredy working";
            return;
        }
        if (m_bStop) {
            return;
        }
        // Set before the thread starts, so that a second caller arriving in between does not start
        // another. If the start fails the flag is cleared again, or no later call could start a
        // worker.
        m_bWorkerActive = true;
    }
    // The previous worker, if any, has decided to end: Start waits for it first.
    if (!m_Worker.Start(kWorkerName, &CSelfSignedCertificateManager::WorkerRoutine, this)) {
        CAutoSyncLock lock(m_StateLock);
        m_bWorkerActive = false;
        return;
    }
    VT_LOG_DEBUG << CLogMethod{kClassName, kOperation} << ": Thread " << reinterpret_cast<void*>(m_Worker.GetThreadId())
                 << " has been spawned";
}

void* CSelfSignedCertificateManager::WorkerRoutine(void* manager)
{
    static_cast<CSelfSignedCertificateManager*>(manager)->PrepareCertificates();
    return nullptr;
}

void CSelfSignedCertificateManager::PrepareCertificates()
{
    constexpr char kOperation[] = "PrepareCertificates";
    for (;;) {
        {
            CAutoSyncLock lock(m_StateLock);
            // The target is the larger of the two numbers: 8 with no request or a request for 5,
            // but 12 for a request for 12. It is read afresh on each pass because a caller can
            // raise it meanwhile.
            if (m_bStop || m_Pool.size() >= std::max<std::size_t>(kPoolSize, m_unRequestedCount)) {
                m_bWorkerActive = false;
                return;
            }
        }
        // Made without the lock, so callers can take certificates or request a stop during the
        // slow key generation. The stop flag is therefore checked again afterwards.
        std::optional<CSelfSignedCertificate> certificate = CreateSelfSignedCertificate();
        CAutoSyncLock lock(m_StateLock);
        if (!certificate) {
            VT_LOG_ERROR << CLogMethod{kClassName, kOperation} << ": Failed to prepare certificates.";
            m_Ready.Reset();
            m_bWorkerActive = false;
            return;
        }
        if (m_bStop) {
            VT_LOG_WARNING << CLogMethod{kClassName, kOperation}
                           << ": Worker thread has been requested to stop while we were generating the new "
                              "certificate.";
            m_bWorkerActive = false;
            return;
        }
        // AddCertificate takes m_StateLock again while this thread holds it, so the lock must
        // allow the same thread to enter twice. Holding it across both steps keeps the signal in
        // line with the pool's size.
        AddCertificate(std::move(*certificate));
        if (m_unRequestedCount != 0 && m_Pool.size() >= m_unRequestedCount) {
            VT_LOG_DEBUG << CLogMethod{kClassName, kOperation}
                         << ": Requested certificates are ready. Unblock GetCertificates() call.";
            m_Ready.Set();
        }
    }
}

void CSelfSignedCertificateManager::AddCertificate(CSelfSignedCertificate certificate)
{
    CAutoSyncLock lock(m_StateLock);
    m_Pool.push_back(std::move(certificate));
}

std::optional<CSelfSignedCertificate> CSelfSignedCertificateManager::CreateSelfSignedCertificate()
{
    constexpr char kOperation[] = "CreateSelfSignedCertificate";
    VT_LOG_DEBUG << "CSelfSignedCertificateManager::CreateX509Certificate()";
    const auto [certificate, key] = MakeCertificate();
    if (!certificate) {
        return std::nullopt;
    }
    CSelfSignedCertificate record;
    // The key is written out as text as well, so the OpenSSL objects can be freed when this method
    // returns.
    if (!OpenSSLCertToString(certificate.get(), record.m_sCertificate) ||
        !OpenSSLPrivateKeyToString(key.get(), record.m_sPrivateKey)) {
        VT_LOG_ERROR << CLogMethod{kClassName, kOperation} << ": Failed to convert certificate to string";
        return std::nullopt;
    }
    record.m_sThumbprint = CCertUtils::GetCertThumbprint_SHA256(certificate.get());
    VT_LOG_DEBUG << CLogMethod{kClassName, kOperation} << ": Certificate created successfully, thumbprint = "
                 << record.m_sThumbprint;
    return record;
}

}  // namespace vantorkit
