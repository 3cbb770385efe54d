// What an HTTP identity reports of its calls to its call listeners (the HTTP call
// provider), on the core thread.
#pragma once

#include <memory>

namespace vantorkit {

class CHTTPCallSession;
class CHTTPIdentity;

class IHTTPIdentityCallListener {
public:
    virtual ~IHTTPIdentityCallListener() = default;

    // A session was made for a call creation; the context is the call's.
    virtual void OnHTTPIdentityCallCreated(const std::shared_ptr<CHTTPIdentity>& identity,
                                           const std::shared_ptr<CHTTPCallSession>& session, void* context) = 0;
    // A session is about to start; the value is passed through unchanged.
    virtual void OnHTTPIdentityRequestToStartCall(const std::shared_ptr<CHTTPIdentity>& identity,
                                                  const std::shared_ptr<CHTTPCallSession>& session, bool value) = 0;
};

}  // namespace vantorkit
