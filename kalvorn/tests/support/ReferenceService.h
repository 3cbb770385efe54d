// The reference call service (tests/peer/reference_service.py), started for one test on
// 127.0.0.1 with its own certificates, and its record of what it saw.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ScratchDirectory.h"

namespace vantorkit::test {

class CReferenceService {
public:
    // The token its resource discovery accepts, and further switches of the service.
    explicit CReferenceService(const std::string& token, const std::vector<std::string>& switches = {});

    bool IsRunning() const { return !m_sURL.empty(); }
    // The resource discovery URL, and the PEM of the authority its certificate chains to.
    const std::string& URL() const { return m_sURL; }
    const std::string& AuthorityPem() const { return m_sAuthority; }
    Json::Value State() const;
    // The exchanges of that name the service answered.
    int Exchanges(const std::string& name) const;

private:
    CScratchDirectory m_Scratch;
    std::string m_sDir;
    CChildProcess m_Process;
    std::string m_sURL;
    std::string m_sAuthority;
};

}  // namespace vantorkit::test
