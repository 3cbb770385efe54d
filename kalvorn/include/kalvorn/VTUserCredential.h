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

namespace vantorkit {
class ICredential;
class CUserCredential;
}  // namespace vantorkit

class VTUserCredential : public platform::foundation::NSObject {
public:
    using Text = std::optional<std::string>;
    using Date = std::optional<std::chrono::system_clock::time_point>;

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

    // A new native record (nil texts empty, the expiry in whole seconds since 1970,
    // 0 for none); the password and the HA1 are encrypted into it.
    std::shared_ptr<vantorkit::CUserCredential> nativeUserCredential() const;
    std::shared_ptr<vantorkit::ICredential> nativeCredential() const;

    Text username() const { return m_sUsername; }
    Text password() const { return m_sPassword; }
    Text domain() const { return m_sDomain; }
    Text ha1String() const { return m_sHa1String; }
    Text portalUserToken() const { return m_sPortalUserToken; }
    Text accessToken() const { return m_sAccessToken; }
    Text idToken() const { return m_sIdToken; }
    Date credentialExpiry() const { return m_CredentialExpiry; }

    ~VTUserCredential() override;

private:
    VTUserCredential() = default;
    static std::shared_ptr<VTUserCredential> withTokens(Text portalUserToken, Text accessToken, Date expiry,
                                                        Text idToken);

    Text m_sUsername;
    Text m_sPassword;
    Text m_sDomain;
    Text m_sHa1String;
    Text m_sPortalUserToken;
    Text m_sAccessToken;
    Text m_sIdToken;
    Date m_CredentialExpiry;
};
