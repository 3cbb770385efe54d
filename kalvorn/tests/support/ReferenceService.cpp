/*
 * Starts the Python service as a child process, learns its address from the log and reads its
 * later activity from a state file. The constructor blocks until the ready line appears or 20
 * seconds pass; without that line the URL stays empty, which is how IsRunning tells failure.
 * TrustOnlyTheService then uses the authority read here to set up a hub, so it needs a running
 * service.
 */
#include "support/ReferenceService.h"

#include "api/CoreFacilities.h"
#include "provider/certificate/AppCertificateManager.h"
#include "provider/certificate/SecurityPolicyFactory.h"

#include <json/reader.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/PythonOracle.h"
#include "support/TestCertificates.h"

namespace vantorkit::test {

using namespace std::chrono_literals;

// m_sDir is made from m_Scratch, so m_Scratch must stay declared before it.
CReferenceService::CReferenceService(const std::string& token, const std::vector<std::string>& switches)
    : m_sDir(m_Scratch.File("service"))
{
    const std::string log = m_Scratch.File("service.log");
    std::vector<std::string> command = {kPythonPath, std::string(KIT_SOURCE_DIR) + "/kalvorn/tests/peer/reference_service.py",
                                        "--token", token, "--lifetime", "60", "--dir", m_sDir};
    command.insert(command.end(), switches.begin(), switches.end());
    if (!m_Process.Start(command, log)) {
        return;
    }
    // It prints one JSON line once it listens: {"port": ..., "url": ..., "ca": ..., ...}.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && m_sURL.empty()) {
        // The whole log is read again on each pass, because the service may still be writing it.
        std::istringstream lines(ReadTextFile(log));
        for (std::string line; std::getline(lines, line);) {
            Json::Value ready;
            // A ready line caught half written does not parse as JSON and is tried again on the
            // next pass, 20 ms later.
            if (line.rfind("{\"port\"", 0) == 0 && Json::Reader().parse(line, ready)) {
                m_sURL = ready["url"].asString();
                m_sAuthorityFile = ready["ca"].asString();
                m_sAuthority = ReadTextFile(m_sAuthorityFile);
            }
        }
        std::this_thread::sleep_for(20ms);
    }
}

Json::Value CReferenceService::State() const
{
    Json::Value state;
    Json::Reader().parse(ReadTextFile(m_sDir + "/state.json"), state);
    return state;
}

int CReferenceService::Exchanges(const std::string& name) const
{
    int count = 0;
    // Held in a local so that the entries the loop refers to stay alive. Without an "exchanges"
    // member the loop has nothing to visit and the count is 0.
    const Json::Value state = State();
    for (const Json::Value& exchange : state["exchanges"]) {
        count += exchange["name"].asString() == name ? 1 : 0;
    }
    return count;
}

std::shared_ptr<CAppCertificateManager> TrustOnlyTheService(const std::shared_ptr<CCoreFacilities>& hub,
                                                            const CReferenceService& service,
                                                            const std::string& dataDir)
{
    CSecurityPolicyConfiguration policy;
    policy.m_bPrivateTrustStoreEnabled = true;
    policy.m_eTrustStoreMode = eMODE_PRIVATE_ONLY;
    hub->SetSecurityPolicy(SecurityPolicyFactory::CreateSecurityPolicy(policy));
    auto certificates = std::make_shared<CAppCertificateManager>(hub, policy, dataDir);
    // The manager reaches the hub only once the authority is stored. On failure the hub already
    // has the new policy, but its certificate manager is left as it was.
    if (certificates->SetCertificates({service.AuthorityPem()}).m_eCode != eCERT_STORE_SUCCESS) {
        return nullptr;
    }
    hub->SetCertificateManager(certificates);
    return certificates;
}

}  // namespace vantorkit::test
