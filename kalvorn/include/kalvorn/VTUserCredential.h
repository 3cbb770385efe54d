// The host's answer to a credential challenge: a user name with a password (and a
// domain, or a Digest HA1 instead of the password), an access token with its expiry
// and id token, or a portal user token. Immutable. The native record it converts to
// keeps the password and the HA1 encrypted; the texts held here are wiped when the
// object goes, and its description names none of them.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NSObject.h"

class VTUserCredential : public platform::foundation::NSObject {
public:
    using Text = std::optional<std::string>;
    using Date = std::optional<std::chrono::system_clock::time_point>;

    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    // Refused: null.
    static std::shared_ptr<VTUserCredential> init();
    static std::shared_ptr<VTUserCredential> initWithUsername(Text username, Text password, Text domain,
                                                              Text ha1String);
    // The four texts of initWithUsername empty.
    static std::shared_ptr<VTUserCredential> initWithAccessToken(Text accessToken);
    static std::shared_ptr<VTUserCredential> initWithAccessToken(Text accessToken, Date expiry);
    static std::shared_ptr<VTUserCredential> initWithPortalUserToken(Text portalUserToken);

    static std::shared_ptr<VTUserCredential> credentialWithUsername(Text username, Text password);
    static std::shared_ptr<VTUserCredential> credentialWithUsername(Text username, Text password, Text domain);
    static std::shared_ptr<VTUserCredential> credentialWithUsername(Text username, Text password, Text domain,
                                                                    Text ha1String);
    static std::shared_ptr<VTUserCredential> credentialWithUsername(Text username, Text password, Text domain,
                                                                    Text ha1String, Date expiry);
    static std::shared_ptr<VTUserCredential> credentialWithAccessToken(Text accessToken);
    static std::shared_ptr<VTUserCredential> credentialWithAccessToken(Text accessToken, Date expiry);
    static std::shared_ptr<VTUserCredential> credentialWithAccessToken(Text accessToken, Date expiry, Text idToken);
    static std::shared_ptr<VTUserCredential> credentialWithPortalUserToken(Text portalUserToken);
    static std::shared_ptr<VTUserCredential> credentialWithPortalUserToken(Text portalUserToken, Date expiry);

    Text username() const;
    Text password() const;
    Text domain() const;
    Text ha1String() const;
    Text portalUserToken() const;
    Text accessToken() const;
    Text idToken() const;
    Date credentialExpiry() const;

    ~VTUserCredential() override;

private:
    VTUserCredential();

    std::unique_ptr<Impl> m_pImpl;
};
