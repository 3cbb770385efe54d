// The certificates of a WebSocket session's TLS tests, made at test time: the
// authorities "ca" and "other-ca", the server leaf "server" and the client leaf
// "client" of "ca"; the WebSocket peer's options with the server's certificate
// (asking for a client certificate of "ca" when told), and a certificate
// manager on the hub that trusts one authority.
#pragma once

#include <memory>
#include <string>

#include "api/CoreFacilities.h"
#include "support/TestCertificateManager.h"
#include "support/TestCertificates.h"
#include "support/WebSocketPeer.h"

namespace vantorkit::test {

class CWebsocketTestPki {
public:
    bool Make()
    {
        return certificates.MakeAuthority("ca") && certificates.MakeAuthority("other-ca") &&
               certificates.MakeLeaf("ca", "server", true) && certificates.MakeLeaf("ca", "client", false);
    }
    std::shared_ptr<CTestCertificateManager> Manager(const std::shared_ptr<CCoreFacilities>& hub,
                                                     const std::string& authority)
    {
        auto manager = std::make_shared<CTestCertificateManager>(hub, certificates.AuthorityFile(authority));
        hub->SetCertificateManager(manager);
        return manager;
    }
    CWebSocketPeerOptions Secure(const std::string& mode, bool askForClient = false)
    {
        CWebSocketPeerOptions options;
        options.mode = mode;
        options.certificate = certificates.LeafFiles("server").certificate;
        options.key = certificates.LeafFiles("server").key;
        if (askForClient) {
            options.clientAuthority = certificates.AuthorityFile("ca");
        }
        return options;
    }
    bool SetClientIdentity(CTestCertificateManager& manager)
    {
        return manager.SetClientIdentity(certificates.LeafFiles("client").certificate,
                                         certificates.LeafFiles("client").key);
    }

    CTestCertificates certificates;
};

}  // namespace vantorkit::test
