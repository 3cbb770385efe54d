#include "kalvorn/VTUserCredential.h"

#include "bindings/objc/VTUtilities.h"
#include "provider/http/UserCredential.h"

using vantorkit::objc::WipeString;

namespace {

// Seconds since 1970, truncated towards zero; 0 without a date.
std::int64_t SecondsSince1970(const VTUserCredential::Date& date)
{
    if (!date) {
        return 0;
    }
    return std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count();
}

}  // namespace

VTUserCredential::~VTUserCredential()
{
    for (Text* secret : {&m_sPassword, &m_sHa1String, &m_sPortalUserToken, &m_sAccessToken, &m_sIdToken}) {
        if (*secret) {
            WipeString(**secret);
        }
    }
}

std::shared_ptr<VTUserCredential> VTUserCredential::init() { return nullptr; }

std::shared_ptr<VTUserCredential> VTUserCredential::initWithUsername(Text username, Text password, Text domain,
                                                                     Text ha1String)
{
    std::shared_ptr<VTUserCredential> credential(new VTUserCredential());
    credential->m_sUsername = std::move(username);
    credential->m_sPassword = std::move(password);
    credential->m_sDomain = std::move(domain);
    credential->m_sHa1String = std::move(ha1String);
    return credential;
}

std::shared_ptr<VTUserCredential> VTUserCredential::withTokens(Text portalUserToken, Text accessToken, Date expiry,
                                                               Text idToken)
{
    std::shared_ptr<VTUserCredential> credential =
        initWithUsername(std::string(), std::string(), std::string(), std::string());
    credential->m_sPortalUserToken = std::move(portalUserToken);
    credential->m_sAccessToken = std::move(accessToken);
    credential->m_CredentialExpiry = expiry;
    credential->m_sIdToken = std::move(idToken);
    return credential;
}

std::shared_ptr<VTUserCredential> VTUserCredential::initWithAccessToken(Text accessToken)
{
    return withTokens(std::nullopt, std::move(accessToken), std::nullopt, std::nullopt);
}

std::shared_ptr<VTUserCredential> VTUserCredential::initWithAccessToken(Text accessToken, Date expiry)
{
    return withTokens(std::nullopt, std::move(accessToken), expiry, std::nullopt);
}

std::shared_ptr<VTUserCredential> VTUserCredential::initWithPortalUserToken(Text portalUserToken)
{
    return withTokens(std::move(portalUserToken), std::nullopt, std::nullopt, std::nullopt);
}

std::shared_ptr<VTUserCredential> VTUserCredential::credentialWithUsername(Text username, Text password)
{
    return initWithUsername(std::move(username), std::move(password), std::string(), std::string());
}

std::shared_ptr<VTUserCredential> VTUserCredential::credentialWithUsername(Text username, Text password, Text domain)
{
    return initWithUsername(std::move(username), std::move(password), std::move(domain), std::string());
}

std::shared_ptr<VTUserCredential> VTUserCredential::credentialWithUsername(Text username, Text password, Text domain,
                                                                           Text ha1String)
{
    return initWithUsername(std::move(username), std::move(password), std::move(domain), std::move(ha1String));
}

std::shared_ptr<VTUserCredential> VTUserCredential::credentialWithUsername(Text username, Text password, Text domain,
                                                                           Text ha1String, Date expiry)
{
    std::shared_ptr<VTUserCredential> credential =
        initWithUsername(std::move(username), std::move(password), std::move(domain), std::move(ha1String));
    credential->m_CredentialExpiry = expiry;
    return credential;
}

std::shared_ptr<VTUserCredential> VTUserCredential::credentialWithAccessToken(Text accessToken)
{
    return initWithAccessToken(std::move(accessToken));
}

std::shared_ptr<VTUserCredential> VTUserCredential::credentialWithAccessToken(Text accessToken, Date expiry)
{
    return initWithAccessToken(std::move(accessToken), expiry);
}

std::shared_ptr<VTUserCredential> VTUserCredential::credentialWithAccessToken(Text accessToken, Date expiry,
                                                                              Text idToken)
{
    return withTokens(std::nullopt, std::move(accessToken), expiry, std::move(idToken));
}

std::shared_ptr<VTUserCredential> VTUserCredential::credentialWithPortalUserToken(Text portalUserToken)
{
    return initWithPortalUserToken(std::move(portalUserToken));
}

std::shared_ptr<VTUserCredential> VTUserCredential::credentialWithPortalUserToken(Text portalUserToken, Date expiry)
{
    return withTokens(std::move(portalUserToken), std::nullopt, expiry, std::nullopt);
}

std::shared_ptr<vantorkit::CUserCredential> VTUserCredential::nativeUserCredential() const
{
    static const std::string kEmpty;
    return std::make_shared<vantorkit::CUserCredential>(
        m_sUsername.value_or(kEmpty), m_sPassword ? *m_sPassword : kEmpty, m_sDomain.value_or(kEmpty),
        m_sHa1String ? *m_sHa1String : kEmpty, kEmpty, m_sPortalUserToken ? *m_sPortalUserToken : kEmpty,
        m_sAccessToken ? *m_sAccessToken : kEmpty, SecondsSince1970(m_CredentialExpiry),
        m_sIdToken ? *m_sIdToken : kEmpty);
}

std::shared_ptr<vantorkit::ICredential> VTUserCredential::nativeCredential() const { return nativeUserCredential(); }
