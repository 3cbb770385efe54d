// The certificate service of a client: trust stores, certificate validation and
// the client identity. The core facilities keep the client's manager; secure
// connections find it there.
#pragma once

namespace vantorkit {

class ICertificateManager {
public:
    virtual ~ICertificateManager() = default;
    // Core thread: subscribes to the certificate provider and starts it, and the reverse.
    virtual void Start() = 0;
    virtual void Shutdown() = 0;
    virtual bool IsPrivateTrustStoreEnabled() = 0;
};

}  // namespace vantorkit
