/*
 * Checks the service options, passes on the library's error lines, and takes one HTTP user from
 * construction to Finish. The constructor stops at the first step that fails, with the status kept
 * and the later members still null; Finish goes by which members are set. Both follow progress by
 * waiting for event lines in m_Host, so the texts they wait for must match the host's.
 */
#include "ServiceClient.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "api/CoreFacilities.h"
#include "bindings/objc/internal/HostLogSink.h"
#include "provider/certificate/AppCertificateManager.h"

namespace kalvorn_cli {

using namespace vantorkit;

bool CServiceOptions::Takes(const std::string& option)
{
    return option == "--service" || option == "--token" || option == "--ca";
}

bool CServiceOptions::Read(Arguments& arguments, const std::string& option)
{
    // Whatever is neither --service nor --token lands in authorityFile, so the caller has to ask
    // Takes first.
    return arguments.Value(option, option == "--service" ? service : option == "--token" ? token : authorityFile);
}

std::string CServiceOptions::Check()
{
    if (service.rfind("https://", 0) != 0 || service.size() == std::strlen("https://")) {
        return "--service takes the https URL of the service's resource discovery";
    }
    if (token.empty()) {
        return "--token takes the service token";
    }
    if (!authorityFile.empty()) {
        std::ifstream file(authorityFile);
        std::ostringstream text;
        text << file.rdbuf();
        authorityPem = text.str();
        // Catches a file that cannot be opened and one without a certificate header. The
        // certificates themselves are not parsed here; the constructor of CServiceClient finds out
        // whether they can be used.
        if (!file || authorityPem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
            return "--ca takes a PEM file of certificates; \"" + authorityFile + "\" is not one";
        }
    }
    return {};
}

CErrorLines::CErrorLines()
{
    objc::InstallHostLogSink();
    objc::SetHostLogLevel(VTLogLevelError);
    objc::SetHostLogHandler([this](VTLogLevel, std::optional<std::string>, std::string message) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The failed request is known only by this name in the message text, so the flag depends
        // on the library's wording.
        if (message.find("OnTerminateSessionFailed") != std::string::npos) {
            m_bTerminateFailed = true;
        }
        std::fprintf(stderr, "kalvorn: %s\n", message.c_str());
    });
}

// The handler uses this object and must be gone before it is.
CErrorLines::~CErrorLines() { objc::SetHostLogHandler(nullptr); }

bool CErrorLines::TerminateFailed()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bTerminateFailed;
}

CServiceClient::CServiceClient(const char* command, const CServiceOptions& options, media::IMediaEngine* engine,
                               std::uint32_t responseTimeoutSeconds)
    : m_sCommand(command)
{
    if (m_Directory.Path().empty()) {
        m_iStatus = Failure(command, "cannot make a data directory under /tmp");
        return;
    }
    CClientConfiguration configuration = MakeClientConfiguration(m_Directory.Path(), engine);
    if (!options.authorityPem.empty()) {
        // The given authorities join the system's in the client's private trust store.
        configuration.m_SecurityPolicyConfiguration.m_bPrivateTrustStoreEnabled = true;
        configuration.m_SecurityPolicyConfiguration.m_eTrustStoreMode = eMODE_PRIVATE_AND_SYSTEM;
    }
    m_pCore = CCoreFacilities::Create(true, 0, nullptr);
    const auto manager = std::make_shared<CAppCertificateManager>(
        m_pCore, configuration.m_SecurityPolicyConfiguration, m_Directory.Path());
    // The authorities go into the manager before the client is created with it.
    if (!options.authorityPem.empty() &&
        manager->SetCertificates({options.authorityPem}).m_eCode != eCERT_STORE_SUCCESS) {
        m_iStatus = Failure(command, "the certificates of --ca cannot be used");
        return;
    }
    m_pClient = CClient::Create(configuration, &m_Host, m_pCore, nullptr, nullptr, nullptr, nullptr, nullptr,
                                manager, nullptr, nullptr);
    if (!m_pClient) {
        m_iStatus = Failure(command, "the client could not be made");
        return;
    }
    std::printf("client made\n");
    m_pCore->StartProcessingLoop();
    m_pClient->Start();
    m_pUser = m_Host.CreateHTTPUser(m_pClient, kServiceUserId, 0, responseTimeoutSeconds).user;
    if (!m_pUser) {
        m_iStatus = Failure(command, "the user could not be made");
        return;
    }
    // Added before Start(), so that no registration event is missed.
    m_pUser->AddRegistrationListener(&m_Host);
    m_pUser->Start();
    m_bRegistered = m_Host.DrainUntil("all local registrations");
    if (!m_bRegistered) {
        m_iStatus = Failure(command, "the user did not register");
    }
}

// Runs before any member is destroyed, so m_Host and m_Errors are still there for the last events.
CServiceClient::~CServiceClient() { Finish(0); }

int CServiceClient::Finish(int status)
{
    if (m_bFinished) {
        return status;
    }
    m_bFinished = true;
    // A status given by the command goes before the constructor's failure; a second call never
    // gets this far.
    status = status != 0 ? status : m_iStatus;
    if (m_pUser) {
        if (m_bRegistered) {
            m_pUser->Stop();
            // The wait comes first in the condition, so it is made even after an earlier failure,
            // which then keeps its status.
            if (!m_Host.DrainUntil("local unregistration complete") && status == 0) {
                status = Failure(m_sCommand, "the user did not unregister");
            }
        }
        // The user was given a plain pointer to m_Host, taken back here before the user is let go
        // of.
        m_pUser->RemoveRegistrationListener(&m_Host);
        m_pUser.reset();
    }
    if (m_pClient) {
        m_pClient->Shutdown(true);
        m_pClient.reset();
        if (!m_Host.DrainUntil("client shut down") && status == 0) {
            status = Failure(m_sCommand, "the client did not shut down");
        }
    }
    // Last, so that the loop still runs while the user and the client go down.
    if (m_pCore) {
        m_pCore->StopProcessingLoop();
    }
    return status;
}

}  // namespace kalvorn_cli
