// Whole enrolments: the SCEP client on a running core loop, driven by a
// listener that does what the certificate provider does, and Debian's
// scepserver on 127.0.0.1 with a depot made at test time.
#pragma once

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "provider/certificate/scep/SCEPClient.h"
#include "provider/certificate/scep/SCEPTestSupport.h"
#include "support/ChildProcess.h"
#include "support/RecordingPowerManagement.h"
#include "support/RunningHub.h"
#include "support/ScratchDirectory.h"

namespace vantorkit::test::scep {

inline constexpr std::chrono::seconds kEnrollmentBound{30};

struct EnrollmentOutcome {
    std::vector<std::string> certificates;
    std::string privateKey;
    CCertificateEnrollmentResult result;
};

// Stands in for the certificate provider: each step asks for the next one, and
// the end of the enrolment is kept for the test thread.
class CEnrollmentDriver : public ISCEPClientListener {
public:
    void OnCACertificateReceived(const std::string& caCertificate, const std::string& encryptionCACertificate) override
    {
        client->SetCACertificate(caCertificate);
        client->SetEncryptionCACertificate(encryptionCACertificate);
        client->Enroll();
    }
    void OnSCEPCACapabilitiesReceived() override { client->GetCACertificate(); }
    void OnSCEPThreadStarted() override { client->GetCACapabilities(); }
    void NotifyEnrollmentCertificateStatus(const std::vector<std::string>& certificates, const std::string& privateKey,
                                           const CCertificateEnrollmentResult& result) override
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        m_Outcomes.push_back({certificates, privateKey, result});
        m_Changed.notify_all();
    }

    // The n-th end of an enrolment (from 0), or nothing when it did not come in time.
    std::optional<EnrollmentOutcome> WaitForOutcome(std::size_t index = 0)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (!m_Changed.wait_for(lock, kEnrollmentBound, [&] { return m_Outcomes.size() > index; })) {
            return std::nullopt;
        }
        return m_Outcomes[index];
    }
    std::size_t OutcomeCount()
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Outcomes.size();
    }

    std::shared_ptr<CSCEPClient> client;

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<EnrollmentOutcome> m_Outcomes;
};

class CEnrollmentTest : public CSCEPTest {
protected:
    void SetUp() override
    {
        CSCEPTest::SetUp();
        // The HTTP sessions of the core facilities need a power management.
        running.hub->SetPowerManagement(std::make_shared<CRecordingPowerManagement>());
        driver->client = CSCEPClient::Create(running.hub, driver);
        configuration.m_sCN = "alice";
        configuration.m_sDN = "O=Kit Test/C=US";
        configuration.m_sPassword = "secret";
        configuration.m_nKeySize = 2048;
    }
    void TearDown() override
    {
        // The client ends its worker and its HTTP session on the core thread.
        running.OnLoop([&] { driver->client.reset(); });
        CSCEPTest::TearDown();
    }

    void Start()
    {
        running.OnLoop([&] {
            driver->client->SetConfiguration(configuration);
            driver->client->StartSCEPClientThread();
        });
    }

    CRunningHub running;
    std::shared_ptr<CEnrollmentDriver> driver = std::make_shared<CEnrollmentDriver>();
    CSCEPConfiguration configuration;
};

// scepserver with a new depot (a 2048-bit CA) on a free port of 127.0.0.1. The
// server listens on every interface; the client only ever asks 127.0.0.1.
class CScepServer {
public:
    // False (with the reason added to the test) when the depot or the server could not be made.
    bool Start(const std::string& challenge, const std::vector<std::string>& options = {})
    {
        const std::string program = kit_test::FindProgram("scepserver");
        m_sDepot = m_Scratch.File("depot");
        if (!RunProgram({program, "ca", "-init", "-keySize", "2048", "-depot", m_sDepot})) {
            ADD_FAILURE() << "scepserver ca -init failed";
            return false;
        }
        std::vector<std::string> arguments = {program, "-depot", m_sDepot, "-port", "{port}", "-challenge", challenge};
        arguments.insert(arguments.end(), options.begin(), options.end());
        m_nPort = m_Server.StartOnFreePort(arguments, m_Scratch.File("scepserver.log"), std::chrono::seconds(10));
        if (m_nPort == 0) {
            ADD_FAILURE() << "scepserver did not start";
            return false;
        }
        return true;
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_nPort) + "/scep"; }
    X509Handle CACertificate() const
    {
        FILE* file = std::fopen((m_sDepot + "/ca.pem").c_str(), "r");
        X509Handle certificate(file != nullptr ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr);
        if (file != nullptr) {
            std::fclose(file);
        }
        return certificate;
    }

private:
    CScratchDirectory m_Scratch;
    CChildProcess m_Server;
    std::string m_sDepot;
    std::uint16_t m_nPort = 0;
};

inline X509Handle CertificateFromPem(const std::string& pem)
{
    const BIOHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return X509Handle(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

inline std::string CommonName(X509* certificate)
{
    char text[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, text, sizeof(text));
    return text;
}

}  // namespace vantorkit::test::scep
