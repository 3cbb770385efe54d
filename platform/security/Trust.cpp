/*
 * Evaluates certificate chains with OpenSSL under a set of policies and anchors. A Trust holds the
 * settings; Evaluate copies them under its mutex, runs EvaluateChain on the copy without the lock,
 * then stores the error and depth that CopyProperties and GetEvaluationError read. EvaluateAsync
 * does the same on the thread of a process-wide queue and hands the result to a completion.
 * Anchors and policies have to be set before the evaluation they are meant for, as one already
 * running keeps its copy.
 */
#include "platform/security/Trust.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <sstream>
#include <thread>

#include "platform/security/DefaultRoots.h"
#include "platform/system/ProcessEnd.h"

namespace platform::security {

namespace {

// One thread for every asynchronous evaluation of the process, in posting order, joined at the
// process's end. Never destroyed: work asked for after that is dropped.
class EvaluationQueue {
public:
    static EvaluationQueue& Shared()
    {
        static EvaluationQueue& queue = *new EvaluationQueue();
        return queue;
    }

    void Async(std::function<void()> work)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_bStopping) {
            return;
        }
        // The thread starts with the first work posted. Starting it under the mutex keeps two
        // callers from each making one, and the new thread waits for the lock until the work is in
        // the queue.
        if (!m_Thread.joinable()) {
            m_Thread = std::thread([this] { Run(); });
        }
        m_Work.push_back(std::move(work));
        m_Ready.notify_one();
    }

private:
    EvaluationQueue()
    {
        // RunProcessEndWork goes first, while the queue still accepts and runs work; after
        // StopAtExit anything posted is dropped.
        std::atexit([] {
            platform::system::RunProcessEndWork();
            Shared().StopAtExit();
        });
    }

    void StopAtExit()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bStopping = true;
            m_Ready.notify_one();
        }
        // The mutex must be free here, because Run needs it to see m_bStopping and return. Reading
        // m_Thread without it is possible since Async no longer touches the thread once the flag
        // is set.
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }

    void Run()
    {
        pthread_setname_np(pthread_self(), "trust-evaluate");
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;) {
            m_Ready.wait(lock, [this] { return m_bStopping || !m_Work.empty(); });
            // Stopping goes before pending work: the item under way finishes, those still queued
            // are not run.
            if (m_bStopping) {
                return;
            }
            std::function<void()> work = std::move(m_Work.front());
            m_Work.pop_front();
            // Work runs unlocked, so it may itself call Async, and other callers need not wait for
            // it.
            lock.unlock();
            work();
            // Whatever the work held goes before the lock is taken again.
            work = nullptr;
            lock.lock();
        }
    }

    std::mutex m_Mutex;
    std::condition_variable m_Ready;
    std::deque<std::function<void()>> m_Work;
    std::thread m_Thread;
    bool m_bStopping = false;
};

// A copy of a Trust's settings for one evaluation. anchorsOnly has an effect only when anchorsSet
// is true.
struct EvaluationSettings {
    std::vector<CertificateRef> certificates;
    std::vector<Policy> policies;
    std::vector<CertificateRef> anchors;
    bool anchorsSet = false;
    bool anchorsOnly = true;
};

// depth is the failing certificate's place in the chain, 0 for the leaf, and -1 when no failure
// was located.
struct EvaluationOutcome {
    TrustResultType result = kSecTrustResultInvalid;
    int error = X509_V_OK;
    int depth = -1;
};

// Under a revocation policy without the positive-response flag a missing CRL is no failure.
int IgnoreMissingCRL(int ok, X509_STORE_CTX* context)
{
    // Returning 1 tells OpenSSL to carry on. Just this one error is waived, so a CRL that is found
    // and lists the certificate still fails the chain.
    if (ok == 0 && X509_STORE_CTX_get_error(context) == X509_V_ERR_UNABLE_TO_GET_CRL) {
        return 1;
    }
    return ok;
}

// Revoked or malformed certificates and bad signatures are fatal, and trouble inside the verifier
// is kSecTrustResultOtherError. The rest, such as an expired certificate or a host name that does
// not match, falls to the default and is recoverable.
TrustResultType ResultForError(int error)
{
    switch (error) {
    case X509_V_OK:
        return kSecTrustResultUnspecified;
    case X509_V_ERR_CERT_REVOKED:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
    case X509_V_ERR_UNSUPPORTED_EXTENSION_FEATURE:
    case X509_V_ERR_INVALID_EXTENSION:
        return kSecTrustResultFatalTrustFailure;
    case X509_V_ERR_OUT_OF_MEM:
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_STORE_LOOKUP:
        return kSecTrustResultOtherError;
    default:
        return kSecTrustResultRecoverableTrustFailure;
    }
}

