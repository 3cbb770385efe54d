// What the commands that talk to a call service share: their service options, the library's
// error lines on standard error, and a client with one HTTP user, made, started and registered
// at construction and taken down by Finish.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Command.h"
#include "Host.h"

namespace vantorkit {
class CAppCertificateManager;
class CCoreFacilities;
}  // namespace vantorkit

namespace kalvorn_cli {

// The id of the command's HTTP user.
inline constexpr char kServiceUserId[] = "demo";

struct CServiceOptions {
    std::string service;
    std::string token;
    std::string authorityFile;
    // The authorities of --ca, PEM; empty for the system's alone.
    std::string authorityPem;

    // Whether the option is --service, --token or --ca.
    static bool Takes(const std::string& option);
    // The value after one of those options, kept; false (with the reason) when none follows.
    bool Read(Arguments& arguments, const std::string& option);
    // Checks the service and the token and reads the authority file when one is named; the
    // reason when something is wrong.
    std::string Check();
};

// The library's error lines on standard error, and whether the terminate request failed.
class CErrorLines {
public:
    CErrorLines();
    ~CErrorLines();
    CErrorLines(const CErrorLines&) = delete;
    CErrorLines& operator=(const CErrorLines&) = delete;

    bool TerminateFailed();

private:
    std::mutex m_Mutex;
    bool m_bTerminateFailed = false;
};

class CServiceClient {
public:
    // Says each step that fails as the command's failure. A response time-out of 0 keeps the
    // default; an engine of null is one without media devices.
    CServiceClient(const char* command, const CServiceOptions& options, vantorkit::media::IMediaEngine* engine,
                   std::uint32_t responseTimeoutSeconds);
    ~CServiceClient();
    CServiceClient(const CServiceClient&) = delete;
    CServiceClient& operator=(const CServiceClient&) = delete;

    // Whether the user is registered; otherwise Status() is the exit status.
    bool Ready() const { return m_pUser != nullptr && m_iStatus == 0; }
    int Status() const { return m_iStatus; }
    CHost& Host() { return m_Host; }
    CErrorLines& Errors() { return m_Errors; }
    const std::shared_ptr<vantorkit::CCoreFacilities>& Core() const { return m_pCore; }
    const std::shared_ptr<vantorkit::IUser>& User() const { return m_pUser; }

    // Stops the user, shuts the client down and stops the core; the command's exit status, the
    // given one unless that was 0 and a step failed.
    int Finish(int status);

private:
    const char* m_sCommand;
    CScratchDirectory m_Directory;
    CErrorLines m_Errors;
    CHost m_Host;
    std::shared_ptr<vantorkit::CCoreFacilities> m_pCore;
    std::shared_ptr<vantorkit::CClient> m_pClient;
    std::shared_ptr<vantorkit::IUser> m_pUser;
    bool m_bRegistered = false;
    bool m_bFinished = false;
    int m_iStatus = 0;
};

}  // namespace kalvorn_cli
