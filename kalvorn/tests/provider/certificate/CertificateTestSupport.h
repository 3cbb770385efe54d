// What the certificate provider and manager tests share: a requester that
// records its results, and a provider listener that records its events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "base/security/CertificateValidationRequest.h"
#include "provider/certificate/CertificateProvider.h"

namespace vantorkit::test {

class CRecordingRequester : public ICertificateRequester {
public:
    using Result = std::pair<std::uint32_t, CCertificateValidationResult>;

    void OnCertificateValidationResult(const CCertificateValidationRequest& request,
                                       const CCertificateValidationResult& result) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Results.emplace_back(request.m_unRequestId, result);
        m_Changed.notify_all();
    }

    // The results once there are at least count of them (or after 10 s).
    std::vector<Result> WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        EXPECT_TRUE(m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_Results.size() >= count; }))
            << "waiting for " << count << " results";
        return m_Results;
    }

    std::vector<Result> Results()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Results;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Result> m_Results;
};

class CRecordingProviderListener : public ICertificateProviderListener {
public:
    void OnCertificateExpiryNotification(const std::string& text, std::int32_t days) override
    {
        expiries.emplace_back(text, days);
    }
    void OnCertificateEnrollmentNotification(const std::optional<CertificateArray>& chain,
                                             const platform::security::IdentityRef& identity,
                                             const CCertificateEnrollmentResult& result) override
    {
        enrollments.push_back({chain, identity, result});
    }

    struct Enrollment {
        std::optional<CertificateArray> chain;
        platform::security::IdentityRef identity;
        CCertificateEnrollmentResult result;
    };
    std::vector<std::pair<std::string, std::int32_t>> expiries;
    std::vector<Enrollment> enrollments;
};

}  // namespace vantorkit::test