EvaluationOutcome EvaluateChain(const EvaluationSettings& settings)
{
    EvaluationOutcome outcome;
    // These values stand for every exit before verification, including a failed setup further
    // down.
    outcome.result = kSecTrustResultOtherError;
    outcome.error = X509_V_ERR_UNSPECIFIED;
    if (settings.certificates.empty()) {
        outcome.result = kSecTrustResultInvalid;
        return outcome;
    }
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    if (store == nullptr || context == nullptr || untrusted == nullptr) {
        X509_STORE_free(store);
        X509_STORE_CTX_free(context);
        sk_X509_free(untrusted);
        ERR_clear_error();
        return outcome;
    }

    // Default roots are used when no anchors were set, or when they were set with anchorsOnly
    // false; in that second case both kinds count. Set with anchorsOnly true, the given anchors
    // stand alone.
    const bool systemAnchors = !settings.anchorsSet || !settings.anchorsOnly;
    if (systemAnchors) {
        AddDefaultRoots(store);
    }
    for (const CertificateRef& anchor : settings.anchors) {
        X509_STORE_add_cert(store, anchor->Get());
    }
    unsigned long flags = 0;
    // Lets a chain end at a given anchor that is not self-signed, such as an intermediate.
    if (settings.anchorsSet) {
        flags |= X509_V_FLAG_PARTIAL_CHAIN;
    }
    const Policy* ssl = nullptr;
    const Policy* revocation = nullptr;
    // With several policies of one kind the last one counts. A basic X.509 policy adds nothing to
    // the plain chain check.
    for (const Policy& policy : settings.policies) {
        if (policy.GetKind() == Policy::Kind::kSSL) {
            ssl = &policy;
        } else if (policy.GetKind() == Policy::Kind::kRevocation) {
            revocation = &policy;
        }
    }
    if (revocation != nullptr) {
        // CRL_CHECK alone covers the leaf; CRL_CHECK_ALL extends it to the whole chain and needs
        // the first flag as well.
        flags |= X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;
        if (!systemAnchors) {
            AddDefaultFileCRLs(store);
        }
        if ((revocation->GetRevocationFlags() & kSecRevocationRequirePositiveResponse) == 0) {
            X509_STORE_set_verify_cb(store, IgnoreMissingCRL);
        }
    }
    X509_STORE_set_flags(store, flags);

    // The first certificate is the one verified; the others only help to build the chain. The
    // stack borrows its pointers from settings, which is why it is released with sk_X509_free and
    // not with pop_free.
    for (std::size_t i = 1; i < settings.certificates.size(); ++i) {
        sk_X509_push(untrusted, settings.certificates[i]->Get());
    }
    // The context takes over the store's flags and callback at this call, so both must be set
    // before it.
    bool ready = X509_STORE_CTX_init(context, store, settings.certificates.front()->Get(), untrusted) == 1;
    if (ready && ssl != nullptr) {
        ready = X509_STORE_CTX_set_purpose(context, ssl->IsServer() ? X509_PURPOSE_SSL_SERVER
                                                                     : X509_PURPOSE_SSL_CLIENT) == 1;
        if (ready && ssl->GetHostname()) {
            X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context);
            const std::string& host = *ssl->GetHostname();
            unsigned char address[16];
            // inet_pton serves only to tell an IP literal from a name; its output is not used. A
            // literal is matched against the certificate's IP entries, a name against its DNS
            // names.
            if (inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1) {
                ready = X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) == 1;
            } else {
                // Without partial wildcards, a pattern such as w*.example.com matches no host.
                X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS |
                                                                X509_CHECK_FLAG_SINGLE_LABEL_SUBDOMAINS);
                ready = X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), host.size()) == 1;
            }
        }
    }
    if (ready) {
        const int verified = X509_verify_cert(context);
        // The context can still hold the missing-CRL error that the callback waived, so success is
        // recorded as X509_V_OK without asking it.
        outcome.error = verified == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context);
        outcome.depth = verified == 1 ? -1 : X509_STORE_CTX_get_error_depth(context);
        // A failure that left no error code would otherwise map to kSecTrustResultUnspecified, the
        // result of a good chain.
        if (verified != 1 && outcome.error == X509_V_OK) {
            outcome.error = X509_V_ERR_UNSPECIFIED;
        }
        outcome.result = ResultForError(outcome.error);
    }
    X509_STORE_CTX_free(context);
    sk_X509_free(untrusted);
    X509_STORE_free(store);
    ERR_clear_error();
    return outcome;
}

}  // namespace

