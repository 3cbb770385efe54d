// Implemented by the host: how the library asks it for credentials, for example
// for a proxy that demands them. Fill the slots wanted; an empty slot receives
// nothing. The library holds the provider weakly and calls it on the client's
// delegate queue.
#pragma once

#include <functional>
#include <memory>

#include "platform/foundation/NSObject.h"

class VTChallenge;
class VTUserCredential;

struct VTCredentialProvider : platform::foundation::NSObject {
    using CompletionHandler = std::function<void(std::shared_ptr<VTUserCredential> credential)>;

    // A server asks for credentials. The handler may be called on any thread, at any
    // later time; calling it (with a credential, or null to refuse) is the only way the
    // request is answered. Without this slot every challenge is refused at once.
    std::function<void(std::shared_ptr<VTChallenge> challenge, CompletionHandler completionHandler)>
        credentialProviderDidReceiveChallenge_completionHandler;
    // The challenge is withdrawn: its handler need not be called.
    std::function<void(std::shared_ptr<VTChallenge> challenge)> credentialProviderDidReceiveChallengeCancelled;
    // The server accepted the credentials given for the challenge.
    std::function<void(std::shared_ptr<VTChallenge> challenge)> credentialProviderDidReceiveCredentialAccepted;
    // Whether the provider may be asked before a server demands credentials; no when empty.
    std::function<bool()> supportsPreEmptiveChallenge;
};
