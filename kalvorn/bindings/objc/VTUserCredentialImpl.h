// What a VTUserCredential keeps, and its conversion to the native credential.
#pragma once

#include <memory>

#include "bindings/objc/Hidden.h"
#include "kalvorn/VTUserCredential.h"

namespace vantorkit {
class ICredential;
class CUserCredential;
}  // namespace vantorkit

struct VT_HIDDEN VTUserCredential::Impl {
    // A new native record (nil texts empty, the expiry in whole seconds since 1970,
    // 0 for none); the password and the HA1 are encrypted into it.
    static std::shared_ptr<vantorkit::CUserCredential> nativeUserCredential(const VTUserCredential& object);
    static std::shared_ptr<vantorkit::ICredential> nativeCredential(const VTUserCredential& object);

    // The four texts of initWithUsername empty, and the tokens and expiry given.
    static std::shared_ptr<VTUserCredential> withTokens(Text portalUserToken, Text accessToken, Date expiry,
                                                        Text idToken);

    // The secrets among them are wiped when the object goes.
    Text m_sUsername;
    Text m_sPassword;
    Text m_sDomain;
    Text m_sHa1String;
    Text m_sPortalUserToken;
    Text m_sAccessToken;
    Text m_sIdToken;
    Date m_CredentialExpiry;
};