Policy Policy::CreateBasicX509() { return Policy(Kind::kBasicX509); }

// Without a hostname EvaluateChain checks only the purpose, server or client.
Policy Policy::CreateSSL(bool server, const std::optional<std::string>& hostname)
{
    Policy policy(Kind::kSSL);
    policy.m_bServer = server;
    policy.m_Hostname = hostname;
    return policy;
}

Policy Policy::CreateRevocation(std::uint32_t flags)
{
    Policy policy(Kind::kRevocation);
    policy.m_unRevocationFlags = flags;
    return policy;
}

// EvaluateChain dereferences the certificates unchecked, so null entries are refused here. On
// errSecParam *trust is left as it was.
OSStatus Trust::CreateWithCertificates(const std::vector<CertificateRef>& certificates,
                                       const std::vector<Policy>& policies, std::shared_ptr<Trust>* trust)
{
    if (trust == nullptr || certificates.empty()) {
        return errSecParam;
    }
    for (const CertificateRef& certificate : certificates) {
        if (!certificate) {
            return errSecParam;
        }
    }
    *trust = std::shared_ptr<Trust>(new Trust(certificates, policies));
    return errSecSuccess;
}

OSStatus Trust::SetPolicies(const std::vector<Policy>& policies)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Policies = policies;
    return errSecSuccess;
}

// An empty list also counts as set: with m_bAnchorsOnly true the store then holds no root at all.
// A null entry leaves the earlier anchors in place.
OSStatus Trust::SetAnchorCertificates(const std::vector<CertificateRef>& anchors)
{
    for (const CertificateRef& anchor : anchors) {
        if (!anchor) {
            return errSecParam;
        }
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Anchors = anchors;
    m_bAnchorsSet = true;
    return errSecSuccess;
}

OSStatus Trust::SetAnchorCertificatesOnly(bool anchorsOnly)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bAnchorsOnly = anchorsOnly;
    return errSecSuccess;
}

// Verification runs without the mutex, so setters are not held up by it. When two evaluations
// overlap, the one that finishes last leaves its error and depth.
TrustResultType Trust::Evaluate()
{
    EvaluationSettings settings;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        settings.certificates = m_Certificates;
        settings.policies = m_Policies;
        settings.anchors = m_Anchors;
        settings.anchorsSet = m_bAnchorsSet;
        settings.anchorsOnly = m_bAnchorsOnly;
    }
    const EvaluationOutcome outcome = EvaluateChain(settings);
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_nEvaluationError = outcome.error;
    m_nEvaluationErrorDepth = outcome.depth;
    m_bEvaluated = true;
    return outcome.result;
}

// shared_from_this keeps the Trust alive until the completion has run, so the object must be owned
// by a shared_ptr. Settings are read when the work runs, not when it is posted. The completion
// runs on the queue's thread, where a slow one delays later evaluations; work dropped at process
// end never calls it.
OSStatus Trust::EvaluateAsync(EvaluationCompletion completion)
{
    if (!completion) {
        return errSecParam;
    }
    EvaluationQueue::Shared().Async([trust = shared_from_this(), completion = std::move(completion)] {
        const TrustResultType result = trust->Evaluate();
        completion(trust, result);
    });
    return errSecSuccess;
}

// The certificate getters read m_Certificates without the mutex, which relies on the list staying
// unchanged after construction.
std::size_t Trust::GetCertificateCount() const { return m_Certificates.size(); }

CertificateRef Trust::GetCertificateAtIndex(std::size_t index) const
{
    return index < m_Certificates.size() ? m_Certificates[index] : nullptr;
}

std::vector<CertificateRef> Trust::GetCertificates() const { return m_Certificates; }

std::optional<std::string> Trust::CopyProperties() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // No text means either no evaluation yet or a successful one. An expired leaf reads
    // "certificate has expired (error 10 at depth 0)".
    if (!m_bEvaluated || m_nEvaluationError == X509_V_OK) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << X509_verify_cert_error_string(m_nEvaluationError) << " (error " << m_nEvaluationError << " at depth "
         << m_nEvaluationErrorDepth << ")";
    return text.str();
}

int Trust::GetEvaluationError() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nEvaluationError;
}

}  // namespace platform::security
