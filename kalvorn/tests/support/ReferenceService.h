// The reference call service (tests/peer/reference_service.py), started for one test on
// 127.0.0.1 with its own certificates, and its record of what it saw.
#pragma once

#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ScratchDirectory.h"

namespace vantorkit {
class CAppCertificateManager;
class CCoreFacilities;
}  // namespace vantorkit

namespace vantorkit::test {

class CReferenceService {
public:
    // The token its resource discovery accepts, and further switches of the service.
    explicit CReferenceService(const std::string& token, const std::vector<std::string>& switches = {});

    bool IsRunning() const { return !m_sURL.empty(); }
    // The resource discovery URL, and the PEM of the authority its certificate chains to.
    const std::string& URL() const { return m_sURL; }
    const std::string& AuthorityPem() const { return m_sAuthority; }
    // The file that holds it (for SSL_CERT_FILE).
    const std::string& AuthorityFile() const { return m_sAuthorityFile; }
    Json::Value State() const;
    // The exchanges of that name the service answered.
    int Exchanges(const std::string& name) const;

private:
    CScratchDirectory m_Scratch;
    std::string m_sDir;
    CChildProcess m_Process;
    std::string m_sURL;
    std::string m_sAuthority;
    std::string m_sAuthorityFile;
};

// The client's trust in the service, set on the hub: a policy with only the private trust
// store, which holds the service's authority, and a certificate manager keeping its files in
// dataDir (for the caller to start on the loop); none when the authority could not be stored.
std::shared_ptr<CAppCertificateManager> TrustOnlyTheService(const std::shared_ptr<CCoreFacilities>& hub,
                                                            const CReferenceService& service,
                                                            const std::string& dataDir);

}  // namespace vantorkit::test
